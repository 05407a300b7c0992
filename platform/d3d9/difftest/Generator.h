// Random but valid sequences for the differential tester: the images (every 16- and 32-bit
// colour target format, the float targets, D16/D24X8/D24S8), and draws over the states the
// runtime accepts, with target and depth switches, rendered textures sampled later, and
// resets to other sizes between them. The same seed always gives the same sequence.
#pragma once

#include "platform/d3d9/difftest/Sequence.h"

namespace pd::d3d9::difftest {

struct GeneratorOptions {
    int maxSteps = 12;
};

Sequence Generate(uint64_t seed, const GeneratorOptions& options = {});

} // namespace pd::d3d9::difftest

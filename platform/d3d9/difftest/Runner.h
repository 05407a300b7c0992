// Runs a differential-test sequence on the pipeline, as HAL or as REF, and compares two runs.
// The runner plays the runtime's part: it owns the images, keeps the state between draws (the
// change counter moves only when a draw's state differs), marks rendered textures written,
// rewrites one vertex buffer for every draw and waits for posted draws before it replaces
// images on a reset.
#pragma once

#include "platform/d3d9/difftest/Sequence.h"

#include <string>
#include <vector>

namespace pd::d3d9::difftest {

// The bytes of every image, taken before each reset and at the end.
struct Outcome {
    struct Snapshot {
        std::string name; // "target 1 (R5G6B5) after step 3"
        std::vector<uint8_t> bytes;
    };
    std::vector<Snapshot> images;
    int drawn = 0;   // draws the pipeline took
    int refused = 0; // draws it refused as invalid
};

Outcome RunSequence(const Sequence& s, bool reference);

// Empty when the outcomes match; else the first image that differs and where.
std::string Compare(const Outcome& hal, const Outcome& ref);

} // namespace pd::d3d9::difftest

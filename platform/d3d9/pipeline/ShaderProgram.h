// The pipeline's decoded form of a validated shader token stream: what PrepareShader builds
// once per shader object and what the interpreter runs on batches of vertices or pixel quads.
#pragma once

#include <cstdint>

namespace pd::d3d9::pipeline {

class ShaderProgram {
public:
    virtual ~ShaderProgram() = default;
};

} // namespace pd::d3d9::pipeline

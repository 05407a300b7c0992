// The virtual GPU's entry points and the order of its stages.
#include "platform/d3d9/pipeline/Pipeline.h"

#include "platform/d3d9/pipeline/ShaderProgram.h"

namespace pd::d3d9::pipeline {

DrawStatus Draw(const DeviceState& state, const DrawCall& call) {
    (void)state;
    (void)call;
    return DrawStatus::Invalid;
}

std::shared_ptr<const ShaderProgram> PrepareShader(const DWORD* tokens, uint32_t tokenCount) {
    (void)tokens;
    (void)tokenCount;
    return nullptr;
}

} // namespace pd::d3d9::pipeline

// The shader interpreter (being written): decoding, linking and execution.
#include "platform/d3d9/pipeline/ShaderInterpreter.h"

namespace pd::d3d9::pipeline {

std::shared_ptr<const ShaderProgram> DecodeShader(const DWORD*, uint32_t) {
    return nullptr;
}
ShaderConstants MakeShaderConstants(const ShaderProgram&, const DeviceState&) {
    return ShaderConstants{};
}
bool LinkVertexShader(const ShaderProgram&, const VertexLayout&, const VaryingLayout&, FetchPlan&,
                      VertexShaderLink&) {
    return false;
}
void RunVertexShader(const ShaderProgram&, const VertexShaderLink&, const ShaderConstants&,
                     const SamplerUnit*, const VertexInputs&, int, VertexOutputs&) {}
bool DeclarePixelShaderInputs(const ShaderProgram&, VaryingLayout&) {
    return false;
}
void LinkPixelShader(const ShaderProgram&, const VaryingLayout&, PixelShaderLink&) {}
void RunPixelShader(const ShaderProgram&, const PixelShaderLink&, const ShaderConstants&,
                    const SamplerUnit*, const TriangleSetup&, PixelBatch&) {}

} // namespace pd::d3d9::pipeline

// The bytecode validator run by CreateVertexShader and CreatePixelShader: it accepts only token
// streams the pipeline's interpreter can run safely (known versions and opcodes, parameters
// within each version's register limits, balanced flow control, an end token).
#pragma once

#include "platform/d3d9/shader/Bytecode.h"

#include <span>
#include <string>

namespace pd::shader {

enum class ShaderKind { Vertex, Pixel };

struct ValidationResult {
    bool ok = false;
    std::string error; // first problem found, with the token index
    size_t length = 0; // tokens up to and including the end token, when ok
};

// Validates the shader in `tokens` (the version token first). Reading never goes beyond the
// span; a stream without an end token inside it is invalid.
ValidationResult ValidateShader(std::span<const DWORD> tokens, ShaderKind kind);

// CreateVertexShader/CreatePixelShader receive a bare pointer: this finds the end token by
// walking instructions (never reading past `maxTokens`), so the result can be validated as a
// span. Returns 0 when no end token is found within the limit.
size_t FindShaderLength(const DWORD* tokens, size_t maxTokens);

} // namespace pd::shader

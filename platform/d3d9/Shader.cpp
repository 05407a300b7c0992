// Shader objects and the validation at creation.
#include "platform/d3d9/Shader.h"

#include "platform/d3d9/Misuse.h"
#include "platform/d3d9/Resource.h"
#include "platform/d3d9/pipeline/Pipeline.h"
#include "platform/d3d9/shader/Validator.h"

#include <cstring>

namespace pd::d3d9 {
namespace {
// Longest stream accepted: well beyond the 32768 instruction slots of shader model 3.0, each a
// few tokens, plus constant tables.
constexpr size_t kMaxShaderTokens = 1u << 20;
} // namespace

ShaderObject::ShaderObject(Device* device, std::vector<DWORD> tokens,
                           std::shared_ptr<const pipeline::ShaderProgram> program)
    : Counted(device), tokens_(std::move(tokens)), program_(std::move(program)) {}

ShaderObject::~ShaderObject() {
    pipeline::FinishDraws(); // posted draws may still run the program
}

ShaderBinding ShaderObject::Binding() const {
    ShaderBinding b;
    b.tokens = tokens_.data();
    b.tokenCount = static_cast<uint32_t>(tokens_.size());
    b.program = program_.get();
    return b;
}

HRESULT ShaderObject::GetFunctionImpl(void* data, UINT* size) const {
    if (!size) {
        return Misuse("GetFunction", "null size");
    }
    const UINT bytes = static_cast<UINT>(tokens_.size() * sizeof(DWORD));
    if (!data) {
        *size = bytes;
        return D3D_OK;
    }
    if (*size < bytes) {
        return Misuse("GetFunction", "buffer too small", D3DERR_MOREDATA);
    }
    std::memcpy(data, tokens_.data(), bytes);
    *size = bytes;
    return D3D_OK;
}

HRESULT VertexShader::GetDevice(IDirect3DDevice9** ppDevice) {
    return GiveOutDevice(OwnerDevice(), ppDevice);
}

HRESULT PixelShader::GetDevice(IDirect3DDevice9** ppDevice) {
    return GiveOutDevice(OwnerDevice(), ppDevice);
}

HRESULT ReadShaderTokens(const char* call, const DWORD* function, bool pixel,
                         std::vector<DWORD>* tokens) {
    if (!function) {
        return Misuse(call, "null function");
    }
    // The stream's extent is found by walking it; a first token that is no version token
    // says nothing about what follows, so the walk does not start.
    const DWORD kind = function[0] >> 16;
    if (kind != (pixel ? 0xFFFFu : 0xFFFEu)) {
        return Misuse(call, "no version token of this shader kind");
    }
    const size_t length = shader::FindShaderLength(function, kMaxShaderTokens);
    if (length == 0) {
        return Misuse(call, "no end token");
    }
    const shader::ValidationResult result =
        shader::ValidateShader(std::span<const DWORD>(function, length),
                               pixel ? shader::ShaderKind::Pixel : shader::ShaderKind::Vertex);
    if (!result.ok) {
        DebugLog("d3d9: %s: %s", call, result.error.c_str());
        return D3DERR_INVALIDCALL;
    }
    tokens->assign(function, function + result.length);
    return D3D_OK;
}

} // namespace pd::d3d9

// Vertex and pixel shader objects: the validated token stream and the pipeline's decoded
// program, made once at creation.
#pragma once

#include "platform/d3d9/DeviceState.h"
#include "platform/d3d9/Object.h"

#include <memory>
#include <vector>

namespace pd::d3d9 {

// Keeps what a shader needs after creation: its token stream, from which GetFunction answers, and
// the decoded program that draws run. The two concrete classes add their COM interface and forward
// GetFunction to this shared base. The constructor stores what it is given unchecked, so the
// tokens have to pass ReadShaderTokens first.
class ShaderObject : public Counted {
public:
    const std::vector<DWORD>& Tokens() const { return tokens_; }
    // The result holds raw pointers into this object and must not outlive it.
    ShaderBinding Binding() const;
    // Null data asks for the size in bytes; a buffer that is too small gets D3DERR_MOREDATA and no
    // data.
    HRESULT GetFunctionImpl(void* data, UINT* size) const;

protected:
    ShaderObject(Device* device, std::vector<DWORD> tokens,
                 std::shared_ptr<const pipeline::ShaderProgram> program);
    // Waits for posted draws, which may still use the program.
    ~ShaderObject();

private:
    std::vector<DWORD> tokens_;
    std::shared_ptr<const pipeline::ShaderProgram> program_;
};

class VertexShader final : public IDirect3DVertexShader9, public ShaderObject {
public:
    VertexShader(Device* device, std::vector<DWORD> tokens,
                 std::shared_ptr<const pipeline::ShaderProgram> program)
        : ShaderObject(device, std::move(tokens), std::move(program)) {}

    PD_D3D9_IUNKNOWN(IDirect3DVertexShader9, IID_IDirect3DVertexShader9)
    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
    HRESULT GetFunction(void* pData, UINT* pSizeOfData) override {
        return GetFunctionImpl(pData, pSizeOfData);
    }
};

class PixelShader final : public IDirect3DPixelShader9, public ShaderObject {
public:
    PixelShader(Device* device, std::vector<DWORD> tokens,
                std::shared_ptr<const pipeline::ShaderProgram> program)
        : ShaderObject(device, std::move(tokens), std::move(program)) {}

    PD_D3D9_IUNKNOWN(IDirect3DPixelShader9, IID_IDirect3DPixelShader9)
    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
    HRESULT GetFunction(void* pData, UINT* pSizeOfData) override {
        return GetFunctionImpl(pData, pSizeOfData);
    }
};

// Validates a token stream for CreateVertexShader/CreatePixelShader and copies it out.
HRESULT ReadShaderTokens(const char* call, const DWORD* function, bool pixel,
                         std::vector<DWORD>* tokens);

} // namespace pd::d3d9

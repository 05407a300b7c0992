// State blocks, and the state sets they and the device share. A StateSet is the device state
// plus the objects bound in it; a StateMask says which entries of a set a block holds. Between
// BeginStateBlock and EndStateBlock the device's setters write into the recording block's set
// and mask instead of the device (recording applies nothing); Capture copies the masked
// entries from the device into the block and Apply writes them back.
#pragma once

#include "platform/d3d9/Buffers.h"
#include "platform/d3d9/Shader.h"
#include "platform/d3d9/Texture.h"
#include "platform/d3d9/VertexDeclaration.h"

#include <bitset>
#include <set>

namespace pd::d3d9 {

struct BoundObjects {
    Ref<TextureResource> textures[DeviceState::kSamplerSlots];
    Ref<VertexBuffer> streams[DeviceState::kStreams];
    Ref<IndexBuffer> indices;
    Ref<VertexDeclaration> declaration; // also the FVF's own declaration
    Ref<VertexShader> vertexShader;
    Ref<PixelShader> pixelShader;
};

struct StateSet {
    DeviceState state;
    BoundObjects objects;
};

// Transform slots by their D3DTRANSFORMSTATETYPE value: view 2, projection 3, textures 16-23,
// world matrices 256-511.
inline constexpr size_t kTransformSlots = 512;

struct StateMask {
    std::bitset<D3DRS_COUNT_> renderStates;
    std::bitset<D3DTSS_COUNT_> stageStates[D3DMAX_TEXTURE_STAGES_];
    std::bitset<D3DSAMP_COUNT_> samplerStates[DeviceState::kSamplerSlots];
    std::bitset<DeviceState::kSamplerSlots> textures;
    std::bitset<kTransformSlots> transforms;
    std::set<DWORD> lights;       // SetLight
    std::set<DWORD> lightEnables; // LightEnable
    std::bitset<D3DMAXUSERCLIPPLANES> clipPlanes;
    std::bitset<DeviceState::kVsConstF> vsConstF;
    std::bitset<DeviceState::kConstI> vsConstI;
    std::bitset<DeviceState::kConstB> vsConstB;
    std::bitset<DeviceState::kPsConstF> psConstF;
    std::bitset<DeviceState::kConstI> psConstI;
    std::bitset<DeviceState::kConstB> psConstB;
    std::bitset<DeviceState::kStreams> streams;
    std::bitset<DeviceState::kStreams> streamFrequencies;
    bool material = false;
    bool viewport = false;
    bool scissor = false;
    bool vertexLayout = false; // FVF and declaration together: each replaces the other
    bool vertexShader = false;
    bool pixelShader = false;
    bool indices = false;
    bool nPatchMode = false;

    // The platform's lists for CreateStateBlock; lights are added for every light defined.
    static StateMask For(D3DSTATEBLOCKTYPE type, const DeviceState& current);
    void Merge(const StateMask& other);
};

// Copies the masked entries (values and the objects bound with them) from one set to another.
void TransferState(const StateSet& from, StateSet& to, const StateMask& mask);

// The light the platform defines when an undefined light is enabled.
D3DLIGHT9 DefaultLight();

class StateBlock final : public IDirect3DStateBlock9, public Counted {
public:
    // `held`: false while the device records it (EndStateBlock hands it out).
    StateBlock(Device* device, bool held);

    PD_D3D9_IUNKNOWN(IDirect3DStateBlock9, IID_IDirect3DStateBlock9)

    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
    HRESULT Capture() override;
    HRESULT Apply() override;

    bool BlocksReset() const override { return true; }

    StateSet set;
    StateMask mask;
};

} // namespace pd::d3d9

// Fuzz target of the effect framework and the HLSL compiler beneath it: any bytes as an effect
// file. Parsing, laying out the parameters, resolving the state assignments and compiling every
// shader a pass names must end in an effect or in messages, never in a crash, a leak or a hang.
// An effect that builds is then created on a headless device and used as an application uses
// it: every technique begun, every pass applied, every parameter set inside a pass, End.
// Includes are refused, so the input alone decides the run.
#include "platform/d3d9/testing/HeadlessDevice.h"
#include "platform/d3dx9/Effect.h"

#include <cstdint>
#include <string>

namespace {

using namespace pd::d3dx9::fx;

// One device for the whole run; End puts back what each input's passes change.
IDirect3DDevice9* FuzzDevice() {
    static pd::d3d9::testsupport::HeadlessDevice rig(16, 16, false);
    return rig.Device();
}

// Uses the effect as an application does, setting each parameter inside every pass.
void Exercise(ID3DXEffect* effect) {
    D3DXEFFECT_DESC desc{};
    effect->GetDesc(&desc);
    const float numbers[16] = {1, -2, 0.5f, 4, 0, 1e6f, -1e-6f, 3, 2, 1, 0, -1, 7, 8, 9, 10};
    for (UINT t = 0; t < desc.Techniques; ++t) {
        D3DXHANDLE technique = effect->GetTechnique(t);
        effect->ValidateTechnique(technique);
        if (FAILED(effect->SetTechnique(technique)))
            continue;
        UINT passes = 0;
        if (FAILED(effect->Begin(&passes, t % 2 ? D3DXFX_DONOTSAVESHADERSTATE : 0)))
            continue;
        for (UINT p = 0; p < passes; ++p) {
            effect->Pass(p);
            for (UINT i = 0; i < desc.Parameters; ++i) {
                D3DXHANDLE h = effect->GetParameter(nullptr, i);
                effect->SetFloatArray(h, numbers, 16);
                effect->SetTexture(h, nullptr);
                D3DXPARAMETER_DESC pd{};
                if (SUCCEEDED(effect->GetParameterDesc(h, &pd)) && pd.Elements)
                    effect->SetFloat(effect->GetParameterElement(h, pd.Elements - 1), 2.0f);
            }
        }
        effect->End();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view source(reinterpret_cast<const char*>(data), size);
    pd::hlsl::CompileOptions options;
    options.include = [](const std::string&, const std::string&, std::string&, std::string&) {
        return false;
    };
    EffectData effect;
    std::vector<pd::hlsl::Message> messages;
    bool ok = ParseEffectSource(source, "fuzz.fx", options, effect, messages);
    std::string text = pd::hlsl::FormatMessages(messages);
    if (!ok)
        return text.size() > (1u << 30) ? 1 : 0;
    // Every parameter is reachable by its own name, and its members by their paths.
    for (uint32_t id : effect.parameters) {
        const ParamNode& n = effect.nodes[id];
        if (FindNodeByPath(effect, n.name, false) == kNone)
            __builtin_trap();
        for (uint32_t m : n.members) {
            if (FindChildByPath(effect, id, effect.nodes[m].name) == kNone)
                __builtin_trap();
        }
    }
    if (IDirect3DDevice9* device = FuzzDevice()) {
        ID3DXEffect* object = nullptr;
        if (SUCCEEDED(
                CreateEffectObject(device, std::move(effect), "fuzz.fx", &object, messages))) {
            Exercise(object);
            object->Release();
        }
    }
    return 0;
}

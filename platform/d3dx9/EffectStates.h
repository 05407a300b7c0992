// The state assignments of effect passes and sampler_state blocks: the table of names an effect
// file may assign (`ZEnable`, `MinFilter[0]`, `LightDiffuse[1]`, `VertexShader`...), the
// symbolic values each accepts (`D3DTEXF_LINEAR`, `LINEAR`, `Linear`), how a value reaches the
// device, and the record of device state that Begin saves and End puts back.
#pragma once

#include "platform/d3d9/Direct3D9.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace pd::d3dx9::fx {

// What a state assignment writes.
enum class StateGroup : uint8_t {
    Render,       // SetRenderState(code)
    TextureStage, // SetTextureStageState(index, code)
    Sampler,      // SetSamplerState(index, code)
    Texture,      // SetTexture(index)
    SamplerBlock, // Sampler[n] = <s>: every state of sampler s at stage n
    VertexShader, // SetVertexShader
    PixelShader,  // SetPixelShader
    VertexConstF, // SetVertexShaderConstantF(index, ...)
    VertexConstI,
    VertexConstB,
    PixelConstF,
    PixelConstI,
    PixelConstB,
    Fvf,         // SetFVF
    Transform,   // SetTransform(code + index)
    Light,       // one field (code: LightField) of light `index`
    LightEnable, // LightEnable(index)
    Material,    // one field (code: MaterialField) of the material
    ClipPlane,   // SetClipPlane(index)
    NPatchMode,  // SetNPatchMode
};

// The form of the value a state takes.
enum class StateType : uint8_t {
    Dword,  // an integer or a symbolic value
    Bool,   // TRUE/FALSE or a number
    Float,  // stored as the float's bits (render states) or as a float (lights, material)
    Color,  // a D3DCOLOR: an integer, or a float4 (r, g, b, a) in [0, 1]
    Vector, // up to four floats (light colours and vectors, material colours, clip planes)
    Matrix, // sixteen floats, row by row
    Floats, // shader constants: `count` float4 registers (0: as many as the value fills)
    Ints,   // shader constants: int4 registers
    Bools,  // shader constants: BOOL registers
    Object, // a texture, shader or sampler
};

enum class LightField : uint8_t {
    Type,
    Diffuse,
    Specular,
    Ambient,
    Position,
    Direction,
    Range,
    Falloff,
    Attenuation0,
    Attenuation1,
    Attenuation2,
    Theta,
    Phi,
};
enum class MaterialField : uint8_t { Diffuse, Ambient, Specular, Emissive, Power };

struct EnumTable;

struct StateInfo {
    const char* name;
    StateGroup group;
    DWORD code;
    StateType type;
    const EnumTable* symbols; // accepted symbolic values, or null
    uint32_t indexCount;      // 0: takes no [n]; otherwise n < indexCount
    uint32_t registers;       // shader constants: registers written (0: from the value)
};

// The state called `name` (case-insensitive, without its [n]); null for an unknown name.
// `inSamplerBlock` selects the meaning of names that differ there (`Texture`, sampler states
// without an index).
const StateInfo* FindState(std::string_view name, bool inSamplerBlock = false);

// The value of a symbolic name for `state`: its own values with or without the platform's
// prefix (`D3DCULL_NONE`, `NONE`, any case), TRUE and FALSE. Empty when the name means nothing
// for this state.
std::optional<DWORD> StateSymbol(const StateInfo& state, std::string_view symbol);

// An evaluated value: numbers (as doubles, so that 32-bit masks survive) or an object.
struct StateValue {
    std::array<double, 16> numbers{};
    uint32_t count = 0;
    bool integral = true; // every number came from an integer, bool or symbolic value
    IDirect3DBaseTexture9* texture = nullptr;
    IDirect3DVertexShader9* vertexShader = nullptr;
    IDirect3DPixelShader9* pixelShader = nullptr;
};

// The DWORD a Dword/Bool/Float/Color state receives for `value`; empty when the value has the
// wrong shape (an object, or no numbers).
std::optional<DWORD> StateDword(const StateInfo& state, const StateValue& value);

// Writes one assignment to the device. Sampler blocks and shaders' constants are the effect's
// business; this sets the shader object itself for VertexShader/PixelShader. `index` is the
// [n] of the assignment, or the stage for sampler states inside a sampler block. Returns the
// device's result.
HRESULT ApplyState(IDirect3DDevice9* device, const StateInfo& state, uint32_t index,
                   const StateValue& value);

// The device state that Begin saves: a set of keys, then their values captured from the device
// and written back by Restore. Objects captured (textures, shaders, the declaration) are held
// with ordinary references between Capture and Restore or Clear.
class SavedState {
public:
    SavedState() = default;
    SavedState(const SavedState&) = delete;
    SavedState& operator=(const SavedState&) = delete;
    ~SavedState() { Clear(); }

    // Keys. Add(state, index) records what the assignment can change; `index` is as for
    // ApplyState.
    void Add(const StateInfo& state, uint32_t index);
    void AddSamplerState(uint32_t sampler, D3DSAMPLERSTATETYPE type);
    void AddTexture(uint32_t sampler);
    void AddVertexShader() { m_vertexShader = true; }
    void AddPixelShader() { m_pixelShader = true; }
    // Shader constant registers: `group` one of the six *Const* groups.
    void AddConstants(StateGroup group, uint32_t start, uint32_t count);
    bool Empty() const;

    // Reads every keyed state from the device. Capture again replaces the values.
    void Capture(IDirect3DDevice9* device);
    // Writes the captured values back and drops the held references.
    void Restore(IDirect3DDevice9* device);
    // Drops captured values (and their references) but keeps the keys.
    void Clear();

private:
    struct Key {
        StateGroup group;
        DWORD code;
        uint32_t index;
        bool operator==(const Key&) const = default;
    };
    struct Saved {
        Key key;
        DWORD dword = 0;
        D3DMATRIX matrix{};
        D3DLIGHT9 light{};
        D3DMATERIAL9 material{};
        float plane[4] = {};
        IDirect3DBaseTexture9* texture = nullptr;
        bool valid = false;
    };
    void AddKey(Key key);

    std::vector<Key> m_keys;
    std::vector<Saved> m_values;
    // Constant registers keyed by bit: float (256 vertex, 224 pixel), int and bool (16 each).
    std::array<bool, 256> m_vsF{}, m_psF{};
    std::array<bool, 16> m_vsI{}, m_vsB{}, m_psI{}, m_psB{};
    bool m_vertexShader = false, m_pixelShader = false, m_fvf = false;

    bool m_captured = false;
    IDirect3DVertexShader9* m_savedVs = nullptr;
    IDirect3DPixelShader9* m_savedPs = nullptr;
    DWORD m_savedFvf = 0;
    IDirect3DVertexDeclaration9* m_savedDecl = nullptr;
    std::vector<std::array<float, 4>> m_vsFValues, m_psFValues;
    std::vector<std::array<int, 4>> m_vsIValues, m_psIValues;
    std::vector<BOOL> m_vsBValues, m_psBValues;
};

} // namespace pd::d3dx9::fx

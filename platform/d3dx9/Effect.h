// The effect framework inside: the parsed form of an effect (parameter tree with its storage,
// sampler blocks, compiled shaders and their bindings, techniques and passes) that
// EffectParser.cpp builds from the HLSL compiler's module, and the ID3DXEffect object of
// Effect.cpp that applies it to a device.
#pragma once

#include "platform/d3dx9/D3DX9Effect.h"
#include "platform/d3dx9/EffectStates.h"
#include "platform/hlsl/Compiler.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pd::d3dx9::fx {

inline constexpr uint32_t kNone = ~0u;

// A parameter, a member or element of one, an annotation, or a static global (kept for the
// state assignments that read it, never reachable through a handle).
struct ParamNode {
    std::string name;
    std::string semantic;
    D3DXPARAMETER_CLASS cls = D3DXPC_SCALAR;
    D3DXPARAMETER_TYPE type = D3DXPT_FLOAT;
    uint32_t rows = 1, columns = 1;
    uint32_t elements = 0; // array length; 0 when not an array
    DWORD flags = 0;
    bool hidden = false;  // static globals
    uint32_t storage = 0; // index of the root's storage
    uint32_t root = kNone;
    uint32_t parent = kNone;
    uint32_t data = 0, dataCount = 0;     // numeric DWORDs in the storage
    uint32_t object = 0, objectCount = 0; // object slots in the storage
    std::vector<uint32_t> members;        // a struct's members (not for arrays of structs)
    std::vector<uint32_t> elementNodes;   // an array's elements
    std::vector<uint32_t> annotations;
    bool IsNumeric() const {
        return type == D3DXPT_BOOL || type == D3DXPT_INT || type == D3DXPT_FLOAT;
    }
    bool IsTexture() const { return type >= D3DXPT_TEXTURE && type <= D3DXPT_TEXTURECUBE; }
    bool IsSampler() const { return type >= D3DXPT_SAMPLER && type <= D3DXPT_SAMPLERCUBE; }
};

struct ObjectSlot {
    IDirect3DBaseTexture9* texture = nullptr; // held as a binding (see Effect.cpp)
    std::string text;                         // strings
    int shader = -1;                          // shader variables: index into EffectData::shaders
    int sampler = -1;                         // samplers: index into EffectData::samplers
};

// The values of one root (a top-level parameter, an annotation or a static global). Numbers
// are stored as the parameter's own type (BOOL 0/1, INT, float bits), matrices row by row.
struct Storage {
    std::vector<DWORD> data;
    std::vector<ObjectSlot> objects;
};

// One state assignment of a pass or a sampler_state block, with where its value comes from.
struct Assignment {
    enum class Source {
        Constant,   // `constant`
        Parameter,  // the current value of node `param`
        Expression, // hlsl::Module::Evaluate(expression) over the current parameters
        Shader,     // shaders[shader], or no shader (-1)
    };
    const StateInfo* state = nullptr;
    uint32_t index = 0;
    Source source = Source::Constant;
    StateValue constant;
    uint32_t param = kNone;
    int expression = -1;
    int shader = -1;
    int line = 0, column = 0;
};

struct SamplerBlock {
    std::vector<Assignment> states; // Texture and sampler states, the last of each kept
};

// A compiled shader and how the effect feeds it.
struct ShaderRecord {
    bool pixel = false;
    std::string entry;
    hlsl::Profile profile = hlsl::Profile::vs_2_0;
    std::string argsKey; // the compile arguments, for sharing identical compiles
    std::vector<DWORD> bytecode;
    pd::shader::ConstantTable constants;
    hlsl::Preshader preshader;
    int instructionCount = 0; // as the compiler counts them (no dcl/def)
    // A CTAB entry and the node whose value it takes (kNone: none; its default is used).
    struct Binding {
        uint32_t constant = 0;
        uint32_t node = kNone;
        // A texture object's register: the sampler state node whose block applies there.
        uint32_t samplerState = kNone;
    };
    std::vector<Binding> uniforms;         // bool, int and float register sets
    std::vector<Binding> samplers;         // sampler register set
    std::vector<uint32_t> preshaderInputs; // node per entry of preshader.inputs (or kNone)
    int preshaderOutput = -1;              // CTAB entry "$preshader", or -1
    IDirect3DVertexShader9* vertexShader = nullptr;
    IDirect3DPixelShader9* pixelShader = nullptr;
};

struct PassData {
    std::string name;
    std::vector<uint32_t> annotations;
    std::vector<Assignment> states; // in source order, the last assignment of a state kept
};

struct TechniqueData {
    std::string name;
    std::vector<uint32_t> annotations;
    std::vector<PassData> passes;
};

struct EffectData {
    std::unique_ptr<hlsl::Module> module; // kept for expressions in state assignments
    std::vector<ParamNode> nodes;
    std::vector<uint32_t> parameters; // top-level parameters, in declaration order
    std::vector<uint32_t> statics;    // static globals (hidden nodes)
    std::vector<Storage> storage;
    std::vector<SamplerBlock> samplers;
    std::vector<ShaderRecord> shaders;
    std::vector<TechniqueData> techniques;
    std::vector<std::string> functions; // entry functions the passes compile
};

// Builds the effect's structure from its source: parses with the compiler, lays out the
// parameters, resolves every state assignment and compiles every shader the passes name.
// Returns false when there were errors. `messages` receives every error and warning.
bool ParseEffectSource(std::string_view source, std::string_view fileName,
                       const hlsl::CompileOptions& options, EffectData& out,
                       std::vector<hlsl::Message>& messages);

// The top-level parameter or static global called `name`, with ".member" and "[n]" steps
// after it; kNone when there is none. `withStatics` also finds static globals.
uint32_t FindNodeByPath(const EffectData& data, std::string_view path, bool withStatics);
// A member (of a struct node) or element (of an array node, `name` = "[n]") path under `parent`.
uint32_t FindChildByPath(const EffectData& data, uint32_t parent, std::string_view path);

// Creates the COM object over a parsed effect: makes the device's shader objects. Fails with
// the device's result when a shader is refused, naming it in `messages`.
HRESULT CreateEffectObject(IDirect3DDevice9* device, EffectData&& data, std::string_view fileName,
                           ID3DXEffect** out, std::vector<hlsl::Message>& messages);

} // namespace pd::d3dx9::fx

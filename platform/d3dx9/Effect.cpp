// ID3DXEffect over a parsed effect (Effect.h): handles, parameter values, techniques and the
// Begin / Pass / End protocol on the device, and the two creation entry points.
//
// Handles are addresses inside one block the effect owns, one byte per node, technique, pass
// and function, so a handle is told from a name by its address alone. Parameter values live in
// per-root storage; while a pass is applied, setting a parameter writes what depends on it
// (shader constants, preshader results, sampler textures, state assignments) to the device at
// once, so the next draw sees it. Textures held by parameters are bindings: internal references
// of the runtime that keep the texture alive but count in no Release result and block no Reset.
#include "platform/d3dx9/Effect.h"

#include "platform/d3d9/Object.h"
#include "platform/win32/Diagnostics.h"
#include "platform/win32/WinBase.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace pd::d3dx9::fx {

namespace {

// ---- texture bindings ----

void RetainBinding(IDirect3DBaseTexture9* texture) {
    // A null pointer is an empty slot: it holds no count, so there is nothing to take here or to
    // give back in DropBinding.
    if (!texture)
        return;
    // The cast asks the object itself whether it is one of the runtime's counted objects. Retain
    // then takes an internal reference, which does not show in the count the application sees.
    if (auto* counted = dynamic_cast<pd::d3d9::Counted*>(texture))
        counted->Retain();
    else
        texture->AddRef(); // a texture of another implementation: an ordinary reference
}

// The inverse of RetainBinding. Both choose their branch by the same cast on the same object, so a
// texture taken with Retain is given back with Drop, and one taken with AddRef with Release. A
// change to one function's test must be made in the other too, or the two counts drift apart.
void DropBinding(IDirect3DBaseTexture9* texture) {
    if (!texture)
        return;
    if (auto* counted = dynamic_cast<pd::d3d9::Counted*>(texture))
        counted->Drop();
    else
        texture->Release();
}

// ---- numbers ----

double DecodeNumber(D3DXPARAMETER_TYPE type, DWORD d) {
    // Storage keeps each component as 32 raw bits, and the parameter's type says how to read them.
    // Any non-zero pattern is true and decodes to exactly 1.
    if (type == D3DXPT_BOOL)
        return d ? 1.0 : 0.0;
    // The signed cast matters: 0xFFFFFFFF decodes to -1, not to 4294967295. A double holds each
    // 32-bit integer exactly, so nothing is lost on the way through.
    if (type == D3DXPT_INT)
        return static_cast<int32_t>(d);
    // Every type other than bool and int is read as float bits, so 0x3F800000 decodes to 1.0. The
    // bits are copied with memcpy because reading a DWORD through a float pointer would break the
    // aliasing rules.
    float f;
    std::memcpy(&f, &d, 4);
    return f;
}

// The inverse of DecodeNumber, with the type of the component being written. Setters pass all
// values through double and then through here, which is how a value changes type: 2.7 is stored as
// 1 in a bool, as 2 in an int and as the nearest float in a float.
DWORD EncodeNumber(D3DXPARAMETER_TYPE type, double v) {
    if (type == D3DXPT_BOOL)
        return v != 0.0 ? 1u : 0u;
    // The conversion drops the fraction towards zero, so -1.5 is stored as -1, whose bits are
    // 0xFFFFFFFF.
    if (type == D3DXPT_INT)
        return static_cast<DWORD>(static_cast<int32_t>(v));
    float f = static_cast<float>(v);
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
}

using pd::shader::CtabConstant;
using pd::shader::CtabRegisterSet;
using pd::shader::CtabTypeDesc;
using Register = std::array<double, 4>;

// Lays `src` (the components of a value, in declaration order) out in registers as the
// compiler packs a constant of CTAB type `t`: a register per vector, matrix row or column (by
// the packing), array element and struct member; a register per scalar for bool registers.
void Layout(const CtabTypeDesc& t, CtabRegisterSet set, const std::vector<double>& src,
            size_t& cursor, std::vector<Register>& regs) {
    // An element count of 0 marks a type that is no array; it is laid out once, like an array of
    // one.
    uint32_t elements = std::max<uint32_t>(t.elements, 1);
    for (uint32_t e = 0; e < elements; ++e) {
        // Members are laid out one after another for each element. The cursor and the register
        // list are passed by reference, so each member goes on where the last one stopped. An
        // array of two structs of a float3 and a float reads 8 components and fills 4 registers.
        if (t.cls == pd::shader::CtabClass::Struct) {
            for (const auto& member : t.members)
                Layout(member.second, set, src, cursor, regs);
            continue;
        }
        // Textures, samplers and strings have no numeric components in the source, so neither the
        // cursor nor the register list moves.
        if (t.cls == pd::shader::CtabClass::Object)
            continue;
        uint32_t rows = std::max<uint32_t>(t.rows, 1), cols = std::max<uint32_t>(t.columns, 1);
        // Reads one component of the current element, which the source holds row by row whatever
        // the packing. A source shorter than the type reads as zeros past its end, so the register
        // count depends on the type alone.
        auto at = [&](uint32_t r, uint32_t c) {
            size_t i = cursor + r * cols + c;
            return i < src.size() ? src[i] : 0.0;
        };
        // A bool register holds one value, so each component gets a Register of its own with the
        // value in its first place. WriteRegisters reads only that place for this register set.
        if (set == CtabRegisterSet::Bool) {
            for (uint32_t i = 0; i < rows * cols; ++i)
                regs.push_back({at(i / cols, i % cols), 0, 0, 0});
        } else if (t.cls == pd::shader::CtabClass::MatrixColumns) {
            // One register per column. For 4 rows and 3 columns there are 3 registers, and
            // register 1 takes the source components 1, 4, 7 and 10 counted from the cursor.
            for (uint32_t c = 0; c < cols; ++c) {
                Register reg{};
                for (uint32_t r = 0; r < rows && r < 4; ++r)
                    reg[r] = at(r, c);
                regs.push_back(reg);
            }
        } else if (t.cls == pd::shader::CtabClass::MatrixRows) {
            // One register per row. The same 4 by 3 matrix fills 4 registers here, and register 1
            // takes components 3, 4 and 5, with its last place left at zero.
            for (uint32_t r = 0; r < rows; ++r) {
                Register reg{};
                for (uint32_t c = 0; c < cols && c < 4; ++c)
                    reg[c] = at(r, c);
                regs.push_back(reg);
            }
        } else {
            // A scalar or vector takes one whole register, with unused places zero. In an array of
            // float3 each element therefore starts a new register, although the source holds the
            // elements without gaps.
            Register reg{};
            for (uint32_t c = 0; c < cols && c < 4; ++c)
                reg[c] = at(0, c);
            regs.push_back(reg);
        }
        // Moves past the whole element, including components that did not fit a register, so the
        // next element or member starts at its own first component.
        cursor += rows * cols;
    }
}

// The registers of a CTAB entry's default value (count*4 float bits).
std::vector<Register> DefaultRegisters(const CtabConstant& c) {
    // Only whole registers are taken: the loop ends at the register count or where fewer than four
    // values remain. A constant without a default gives an empty list, and WriteRegisters then
    // leaves the device's registers alone.
    std::vector<Register> regs;
    for (size_t r = 0; r * 4 + 3 < c.defaultValue.size() && r < c.count; ++r) {
        Register reg{};
        for (int i = 0; i < 4; ++i) {
            float f;
            std::memcpy(&f, &c.defaultValue[r * 4 + i], 4);
            reg[i] = f;
        }
        regs.push_back(reg);
    }
    return regs;
}

// ---- the object ----

class Effect final : public ID3DXEffect {
public:
    // Takes over the parsed data and lays out the handle block in four regions: nodes, techniques,
    // passes, functions. With 5 nodes, two techniques of 3 and 1 passes, and one function,
    // techniques start at byte 5, passes at 7 and the function at 11, which makes 12 handles.
    // Shaders are not made here; CreateShaders must run before the effect is used.
    Effect(IDirect3DDevice9* device, EffectData&& data)
        : m_device(device), m_data(std::move(data)) {
        // The effect keeps its device alive; the destructor gives this reference back.
        m_device->AddRef();
        m_techniqueBase = m_data.nodes.size();
        m_passBase = m_techniqueBase + m_data.techniques.size();
        // Passes of all techniques share one region. The running total records where each
        // technique's passes begin in it: 0 and 3 for techniques of 3 and 1 passes.
        size_t passes = 0;
        for (const TechniqueData& t : m_data.techniques) {
            m_firstPass.push_back(passes);
            passes += t.passes.size();
        }
        m_functionBase = m_passBase + passes;
        m_handleCount = m_functionBase + m_data.functions.size();
        // The spare byte keeps the allocation non-empty and lies outside the handle range. The
        // bytes carry no data, only their addresses matter; being zero, they end at once if a
        // handle is read as a C string.
        m_handles = std::make_unique<char[]>(m_handleCount + 1);
        std::memset(m_handles.get(), 0, m_handleCount + 1);
        // The first technique is current from the start, so Begin works without a SetTechnique
        // call. With no technique at all Begin refuses.
        m_technique = m_data.techniques.empty() ? kNone : 0;
    }

    // Runs when Release brings the count to zero. It calls no Restore, so an effect released
    // between Begin and End does not put the saved device state back itself.
    ~Effect() {
        m_saved.reset();
        for (Storage& s : m_data.storage) {
            for (ObjectSlot& o : s.objects) {
                DropBinding(o.texture);
                o.texture = nullptr;
            }
        }
        // A record's shader pointer is null when CreateShaders stopped at or before it, so each
        // one is tested.
        for (ShaderRecord& r : m_data.shaders) {
            if (r.vertexShader)
                r.vertexShader->Release();
            if (r.pixelShader)
                r.pixelShader->Release();
        }
        // The device goes last, after the shaders and textures made on it.
        m_device->Release();
    }

    // Makes the device shader of each record, in order, and stops at the first refusal with the
    // device's own result code. Shaders already made stay in their records, and the destructor
    // releases them when CreateEffectObject drops the failed effect.
    HRESULT CreateShaders(std::string_view fileName, std::vector<hlsl::Message>& messages) {
        for (ShaderRecord& r : m_data.shaders) {
            HRESULT hr = r.pixel ? m_device->CreatePixelShader(r.bytecode.data(), &r.pixelShader)
                                 : m_device->CreateVertexShader(r.bytecode.data(), &r.vertexShader);
            if (FAILED(hr)) {
                // The refusal is added to the compiler's own message list, so the caller's error
                // buffer names the profile and entry point that failed.
                hlsl::Message m;
                m.file = std::string(fileName);
                m.code = 3092;
                m.text = std::string("the device refused the ") + hlsl::ProfileName(r.profile) +
                         " shader of '" + r.entry + "'";
                messages.push_back(std::move(m));
                return hr;
            }
        }
        return S_OK;
    }

    // ---- IUnknown ----
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        // IUnknown is the one interface answered, with a reference the caller must release. For
        // any other id the output is set to null.
        if (riid == IID_IUnknown) {
            AddRef();
            *ppv = static_cast<ID3DXEffect*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The count is a plain integer, not an atomic one, so two threads must not change it at the
    // same time.
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override {
        // The new count is kept in a local because m_refs no longer exists once the object is
        // deleted.
        ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }

    // ---- descriptions ----
    HRESULT GetDesc(D3DXEFFECT_DESC* desc) override {
        if (!desc)
            return D3DERR_INVALIDCALL;
        desc->Creator = "pd HLSL effect compiler";
        // Counts top-level parameters only, which is the index range GetParameter accepts with a
        // null parent. Members, elements and annotations are reached through their owners.
        desc->Parameters = static_cast<UINT>(m_data.parameters.size());
        desc->Techniques = static_cast<UINT>(m_data.techniques.size());
        desc->Functions = static_cast<UINT>(m_data.functions.size());
        return S_OK;
    }

    HRESULT GetParameterDesc(D3DXHANDLE h, D3DXPARAMETER_DESC* desc) override {
        // Annotations are accepted here as well as parameters. The strings handed out belong to
        // the effect, so they must not be used after it is released.
        uint32_t id = NodeOf(h, true);
        if (id == kNone || !desc)
            return D3DERR_INVALIDCALL;
        const ParamNode& n = m_data.nodes[id];
        desc->Name = n.name.c_str();
        desc->Semantic = n.semantic.empty() ? nullptr : n.semantic.c_str();
        desc->Class = n.cls;
        desc->Type = n.type;
        // A struct reports one row, and as columns the number of numeric components in one
        // element. An array of 3 structs with 21 components in all gives 21 / 3 = 7 columns.
        desc->Rows = n.cls == D3DXPC_STRUCT ? 1 : n.rows;
        desc->Columns =
            n.cls == D3DXPC_STRUCT ? n.dataCount / std::max<uint32_t>(n.elements, 1) : n.columns;
        desc->Elements = n.elements;
        desc->Annotations = static_cast<UINT>(n.annotations.size());
        // In an array the members hang on the element nodes, not on the array node, so the first
        // element answers for all of them.
        const ParamNode& shape = n.elementNodes.empty() ? n : m_data.nodes[n.elementNodes[0]];
        desc->StructMembers = static_cast<UINT>(shape.members.size());
        desc->Flags = n.flags;
        // The size SetValue and GetValue need for the whole parameter: 4 bytes per numeric
        // component, or one pointer per object. A component count of 32 gives 128 bytes.
        desc->Bytes = n.IsNumeric() || n.cls == D3DXPC_STRUCT
                          ? n.dataCount * 4
                          : n.objectCount * static_cast<UINT>(sizeof(void*));
        return S_OK;
    }

    HRESULT GetTechniqueDesc(D3DXHANDLE h, D3DXTECHNIQUE_DESC* desc) override {
        uint32_t t = TechniqueOf(h);
        if (t == kNone || !desc)
            return D3DERR_INVALIDCALL;
        const TechniqueData& td = m_data.techniques[t];
        desc->Name = td.name.c_str();
        desc->Passes = static_cast<UINT>(td.passes.size());
        desc->Annotations = static_cast<UINT>(td.annotations.size());
        return S_OK;
    }

    HRESULT GetPassDesc(D3DXHANDLE h, D3DXPASS_DESC* desc) override {
        // A pass is recognised by its handle only; PassOf looks up no names.
        const PassData* p = PassOf(h);
        if (!p || !desc)
            return D3DERR_INVALIDCALL;
        desc->Name = p->name.c_str();
        desc->Annotations = static_cast<UINT>(p->annotations.size());
        // Both stay null for a pass that assigns no compiled shader. Should a pass assign the same
        // kind twice, the later assignment is reported, which is also the one left on the device
        // after Pass. The bytecode belongs to the effect.
        desc->pVertexShaderFunction = nullptr;
        desc->pPixelShaderFunction = nullptr;
        for (const Assignment& a : p->states) {
            if (a.source != Assignment::Source::Shader || a.shader < 0)
                continue;
            const DWORD* code = m_data.shaders[a.shader].bytecode.data();
            if (a.state->group == StateGroup::VertexShader)
                desc->pVertexShaderFunction = code;
            else if (a.state->group == StateGroup::PixelShader)
                desc->pPixelShaderFunction = code;
        }
        return S_OK;
    }

    HRESULT GetFunctionDesc(D3DXHANDLE h, D3DXFUNCTION_DESC* desc) override {
        // Only handles from GetFunction or GetFunctionByName are decoded here; a function's name
        // is refused.
        uint32_t f = Decode(h, m_functionBase, m_handleCount);
        if (f == kNone || !desc)
            return D3DERR_INVALIDCALL;
        desc->Name = m_data.functions[f].c_str();
        desc->Annotations = 0;
        return S_OK;
    }

    // ---- handles ----
    D3DXHANDLE GetParameter(D3DXHANDLE parent, UINT index) override {
        if (!parent)
            return index < m_data.parameters.size() ? Handle(m_data.parameters[index]) : nullptr;
        uint32_t id = NodeOf(parent, false);
        if (id == kNone)
            return nullptr;
        const ParamNode& n = m_data.nodes[id];
        // An array is indexed by element, anything else by struct member. A plain scalar or vector
        // has neither, so each index gives null.
        const std::vector<uint32_t>& list = n.elementNodes.empty() ? n.members : n.elementNodes;
        return index < list.size() ? Handle(list[index]) : nullptr;
    }

    D3DXHANDLE GetParameterByName(D3DXHANDLE parent, LPCSTR name) override {
        if (!name)
            return nullptr;
        // Without a parent the path starts at the top level, with one it is followed from that
        // node. Handle turns both a failed search and a hidden node into null.
        if (!parent)
            return Handle(FindNodeByPath(m_data, name, false));
        uint32_t id = NodeOf(parent, false);
        return id == kNone ? nullptr : Handle(FindChildByPath(m_data, id, name));
    }

    D3DXHANDLE GetParameterBySemantic(D3DXHANDLE parent, LPCSTR semantic) override {
        if (!semantic)
            return nullptr;
        // The search covers one level only: the top-level parameters, or the members of the given
        // parent. The first match wins, and case is ignored.
        const std::vector<uint32_t>* list = &m_data.parameters;
        if (parent) {
            uint32_t id = NodeOf(parent, false);
            if (id == kNone)
                return nullptr;
            list = &m_data.nodes[id].members;
        }
        for (uint32_t id : *list) {
            if (EqualNoCase(m_data.nodes[id].semantic, semantic))
                return Handle(id);
        }
        return nullptr;
    }

    D3DXHANDLE GetParameterElement(D3DXHANDLE parent, UINT index) override {
        uint32_t id = NodeOf(parent, false);
        if (id == kNone)
            return nullptr;
        // Unlike GetParameter, this never falls back to struct members: a parameter that is no
        // array gives null even for index 0.
        const ParamNode& n = m_data.nodes[id];
        return index < n.elementNodes.size() ? Handle(n.elementNodes[index]) : nullptr;
    }

    D3DXHANDLE GetTechnique(UINT index) override {
        return index < m_data.techniques.size() ? TechniqueHandle(index) : nullptr;
    }

    D3DXHANDLE GetTechniqueByName(LPCSTR name) override {
        if (!name)
            return nullptr;
        // Names must match in case too, and the first of two equal names wins.
        for (size_t t = 0; t < m_data.techniques.size(); ++t) {
            if (m_data.techniques[t].name == name)
                return TechniqueHandle(t);
        }
        return nullptr;
    }

    D3DXHANDLE GetPass(D3DXHANDLE technique, UINT index) override {
        uint32_t t = TechniqueOf(technique);
        if (t == kNone || index >= m_data.techniques[t].passes.size())
            return nullptr;
        // Three offsets make the handle. With passes starting at byte 7 and the second technique's
        // at 3 within them, its pass 0 is byte 7 + 3 + 0 = 10. PassOf undoes this sum.
        return m_handles.get() + m_passBase + m_firstPass[t] + index;
    }

    D3DXHANDLE GetPassByName(D3DXHANDLE technique, LPCSTR name) override {
        uint32_t t = TechniqueOf(technique);
        if (t == kNone || !name)
            return nullptr;
        const TechniqueData& td = m_data.techniques[t];
        for (size_t p = 0; p < td.passes.size(); ++p) {
            if (td.passes[p].name == name)
                return m_handles.get() + m_passBase + m_firstPass[t] + p;
        }
        return nullptr;
    }

    D3DXHANDLE GetFunction(UINT index) override {
        return index < m_data.functions.size() ? m_handles.get() + m_functionBase + index : nullptr;
    }

    D3DXHANDLE GetFunctionByName(LPCSTR name) override {
        if (!name)
            return nullptr;
        for (size_t f = 0; f < m_data.functions.size(); ++f) {
            if (m_data.functions[f] == name)
                return m_handles.get() + m_functionBase + f;
        }
        return nullptr;
    }

    D3DXHANDLE GetAnnotation(D3DXHANDLE object, UINT index) override {
        // The list is null when the object is unknown and may be empty when it is known; both
        // cases end in a null handle.
        const std::vector<uint32_t>* list = AnnotationsOf(object);
        return list && index < list->size() ? Handle((*list)[index]) : nullptr;
    }

    D3DXHANDLE GetAnnotationByName(D3DXHANDLE object, LPCSTR name) override {
        const std::vector<uint32_t>* list = AnnotationsOf(object);
        if (!list || !name)
            return nullptr;
        for (uint32_t id : *list) {
            if (m_data.nodes[id].name == name)
                return Handle(id);
        }
        return nullptr;
    }

    // ---- values ----
    HRESULT SetValue(D3DXHANDLE h, LPCVOID data, UINT bytes) override {
        // A raw copy with no conversion: numeric data must already be in the parameter's own
        // types. Data for less than the whole parameter changes only its first part, and surplus
        // bytes are ignored.
        uint32_t id = NodeOf(h, true);
        if (id == kNone || !data)
            return D3DERR_INVALIDCALL;
        const ParamNode& n = m_data.nodes[id];
        Storage& s = m_data.storage[n.storage];
        // The data is an array of texture pointers, one per object. Rebind moves the references,
        // so the caller keeps its own.
        if (n.IsTexture()) {
            auto* textures = static_cast<IDirect3DBaseTexture9* const*>(data);
            size_t count = std::min<size_t>(bytes / sizeof(void*), n.objectCount);
            for (size_t i = 0; i < count; ++i)
                Rebind(s.objects[n.object + i], textures[i]);
        } else if (n.type == D3DXPT_STRING) {
            auto* strings = static_cast<const LPCSTR*>(data);
            // A null entry is stored as an empty string, so a later read always has a string to
            // point at.
            size_t count = std::min<size_t>(bytes / sizeof(void*), n.objectCount);
            for (size_t i = 0; i < count; ++i)
                s.objects[n.object + i].text = strings[i] ? strings[i] : "";
        } else if (n.IsNumeric() || n.cls == D3DXPC_STRUCT) {
            // Only whole components are copied: 10 bytes for a float4 set x and y. The node's data
            // offset places an element or struct member within the storage it shares with its
            // root.
            size_t count = std::min<size_t>(bytes / 4, n.dataCount);
            std::memcpy(s.data.data() + n.data, data, count * 4);
        } else {
            return D3DERR_INVALIDCALL;
        }
        // Called after the storage is written, because Changed reads the new values back when it
        // updates the device.
        Changed(n.root);
        return S_OK;
    }

    HRESULT GetValue(D3DXHANDLE h, LPVOID data, UINT bytes) override {
        uint32_t id = NodeOf(h, true);
        if (id == kNone || !data)
            return D3DERR_INVALIDCALL;
        // The mirror of SetValue: raw components in the parameter's own types, and no more than
        // the parameter holds, even when the buffer is larger.
        const ParamNode& n = m_data.nodes[id];
        const Storage& s = m_data.storage[n.storage];
        if (n.IsTexture()) {
            auto* textures = static_cast<IDirect3DBaseTexture9**>(data);
            size_t count = std::min<size_t>(bytes / sizeof(void*), n.objectCount);
            for (size_t i = 0; i < count; ++i) {
                // Each texture returned carries an ordinary reference, separate from the slot's
                // binding, which the caller must release.
                textures[i] = s.objects[n.object + i].texture;
                if (textures[i])
                    textures[i]->AddRef();
            }
        } else if (n.type == D3DXPT_STRING) {
            // The pointers lead into the effect's own strings and stay good only until that string
            // is set again or the effect is destroyed.
            auto* strings = static_cast<LPCSTR*>(data);
            size_t count = std::min<size_t>(bytes / sizeof(void*), n.objectCount);
            for (size_t i = 0; i < count; ++i)
                strings[i] = s.objects[n.object + i].text.c_str();
        } else if (n.IsNumeric() || n.cls == D3DXPC_STRUCT) {
            size_t count = std::min<size_t>(bytes / 4, n.dataCount);
            std::memcpy(data, s.data.data() + n.data, count * 4);
        } else {
            return D3DERR_INVALIDCALL;
        }
        return S_OK;
    }

    // The scalar calls are arrays of one. On a vector or matrix they write its first component and
    // leave the others as they were.
    HRESULT SetBool(D3DXHANDLE h, BOOL b) override { return SetNumbers(h, &b, 1); }
    // The last argument asks for 0 or 1. A float parameter holding 0.5 gives 1 here, while GetInt
    // truncates it to 0.
    HRESULT GetBool(D3DXHANDLE h, BOOL* b) override { return GetNumbers(h, b, 1, true); }
    HRESULT SetBoolArray(D3DXHANDLE h, const BOOL* b, UINT count) override {
        return SetNumbers(h, b, count);
    }
    HRESULT GetBoolArray(D3DXHANDLE h, BOOL* b, UINT count) override {
        return GetNumbers(h, b, count, true);
    }
    HRESULT SetInt(D3DXHANDLE h, INT n) override { return SetNumbers(h, &n, 1); }
    HRESULT GetInt(D3DXHANDLE h, INT* n) override { return GetNumbers(h, n, 1); }
    HRESULT SetIntArray(D3DXHANDLE h, const INT* n, UINT count) override {
        return SetNumbers(h, n, count);
    }
    HRESULT GetIntArray(D3DXHANDLE h, INT* n, UINT count) override {
        return GetNumbers(h, n, count);
    }
    HRESULT SetFloat(D3DXHANDLE h, FLOAT f) override { return SetNumbers(h, &f, 1); }
    HRESULT GetFloat(D3DXHANDLE h, FLOAT* f) override { return GetNumbers(h, f, 1); }
    HRESULT SetFloatArray(D3DXHANDLE h, const FLOAT* f, UINT count) override {
        return SetNumbers(h, f, count);
    }
    HRESULT GetFloatArray(D3DXHANDLE h, FLOAT* f, UINT count) override {
        return GetNumbers(h, f, count);
    }

    HRESULT SetVector(D3DXHANDLE h, const D3DXVECTOR4* v) override {
        return SetVectorArray(h, v, 1);
    }
    HRESULT GetVector(D3DXHANDLE h, D3DXVECTOR4* v) override { return GetVectorArray(h, v, 1); }

    // Each D3DXVECTOR4 goes to one array element, converted to the element's type. A float3
    // element takes x, y and z and leaves w unread; elements beyond the count keep their values.
    HRESULT SetVectorArray(D3DXHANDLE h, const D3DXVECTOR4* v, UINT count) override {
        std::vector<uint32_t> elements;
        if (!v || !VectorElements(h, count, elements))
            return D3DERR_INVALIDCALL;
        for (size_t e = 0; e < elements.size(); ++e) {
            // The four floats of the vector lie side by side, so x's address serves as an array of
            // four.
            const float* src = &v[e].x;
            WriteLeaf(elements[e], [&](uint32_t i) { return i < 4 ? src[i] : 0.0; });
        }
        // VectorElements never returns true with an empty list, so front is valid. One call after
        // the loop updates the device once for the whole array.
        Changed(m_data.nodes[elements.front()].root);
        return S_OK;
    }

    HRESULT GetVectorArray(D3DXHANDLE h, D3DXVECTOR4* v, UINT count) override {
        std::vector<uint32_t> elements;
        if (!v || !VectorElements(h, count, elements))
            return D3DERR_INVALIDCALL;
        for (size_t e = 0; e < elements.size(); ++e) {
            float* dst = &v[e].x;
            // Cleared first, so components the parameter lacks come back as zero: a float2 gives
            // (x, y, 0, 0).
            dst[0] = dst[1] = dst[2] = dst[3] = 0.0f;
            ReadLeaf(elements[e], [&](uint32_t i, double x) {
                if (i < 4)
                    dst[i] = static_cast<float>(x);
            });
        }
        return S_OK;
    }

    HRESULT SetMatrix(D3DXHANDLE h, const D3DXMATRIX* m) override {
        // With a count of one, a matrix array has only its first element set.
        return SetMatrices(h, m, 1, false);
    }
    HRESULT GetMatrix(D3DXHANDLE h, D3DXMATRIX* m) override { return GetMatrices(h, m, 1, false); }
    HRESULT SetMatrixArray(D3DXHANDLE h, const D3DXMATRIX* m, UINT count) override {
        return SetMatrices(h, m, count, false);
    }
    HRESULT GetMatrixArray(D3DXHANDLE h, D3DXMATRIX* m, UINT count) override {
        return GetMatrices(h, m, count, false);
    }
    HRESULT SetMatrixTranspose(D3DXHANDLE h, const D3DXMATRIX* m) override {
        // The caller's matrix is read with rows and columns exchanged; the parameter's declared
        // packing does not change.
        return SetMatrices(h, m, 1, true);
    }
    HRESULT GetMatrixTranspose(D3DXHANDLE h, D3DXMATRIX* m) override {
        return GetMatrices(h, m, 1, true);
    }

    HRESULT SetString(D3DXHANDLE h, LPCSTR text) override {
        uint32_t id = NodeOf(h, true);
        if (id == kNone || !text || m_data.nodes[id].type != D3DXPT_STRING ||
            m_data.nodes[id].objectCount == 0)
            return D3DERR_INVALIDCALL;
        const ParamNode& n = m_data.nodes[id];
        // The text is copied, so the caller's buffer may go away afterwards. Changed is not
        // called: setting a string writes nothing to the device.
        m_data.storage[n.storage].objects[n.object].text = text;
        return S_OK;
    }

    HRESULT GetString(D3DXHANDLE h, LPCSTR* text) override {
        uint32_t id = NodeOf(h, true);
        if (id == kNone || !text || m_data.nodes[id].type != D3DXPT_STRING ||
            m_data.nodes[id].objectCount == 0)
            return D3DERR_INVALIDCALL;
        // The pointer handed out leads into storage; setting this string again can leave it
        // dangling.
        const ParamNode& n = m_data.nodes[id];
        *text = m_data.storage[n.storage].objects[n.object].text.c_str();
        return S_OK;
    }

    HRESULT SetTexture(D3DXHANDLE h, LPDIRECT3DBASETEXTURE9 texture) override {
        // Annotations are refused here, although SetValue accepts them. A null texture is allowed
        // and empties the slot.
        uint32_t id = NodeOf(h, false);
        if (id == kNone || !m_data.nodes[id].IsTexture() || m_data.nodes[id].objectCount == 0)
            return D3DERR_INVALIDCALL;
        const ParamNode& n = m_data.nodes[id];
        // The slot is updated first, because Changed reads it when it sets the texture on the
        // device. For a texture array this is the first slot.
        Rebind(m_data.storage[n.storage].objects[n.object], texture);
        Changed(n.root);
        return S_OK;
    }

    HRESULT GetTexture(D3DXHANDLE h, LPDIRECT3DBASETEXTURE9* texture) override {
        uint32_t id = NodeOf(h, false);
        if (id == kNone || !texture || !m_data.nodes[id].IsTexture() ||
            m_data.nodes[id].objectCount == 0)
            return D3DERR_INVALIDCALL;
        // The caller gets a reference of its own and must release it; the slot's binding is
        // untouched.
        const ParamNode& n = m_data.nodes[id];
        *texture = m_data.storage[n.storage].objects[n.object].texture;
        if (*texture)
            (*texture)->AddRef();
        return S_OK;
    }

    HRESULT GetPixelShader(D3DXHANDLE h, LPDIRECT3DPIXELSHADER9* shader) override {
        uint32_t id = NodeOf(h, false);
        if (!shader || id == kNone || m_data.nodes[id].type != D3DXPT_PIXELSHADER)
            return D3DERR_INVALIDCALL;
        // The type was checked above, so a null record here means a shader parameter with no
        // shader assigned. That is a success with a null result, not an error.
        const ShaderRecord* r = ShaderOf(h, D3DXPT_PIXELSHADER);
        *shader = r ? r->pixelShader : nullptr;
        if (*shader)
            (*shader)->AddRef();
        return S_OK;
    }

    HRESULT GetVertexShader(D3DXHANDLE h, LPDIRECT3DVERTEXSHADER9* shader) override {
        uint32_t id = NodeOf(h, false);
        if (!shader || id == kNone || m_data.nodes[id].type != D3DXPT_VERTEXSHADER)
            return D3DERR_INVALIDCALL;
        // As in GetPixelShader, an empty vertex shader parameter gives success and null, and a
        // shader returned must be released by the caller.
        const ShaderRecord* r = ShaderOf(h, D3DXPT_VERTEXSHADER);
        *shader = r ? r->vertexShader : nullptr;
        if (*shader)
            (*shader)->AddRef();
        return S_OK;
    }

    // ---- techniques ----
    HRESULT GetPool(LPD3DXEFFECTPOOL* pool) override {
        // Creation refuses a pool, so there is none to hand out and the answer is null.
        if (!pool)
            return D3DERR_INVALIDCALL;
        *pool = nullptr;
        return S_OK;
    }

    HRESULT SetTechnique(D3DXHANDLE h) override {
        uint32_t t = TechniqueOf(h);
        // Refused between Begin and End: the pass index and the saved state both belong to the
        // technique Begin started with.
        if (t == kNone || m_begun)
            return D3DERR_INVALIDCALL;
        m_technique = t;
        return S_OK;
    }

    D3DXHANDLE GetCurrentTechnique() override {
        return m_technique == kNone ? nullptr : TechniqueHandle(m_technique);
    }

    HRESULT ValidateTechnique(D3DXHANDLE h) override {
        uint32_t t = TechniqueOf(h);
        if (t == kNone)
            return D3DERR_INVALIDCALL;
        return TechniqueRuns(t) ? S_OK : E_FAIL;
    }

    HRESULT FindNextValidTechnique(D3DXHANDLE h, D3DXHANDLE* next) override {
        if (!next)
            return D3DERR_INVALIDCALL;
        // The search starts after the given technique, or at the first when the handle is null.
        // Feeding each result back in therefore visits every runnable technique once.
        size_t start = 0;
        if (h) {
            uint32_t t = TechniqueOf(h);
            if (t == kNone)
                return D3DERR_INVALIDCALL;
            start = t + 1;
        }
        for (size_t t = start; t < m_data.techniques.size(); ++t) {
            if (TechniqueRuns(static_cast<uint32_t>(t))) {
                *next = TechniqueHandle(t);
                return S_OK;
            }
        }
        *next = nullptr;
        // S_FALSE passes a SUCCEEDED test, so a caller must look at the handle, or compare with
        // S_OK, to see that none was left.
        return S_FALSE;
    }

    BOOL IsParameterUsed(D3DXHANDLE parameter, D3DXHANDLE technique) override {
        uint32_t id = NodeOf(parameter, false);
        uint32_t t = TechniqueOf(technique);
        if (id == kNone || t == kNone)
            return FALSE;
        // The question is asked for the whole top-level parameter: an element or member counts as
        // used when any part of its root is.
        uint32_t root = m_data.nodes[id].root;
        for (const PassData& p : m_data.techniques[t].passes) {
            for (const Assignment& a : p.states) {
                if (AssignmentUses(a, root))
                    return TRUE;
            }
        }
        return FALSE;
    }

    HRESULT Begin(UINT* passes, DWORD flags) override {
        // A second Begin without End is refused; it would otherwise capture the effect's own state
        // as the state to restore.
        if (m_technique == kNone || m_begun)
            return D3DERR_INVALIDCALL;
        const TechniqueData& t = m_data.techniques[m_technique];
        if (passes)
            *passes = static_cast<UINT>(t.passes.size());
        m_saved.reset();
        // With this flag nothing is saved, and End leaves the device as the last pass set it. The
        // two narrower flags are handled in CollectKeys.
        if (!(flags & D3DXFX_DONOTSAVESTATE)) {
            m_saved = std::make_unique<SavedState>();
            // The keys of all passes are gathered and captured once, before any pass touches the
            // device. A capture made later would record values the effect had set itself.
            CollectKeys(t, flags, *m_saved);
            m_saved->Capture(m_device);
        }
        m_begun = true;
        // No pass is applied yet, so setting parameters now only fills storage, and Pass picks the
        // values up.
        m_pass = kNone;
        return S_OK;
    }

    HRESULT Pass(UINT pass) override {
        if (!m_begun || pass >= m_data.techniques[m_technique].passes.size())
            return D3DERR_INVALIDCALL;
        // Set before the loop because CurrentPass indexes with it. From here until EndPass, End or
        // a lost device, each parameter change also goes to the device. Assignments run in file
        // order, so a later one overrides an earlier one. Going from one pass to the next restores
        // nothing: state only the first pass sets stays in force.
        m_pass = pass;
        for (const Assignment& a : CurrentPass().states)
            Apply(a);
        return S_OK;
    }

    HRESULT BeginPass(UINT pass) override { return Pass(pass); }

    // There is nothing left to send, since Changed writes each value when it is set; only the
    // Begin and End order is checked.
    HRESULT CommitChanges() override { return m_begun ? S_OK : D3DERR_INVALIDCALL; }

    HRESULT EndPass() override {
        if (!m_begun)
            return D3DERR_INVALIDCALL;
        // Leaves the device state as it is and only stops parameter changes from reaching the
        // device. The next Pass or BeginPass starts that again.
        m_pass = kNone;
        return S_OK;
    }

    HRESULT End() override {
        if (!m_begun)
            return D3DERR_INVALIDCALL;
        // The pointer is null when Begin was told to save nothing. The current technique is kept,
        // so Begin can be called again straight away.
        if (m_saved)
            m_saved->Restore(m_device);
        m_saved.reset();
        m_begun = false;
        m_pass = kNone;
        return S_OK;
    }

    HRESULT GetDevice(LPDIRECT3DDEVICE9* device) override {
        if (!device)
            return D3DERR_INVALIDCALL;
        *device = m_device;
        // The reference is the caller's to release.
        m_device->AddRef();
        return S_OK;
    }

    // The effect holds nothing in the default pool and no state block: its device objects are
    // shaders, and textures are bindings, so a reset needs nothing from it. What Begin saved
    // is dropped, because a lost device invalidates the use in progress.
    HRESULT OnLostDevice() override {
        if (m_saved)
            m_saved->Clear();
        m_saved.reset();
        // After this an End call returns D3DERR_INVALIDCALL, and drawing has to start over with
        // Begin.
        m_begun = false;
        m_pass = kNone;
        return S_OK;
    }
    HRESULT OnResetDevice() override { return S_OK; }

private:
    static bool EqualNoCase(const std::string& a, const char* b) {
        // Comparing lengths first lets the loop index both strings without looking for an end.
        size_t n = std::strlen(b);
        if (a.size() != n)
            return false;
        for (size_t i = 0; i < n; ++i) {
            // tolower is undefined for negative arguments other than EOF, and a plain char above
            // 127 can be negative, hence the casts.
            if (std::tolower(static_cast<unsigned char>(a[i])) !=
                std::tolower(static_cast<unsigned char>(b[i])))
                return false;
        }
        return true;
    }

    // ---- handles ----
    D3DXHANDLE Handle(uint32_t node) const {
        // Nodes come first in the block, so a node's index is its byte offset. Hidden nodes have
        // no handle the application can obtain, and passing kNone through gives null.
        return node == kNone || m_data.nodes[node].hidden ? nullptr : m_handles.get() + node;
    }
    // The caller checks the index; this only adds the offset of the technique region.
    D3DXHANDLE TechniqueHandle(size_t t) const { return m_handles.get() + m_techniqueBase + t; }

    // The test that tells a handle from a name: an address inside the block is a handle, and any
    // other non-null pointer is taken as text by the lookups that accept names.
    bool InBlock(D3DXHANDLE h) const {
        return h >= m_handles.get() && h < m_handles.get() + m_handleCount;
    }
    // The index of handle `h` in [begin, end) of the block, or kNone.
    uint32_t Decode(D3DXHANDLE h, size_t begin, size_t end) const {
        if (!InBlock(h))
            return kNone;
        // With techniques in bytes 5 and 6, offset 6 decodes to technique 1 for the range [5, 7)
        // and to kNone for any range of another kind. This is what rejects a handle of the wrong
        // kind.
        size_t offset = static_cast<size_t>(h - m_handles.get());
        return offset >= begin && offset < end ? static_cast<uint32_t>(offset - begin) : kNone;
    }

    // A parameter (or, with `annotations`, also an annotation) from a handle or a name.
    uint32_t NodeOf(D3DXHANDLE h, bool annotations) const {
        if (!h)
            return kNone;
        if (InBlock(h)) {
            // A technique, pass or function handle ends here as kNone; it is not tried as a name.
            uint32_t id = Decode(h, 0, m_techniqueBase);
            if (id == kNone || m_data.nodes[id].hidden)
                return kNone;
            // The annotation flag is read from the root, so a member or element inside an
            // annotation is refused along with it.
            if (!annotations &&
                (m_data.nodes[m_data.nodes[id].root].flags & D3DX_PARAMETER_ANNOTATION))
                return kNone;
            return id;
        }
        return FindNodeByPath(m_data, h, false);
    }

    uint32_t TechniqueOf(D3DXHANDLE h) const {
        if (!h)
            return kNone;
        // Inside the block only the technique region counts; outside it, the pointer is compared
        // as a name.
        if (InBlock(h))
            return Decode(h, m_techniqueBase, m_passBase);
        for (size_t t = 0; t < m_data.techniques.size(); ++t) {
            if (m_data.techniques[t].name == h)
                return static_cast<uint32_t>(t);
        }
        return kNone;
    }

    const PassData* PassOf(D3DXHANDLE h) const {
        // The decoded number counts passes over all techniques. Searching backwards finds the last
        // technique whose first pass is not beyond it: with first passes 0 and 3, number 2 is pass
        // 2 of technique 0, and number 3 is pass 0 of technique 1. Going backwards also steps over
        // a technique without passes, which shares its start with the next one.
        uint32_t p = Decode(h, m_passBase, m_functionBase);
        if (p == kNone)
            return nullptr;
        for (size_t t = m_data.techniques.size(); t-- > 0;) {
            if (p >= m_firstPass[t])
                return &m_data.techniques[t].passes[p - m_firstPass[t]];
        }
        return nullptr;
    }

    const std::vector<uint32_t>* AnnotationsOf(D3DXHANDLE h) const {
        if (!h)
            return nullptr;
        // Each kind is tried in turn. A handle matches at most one, but a name is taken as a
        // parameter first, so a technique of the same name is reached only by its handle.
        if (uint32_t id = NodeOf(h, false); id != kNone)
            return &m_data.nodes[id].annotations;
        if (uint32_t t = TechniqueOf(h); t != kNone)
            return &m_data.techniques[t].annotations;
        if (const PassData* p = PassOf(h))
            return &p->annotations;
        // A function is a valid object with no annotations, so it gets the shared empty list; null
        // is kept for unknown objects.
        if (Decode(h, m_functionBase, m_handleCount) != kNone)
            return &m_noAnnotations;
        return nullptr;
    }

    const ShaderRecord* ShaderOf(D3DXHANDLE h, D3DXPARAMETER_TYPE type) const {
        uint32_t id = NodeOf(h, false);
        if (id == kNone || m_data.nodes[id].type != type || m_data.nodes[id].objectCount == 0)
            return nullptr;
        const ParamNode& n = m_data.nodes[id];
        // Object slots refer to shader records by index, and a negative index means the slot holds
        // none.
        int shader = m_data.storage[n.storage].objects[n.object].shader;
        return shader < 0 ? nullptr : &m_data.shaders[shader];
    }

    // ---- values ----

    // Calls f(type, slot) for every numeric component of node `id`, in declaration order.
    template <class F> void Components(uint32_t id, F&& f) {
        // Arrays and structs are walked down to their leaves, and only leaves read storage, so no
        // component is visited twice. Each call gets the leaf's own type, which lets one struct
        // mix ints and floats. The slot is passed by reference, so the same walk serves reading
        // and writing, and Layout relies on its order.
        const ParamNode& n = m_data.nodes[id];
        if (!n.elementNodes.empty() || !n.members.empty()) {
            for (uint32_t c : n.elementNodes.empty() ? n.members : n.elementNodes)
                Components(c, f);
            return;
        }
        // An object inside a struct, such as a texture, is stepped over; Layout skips the same
        // members, which keeps the two in step.
        if (!n.IsNumeric())
            return;
        Storage& s = m_data.storage[n.storage];
        for (uint32_t i = 0; i < n.dataCount; ++i)
            f(n.type, s.data[n.data + i]);
    }

    std::vector<double> Numbers(uint32_t id) {
        // A snapshot of the current values, converted to double, as input for Layout and for state
        // assignments.
        std::vector<double> out;
        Components(
            id, [&](D3DXPARAMETER_TYPE type, DWORD& d) { out.push_back(DecodeNumber(type, d)); });
        return out;
    }

    template <class T> HRESULT SetNumbers(D3DXHANDLE h, const T* values, UINT count) {
        // The values fill the parameter's components in order and without padding: a float3 array
        // of two elements takes 6 floats, not 8. Values beyond the last component are ignored, and
        // with too few the remaining components keep what they had.
        uint32_t id = NodeOf(h, true);
        if (id == kNone || !values || m_data.nodes[id].dataCount == 0)
            return D3DERR_INVALIDCALL;
        UINT i = 0;
        Components(id, [&](D3DXPARAMETER_TYPE type, DWORD& d) {
            if (i < count)
                d = EncodeNumber(type, static_cast<double>(values[i++]));
        });
        // Runs even if the values are the same as before; there is no comparison to skip the
        // device calls.
        Changed(m_data.nodes[id].root);
        return S_OK;
    }

    // `asBool`: BOOL results (0 or 1) rather than INT ones, the two being the same C++ type.
    template <class T>
    HRESULT GetNumbers(D3DXHANDLE h, T* values, UINT count, bool asBool = false) {
        uint32_t id = NodeOf(h, true);
        if (id == kNone || !values || m_data.nodes[id].dataCount == 0)
            return D3DERR_INVALIDCALL;
        // Entries of the caller's array beyond the parameter's last component are not written, so
        // they keep their earlier contents.
        UINT i = 0;
        Components(id, [&](D3DXPARAMETER_TYPE type, DWORD& d) {
            if (i < count) {
                // For BOOL results the test against zero comes before the cast, so 0.5 becomes 1
                // where a plain integer cast would give 0.
                double x = DecodeNumber(type, d);
                values[i++] = asBool ? static_cast<T>(x != 0.0) : static_cast<T>(x);
            }
        });
        return S_OK;
    }

    // A leaf is one vector or matrix (no elements, no members).
    template <class F> void WriteLeaf(uint32_t id, F&& valueAt) {
        // valueAt gets the component's index within the leaf, row by row for a matrix. Changed is
        // left to the caller, so that a whole array can be written before the device is updated.
        const ParamNode& n = m_data.nodes[id];
        Storage& s = m_data.storage[n.storage];
        for (uint32_t i = 0; i < n.dataCount; ++i)
            s.data[n.data + i] = EncodeNumber(n.type, valueAt(i));
    }
    template <class F> void ReadLeaf(uint32_t id, F&& f) const {
        // The values come in the same order as WriteLeaf stores them, converted to double.
        const ParamNode& n = m_data.nodes[id];
        const Storage& s = m_data.storage[n.storage];
        for (uint32_t i = 0; i < n.dataCount; ++i)
            f(i, DecodeNumber(n.type, s.data[n.data + i]));
    }

    // The first `count` elements of a scalar or vector parameter (a single one counts as an
    // array of one).
    bool VectorElements(D3DXHANDLE h, UINT count, std::vector<uint32_t>& out) const {
        uint32_t id = NodeOf(h, true);
        // A count of zero fails, so a true result means at least one element in the list. The
        // setters depend on that when they call front.
        if (id == kNone || count == 0)
            return false;
        const ParamNode& n = m_data.nodes[id];
        if (!n.IsNumeric() || (n.cls != D3DXPC_SCALAR && n.cls != D3DXPC_VECTOR))
            return false;
        // A parameter that is no array yields itself once, however large the count.
        if (n.elementNodes.empty()) {
            out.push_back(id);
            return true;
        }
        // The count is cut to the array's length, so surplus vectors from the caller are not read.
        for (UINT e = 0; e < count && e < n.elementNodes.size(); ++e)
            out.push_back(n.elementNodes[e]);
        return true;
    }

    bool MatrixElements(D3DXHANDLE h, UINT count, std::vector<uint32_t>& out) const {
        uint32_t id = NodeOf(h, true);
        if (id == kNone || count == 0)
            return false;
        const ParamNode& n = m_data.nodes[id];
        // Both packings are accepted alike, because storage is row by row in either case; only
        // Layout looks at the packing.
        if (!n.IsNumeric() || (n.cls != D3DXPC_MATRIX_ROWS && n.cls != D3DXPC_MATRIX_COLUMNS))
            return false;
        if (n.elementNodes.empty()) {
            out.push_back(id);
            return true;
        }
        // Cut to the array's length, as for vectors.
        for (UINT e = 0; e < count && e < n.elementNodes.size(); ++e)
            out.push_back(n.elementNodes[e]);
        return true;
    }

    HRESULT SetMatrices(D3DXHANDLE h, const D3DXMATRIX* m, UINT count, bool transpose) {
        std::vector<uint32_t> elements;
        if (!m || !MatrixElements(h, count, elements))
            return D3DERR_INVALIDCALL;
        for (size_t e = 0; e < elements.size(); ++e) {
            const ParamNode& n = m_data.nodes[elements[e]];
            const D3DMATRIX& src = m[e];
            WriteLeaf(elements[e], [&](uint32_t i) {
                // Turns the storage index into a row and column. In a 4 by 3 parameter index 7 is
                // row 2, column 1, so it takes m[2][1], or m[1][2] when transposing. Cells outside
                // the parameter's size are not read.
                uint32_t r = i / n.columns, c = i % n.columns;
                return static_cast<double>(transpose ? src.m[c][r] : src.m[r][c]);
            });
        }
        // One update for all the matrices written; the list holds at least one element.
        Changed(m_data.nodes[elements.front()].root);
        return S_OK;
    }

    HRESULT GetMatrices(D3DXHANDLE h, D3DXMATRIX* m, UINT count, bool transpose) {
        std::vector<uint32_t> elements;
        if (!m || !MatrixElements(h, count, elements))
            return D3DERR_INVALIDCALL;
        for (size_t e = 0; e < elements.size(); ++e) {
            const ParamNode& n = m_data.nodes[elements[e]];
            D3DMATRIX& dst = m[e];
            // Cells the parameter does not have come back as zero: a 4 by 3 matrix gives a last
            // column of zeros, not the 1 of an identity matrix.
            std::memset(&dst, 0, sizeof(D3DMATRIX));
            ReadLeaf(elements[e], [&](uint32_t i, double x) {
                uint32_t r = i / n.columns, c = i % n.columns;
                (transpose ? dst.m[c][r] : dst.m[r][c]) = static_cast<float>(x);
            });
        }
        return S_OK;
    }

    void Rebind(ObjectSlot& slot, IDirect3DBaseTexture9* texture) {
        // The slot already holds its one binding for this texture, so no count moves.
        if (slot.texture == texture)
            return;
        // The slot owns exactly one binding. The new texture is retained before the old one is
        // dropped, because dropping may destroy the old texture and whatever it kept alive.
        RetainBinding(texture);
        DropBinding(slot.texture);
        slot.texture = texture;
    }

    // ---- applying passes ----

    const PassData& CurrentPass() const { return m_data.techniques[m_technique].passes[m_pass]; }

    bool Evaluate(const Assignment& a, StateValue& v) {
        // Works out what an assignment sets, from the values current at this moment. A false
        // result means there is no value, and the callers then leave that state alone.
        switch (a.source) {
        case Assignment::Source::Constant:
            v = a.constant;
            return true;
        case Assignment::Source::Parameter: {
            const ParamNode& n = m_data.nodes[a.param];
            // A null texture still counts as a value, so an empty parameter clears the stage and
            // does not leave the previous texture there.
            if (n.IsTexture()) {
                v.texture = m_data.storage[n.storage].objects[n.object].texture;
                return true;
            }
            std::vector<double> numbers = Numbers(a.param);
            // A state value has room for 16 numbers, as many as a 4 by 4 matrix holds; the rest of
            // a larger parameter is cut off.
            v.count = static_cast<uint32_t>(std::min<size_t>(numbers.size(), 16));
            v.integral = n.type != D3DXPT_FLOAT;
            std::copy_n(numbers.begin(), v.count, v.numbers.begin());
            return v.count > 0;
        }
        case Assignment::Source::Expression: {
            std::vector<float> out;
            // The expression asks for its inputs by name each time it runs, so it sees current
            // parameter values. An unknown or non-numeric name is reported as a failed lookup.
            auto lookup = [&](const std::string& name, std::vector<float>& values) {
                uint32_t id = FindNodeByPath(m_data, name, true);
                if (id == kNone || !m_data.nodes[id].IsNumeric())
                    return false;
                for (double d : Numbers(id))
                    values.push_back(static_cast<float>(d));
                return true;
            };
            if (!m_data.module || !m_data.module->Evaluate(a.expression, lookup, out))
                return false;
            v.count = static_cast<uint32_t>(std::min<size_t>(out.size(), 16));
            // Expression results are floats, so whether they stand for integers is judged from the
            // values: 2 and 3 count as integral, and a single 0.5 among them makes the whole value
            // non-integral.
            v.integral = true;
            for (uint32_t i = 0; i < v.count; ++i) {
                v.numbers[i] = out[i];
                if (out[i] != std::floor(out[i]))
                    v.integral = false;
            }
            return v.count > 0;
        }
        // Shaders are no plain values; Apply sends them to ApplyShader before it would call this.
        case Assignment::Source::Shader:
            return false;
        }
        return false;
    }

    void Apply(const Assignment& a) {
        // The one place an assignment turns into device calls. Shaders bring their constants and
        // samplers with them, a sampler block sets several states on the stage the assignment
        // names, and everything else is a single state with an evaluated value.
        switch (a.state->group) {
        case StateGroup::VertexShader:
        case StateGroup::PixelShader:
            ApplyShader(a.shader, a.state->group == StateGroup::PixelShader);
            return;
        case StateGroup::SamplerBlock:
            if (const SamplerBlock* block = BlockOf(a))
                ApplySamplerBlock(*block, a.index);
            return;
        default: {
            StateValue v;
            if (Evaluate(a, v))
                ApplyState(m_device, *a.state, a.index, v);
            return;
        }
        }
    }

    const SamplerBlock* BlockOf(const Assignment& a) const {
        if (a.source != Assignment::Source::Parameter)
            return nullptr;
        const ParamNode& n = m_data.nodes[a.param];
        // A parameter without an object slot is treated like one whose slot names no block.
        int block = n.objectCount ? m_data.storage[n.storage].objects[n.object].sampler : -1;
        return block < 0 ? nullptr : &m_data.samplers[block];
    }

    void ApplySamplerBlock(const SamplerBlock& block, uint32_t stage) {
        // The stage comes from the caller, not from the assignments in the block, so one block can
        // serve several stages.
        for (const Assignment& a : block.states) {
            StateValue v;
            if (Evaluate(a, v))
                ApplyState(m_device, *a.state, stage, v);
        }
    }

    void ApplyShader(int index, bool pixel) {
        // A negative index is an assignment of no shader: the stage is cleared, and there are no
        // constants or samplers to follow.
        if (index < 0) {
            if (pixel)
                m_device->SetPixelShader(nullptr);
            else
                m_device->SetVertexShader(nullptr);
            return;
        }
        const ShaderRecord& r = m_data.shaders[index];
        // The shader is set together with all it reads: constants, preshader results, then
        // samplers. Everything is sent again each time, because another pass or the application
        // may have written to the same registers since.
        if (pixel)
            m_device->SetPixelShader(r.pixelShader);
        else
            m_device->SetVertexShader(r.vertexShader);
        for (const ShaderRecord::Binding& b : r.uniforms)
            UploadConstant(r, b);
        RunPreshader(r);
        for (const ShaderRecord::Binding& b : r.samplers)
            ApplyShaderSampler(r, b);
    }

    void UploadConstant(const ShaderRecord& r, const ShaderRecord::Binding& b) {
        const CtabConstant& c = r.constants.constants[b.constant];
        std::vector<Register> regs;
        // A constant bound to a numeric or struct parameter takes that parameter's value; any
        // other falls back to the default compiled into the shader.
        const bool numeric = b.node != kNone && (m_data.nodes[b.node].IsNumeric() ||
                                                 m_data.nodes[b.node].cls == D3DXPC_STRUCT);
        if (numeric) {
            std::vector<double> src = Numbers(b.node);
            size_t cursor = 0;
            Layout(c.type, c.set, src, cursor, regs);
        } else {
            regs = DefaultRegisters(c);
        }
        // The constant may occupy fewer registers than its type fills. If a matrix lays out as 4
        // registers and the constant occupies 3, only the first 3 are sent, which protects
        // whatever constant follows it.
        WriteRegisters(r.pixel, c.set, c.index, std::min<size_t>(c.count, regs.size()), regs);
    }

    void WriteRegisters(bool pixel, CtabRegisterSet set, uint32_t start, size_t count,
                        const std::vector<Register>& regs) {
        // Happens for a constant with neither a parameter nor a default; the device call is
        // skipped altogether.
        if (count == 0)
            return;
        switch (set) {
        case CtabRegisterSet::Float4: {
            // The device takes one flat array, so number i comes from register i / 4, place i % 4:
            // number 9 is the second place of register 2.
            std::vector<float> f(count * 4);
            for (size_t i = 0; i < count * 4; ++i)
                f[i] = static_cast<float>(regs[i / 4][i % 4]);
            UINT n = static_cast<UINT>(count);
            pixel ? m_device->SetPixelShaderConstantF(start, f.data(), n)
                  : m_device->SetVertexShaderConstantF(start, f.data(), n);
            break;
        }
        case CtabRegisterSet::Int4: {
            // Int registers also take four values each; fractions are cut off towards zero.
            std::vector<int> v(count * 4);
            for (size_t i = 0; i < count * 4; ++i)
                v[i] = static_cast<int>(regs[i / 4][i % 4]);
            UINT n = static_cast<UINT>(count);
            pixel ? m_device->SetPixelShaderConstantI(start, v.data(), n)
                  : m_device->SetVertexShaderConstantI(start, v.data(), n);
            break;
        }
        case CtabRegisterSet::Bool: {
            // One BOOL per register, from the first place, as Layout stores them. BOOL is an int,
            // so this vector has a real array behind it, which a vector of bool would not.
            std::vector<BOOL> v(count);
            for (size_t i = 0; i < count; ++i)
                v[i] = regs[i][0] != 0.0;
            UINT n = static_cast<UINT>(count);
            pixel ? m_device->SetPixelShaderConstantB(start, v.data(), n)
                  : m_device->SetVertexShaderConstantB(start, v.data(), n);
            break;
        }
        // Samplers carry no numbers; ApplyShaderSampler handles their registers.
        case CtabRegisterSet::Sampler:
            break;
        }
    }

    void RunPreshader(const ShaderRecord& r) {
        // Without a preshader, or without a constant to receive its results, there is nothing to
        // compute or upload.
        if (r.preshader.Empty() || r.preshaderOutput < 0)
            return;
        // The preshader has its own input registers, four floats each, separate from the device's.
        // Those no constant fills stay zero.
        std::vector<float> inputs(static_cast<size_t>(std::max(r.preshader.inputRegisters, 0)) * 4);
        const auto& table = r.preshader.inputs.constants;
        for (size_t i = 0; i < table.size(); ++i) {
            const CtabConstant& c = table[i];
            std::vector<Register> regs;
            // The two lists run in parallel: entry i names the parameter that feeds input constant
            // i. A missing entry is treated like an unbound one and uses the default.
            uint32_t node = i < r.preshaderInputs.size() ? r.preshaderInputs[i] : kNone;
            if (node != kNone) {
                std::vector<double> src = Numbers(node);
                size_t cursor = 0;
                Layout(c.type, c.set, src, cursor, regs);
            } else {
                regs = DefaultRegisters(c);
            }
            // Register and place turn into one float index: place 1 of register 2 is float 9.
            // Registers beyond the constant's count, and floats beyond the input array, are
            // dropped.
            for (size_t reg = 0; reg < regs.size() && reg < c.count; ++reg) {
                for (int k = 0; k < 4; ++k) {
                    size_t at = (c.index + reg) * 4 + k;
                    if (at < inputs.size())
                        inputs[at] = static_cast<float>(regs[reg][k]);
                }
            }
        }
        // The preshader writes at absolute register numbers, so the buffer runs from register 0 to
        // the end of the output constant. For an output at register 10 with 3 registers it has 13
        // registers, or 52 floats.
        const CtabConstant& out = r.constants.constants[r.preshaderOutput];
        size_t registers = static_cast<size_t>(out.index) + out.count;
        std::vector<float> constants(registers * 4, 0.0f);
        r.preshader.Run(inputs.data(), constants.data(), registers);
        UINT n = out.count;
        // Only the output constant's own registers are sent. For a start at register 10 the upload
        // begins at float 40, so the unused zeros in front never overwrite other constants.
        const float* first = constants.data() + static_cast<size_t>(out.index) * 4;
        r.pixel ? m_device->SetPixelShaderConstantF(out.index, first, n)
                : m_device->SetVertexShaderConstantF(out.index, first, n);
    }

    static uint32_t DeviceSampler(const ShaderRecord& r, uint32_t reg) {
        // Direct3D 9 numbers vertex texture samplers from D3DVERTEXTEXTURESAMPLER0 up, so sampler
        // register 1 of a vertex shader is that constant plus 1; pixel shader registers are used
        // as they are.
        return r.pixel ? reg : D3DVERTEXTEXTURESAMPLER0 + reg;
    }

    // The sampler block of element `i` of sampler node `node`.
    const SamplerBlock* SamplerElementBlock(uint32_t node, uint32_t i) const {
        if (node == kNone)
            return nullptr;
        // A sampler that is no array answers for element 0 only, and an index past the end of an
        // array finds nothing. This lets callers loop over a constant's register count without
        // knowing the parameter's length.
        const ParamNode& n = m_data.nodes[node];
        uint32_t element = n.elementNodes.empty()      ? (i == 0 ? node : kNone)
                           : i < n.elementNodes.size() ? n.elementNodes[i]
                                                       : kNone;
        // Callers also pass nodes that may be textures; those have no sampler block and give null
        // here.
        if (element == kNone || !m_data.nodes[element].IsSampler())
            return nullptr;
        const ParamNode& e = m_data.nodes[element];
        int block = m_data.storage[e.storage].objects[e.object].sampler;
        return block < 0 ? nullptr : &m_data.samplers[block];
    }

    // A texture parameter the shader samples as a texture object (`t.Sample(s, uv)`): its
    // register is named after the texture, which is bound there.
    bool IsTextureObject(uint32_t node) const {
        return node != kNone && m_data.nodes[node].IsTexture() && m_data.nodes[node].objectCount;
    }

    void ApplyShaderSampler(const ShaderRecord& r, const ShaderRecord::Binding& b) {
        const CtabConstant& c = r.constants.constants[b.constant];
        // For a texture object the texture comes from the parameter itself, and the filter and
        // address states come from the separate sampler it is paired with.
        if (IsTextureObject(b.node)) {
            const ParamNode& n = m_data.nodes[b.node];
            m_device->SetTexture(DeviceSampler(r, c.index),
                                 m_data.storage[n.storage].objects[n.object].texture);
            if (const SamplerBlock* block = SamplerElementBlock(b.samplerState, 0))
                ApplySamplerBlock(*block, DeviceSampler(r, c.index));
            return;
        }
        // A sampler array takes consecutive registers: element i goes to the constant's register
        // plus i. An element without a block leaves its stage as it was.
        for (uint32_t i = 0; i < c.count; ++i) {
            if (const SamplerBlock* block = SamplerElementBlock(b.node, i))
                ApplySamplerBlock(*block, DeviceSampler(r, c.index + i));
        }
    }

    // ---- dependencies: what a parameter's change must rewrite ----

    bool NodeUses(uint32_t node, uint32_t root) const {
        // Dependencies are tracked by whole top-level parameter, so setting one array element
        // counts as a change to the entire array.
        return node != kNone && m_data.nodes[node].root == root;
    }

    bool BlockUses(const SamplerBlock& block, uint32_t root) const {
        for (const Assignment& a : block.states) {
            // An expression's inputs are known only when it runs, so a block that contains one
            // counts as using every parameter. The cost is some repeated device calls, never a
            // stale state.
            if ((a.source == Assignment::Source::Parameter && NodeUses(a.param, root)) ||
                a.source == Assignment::Source::Expression)
                return true;
        }
        return false;
    }

    bool SamplerUses(uint32_t node, uint32_t count, uint32_t root) const {
        // A sampler depends on a parameter in two ways: it is part of it, or a state in one of its
        // blocks reads it. The second is how setting a texture reaches the stages whose samplers
        // name it.
        if (NodeUses(node, root))
            return true;
        for (uint32_t i = 0; i < count; ++i) {
            if (const SamplerBlock* block = SamplerElementBlock(node, i);
                block && BlockUses(*block, root))
                return true;
        }
        return false;
    }

    bool PreshaderUses(const ShaderRecord& r, uint32_t root) const {
        // Inputs without a parameter are kNone, which NodeUses never matches.
        for (uint32_t node : r.preshaderInputs) {
            if (NodeUses(node, root))
                return true;
        }
        return false;
    }

    bool ShaderUses(const ShaderRecord& r, uint32_t root) const {
        // A shader depends on a parameter through its constants, through its samplers or through
        // the inputs of its preshader. Changed makes the same three tests one by one, so a new
        // kind of dependency has to be added in both places.
        for (const ShaderRecord::Binding& b : r.uniforms) {
            if (NodeUses(b.node, root))
                return true;
        }
        for (const ShaderRecord::Binding& b : r.samplers) {
            if ((SamplerUses(b.node, r.constants.constants[b.constant].count, root) ||
                 SamplerUses(b.samplerState, 1, root)))
                return true;
        }
        return PreshaderUses(r, root);
    }

    bool AssignmentUses(const Assignment& a, uint32_t root) const {
        if (a.source == Assignment::Source::Shader)
            return a.shader >= 0 && ShaderUses(m_data.shaders[a.shader], root);
        // For a sampler block the parameter is the sampler itself, so the states inside the block
        // are searched too.
        if (a.state->group == StateGroup::SamplerBlock) {
            const SamplerBlock* block = BlockOf(a);
            return NodeUses(a.param, root) || (block && BlockUses(*block, root));
        }
        // Expression assignments are not reported here; Changed tests for them itself.
        return a.source == Assignment::Source::Parameter && NodeUses(a.param, root);
    }

    // A parameter of root `root` changed: while a pass is applied, rewrite what depends on it.
    void Changed(uint32_t root) {
        // Without an applied pass the new value simply waits in storage until Pass reads it.
        if (m_pass == kNone)
            return;
        for (const Assignment& a : CurrentPass().states) {
            if (a.source == Assignment::Source::Shader) {
                if (a.shader < 0)
                    continue;
                // The shader object stays set; only the constants, preshader results and samplers
                // that depend on the changed parameter are sent again. This keeps a frequent
                // change, such as a world matrix per object, cheap.
                const ShaderRecord& r = m_data.shaders[a.shader];
                for (const ShaderRecord::Binding& b : r.uniforms) {
                    if (NodeUses(b.node, root))
                        UploadConstant(r, b);
                }
                // Runs at most once per shader, since a single run recomputes all of its outputs.
                if (PreshaderUses(r, root))
                    RunPreshader(r);
                for (const ShaderRecord::Binding& b : r.samplers) {
                    if ((SamplerUses(b.node, r.constants.constants[b.constant].count, root) ||
                         SamplerUses(b.samplerState, 1, root)))
                        ApplyShaderSampler(r, b);
                }
            } else if (AssignmentUses(a, root) || a.source == Assignment::Source::Expression) {
                // Assignments with an expression are repeated on every change, because the names
                // they read are not recorded.
                Apply(a);
            }
        }
    }

    // ---- Begin's saved state ----

    static StateGroup ConstantGroup(bool pixel, CtabRegisterSet set) {
        // Picks the saved-state group that matches a register set and shader kind. The default
        // covers float registers; sampler constants are skipped before CollectKeys calls this.
        switch (set) {
        case CtabRegisterSet::Bool:
            return pixel ? StateGroup::PixelConstB : StateGroup::VertexConstB;
        case CtabRegisterSet::Int4:
            return pixel ? StateGroup::PixelConstI : StateGroup::VertexConstI;
        default:
            return pixel ? StateGroup::PixelConstF : StateGroup::VertexConstF;
        }
    }

    void AddBlockKeys(const SamplerBlock& block, uint32_t stage, bool samplerStates,
                      SavedState& s) const {
        for (const Assignment& a : block.states) {
            // The stage's texture is saved even when the flags leave sampler states out; the flag
            // covers only states such as filters and address modes.
            if (a.state->group == StateGroup::Texture)
                s.AddTexture(stage);
            else if (samplerStates)
                s.AddSamplerState(stage, static_cast<D3DSAMPLERSTATETYPE>(a.state->code));
        }
    }

    void CollectKeys(const TechniqueData& t, DWORD flags, SavedState& s) {
        // These two flags each take one kind of state out of the saving; the flag that turns all
        // saving off is dealt with in Begin.
        bool shaders = !(flags & D3DXFX_DONOTSAVESHADERSTATE);
        bool samplerStates = !(flags & D3DXFX_DONOTSAVESAMPLERSTATE);
        // Gathers what the passes of the technique can write, including what a later parameter
        // change would rewrite. A state that some pass sets but this walk misses would stay
        // changed after End, so each new kind of write in Apply needs its key here.
        for (const PassData& p : t.passes) {
            for (const Assignment& a : p.states) {
                StateGroup g = a.state->group;
                if (g == StateGroup::VertexShader || g == StateGroup::PixelShader) {
                    if (shaders)
                        s.Add(*a.state, 0);
                    // The shader's own key is added above, before this test, because assigning no
                    // shader changes the device too.
                    if (a.shader < 0)
                        continue;
                    const ShaderRecord& r = m_data.shaders[a.shader];
                    // Walks the shader's full constant table rather than its parameter bindings,
                    // so the registers a preshader writes are included.
                    for (const CtabConstant& c : r.constants.constants) {
                        if (c.set == CtabRegisterSet::Sampler) {
                            continue;
                        }
                        if (shaders)
                            s.AddConstants(ConstantGroup(r.pixel, c.set), c.index, c.count);
                    }
                    for (const ShaderRecord::Binding& b : r.samplers) {
                        const CtabConstant& c = r.constants.constants[b.constant];
                        // The same choices as in ApplyShaderSampler: the texture of a texture
                        // object, the block of its paired sampler, and one block per element of a
                        // sampler array. For a texture object the loop below finds no blocks.
                        if (IsTextureObject(b.node))
                            s.AddTexture(DeviceSampler(r, c.index));
                        if (const SamplerBlock* block = SamplerElementBlock(b.samplerState, 0))
                            AddBlockKeys(*block, DeviceSampler(r, c.index), samplerStates, s);
                        for (uint32_t i = 0; i < c.count; ++i) {
                            uint32_t stage = DeviceSampler(r, c.index + i);
                            if (const SamplerBlock* block = SamplerElementBlock(b.node, i))
                                AddBlockKeys(*block, stage, samplerStates, s);
                        }
                    }
                } else if (g == StateGroup::SamplerBlock) {
                    if (const SamplerBlock* block = BlockOf(a))
                        AddBlockKeys(*block, a.index, samplerStates, s);
                } else if (g == StateGroup::Sampler) {
                    if (samplerStates)
                        s.Add(*a.state, a.index);
                } else if (g >= StateGroup::VertexConstF && g <= StateGroup::PixelConstB) {
                    // The range test above works only while the constant groups stand next to each
                    // other in StateGroup; a group inserted between them would be taken for
                    // constants.
                    if (!shaders)
                        continue;
                    uint32_t registers = a.state->registers;
                    // A state without a fixed register count is sized by its present value. Bool
                    // constants take one register per number, the others four numbers each,
                    // rounded up: 5 numbers give (5 + 3) / 4 = 2 registers. At least one is saved.
                    if (!registers) {
                        StateValue v;
                        Evaluate(a, v);
                        registers = a.state->type == StateType::Bools
                                        ? std::max<uint32_t>(v.count, 1)
                                        : std::max<uint32_t>((v.count + 3) / 4, 1);
                    }
                    s.AddConstants(g, a.index, registers);
                } else {
                    s.Add(*a.state, a.index);
                }
            }
        }
    }

    // ---- validation ----
    bool TechniqueRuns(uint32_t t) {
        // Judges a technique by shader versions alone: each shader's profile against the highest
        // version the device reports. Nothing is created or set on the device.
        D3DCAPS9 caps{};
        if (FAILED(m_device->GetDeviceCaps(&caps)))
            return false;
        D3DDEVICE_CREATION_PARAMETERS cp{};
        m_device->GetCreationParameters(&cp);
        // With software or mixed vertex processing the hardware's vertex shader limit does not
        // decide, so the vertex check is left out.
        bool softwareVertices = (cp.BehaviorFlags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING |
                                                     D3DCREATE_MIXED_VERTEXPROCESSING)) != 0;
        for (const PassData& p : m_data.techniques[t].passes) {
            for (const Assignment& a : p.states) {
                if (a.source != Assignment::Source::Shader || a.shader < 0)
                    continue;
                const ShaderRecord& r = m_data.shaders[a.shader];
                // Profile and capability tokens both go through VersionNumber, so that like is
                // compared with like.
                DWORD version = pd::shader::VersionNumber(hlsl::ProfileVersionToken(r.profile));
                if (r.pixel && version > pd::shader::VersionNumber(caps.PixelShaderVersion))
                    return false;
                if (!r.pixel && !softwareVertices &&
                    version > pd::shader::VersionNumber(caps.VertexShaderVersion))
                    return false;
            }
        }
        return true;
    }

    // Starts at one, the reference CreateEffectObject passes on to the caller.
    ULONG m_refs = 1;
    // Holds a reference from the constructor to the end of the destructor.
    IDirect3DDevice9* m_device;
    // The number of nodes, techniques, passes and functions must stay fixed after construction:
    // the handle regions are computed from them once, and handles already given out depend on
    // them.
    EffectData m_data;
    std::unique_ptr<char[]> m_handles;
    // Where each region of the handle block starts; nodes start at 0, and m_handleCount is the end
    // of the last region.
    size_t m_techniqueBase = 0, m_passBase = 0, m_functionBase = 0, m_handleCount = 0;
    // For each technique, the number of passes in all techniques before it.
    std::vector<size_t> m_firstPass;
    // A member rather than a local, so that AnnotationsOf can return its address.
    const std::vector<uint32_t> m_noAnnotations;

    // Index of the current technique, or kNone when the effect has none.
    uint32_t m_technique = kNone;
    bool m_begun = false;
    // The applied pass, or kNone. It is set only while m_begun is true, and whatever clears
    // m_begun clears it too; Changed relies on that before it writes to the device.
    uint32_t m_pass = kNone;
    // What Begin captured for End. It is null outside Begin and End, and also inside them when
    // Begin was told to save nothing.
    std::unique_ptr<SavedState> m_saved;
};

// ---- creation ----

void GiveMessages(const std::vector<hlsl::Message>& messages, LPD3DXBUFFER* out) {
    // The caller may not want messages, so a null output is no error.
    if (!out)
        return;
    *out = nullptr;
    std::string text = hlsl::FormatMessages(messages);
    // If the buffer cannot be made, the output stays null and the creation call still returns its
    // own failure code.
    LPD3DXBUFFER buffer = nullptr;
    if (FAILED(D3DXCreateBuffer(static_cast<DWORD>(text.size() + 1), &buffer)))
        return;
    // The extra byte copies the terminating zero, so the caller can print the buffer as a C
    // string. The buffer's one reference passes to the caller.
    std::memcpy(buffer->GetBufferPointer(), text.c_str(), text.size() + 1);
    *out = buffer;
}

// Reads a whole file through the platform's file API (so `\` and `/` both separate).
bool ReadWholeFile(const std::string& path, std::string& contents) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size{};
    // The limit of 1 GiB keeps the size well within the DWORD that ReadFile takes.
    bool ok = GetFileSizeEx(file, &size) && size.QuadPart >= 0 && size.QuadPart < (1LL << 30);
    if (ok) {
        contents.resize(static_cast<size_t>(size.QuadPart));
        DWORD read = 0;
        // An empty file is a success without any read. A read that returns fewer bytes than the
        // size is a failure, so partial source never reaches the compiler.
        ok = contents.empty() || (ReadFile(file, contents.data(),
                                           static_cast<DWORD>(contents.size()), &read, nullptr) &&
                                  read == contents.size());
    }
    // Reached on success and failure alike, so the handle is closed once in either case.
    CloseHandle(file);
    return ok;
}

std::string DirectoryOf(const std::string& path) {
    // The separator is kept, so a file name can be appended directly: fx/water.fx gives fx/, and a
    // path without a separator gives an empty string.
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

hlsl::CompileOptions OptionsFor(const D3DXMACRO* defines, LPD3DXINCLUDE include, DWORD flags) {
    hlsl::CompileOptions options;
    // The macro list ends at the first entry with a null name, and a null list means no macros. A
    // null definition is passed on as empty text.
    for (const D3DXMACRO* m = defines; m && m->Name; ++m)
        options.defines.push_back({m->Name, m->Definition ? m->Definition : ""});
    // These three flags are the ones read here; the other bits of the flags do not affect the
    // options.
    options.packMatrixRowMajor = (flags & D3DXSHADER_PACKMATRIX_ROWMAJOR) != 0;
    options.preshaders = (flags & D3DXSHADER_NO_PRESHADER) == 0;
    options.optimize = (flags & D3DXSHADER_SKIPOPTIMIZATION) == 0;
    if (include) {
        // The lambda keeps only the raw pointer, so the caller's handler must live until the
        // source has been parsed. Each file is opened as a local include without parent data,
        // whichever file asked for it.
        options.include = [include](const std::string& name, const std::string&,
                                    std::string& contents, std::string& resolved) {
            LPCVOID data = nullptr;
            UINT bytes = 0;
            if (FAILED(include->Open(D3DXINC_LOCAL, name.c_str(), nullptr, &data, &bytes)) ||
                (!data && bytes))
                return false;
            // The bytes are copied before Close, since the handler may free them there. Each
            // successful Open with usable data is matched by one Close.
            contents.assign(static_cast<const char*>(data), bytes);
            include->Close(data);
            resolved = name;
            return true;
        };
    } else {
        options.include = [](const std::string& name, const std::string& includingFile,
                             std::string& contents, std::string& resolved) {
            // An include is looked up next to the file that names it: common.fxh included from
            // fx/water.fx is read as fx/common.fxh. Source from memory has no directory, so its
            // includes are relative to the current directory.
            resolved = DirectoryOf(includingFile) + name;
            return ReadWholeFile(resolved, contents);
        };
    }
    return options;
}

HRESULT CreateFromSource(LPDIRECT3DDEVICE9 device, std::string_view source,
                         std::string_view fileName, const D3DXMACRO* defines, LPD3DXINCLUDE include,
                         DWORD flags, LPD3DXEFFECT* effect, LPD3DXBUFFER* errors) {
    // One list runs through both stages, so when the device refuses a shader the caller also sees
    // the messages the compiler left.
    std::vector<hlsl::Message> messages;
    EffectData data;
    if (!ParseEffectSource(source, fileName, OptionsFor(defines, include, flags), data, messages)) {
        // The error buffer is filled on the failure paths only; on success it keeps the null that
        // CheckCreateArguments put there.
        GiveMessages(messages, errors);
        return E_FAIL;
    }
    // The parsed data moves into the effect, so it must not be used after this call.
    HRESULT hr = CreateEffectObject(device, std::move(data), fileName, effect, messages);
    if (FAILED(hr))
        GiveMessages(messages, errors);
    return hr;
}

bool CheckCreateArguments(LPDIRECT3DDEVICE9 device, LPD3DXEFFECTPOOL pool, LPD3DXEFFECT* effect,
                          LPD3DXBUFFER* errors, HRESULT& hr) {
    // The outputs are cleared before anything is checked, so they are null on every early return,
    // including an unreadable file.
    if (effect)
        *effect = nullptr;
    if (errors)
        *errors = nullptr;
    if (!device || !effect) {
        pd::DebugLog("D3DXCreateEffect: null %s", device ? "effect pointer" : "device");
        hr = D3DERR_INVALIDCALL;
        return false;
    }
    // Refused outright rather than ignored, since an effect made without its pool would not share
    // the parameters the caller expects.
    if (pool) {
        UNSUPPORTED("effect pools");
        hr = E_NOTIMPL;
        return false;
    }
    return true;
}

} // namespace

HRESULT CreateEffectObject(IDirect3DDevice9* device, EffectData&& data, std::string_view fileName,
                           ID3DXEffect** out, std::vector<hlsl::Message>& messages) {
    // From here the effect owns the data and starts with one reference. If a shader fails, the
    // single Release below deletes it along with the shaders already made. On success that
    // reference goes to the caller. The output pointer is written without a check, so it must not
    // be null.
    auto* effect = new Effect(device, std::move(data));
    HRESULT hr = effect->CreateShaders(fileName, messages);
    if (FAILED(hr)) {
        effect->Release();
        *out = nullptr;
        return hr;
    }
    *out = effect;
    return S_OK;
}

} // namespace pd::d3dx9::fx

HRESULT WINAPI D3DXCreateEffectFromFileA(LPDIRECT3DDEVICE9 pDevice, LPCSTR pSrcFile,
                                         const D3DXMACRO* pDefines, LPD3DXINCLUDE pInclude,
                                         DWORD Flags, LPD3DXEFFECTPOOL pPool,
                                         LPD3DXEFFECT* ppEffect,
                                         LPD3DXBUFFER* ppCompilationErrors) {
    // hr is given a value by the check only when that check fails.
    HRESULT hr = S_OK;
    if (!pd::d3dx9::fx::CheckCreateArguments(pDevice, pPool, ppEffect, ppCompilationErrors, hr))
        return hr;
    std::string source;
    // Without a readable file there are no compiler messages, so the error output stays null and
    // the result code is all the caller gets.
    if (!pSrcFile || !pd::d3dx9::fx::ReadWholeFile(pSrcFile, source)) {
        pd::DebugLog("D3DXCreateEffectFromFileA: cannot read '%s'", pSrcFile ? pSrcFile : "");
        return D3DXERR_INVALIDDATA;
    }
    // The path is passed on as the file name too: it appears in the messages and gives the
    // directory for includes.
    return pd::d3dx9::fx::CreateFromSource(pDevice, source, pSrcFile, pDefines, pInclude, Flags,
                                           ppEffect, ppCompilationErrors);
}

HRESULT WINAPI D3DXCreateEffect(LPDIRECT3DDEVICE9 pDevice, LPCVOID pSrcData, UINT SrcDataLen,
                                const D3DXMACRO* pDefines, LPD3DXINCLUDE pInclude, DWORD Flags,
                                LPD3DXEFFECTPOOL pPool, LPD3DXEFFECT* ppEffect,
                                LPD3DXBUFFER* ppCompilationErrors) {
    HRESULT hr = S_OK;
    if (!pd::d3dx9::fx::CheckCreateArguments(pDevice, pPool, ppEffect, ppCompilationErrors, hr))
        return hr;
    // A null pointer with length zero is let through as empty source, and the parser decides what
    // to make of it.
    if (!pSrcData && SrcDataLen)
        return D3DERR_INVALIDCALL;
    // The view does not copy, and its length comes from the caller, so the source needs no
    // terminating zero. It has to stay valid only until this call returns.
    std::string_view source(static_cast<const char*>(pSrcData), SrcDataLen);
    return pd::d3dx9::fx::CreateFromSource(pDevice, source, "memory", pDefines, pInclude, Flags,
                                           ppEffect, ppCompilationErrors);
}

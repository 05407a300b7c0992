// The effect file's structure on top of the HLSL compiler: the compiler parses and checks the
// whole source and describes its globals, techniques and passes; this file lays the globals out
// as a parameter tree with storage and defaults, turns every state assignment into a state of
// the table in EffectStates.cpp with a constant, parameter, expression or shader value, and
// compiles each `compile profile Entry(args)` once, binding its constant table to parameters.
//
//   ParseEffectSource: parse -> globals -> techniques (passes, assignments, shaders)
#include "platform/d3dx9/Effect.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

namespace pd::d3dx9::fx {

namespace {

// Codes of the effect layer's own errors.
constexpr int kUnknownState = 3088;
constexpr int kBadStateValue = 3089;
constexpr int kBadStateIndex = 3090;
constexpr int kBadReference = 3091;
constexpr int kBadShader = 3092;

D3DXPARAMETER_TYPE ToParameterType(hlsl::TypeDesc::Base base) {
    using B = hlsl::TypeDesc::Base;
    switch (base) {
    case B::Void:
        return D3DXPT_VOID;
    case B::Bool:
        return D3DXPT_BOOL;
    case B::Int:
        return D3DXPT_INT;
    case B::Float:
        return D3DXPT_FLOAT;
    case B::String:
        return D3DXPT_STRING;
    case B::Texture:
        return D3DXPT_TEXTURE;
    case B::Texture1D:
        return D3DXPT_TEXTURE1D;
    case B::Texture2D:
        return D3DXPT_TEXTURE2D;
    case B::Texture3D:
        return D3DXPT_TEXTURE3D;
    case B::TextureCube:
        return D3DXPT_TEXTURECUBE;
    case B::Sampler:
        return D3DXPT_SAMPLER;
    case B::Sampler1D:
        return D3DXPT_SAMPLER1D;
    case B::Sampler2D:
        return D3DXPT_SAMPLER2D;
    case B::Sampler3D:
        return D3DXPT_SAMPLER3D;
    case B::SamplerCube:
        return D3DXPT_SAMPLERCUBE;
    case B::PixelShader:
        return D3DXPT_PIXELSHADER;
    case B::VertexShader:
        return D3DXPT_VERTEXSHADER;
    }
    // Reached only when `base` holds a value outside the enumerators above, since each case
    // returns.
    return D3DXPT_UNSUPPORTED;
}

D3DXPARAMETER_CLASS ToParameterClass(const hlsl::TypeDesc& t) {
    using C = hlsl::TypeDesc::Class;
    switch (t.cls) {
    case C::Scalar:
        return D3DXPC_SCALAR;
    case C::Vector:
        return D3DXPC_VECTOR;
    case C::Matrix:
        // The flag changes only the reported class; AddNode reserves rows * columns values for
        // either layout.
        return t.rowMajor ? D3DXPC_MATRIX_ROWS : D3DXPC_MATRIX_COLUMNS;
    case C::Struct:
        return D3DXPC_STRUCT;
    case C::Object:
        return D3DXPC_OBJECT;
    }
    return D3DXPC_SCALAR;
}

// Ints arrive exact (as doubles) and keep all 32 bits; floats are rounded once, here.
DWORD EncodeNumber(D3DXPARAMETER_TYPE type, double v) {
    // Any non-zero value becomes exactly 1, so 0.5 and -3 both store 1.
    if (type == D3DXPT_BOOL)
        return v != 0.0 ? 1u : 0u;
    if (type == D3DXPT_INT)
        return static_cast<DWORD>(static_cast<int64_t>(std::llrint(v)));
    // Every type other than bool and int is stored as float bits, so 1.0 becomes 0x3F800000. The
    // memcpy copies the bits without breaking the aliasing rules.
    const float f = static_cast<float>(v);
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
}

// Builds the part of the shader lookup key that stands for the arguments: kind, text and numbers
// of each, in order. A Numbers argument holding 2 and no text adds its kind, then ":,2.000000;".
// CompileShader compares the result together with the entry name and the profile.
std::string ArgsKey(const std::vector<hlsl::Value>& args) {
    std::string key;
    for (const hlsl::Value& a : args) {
        key.append(std::to_string(static_cast<int>(a.kind))).append(":").append(a.text);
        for (double f : a.numbers)
            key.append(",").append(std::to_string(f));
        key.append(";");
    }
    return key;
}

// Fills an EffectData in two steps, Globals and then Techniques, because the assignments of a pass
// look up parameters, sampler blocks and shader variables that Globals creates. Nodes, storages
// and shaders refer to each other by index and not by pointer, as their vectors grow during the
// build and may move their contents.
class Builder {
public:
    Builder(EffectData& out, std::vector<hlsl::Message>& messages, std::string_view fileName,
            const hlsl::Module& module)
        : m_out(out), m_messages(messages), m_file(fileName), m_module(module) {}

    void Globals(const std::vector<hlsl::Variable>& variables) {
        // Every global first, so that sampler blocks may name textures declared after them.
        std::vector<uint32_t> roots;
        // `roots` stays parallel to `variables`, so the second loop can pair each declaration with
        // its node by position.
        for (const hlsl::Variable& v : variables)
            roots.push_back(AddGlobal(v));
        for (size_t i = 0; i < variables.size(); ++i)
            GlobalObjects(variables[i], roots[i]);
    }

    void Techniques(const std::vector<hlsl::Technique>& techniques) {
        for (const hlsl::Technique& t : techniques) {
            TechniqueData td;
            td.name = t.name;
            // Annotations of techniques and passes are held only by the id lists here; they are in
            // neither `parameters` nor `statics`, so a path lookup doesn't find them.
            td.annotations = Annotations(t.annotations);
            for (const hlsl::Pass& p : t.passes) {
                PassData pd;
                pd.name = p.name;
                pd.annotations = Annotations(p.annotations);
                for (const hlsl::StateAssignment& sa : p.states) {
                    Assignment a;
                    // A rejected assignment is left out and the loop goes on, so a single run can
                    // report errors from several assignments. ParseEffectSource turns the recorded
                    // errors into its false result at the end.
                    if (Resolve(sa, false, a))
                        Keep(pd.states, std::move(a));
                }
                td.passes.push_back(std::move(pd));
            }
            m_out.techniques.push_back(std::move(td));
        }
    }

private:
    // Only records the message and doesn't stop the build; callers must leave their own path,
    // usually by returning false.
    void Error(int line, int column, int code, std::string text) {
        hlsl::Message m;
        m.severity = hlsl::Message::Severity::Error;
        m.file = std::string(m_file);
        m.line = line;
        m.column = column;
        m.code = code;
        m.text = std::move(text);
        m_messages.push_back(std::move(m));
    }

    // ---- the parameter tree ----

    uint32_t NewStorage() {
        m_out.storage.emplace_back();
        return static_cast<uint32_t>(m_out.storage.size() - 1);
    }

    // Adds a node for a value of type `t` and, below it, its elements or members; the node's
    // numbers and objects take the next places of the storage's cursors.
    uint32_t AddNode(const std::string& name, const std::string& semantic, const hlsl::TypeDesc& t,
                     uint32_t storage, uint32_t root, uint32_t parent, uint32_t& dataCursor,
                     uint32_t& objectCursor) {
        // The id is taken before any child is added, so a node comes before its whole subtree in
        // `nodes`.
        uint32_t id = static_cast<uint32_t>(m_out.nodes.size());
        m_out.nodes.emplace_back();
        {
            // This reference must not outlive the block: the recursive calls below append to
            // `nodes`, which can reallocate it. After each of them the node is indexed afresh.
            ParamNode& n = m_out.nodes[id];
            n.name = name;
            n.semantic = semantic;
            n.cls = ToParameterClass(t);
            // A struct has no base type of its own and reports void; its class tells it apart.
            n.type = t.cls == hlsl::TypeDesc::Class::Struct ? D3DXPT_VOID : ToParameterType(t.base);
            // Rows and columns are at least 1, so a numeric leaf always takes at least one place
            // in the storage.
            n.rows = static_cast<uint32_t>(std::max(t.rows, 1));
            n.columns = static_cast<uint32_t>(std::max(t.columns, 1));
            n.elements = static_cast<uint32_t>(std::max(t.elements, 0));
            n.storage = storage;
            // kNone as `root` marks the outermost call, whose node is its own root; the nodes
            // below receive that id.
            n.root = root == kNone ? id : root;
            n.parent = parent;
            n.data = dataCursor;
            n.object = objectCursor;
        }
        uint32_t rootId = root == kNone ? id : root;
        if (t.elements > 0) {
            // The element type is the same type with the array count cleared, which ends the
            // recursion on this branch. Elements carry the name and semantic of their array.
            hlsl::TypeDesc element = t;
            element.elements = 0;
            for (int e = 0; e < t.elements; ++e) {
                uint32_t child =
                    AddNode(name, semantic, element, storage, rootId, id, dataCursor, objectCursor);
                m_out.nodes[id].elementNodes.push_back(child);
            }
        } else if (t.cls == hlsl::TypeDesc::Class::Struct) {
            for (const hlsl::TypeDesc::Member& m : t.members) {
                uint32_t child = AddNode(m.name, m.semantic, m.type, storage, rootId, id,
                                         dataCursor, objectCursor);
                m_out.nodes[id].members.push_back(child);
            }
            m_out.nodes[id].columns = 1;
        } else if (t.cls == hlsl::TypeDesc::Class::Object) {
            // An object leaf takes one object slot and no numbers.
            objectCursor += 1;
        } else {
            // A numeric leaf takes one DWORD per component, so a float4x4 moves the cursor by 16.
            dataCursor += m_out.nodes[id].rows * m_out.nodes[id].columns;
        }
        ParamNode& n = m_out.nodes[id];
        // The counts are what the subtree consumed, so each node covers one contiguous range of
        // its root's storage. For `float4x4 m[2]` the elements start at 0 and 16 with 16 values
        // each, and the array node starts at 0 with 32.
        n.dataCount = dataCursor - n.data;
        n.objectCount = objectCursor - n.object;
        return id;
    }

    // Creates a tree with a storage of its own. The storage index is needed by the nodes before
    // its size is known, so the storage is made empty first and sized afterwards from the final
    // cursor values.
    uint32_t AddRoot(const std::string& name, const std::string& semantic, const hlsl::TypeDesc& t,
                     DWORD flags) {
        uint32_t storage = NewStorage();
        uint32_t data = 0, objects = 0;
        uint32_t id = AddNode(name, semantic, t, storage, kNone, kNone, data, objects);
        // Numbers start as zero, which is what remains wherever a default value list is too short.
        m_out.storage[storage].data.assign(data, 0);
        m_out.storage[storage].objects.resize(objects);
        // Only the root node receives the flags; its elements and members keep their initial ones.
        m_out.nodes[id].flags = flags;
        return id;
    }

    // Writes `values` over the numeric leaves of node `id`, in declaration order.
    void FillNumbers(uint32_t id, const std::vector<double>& values, size_t& cursor) {
        const ParamNode& n = m_out.nodes[id];
        if (!n.elementNodes.empty() || !n.members.empty()) {
            // An array descends into its elements and a struct into its members; AddNode never
            // fills both lists of one node.
            std::vector<uint32_t> children = !n.elementNodes.empty() ? n.elementNodes : n.members;
            for (uint32_t c : children)
                FillNumbers(c, values, cursor);
            return;
        }
        // Leaves that aren't numeric return without moving the cursor, so the next numeric leaf
        // takes the next value.
        if (!n.IsNumeric())
            return;
        Storage& s = m_out.storage[n.storage];
        // The cursor is shared by the whole walk. For a struct { float3 a; int b; } and the values
        // 1, 2, 3, 4, `a` takes the first three as float bits and `b` takes 4 as an integer.
        // Missing values leave the rest unchanged, and surplus values are ignored.
        for (uint32_t i = 0; i < n.dataCount && cursor < values.size(); ++i, ++cursor)
            s.data[n.data + i] = EncodeNumber(n.type, values[cursor]);
    }

    // Turns each annotation into a separate root with its own storage and returns the ids in
    // source order for the owner to keep.
    std::vector<uint32_t> Annotations(const std::vector<hlsl::Annotation>& annotations) {
        std::vector<uint32_t> ids;
        for (const hlsl::Annotation& a : annotations) {
            uint32_t id = AddRoot(a.name, "", a.type, D3DX_PARAMETER_ANNOTATION);
            if (a.value.kind == hlsl::Value::Kind::Numbers) {
                size_t cursor = 0;
                FillNumbers(id, a.value.numbers, cursor);
            } else if (a.value.kind == hlsl::Value::Kind::String ||
                       a.value.kind == hlsl::Value::Kind::Identifier) {
                Storage& s = m_out.storage[m_out.nodes[id].storage];
                // A numeric annotation has no object slots, so a text value given to one is not
                // stored.
                if (!s.objects.empty())
                    s.objects[0].text = a.value.text;
            }
            ids.push_back(id);
        }
        return ids;
    }

    uint32_t AddGlobal(const hlsl::Variable& v) {
        DWORD flags = 0;
        if (v.isShared)
            flags |= D3DX_PARAMETER_SHARED;
        if (v.isConst)
            flags |= D3DX_PARAMETER_LITERAL;
        uint32_t id = AddRoot(v.name, v.semantic, v.type, flags);
        // Statics get nodes and storage like other globals but are marked hidden and listed apart,
        // so that FindNodeByPath returns them only when asked to.
        m_out.nodes[id].hidden = v.isStatic;
        // Annotations appends nodes and may move the vector. This is sound because the right side
        // of an assignment is evaluated before the left side since C++17, so the node is indexed
        // after the growth.
        m_out.nodes[id].annotations = Annotations(v.annotations);
        size_t cursor = 0;
        FillNumbers(id, v.defaultValue, cursor);
        // Taken only after the annotations are built, because each of them adds a storage and
        // could leave an earlier reference dangling.
        Storage& s = m_out.storage[m_out.nodes[id].storage];
        if (m_out.nodes[id].type == D3DXPT_STRING) {
            for (ObjectSlot& o : s.objects)
                o.text = v.stringValue;
        }
        (v.isStatic ? m_out.statics : m_out.parameters).push_back(id);
        return id;
    }

    // Sampler blocks and shader variables' shaders, once every global has its node.
    void GlobalObjects(const hlsl::Variable& v, uint32_t id) {
        const ParamNode& n = m_out.nodes[id];
        if ((n.type == D3DXPT_VERTEXSHADER || n.type == D3DXPT_PIXELSHADER) &&
            v.shader.kind == hlsl::Value::Kind::Compile) {
            // The result may be -1 when compilation fails; it is stored all the same, and
            // ResolveReference later tests for a negative index. `n` stays valid across the call
            // since CompileShader adds no nodes.
            int shader = CompileShader(v.shader.text, v.shader.profile, v.shader.args);
            for (ObjectSlot& o : m_out.storage[n.storage].objects)
                o.shader = shader;
            return;
        }
        // A sampler declared without states gets no block, and its slots keep their initial
        // sampler index.
        if (!n.IsSampler() || v.samplerStates.empty())
            return;
        SamplerBlock block;
        for (const hlsl::StateAssignment& sa : v.samplerStates) {
            Assignment a;
            if (Resolve(sa, true, a))
                Keep(block.states, std::move(a));
        }
        m_out.samplers.push_back(std::move(block));
        // For an array of samplers, every element's slot points to this same block.
        int index = static_cast<int>(m_out.samplers.size() - 1);
        for (ObjectSlot& o : m_out.storage[m_out.nodes[id].storage].objects)
            o.sampler = index;
    }

    // ---- state assignments ----

    // The last assignment of a state (and index) wins.
    static void Keep(std::vector<Assignment>& list, Assignment&& a) {
        // States are compared by their table entry's address, together with the index. Erasing and
        // then appending moves a repeated state to its later position: ZEnable = TRUE, CullMode =
        // NONE, ZEnable = FALSE leaves CullMode followed by ZEnable = FALSE.
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const Assignment& o) {
                                      return o.state == a.state && o.index == a.index;
                                  }),
                   list.end());
        list.push_back(std::move(a));
    }

    // Sampler states of the later models' SamplerState objects, which these devices have no
    // state for: accepted in a sampler block and not applied.
    static bool LaterModelSamplerState(const std::string& name) {
        static const char* const names[] = {"Filter", "MinLOD", "MaxLOD", "MipLODBias",
                                            "ComparisonFunc"};
        // The length test must come first, as std::equal reads name.size() characters from `n` and
        // would run past the end of a shorter string.
        for (const char* n : names)
            if (name.size() == std::strlen(n) &&
                std::equal(name.begin(), name.end(), n, [](char x, char y) {
                    // The casts matter because std::tolower is undefined for negative char values
                    // other than EOF.
                    return std::tolower(static_cast<unsigned char>(x)) ==
                           std::tolower(static_cast<unsigned char>(y));
                }))
                return true;
        return false;
    }

    // Fills `a` from one source assignment: it finds the state, settles the index, then hands the
    // value to ResolveValue. On false, `a` may be partly filled and must be dropped.
    bool Resolve(const hlsl::StateAssignment& sa, bool inSamplerBlock, Assignment& a) {
        // Tested before the table lookup, so these names are skipped without an error even if the
        // table doesn't know them.
        if (inSamplerBlock && LaterModelSamplerState(sa.name))
            return false;
        const StateInfo* info = FindState(sa.name, inSamplerBlock);
        // A block may set only sampler states and its texture. Any other state found by the
        // lookup, such as a render state, is reported as unknown here.
        if (info && inSamplerBlock && info->group != StateGroup::Sampler &&
            info->group != StateGroup::Texture)
            info = nullptr;
        if (!info) {
            Error(sa.line, sa.column, kUnknownState, "unknown state '" + sa.name + "'");
            return false;
        }
        a.state = info;
        a.line = sa.line;
        a.column = sa.column;
        if (inSamplerBlock) {
            // Within a block any written index is ignored and 0 is stored, which also lets Keep
            // match repeated states by name alone. The stage is not known at this point.
            a.index = 0;
        } else if (info->indexCount == 0) {
            // A negative index means that none was written. An explicit [0] is accepted too, and
            // only higher values are refused.
            if (sa.index > 0) {
                Error(sa.line, sa.column, kBadStateIndex,
                      "state '" + std::string(info->name) + "' takes no index");
                return false;
            }
            a.index = 0;
        } else {
            // A missing index means 0, so `LightDiffuse` and `LightDiffuse[0]` are the same
            // assignment to Keep.
            a.index = sa.index < 0 ? 0 : static_cast<uint32_t>(sa.index);
            // With an indexCount of 8, index 7 passes and 8 is an error.
            if (a.index >= info->indexCount) {
                Error(sa.line, sa.column, kBadStateIndex,
                      "state '" + std::string(info->name) + "' index " + std::to_string(a.index) +
                          " is out of range");
                return false;
            }
        }
        return ResolveValue(sa, *info, a);
    }

    // Always returns false, so that callers can report and leave in one statement.
    bool BadValue(const hlsl::StateAssignment& sa, const StateInfo& info, const std::string& what) {
        Error(sa.line, sa.column, kBadStateValue,
              "'" + what + "' is not a valid value for state '" + info.name + "'");
        return false;
    }

    // A symbolic value; `A | B | C` combines flags.
    bool Symbol(const hlsl::StateAssignment& sa, const StateInfo& info, std::string_view text,
                StateValue& out) {
        DWORD bits = 0;
        size_t start = 0;
        // The comparison includes text.size() so that empty text, or the nothing after a trailing
        // '|', is still looked up as an empty name instead of being skipped.
        while (start <= text.size()) {
            size_t bar = text.find('|', start);
            // For "RED | GREEN" the first bar is at 4 and the part "RED " trims to "RED"; the next
            // start is 5 and " GREEN" trims to "GREEN". Their bits are then combined.
            std::string_view part = text.substr(
                start, bar == std::string_view::npos ? text.size() - start : bar - start);
            while (!part.empty() && std::isspace(static_cast<unsigned char>(part.front())))
                part.remove_prefix(1);
            while (!part.empty() && std::isspace(static_cast<unsigned char>(part.back())))
                part.remove_suffix(1);
            auto v = StateSymbol(info, part);
            if (!v)
                return BadValue(sa, info, std::string(part));
            bits |= *v;
            // Without this exit, npos + 1 would wrap to 0 and the loop would start over forever.
            if (bar == std::string_view::npos)
                break;
            start = bar + 1;
        }
        // A double represents every 32-bit value exactly, so no flag is lost here.
        out.numbers[0] = bits;
        out.count = 1;
        out.integral = true;
        return true;
    }

    // Chooses the source of the value from its kind. Constants, symbols and shaders are settled
    // now, while parameters and expressions are only recorded for later evaluation. Object states
    // refuse numbers, strings and expressions.
    bool ResolveValue(const hlsl::StateAssignment& sa, const StateInfo& info, Assignment& a) {
        const hlsl::Value& v = sa.value;
        bool object = info.type == StateType::Object;
        using K = hlsl::Value::Kind;
        switch (v.kind) {
        case K::None:
            return BadValue(sa, info, "");
        case K::String:
            return BadValue(sa, info, "\"" + v.text + "\"");
        case K::Numbers: {
            if (object)
                return BadValue(sa, info, "number");
            a.source = Assignment::Source::Constant;
            // StateValue has room for 16 numbers, enough for a matrix; further ones are dropped.
            a.constant.count = static_cast<uint32_t>(std::min<size_t>(v.numbers.size(), 16));
            // A whole float (`TextureFactor = 1.0;`) counts as an integer, as it always has.
            a.constant.integral = true;
            for (uint32_t i = 0; i < a.constant.count; ++i) {
                a.constant.numbers[i] = v.numbers[i];
                // One fractional component clears the flag for the whole value: 1, 0.5, 0, 1 is
                // not integral, while 1, 0, 0, 1 is.
                if (v.numbers[i] != std::floor(v.numbers[i]))
                    a.constant.integral = false;
            }
            return true;
        }
        case K::Identifier:
            if (object) {
                // A name that is no variable, where a texture, sampler or shader is wanted.
                Error(sa.line, sa.column, kBadReference, "undeclared identifier '" + v.text + "'");
                return false;
            }
            a.source = Assignment::Source::Constant;
            return Symbol(sa, info, v.text, a.constant);
        case K::Null:
            if (info.group == StateGroup::VertexShader || info.group == StateGroup::PixelShader) {
                a.source = Assignment::Source::Shader;
                // Here -1 is a valid outcome meaning no shader, unlike the -1 of CompileShader,
                // which ResolveCompile rejects before it is stored.
                a.shader = -1;
            } else {
                a.source = Assignment::Source::Constant; // no texture, or zero
                // The numbers are zero from their initializer, so a count of 1 makes the value a
                // single 0. An object state keeps a count of 0 and a null texture.
                if (!object)
                    a.constant.count = 1;
            }
            return true;
        case K::Expression:
            if (object)
                return BadValue(sa, info, "expression");
            a.source = Assignment::Source::Expression;
            a.expression = v.expression;
            return true;
        case K::Reference:
            return ResolveReference(sa, info, a);
        case K::Compile:
            return ResolveCompile(sa, info, a);
        }
        return BadValue(sa, info, v.text);
    }

    bool ResolveReference(const hlsl::StateAssignment& sa, const StateInfo& info, Assignment& a) {
        const std::string& name = sa.value.text;
        // The name may be a path such as `lights[1].color`, and statics are visible here because
        // the reference comes from the effect's own source.
        uint32_t id = FindNodeByPath(m_out, name, true);
        if (id == kNone) {
            Error(sa.line, sa.column, kBadReference, "undeclared identifier '" + name + "'");
            return false;
        }
        const ParamNode& n = m_out.nodes[id];
        auto wrongType = [&]() {
            Error(sa.line, sa.column, kBadReference,
                  "'" + name + "' is not a variable of a type state '" + info.name + "' accepts");
            return false;
        };
        switch (info.group) {
        case StateGroup::Texture:
            // A whole array is refused, but one element of it passes, because AddNode clears the
            // element count in element nodes.
            if (!n.IsTexture() || n.elements)
                return wrongType();
            break;
        case StateGroup::SamplerBlock:
            if (!n.IsSampler() || n.elements)
                return wrongType();
            break;
        case StateGroup::VertexShader:
        case StateGroup::PixelShader: {
            D3DXPARAMETER_TYPE want =
                info.group == StateGroup::VertexShader ? D3DXPT_VERTEXSHADER : D3DXPT_PIXELSHADER;
            if (n.type != want || n.elements)
                return wrongType();
            // A shader variable is resolved to its shader now, not when the state is applied, so
            // Globals must have filled the slots already. `n.object` selects the right slot when
            // the name is an element of an array.
            int shader = m_out.storage[n.storage].objects[n.object].shader;
            if (shader < 0) {
                Error(sa.line, sa.column, kBadShader,
                      "shader variable '" + name + "' has no compiled shader");
                return false;
            }
            // The variable's type alone doesn't settle this: GlobalObjects compiles with whatever
            // profile the source names, so a vertex shader variable can hold a pixel shader.
            if (m_out.shaders[shader].pixel != (info.group == StateGroup::PixelShader)) {
                Error(sa.line, sa.column, kBadShader,
                      std::string("shader variable '") + name + "' holds a " +
                          (m_out.shaders[shader].pixel ? "pixel" : "vertex") + " shader");
                return false;
            }
            a.source = Assignment::Source::Shader;
            a.shader = shader;
            return true;
        }
        default:
            // No element test is made here, unlike for textures, samplers and shaders.
            if (!n.IsNumeric())
                return wrongType();
            break;
        }
        a.source = Assignment::Source::Parameter;
        // Only the node id is kept; the value is not copied.
        a.param = id;
        return true;
    }

    bool ResolveCompile(const hlsl::StateAssignment& sa, const StateInfo& info, Assignment& a) {
        const hlsl::Value& v = sa.value;
        bool wantPixel = info.group == StateGroup::PixelShader;
        if (info.group != StateGroup::VertexShader && info.group != StateGroup::PixelShader) {
            Error(sa.line, sa.column, kBadShader,
                  "state '" + std::string(info.name) + "' does not take a compiled shader");
            return false;
        }
        // Checked before compiling, so a profile of the wrong kind gives this one error and no
        // compiler messages.
        if (hlsl::IsPixelProfile(v.profile) != wantPixel) {
            Error(sa.line, sa.column, kBadShader,
                  std::string("profile '") + hlsl::ProfileName(v.profile) + "' does not make a " +
                      (wantPixel ? "pixel" : "vertex") + " shader");
            return false;
        }
        // A negative index needs no extra error here, as CompileShader has already passed on the
        // compiler's messages.
        int index = CompileShader(v.text, v.profile, v.args);
        if (index < 0)
            return false;
        a.source = Assignment::Source::Shader;
        a.shader = index;
        return true;
    }

    // Returns an index into `shaders`, or -1 when compilation fails. Entry, profile and arguments
    // must all match for an existing record to be reused, so one entry compiled for two profiles
    // gives two records.
    int CompileShader(const std::string& entry, hlsl::Profile profile,
                      const std::vector<hlsl::Value>& args) {
        std::string key = ArgsKey(args);
        for (size_t i = 0; i < m_out.shaders.size(); ++i) {
            const ShaderRecord& r = m_out.shaders[i];
            if (r.entry == entry && r.profile == profile && r.argsKey == key)
                return static_cast<int>(i);
        }
        hlsl::CompiledShader compiled = m_module.Compile(entry, profile, args);
        // Messages are passed on before the result is tested, so those of a successful compilation
        // are kept as well.
        for (hlsl::Message& m : compiled.messages)
            m_messages.push_back(std::move(m));
        if (!compiled.ok)
            return -1;
        ShaderRecord r;
        r.pixel = hlsl::IsPixelProfile(profile);
        r.entry = entry;
        r.profile = profile;
        r.argsKey = key;
        r.bytecode = std::move(compiled.bytecode);
        r.constants = std::move(compiled.constants);
        r.preshader = std::move(compiled.preshader);
        r.instructionCount = compiled.instructionCount;
        for (size_t i = 0; i < r.constants.constants.size(); ++i) {
            const pd::shader::CtabConstant& c = r.constants.constants[i];
            // This entry belongs to the preshader's output and not to a variable, so its position
            // is noted and no binding is made.
            if (c.name == "$preshader") {
                r.preshaderOutput = static_cast<int>(i);
                continue;
            }
            // A binding pairs the constant's position in the table with a node. If no global has
            // that name the node is kNone, and the binding is still added.
            ShaderRecord::Binding b{static_cast<uint32_t>(i), FindNodeByPath(m_out, c.name, true)};
            // Where the compiler reports a texture used with a sampler state under this constant's
            // name, the binding also records that sampler state's node.
            for (const hlsl::CompiledShader::TextureSampler& t : compiled.textureSamplers)
                if (t.constant == c.name)
                    b.samplerState = FindNodeByPath(m_out, t.samplerState, true);
            (c.set == pd::shader::CtabRegisterSet::Sampler ? r.samplers : r.uniforms).push_back(b);
        }
        // One entry is pushed per input, kNone included, so this list stays parallel to the
        // preshader's input constants.
        for (const pd::shader::CtabConstant& c : r.preshader.inputs.constants)
            r.preshaderInputs.push_back(FindNodeByPath(m_out, c.name, true));
        // Entry names are listed once each, however many shaders are compiled from them.
        if (std::find(m_out.functions.begin(), m_out.functions.end(), entry) ==
            m_out.functions.end())
            m_out.functions.push_back(entry);
        m_out.shaders.push_back(std::move(r));
        return static_cast<int>(m_out.shaders.size() - 1);
    }

    EffectData& m_out;
    std::vector<hlsl::Message>& m_messages;
    // A view and not a copy: the caller's file name must outlive the builder. Error copies it into
    // each message.
    std::string_view m_file;
    const hlsl::Module& m_module;
};

// One step of a path: a ".name" or "[n]" after the first name.
uint32_t Step(const EffectData& data, uint32_t node, std::string_view& rest) {
    const ParamNode& n = data.nodes[node];
    if (rest.empty())
        return node;
    if (rest.front() == '[') {
        size_t close = rest.find(']');
        if (close == std::string_view::npos)
            return kNone;
        uint32_t index = 0;
        auto [p, ec] = std::from_chars(rest.data() + 1, rest.data() + close, index);
        // The number must fill the brackets completely, so "[]", "[-1]", "[ 1]" and "[1x]" all
        // fail, as does an index past the last element.
        if (ec != std::errc() || p != rest.data() + close || index >= n.elementNodes.size())
            return kNone;
        rest.remove_prefix(close + 1);
        return n.elementNodes[index];
    }
    if (rest.front() == '.') {
        rest.remove_prefix(1);
        size_t end = rest.find_first_of(".[");
        std::string_view name = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
        // An array node has elements but no members, so ".color" on an array of structs finds
        // nothing until an element has been selected.
        for (uint32_t m : n.members) {
            if (data.nodes[m].name == name)
                return m;
        }
        return kNone;
    }
    // A step must begin with '[' or '.', so the "x" left over from "[0]x" ends here.
    return kNone;
}

uint32_t Walk(const EffectData& data, uint32_t node, std::string_view rest) {
    // The loop ends because each step either shortens `rest` or returns kNone.
    while (node != kNone && !rest.empty())
        node = Step(data, node, rest);
    return node;
}

} // namespace

// Finds a node from a full path. `lights[1].color` splits into the global name "lights" and the
// rest "[1].color", which keeps its separator because Step needs it to tell an index from a
// member.
uint32_t FindNodeByPath(const EffectData& data, std::string_view path, bool withStatics) {
    size_t end = path.find_first_of(".[");
    std::string_view first = path.substr(0, end);
    std::string_view rest = end == std::string_view::npos ? std::string_view{} : path.substr(end);
    for (uint32_t id : data.parameters) {
        // The first global with this name decides the result: if the rest of the path fails there,
        // no other global is tried, statics included.
        if (data.nodes[id].name == first)
            return Walk(data, id, rest);
    }
    if (withStatics) {
        for (uint32_t id : data.statics) {
            if (data.nodes[id].name == first)
                return Walk(data, id, rest);
        }
    }
    return kNone;
}

uint32_t FindChildByPath(const EffectData& data, uint32_t parent, std::string_view path) {
    // An empty path is no child, whereas Walk would return the parent itself.
    if (path.empty())
        return kNone;
    if (path.front() == '[' || path.front() == '.')
        return Walk(data, parent, path);
    // A bare member name gets the leading dot that Step expects. The temporary string lives until
    // the call has returned, and Walk gives back only an id, so nothing refers to it afterwards.
    return Walk(data, parent, std::string(".") + std::string(path));
}

bool ParseEffectSource(std::string_view source, std::string_view fileName,
                       const hlsl::CompileOptions& options, EffectData& out,
                       std::vector<hlsl::Message>& messages) {
    hlsl::ParseResult parsed = hlsl::ParseEffect(source, fileName, options);
    for (hlsl::Message& m : parsed.messages)
        messages.push_back(std::move(m));
    // The test covers the caller's whole list, so an error already in `messages` on entry also
    // makes the call fail. Nothing has been written to `out` yet.
    if (!parsed.module || hlsl::HasErrors(messages))
        return false;
    const hlsl::EffectDesc& desc = parsed.module->Description();
    Builder builder(out, messages, fileName, *parsed.module);
    builder.Globals(desc.variables);
    builder.Techniques(desc.techniques);
    // Handed over only after both steps, since the builder compiles through a reference to this
    // module.
    out.module = std::move(parsed.module);
    // Unlike the early return, false here can leave `out` filled with whatever was built, so
    // callers must go by the result.
    return !hlsl::HasErrors(messages);
}

} // namespace pd::d3dx9::fx

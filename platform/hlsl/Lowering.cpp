// AST -> IR. The Lowerer walks statements with an execution mask (a 0/1 value, or none when
// every lane is active): assignments under a mask become selects, `break`, `continue` and
// `return` set flags that mask what follows, and loops are unrolled while their condition folds
// to a constant. Shader model 3 keeps a loop it cannot unroll as a real loop, carrying the
// variables it assigns in loop registers.
#include "platform/hlsl/Lowering.h"

#include "platform/hlsl/Intrinsics.h"
#include "platform/hlsl/Semantic.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

namespace pd::hlsl {

using ir::Op;

// ---------------------------------------------------------------------------------------------
// Lowerer

namespace {

// Bounds one loop that has no [unroll(n)] count of its own; kMaxTotalIterations bounds the sum
// over the loops of an entry point.
constexpr int kMaxIterations = 1024;
constexpr int kMaxInlineDepth = 32;
// Compared with the size of the program on entry to each expression, in ExprRaw, so one expression
// may still run past it before the next check fails.
constexpr size_t kMaxInstructions = 200000;
// Work bounds for loops and calls that emit no code (nested empty loops, call trees): the
// total over one entry point.
constexpr long kMaxTotalIterations = 65536;
constexpr long kMaxTotalCalls = 65536;

// One possible destination of a store, as component numbers in the flat value of the variable. A
// constant index leaves one alternative; `a[i]` with an unknown i and three elements gives three,
// with the conditions i == 0, i == 1 and i == 2.
struct LValueAlt {
    RValue cond; // empty: always
    std::vector<int> comps;
};

// Values are flat lists of components (RValue), and a variable is whatever value m_vars holds for
// it now: an assignment replaces the entry instead of writing to memory. Control flow is kept in
// m_mask and in the flags of m_frames and m_loops, from which UpdateMask() derives the mask again
// after statements that may set them.
class Lowerer {
public:
    Lowerer(Builder& b, Diagnostics& d) : m_b(b), m_diag(d) {}

    // Asked in constMode for a variable that has no value yet and no usable static or const
    // initializer. Returning false, or leaving it empty, makes the whole evaluation fail.
    std::function<bool(const VarDecl&, std::vector<float>&)> lookup; // constant evaluation
    bool constMode = false;
    // Once set it stays set: statements are then skipped and expressions give zeros of their type,
    // so lowering winds down without more code or follow-up errors.
    bool failed = false;
    // Positions in the program's uniform list. An undone unrolling shortens that list, so Loop_()
    // saves and restores this map with it.
    std::map<const VarDecl*, int> uniformIndex;
    std::map<const VarDecl*, int> declOrder; // globals, then the entry's parameters
    bool preshaderNames = true;

    RValue Expr_(const Expr& e);
    RValue ExprRaw(const Expr& e);
    RValue WrapConstant(const RValue& r, BaseType base);
    RValue Arithmetic(const std::string& op, const RValue& a, const RValue& b, BaseType base,
                      const SourceLoc& loc);
    void Statement(const Stmt& s);
    RValue Call(const FunctionDecl& f, const std::vector<const Expr*>& argExprs,
                std::vector<RValue> args, const SourceLoc& loc);
    RValue Convert(const RValue& v, const Type& from, const Type& to);
    RValue ConvertComponents(RValue r, const std::vector<BaseType>& from,
                             const std::vector<BaseType>& to);
    RValue Zero(const Type& t);
    void Bind(const VarDecl* v, RValue r) { m_vars[v] = std::move(r); }
    RValue InitValue(const VarDecl& v);
    int UniformFor(const VarDecl& v, const std::string& name);
    RValue TextureSampler(const Expr& call);
    bool Failed() const { return failed || m_diag.HasErrors(); }
    Builder& builder() { return m_b; }

    void Error(const SourceLoc& at, int code, const std::string& text) {
        m_diag.Error(at, code, text);
        failed = true;
    }

private:
    // One function being inlined. `retval` begins as zeros and takes the value of each return for
    // the lanes active there; `returned` marks those lanes, so the statements after the return can
    // be masked.
    struct Frame {
        const FunctionDecl* f;
        RValue retval;
        RValue returned; // empty: not returned
    };
    // Serves unrolled loops, real loops and switches, and Branch() uses it just for its list of
    // carried values. An empty `broken` or `continued` means that no lane has set the flag yet,
    // which spares a mask operation.
    struct Loop {
        RValue broken, continued;
        bool dynamic = false;  // a real loop (shader model 3), not unrolled
        bool isSwitch = false; // a switch: `break` leaves it, `continue` goes to the loop outside
        // Variables and their loop slots, four components to a slot.
        std::vector<std::pair<const VarDecl*, std::vector<int>>> carried;
        // A dynamic loop with a return inside: the function's value and returned flag are
        // carried too (returnedSlot < 0: none).
        std::vector<int> retSlots;
        int returnedSlot = -1;
    };
    void DynamicLoop(const Stmt& s, int uniformCount = -1, int constantCount = -1);
    const Expr* CountedLimit(const Stmt& s);
    int CountingConstant(const Stmt& s);
    bool RealBranch(const Stmt& s, const RValue& cond);
    void Branch(const Stmt& s, const RValue& cond, int boolUniform, bool negated = false);
    int BoolUniformFor(const VarDecl& v);
    void IfOn(const Expr& condition, const RValue& value);
    Loop CarryAssigned(const std::set<const VarDecl*>& assigned, const SourceLoc& loc);
    int CountingUniform(const Stmt& s);
    int IntUniformFor(const VarDecl& v);
    // Writes the carried variables back before a lane leaves a dynamic loop.
    void WriteBack(const Loop& loop) {
        for (const auto& [v, slots] : loop.carried)
            WriteSlots(slots, m_vars[v]);
        // The return value and the flag belong to the innermost frame. A zero is written while no
        // return has been met, so the register holds a defined value when it is read back.
        if (loop.returnedSlot >= 0) {
            const Frame& f = m_frames.back();
            WriteSlots(loop.retSlots, f.retval);
            m_b.VarWrite(loop.returnedSlot, f.returned.c.empty() ? m_b.Const(0.0f) : f.returned);
        }
    }
    // Splits a value over its slots in fours: six components go to slot 0 as components 0 to 3 and
    // to slot 1 as 4 and 5. The slots must have been created for a value of this size, as
    // CarryAssigned() does.
    void WriteSlots(const std::vector<int>& slots, const RValue& cur) {
        for (size_t k = 0; k < slots.size(); ++k) {
            RValue part;
            part.c.assign(cur.c.begin() + long(4 * k),
                          cur.c.begin() + long(std::min(cur.size(), 4 * k + 4)));
            m_b.VarWrite(slots[k], part);
        }
    }
    // The carried values as the loop registers hold them now.
    void ReadBack(const Loop& loop) {
        for (const auto& [v, slots] : loop.carried)
            m_vars[v] = ReadCarried(slots);
        // From here on `returned` is a register value and no longer empty, so UpdateMask() masks
        // what follows with it even if no return has been lowered yet.
        if (loop.returnedSlot >= 0) {
            Frame& f = m_frames.back();
            if (!loop.retSlots.empty())
                f.retval = ReadCarried(loop.retSlots);
            f.returned = ReadCarried({loop.returnedSlot});
        }
    }
    RValue ReadCarried(const std::vector<int>& slots) {
        RValue r;
        for (int slot : slots) {
            const RValue part = m_b.VarRead(slot);
            r.c.insert(r.c.end(), part.c.begin(), part.c.end());
        }
        return r;
    }

    RValue VarValue(const VarDecl& v, const SourceLoc& loc);
    bool LValue(const Expr& e, const VarDecl*& var, std::vector<LValueAlt>& alts);
    void Store(const Expr& target, const RValue& v);
    RValue Index(const Expr& e);
    RValue InitList(const Expr& list, const Type& to);
    RValue Mask() const { return m_mask; }
    // True when the mask has folded to a constant 0: no lane can get here, and Statement() then
    // emits nothing.
    bool Dead() const { return !m_mask.c.empty() && m_b.IsConstValue(m_mask, 0); }
    // An empty mask means that every lane is active, so the condition alone is the result. Callers
    // must test for the empty form before using a mask as an operand.
    RValue AndMask(const RValue& m, const RValue& cond) {
        if (m.c.empty())
            return cond;
        return m_b.And(m, cond);
    }
    void UpdateMask(const RValue& entry);
    void Loop_(const Stmt& s);
    void Switch_(const Stmt& s);
    // The innermost loop that is not a switch, or null.
    Loop* InnermostLoop() {
        for (auto it = m_loops.rbegin(); it != m_loops.rend(); ++it)
            if (!it->isSwitch)
                return &*it;
        return nullptr;
    }

    Builder& m_b;
    Diagnostics& m_diag;
    // The current value of each variable. A function's parameters and locals share one entry over
    // its calls, which works because Call() refuses recursion.
    std::map<const VarDecl*, RValue> m_vars;
    RValue m_mask;
    std::vector<Frame> m_frames;
    // Loops and switches of the function being lowered, innermost last. Call() swaps in an empty
    // list for the callee.
    std::vector<Loop> m_loops;
    std::vector<const FunctionDecl*> m_callStack;
    std::map<const VarDecl*, int> m_intUniforms, m_boolUniforms;
    std::map<std::pair<const VarDecl*, const VarDecl*>, int> m_textureSamplers;
    long m_totalIterations = 0;
    long m_totalCalls = 0;
};

// Returns the uniform's index in the program, creating it at first use, so a global that is not
// read takes no entry. Later calls for the same variable return the first index, whatever `name`
// they pass.
int Lowerer::UniformFor(const VarDecl& v, const std::string& name) {
    if (auto it = uniformIndex.find(&v); it != uniformIndex.end())
        return it->second;
    ir::UniformVar u;
    u.name = name;
    u.type = v.type;
    u.decl = &v;
    u.binding = v.registerBinding;
    if (auto it = declOrder.find(&v); it != declOrder.end())
        u.declOrder = it->second;
    u.sampler =
        v.type->IsSampler() || (v.type->kind == Type::Kind::Array && v.type->element->IsSampler());
    if (u.sampler) {
        u.registers = v.type->kind == Type::Kind::Array ? v.type->arraySize : 1;
    } else {
        std::vector<int> slots;
        // UniformLayout gives the register count, and for each component a slot number that
        // readers split as register s / 4, component s % 4.
        u.registers = ir::UniformLayout(*v.type, slots);
    }
    if (v.init && !u.sampler)
        EvaluateDefault(*v.init, u.defaultValue);
    auto& list = m_b.program().uniforms;
    list.push_back(u);
    const int id = int(list.size() - 1);
    uniformIndex[&v] = id;
    return id;
}

// A texture object sampled with a sampler state is one sampler register at these models: one
// per pair, named after the texture (and the sampler too when the texture has several), bound
// by the texture's t# or the sampler's s# register.
RValue Lowerer::TextureSampler(const Expr& call) {
    // A parameter holding an object stands for the global it was given.
    auto global = [&](const Expr& e) -> const VarDecl* {
        if (e.kind != ExprKind::Name || !e.var)
            return nullptr;
        if (e.var->isGlobal)
            return e.var;
        // The parameter's value is an index into the uniform list, and that entry's decl is the
        // global behind it. The range check also covers a parameter that holds no object.
        const auto it = m_vars.find(e.var);
        const auto& list = m_b.program().uniforms;
        if (it == m_vars.end() || it->second.object < 0 || size_t(it->second.object) >= list.size())
            return nullptr;
        return list[size_t(it->second.object)].decl;
    };
    const VarDecl* tex = global(*call.object);
    const VarDecl* samp = global(*call.args[0]);
    if (!tex || !samp || !tex->isGlobal || !samp->isGlobal ||
        samp->type->kind != Type::Kind::Object) {
        Error(call.loc, kCannotMap, "texture objects and sampler states must be global variables");
        return {};
    }
    auto& list = m_b.program().uniforms;
    const auto key = std::make_pair(tex, samp);
    // The cached index is used only if the list still has this texture at that place: undoing an
    // unrolled loop cuts the uniform list but leaves this map as it is.
    if (auto it = m_textureSamplers.find(key); it != m_textureSamplers.end() &&
                                               size_t(it->second) < list.size() &&
                                               list[size_t(it->second)].decl == tex) {
        RValue r;
        r.object = it->second;
        return r;
    }
    ir::UniformVar u;
    u.name = tex->name;
    // The first sampler made for texture T is called T; a second one, for sampler state S, finds
    // the name taken and becomes T+S. An identifier cannot contain a plus sign, so the longer name
    // does not meet that of a variable.
    for (const ir::UniformVar& other : list)
        if (other.name == u.name)
            u.name = tex->name + "+" + samp->name;
    const BaseType b = tex->type->base == BaseType::Texture1D     ? BaseType::Sampler1D
                       : tex->type->base == BaseType::Texture3D   ? BaseType::Sampler3D
                       : tex->type->base == BaseType::TextureCube ? BaseType::SamplerCube
                                                                  : BaseType::Sampler2D;
    u.type = ObjectType(b);
    u.decl = tex;
    u.sampler = true;
    u.registers = 1;
    u.samplerState = samp->name;
    // The texture's register comes first: t3 becomes s3. The sampler's own binding is used only
    // when the texture has no t# binding.
    const std::string& tb = tex->registerBinding;
    if (tb.size() > 1 && (tb[0] == 't' || tb[0] == 'T'))
        u.binding = "s" + tb.substr(1);
    else if (!samp->registerBinding.empty())
        u.binding = samp->registerBinding;
    list.push_back(u);
    m_textureSamplers[key] = int(list.size() - 1);
    RValue r;
    r.object = int(list.size() - 1);
    return r;
}

// Gives an empty value for a type without components, and callers such as Call() rely on getting
// that instead of a failure.
RValue Lowerer::Zero(const Type& t) {
    RValue r;
    const int n = t.Components();
    if (n > 0)
        r = m_b.Splat(m_b.Const(0.0f), size_t(n));
    return r;
}

// Sampler states and compile expressions have no numeric value, so they give an empty one. No
// conversion to the variable's type happens here except for a brace list.
RValue Lowerer::InitValue(const VarDecl& v) {
    if (!v.init)
        return Zero(*v.type);
    if (v.init->kind == ExprKind::InitList)
        return InitList(*v.init, *v.type);
    if (v.init->kind == ExprKind::SamplerState || v.init->kind == ExprKind::Compile)
        return {};
    return Expr_(*v.init);
}

// The order of the cases matters. A value already in m_vars wins, so a global that has been
// assigned reads as its new value and not as the uniform; then come constant evaluation, static
// globals, uniforms, and last a local without a value.
RValue Lowerer::VarValue(const VarDecl& v, const SourceLoc& loc) {
    if (auto it = m_vars.find(&v); it != m_vars.end())
        return it->second;
    if (constMode) {
        std::vector<float> vals;
        if ((v.isStatic || v.isConst) && v.init && !v.type->IsObject()) {
            RValue r = InitValue(v);
            m_vars[&v] = r;
            return r;
        }
        if (lookup && lookup(v, vals)) {
            RValue r = m_b.Const(vals);
            // The lookup may return fewer or more numbers than the type has components; the value
            // is padded with zeros or cut, because consumers index it by the type.
            r.c.resize(size_t(v.type->Components()), m_b.Const(0.0f).c[0]);
            return r;
        }
        failed = true;
        return Zero(*v.type);
    }
    // A static global is initialized when first needed and then kept like a local, so later
    // assignments to it are seen by every function inlined after them.
    if (v.isGlobal && v.isStatic) {
        RValue r = InitValue(v);
        m_vars[&v] = r;
        return r;
    }
    if (v.isGlobal) {
        const int u = UniformFor(v, v.name);
        RValue r;
        if (m_b.program().uniforms[u].sampler) {
            r.object = u;
            return r;
        }
        if (v.type->IsObject()) {
            r.object = u;
            return r;
        }
        std::vector<int> slots;
        ir::UniformLayout(*v.type, slots);
        // Collects the components in declaration order from wherever the layout put them: slot 6
        // is component 2 of register 1. The value is not stored in m_vars, so it is composed again
        // on the next read.
        for (int s : slots) {
            const RValue reg = m_b.Uniform(u, s / 4);
            r.c.push_back(reg.c[size_t(s % 4)]);
        }
        return r;
    }
    (void)loc;
    // A local read before it has a value counts as zeros, and the zeros are stored so that later
    // reads agree.
    RValue r = Zero(*v.type);
    m_vars[&v] = r;
    return r;
}

// The list's components in order, each converted to the base of the component it initializes
// (a float initializing an int member drops its fraction).
RValue Lowerer::InitList(const Expr& list, const Type& to) {
    // `from` runs parallel to the components of `r`, recording the base each one had, so that the
    // conversion at the end can treat a mixed list component by component.
    RValue r;
    std::vector<BaseType> from;
    // Nested braces are flattened, so {{1, 2}, 3} and {1, 2, 3} give the same components.
    std::function<void(const Expr&)> add = [&](const Expr& e) {
        for (const auto& a : e.args) {
            if (a->kind == ExprKind::InitList) {
                add(*a);
                continue;
            }
            const RValue v = Expr_(*a);
            r.c.insert(r.c.end(), v.c.begin(), v.c.end());
            if (a->type)
                ComponentBases(*a->type, from);
            // Keeps both lists the same length after each element, even when the element has no
            // type or its bases do not match its value; the gaps count as float.
            from.resize(r.size(), BaseType::Float);
        }
    };
    add(list);
    const size_t want = size_t(to.Components());
    // A single value fills the whole target, so {1} for a float4 gives 1, 1, 1, 1, whereas {1, 2}
    // is padded to 1, 2, 0, 0 by the resize below.
    if (r.size() == 1 && want > 1) {
        r = m_b.Splat(r, want);
        from.resize(want, from.empty() ? BaseType::Float : from[0]);
    }
    r.c.resize(want, m_b.Const(0.0f).c[0]);
    from.resize(want, BaseType::Float);
    std::vector<BaseType> bases;
    ComponentBases(to, bases);
    bases.resize(want, to.base);
    return ConvertComponents(r, from, bases);
}

// Converts component i from base from[i] to base to[i]: to bool by comparing with zero, from a
// floating to an integral base by truncation; the others keep their value.
RValue Lowerer::ConvertComponents(RValue r, const std::vector<BaseType>& from,
                                  const std::vector<BaseType>& to) {
    // Components needing the same conversion are gathered so that it is emitted once for the
    // group. From three floats to bool, int and float, component 0 goes to toBool, component 1 to
    // toInt, and component 2 is left as it is.
    std::vector<size_t> toBool, toInt;
    for (size_t i = 0; i < r.size() && i < to.size(); ++i) {
        // An unknown source base counts as float, which makes the conversion happen; a value that
        // is already whole is not changed by truncation.
        const BaseType fb = i < from.size() ? from[i] : BaseType::Float;
        if (to[i] == BaseType::Bool && fb != BaseType::Bool)
            toBool.push_back(i);
        else if ((to[i] == BaseType::Int || to[i] == BaseType::Uint) && IsFloating(fb))
            toInt.push_back(i);
    }
    // Packs the chosen components together, converts them in one operation, and puts the results
    // back at their old positions.
    auto apply = [&](const std::vector<size_t>& which, bool boolean) {
        if (which.empty())
            return;
        RValue part;
        for (size_t i : which)
            part.c.push_back(r.c[i]);
        part =
            boolean ? m_b.NotEqual(part, m_b.Splat(m_b.Const(0.0f), part.size())) : m_b.Trunc(part);
        for (size_t k = 0; k < which.size(); ++k)
            r.c[which[k]] = part.c[k];
    };
    apply(toBool, true);
    apply(toInt, false);
    return r;
}

// Works in two steps for numeric types: first the shape (spread a scalar, cut a matrix, or cut or
// pad the rest), then the base of the components. Objects pass through untouched, since they have
// no components to convert.
RValue Lowerer::Convert(const RValue& v, const Type& from, const Type& to) {
    if (from.IsObject() || to.IsObject() || v.object >= 0)
        return v;
    RValue r;
    const int n = to.Components();
    if (!from.IsNumeric() || !to.IsNumeric()) {
        // Structs and arrays convert component by component, in order.
        std::vector<BaseType> fb, tb;
        ComponentBases(from, fb);
        ComponentBases(to, tb);
        // A scalar given to a struct or array goes to all of its components, and its base is
        // repeated with it, so that each copy is converted to the base of the member it lands in.
        r = v.size() == 1 && n > 1 ? m_b.Splat(v, size_t(n)) : v;
        if (v.size() == 1)
            fb.resize(size_t(n), fb.empty() ? BaseType::Float : fb[0]);
        r.c.resize(size_t(n), m_b.Const(0.0f).c[0]);
        return ConvertComponents(r, fb, tb);
    }
    if (v.size() == 1 && n > 1) {
        r = m_b.Splat(v, size_t(n));
    } else if (from.kind == Type::Kind::Matrix && to.kind == Type::Kind::Matrix &&
               (from.cols != to.cols || from.rows != to.rows)) {
        // Keeps the upper left part. Components are stored row by row, so going from float4x4 to
        // float3x3 the element at row 1, column 0 comes from component 4 and not from component 3.
        // The target must not be larger than the source.
        for (int row = 0; row < to.rows; ++row)
            for (int col = 0; col < to.cols; ++col)
                r.c.push_back(v.c[size_t(row * from.cols + col)]);
    } else {
        r = v;
        r.c.resize(std::min(r.c.size(), size_t(n)));
        while (r.c.size() < size_t(n))
            r.c.push_back(m_b.Const(0.0f).c[0]);
    }
    const BaseType fb = from.base, tb = to.base;
    if (tb == BaseType::Bool && fb != BaseType::Bool && to.kind != Type::Kind::Struct)
        return m_b.NotEqual(r, m_b.Splat(m_b.Const(0.0f), r.size()));
    if ((tb == BaseType::Int || tb == BaseType::Uint) && IsFloating(fb))
        return m_b.Trunc(r);
    // Signed and unsigned integers differ here only for constants, which are wrapped to the new
    // range; a value known at run time is passed on unchanged.
    if ((tb == BaseType::Int && fb == BaseType::Uint) ||
        (tb == BaseType::Uint && fb == BaseType::Int))
        return WrapConstant(r, tb);
    return r;
}

// Goes down to the variable at the root of the expression and narrows the component list on the
// way back. For `m[1].xy` on a float4x4 the name gives components 0 to 15, the index leaves 4 to
// 7, and the swizzle leaves 4 and 5. Returns false for an expression that does not end in a
// variable, or after reporting a bad index.
bool Lowerer::LValue(const Expr& e, const VarDecl*& var, std::vector<LValueAlt>& alts) {
    switch (e.kind) {
    case ExprKind::Name: {
        if (!e.var)
            return false;
        var = e.var;
        LValueAlt a;
        for (int i = 0; i < e.type->Components(); ++i)
            a.comps.push_back(i);
        alts = {a};
        return true;
    }
    case ExprKind::Member: {
        if (!LValue(*e.args[0], var, alts))
            return false;
        const Type& t = *e.args[0]->type;
        for (LValueAlt& a : alts) {
            std::vector<int> comps;
            if (e.memberIndex >= 0) {
                // Members lie one after another, so the offset is the component count of the
                // members before this one: in {float3 a; float2 b}, b begins at 3.
                int offset = 0;
                for (int m = 0; m < e.memberIndex; ++m)
                    offset += t.members[size_t(m)].type->Components();
                for (int k = 0; k < e.type->Components(); ++k)
                    comps.push_back(a.comps[size_t(offset + k)]);
            } else {
                for (int s : e.swizzle)
                    comps.push_back(a.comps[size_t(s)]);
            }
            a.comps = comps;
        }
        return true;
    }
    case ExprKind::Index: {
        if (!LValue(*e.args[0], var, alts))
            return false;
        const Type& t = *e.args[0]->type;
        // What one index step counts depends on the type: the elements of an array, the rows of a
        // matrix, or the components of a vector.
        const int count = t.kind == Type::Kind::Array    ? t.arraySize
                          : t.kind == Type::Kind::Matrix ? t.rows
                                                         : t.cols;
        const int stride = e.type->Components();
        const RValue idx = Expr_(*e.args[1]);
        std::vector<float> iv;
        std::vector<LValueAlt> out;
        for (const LValueAlt& a : alts) {
            // A constant index selects one slice and adds no condition. With stride 4 and index 2
            // it keeps entries 8 to 11 of the list so far.
            if (m_b.IsConst(idx, &iv)) {
                const int k = ClampToInt(iv[0]);
                if (k < 0 || k >= count) {
                    Error(e.loc, kBadSubscript, "array index out of bounds");
                    return false;
                }
                LValueAlt n = a;
                n.comps.assign(a.comps.begin() + k * stride, a.comps.begin() + (k + 1) * stride);
                out.push_back(n);
                continue;
            }
            // With an unknown index each element becomes an alternative, and nested indexes
            // multiply: `a[i][j]` over 3 and 4 elements gives 12. An index equal to none of them
            // leaves the conditions at 0, so the store changes nothing.
            for (int k = 0; k < count; ++k) {
                LValueAlt n;
                const RValue c = m_b.Equal(idx, m_b.Const(float(k)));
                n.cond = a.cond.c.empty() ? c : m_b.And(a.cond, c);
                n.comps.assign(a.comps.begin() + k * stride, a.comps.begin() + (k + 1) * stride);
                out.push_back(n);
            }
        }
        alts = out;
        return true;
    }
    default:
        return false;
    }
}

// Reads the whole variable, replaces the components the target names, and puts the whole value
// back. Lanes outside the mask, or outside an alternative's condition, get their old components
// again through a select.
void Lowerer::Store(const Expr& target, const RValue& v) {
    const VarDecl* var = nullptr;
    std::vector<LValueAlt> alts;
    if (!LValue(target, var, alts)) {
        // LValue() may have reported an index out of bounds already; a second message for the same
        // expression is left out.
        if (!failed)
            Error(target.loc, kNotLValue, "cannot assign to this expression");
        return;
    }
    RValue cur = VarValue(*var, target.loc);
    // Textures and samplers are replaced as a whole and without the mask, since a select between
    // two objects is not possible.
    if (cur.object >= 0 || v.object >= 0) {
        m_vars[var] = v;
        return;
    }
    for (const LValueAlt& a : alts) {
        RValue old, nv = v;
        for (int k : a.comps)
            old.c.push_back(cur.c[size_t(k)]);
        nv.c.resize(old.size(), m_b.Const(0.0f).c[0]);
        RValue mask = m_mask;
        if (!a.cond.c.empty())
            mask = AndMask(mask, a.cond);
        if (!mask.c.empty())
            nv = m_b.Select(mask, nv, old);
        // The result goes into `cur` at once, so the next alternative selects against a value that
        // already contains this one.
        for (size_t i = 0; i < a.comps.size(); ++i)
            cur.c[size_t(a.comps[i])] = nv.c[i];
    }
    m_vars[var] = cur;
}

// Reads an element in one of four ways: an object array by a constant, a uniform array in a vertex
// shader through the address register, another value by a constant slice, or a chain of selects
// over the elements.
RValue Lowerer::Index(const Expr& e) {
    const RValue base = Expr_(*e.args[0]);
    const Type& t = *e.args[0]->type;
    const RValue idx = Expr_(*e.args[1]);
    const int count = t.kind == Type::Kind::Array    ? t.arraySize
                      : t.kind == Type::Kind::Matrix ? t.rows
                                                     : t.cols;
    // An element that is an object has no components; a stride of at least 1 keeps the slice
    // arithmetic meaningful for it.
    const int stride = std::max(1, e.type->Components());
    std::vector<float> iv;
    if (base.object >= 0) {
        RValue r = base;
        if (m_b.IsConst(idx, &iv))
            r.objectElement = ClampToInt(iv[0]);
        else
            Error(e.loc, kBadSubscript, "sampler arrays must be indexed by a literal expression");
        if (r.objectElement < 0 || r.objectElement >= count)
            Error(e.loc, kBadSubscript, "array index out of bounds");
        return r;
    }
    const Expr& arr = *e.args[0];
    // These conditions pick out the arrays whose elements lie in constant registers under an index
    // known only at run time. A static global or a local has its value in m_vars and not in
    // uniform registers, so it must use the select chain.
    if (!m_b.IsConst(idx) && !m_b.profile().ps && t.kind == Type::Kind::Array &&
        arr.kind == ExprKind::Name && arr.var && arr.var->isGlobal && !arr.var->isStatic &&
        !t.element->IsObject()) {
        // A uniform array indexed per vertex: read through the address register.
        const int u = UniformFor(*arr.var, arr.var->name);
        std::vector<int> slots;
        const int regs = ir::UniformLayout(*t.element, slots);
        // The address register takes the index as a float (mova rounds to nearest; vs_1_1's
        // mov floors, so it gets half a register more), without the truncation of the int cast.
        const Expr* raw = e.args[1].get();
        if (raw->kind == ExprKind::Cast && raw->args[0]->type &&
            IsFloating(raw->args[0]->type->base))
            raw = raw->args[0].get();
        // The index counts elements but the address counts registers: with four registers per
        // element, index 2 addresses register 8. The expression inside a removed cast is lowered
        // here by itself, as `idx` holds the truncated value.
        RValue address =
            m_b.Mul(raw == e.args[1].get() ? idx : Expr_(*raw), m_b.Const(float(regs)));
        if (m_b.profile().major < 2)
            address = m_b.Add(address, m_b.Const(0.5f));
        // Keeps the registers of the element already read, so that several components in one
        // register share a single relative read.
        std::vector<RValue> loaded(static_cast<size_t>(regs));
        RValue r;
        for (int sl : slots) {
            RValue& reg = loaded[size_t(sl / 4)];
            if (reg.c.empty())
                reg = m_b.UniformRelative(u, sl / 4, address);
            r.c.push_back(reg.c[size_t(sl % 4)]);
        }
        return r;
    }
    if (m_b.IsConst(idx, &iv)) {
        const int k = ClampToInt(iv[0]);
        if (k < 0 || k >= count) {
            // In an iteration that only lanes still looping reach (the loop's condition is not
            // a constant), the read may never happen: it gives 0, and the loop's own limit
            // decides.
            if (!InnermostLoop() || InnermostLoop()->broken.c.empty())
                Error(e.loc, kBadSubscript, "array index out of bounds");
            return Zero(*e.type);
        }
        RValue r;
        r.c.assign(base.c.begin() + k * stride, base.c.begin() + (k + 1) * stride);
        return r;
    }
    // A select chain over the elements.
    RValue r;
    // Element 0 is the start of the chain, so an index that equals no later element yields element
    // 0. Four elements take three compares and three selects.
    r.c.assign(base.c.begin(), base.c.begin() + stride);
    for (int k = 1; k < count; ++k) {
        RValue el;
        el.c.assign(base.c.begin() + k * stride, base.c.begin() + (k + 1) * stride);
        r = m_b.Select(m_b.Equal(idx, m_b.Const(float(k))), el, r);
    }
    return r;
}

// + - * / % of two values of base `base`. Integer constants fold in 32 bits (two's complement
// for int), and an integer division by a constant zero is an error; a float one warns.
RValue Lowerer::Arithmetic(const std::string& op, const RValue& a, const RValue& b, BaseType base,
                           const SourceLoc& loc) {
    const bool integral = IsIntegral(base);
    if (op == "/" || op == "%") {
        std::vector<float> bv;
        // One zero among the components of the divisor is enough for the message. The integer case
        // stops with the left operand as a value of the right size; the float case goes on and
        // emits the division.
        if (m_b.IsConst(b, &bv) && std::find(bv.begin(), bv.end(), 0.0f) != bv.end()) {
            if (integral) {
                Error(loc, kDivideByZero, "integer division by zero");
                return a;
            }
            m_diag.Warning(loc, kDivideByZero, "floating point division by zero");
        }
    }
    // Integers are held as floats, so an integer division is a float division cut towards zero: -7
    // / 2 gives -3.5 and then -3, and -7 % 2 gives -7 - 2 * -3 = -1.
    RValue r;
    if (op == "+")
        r = m_b.Add(a, b);
    else if (op == "-")
        r = m_b.Sub(a, b);
    else if (op == "*")
        r = m_b.Mul(a, b);
    else if (op == "/")
        r = integral ? m_b.Trunc(m_b.Div(a, b)) : m_b.Div(a, b);
    else // a - b * trunc(a / b), the sign of a kept.
        r = m_b.Sub(a, m_b.Mul(b, m_b.Trunc(m_b.Div(a, b))));
    return integral ? WrapConstant(r, base) : r;
}

// A constant integer value as the 32-bit int or uint of base `base` it wraps to.
RValue Lowerer::WrapConstant(const RValue& r, BaseType base) {
    // A value that is not a constant passes through, so nothing is emitted for wrapping at run
    // time. A constant -1 stays -1 for int but becomes 2^32 - 1 for uint, as near as a float can
    // hold it.
    std::vector<float> v;
    if (!m_b.IsConst(r, &v))
        return r;
    bool changed = false;
    for (float& f : v) {
        const int32_t i = WrapInt32(f);
        const float w = base == BaseType::Uint ? float(uint32_t(i)) : float(i);
        changed |= w != f;
        f = w;
    }
    return changed ? m_b.Const(v) : r;
}

// Callers use this and not ExprRaw(), because it guarantees that a numeric expression has as many
// components as its type. A mismatch without an earlier error is reported as an internal one;
// either way the caller gets zeros of the right size.
RValue Lowerer::Expr_(const Expr& e) {
    RValue r = ExprRaw(e);
    // After an error the value may be short; keep every consumer's indexing in range.
    if (e.type && e.type->IsNumeric() && r.object < 0 && r.size() != size_t(e.type->Components())) {
        if (!Failed())
            Error(e.loc, kCannotMap, "internal error: expression has the wrong size");
        return Zero(*e.type);
    }
    return r;
}

RValue Lowerer::ExprRaw(const Expr& e) {
    // Checking the size here, on the path every expression takes, is what stops unrolling and
    // inlining from growing the program without end. The error is reported once, because `failed`
    // is set from then on.
    if (Failed() || m_b.program().code.size() > kMaxInstructions) {
        if (!failed && m_b.program().code.size() > kMaxInstructions)
            Error(e.loc, kCannotUnroll, "program too large after unrolling and inlining");
        failed = true;
        return e.type ? Zero(*e.type) : RValue{};
    }
    switch (e.kind) {
    case ExprKind::Literal:
        if (e.litBase == BaseType::Int)
            return m_b.Const(float(WrapInt32(e.number)));
        if (e.litBase == BaseType::Uint)
            return m_b.Const(float(uint32_t(WrapInt32(e.number))));
        return m_b.Const(ToFloat(e.number));
    case ExprKind::Null:
        return {};
    case ExprKind::Name:
        if (!e.var) {
            failed = true;
            return {};
        }
        return VarValue(*e.var, e.loc);
    case ExprKind::Unary: {
        const RValue a = Expr_(*e.args[0]);
        if (e.text == "-" && IsIntegral(e.type->base) && m_b.IsConst(a))
            return Arithmetic("-", Zero(*e.type), a, e.type->base, e.loc); // -INT_MIN wraps
        if (e.text == "-")
            return m_b.Neg(a);
        if (e.text == "+")
            return a;
        if (e.text == "!")
            return m_b.Not(a);
        // ++ and --
        const RValue one = m_b.Splat(m_b.Const(1.0f), a.size());
        // The new value is stored through Store(), so the mask applies to it. The result of the
        // expression is the old value for the postfix form and the new one for the prefix form.
        const RValue n = e.text == "++" ? m_b.Add(a, one) : m_b.Sub(a, one);
        Store(*e.args[0], n);
        return e.postfix ? a : n;
    }
    case ExprKind::Binary: {
        const std::string& op = e.text;
        // Both operands are lowered before the operator is looked at, so && and || do not skip
        // their right side: an assignment in it takes effect whatever the left side gives.
        const RValue a = Expr_(*e.args[0]);
        const RValue b = Expr_(*e.args[1]);
        if (op == "+" || op == "-" || op == "*" || op == "/" || op == "%")
            return Arithmetic(op, a, b, e.args[0]->type->base, e.loc);
        // Two comparisons serve four operators by swapping the operands: a > b is b < a, and a <=
        // b is b >= a.
        if (op == "<")
            return m_b.Less(a, b);
        if (op == ">")
            return m_b.Less(b, a);
        if (op == "<=")
            return m_b.GreaterEqual(b, a);
        if (op == ">=")
            return m_b.GreaterEqual(a, b);
        if (op == "==")
            return m_b.Equal(a, b);
        if (op == "!=")
            return m_b.NotEqual(a, b);
        if (op == "&&")
            return m_b.And(a, b);
        if (op == "||")
            return m_b.Or(a, b);
        Error(e.loc, kInvalidOperands, "unsupported operator '" + op + "'");
        return a;
    }
    case ExprKind::Assign: {
        // The right side is lowered before the target is read, so a compound assignment sees
        // changes the right side made to the target. The value of the expression is the one
        // assigned, before the mask is applied.
        RValue v = Expr_(*e.args[1]);
        if (e.text != "=") {
            const RValue cur = Expr_(*e.args[0]);
            const std::string op = e.text.substr(0, 1);
            if (op == "+" || op == "-" || op == "*" || op == "/" || op == "%")
                v = Arithmetic(op, cur, v, e.args[0]->type->base, e.loc);
        }
        Store(*e.args[0], v);
        return v;
    }
    case ExprKind::Ternary: {
        const RValue c = Expr_(*e.args[0]);
        std::vector<float> cv;
        // With a constant scalar condition just the chosen side is lowered. Otherwise both sides
        // are, side effects included, and the select works component by component for a vector
        // condition.
        if (m_b.IsConst(c, &cv) && cv.size() == 1)
            return cv[0] != 0 ? Expr_(*e.args[1]) : Expr_(*e.args[2]);
        const RValue a = Expr_(*e.args[1]);
        const RValue b = Expr_(*e.args[2]);
        return m_b.Select(c, a, b);
    }
    case ExprKind::Call: {
        std::vector<RValue> args;
        std::vector<const Expr*> argExprs;
        for (const auto& a : e.args) {
            argExprs.push_back(a.get());
            // In a method call on a texture, the first argument is the sampler state. It is
            // replaced by the sampler register made for the pair, which carries the texture too.
            args.push_back(e.object && args.empty() ? TextureSampler(e) : Expr_(*a));
        }
        if (e.intrinsic >= 0) {
            std::vector<RValue> outs;
            // Lets the lowering of an intrinsic see which lanes are active at the call. It points
            // at m_mask itself, so it has to be set before LowerIntrinsic runs.
            m_b.mask = &m_mask;
            RValue r = LowerIntrinsic(e.intrinsic, m_b, e, args, outs, m_diag);
            size_t o = 0;
            // `outs` holds just the outputs, in argument order, so `o` advances only at out
            // arguments: for sincos(x, s, c) the arguments 1 and 2 take outs 0 and 1. Storing them
            // through Store() applies the mask.
            for (size_t i = 0; i < e.args.size(); ++i)
                if (IntrinsicArgIsOut(e.intrinsic, i) && o < outs.size())
                    Store(*e.args[i], Convert(outs[o++], *e.args[i]->type, *e.args[i]->type));
            return r;
        }
        if (!e.func) {
            failed = true;
            return {};
        }
        return Call(*e.func, argExprs, std::move(args), e.loc);
    }
    case ExprKind::Construct: {
        RValue r;
        for (const auto& a : e.args) {
            RValue v = Expr_(*a);
            if (!a->type->IsNumeric()) {
                // A struct or array argument gives all its components, each converted.
                std::vector<BaseType> fb;
                ComponentBases(*a->type, fb);
                v = ConvertComponents(v, fb, std::vector<BaseType>(v.size(), e.targetType->base));
            }
            r.c.insert(r.c.end(), v.c.begin(), v.c.end());
        }
        // A single component is repeated over the target, so float3(x) is x, x, x; several
        // components are joined in order.
        if (r.size() == 1)
            r = m_b.Splat(r, size_t(e.targetType->Components()));
        return r;
    }
    case ExprKind::Cast:
        return Convert(Expr_(*e.args[0]), *e.args[0]->type, *e.targetType);
    case ExprKind::Member: {
        const RValue base = Expr_(*e.args[0]);
        RValue r;
        if (e.memberIndex >= 0) {
            const Type& t = *e.args[0]->type;
            int offset = 0;
            for (int m = 0; m < e.memberIndex; ++m)
                offset += t.members[size_t(m)].type->Components();
            const int n = e.type->Components();
            // The base may be short after an error. The member then stays empty, and Expr_()
            // replaces it with zeros of the right size.
            if (base.size() >= size_t(offset + n))
                r.c.assign(base.c.begin() + offset, base.c.begin() + offset + n);
            return r;
        }
        for (int s : e.swizzle)
            if (size_t(s) < base.size())
                r.c.push_back(base.c[size_t(s)]);
        return r;
    }
    case ExprKind::Index:
        return Index(e);
    case ExprKind::Comma: {
        RValue r;
        for (const auto& a : e.args)
            r = Expr_(*a);
        return r;
    }
    case ExprKind::InitList:
        return InitList(e, *e.type);
    default:
        Error(e.loc, kCannotMap, "expression cannot be used in shader code");
        return {};
    }
}

// Inlines the function: binds the parameters in m_vars, lowers the body under the caller's mask,
// and copies the out parameters back. The entry point is called this way too, but with no argument
// expressions, so nothing is copied back and Lower() reads its parameters from m_vars afterwards.
RValue Lowerer::Call(const FunctionDecl& f, const std::vector<const Expr*>& argExprs,
                     std::vector<RValue> args, const SourceLoc& loc) {
    if (!f.body) {
        Error(loc, kUndeclared, "'" + f.name + "': function declared but not defined");
        return Zero(*f.returnType);
    }
    // A function already on the stack would inline itself without end. Nesting deeper than
    // kMaxInlineDepth is refused with the same message, even when no function repeats.
    if (std::find(m_callStack.begin(), m_callStack.end(), &f) != m_callStack.end() ||
        m_callStack.size() >= size_t(kMaxInlineDepth)) {
        Error(loc, kRecursion, "recursive functions are not allowed: '" + f.name + "'");
        return Zero(*f.returnType);
    }
    // Never decreases within one lowering except when an unrolling is undone, so it also stops
    // call trees that branch widely while staying shallow and emitting no code.
    if (++m_totalCalls > kMaxTotalCalls) {
        Error(loc, kCannotMap, "program too large: too many inlined function calls");
        return Zero(*f.returnType);
    }
    for (size_t i = 0; i < f.params.size(); ++i) {
        const VarDecl& p = *f.params[i];
        RValue v;
        // An out parameter starts as zeros whatever the caller's variable holds, and its argument
        // value is ignored. A missing argument takes the parameter's default expression.
        if (i < args.size() && p.dir != ParamDir::Out)
            v = args[i];
        else if (i >= args.size() && p.init)
            v = Expr_(*p.init);
        else
            v = Zero(*p.type);
        m_vars[&p] = v;
    }
    m_callStack.push_back(&f);
    const RValue savedMask = m_mask;
    m_frames.push_back({&f, Zero(*f.returnType), {}});
    std::vector<Loop> savedLoops;
    // The callee must not see the caller's loops: its break and continue have no target there, and
    // the caller's flags are already part of the mask. The mask itself stays in force, so stores
    // in the body skip lanes inactive at the call.
    savedLoops.swap(m_loops);
    Statement(*f.body);
    m_loops.swap(savedLoops);
    // The frame is taken off before the out parameters are stored, and the mask goes back to the
    // one at the call: a return inside the callee must not mask the rest of the caller.
    Frame frame = std::move(m_frames.back());
    m_frames.pop_back();
    m_mask = savedMask;
    m_callStack.pop_back();
    // Copying goes in parameter order through Store(), under the caller's mask. If two out
    // parameters name the same variable, the later one wins.
    for (size_t i = 0; i < f.params.size() && i < argExprs.size(); ++i) {
        const VarDecl& p = *f.params[i];
        if (p.dir == ParamDir::In)
            continue;
        Store(*argExprs[i], Convert(m_vars[&p], *p.type, *argExprs[i]->type));
    }
    return frame.retval;
}

// Computes the mask from `entry`, the mask a construct began with, minus the lanes whose flags are
// set. After `if (x) continue;` in an unrolled loop, `continued` is x and the mask is entry and
// not x. It starts from `entry` each time, so flags that have been reset let their lanes back in.
void Lowerer::UpdateMask(const RValue& entry) {
    RValue m = entry;
    auto clear = [&](const RValue& flag) {
        if (flag.c.empty())
            return;
        m = AndMask(m, m_b.Not(flag));
    };
    // Inside a switch, the flags of the switches out to the innermost loop and that loop's.
    for (auto it = m_loops.rbegin(); it != m_loops.rend(); ++it) {
        clear(it->broken);
        clear(it->continued);
        // Loops further out are not looked at: their flags were taken into account when the inner
        // loop's entry mask was formed.
        if (!it->isSwitch)
            break;
    }
    if (!m_frames.empty())
        clear(m_frames.back().returned);
    // A mask that folded to a non-zero constant becomes the empty one, so the stores that follow
    // need no select.
    std::vector<float> mv;
    if (m_b.IsConst(m, &mv) && mv[0] != 0)
        m = {};
    m_mask = m;
}

void Lowerer::Statement(const Stmt& s) {
    if (Failed() || Dead())
        return;
    switch (s.kind) {
    case StmtKind::Block: {
        // The mask is derived again after each statement, since any of them may contain a break,
        // continue or return. When no lane is left, the rest of the block is dropped without
        // emitting code.
        const RValue entry = m_mask;
        for (const auto& b : s.body) {
            Statement(*b);
            UpdateMask(entry);
            if (Dead() || Failed())
                break;
        }
        m_mask = entry;
        UpdateMask(entry);
        break;
    }
    case StmtKind::Decl:
        for (const auto& v : s.decls) {
            // Written to m_vars directly and not through Store(): the variable is new here, so
            // there is no old value that inactive lanes would have to keep. In an unrolled loop
            // this gives each iteration its own fresh value.
            RValue init = v->init
                              ? (v->init->kind == ExprKind::InitList ? InitList(*v->init, *v->type)
                                                                     : Expr_(*v->init))
                              : Zero(*v->type);
            m_vars[v.get()] = init;
        }
        break;
    case StmtKind::Expr:
        Expr_(*s.expr);
        break;
    case StmtKind::If: {
        const RValue c = Expr_(*s.expr);
        std::vector<float> cv;
        // A constant condition lowers just the arm that is taken, which is how tests on an
        // unrolled counter disappear from the code.
        if (m_b.IsConst(c, &cv)) {
            if (cv[0] != 0)
                Statement(*s.then);
            else if (s.otherwise)
                Statement(*s.otherwise);
            break;
        }
        if (RealBranch(s, c))
            break;
        // Flattened form: both arms are lowered, one under entry and c, the other under entry and
        // not c. Their stores become selects, and a break or return inside sets flags for the
        // lanes of that arm alone.
        const RValue entry = m_mask;
        m_mask = AndMask(entry, c);
        Statement(*s.then);
        if (s.otherwise) {
            m_mask = AndMask(entry, m_b.Not(c));
            UpdateMask(m_mask);
            Statement(*s.otherwise);
        }
        m_mask = entry;
        UpdateMask(entry);
        break;
    }
    case StmtKind::For:
    case StmtKind::While:
    case StmtKind::Do:
        Loop_(s);
        break;
    case StmtKind::Break:
    case StmtKind::Continue: {
        // A break may end a switch, so it takes the innermost entry whatever its kind; a continue
        // passes over switches to the loop around them.
        Loop* target =
            s.kind == StmtKind::Break && !m_loops.empty() ? &m_loops.back() : InnermostLoop();
        if (!target)
            break;
        if (s.kind == StmtKind::Break && target->dynamic) {
            // The carried values have to be in their registers before the jump, because the code
            // after the loop reads them from there and the write at the end of the iteration is
            // skipped.
            WriteBack(*target);
            m_b.BreakIf(m_mask.c.empty() ? m_b.Const(1.0f) : m_mask);
            break;
        }
        // In an unrolled loop or a switch nothing jumps. The active lanes are added to the flag,
        // and the mask that UpdateMask() forms afterwards leaves them out. The continue of a real
        // loop works this way too.
        RValue& flag = s.kind == StmtKind::Break ? target->broken : target->continued;
        const RValue active = m_mask.c.empty() ? m_b.Const(1.0f) : m_mask;
        flag = flag.c.empty() ? active : m_b.Or(flag, active);
        break;
    }
    case StmtKind::Return: {
        if (m_frames.empty())
            break;
        // The value first: it may inline calls, which grow m_frames.
        const RValue v = s.expr ? Expr_(*s.expr) : RValue{};
        Frame& f = m_frames.back();
        // Lanes that returned earlier are no longer in the mask, so the select leaves them the
        // value they returned with.
        if (s.expr)
            f.retval = m_mask.c.empty() ? v : m_b.Select(m_mask, v, f.retval);
        const RValue active = m_mask.c.empty() ? m_b.Const(1.0f) : m_mask;
        f.returned = f.returned.c.empty() ? active : m_b.Or(f.returned, active);
        // In a loop that runs for real the lane leaves it now, its value in the loop registers;
        // loops around it see the returned flag at the end of their iteration.
        if (!m_loops.empty() && m_loops.back().dynamic && m_loops.back().returnedSlot >= 0) {
            WriteBack(m_loops.back());
            m_b.BreakIf(active);
        }
        break;
    }
    case StmtKind::Discard: {
        if (!m_b.profile().ps) {
            Error(s.loc, kCannotMap, "discard is only valid in pixel shaders");
            break;
        }
        const RValue active = m_mask.c.empty() ? m_b.Const(1.0f) : m_mask;
        // The kill removes pixels with a negative component: an active lane gives -1 and is
        // removed, while a masked one gives zero and stays.
        m_b.Kill(m_b.Splat(m_b.Neg(active), 4));
        break;
    }
    case StmtKind::Switch:
        Switch_(s);
        break;
    case StmtKind::Case:
    case StmtKind::Empty:
        break;
    }
}

// Variables a statement or expression assigns (by name; out arguments of calls included).
void Assigned(const Expr& e, std::set<const VarDecl*>& out);
// Collects the variables whose values may differ after the statement runs once or more. Real loops
// and branches use the result to choose what to carry in registers, so a variable missed here
// would lose its changes, while one too many just costs a register.
void Assigned(const Stmt& s, std::set<const VarDecl*>& out) {
    if (s.expr)
        Assigned(*s.expr, out);
    if (s.step)
        Assigned(*s.step, out);
    for (const auto& v : s.decls)
        if (v->init)
            Assigned(*v->init, out);
    for (const auto& b : s.body)
        Assigned(*b, out);
    if (s.init)
        Assigned(*s.init, out);
    if (s.then)
        Assigned(*s.then, out);
    if (s.otherwise)
        Assigned(*s.otherwise, out);
}
void Assigned(const Expr& e, std::set<const VarDecl*>& out) {
    // Follows members and indexes down to the variable, so `a[i].x = 1` counts as an assignment to
    // the whole of a.
    auto root = [](const Expr* x) {
        while (x && (x->kind == ExprKind::Member || x->kind == ExprKind::Index))
            x = x->args[0].get();
        return x && x->kind == ExprKind::Name ? x->var : nullptr;
    };
    if (e.kind == ExprKind::Assign ||
        (e.kind == ExprKind::Unary && (e.text == "++" || e.text == "--")))
        if (const VarDecl* v = root(e.args[0].get()))
            out.insert(v);
    if (e.kind == ExprKind::Call)
        for (size_t k = 0; k < e.args.size(); ++k) {
            // With neither an intrinsic nor a known parameter to ask, the argument is assumed to
            // be written.
            const bool out_ = e.intrinsic >= 0 ? IntrinsicArgIsOut(e.intrinsic, k)
                              : e.func && k < e.func->params.size()
                                  ? e.func->params[k]->dir != ParamDir::In
                                  : true;
            if (const VarDecl* v = root(e.args[k].get()); v && out_)
                out.insert(v);
        }
    // Static globals a called function assigns (each function looked at once).
    if (e.kind == ExprKind::Call && e.func && e.func->body) {
        // Shared by the nested calls of one search, so each function body is scanned once however
        // often it is called, and a recursive program cannot make the scan endless. The outermost
        // call owns the set and clears the pointer before the set goes out of scope.
        static thread_local std::set<const FunctionDecl*>* visiting = nullptr;
        std::set<const FunctionDecl*> local;
        const bool outer = visiting == nullptr;
        if (outer)
            visiting = &local;
        if (visiting->insert(e.func).second) {
            std::set<const VarDecl*> inner;
            Assigned(*e.func->body, inner);
            // Of what the callee assigns, only globals matter outside it: its locals and
            // parameters end with the call, and its out arguments were handled above.
            for (const VarDecl* v : inner)
                if (v->isGlobal)
                    out.insert(v);
        }
        if (outer)
            visiting = nullptr;
    }
    for (const auto& a : e.args)
        Assigned(*a, out);
}

// A switch runs under masks: a lane enters at the label equal to the selector (at `default`
// when none is) and falls through the labels after it until a `break` masks it off.
void Lowerer::Switch_(const Stmt& s) {
    const RValue entry = m_mask;
    const RValue selector = Expr_(*s.expr);
    std::vector<RValue> values(s.body.size());
    std::vector<float> seen;
    RValue anyCase; // the selector equals one of the labels
    // The labels are evaluated in a first pass because `default` may stand before some of them,
    // and its condition needs to know that no label matches.
    for (size_t k = 0; k < s.body.size(); ++k) {
        const Stmt& b = *s.body[k];
        if (b.kind != StmtKind::Case || !b.expr)
            continue;
        values[k] = Expr_(*b.expr);
        std::vector<float> v;
        if (!m_b.IsConst(values[k], &v)) {
            Error(b.expr->loc, kSyntaxError, "case values must be literal integer expressions");
            return;
        }
        if (std::find(seen.begin(), seen.end(), v[0]) != seen.end()) {
            Error(b.expr->loc, kSyntaxError,
                  "duplicate case value " + std::to_string(ClampToInt(v[0])));
            return;
        }
        seen.push_back(v[0]);
        const RValue hit = m_b.Equal(selector, values[k]);
        anyCase = anyCase.c.empty() ? hit : m_b.Or(anyCase, hit);
    }
    // The switch goes on the loop stack so that a break inside it finds this entry and masks the
    // lane to the end of the switch.
    Loop sw;
    sw.isSwitch = true;
    m_loops.push_back(sw);
    RValue entered = m_b.Const(0.0f); // lanes that reached a label so far
    for (size_t k = 0; k < s.body.size() && !Failed(); ++k) {
        const Stmt& b = *s.body[k];
        if (b.kind == StmtKind::Case) {
            // A default label takes the lanes that match no case, or every lane when there are no
            // cases.
            const RValue hit = b.expr              ? m_b.Equal(selector, values[k])
                               : anyCase.c.empty() ? m_b.Const(1.0f)
                                                   : m_b.Not(anyCase);
            // Once set, a lane's entry stays set, which gives the fall through. With selector 2 in
            // `case 1: A; case 2: B; break; default: C`, the lane is not entered at A, runs B, and
            // is kept out of C by the break.
            entered = m_b.Or(entered, hit);
        } else {
            Statement(b);
        }
        UpdateMask(AndMask(entry, entered));
    }
    // Popped before the mask is derived again, so the breaks of the switch do not mask what
    // follows it, while a continue for the loop outside still does.
    m_loops.pop_back();
    m_mask = entry;
    UpdateMask(entry);
}

// Tries the ways to run a loop in order: a counted loop with its count in a register or a
// constant, a real loop when [loop] asks for it, and otherwise unrolling. Where real loops exist,
// unrolling can be undone and replaced by one. The init statement is lowered once, ahead of all of
// them.
void Lowerer::Loop_(const Stmt& s) {
    const RValue entry = m_mask;
    if (s.kind == StmtKind::For && s.init)
        Statement(*s.init);
    // Induction variables: assigned by the step and nowhere in the body. The step runs for them
    // unmasked (the shadow value, which keeps the trip count constant), while `real` keeps what
    // each lane sees after the loop, frozen once the lane has left it.
    std::set<const VarDecl*> stepVars, bodyVars;
    if (s.step)
        Assigned(*s.step, stepVars);
    Assigned(*s.then, bodyVars);
    // A step variable without a value in m_vars rules the shortcut out too, since there would be
    // nothing to start `real` from.
    bool induction = !stepVars.empty();
    for (const VarDecl* v : stepVars)
        induction &= !bodyVars.count(v) && m_vars.count(v);
    std::map<const VarDecl*, RValue> real;
    if (induction)
        for (const VarDecl* v : stepVars)
            real[v] = m_vars[v];
    // Shader model 3 runs a loop for real when asked to ([loop]) or when its condition turns
    // out not to be a constant; the unrolling so far is then undone.
    if (m_b.profile().staticLoops && !s.attributes.unroll) {
        if (const int count = CountingUniform(s); count >= 0) {
            DynamicLoop(s, count);
            return;
        }
        // [loop] where the model has rep but no break: a counted loop with a defi count.
        if (!m_b.profile().sm3 && s.attributes.loop) {
            if (const int count = CountingConstant(s); count > 0) {
                DynamicLoop(s, -1, count);
                return;
            }
        }
    }
    const bool canLoop = m_b.profile().sm3 && !s.attributes.unroll;
    if (canLoop && s.attributes.loop) {
        DynamicLoop(s);
        return;
    }
    // What unrolling changes and rolling back has to restore. The code, uniforms and loop
    // registers only grow, so their sizes are enough; the variables, frames and maps are copied.
    struct Snapshot {
        size_t code, uniforms, loopVars;
        std::map<const VarDecl*, RValue> vars;
        std::vector<Frame> frames;
        std::map<std::vector<int64_t>, int> shared;
        long iterations, calls;
        int errors;
        std::map<const VarDecl*, int> uniformIndex;
    };
    std::optional<Snapshot> snap;
    if (canLoop)
        snap = Snapshot{m_b.program().code.size(),
                        m_b.program().uniforms.size(),
                        m_b.program().loopVarWidth.size(),
                        m_vars,
                        m_frames,
                        m_b.SaveShared(),
                        m_totalIterations,
                        m_totalCalls,
                        m_diag.ErrorCount(),
                        uniformIndex};
    m_loops.push_back({});
    // Undoes the unrolling so far and emits a real loop instead (shader model 3 only).
    auto rollBack = [&]() {
        // Refuses when errors have been reported since the snapshot: those messages cannot be
        // taken back by cutting the code.
        if (!snap || m_diag.ErrorCount() != snap->errors)
            return false;
        // The entry for the unrolled loop has to go first, since DynamicLoop() pushes its own. The
        // loop then starts from the state just after the init statement, as if no iteration had
        // been unrolled.
        m_loops.pop_back();
        m_b.Truncate(snap->code, snap->uniforms, snap->loopVars);
        m_b.RestoreShared(std::move(snap->shared));
        m_vars = std::move(snap->vars);
        m_frames = std::move(snap->frames);
        m_totalIterations = snap->iterations;
        m_totalCalls = snap->calls;
        m_mask = entry;
        uniformIndex = std::move(snap->uniformIndex);
        DynamicLoop(s);
        return true;
    };
    int iterations = 0;
    // With [unroll(n)] the loop ends quietly after n iterations. Without a count, reaching the
    // limit turns it into a real loop where possible and is an error otherwise.
    const int limit = s.attributes.unrollCount > 0 ? s.attributes.unrollCount : kMaxIterations;
    bool first = true;
    while (!Failed()) {
        if (!(s.kind == StmtKind::Do && first)) {
            if (s.expr) {
                const RValue c = Expr_(*s.expr);
                std::vector<float> cv;
                // For `i < 3` with i starting at 0 the condition folds to true for 0, 1 and 2 and
                // to false at 3, so the body is emitted three times with no compare.
                if (m_b.IsConst(c, &cv)) {
                    if (cv[0] == 0)
                        break;
                } else if (rollBack()) {
                    return;
                } else {
                    // The condition differs between lanes, so iterations go on under a narrowing
                    // mask until no lane can be left or a limit is met.
                    m_mask = AndMask(m_mask, c);
                    // A lane whose condition failed once stays out: it counts as broken.
                    RValue& br = m_loops.back().broken;
                    const RValue out = m_b.Not(c);
                    br = br.c.empty() ? out : m_b.Or(br, out);
                }
            }
        }
        first = false;
        // Derived from `entry` and the flags, so lanes that continued in the last iteration are
        // active again, while those that broke, returned or failed the condition stay out.
        UpdateMask(entry);
        if (Dead())
            break;
        if (++m_totalIterations > kMaxTotalIterations) {
            if (rollBack())
                return;
            Error(s.loc, kCannotUnroll, "unable to unroll loops: too many iterations in total");
            break;
        }
        if (++iterations > limit) {
            if (s.attributes.unrollCount > 0)
                break;
            if (rollBack())
                return;
            Error(s.loc, kCannotUnroll,
                  "unable to unroll loop, loop does not appear to terminate in a timely manner (" +
                      std::to_string(kMaxIterations) + " iterations)");
            break;
        }
        m_loops.back().continued = {};
        Statement(*s.then);
        // Reset again after the body, so the step also runs for the lanes that left it through
        // continue.
        m_loops.back().continued = {};
        UpdateMask(entry);
        if (s.step) {
            if (induction) {
                const RValue stepMask = m_mask;
                // The step runs for every lane active at the loop's entry, so the counter stays a
                // plain constant even when some lanes have left. A lane that broke out at i = 2
                // keeps 2 in `real`, while the shadow goes on to 3 and 4.
                m_mask = entry;
                Expr_(*s.step);
                m_mask = stepMask;
                for (const VarDecl* v : stepVars)
                    real[v] =
                        stepMask.c.empty() ? m_vars[v] : m_b.Select(stepMask, m_vars[v], real[v]);
            } else if (!Dead()) {
                Expr_(*s.step);
            }
        }
        if (Dead() && !induction)
            break;
    }
    m_loops.pop_back();
    // The code after the loop must see what each lane had when it left, not the shadow counter.
    if (induction)
        for (const VarDecl* v : stepVars)
            m_vars[v] = real[v];
    m_mask = entry;
    UpdateMask(entry);
}

// `for (int i = 0; i < N; i++)` with N a uniform scalar and a body that neither leaves the
// loop nor assigns i: shader model 2 runs it as `rep` with N in an integer register. Returns
// the integer uniform, or -1 when the loop has another shape.
int Lowerer::CountingUniform(const Stmt& s) {
    // Only a uniform's value is the same for the whole loop and known before it starts; a static
    // global or a local can be computed and is not accepted as a count.
    const Expr* rhs = CountedLimit(s);
    if (!rhs || rhs->kind != ExprKind::Name || !rhs->var || !rhs->var->isGlobal ||
        rhs->var->isStatic || rhs->var->type->kind != Type::Kind::Scalar)
        return -1;
    return IntUniformFor(*rhs->var);
}

// The same shape with a constant limit: the trip count, when a rep can run it (1 to 255).
int Lowerer::CountingConstant(const Stmt& s) {
    const Expr* rhs = CountedLimit(s);
    std::vector<float> v;
    // Written as a negated range test so that a NaN limit is refused as well.
    if (!rhs || !EvaluateConstant(*rhs, v) || v.size() != 1 || !(v[0] >= 1 && v[0] <= 255))
        return -1;
    // A fractional limit rounds up: i < 2.5 holds for 0, 1 and 2, which is three trips.
    return int(std::ceil(v[0]));
}

// `for (i = 0; i < limit; i++)` whose body neither leaves the loop nor assigns i: the limit,
// or null for a loop of another shape.
const Expr* Lowerer::CountedLimit(const Stmt& s) {
    if (s.kind != StmtKind::For || !s.init || !s.expr || !s.step)
        return nullptr;
    // Conversions around the counter and the limit do not change the shape of the loop, so they
    // are looked through.
    auto strip = [](const Expr* e) {
        while (e && e->kind == ExprKind::Cast)
            e = e->args[0].get();
        return e;
    };
    const VarDecl* counter = nullptr;
    const Stmt& init = *s.init;
    if (init.kind == StmtKind::Decl && init.decls.size() == 1 && init.decls[0]->init) {
        std::vector<float> v;
        // The counter has to start at 0, because the limit is then the trip count itself. The same
        // test is made for a counter declared outside the loop and set in its init.
        if (EvaluateConstant(*init.decls[0]->init, v) && v.size() == 1 && v[0] == 0)
            counter = init.decls[0].get();
    } else if (init.kind == StmtKind::Expr && init.expr->kind == ExprKind::Assign &&
               init.expr->text == "=") {
        std::vector<float> v;
        const Expr* target = init.expr->args[0].get();
        if (target->kind == ExprKind::Name && EvaluateConstant(*init.expr->args[1], v) &&
            v.size() == 1 && v[0] == 0)
            counter = target->var;
    }
    if (!counter || counter->type->kind != Type::Kind::Scalar)
        return nullptr;
    const Expr* cond = strip(s.expr.get());
    if (cond->kind != ExprKind::Binary || cond->text != "<")
        return nullptr;
    const Expr* lhs = strip(cond->args[0].get());
    const Expr* rhs = strip(cond->args[1].get());
    if (lhs->kind != ExprKind::Name || lhs->var != counter)
        return nullptr;
    const Expr* step = s.step.get();
    const bool increment = (step->kind == ExprKind::Unary && step->text == "++" &&
                            strip(step->args[0].get())->var == counter);
    if (!increment)
        return nullptr;
    // The body may not leave the loop early nor change the counter.
    bool leaves = false;
    // A break or continue counts even if it belongs to a loop or switch nested in the body, so
    // such a loop is refused although it might be countable.
    std::function<void(const Stmt&)> scan = [&](const Stmt& b) {
        if (b.kind == StmtKind::Break || b.kind == StmtKind::Continue || b.kind == StmtKind::Return)
            leaves = true;
        for (const auto& c : b.body)
            scan(*c);
        if (b.then)
            scan(*b.then);
        if (b.otherwise)
            scan(*b.otherwise);
        if (b.init)
            scan(*b.init);
    };
    scan(*s.then);
    std::set<const VarDecl*> assigned;
    Assigned(*s.then, assigned);
    if (leaves || assigned.count(counter))
        return nullptr;
    return rhs;
}

// A separate entry from the one UniformFor() makes: the same variable can be in the uniform list
// under its name once for integer registers and once for ordinary ones.
int Lowerer::IntUniformFor(const VarDecl& v) {
    if (auto it = m_intUniforms.find(&v); it != m_intUniforms.end())
        return it->second;
    ir::UniformVar u;
    u.name = v.name;
    u.type = ScalarType(BaseType::Int);
    u.decl = &v;
    u.registers = 1;
    u.intRegister = true;
    auto& list = m_b.program().uniforms;
    list.push_back(u);
    m_intUniforms[&v] = int(list.size() - 1);
    return int(list.size() - 1);
}

// Variables assigned in a loop or branch that live outside it, each given loop registers.
Lowerer::Loop Lowerer::CarryAssigned(const std::set<const VarDecl*>& assigned,
                                     const SourceLoc& loc) {
    Loop loop;
    for (const VarDecl* v : assigned) {
        // A variable with no value yet is taken to be declared inside the body and needs no
        // register. A static global is the exception: it may simply not have been used so far, and
        // VarValue() below initializes it.
        if (!m_vars.count(v) && !(v->isGlobal && v->isStatic))
            continue;
        if (v->isGlobal && !v->isStatic)
            continue;
        const RValue cur = VarValue(*v, loc);
        if (cur.object >= 0 || cur.c.empty())
            continue;
        std::vector<int> slots;
        // One register per four components, the last one as wide as what remains: a float3x3 with
        // 9 components takes widths 4, 4 and 1.
        for (size_t at = 0; at < cur.size(); at += 4)
            slots.push_back(m_b.NewLoopVar(int(std::min<size_t>(4, cur.size() - at))));
        loop.carried.push_back({v, slots});
    }
    return loop;
}

// Whether a return statement is anywhere inside `s`.
bool Returns(const Stmt& s) {
    if (s.kind == StmtKind::Return)
        return true;
    for (const auto& b : s.body)
        if (Returns(*b))
            return true;
    return (s.then && Returns(*s.then)) || (s.otherwise && Returns(*s.otherwise));
}

// Leaves the enclosing loop (or the function, unless `returns` may): such arms stay
// flattened, where the flags that mask what follows are plain values.
bool Leaves(const Stmt& s, bool inLoop, bool returns) {
    if ((s.kind == StmtKind::Return && !returns) ||
        (!inLoop && (s.kind == StmtKind::Break || s.kind == StmtKind::Continue)))
        return true;
    // Inside a loop of the arm, break and continue stay within the arm. A switch does not count as
    // such a loop, so an arm whose switch contains a break is flattened.
    const bool loop =
        inLoop || s.kind == StmtKind::For || s.kind == StmtKind::While || s.kind == StmtKind::Do;
    for (const auto& b : s.body)
        if (Leaves(*b, loop, returns))
            return true;
    return (s.then && Leaves(*s.then, loop, returns)) ||
           (s.otherwise && Leaves(*s.otherwise, loop, returns));
}

// An if runs for real on a bool uniform where the model has static branches (`if b#`), and
// when [branch] asks for it where it has dynamic ones (`if_ne`); otherwise it is flattened.
bool Lowerer::RealBranch(const Stmt& s, const RValue& cond) {
    const ProfileInfo& prof = m_b.profile();
    // An arm may return when no loop of this function is around the if: the function's value
    // and returned flag are then carried like the variables.
    const bool returns = m_loops.empty() && !m_frames.empty();
    if (s.attributes.flatten || Leaves(*s.then, false, returns) ||
        (s.otherwise && Leaves(*s.otherwise, false, returns)))
        return false;
    // `if (b)` and `if (!b)` on a bool uniform: the latter runs its arm in the else.
    const Expr* c = s.expr.get();
    const bool negated = c->kind == ExprKind::Unary && c->text == "!";
    if (negated)
        c = c->args[0].get();
    // The test wants the uniform itself, possibly negated, since a static branch reads a bool
    // register and not a computed value.
    if (prof.staticLoops && c->kind == ExprKind::Name && c->var && c->var->isGlobal &&
        !c->var->isStatic && c->type->kind == Type::Kind::Scalar &&
        c->type->base == BaseType::Bool) {
        Branch(s, cond, BoolUniformFor(*c->var), negated);
        return true;
    }
    if (prof.sm3 && s.attributes.branch) {
        Branch(s, cond, -1);
        return true;
    }
    return false;
}

// An expression that may be lowered twice: no assignment, no call of the program's functions
// and no intrinsic with an effect or out arguments.
bool Repeatable(const Expr& e) {
    // IfOn() lowers the operands of a condition that the if statement has already lowered once; a
    // side effect in them would happen twice.
    switch (e.kind) {
    case ExprKind::Assign:
    case ExprKind::Comma:
        return false;
    case ExprKind::Unary:
        if (e.text == "++" || e.text == "--")
            return false;
        break;
    case ExprKind::Call:
        if (e.func || e.intrinsic < 0 || std::string(IntrinsicName(e.intrinsic)) == "clip")
            return false;
        for (size_t k = 0; k < e.args.size(); ++k)
            if (IntrinsicArgIsOut(e.intrinsic, k))
                return false;
        break;
    default:
        break;
    }
    for (const auto& a : e.args)
        if (!Repeatable(*a))
            return false;
    return true;
}

// A comparison of two scalars is the if's own comparison (`if_lt a, b`); any other condition
// is compared with 0.
void Lowerer::IfOn(const Expr& condition, const RValue& value) {
    static const std::pair<const char*, DWORD> ops[] = {{"<", D3DSPC_LT},  {">", D3DSPC_GT},
                                                        {"<=", D3DSPC_LE}, {">=", D3DSPC_GE},
                                                        {"==", D3DSPC_EQ}, {"!=", D3DSPC_NE}};
    // The operands must be scalars because the instruction compares one component with one. Where
    // the shape does not fit, the value computed before is used instead of lowering the condition
    // again.
    if (condition.kind == ExprKind::Binary && condition.args[0]->type->Components() == 1 &&
        condition.args[1]->type->Components() == 1 && Repeatable(condition))
        for (const auto& [op, comparison] : ops)
            if (condition.text == op) {
                m_b.IfCompare(comparison, Expr_(*condition.args[0]), Expr_(*condition.args[1]));
                return;
            }
    m_b.IfBegin(value);
}

int Lowerer::BoolUniformFor(const VarDecl& v) {
    auto& list = m_b.program().uniforms;
    // The index is checked against the list before use, since undoing an unrolled loop can cut the
    // entry off and leave the cached index pointing past the end or at another uniform.
    if (auto it = m_boolUniforms.find(&v);
        it != m_boolUniforms.end() && size_t(it->second) < list.size() &&
        list[size_t(it->second)].decl == &v && list[size_t(it->second)].boolRegister)
        return it->second;
    ir::UniformVar u;
    u.name = v.name;
    u.type = ScalarType(BaseType::Bool);
    u.decl = &v;
    u.registers = 1;
    u.boolRegister = true;
    u.binding = v.registerBinding;
    if (v.init)
        EvaluateDefault(*v.init, u.defaultValue);
    list.push_back(u);
    m_boolUniforms[&v] = int(list.size() - 1);
    return int(list.size() - 1);
}

// The variables either arm assigns are carried in loop registers: written before the if and
// at the end of an arm that changed them, read back after the endif.
void Lowerer::Branch(const Stmt& s, const RValue& cond, int boolUniform, bool negated) {
    // Just one arm runs, so a value computed inside it cannot simply be used afterwards. What the
    // arms assign is passed through registers, and the mask at entry, not the condition, governs
    // the stores in both arms.
    const RValue entry = m_mask;
    std::set<const VarDecl*> assigned;
    Assigned(*s.then, assigned);
    if (s.otherwise)
        Assigned(*s.otherwise, assigned);
    Loop carry = CarryAssigned(assigned, s.loc);
    if (!m_frames.empty() && (Returns(*s.then) || (s.otherwise && Returns(*s.otherwise)))) {
        const size_t n = m_frames.back().retval.size();
        for (size_t at = 0; at < n; at += 4)
            carry.retSlots.push_back(m_b.NewLoopVar(int(std::min<size_t>(4, n - at))));
        carry.returnedSlot = m_b.NewLoopVar(1);
    }
    // Gives the registers the values from before the if, so a variable holds the right one when
    // the arm that runs does not change it, or when there is no else.
    WriteBack(carry);
    std::map<const VarDecl*, RValue> before;
    for (const auto& [v, slots] : carry.carried)
        before[v] = m_vars[v];
    const Frame frameBefore = m_frames.empty() ? Frame{} : m_frames.back();
    // What the builder shares while lowering an arm is dropped at the arm's end, since neither the
    // other arm nor the code after the if may rely on instructions that did not run.
    const auto shared = m_b.SaveShared();
    if (boolUniform >= 0)
        m_b.IfBool(boolUniform);
    else
        IfOn(*s.expr, cond);
    auto arm = [&](const Stmt& body) {
        m_mask = entry;
        UpdateMask(entry);
        Statement(body);
        m_mask = entry;
        UpdateMask(entry);
        Loop changed;
        changed.retSlots = carry.retSlots;
        changed.returnedSlot = carry.returnedSlot;
        for (const auto& [v, slots] : carry.carried) {
            const RValue& now = m_vars[v];
            const RValue& was = before[v];
            bool same = now.c.size() == was.c.size();
            // Compares where each component comes from and not its number: equal value, component
            // and sign mean that the arm left the variable alone, and the register already holds
            // it.
            for (size_t k = 0; same && k < now.c.size(); ++k)
                same = now.c[k].value == was.c[k].value && now.c[k].comp == was.c[k].comp &&
                       now.c[k].neg == was.c[k].neg;
            if (!same)
                changed.carried.push_back({v, slots});
        }
        WriteBack(changed);
        // The other arm starts from the values before the if.
        for (const auto& [v, slots] : carry.carried)
            m_vars[v] = before[v];
        if (carry.returnedSlot >= 0) {
            m_frames.back().retval = frameBefore.retval;
            m_frames.back().returned = frameBefore.returned;
        }
        m_b.RestoreShared(shared);
    };
    // The instruction tests the uniform itself, so for `if (!b)` the then arm goes into the else
    // part. Without an else arm the first part stays empty.
    const Stmt* first = negated ? s.otherwise.get() : s.then.get();
    const Stmt* second = negated ? s.then.get() : s.otherwise.get();
    if (first)
        arm(*first);
    if (second) {
        m_b.Else();
        arm(*second);
    }
    m_b.EndIf();
    // From here on the variables are register values, even those that were constants before the
    // if.
    ReadBack(carry);
    m_mask = entry;
    UpdateMask(entry); // what follows is masked by the returned flag
}

// Emits the body once between LoopBegin and LoopEnd. The carried variables are written to
// registers before the loop, read at the top of the body, and written again before each way out
// and at the end of the body. With a count from a uniform or a constant, no condition is emitted.
void Lowerer::DynamicLoop(const Stmt& s, int uniformCount, int constantCount) {
    const RValue entry = m_mask;
    // Variables the loop assigns that live outside it are carried in loop registers.
    std::set<const VarDecl*> assigned;
    Assigned(*s.then, assigned);
    if (s.step)
        Assigned(*s.step, assigned);
    if (s.expr)
        Assigned(*s.expr, assigned);
    Loop loop = CarryAssigned(assigned, s.loc);
    loop.dynamic = true;
    if (!m_frames.empty() && Returns(*s.then)) {
        const size_t n = m_frames.back().retval.size();
        for (size_t at = 0; at < n; at += 4)
            loop.retSlots.push_back(m_b.NewLoopVar(int(std::min<size_t>(4, n - at))));
        loop.returnedSlot = m_b.NewLoopVar(1);
    }
    WriteBack(loop);
    auto shared = m_b.SaveShared();
    // A counted loop ends by its count. The others are given 255 iterations as the count and end
    // through the BreakIf on their condition.
    const bool counted = uniformCount >= 0 || constantCount > 0;
    if (uniformCount >= 0)
        m_b.LoopBeginUniform(uniformCount);
    else
        m_b.LoopBegin(constantCount > 0 ? constantCount : 255);
    // The body must be lowered with the register contents and not with the values known before the
    // loop, which hold for the first iteration alone and might fold to constants.
    ReadBack(loop);
    m_loops.push_back(loop);
    const RValue active = entry.c.empty() ? m_b.Const(1.0f) : entry;
    // Lanes inactive at entry count as having failed the condition, so they leave at once. The
    // variables are in their registers at this point, from before the loop or from the end of the
    // last iteration.
    if (s.kind != StmtKind::Do && s.expr && !counted)
        m_b.BreakIf(m_b.Not(m_b.And(active, Expr_(*s.expr))));
    Statement(*s.then);
    // Clearing the flag before the mask is derived again lets the lanes that continued take part
    // in the step.
    m_loops.back().continued = {};
    m_mask = entry;
    UpdateMask(entry);
    if (s.step)
        Expr_(*s.step);
    // Stores the values for the next iteration. It has to come after the step and before the
    // breaks below, because the code after the loop reads the same registers.
    WriteBack(m_loops.back());
    // Lanes that returned in a loop nested in this one leave here.
    if (loop.returnedSlot >= 0 && !m_frames.back().returned.c.empty())
        m_b.BreakIf(m_frames.back().returned);
    if (s.kind == StmtKind::Do && s.expr)
        m_b.BreakIf(m_b.Not(m_b.And(active, Expr_(*s.expr))));
    m_b.LoopEnd();
    // Values shared inside the body are forgotten, and the variables are then read from the
    // registers again, since the loop may have ended in any iteration.
    m_b.RestoreShared(std::move(shared));
    ReadBack(m_loops.back());
    m_loops.pop_back();
    m_mask = entry;
    UpdateMask(entry);
}

// ---------------------------------------------------------------------------------------------
// Entry points: inputs, outputs, uniforms.

struct EntryIO {
    Lowerer& l;
    Builder& b;
    Diagnostics& diag;
    const ProfileInfo& prof;
    // The usage and index pairs written so far; used to refuse an output written twice and, at the
    // end, to check that a vertex shader wrote its position.
    std::set<std::pair<int, int>> outputsWritten;

    // Before ps_3_0 a pixel shader can read COLOR0 and COLOR1 and TEXCOORD0 to TEXCOORD7. A vertex
    // shader may name any of the known usages.
    bool CheckInput(int usage, int index, const SourceLoc& loc, const std::string& sem) {
        bool ok = true;
        if (prof.ps && !prof.sm3)
            ok = (usage == int(shader::Usage::Color) && index < 2) ||
                 (usage == int(shader::Usage::TexCoord) && index < 8);
        else if (prof.ps)
            ok = usage != int(shader::Usage::Position) || true;
        else
            ok = usage < int(shader::kUsageCount);
        if (!ok)
            l.Error(loc, kBadSemantic, "invalid input semantic '" + sem + "'");
        return ok;
    }
    // The index matters as much as the usage: a pixel shader may write COLOR0 to COLOR3 but just
    // DEPTH0, and a vertex shader before vs_3_0 writes COLOR0 and COLOR1 but only POSITION0.
    bool CheckOutput(int usage, int index, const SourceLoc& loc, const std::string& sem) {
        bool ok;
        if (prof.ps)
            ok = (usage == int(shader::Usage::Color) && index < 4) ||
                 (usage == int(shader::Usage::Depth) && index == 0);
        else if (prof.sm3)
            ok = usage < int(shader::kUsageCount);
        else
            ok = (usage == int(shader::Usage::Position) && index == 0) ||
                 (usage == int(shader::Usage::Color) && index < 2) ||
                 (usage == int(shader::Usage::TexCoord) && index < 8) ||
                 (usage == int(shader::Usage::Fog) && index == 0) ||
                 (usage == int(shader::Usage::PSize) && index == 0);
        if (!ok)
            l.Error(loc, kBadSemantic, "invalid output semantic '" + sem + "'");
        return ok;
    }

    // One register of an input or output: its semantic and, for each register component in
    // order, the value component it carries.
    struct IoRegister {
        int usage, index;
        std::vector<size_t> comps;
    };
    // The registers a value of type t takes from semantic (usage, index) on: a vector one, a
    // matrix one per column (per row when row_major), an array's elements one after another.
    bool IoLayout(const Type& t, int usage, int index, size_t offset, std::vector<IoRegister>& out,
                  const SourceLoc& loc) {
        if (t.kind == Type::Kind::Array && t.element && t.element->IsNumeric()) {
            const size_t first = out.size();
            if (!IoLayout(*t.element, usage, index, offset, out, loc))
                return false;
            // The first element shows how many registers one element takes, and the others follow
            // at that distance. Two float4x4 elements from TEXCOORD1 on take 1 to 4 and 5 to 8,
            // with value components 0 to 15 and 16 to 31.
            const int per = int(out.size() - first);
            const size_t comps = size_t(t.element->Components());
            for (int k = 1; k < t.arraySize; ++k)
                if (!IoLayout(*t.element, usage, index + k * per, offset + size_t(k) * comps, out,
                              loc))
                    return false;
            return true;
        }
        if (!t.IsNumeric()) {
            l.Error(loc, kBadSemantic, "unsupported input or output type '" + TypeName(t) + "'");
            return false;
        }
        const int rows = t.Rows(), cols = t.Cols();
        const bool byRow = t.kind != Type::Kind::Matrix || t.majority == 1;
        // The value is stored row by row, so a register for a column picks every cols-th
        // component: with 3 rows and 2 columns, register 0 carries components 0, 2, 4 and register
        // 1 carries 1, 3, 5.
        for (int r = 0; r < (byRow ? rows : cols); ++r) {
            IoRegister reg{usage, index + r, {}};
            for (int k = 0; k < (byRow ? cols : rows); ++k)
                reg.comps.push_back(offset + size_t(byRow ? r * cols + k : k * cols + r));
            out.push_back(reg);
        }
        return true;
    }

    // The value of an input of type t with the given semantic.
    RValue Input(const Type& t, const std::string& sem, const SourceLoc& loc) {
        // A struct is read member by member, each with its own semantic; one given to the struct
        // itself is not used. The pieces are joined in member order, which is the order Member
        // expressions count in.
        if (t.kind == Type::Kind::Struct) {
            RValue r;
            for (const StructMember& m : t.members) {
                const RValue v = Input(*m.type, m.semantic, m.loc);
                r.c.insert(r.c.end(), v.c.begin(), v.c.end());
            }
            return r;
        }
        int usage, index;
        if (sem.empty()) {
            l.Error(loc, kMissingSemantic, "input parameter missing semantics");
            return l.Zero(t);
        }
        if (!ParseSemanticName(sem, usage, index)) {
            l.Error(loc, kBadSemantic, "invalid input semantic '" + sem + "'");
            return l.Zero(t);
        }
        // A pixel shader's SV_Position is the pixel's position on the screen.
        if (prof.ps && prof.sm3 && usage == int(shader::Usage::Position) &&
            (sem.size() > 3 && std::toupper(static_cast<unsigned char>(sem[0])) == 'S' &&
             std::toupper(static_cast<unsigned char>(sem[1])) == 'V' && sem[2] == '_'))
            usage = kUsageVPos;
        // The pixel position and the face are special inputs that take no numbered register, so
        // they bypass the layout below and are limited to one register of up to four components.
        if (usage == kUsageVPos || usage == kUsageVFace) {
            if (!prof.ps || !prof.sm3) {
                l.Error(loc, kBadSemantic, "invalid input semantic '" + sem + "': ps_3_0 only");
                return l.Zero(t);
            }
            if (!t.IsNumeric() || t.Components() > 4) {
                l.Error(loc, kBadSemantic, "unsupported input type '" + TypeName(t) + "'");
                return l.Zero(t);
            }
            RValue reg = b.Input(usage, 0);
            reg.c.resize(size_t(t.Components()));
            return reg;
        }
        std::vector<IoRegister> regs;
        if (!IoLayout(t, usage, index, 0, regs, loc))
            return l.Zero(t);
        RValue r = l.Zero(t);
        for (const IoRegister& io : regs) {
            if (!CheckInput(io.usage, io.index, loc, sem))
                return l.Zero(t);
            const RValue reg = b.Input(io.usage, io.index);
            // Puts the register's components where the layout says they belong in the value, which
            // undoes the column order of a matrix.
            for (size_t k = 0; k < io.comps.size(); ++k)
                r.c[io.comps[k]] = reg.c[k];
        }
        return r;
    }

    // `offset` is where this part begins in the flat value `v`, so members need no copies: in
    // {float4 pos; float2 uv}, pos is written from 0 and uv from 4.
    void Output(const Type& t, const std::string& sem, const RValue& v, size_t offset,
                const SourceLoc& loc) {
        if (t.kind == Type::Kind::Struct) {
            size_t at = offset;
            for (const StructMember& m : t.members) {
                Output(*m.type, m.semantic, v, at, m.loc);
                at += size_t(m.type->Components());
            }
            return;
        }
        int usage, index;
        if (sem.empty()) {
            l.Error(loc, kMissingSemantic, "output missing semantics");
            return;
        }
        if (!ParseSemanticName(sem, usage, index)) {
            l.Error(loc, kBadSemantic, "invalid output semantic '" + sem + "'");
            return;
        }
        std::vector<IoRegister> regs;
        if (!IoLayout(t, usage, index, offset, regs, loc))
            return;
        for (const IoRegister& io : regs) {
            if (!CheckOutput(io.usage, io.index, loc, sem))
                return;
            // Checked per register and not per semantic name, so an array that runs into the
            // register of a later member is caught as well.
            if (!outputsWritten.insert({io.usage, io.index}).second) {
                l.Error(loc, kBadSemantic, "output semantic '" + sem + "' used more than once");
                return;
            }
            RValue part;
            for (size_t k : io.comps)
                part.c.push_back(v.c[k]);
            if (usage == int(shader::Usage::Depth) || usage == int(shader::Usage::Fog) ||
                usage == int(shader::Usage::PSize))
                part.c.resize(1);
            b.Output(io.usage, io.index, part);
        }
    }
};

} // namespace

// Binds each parameter of the entry point to a constant, a uniform, zeros or an input, inlines the
// function through Call(), and writes its return value and out parameters as outputs. `result.ok`
// becomes true only at the end; the early returns leave a program that must not be used.
LowerResult Lower(const Program& program, const FunctionDecl& entry, std::span<const Value> args,
                  const ProfileInfo& profile, const CompileOptions& options, Diagnostics& diag) {
    LowerResult result;
    Builder b(result.program, profile, options.optimize);
    Lowerer l(b, diag);
    // The right side of an assignment is evaluated first since C++17, so the size does not yet
    // count the new entry and the first global gets 0. The entry's parameters continue the
    // numbering.
    for (const auto& g : program.globals)
        l.declOrder[g.get()] = int(l.declOrder.size());
    for (const auto& p : entry.params)
        l.declOrder[p.get()] = int(l.declOrder.size());
    EntryIO io{l, b, diag, profile, {}};

    if (args.size() > entry.params.size()) {
        diag.Error(entry.loc, kWrongArgCount,
                   "'" + entry.name + "': too many arguments for the entry point");
        return result;
    }
    std::vector<RValue> params;
    std::vector<const Expr*> none;
    // `compile ps_2_0 PS(1, 2)` binds the uniform parameters in order; without any marked
    // uniform, the leading parameters.
    std::vector<int> argOf(entry.params.size(), -1);
    {
        size_t next = 0;
        for (size_t i = 0; i < entry.params.size() && next < args.size(); ++i)
            if (entry.params[i]->isUniform)
                argOf[i] = int(next++);
        // Arguments left over mean that the marked uniforms are too few, so the first matching is
        // dropped and all arguments go by position. The count check above keeps the index in
        // range.
        if (next < args.size()) {
            argOf.assign(entry.params.size(), -1);
            for (size_t i = 0; i < args.size(); ++i)
                argOf[i] = int(i);
        }
    }
    for (size_t i = 0; i < entry.params.size(); ++i) {
        const VarDecl& p = *entry.params[i];
        RValue v;
        if (argOf[i] >= 0) {
            const Value& a = args[size_t(argOf[i])];
            if (a.kind != Value::Kind::Numbers) {
                diag.Error(entry.loc, kTypeMismatch,
                           "'" + entry.name + "': argument " + std::to_string(i + 1) +
                               " must be a literal value");
                return result;
            }
            v = b.Const(std::vector<float>(a.numbers.begin(), a.numbers.end()));
            // A single number fills all components of the parameter; a shorter list is padded with
            // zeros and a longer one is cut.
            if (v.size() == 1)
                v = b.Splat(v, size_t(p.type->Components()));
            v.c.resize(size_t(p.type->Components()), b.Const(0.0f).c[0]);
        } else if (p.isUniform || p.type->IsSampler()) {
            // The dollar sign keeps the parameter's name apart from that of a global, as an
            // identifier in the source cannot begin with it in this lexer.
            const int u = l.UniformFor(p, "$" + p.name);
            if (b.program().uniforms[size_t(u)].sampler) {
                v.object = u;
            } else {
                std::vector<int> slots;
                ir::UniformLayout(*p.type, slots);
                for (int s : slots)
                    v.c.push_back(b.Uniform(u, s / 4).c[size_t(s % 4)]);
            }
        } else if (p.dir == ParamDir::Out) {
            v = l.Zero(*p.type);
        } else {
            v = io.Input(*p.type, p.semantic, p.loc);
        }
        params.push_back(v);
    }
    if (l.Failed())
        return result;
    // The argument expressions are empty, so Call() copies nothing back, and the final values of
    // the parameters remain in its variable map for the loop below.
    const RValue ret = l.Call(entry, none, params, entry.loc);
    if (l.Failed())
        return result;
    if (entry.returnType->kind != Type::Kind::Void)
        io.Output(*entry.returnType, entry.returnSemantic, ret, 0, entry.loc);
    // Out parameters: their final values, captured by a second look at the variables.
    for (size_t i = 0; i < entry.params.size(); ++i) {
        const VarDecl& p = *entry.params[i];
        if (p.dir == ParamDir::In)
            continue;
        // Re-read the parameter's value after the body ran.
        Expr ref;
        // Builds a name expression for the parameter, so the usual path through Expr_() fetches
        // its last value. The const_cast is needed for the field's type alone; nothing is written
        // through it.
        ref.kind = ExprKind::Name;
        ref.var = const_cast<VarDecl*>(&p);
        ref.type = p.type;
        const RValue v = l.Expr_(ref);
        io.Output(*p.type, p.semantic, v, 0, p.loc);
    }
    if (l.Failed() || diag.HasErrors())
        return result;
    if (!profile.ps && !io.outputsWritten.count({int(shader::Usage::Position), 0})) {
        diag.Error(entry.loc, kMissingSemantic,
                   "'" + entry.name +
                       "': vertex shader must minimally write all four components of POSITION");
        return result;
    }
    result.ok = true;
    return result;
}

// Runs the ordinary lowering on a throwaway program and asks whether the result folded to a
// constant, so constants follow the same arithmetic as shader code. Errors go to a private list:
// the caller sees false and no message.
bool EvaluateConstant(const Expr& e, std::vector<float>& out,
                      const std::function<bool(const VarDecl&, std::vector<float>&)>& lookup) {
    ir::Program scratch;
    Builder b(scratch, GetProfileInfo(Profile::vs_3_0), true);
    Diagnostics quiet;
    Lowerer l(b, quiet);
    l.constMode = true;
    l.lookup = lookup;
    RValue r;
    if (e.kind == ExprKind::InitList) {
        // The list is flattened in order without conversion, as there is no target type here to
        // convert to or to pad for.
        std::function<void(const Expr&)> add = [&](const Expr& x) {
            for (const auto& a : x.args) {
                if (a->kind == ExprKind::InitList) {
                    add(*a);
                    continue;
                }
                const RValue v = l.Expr_(*a);
                r.c.insert(r.c.end(), v.c.begin(), v.c.end());
            }
        };
        add(e);
    } else {
        r = l.Expr_(e);
    }
    if (l.Failed() || quiet.HasErrors())
        return false;
    return b.IsConst(r, &out);
}

// Unlike a plain constant, a default may refer to other globals that have initializers, which are
// evaluated through this function again. For `float a = a;` the calls nest until the depth passes
// 16, and false then travels back through all of them.
bool EvaluateDefault(const Expr& e, std::vector<float>& out) {
    // Bounded: a default may name its own variable.
    static thread_local int depth = 0;
    if (depth > 16)
        return false;
    ++depth;
    const bool ok = EvaluateConstant(e, out, [](const VarDecl& v, std::vector<float>& values) {
        return v.isGlobal && v.init && !v.type->IsObject() && EvaluateDefault(*v.init, values);
    });
    --depth;
    return ok;
}

} // namespace pd::hlsl

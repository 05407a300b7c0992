// The compiler's entry points and the order of its passes. ParseEffect runs the front end once
// (preprocess, parse, analyse) and describes the effect; Module::Compile runs the back end for
// one entry function and profile (lower, allocate registers, emit, validate).
#include "platform/hlsl/Compiler.h"

#include "platform/d3d9/shader/Validator.h"
#include "platform/hlsl/Emitter.h"
#include "platform/hlsl/Optimizer.h"
#include "platform/hlsl/PreshaderSplit.h"
#include "platform/hlsl/Parser.h"
#include "platform/hlsl/Preprocessor.h"
#include "platform/hlsl/Semantic.h"

#include <cmath>
#include <cstdint>

namespace pd::hlsl {

// ---- profiles -------------------------------------------------------------------------------

bool ParseProfile(std::string_view name, Profile& out) {
    // The ps_1_x names compile as ps_2_0, so a name does not always survive the round trip:
    // "ps_1_4" comes back from ProfileName as "ps_2_0". Matching is exact and case-sensitive, and
    // an unknown name returns false with out untouched.
    static const std::pair<const char*, Profile> names[] = {
        {"vs_1_1", Profile::vs_1_1}, {"vs_2_0", Profile::vs_2_0}, {"vs_2_a", Profile::vs_2_a},
        {"vs_3_0", Profile::vs_3_0}, {"ps_2_0", Profile::ps_2_0}, {"ps_2_a", Profile::ps_2_a},
        {"ps_2_b", Profile::ps_2_b}, {"ps_3_0", Profile::ps_3_0}, {"ps_1_1", Profile::ps_2_0},
        {"ps_1_2", Profile::ps_2_0}, {"ps_1_3", Profile::ps_2_0}, {"ps_1_4", Profile::ps_2_0}};
    for (const auto& [n, p] : names)
        if (name == n) {
            out = p;
            return true;
        }
    return false;
}

const char* ProfileName(Profile p) {
    switch (p) {
    case Profile::vs_1_1:
        return "vs_1_1";
    case Profile::vs_2_0:
        return "vs_2_0";
    case Profile::vs_2_a:
        return "vs_2_a";
    case Profile::vs_3_0:
        return "vs_3_0";
    case Profile::ps_2_0:
        return "ps_2_0";
    case Profile::ps_2_a:
        return "ps_2_a";
    case Profile::ps_2_b:
        return "ps_2_b";
    case Profile::ps_3_0:
        return "ps_3_0";
    }
    // Reached just for a value outside the cases above; having no default label lets a compiler
    // warn when a new profile is added but not listed.
    return "?";
}

bool IsPixelProfile(Profile p) {
    return p == Profile::ps_2_0 || p == Profile::ps_2_a || p == Profile::ps_2_b ||
           p == Profile::ps_3_0;
}

// The token cannot be turned back into a profile: ps_2_a and ps_2_b both give version 2.1, so code
// that must tell them apart has to carry the Profile itself.
DWORD ProfileVersionToken(Profile p) {
    switch (p) {
    case Profile::vs_1_1:
        return D3DVS_VERSION(1, 1);
    case Profile::vs_2_0:
        return D3DVS_VERSION(2, 0);
    case Profile::vs_2_a:
        return D3DVS_VERSION(2, 1);
    case Profile::vs_3_0:
        return D3DVS_VERSION(3, 0);
    case Profile::ps_2_0:
        return D3DPS_VERSION(2, 0);
    case Profile::ps_2_a:
    case Profile::ps_2_b:
        return D3DPS_VERSION(2, 1);
    case Profile::ps_3_0:
        return D3DPS_VERSION(3, 0);
    }
    return 0;
}

// ---- preshader ------------------------------------------------------------------------------

void Preshader::Run(const float* inputs4, float* constants4, size_t constantRegisters) const {
    // Temporaries start at zero on each run, so nothing carries over from one run to the next and
    // a temp read before it is written gives 0.
    std::vector<float> t(size_t(temps), 0.0f);
    // Operand indices count floats, not registers: with 3 input registers the valid indices are 0
    // to 11, and index 6 is component 2 of register 1. Reads outside the range give 0 instead of
    // touching memory.
    const size_t inputCount = size_t(inputRegisters) * 4;
    auto read = [&](const Operand& o) -> float {
        switch (o.kind) {
        case Operand::Kind::Input:
            return o.index >= 0 && size_t(o.index) < inputCount ? inputs4[o.index] : 0.0f;
        case Operand::Kind::Temp:
            return o.index >= 0 && size_t(o.index) < t.size() ? t[size_t(o.index)] : 0.0f;
        default:
            return o.literal;
        }
    };
    for (const Instruction& ins : code) {
        // The three operands are fetched before the result is stored, so an instruction may write
        // the same temp it reads. They are fetched for one-operand operations too, which is
        // harmless because read checks the index of inputs and temps.
        const float a = read(ins.src[0]), b = read(ins.src[1]), c = read(ins.src[2]);
        float r = 0;
        switch (ins.op) {
        case Op::Mov:
            r = a;
            break;
        case Op::Neg:
            r = -a;
            break;
        case Op::Add:
            r = a + b;
            break;
        case Op::Mul:
            r = a * b;
            break;
        case Op::Div:
            r = a / b;
            break;
        case Op::Min:
            // The comparison is false when either side is NaN, so b is returned; Max below behaves
            // the same way. Swapping the operands would change that result.
            r = a < b ? a : b;
            break;
        case Op::Max:
            r = a >= b ? a : b;
            break;
        case Op::Rcp:
            r = 1.0f / a;
            break;
        case Op::Rsq:
            // Takes the magnitude first, so -4 gives 0.5 and not NaN; zero gives infinity. Log2
            // and Pow drop the sign in the same way, while Sqrt does not.
            r = 1.0f / std::sqrt(std::fabs(a));
            break;
        case Op::Sqrt:
            r = std::sqrt(a);
            break;
        case Op::Frc:
            r = a - std::floor(a);
            // The result is measured up from the floor, so it is not negative for negative input:
            // -0.25 gives -0.25 - (-1) = 0.75.
            break;
        case Op::Floor:
            r = std::floor(a);
            break;
        case Op::Exp2:
            r = std::exp2(a);
            break;
        case Op::Log2:
            r = std::log2(std::fabs(a));
            break;
        case Op::Pow:
            // The sign of the base is lost even for odd powers: -2 to the power 3 gives 8.
            r = std::pow(std::fabs(a), b);
            break;
        case Op::Sin:
            r = std::sin(a);
            break;
        case Op::Cos:
            r = std::cos(a);
            break;
        case Op::Abs:
            r = std::fabs(a);
            break;
        case Op::Lt:
            r = a < b ? 1.0f : 0.0f;
            break;
        case Op::Ge:
            r = a >= b ? 1.0f : 0.0f;
            break;
        case Op::Eq:
            r = a == b ? 1.0f : 0.0f;
            break;
        case Op::Ne:
            r = a != b ? 1.0f : 0.0f;
            break;
        case Op::Cmp:
            // Zero selects b. A NaN fails the comparison and selects c.
            r = a >= 0 ? b : c;
            break;
        case Op::Mad:
            r = a * b + c;
            break;
        case Op::Atan2:
            r = std::atan2(a, b);
            break;
        case Op::Fmod:
            // The result takes the sign of a: -5.5 and 2 give -1.5, unlike a remainder built from
            // Floor, which would give 0.5.
            r = std::fmod(a, b);
            break;
        case Op::Ceil:
            r = std::ceil(a);
            break;
        case Op::Sign:
            r = a > 0 ? 1.0f : a < 0 ? -1.0f : 0.0f;
            break;
        }
        // An output index takes priority over a temp, and a result sent to an output is not also
        // kept in a temp. Outputs are float indices as well: 9 is component 1 of register 2. A
        // write past constantRegisters is dropped, so a short constant array is not overrun.
        if (ins.output >= 0) {
            if (size_t(ins.output) < constantRegisters * 4)
                constants4[ins.output] = r;
        } else if (ins.temp >= 0 && size_t(ins.temp) < t.size()) {
            t[size_t(ins.temp)] = r;
        }
    }
}

// ---- module ---------------------------------------------------------------------------------

struct Module::Impl {
    // Declared first so that it is destroyed last: members go in reverse order, and the tree in
    // program holds locations that point at these names.
    Diagnostics diag; // owns the file names every SourceLoc points at
    std::unique_ptr<Program> program;
    CompileOptions options;
    EffectDesc desc;
    // Borrowed pointers into the tree owned by program. Value::expression is an index into this
    // list, so entries must keep their positions and the tree must stay alive for
    // Module::Evaluate.
    std::vector<const Expr*> expressions;
    // Kept for the message Compile builds when no entry function is found, as there is then no
    // source location to take a name from.
    std::string fileName;
};

Module::Module(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// Defined here because Impl is a complete type from this file's definition onwards.
Module::~Module() = default;
const EffectDesc& Module::Description() const {
    return m_impl->desc;
}

namespace {

// Exact evaluation of integer constant expressions: int and bool literals, `{ }` lists, int and
// bool constructors and casts, const globals, unary - + ! and binary + - *.
// The general evaluator computes in float, which rounds 32-bit integers above 2^24 (colours,
// masks); this one refuses anything involving a float and anything beyond 32 bits.
constexpr int64_t kExactLimit = int64_t(1) << 32;

bool IsIntegerBase(BaseType b) {
    return b == BaseType::Int || b == BaseType::Uint || b == BaseType::Bool;
}

// The limit of 2^32 on both sides covers signed and unsigned 32-bit values, and a double holds
// integers of that size exactly, so the later move into doubles loses nothing.
bool ExactInRange(int64_t x) {
    return x >= -kExactLimit && x <= kExactLimit;
}

// Declared ahead because ExactScalar and ExactIntegers call each other. Values are appended to
// out, and a failure part way through a list can leave some behind, so callers must discard out
// when this returns false.
bool ExactIntegers(const Expr& e, std::vector<int64_t>& out, int depth = 0);

// Collects into its own vector so that the count can be checked: an operand that yields several
// values, or none, is refused, and out is written on success alone.
bool ExactScalar(const Expr& e, int64_t& out, int depth) {
    std::vector<int64_t> v;
    if (!ExactIntegers(e, v, depth) || v.size() != 1)
        return false;
    out = v[0];
    return true;
}

// Works on operands already within the limit, so a sum or difference is at most 2^33 in size and
// cannot overflow 64 bits. Other operators, division among them, are refused and leave the result
// to the float evaluator.
bool ExactBinary(const std::string& op, int64_t a, int64_t b, int64_t& r) {
    if (op == "+")
        r = a + b;
    else if (op == "-")
        r = a - b;
    else if (op == "*") {
        // The size is tested in double before multiplying, because 2^32 * 2^32 = 2^64 would
        // overflow int64_t, which is undefined behaviour. Testing r afterwards would be too late.
        if (std::fabs(double(a) * double(b)) > double(kExactLimit))
            return false;
        r = a * b;
    } else {
        return false;
    }
    return ExactInRange(r);
}

bool ExactIntegers(const Expr& e, std::vector<int64_t>& out, int depth) {
    // Bounds the recursion, which also runs through the initialisers of const globals. Reaching
    // the bound is not an error in itself; EvaluateNumbers then keeps the float values.
    if (depth > 64)
        return false;
    switch (e.kind) {
    case ExprKind::Literal:
        // A mask such as 0xFFFFFFFF is 4294967295, just inside the limit, and passes; as a float
        // it would round to 4294967296.
        if (!IsIntegerBase(e.litBase) || e.number != std::floor(e.number) ||
            std::fabs(e.number) > double(kExactLimit))
            return false;
        out.push_back(int64_t(e.number));
        return true;
    case ExprKind::InitList:
        for (const auto& a : e.args)
            if (!ExactIntegers(*a, out, depth + 1))
                return false;
        return true;
    case ExprKind::Name:
        // Yields the initialiser's own values without widening them to the declared type: an int3
        // set from a single 1 gives one value here. When the name is the whole expression, the
        // count check in EvaluateNumbers catches such a difference.
        return e.var && e.var->isConst && e.var->init && e.var->type &&
               IsIntegerBase(e.var->type->base) && ExactIntegers(*e.var->init, out, depth + 1);
    case ExprKind::Construct:
    case ExprKind::Cast: {
        if (!e.targetType || !e.targetType->IsNumeric() || !IsIntegerBase(e.targetType->base))
            return false;
        // Arguments are flattened into one list, so int4(1, int3(2, 3, 4)) collects 1, 2, 3, 4. A
        // separate list is needed because out may already hold values from an enclosing list.
        std::vector<int64_t> parts;
        for (const auto& a : e.args)
            if (!ExactIntegers(*a, parts, depth + 1))
                return false;
        const size_t n = size_t(e.targetType->Components());
        // One value fills the whole type, so int3(5) becomes 5, 5, 5. This has to come before the
        // shortage test below, which would otherwise refuse it; int3(1, 2) is still refused.
        if (parts.size() == 1 && n > 1)
            parts.resize(n, parts[0]);
        if (parts.size() < n)
            return false;
        parts.resize(n); // a cast to a smaller type keeps the leading components
        // Bool targets hold 0 or 1, so a cast of -7 to bool stores 1.
        for (int64_t& x : parts)
            if (e.targetType->base == BaseType::Bool)
                x = x != 0;
        out.insert(out.end(), parts.begin(), parts.end());
        return true;
    }
    // The operand must be a single value. Postfix operators are refused up front, and prefix ++ or
    // -- falls through to the final refusal, since neither is a plain constant.
    case ExprKind::Unary: {
        int64_t a = 0;
        if (e.postfix || !ExactScalar(*e.args[0], a, depth + 1))
            return false;
        if (e.text == "-")
            a = -a;
        else if (e.text == "!")
            a = a == 0;
        else if (e.text != "+")
            return false;
        out.push_back(a);
        return true;
    }
    // Both sides must be scalar; arithmetic on vectors is left to the float evaluator.
    case ExprKind::Binary: {
        int64_t a = 0, b = 0, r = 0;
        if (!ExactScalar(*e.args[0], a, depth + 1) || !ExactScalar(*e.args[1], b, depth + 1) ||
            !ExactBinary(e.text, a, b, r))
            return false;
        out.push_back(r);
        return true;
    }
    default:
        return false;
    }
}

// Evaluates a constant: exactly when it is integral (`integral` is then true), otherwise with
// the general evaluator's float values.
bool EvaluateNumbers(const Expr& e, std::vector<double>& out, bool& integral,
                     bool isDefault = false) {
    // The float evaluator runs first and decides both success and the expected number of values.
    // The exact values replace its floats when the counts agree: 16777217 comes out of the float
    // path as 16777216 but is kept here. On failure out is empty and integral is false.
    out.clear();
    integral = false;
    std::vector<float> floats;
    if (!(isDefault ? EvaluateDefault(e, floats) : EvaluateConstant(e, floats)))
        return false;
    std::vector<int64_t> exact;
    if (ExactIntegers(e, exact) && exact.size() == floats.size()) {
        out.assign(exact.begin(), exact.end());
        integral = true;
    } else {
        out.assign(floats.begin(), floats.end());
    }
    return true;
}

// Tries the forms in order: those recognised by their syntax, then numbers, and last an expression
// stored for later evaluation. The order matters, because a name or flag list must keep its text
// and not be reduced to a number. Analysis must have run, as the choice rests on resolved
// variables and types.
Value ToValue(const Expr& e, Module::Impl& m) {
    Value v;
    switch (e.kind) {
    case ExprKind::Null:
        v.kind = Value::Kind::Null;
        return v;
    case ExprKind::Compile: {
        v.kind = Value::Kind::Compile;
        ParseProfile(e.profile, v.profile);
        v.text = e.text;
        for (const auto& a : e.args)
            v.args.push_back(ToValue(*a, m));
        return v;
    }
    case ExprKind::Binary:
        // The Void type is what marks a flag list; a bar between numeric operands falls through to
        // evaluation. Since the operands are converted recursively, A | B | C ends up as the
        // single text "A | B | C".
        if (e.text == "|" && e.type && e.type->kind == Type::Kind::Void) {
            // Flags: the names joined by bars, as written.
            const Value a = ToValue(*e.args[0], m), b = ToValue(*e.args[1], m);
            v.kind = Value::Kind::Identifier;
            v.text = a.text + " | " + b.text;
            return v;
        }
        break;
    case ExprKind::Name:
        // A resolved name becomes a reference even when it is a const number, so the reader gets
        // the variable and not its value. A name with no variable is passed on as written.
        if (e.var) {
            v.kind = Value::Kind::Reference;
            v.text = e.var->name;
        } else {
            v.kind = Value::Kind::Identifier;
            v.text = e.text;
        }
        return v;
    case ExprKind::Literal:
        if (e.litBase == BaseType::String) {
            v.kind = Value::Kind::String;
            v.text = e.text;
            return v;
        }
        break;
    default:
        break;
    }
    // A cast around an object variable adds nothing to the description, so the cast is dropped and
    // the variable is referenced directly.
    if (e.kind == ExprKind::Cast && e.args[0]->kind == ExprKind::Name && e.args[0]->var &&
        e.args[0]->type && e.args[0]->type->IsObject()) {
        v.kind = Value::Kind::Reference;
        v.text = e.args[0]->var->name;
        return v;
    }
    if (EvaluateNumbers(e, v.numbers, v.integral)) {
        v.kind = Value::Kind::Numbers;
        return v;
    }
    v.numbers.clear();
    v.kind = Value::Kind::Expression;
    // The index is taken before the push, so the first stored expression gets 0. It is what the
    // caller later passes to Module::Evaluate.
    v.expression = int(m.expressions.size());
    m.expressions.push_back(&e);
    return v;
}

std::vector<StateAssignment> ToStates(const std::vector<StateAssign>& states, Module::Impl& m) {
    std::vector<StateAssignment> out;
    for (const StateAssign& s : states) {
        StateAssignment a;
        a.name = s.name;
        a.index = s.index;
        a.line = s.loc.line;
        a.column = s.loc.column;
        // An assignment without a value keeps a default-constructed Value, and still takes its
        // place in the list so that source order is preserved.
        if (s.value)
            a.value = ToValue(*s.value, m);
        out.push_back(std::move(a));
    }
    return out;
}

std::vector<Annotation> ToAnnotations(const std::vector<std::unique_ptr<VarDecl>>& anns,
                                      Module::Impl& m) {
    std::vector<Annotation> out;
    for (const auto& a : anns) {
        Annotation x;
        x.name = a->name;
        x.type = PublicType(*a->type);
        if (a->init)
            x.value = ToValue(*a->init, m);
        out.push_back(std::move(x));
    }
    return out;
}

// Turns the analysed tree into the public description, keeping declaration order. It also fills
// m.expressions through ToValue, so it should run once per module.
void Describe(Module::Impl& m) {
    EffectDesc& d = m.desc;
    for (const auto& g : m.program->globals) {
        Variable v;
        v.name = g->name;
        v.type = PublicType(*g->type);
        v.semantic = g->semantic;
        v.annotations = ToAnnotations(g->annotations, m);
        v.registerBinding = g->registerBinding;
        v.isStatic = g->isStatic;
        v.isConst = g->isConst;
        v.isShared = g->isShared;
        // Const globals count as uniform too; being static is the sole thing that excludes a
        // variable.
        v.isUniform = !g->isStatic;
        if (g->init) {
            const Expr& init = *g->init;
            // The initialiser's kind decides which field receives it, and the numeric case comes
            // last because it is chosen by the variable's type and not by the syntax.
            if (init.kind == ExprKind::SamplerState) {
                v.samplerStates = ToStates(init.states, m);
            } else if (init.kind == ExprKind::Compile) {
                v.shader = ToValue(init, m);
            } else if (init.kind == ExprKind::Literal && init.litBase == BaseType::String) {
                v.stringValue = init.text;
            } else if (g->type->IsNumeric() || g->type->kind == Type::Kind::Array ||
                       g->type->kind == Type::Kind::Struct) {
                bool integral = false;
                // The result is not checked: a default that cannot be evaluated leaves
                // defaultValue empty. The values are doubles, so large integers stay exact without
                // the integral flag.
                EvaluateNumbers(init, v.defaultValue, integral, true);
            }
        }
        d.variables.push_back(std::move(v));
    }
    for (const TechniqueDecl& t : m.program->techniques) {
        Technique tech;
        tech.name = t.name;
        tech.annotations = ToAnnotations(t.annotations, m);
        for (const PassDecl& p : t.passes) {
            Pass pass;
            pass.name = p.name;
            pass.annotations = ToAnnotations(p.annotations, m);
            pass.states = ToStates(p.states, m);
            tech.passes.push_back(std::move(pass));
        }
        d.techniques.push_back(std::move(tech));
    }
}

// Instruction slots of the code (sincos, pow, nrm, lrp and crs take several in shader model 2)
// against the target's limits: ps_2_0 64 arithmetic and 32 texture slots, ps_2_a/ps_2_b 512,
// vs_1_1 128, vs_2_0/vs_2_a 256. Shader model 3 allows at least 512 and is not limited here.
bool CheckSlots(const std::vector<DWORD>& tokens, const ProfileInfo& info, Diagnostics& diag,
                const SourceLoc& at) {
    int arithmetic = 0, texture = 0;
    // Token 0 is the version token, which the decoder needs as context, so instructions start at
    // 1.
    size_t pos = 1;
    while (pos < tokens.size()) {
        shader::Instruction ins;
        // The decoder moves pos to the next instruction. Tokens it cannot decode end the count
        // without an error here; CompileEntry validates the same tokens right afterwards.
        if (!shader::DecodeInstruction(tokens, pos, tokens[0], ins) || ins.opcode == D3DSIO_END)
            break;
        switch (ins.opcode) {
        // Comments, declarations and constant definitions take no slot.
        case D3DSIO_COMMENT:
        case D3DSIO_DCL:
        case D3DSIO_DEF:
        case D3DSIO_DEFI:
        case D3DSIO_DEFB:
            break;
        case D3DSIO_TEX:
        case D3DSIO_TEXKILL:
        case D3DSIO_TEXLDL:
        case D3DSIO_TEXLDD:
            ++texture;
            break;
        case D3DSIO_SINCOS:
            // For example, one sincos, one nrm and two mads in ps_2_0 count 8 + 3 + 2 = 13
            // arithmetic slots, though they are four instructions.
            arithmetic += info.major == 2 ? 8 : 1;
            break;
        case D3DSIO_POW:
        case D3DSIO_NRM:
            arithmetic += 3;
            break;
        case D3DSIO_LRP:
        case D3DSIO_CRS:
            arithmetic += 2;
            break;
        default:
            ++arithmetic;
            break;
        }
    }
    const char* target = ProfileName(info.profile);
    // Returns false so that a limit test can end in it directly. An empty what also drops its
    // trailing space, giving "too many instruction slots".
    auto tooMany = [&](int code, const char* what, int used, int limit) {
        diag.Error(at, code,
                   std::string("compiled shader code uses too many ") + what +
                       (what[0] ? " " : "") + "instruction slots (" + std::to_string(used) +
                       "). Max. allowed by the target (" + target + ") is " +
                       std::to_string(limit) + ".");
        return false;
    };
    switch (info.profile) {
    case Profile::ps_2_0:
        // Arithmetic is tested first, so a shader over both limits reports the arithmetic one
        // alone.
        if (arithmetic > 64)
            return tooMany(5608, "arithmetic", arithmetic, 64);
        if (texture > 32)
            return tooMany(5609, "texture", texture, 32);
        return true;
    case Profile::ps_2_a:
    case Profile::ps_2_b:
        // These targets share one budget: 500 arithmetic and 20 texture slots make 520 and fail,
        // though each count is under 512.
        return arithmetic + texture <= 512 || tooMany(5608, "", arithmetic + texture, 512);
    case Profile::vs_1_1:
        return arithmetic <= 128 || tooMany(5608, "", arithmetic, 128);
    case Profile::vs_2_0:
    case Profile::vs_2_a:
        return arithmetic <= 256 || tooMany(5608, "", arithmetic, 256);
    default:
        return true;
    }
}

// The back end, in order.
CompiledShader CompileEntry(const Program& program, const FunctionDecl& entry,
                            std::span<const Value> args, Profile profile,
                            const CompileOptions& options, Diagnostics& diag) {
    // ok is set at the very end, so each early return hands back a result not marked as
    // successful, with the reason left in diag.
    CompiledShader out;
    const ProfileInfo info = GetProfileInfo(profile);
    LowerResult lowered = Lower(program, entry, args, info, options, diag); // inline, unroll, fold
    if (!lowered.ok || diag.HasErrors())
        return out;
    Optimize(lowered.program, info.hasSat, options.optimize); // dead code, mad and _sat fusion
    // Splitting comes before register allocation, so that registers are assigned for the program
    // that remains once the uniform-only work has been taken out.
    if (options.preshaders)
        SplitPreshader(lowered.program, out.preshader); // uniform-only values, once per draw
    const Allocation regs = AllocateRegisters(lowered.program, info, diag, entry.loc);
    if (!regs.ok || diag.HasErrors())
        return out;
    EmitResult code = Emit(lowered.program, regs, info);
    // The slot check has already reported its error, so nothing is added here.
    if (!CheckSlots(code.tokens, info, diag, entry.loc))
        return out;
    const shader::ValidationResult valid = shader::ValidateShader(
        code.tokens, info.ps ? shader::ShaderKind::Pixel : shader::ShaderKind::Vertex);
    if (!valid.ok) {
        diag.Error(entry.loc, kCannotMap,
                   "internal error: generated code failed validation: " + valid.error);
        return out;
    }
    // The preshader's outputs are numbered from zero until Emit has chosen where its constants go.
    // The base is in registers and outputs are in floats: with base 10, output 5 becomes 45,
    // component 1 of register 11. Instructions that write temps are left alone.
    for (auto& ins : out.preshader.code)
        if (ins.output >= 0)
            ins.output += code.preshaderBase * 4;
    // Uniforms and regs.uniformUsed share the same index. Samplers the final code does not use are
    // left out, as are uniforms with no sampler state name.
    for (size_t u = 0; u < lowered.program.uniforms.size(); ++u) {
        const ir::UniformVar& v = lowered.program.uniforms[u];
        if (regs.uniformUsed[u] && !v.samplerState.empty())
            out.textureSamplers.push_back({v.name, v.samplerState});
    }
    out.bytecode = std::move(code.tokens);
    out.constants = std::move(code.table);
    out.instructionCount = code.instructionCount;
    out.ok = true;
    return out;
}

} // namespace

CompiledShader Module::Compile(std::string_view entry, Profile profile,
                               std::span<const Value> args) const {
    // A fresh Diagnostics per call keeps the errors of one entry from failing the next, and leaves
    // the module's own messages unchanged.
    Diagnostics diag;
    diag.warningsAsErrors = m_impl->options.warningsAsErrors;
    const FunctionDecl* f = nullptr;
    // Declarations without a body are skipped. The first definition stands unless it has fewer
    // parameters than args; then the next definition of that name replaces it. With two arguments
    // and definitions taking one and three parameters, the second is picked.
    for (const auto& fn : m_impl->program->functions)
        if (fn->name == entry && fn->body && (!f || (f->params.size() < args.size())))
            f = fn.get();
    CompiledShader out;
    if (!f) {
        Message m;
        m.file = m_impl->fileName;
        m.line = 1;
        m.column = 1;
        m.code = kEntryNotFound;
        m.text = "'" + std::string(entry) + "': entrypoint not found";
        out.messages.push_back(m);
        return out;
    }
    out = CompileEntry(*m_impl->program, *f, args, profile, m_impl->options, diag);
    out.messages = std::move(diag.Messages());
    // The messages have the last word: one that counts as an error clears ok even if bytecode was
    // produced.
    if (HasErrors(out.messages))
        out.ok = false;
    return out;
}

// Evaluates an expression that ToValue stored, with variable values supplied by the caller. An
// index out of range, such as that of a value holding no expression, returns false.
bool Module::Evaluate(int expression, const VariableLookup& lookup, std::vector<float>& out) const {
    if (expression < 0 || size_t(expression) >= m_impl->expressions.size())
        return false;
    return EvaluateConstant(
        *m_impl->expressions[size_t(expression)], out,
        [&](const VarDecl& v, std::vector<float>& vals) { return lookup && lookup(v.name, vals); });
}

// The front end, in order.
ParseResult ParseEffect(std::string_view source, std::string_view fileName,
                        const CompileOptions& options) {
    ParseResult r;
    auto impl = std::make_unique<Module::Impl>();
    // Copied into the module because Compile reads the options long after this call has returned.
    impl->options = options;
    impl->fileName = std::string(fileName);
    Diagnostics& diag = impl->diag;
    diag.warningsAsErrors = options.warningsAsErrors;
    std::vector<Token> tokens = Preprocess(source, impl->fileName, options, diag);
    // Each stage runs only if the ones before it reported no error, since analysis and description
    // rely on a complete tree and resolved names.
    if (!diag.HasErrors()) {
        impl->program = Parse(tokens, diag);
        // Swapping with an empty vector releases the memory, which clear() would not be bound to
        // do.
        std::vector<Token>().swap(tokens); // the tree holds all the later passes read
        if (!diag.HasErrors())
            Analyze(*impl->program, diag);
        if (!diag.HasErrors())
            Describe(*impl);
    }
    // Copied before impl is handed over, so the caller gets warnings and errors whether or not a
    // module results.
    r.messages = diag.Messages();
    // A null module is how callers learn that parsing failed; warnings alone still produce one.
    if (!diag.HasErrors())
        r.module = std::make_unique<Module>(std::move(impl));
    return r;
}

CompiledShader CompileShader(std::string_view source, std::string_view fileName,
                             std::string_view entry, Profile profile,
                             const CompileOptions& options) {
    ParseResult parsed = ParseEffect(source, fileName, options);
    if (!parsed.module) {
        CompiledShader out;
        out.messages = std::move(parsed.messages);
        return out;
    }
    CompiledShader out = parsed.module->Compile(entry, profile);
    // Front-end messages go in front, so the list follows the order of the passes.
    out.messages.insert(out.messages.begin(), parsed.messages.begin(), parsed.messages.end());
    return out;
}

} // namespace pd::hlsl

// The intrinsic functions of shader models 1 to 3: one table row per name with its signature
// check, and one expansion per name into Builder operations.
#include "platform/hlsl/Intrinsics.h"

#include "platform/hlsl/Lowering.h"

#include <cmath>

namespace pd::hlsl {

namespace {

// Type-checks calls to built-in shader functions and then expands them into instructions. A name
// is looked up once, and the resulting row index is the id passed to the other entry points.
// CheckIntrinsic uses the row's Sig to choose a check, wraps arguments in Cast nodes in place and
// returns the result type, or null after an error. LowerIntrinsic relies on those rewritten
// arguments: it picks the expansion by name, reads shapes from the call's argument types and emits
// through the Builder. A new function therefore needs a table row with a fitting Sig and a branch
// in LowerIntrinsic, unless it is a texture row, which shares one branch.
enum class Sig {
    Unary,       // T f(T), float result
    UnaryKeep,   // T f(T), base kept (abs)
    UnaryInt,    // int-shaped result (sign)
    UnaryBool,   // bool-shaped result (isnan, isinf, isfinite)
    Binary,      // T f(T, T)
    BinaryKeep,  // min, max
    Ternary,     // T f(T, T, T)
    TernaryKeep, // clamp
    Dot,         // scalar f(vN, vN)
    Length,      // scalar f(vN)
    Distance,    // scalar f(vN, vN)
    VecSame,     // vN f(vN) / f(vN, vN) (normalize, reflect)
    Refract,     // vN f(vN, vN, s)
    Faceforward, // vN f(vN, vN, vN)
    Cross,
    Lit,
    Dst,
    Mul,
    Transpose,
    Determinant,
    AnyAll,
    Clip,
    Sincos,
    Modf,
    Tex,     // (sampler, coord[, ddx, ddy])
    TexFour, // (sampler, float4): proj, bias, lod
    TexGrad, // (sampler, coord, ddx, ddy)
    ColorToUbyte4,
};

// One row of the table. The sig picks the branch in CheckIntrinsic, while the name picks the
// expansion in LowerIntrinsic, so both must agree on argument count and shape. The dim is zero for
// rows that don't sample; a cube has dim 4 but takes three coordinates.
struct Intrinsic {
    const char* name;
    Sig sig;
    int dim; // texture functions: 1, 2, 3 or 4 (cube)
};

// Row positions serve as ids, so the order matters to nothing but the id values. Spelling matters:
// lookup is case-sensitive, and LowerIntrinsic compares the same strings and also reads the
// suffixes proj, bias and lod of the texture names.
const Intrinsic kIntrinsics[] = {
    {"abs", Sig::UnaryKeep, 0},
    {"acos", Sig::Unary, 0},
    {"asin", Sig::Unary, 0},
    {"atan", Sig::Unary, 0},
    {"atan2", Sig::Binary, 0},
    {"ceil", Sig::Unary, 0},
    {"clamp", Sig::TernaryKeep, 0},
    {"cos", Sig::Unary, 0},
    {"cosh", Sig::Unary, 0},
    {"cross", Sig::Cross, 0},
    {"ddx", Sig::Unary, 0},
    {"ddy", Sig::Unary, 0},
    {"degrees", Sig::Unary, 0},
    {"determinant", Sig::Determinant, 0},
    {"distance", Sig::Distance, 0},
    {"dot", Sig::Dot, 0},
    {"dst", Sig::Dst, 0},
    {"exp", Sig::Unary, 0},
    {"exp2", Sig::Unary, 0},
    {"faceforward", Sig::Faceforward, 0},
    {"floor", Sig::Unary, 0},
    {"fmod", Sig::Binary, 0},
    {"frac", Sig::Unary, 0},
    {"fwidth", Sig::Unary, 0},
    {"ldexp", Sig::Binary, 0},
    {"length", Sig::Length, 0},
    {"lerp", Sig::Ternary, 0},
    {"lit", Sig::Lit, 0},
    {"log", Sig::Unary, 0},
    {"log10", Sig::Unary, 0},
    {"log2", Sig::Unary, 0},
    {"mad", Sig::Ternary, 0},
    {"max", Sig::BinaryKeep, 0},
    {"min", Sig::BinaryKeep, 0},
    {"modf", Sig::Modf, 0},
    {"mul", Sig::Mul, 0},
    {"normalize", Sig::VecSame, 0},
    {"pow", Sig::Binary, 0},
    {"radians", Sig::Unary, 0},
    {"reflect", Sig::VecSame, 0},
    {"refract", Sig::Refract, 0},
    {"round", Sig::Unary, 0},
    {"rsqrt", Sig::Unary, 0},
    {"saturate", Sig::Unary, 0},
    {"sign", Sig::UnaryInt, 0},
    {"sin", Sig::Unary, 0},
    {"sincos", Sig::Sincos, 0},
    {"sinh", Sig::Unary, 0},
    {"smoothstep", Sig::Ternary, 0},
    {"sqrt", Sig::Unary, 0},
    {"step", Sig::Binary, 0},
    {"tan", Sig::Unary, 0},
    {"tanh", Sig::Unary, 0},
    {"transpose", Sig::Transpose, 0},
    {"trunc", Sig::Unary, 0},
    {"any", Sig::AnyAll, 0},
    {"all", Sig::AnyAll, 0},
    {"clip", Sig::Clip, 0},
    {"D3DCOLORtoUBYTE4", Sig::ColorToUbyte4, 0},
    {"isnan", Sig::UnaryBool, 0},
    {"isinf", Sig::UnaryBool, 0},
    {"isfinite", Sig::UnaryBool, 0},
    {"tex1D", Sig::Tex, 1},
    {"tex1Dproj", Sig::TexFour, 1},
    {"tex1Dbias", Sig::TexFour, 1},
    {"tex1Dlod", Sig::TexFour, 1},
    {"tex1Dgrad", Sig::TexGrad, 1},
    {"tex2D", Sig::Tex, 2},
    {"tex2Dproj", Sig::TexFour, 2},
    {"tex2Dbias", Sig::TexFour, 2},
    {"tex2Dlod", Sig::TexFour, 2},
    {"tex2Dgrad", Sig::TexGrad, 2},
    {"tex3D", Sig::Tex, 3},
    {"tex3Dproj", Sig::TexFour, 3},
    {"tex3Dbias", Sig::TexFour, 3},
    {"tex3Dlod", Sig::TexFour, 3},
    {"tex3Dgrad", Sig::TexGrad, 3},
    {"texCUBE", Sig::Tex, 4},
    {"texCUBEproj", Sig::TexFour, 4},
    {"texCUBEbias", Sig::TexFour, 4},
    {"texCUBElod", Sig::TexFour, 4},
    {"texCUBEgrad", Sig::TexGrad, 4},
};
// Derived from the array, so adding or removing a row needs no second edit.
constexpr int kCount = int(sizeof kIntrinsics / sizeof kIntrinsics[0]);

// Makes an argument have exactly the wanted type by putting a Cast node around it. An expression
// without a type, or one already of that type, stays as it is. On an invalid conversion the error
// is reported and the argument is left unconverted; the caller gets no failure result and still
// returns its type.
void Wrap(ExprPtr& e, const TypePtr& to, Diagnostics& diag) {
    if (!e->type || SameType(*e->type, *to))
        return;
    const Conversion c = CheckConversion(*e->type, *to);
    if (c == Conversion::Invalid) {
        diag.Error(e->loc, kTypeMismatch,
                   "cannot implicitly convert from '" + TypeName(*e->type) + "' to '" +
                       TypeName(*to) + "'");
        return;
    }
    // Truncation still converts, with a warning, so the cast below is built for this case too.
    if (c == Conversion::Truncation)
        diag.Warning(e->loc, kTruncation, "implicit truncation of vector type");
    auto cast = std::make_unique<Expr>();
    cast->kind = ExprKind::Cast;
    cast->loc = e->loc;
    cast->targetType = to;
    cast->type = to;
    // The old expression moves into the cast before the cast takes its slot; after this line e is
    // empty until the next assignment.
    cast->args.push_back(std::move(e));
    e = std::move(cast);
}

// Reports a call whose arguments no overload of the intrinsic takes.
std::nullptr_t NoOverload(const Expr& call, Diagnostics& diag) {
    diag.Error(call.loc, kWrongArgCount,
               "'" + call.text + "': no matching " + std::to_string(call.args.size()) +
                   " parameter intrinsic function");
    // Returning nullptr_t lets checks that yield a TypePtr report and fail in a single return
    // statement.
    return nullptr;
}

// The shape all numeric arguments share. One-component arguments (scalars, float1, float1x1)
// splat; vectors meet at the shortest, matrices at the fewest rows and the fewest columns (a
// float2x3 and a float3x2 meet as float2x2). A vector and a matrix share no shape, even with
// equal component counts: no overload takes them.
TypePtr CommonShape(Expr& call, BaseType base, Diagnostics& diag) {
    // Stays null until the first argument is seen, so a call without arguments yields null.
    TypePtr shape;
    for (auto& a : call.args) {
        const Type& t = *a->type;
        if (!t.IsNumeric()) {
            diag.Error(a->loc, kTypeMismatch, "'" + call.text + "': numeric argument expected");
            return nullptr;
        }
        // A one-component shape is only provisional and gives way to the first wider argument. For
        // (float, float4, float3) the shape goes from float to float4 here and then to float3 by
        // the shortest-vector rule below.
        if (!shape || (shape->Components() == 1 && t.Components() > 1)) {
            shape = a->type;
            continue;
        }
        // Splatting arguments don't narrow a shape that is already set.
        if (t.Components() == 1)
            continue;
        if (t.kind != shape->kind)
            return NoOverload(call, diag);
        if (t.kind == Type::Kind::Matrix)
            shape = MatrixType(shape->base, std::min(shape->rows, t.rows),
                               std::min(shape->cols, t.cols), shape->majority);
        else if (t.Components() < shape->Components())
            shape = a->type;
    }
    // The base found along the way is replaced by the one the caller chose, so the shape and the
    // base type are decided independently.
    return shape ? WithBase(shape, base) : nullptr;
}

// Result base for functions that compute in floating point: Half when every argument is half,
// otherwise Float. An int or bool argument thus gives Float, and so does a single float among
// halves. An empty argument list also gives Float.
BaseType FloatBase(const Expr& call) {
    BaseType b = BaseType::Float;
    bool allHalf = true;
    for (const auto& a : call.args)
        allHalf &= a->type && a->type->base == BaseType::Half;
    if (allHalf && !call.args.empty())
        b = BaseType::Half;
    return b;
}

// Result base for functions that keep their argument type, such as abs, min and clamp. Bool is the
// neutral start that CommonBase widens from; if nothing wider turns up, the result becomes Int, so
// min of two bools is computed as int.
BaseType KeepBase(const Expr& call) {
    BaseType b = BaseType::Bool;
    for (const auto& a : call.args)
        b = CommonBase(b, a->type->base);
    return b == BaseType::Bool ? BaseType::Int : b;
}

// Both bounds are inclusive. Checks call this before they index the argument list, and it has
// already reported the error when it returns false.
bool Count(Expr& call, size_t lo, size_t hi, Diagnostics& diag) {
    if (call.args.size() >= lo && call.args.size() <= hi)
        return true;
    NoOverload(call, diag);
    return false;
}

// Turns a shape into the vector or scalar of the same length with base b. A matrix gives null,
// even a 1x1 one, and a float1 becomes a plain scalar.
TypePtr VectorOf(const TypePtr& t, BaseType b) {
    if (t->kind == Type::Kind::Matrix)
        return nullptr;
    return t->Components() == 1 ? ScalarType(b) : VectorType(b, t->cols);
}

} // namespace

// Linear search for an exact match; returns the row index, or -1 for a name that is not an
// intrinsic. The other functions index the table with this id directly, so -1 must be handled
// before calling them.
int FindIntrinsic(const std::string& name) {
    for (int i = 0; i < kCount; ++i)
        if (name == kIntrinsics[i].name)
            return i;
    return -1;
}

const char* IntrinsicName(int id) {
    return kIntrinsics[id].name;
}

// Tells which arguments the function writes: the second and third of sincos and the second of
// modf. LowerIntrinsic pushes its extra results in the same order.
bool IntrinsicArgIsOut(int id, size_t arg) {
    const Sig s = kIntrinsics[id].sig;
    return (s == Sig::Sincos && arg >= 1) || (s == Sig::Modf && arg == 1);
}

// Returns the type of the call, or null once an error has been reported. Arguments are replaced by
// casts as a side effect, so types needed for the result are computed or copied before the
// wrapping starts.
TypePtr CheckIntrinsic(int id, Expr& call, Diagnostics& diag) {
    const Intrinsic& in = kIntrinsics[id];
    // Demands exactly n arguments and that each is numeric, which rules out samplers. The count
    // comes first, so branches can index up to n - 1 afterwards.
    auto numeric = [&](size_t n) {
        if (!Count(call, n, n, diag))
            return false;
        for (auto& a : call.args)
            if (!a->type->IsNumeric()) {
                diag.Error(a->loc, kTypeMismatch,
                           std::string("'") + in.name + "': numeric argument expected");
                return false;
            }
        return true;
    };
    // Written arguments are skipped because a Cast node around them would hide the variable that
    // receives the result.
    auto coerceAll = [&](const TypePtr& t) {
        for (size_t i = 0; i < call.args.size(); ++i)
            if (!IntrinsicArgIsOut(id, i))
                Wrap(call.args[i], t, diag);
    };
    switch (in.sig) {
    case Sig::UnaryBool: {
        if (!numeric(1))
            return nullptr;
        // The cast argument keeps its shape, so the next line can read the shape from it:
        // isnan(float3) gives bool3.
        coerceAll(WithBase(call.args[0]->type, BaseType::Float));
        return WithBase(call.args[0]->type, BaseType::Bool);
    }
    case Sig::Unary:
    case Sig::UnaryKeep:
    case Sig::UnaryInt: {
        if (!numeric(1))
            return nullptr;
        // Chosen before any cast, while the argument still has its own base. abs(int3) stays int3,
        // whereas sqrt(int3) is computed as float3.
        const BaseType b = in.sig == Sig::UnaryKeep ? KeepBase(call) : FloatBase(call);
        const TypePtr t = WithBase(call.args[0]->type, b);
        coerceAll(t);
        // The argument is still converted to floating point; the result alone turns to int.
        // sign(half2) takes a half2 and gives an int2.
        return in.sig == Sig::UnaryInt ? WithBase(t, BaseType::Int) : t;
    }
    case Sig::Binary:
    case Sig::BinaryKeep:
    case Sig::Ternary:
    case Sig::TernaryKeep: {
        const size_t n = in.sig == Sig::Binary || in.sig == Sig::BinaryKeep ? 2 : 3;
        if (!numeric(n))
            return nullptr;
        const BaseType b = in.sig == Sig::BinaryKeep || in.sig == Sig::TernaryKeep
                               ? KeepBase(call)
                               : FloatBase(call);
        // Settles on one type for the arguments and the result. lerp(float3, float3, float) meets
        // at float3, and the scalar weight is cast to float3 as well, so the expansion sees equal
        // sizes.
        const TypePtr t = CommonShape(call, b, diag);
        if (!t)
            return nullptr;
        coerceAll(t);
        return t;
    }
    case Sig::Dot:
    case Sig::Distance: {
        if (!numeric(2))
            return nullptr;
        const TypePtr s = CommonShape(call, FloatBase(call), diag);
        if (!s)
            return nullptr;
        // Matrices of equal shape pass CommonShape, so they have to be turned away here.
        const TypePtr v = VectorOf(s, s->base);
        if (!v) {
            diag.Error(call.loc, kTypeMismatch, std::string("'") + in.name + "': vectors expected");
            return nullptr;
        }
        coerceAll(v);
        // The arguments meet at a common length, but the result is one component with the shared
        // base.
        return ScalarType(s->base);
    }
    case Sig::Length: {
        if (!numeric(1))
            return nullptr;
        const TypePtr v = VectorOf(call.args[0]->type, FloatBase(call));
        if (!v) {
            diag.Error(call.loc, kTypeMismatch, "'length': vector expected");
            return nullptr;
        }
        coerceAll(v);
        return ScalarType(v->base);
    }
    case Sig::VecSame: {
        // normalize and reflect share this Sig, and the name decides between one argument and two.
        const size_t n = std::string(in.name) == "normalize" ? 1 : 2;
        if (!numeric(n))
            return nullptr;
        const TypePtr s = CommonShape(call, FloatBase(call), diag);
        const TypePtr v = s ? VectorOf(s, s->base) : nullptr;
        if (!v) {
            diag.Error(call.loc, kTypeMismatch, std::string("'") + in.name + "': vectors expected");
            return nullptr;
        }
        coerceAll(v);
        return v;
    }
    case Sig::Refract: {
        // refract(vector i, vector n, scalar eta): i and n of one size.
        if (!numeric(3))
            return nullptr;
        const TypePtr &ti = call.args[0]->type, &tn = call.args[1]->type;
        // eta has to be a single component and is kept out of the shape rule; CommonShape would
        // splat it and would shorten unequal vectors instead of rejecting them.
        if (ti->kind == Type::Kind::Matrix || tn->kind == Type::Kind::Matrix ||
            ti->Components() != tn->Components() || call.args[2]->type->Components() != 1)
            return NoOverload(call, diag);
        const TypePtr v = VectorOf(ti, FloatBase(call));
        Wrap(call.args[0], v, diag);
        Wrap(call.args[1], v, diag);
        Wrap(call.args[2], ScalarType(v->base), diag);
        return v;
    }
    case Sig::Faceforward: {
        if (!numeric(3))
            return nullptr;
        const TypePtr s = CommonShape(call, FloatBase(call), diag);
        const TypePtr v = s ? VectorOf(s, s->base) : nullptr;
        if (!v)
            return nullptr;
        coerceAll(v);
        return v;
    }
    case Sig::Cross: {
        if (!numeric(2))
            return nullptr;
        // The size is fixed at three, so there is no common shape to look for; Wrap reports
        // arguments that don't convert to it.
        const TypePtr v = VectorType(FloatBase(call), 3);
        coerceAll(v);
        return v;
    }
    case Sig::Lit: {
        if (!numeric(3))
            return nullptr;
        // Each argument must be one component wide, because the expansion reads just the first
        // component of its intermediate results.
        for (const auto& a : call.args)
            if (a->type->Components() != 1)
                return NoOverload(call, diag);
        coerceAll(ScalarType(BaseType::Float));
        return VectorType(BaseType::Float, 4);
    }
    case Sig::Dst: {
        if (!numeric(2))
            return nullptr;
        coerceAll(VectorType(BaseType::Float, 4));
        return VectorType(BaseType::Float, 4);
    }
    case Sig::Mul: {
        if (!numeric(2))
            return nullptr;
        // These copies keep the types from before the wraps below, and the result type is built
        // from them.
        const TypePtr a = call.args[0]->type, b = call.args[1]->type;
        // Two bool operands multiply as int; otherwise the wider base of the two is used.
        const BaseType base = CommonBase(a->base, b->base) == BaseType::Bool
                                  ? BaseType::Int
                                  : CommonBase(a->base, b->base);
        // A one-component operand scales the other, which keeps its shape. This comes before the
        // matrix tests, so a float1 or float1x1 counts as a scalar and not as a row or column.
        if (a->Components() == 1 || b->Components() == 1) {
            const TypePtr t = WithBase(a->Components() == 1 ? b : a, base);
            Wrap(call.args[0], a->Components() == 1 ? ScalarType(base) : t, diag);
            Wrap(call.args[1], b->Components() == 1 ? ScalarType(base) : t, diag);
            return t;
        }
        const bool am = a->kind == Type::Kind::Matrix, bm = b->kind == Type::Kind::Matrix;
        if (!am && !bm) {
            // Two vectors give a dot product over the shorter length: mul(float4, float3) drops
            // the fourth component and returns a scalar.
            const int n = std::min(a->cols, b->cols);
            Wrap(call.args[0], VectorType(base, n), diag);
            Wrap(call.args[1], VectorType(base, n), diag);
            return ScalarType(base);
        }
        // A vector shorter than the matrix uses the matrix's leading rows (columns), with the
        // truncation warning; a longer one is truncated.
        if (!am && bm) {
            // The vector is a row, so its length meets the matrix's rows. A float3 times a
            // float4x4 gives k = 3: the matrix is cut to 3x4 and the result is a float4.
            const int k = std::min(a->cols, b->rows);
            if (a->cols != b->rows)
                diag.Warning(call.loc, kTruncation, "implicit truncation of vector type");
            Wrap(call.args[0], VectorType(base, k), diag);
            Wrap(call.args[1], MatrixType(base, k, b->cols, b->majority), diag);
            return b->cols == 1 ? ScalarType(base) : VectorType(base, b->cols);
        }
        if (am && !bm) {
            // The vector is a column here, so its length meets the matrix's columns and the result
            // has one component per row.
            const int k = std::min(b->cols, a->cols);
            if (a->cols != b->cols)
                diag.Warning(call.loc, kTruncation, "implicit truncation of vector type");
            Wrap(call.args[0], MatrixType(base, a->rows, k, a->majority), diag);
            Wrap(call.args[1], VectorType(base, k), diag);
            return a->rows == 1 ? ScalarType(base) : VectorType(base, a->rows);
        }
        // The inner dimensions meet at the smaller one. A float2x3 times a float4x4 gives k = 3:
        // the right side is cut to 3x4 and the result is 2x4. The expansion depends on the inner
        // sizes being equal after these casts.
        const int k = std::min(a->cols, b->rows);
        if (a->cols != b->rows)
            diag.Warning(call.loc, kTruncation, "implicit truncation of vector type");
        Wrap(call.args[0], MatrixType(base, a->rows, k, a->majority), diag);
        Wrap(call.args[1], MatrixType(base, k, b->cols, b->majority), diag);
        return NumericType(base, a->rows, b->cols);
    }
    case Sig::Transpose: {
        if (!numeric(1))
            return nullptr;
        const TypePtr& t = call.args[0]->type;
        // Scalars and vectors pass through unchanged, and the expansion makes the same exception.
        if (t->kind != Type::Kind::Matrix)
            return t;
        return MatrixType(t->base, t->cols, t->rows);
    }
    case Sig::Determinant: {
        if (!numeric(1))
            return nullptr;
        const TypePtr& t = call.args[0]->type;
        // One-component arguments are accepted as the 1x1 case; anything else must be a square
        // matrix.
        if (t->Components() != 1 && (t->kind != Type::Kind::Matrix || t->rows != t->cols))
            return NoOverload(call, diag);
        Wrap(call.args[0], WithBase(t, BaseType::Float), diag);
        return ScalarType(BaseType::Float);
    }
    case Sig::AnyAll:
        if (!numeric(1))
            return nullptr;
        // The argument keeps its own base, because the expansion compares against zero unless the
        // argument is already bool.
        return ScalarType(BaseType::Bool);
    case Sig::Clip:
        if (!numeric(1))
            return nullptr;
        // The kill operation is fed exactly four components, so wider matrices are refused here.
        if (call.args[0]->type->Components() > 4) {
            diag.Error(call.loc, kTypeMismatch, "'clip': at most four components");
            return nullptr;
        }
        return VoidType();
    case Sig::Sincos: {
        if (!numeric(3))
            return nullptr;
        // The base takes the two output arguments into account: the computation is done in half
        // when all three are half. Just the input is wrapped.
        const TypePtr t = WithBase(call.args[0]->type, FloatBase(call));
        Wrap(call.args[0], t, diag);
        return VoidType();
    }
    case Sig::Modf: {
        if (!numeric(2))
            return nullptr;
        const TypePtr t = WithBase(call.args[0]->type, FloatBase(call));
        Wrap(call.args[0], t, diag);
        return t;
    }
    case Sig::ColorToUbyte4:
        if (!numeric(1))
            return nullptr;
        Wrap(call.args[0], VectorType(BaseType::Float, 4), diag);
        return VectorType(BaseType::Int, 4);
    case Sig::Tex:
    case Sig::TexFour:
    case Sig::TexGrad: {
        // Tex accepts two or four arguments, TexFour exactly two and TexGrad exactly four. The
        // range for Tex also lets three through, so that count is rejected separately.
        const size_t lo = in.sig == Sig::Tex ? 2 : in.sig == Sig::TexFour ? 2 : 4;
        const size_t hi = in.sig == Sig::TexFour ? 2 : 4;
        if (!Count(call, lo, hi, diag) || call.args.size() == 3) {
            if (call.args.size() == 3)
                diag.Error(call.loc, kWrongArgCount,
                           std::string("'") + in.name +
                               "': no matching 3 parameter intrinsic function");
            return nullptr;
        }
        if (!call.args[0]->type->IsSampler()) {
            diag.Error(call.args[0]->loc, kTypeMismatch,
                       std::string("'") + in.name + "': sampler expected");
            return nullptr;
        }
        // Coordinate count for the dimension; both 3D (dim 3) and cube (dim 4) use three.
        const int n = in.dim == 1 ? 1 : in.dim == 2 ? 2 : 3;
        for (size_t i = 1; i < call.args.size(); ++i) {
            if (!call.args[i]->type->IsNumeric()) {
                diag.Error(call.args[i]->loc, kTypeMismatch, "numeric coordinate expected");
                return nullptr;
            }
            // The proj, bias and lod forms take a float4 coordinate whatever the dimension. Other
            // coordinates and the gradients have n components, so tex2Dgrad wants a float2 for
            // each of its last three arguments.
            const int want = in.sig == Sig::TexFour && i == 1 ? 4 : n;
            Wrap(call.args[i],
                 want == 1 ? ScalarType(BaseType::Float) : VectorType(BaseType::Float, want), diag);
        }
        return VectorType(BaseType::Float, 4);
    }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------

namespace {

// Copies n components starting at the given index; at + n must not exceed the size. Nothing but
// the components is carried over, so a sampler's object does not survive.
RValue Part(const RValue& v, size_t at, size_t n) {
    RValue r;
    r.c.assign(v.c.begin() + long(at), v.c.begin() + long(at + n));
    return r;
}

// True when the components come from one value with one sign, which means they can be read
// together as a swizzle of a single operand. An empty list counts as true.
bool SameValue(const RValue& v) {
    for (const Comp& c : v.c)
        if (c.value != v.c[0].value || c.neg != v.c[0].neg)
            return false;
    return true;
}

// vector (n) x matrix (n x cols)
RValue VecMat(Builder& b, const RValue& v, const RValue& m, int rows, int cols) {
    // The matrix arrives row by row, with element (r, c) at r * cols + c. Both views are gathered
    // first to find out whether its rows or its columns each lie in one value.
    bool colsContiguous = true, rowsContiguous = true;
    std::vector<RValue> columns(static_cast<size_t>(cols)), rowv(static_cast<size_t>(rows));
    for (int c = 0; c < cols; ++c) {
        for (int r = 0; r < rows; ++r)
            columns[size_t(c)].c.push_back(m.c[size_t(r * cols + c)]);
        colsContiguous &= SameValue(columns[size_t(c)]);
    }
    for (int r = 0; r < rows; ++r) {
        rowv[size_t(r)] = Part(m, size_t(r * cols), size_t(cols));
        rowsContiguous &= SameValue(rowv[size_t(r)]);
    }
    // With whole rows and scattered columns, dot products would first have to gather each column.
    // Scaling the rows and adding them up avoids that: a 4x4 takes one Mul and three Mads, v.x *
    // row0 + v.y * row1 and so on. A constant v stays with the dot products.
    if (!colsContiguous && rowsContiguous && !b.IsConst(v)) {
        RValue acc = b.Mul(b.Splat(Part(v, 0, 1), size_t(cols)), rowv[0]);
        for (int r = 1; r < rows; ++r)
            acc = b.Mad(b.Splat(Part(v, size_t(r), 1), size_t(cols)), rowv[size_t(r)], acc);
        return acc;
    }
    RValue out;
    // One dot product per column, each supplying one component of the result.
    for (int c = 0; c < cols; ++c)
        out.c.push_back(b.Dot(v, columns[size_t(c)]).c[0]);
    return out;
}

// matrix (rows x n) x vector (n)
RValue MatVec(Builder& b, const RValue& m, const RValue& v, int rows, int cols) {
    // Mirror image of VecMat: here whole rows suit dot products and whole columns suit the
    // multiply-add chain.
    bool colsContiguous = true, rowsContiguous = true;
    std::vector<RValue> columns(static_cast<size_t>(cols)), rowv(static_cast<size_t>(rows));
    for (int c = 0; c < cols; ++c) {
        for (int r = 0; r < rows; ++r)
            columns[size_t(c)].c.push_back(m.c[size_t(r * cols + c)]);
        colsContiguous &= SameValue(columns[size_t(c)]);
    }
    for (int r = 0; r < rows; ++r) {
        rowv[size_t(r)] = Part(m, size_t(r * cols), size_t(cols));
        rowsContiguous &= SameValue(rowv[size_t(r)]);
    }
    // Sums the columns weighted by the vector's components, so the accumulator is rows long and
    // not cols long.
    if (!rowsContiguous && colsContiguous && !b.IsConst(v)) {
        RValue acc = b.Mul(b.Splat(Part(v, 0, 1), size_t(rows)), columns[0]);
        for (int c = 1; c < cols; ++c)
            acc = b.Mad(b.Splat(Part(v, size_t(c), 1), size_t(rows)), columns[size_t(c)], acc);
        return acc;
    }
    RValue out;
    for (int r = 0; r < rows; ++r)
        out.c.push_back(b.Dot(rowv[size_t(r)], v).c[0]);
    return out;
}

// Expands along the first row and recurses on the minors down to 2x2, with m holding n * n
// components row by row. The 1x1 case returns the element itself.
RValue Det(Builder& b, const RValue& m, int n) {
    auto at = [&](int r, int c) { return Part(m, size_t(r * n + c), 1); };
    if (n == 1)
        return at(0, 0);
    if (n == 2)
        return b.Sub(b.Mul(at(0, 0), at(1, 1)), b.Mul(at(0, 1), at(1, 0)));
    RValue acc;
    for (int c = 0; c < n; ++c) {
        // The minor drops row 0 and column c and is again stored row by row, as the recursive call
        // expects. For n = 3 and c = 1 it holds elements 3, 5, 6 and 8.
        RValue minor;
        for (int r = 1; r < n; ++r)
            for (int k = 0; k < n; ++k)
                if (k != c)
                    minor.c.push_back(m.c[size_t(r * n + k)]);
        RValue term = b.Mul(at(0, c), Det(b, minor, n - 1));
        // Cofactor signs alternate, so the terms of odd columns are subtracted.
        if (c % 2)
            term = b.Neg(term);
        acc = acc.c.empty() ? term : b.Add(acc, term);
    }
    return acc;
}

// atan on [0, 1], minimax polynomial (error ~1e-5).
RValue AtanUnit(Builder& b, const RValue& x) {
    // Evaluates x * P(x * x) in Horner form, highest coefficient first, which makes the result odd
    // in x. At x = 1 the coefficients add up to about 0.78541, close to pi / 4.
    const size_t n = x.size();
    const RValue x2 = b.Mul(x, x);
    RValue p = b.Splat(b.Const(0.0208351f), n);
    p = b.Mad(p, x2, b.Splat(b.Const(-0.0851330f), n));
    p = b.Mad(p, x2, b.Splat(b.Const(0.1801410f), n));
    p = b.Mad(p, x2, b.Splat(b.Const(-0.3302995f), n));
    p = b.Mad(p, x2, b.Splat(b.Const(0.9998660f), n));
    return b.Mul(p, x);
}

// Full-circle arctangent, component by component. The smaller magnitude is divided by the larger
// to stay inside AtanUnit's range, and the three selects then undo that folding.
RValue Atan2(Builder& b, const RValue& y, const RValue& x) {
    const size_t n = x.size();
    const RValue ax = b.Abs(x), ay = b.Abs(y);
    const RValue hi = b.Max(ax, ay), lo = b.Min(ax, ay);
    RValue r = AtanUnit(b, b.Mul(lo, b.Scalar(ir::Op::Rcp, hi)));
    const float halfPi = 1.5707963268f, pi = 3.14159265359f;
    // When |y| > |x| the ratio was inverted, so the angle is taken from pi / 2. For y = 2, x = 1:
    // atan(0.5) = 0.4636 and 1.5708 - 0.4636 = 1.1071.
    r = b.Select(b.Less(ax, ay), b.Sub(b.Splat(b.Const(halfPi), n), r), r);
    // Mirrors into the left half plane, which must happen before the sign of y is applied. For y =
    // -1, x = -1 the angle 0.7854 becomes 2.3562 here and -2.3562 on the next line.
    r = b.Select(b.Less(x, b.Splat(b.Const(0.0f), n)), b.Sub(b.Splat(b.Const(pi), n), r), r);
    return b.Select(b.Less(y, b.Splat(b.Const(0.0f), n)), b.Neg(r), r);
}

// acos by Abramowitz and Stegun 4.4.45 (error ~7e-5).
RValue Acos(Builder& b, const RValue& x) {
    const size_t n = x.size();
    // The polynomial covers |x|, and negative inputs use acos(x) = pi - acos(-x). At x = 0 it
    // gives 1.5707288; at x = 1 the square root makes it 0, so x = -1 gives pi.
    const RValue ax = b.Abs(x);
    RValue p = b.Splat(b.Const(-0.0187293f), n);
    p = b.Mad(p, ax, b.Splat(b.Const(0.0742610f), n));
    p = b.Mad(p, ax, b.Splat(b.Const(-0.2121144f), n));
    p = b.Mad(p, ax, b.Splat(b.Const(1.5707288f), n));
    const RValue r = b.Mul(p, b.Sqrt(b.Sub(b.Splat(b.Const(1.0f), n), ax)));
    return b.Select(b.Less(x, b.Splat(b.Const(0.0f), n)),
                    b.Sub(b.Splat(b.Const(3.14159265359f), n), r), r);
}

} // namespace

// Expands one checked call. The args hold the lowered arguments in call order, and outs receives
// the values for the written arguments of sincos and modf. An empty result means either a void
// function or a reported failure.
RValue LowerIntrinsic(int id, Builder& b, const Expr& call, const std::vector<RValue>& args,
                      std::vector<RValue>& outs, Diagnostics& diag) {
    const std::string name = kIntrinsics[id].name;
    const ProfileInfo& prof = b.profile();
    // Both outcomes are an empty value; the reported diagnostic is what marks the failure.
    auto fail = [&](const std::string& why) {
        diag.Error(call.loc, kCannotMap, why);
        return call.type ? RValue{} : RValue{};
    };
    const RValue& a = args.empty() ? RValue{} : args[0];
    auto k = [&](float v, size_t n) { return b.Splat(b.Const(v), n); };
    const size_t n = a.size();
    using ir::Op;

    if (name == "abs")
        return b.Abs(a);
    if (name == "saturate")
        return b.Saturate(a);
    if (name == "frac")
        return b.Frc(a);
    if (name == "floor")
        return b.Floor(a);
    // Ceil by way of floor: 1.2 becomes -1.2, then -2, then 2.
    if (name == "ceil")
        return b.Neg(b.Floor(b.Neg(a)));
    if (name == "trunc")
        return b.Trunc(a);
    // Halves round upwards: 2.5 gives 3 and -2.5 gives -2.
    if (name == "round")
        return b.Floor(b.Add(a, k(0.5f, n)));
    if (name == "sqrt")
        return b.Sqrt(a);
    if (name == "rsqrt")
        return b.Scalar(Op::Rsq, a);
    if (name == "exp2")
        return b.Scalar(Op::Exp2, a);
    // The hardware-style exponential works in base 2, so the input is scaled by log2(e). The log
    // and log10 branches scale the base-2 logarithm's result in the same way.
    if (name == "exp")
        return b.Scalar(Op::Exp2, b.Mul(a, k(1.44269504f, n)));
    if (name == "log2")
        return b.Scalar(Op::Log2, a);
    if (name == "log")
        return b.Mul(b.Scalar(Op::Log2, a), k(0.693147181f, n));
    if (name == "log10")
        return b.Mul(b.Scalar(Op::Log2, a), k(0.301029996f, n));
    if (name == "sin")
        return b.Sin(a);
    if (name == "cos")
        return b.Cos(a);
    if (name == "tan")
        return b.Div(b.Sin(a), b.Cos(a));
    if (name == "sinh" || name == "cosh" || name == "tanh") {
        // The three hyperbolic functions share exp(a) and exp(-a). The factor of one half cancels
        // out in tanh, so it is left out there.
        const RValue ep = b.Scalar(Op::Exp2, b.Mul(a, k(1.44269504f, n)));
        const RValue em = b.Scalar(Op::Exp2, b.Mul(a, k(-1.44269504f, n)));
        if (name == "sinh")
            return b.Mul(b.Sub(ep, em), k(0.5f, n));
        if (name == "cosh")
            return b.Mul(b.Add(ep, em), k(0.5f, n));
        return b.Div(b.Sub(ep, em), b.Add(ep, em));
    }
    // NaN is the one value that differs from itself.
    if (name == "isnan")
        return b.NotEqual(a, a);
    // Infinity compared by size: inf - inf would be NaN.
    if (name == "isinf")
        return b.GreaterEqual(b.Abs(a), k(3.4028235e38f, n));
    if (name == "isfinite")
        return b.Not(b.Or(b.NotEqual(a, a), b.GreaterEqual(b.Abs(a), k(3.4028235e38f, n))));
    if (name == "radians")
        return b.Mul(a, k(0.0174532925f, n));
    if (name == "degrees")
        return b.Mul(a, k(57.2957795f, n));
    // The comparisons yield 1 or 0, so the difference is 1 for positive, -1 for negative and 0 for
    // zero input.
    if (name == "sign")
        return b.Sub(b.Less(k(0.0f, n), a), b.Less(a, k(0.0f, n)));
    // With x fixed at 1 the larger magnitude is at least 1, so the reciprocal in Atan2 doesn't
    // divide by zero, and the left-half-plane step doesn't apply.
    if (name == "atan")
        return Atan2(b, a, k(1.0f, n));
    if (name == "atan2")
        return Atan2(b, a, args[1]);
    if (name == "acos")
        return Acos(b, a);
    // Uses asin(x) = pi / 2 - acos(x), so it shares the error of Acos.
    if (name == "asin")
        return b.Sub(k(1.5707963268f, n), Acos(b, a));
    if (name == "ddx" || name == "ddy" || name == "fwidth") {
        // Derivatives depend on neighbouring pixels, so vertex profiles fail here as well as pixel
        // profiles without the feature.
        if (!prof.ps || !prof.hasDerivatives)
            return fail("'" + name + "': derivatives need ps_2_a or ps_3_0");
        if (name == "fwidth")
            return b.Add(b.Abs(b.Un(Op::Dsx, a)), b.Abs(b.Un(Op::Dsy, a)));
        return b.Un(name == "ddx" ? Op::Dsx : Op::Dsy, a);
    }
    if (name == "min")
        return b.Min(a, args[1]);
    if (name == "max")
        return b.Max(a, args[1]);
    if (name == "pow")
        return b.Pow(a, args[1]);
    // Truncating the quotient gives the result the sign of the dividend: fmod(-5.5, 2) is -5.5 - 2
    // * -2 = -1.5.
    if (name == "fmod")
        return b.Sub(a, b.Mul(args[1], b.Trunc(b.Div(a, args[1]))));
    // The first argument is the edge and the second the tested value, hence the swapped operands;
    // a value equal to the edge gives 1.
    if (name == "step")
        return b.GreaterEqual(args[1], a);
    if (name == "ldexp")
        return b.Mul(a, b.Scalar(Op::Exp2, args[1]));
    if (name == "lerp")
        return b.Lerp(a, args[1], args[2]);
    if (name == "mad")
        return b.Mad(a, args[1], args[2]);
    // The upper bound is applied last and wins if the bounds are crossed: clamp(5, 8, 3) gives 3.
    if (name == "clamp")
        return b.Min(b.Max(a, args[1]), args[2]);
    if (name == "smoothstep") {
        // The first two arguments are the edges and the third is the position. smoothstep(2, 6, 3)
        // has t = 0.25 and gives 0.0625 * 2.5 = 0.15625.
        const RValue t = b.Saturate(b.Div(b.Sub(args[2], a), b.Sub(args[1], a)));
        return b.Mul(b.Mul(t, t), b.Sub(k(3.0f, t.size()), b.Mul(k(2.0f, t.size()), t)));
    }
    if (name == "dot")
        return b.Dot(a, args[1]);
    if (name == "length")
        return b.Sqrt(b.Dot(a, a));
    if (name == "distance") {
        const RValue d = b.Sub(a, args[1]);
        return b.Sqrt(b.Dot(d, d));
    }
    if (name == "normalize")
        return b.Normalize(a);
    if (name == "reflect") {
        const RValue& nn = args[1];
        // The dot product is a single component, so twice its value is splatted to the vector's
        // length before scaling the normal.
        const RValue d = b.Dot(nn, a);
        return b.Sub(a, b.Mul(b.Splat(b.Mul(d, b.Const(2.0f)), n), nn));
    }
    if (name == "refract") {
        const RValue& nn = args[1];
        const RValue& eta = args[2];
        // Negated because the incident vector points towards the surface while the normal points
        // away from it.
        const RValue cosi = b.Neg(b.Dot(a, nn));
        const RValue k2 =
            b.Sub(b.Const(1.0f), b.Mul(b.Mul(eta, eta), b.Sub(b.Const(1.0f), b.Mul(cosi, cosi))));
        // Both sides of the final select are computed, so Abs keeps the square root defined where
        // k2 is negative. That case is total internal reflection and yields zero: eta = 1.5 with
        // cosi = 0.5 gives k2 = 1 - 2.25 * 0.75 = -0.6875.
        const RValue t = b.Add(b.Mul(b.Splat(eta, n), a),
                               b.Mul(b.Splat(b.Sub(b.Mul(eta, cosi), b.Sqrt(b.Abs(k2))), n), nn));
        return b.Select(b.Splat(b.Less(k2, b.Const(0.0f)), n), k(0.0f, n), t);
    }
    if (name == "faceforward") {
        const RValue d = b.Dot(args[1], args[2]);
        // A dot product of exactly zero takes the negated side.
        return b.Select(b.Splat(b.Less(d, b.Const(0.0f)), n), a, b.Neg(a));
    }
    if (name == "cross") {
        const RValue& c = args[1];
        auto sw = [](const RValue& v, int x, int y, int z) {
            RValue r;
            r.c = {v.c[size_t(x)], v.c[size_t(y)], v.c[size_t(z)]};
            return r;
        };
        // Computes a.yzx * c.zxy - a.zxy * c.yzx, the cross product as two vector multiplies and a
        // subtraction.
        return b.Sub(b.Mul(sw(a, 1, 2, 0), sw(c, 2, 0, 1)), b.Mul(sw(a, 2, 0, 1), sw(c, 1, 2, 0)));
    }
    if (name == "lit") {
        const RValue& ndl = a;
        const RValue& ndh = args[1];
        const RValue& m = args[2];
        const RValue diffuse = b.Max(ndl, b.Const(0.0f));
        // The highlight is zero if either input is negative. The base is clamped before Pow
        // because the power is computed even where the select discards it.
        const RValue specular =
            b.Select(b.Or(b.Less(ndl, b.Const(0.0f)), b.Less(ndh, b.Const(0.0f))), b.Const(0.0f),
                     b.Pow(b.Max(ndh, b.Const(0.0f)), m));
        RValue r = b.Const(1.0f);
        r.c.push_back(diffuse.c[0]);
        r.c.push_back(specular.c[0]);
        r.c.push_back(b.Const(1.0f).c[0]);
        return r;
    }
    if (name == "dst") {
        // Builds (1, a.y * b.y, a.z, b.w), where b stands for the second argument.
        RValue r = b.Const(1.0f);
        r.c.push_back(b.Mul(Part(a, 1, 1), Part(args[1], 1, 1)).c[0]);
        r.c.push_back(a.c[2]);
        r.c.push_back(args[1].c[3]);
        return r;
    }
    if (name == "mul") {
        // These are the types after the casts from CheckIntrinsic, so the inner dimensions already
        // agree.
        const Type& ta = *call.args[0]->type;
        const Type& tb = *call.args[1]->type;
        if (ta.Components() == 1 || tb.Components() == 1)
            return b.Mul(a, args[1]);
        const bool am = ta.kind == Type::Kind::Matrix, bm = tb.kind == Type::Kind::Matrix;
        if (!am && !bm)
            return b.Dot(a, args[1]);
        if (!am)
            return VecMat(b, a, args[1], tb.rows, tb.cols);
        if (!bm)
            return MatVec(b, a, args[1], ta.rows, ta.cols);
        RValue out;
        for (int r = 0; r < ta.rows; ++r) {
            // Each row of the left matrix is multiplied as a vector, and appending the results
            // gives the product row by row.
            const RValue row =
                VecMat(b, Part(a, size_t(r * ta.cols), size_t(ta.cols)), args[1], tb.rows, tb.cols);
            out.c.insert(out.c.end(), row.c.begin(), row.c.end());
        }
        return out;
    }
    if (name == "transpose") {
        const Type& t = *call.args[0]->type;
        if (t.kind != Type::Kind::Matrix)
            return a;
        RValue r;
        // Walks the source column by column: the components 0 1 2 3 4 5 of a 2x3 come out as 0 3 1
        // 4 2 5.
        for (int c = 0; c < t.cols; ++c)
            for (int row = 0; row < t.rows; ++row)
                r.c.push_back(a.c[size_t(row * t.cols + c)]);
        return r;
    }
    if (name == "determinant")
        return Det(b, a, call.args[0]->type->rows);
    if (name == "any" || name == "all") {
        // Bool components are used as they are; others become 1 or 0 by the comparison. On such
        // values Max acts as a logical or and Min as a logical and.
        const RValue nz =
            call.args[0]->type->base == BaseType::Bool ? a : b.NotEqual(a, k(0.0f, n));
        RValue r = Part(nz, 0, 1);
        for (size_t i = 1; i < n; ++i)
            r = name == "any" ? b.Max(r, Part(nz, i, 1)) : b.Min(r, Part(nz, i, 1));
        return r;
    }
    if (name == "clip") {
        if (!prof.ps)
            return fail("'clip' is only valid in pixel shaders");
        RValue v = a;
        // Repeating the first component fills the operand without adding a new condition: (x, y)
        // becomes (x, y, x, x).
        while (v.size() < 4)
            v.c.push_back(v.c[0]);
        // Under an active mask, components whose mask is false are replaced by zero. Zero does not
        // discard the pixel, so a clip in an untaken branch has no effect.
        if (b.mask && !b.mask->c.empty())
            v = b.Select(*b.mask, v, k(0.0f, 4));
        b.Kill(v);
        return {};
    }
    if (name == "sincos") {
        // Sine goes first, matching the order of the two output arguments.
        outs.push_back(b.Sin(a));
        outs.push_back(b.Cos(a));
        return {};
    }
    if (name == "modf") {
        // Truncation goes towards zero, so both parts keep the input's sign: modf(-1.25) stores -1
        // and returns -0.25.
        const RValue ip = b.Trunc(a);
        outs.push_back(ip);
        return b.Sub(a, ip);
    }
    if (name == "D3DCOLORtoUBYTE4") {
        RValue sw;
        // Swaps the first and third components before scaling. The factor lies slightly above 255
        // so that rounding error doesn't push a value below its integer before Trunc: 1.0 becomes
        // 255.001953 and then 255.
        sw.c = {a.c[2], a.c[1], a.c[0], a.c[3]};
        return b.Trunc(b.Mul(sw, k(255.001953f, 4)));
    }
    // Texture sampling.
    const Intrinsic& in = kIntrinsics[id];
    if (in.sig == Sig::Tex || in.sig == Sig::TexFour || in.sig == Sig::TexGrad) {
        // A negative object means the argument was not resolved to a declared sampler, and a
        // sampling instruction needs one to refer to.
        if (a.object < 0)
            return fail("'" + name + "': the sampler must be a global or uniform sampler");
        Op op = Op::Tex;
        // The four-argument form of a plain lookup is the same operation as the grad form, so both
        // end up as TexGrad.
        if (in.sig == Sig::TexGrad || (in.sig == Sig::Tex && args.size() == 4))
            op = Op::TexGrad;
        else if (name.ends_with("proj"))
            op = Op::TexProj;
        else if (name.ends_with("bias"))
            op = Op::TexBias;
        else if (name.ends_with("lod"))
            op = Op::TexLod;
        const std::string target = ProfileName(prof.profile);
        // Outside pixel shaders the explicit-lod lookup of shader model 3 is the one form let
        // through; the implicit lookups need screen derivatives.
        if (!prof.ps && !(prof.sm3 && op == Op::TexLod))
            return fail("'" + name + "': cannot map expression to " + target + " instruction set");
        if (op == Op::TexLod && !prof.hasTexLod)
            return fail("'" + name + "': cannot map expression to " + target + " instruction set");
        if (op == Op::TexGrad && !prof.hasTexGrad)
            return fail("'" + name + "': cannot map expression to " + target + " instruction set");
        RValue coord = args[1];
        // A scalar 1D coordinate is padded with zero to two components. The float4 coordinates of
        // proj, bias and lod are wide enough already.
        if (in.dim == 1 && coord.size() == 1)
            coord.c.push_back(b.Const(0.0f).c[0]);
        RValue dx, dy;
        if (op == Op::TexGrad) {
            dx = args[2];
            dy = args[3];
            // Gradients of a 1D lookup are scalars too, and are padded to match the coordinate.
            if (in.dim == 1) {
                dx.c.push_back(b.Const(0.0f).c[0]);
                dy.c.push_back(b.Const(0.0f).c[0]);
            }
        }
        RValue r = b.Texture(op, a, coord, dx, dy);
        // Remember the texture dimension the sampler is used with for its declaration.
        ir::Inst& inst = b.program().code[size_t(r.c[0].value)];
        // The result's first component names its value, which here doubles as the index of the
        // sampling instruction in the program's code. No instruction may be added between taking
        // the reference and this write, as growing the code could move it.
        inst.usage = in.dim;
        return r;
    }
    // Reached by a table row that has no expansion above, so a forgotten branch shows up as an
    // error on the call.
    return fail("'" + name + "': intrinsic not supported");
}

} // namespace pd::hlsl

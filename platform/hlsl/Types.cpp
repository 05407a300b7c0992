// Type construction, naming and the implicit conversion rules.
#include "platform/hlsl/Types.h"

#include <cctype>
#include <map>

namespace pd::hlsl {

// Builds the compiler's types, names them for messages and decides which type may turn into which.
// Small factories create a Type, and BuiltinType maps source spellings onto them. CheckConversion
// grades what may happen implicitly, and CanCast starts from its answer and adds what only an
// explicit cast allows; both lean on the component count computed here. CtabType and PublicType
// then translate a finished type into the constant table's description and the public one. Types
// are handed around by shared pointer, so a changed one is made as a copy.
int Type::Components() const {
    switch (kind) {
    case Kind::Scalar:
        return 1;
    case Kind::Vector:
        return cols;
    case Kind::Matrix:
        return rows * cols;
    case Kind::Array:
        // The length multiplies whatever the element holds, nested arrays included: float2[4]
        // counts 8. An array with no element type counts 0.
        return element ? element->Components() * arraySize : 0;
    case Kind::Struct: {
        int n = 0;
        for (const StructMember& m : members)
            n += m.type->Components();
        return n;
    }
    // Void and object types have no components. CanCast relies on this to refuse void, since it
    // demands a target count above zero.
    default:
        return 0;
    }
}

// Lists the base type of each component in flattened order, so a struct of float, int and float2
// appends Float, Int, Float, Float. The order matches Components() and must stay in step with it.
// `out` is appended to, not cleared, which is what lets the recursion build one list.
void ComponentBases(const Type& t, std::vector<BaseType>& out) {
    switch (t.kind) {
    case Type::Kind::Scalar:
    case Type::Kind::Vector:
    case Type::Kind::Matrix:
        out.insert(out.end(), size_t(t.Components()), t.base);
        break;
    case Type::Kind::Array:
        for (int e = 0; e < t.arraySize && t.element; ++e)
            ComponentBases(*t.element, out);
        break;
    case Type::Kind::Struct:
        for (const StructMember& m : t.members)
            ComponentBases(*m.type, out);
        break;
    default:
        break;
    }
}

// True for an array or struct whose leaves are all numeric. A plain scalar, vector or matrix is
// not an aggregate and gives false, as does a struct without members or one with a sampler
// anywhere inside.
bool IsNumericAggregate(const Type& t) {
    if (t.kind == Type::Kind::Array)
        return t.element && (t.element->IsNumeric() || IsNumericAggregate(*t.element));
    if (t.kind != Type::Kind::Struct || t.members.empty())
        return false;
    for (const StructMember& m : t.members)
        if (!m.type->IsNumeric() && !IsNumericAggregate(*m.type))
            return false;
    return true;
}

// A default-constructed Type is void. Callers share one instance, created on the first call.
TypePtr VoidType() {
    static const TypePtr t = std::make_shared<Type>();
    return t;
}

TypePtr ScalarType(BaseType b) {
    auto t = std::make_shared<Type>();
    t->kind = Type::Kind::Scalar;
    t->base = b;
    return t;
}

// The length goes into cols, which Components() and TypeName read for vectors. It is not range
// checked; BuiltinType passes 1 to 4.
TypePtr VectorType(BaseType b, int n) {
    auto t = std::make_shared<Type>();
    t->kind = Type::Kind::Vector;
    t->base = b;
    t->cols = n;
    return t;
}

// A majority of 1 means row-major to CtabType and PublicType, and they treat any other value as
// column-major.
TypePtr MatrixType(BaseType b, int rows, int cols, int majority) {
    auto t = std::make_shared<Type>();
    t->kind = Type::Kind::Matrix;
    t->base = b;
    t->rows = rows;
    t->cols = cols;
    t->majority = majority;
    return t;
}

TypePtr ObjectType(BaseType b) {
    auto t = std::make_shared<Type>();
    t->kind = Type::Kind::Object;
    t->base = b;
    return t;
}

// The element must not be null, since its base is copied into the array type. For nested arrays
// this carries the innermost base outward.
TypePtr ArrayType(TypePtr element, int size) {
    auto t = std::make_shared<Type>();
    t->kind = Type::Kind::Array;
    // Has to come before the move below, which leaves `element` null.
    t->base = element->base;
    t->element = std::move(element);
    t->arraySize = size;
    return t;
}

// Picks the simplest type for a shape: 1x1 becomes a scalar and 1xN a vector. A single column
// stays a matrix, so 4 rows by 1 column gives float4x1.
TypePtr NumericType(BaseType b, int rows, int cols) {
    if (rows == 1 && cols == 1)
        return ScalarType(b);
    if (rows == 1)
        return VectorType(b, cols);
    return MatrixType(b, rows, cols);
}

// Returns the same pointer when the base already matches, so callers may get a type that others
// hold too.
TypePtr WithBase(const TypePtr& shape, BaseType b) {
    if (shape->base == b)
        return shape;
    // Copying keeps the dimensions and majority, and leaves other holders of `shape` unaffected.
    auto t = std::make_shared<Type>(*shape);
    t->base = b;
    return t;
}

// Gives one canonical spelling per base, whatever the source used: dword prints as uint, and both
// Texture2D and texture2D print as texture2D.
static const char* BaseName(BaseType b) {
    switch (b) {
    case BaseType::Void:
        return "void";
    case BaseType::Bool:
        return "bool";
    case BaseType::Int:
        return "int";
    case BaseType::Uint:
        return "uint";
    case BaseType::Half:
        return "half";
    case BaseType::Float:
        return "float";
    case BaseType::Double:
        return "double";
    case BaseType::String:
        return "string";
    case BaseType::Texture:
        return "texture";
    case BaseType::Texture1D:
        return "texture1D";
    case BaseType::Texture2D:
        return "texture2D";
    case BaseType::Texture3D:
        return "texture3D";
    case BaseType::TextureCube:
        return "textureCUBE";
    case BaseType::Sampler:
        return "sampler";
    case BaseType::Sampler1D:
        return "sampler1D";
    case BaseType::Sampler2D:
        return "sampler2D";
    case BaseType::Sampler3D:
        return "sampler3D";
    case BaseType::SamplerCube:
        return "samplerCUBE";
    case BaseType::PixelShader:
        return "pixelshader";
    case BaseType::VertexShader:
        return "vertexshader";
    }
    return "?";
}

// An array puts its own length after its element's name, so three elements of float[2] read
// float[2][3]. The element must be set for an array.
std::string TypeName(const Type& t) {
    switch (t.kind) {
    case Type::Kind::Void:
        return "void";
    case Type::Kind::Scalar:
    case Type::Kind::Object:
        return BaseName(t.base);
    case Type::Kind::Vector:
        return std::string(BaseName(t.base)) + std::to_string(t.cols);
    case Type::Kind::Matrix:
        return std::string(BaseName(t.base)) + std::to_string(t.rows) + "x" +
               std::to_string(t.cols);
    case Type::Kind::Struct:
        return "struct " + t.name;
    case Type::Kind::Array:
        return TypeName(*t.element) + "[" + std::to_string(t.arraySize) + "]";
    }
    return "?";
}

// Structs match by name and member count, without a walk through the members. Arrays need equal
// lengths and matching elements.
bool SameType(const Type& a, const Type& b) {
    if (a.kind != b.kind)
        return false;
    switch (a.kind) {
    case Type::Kind::Struct:
        return a.name == b.name && a.members.size() == b.members.size();
    case Type::Kind::Array:
        return a.arraySize == b.arraySize && SameType(*a.element, *b.element);
    default:
        // Majority is left out, so a row-major and a column-major float4x4 count as the same type.
        return a.base == b.base && a.rows == b.rows && a.cols == b.cols;
    }
}

// Orders the numeric bases for CommonBase. Bases that are not numeric rank with float.
static int Rank(BaseType b) {
    switch (b) {
    case BaseType::Bool:
        return 0;
    case BaseType::Int:
        return 1;
    case BaseType::Uint:
        return 2;
    case BaseType::Half:
        return 3;
    case BaseType::Float:
        return 4;
    case BaseType::Double:
        return 5;
    default:
        return 4;
    }
}

// The higher rank wins whichever side it is on: int with half gives half, int with uint gives
// uint. On a tie the first argument is returned.
BaseType CommonBase(BaseType a, BaseType b) {
    return Rank(a) >= Rank(b) ? a : b;
}
bool IsIntegral(BaseType b) {
    return b == BaseType::Bool || b == BaseType::Int || b == BaseType::Uint;
}
bool IsFloating(BaseType b) {
    return b == BaseType::Half || b == BaseType::Float || b == BaseType::Double;
}

// Besides equal bases, only a sampler with a sampler or a texture with a texture can match:
// sampler2D passes for sampler, but sampler2D for sampler3D does not. Strings and shader objects
// must be equal.
static bool ObjectCompatible(BaseType from, BaseType to) {
    if (from == to)
        return true;
    // These range tests depend on the declaration order of BaseType: the sampler kinds must sit
    // together from Sampler to SamplerCube, and the texture kinds from Texture to TextureCube.
    const bool fromSampler = from >= BaseType::Sampler && from <= BaseType::SamplerCube;
    const bool toSampler = to >= BaseType::Sampler && to <= BaseType::SamplerCube;
    const bool fromTex = from >= BaseType::Texture && from <= BaseType::TextureCube;
    const bool toTex = to >= BaseType::Texture && to <= BaseType::TextureCube;
    // The untyped sampler and texture convert to and from their typed forms.
    if (fromSampler && toSampler)
        return from == BaseType::Sampler || to == BaseType::Sampler;
    if (fromTex && toTex)
        return from == BaseType::Texture || to == BaseType::Texture;
    return false;
}

// Grades an implicit conversion as exact, implicit, truncating or invalid. The tests run from
// special to general, and later ones count on earlier ones having returned: objects, aggregates
// and void are settled first, so the rest deals with scalars, vectors and matrices only.
Conversion CheckConversion(const Type& from, const Type& to) {
    using K = Type::Kind;
    if (from.kind == K::Object || to.kind == K::Object) {
        if (from.kind == K::Object && to.kind == K::Object && ObjectCompatible(from.base, to.base))
            return Conversion::Exact;
        return Conversion::Invalid;
    }
    if (from.kind == K::Struct || to.kind == K::Struct || from.kind == K::Array ||
        to.kind == K::Array) {
        if (SameType(from, to))
            return Conversion::Exact;
        // A struct or array converts to another of the same component count only by cast.
        return Conversion::Invalid;
    }
    if (from.kind == K::Void || to.kind == K::Void)
        return Conversion::Invalid;
    // Comparing matrix-ness as well keeps float1x4 apart from float4 even where rows and columns
    // agree; that pair is graded Implicit by the equal-count rule further down.
    const bool sameShape = from.Rows() == to.Rows() && from.Cols() == to.Cols() &&
                           !(from.kind == K::Matrix) == !(to.kind == K::Matrix);
    // One component on both sides counts as the same shape, so float1x1 to float is Exact, and
    // int1 to float is Implicit because the base changes.
    if (sameShape || (from.Components() == 1 && to.Components() == 1))
        return from.base == to.base ? Conversion::Exact : Conversion::Implicit;
    if (from.Components() == 1)
        return Conversion::Implicit; // splat
    if (to.kind == K::Scalar)
        return Conversion::Truncation;
    // Equal lengths were handled above, so only a shorter target remains possible: float4 to
    // float3 truncates, and float3 to float4 is invalid.
    if (from.kind == K::Vector && to.kind == K::Vector)
        return to.cols < from.cols ? Conversion::Truncation : Conversion::Invalid;
    // Both dimensions must fit: float3x3 to float2x2 truncates. This has to run before the
    // equal-count test, which would otherwise let float2x3 become float3x2 because both have six
    // components.
    if (from.kind == K::Matrix && to.kind == K::Matrix)
        return to.rows <= from.rows && to.cols <= from.cols ? Conversion::Truncation
                                                            : Conversion::Invalid;
    // Vector <-> matrix of the same size (float4 <-> float2x2), or a 1xN/Nx1 matrix.
    if (from.Components() == to.Components())
        return Conversion::Implicit;
    // A single row or column can be cut like a vector, so float1x4 to float3 truncates. A float2x2
    // to float3 falls through to Invalid.
    if (from.kind == K::Matrix && to.kind == K::Vector && (from.rows == 1 || from.cols == 1) &&
        to.cols <= from.Components())
        return Conversion::Truncation;
    return Conversion::Invalid;
}

// Accepts everything CheckConversion does, truncation included, and then goes by component counts.
bool CanCast(const Type& from, const Type& to) {
    if (CheckConversion(from, to) != Conversion::Invalid)
        return true;
    using K = Type::Kind;
    // Matching object pairs were accepted above, so an object that gets here has no valid cast.
    if (from.kind == K::Object || to.kind == K::Object)
        return false;
    // Explicit casts may also reshape between numeric aggregates with enough components, and
    // from a scalar to a struct or array.
    if (from.Components() == 1 && to.Components() >= 1)
        return true;
    // Shape no longer matters, only that the source has enough: float2x3 to float3x2 passes with
    // six for six, and float3 to float4 fails. The second test rejects targets without components.
    return from.Components() >= to.Components() && to.Components() > 0;
}

// Resolves a built-in type name, or returns null when the name is not one, as for a user's struct.
// Exact spellings are tried first, then scalar names with a size suffix, and the case-insensitive
// names last.
TypePtr BuiltinType(const std::string& name) {
    // Used as prefixes by the loop below. No entry is a prefix of another, so at most one can
    // match a name; a new entry should keep that true.
    static const std::map<std::string, BaseType> scalars = {
        {"bool", BaseType::Bool},    {"int", BaseType::Int},   {"uint", BaseType::Uint},
        {"dword", BaseType::Uint},   {"half", BaseType::Half}, {"float", BaseType::Float},
        {"double", BaseType::Double}};
    static const std::map<std::string, BaseType> objects = {
        {"string", BaseType::String},
        {"texture", BaseType::Texture},
        {"Texture", BaseType::Texture},
        {"texture1D", BaseType::Texture1D},
        {"Texture1D", BaseType::Texture1D},
        {"texture2D", BaseType::Texture2D},
        {"Texture2D", BaseType::Texture2D},
        {"texture3D", BaseType::Texture3D},
        {"Texture3D", BaseType::Texture3D},
        {"textureCUBE", BaseType::TextureCube},
        {"TextureCube", BaseType::TextureCube},
        {"sampler", BaseType::Sampler},
        {"sampler1D", BaseType::Sampler1D},
        {"sampler2D", BaseType::Sampler2D},
        {"sampler3D", BaseType::Sampler3D},
        {"samplerCUBE", BaseType::SamplerCube},
        {"sampler_state", BaseType::Sampler},
        {"SamplerState", BaseType::Sampler},
        {"pixelshader", BaseType::PixelShader},
        {"PixelShader", BaseType::PixelShader},
        {"vertexshader", BaseType::VertexShader},
        {"VertexShader", BaseType::VertexShader}};
    if (name == "void")
        return VoidType();
    if (name == "matrix")
        return MatrixType(BaseType::Float, 4, 4);
    if (name == "vector")
        return VectorType(BaseType::Float, 4);
    if (auto it = objects.find(name); it != objects.end())
        return ObjectType(it->second);
    for (const auto& [prefix, base] : scalars) {
        if (!name.starts_with(prefix))
            continue;
        // What follows the base name decides the shape: "float4x4" leaves "4x4", giving 4 rows and
        // 4 columns. A suffix that fits no form, as in "float5", falls through and ends as null.
        const std::string rest = name.substr(prefix.size());
        if (rest.empty())
            return ScalarType(base);
        // float1 stays a one-component vector rather than a scalar; CheckConversion is what makes
        // the two interchangeable.
        if (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '4')
            return VectorType(base, rest[0] - '0');
        if (rest.size() == 3 && rest[0] >= '1' && rest[0] <= '4' && rest[1] == 'x' &&
            rest[2] >= '1' && rest[2] <= '4')
            return MatrixType(base, rest[0] - '0', rest[2] - '0');
    }
    // The effect framework's own type names are not case-sensitive: `teXture`, `DWORD`.
    static const std::map<std::string, BaseType> anyCase = {
        {"texture", BaseType::Texture},
        {"texture1d", BaseType::Texture1D},
        {"texture2d", BaseType::Texture2D},
        {"texture3d", BaseType::Texture3D},
        {"texturecube", BaseType::TextureCube},
        {"sampler", BaseType::Sampler},
        {"sampler1d", BaseType::Sampler1D},
        {"sampler2d", BaseType::Sampler2D},
        {"sampler3d", BaseType::Sampler3D},
        {"samplercube", BaseType::SamplerCube},
        {"pixelshader", BaseType::PixelShader},
        {"vertexshader", BaseType::VertexShader},
        {"dword", BaseType::Uint}};
    std::string lower = name;
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    // dword is the one scalar among these names, so a Uint base selects the scalar factory. Other
    // scalar names stay case-sensitive: "FLOAT" gives null.
    if (auto it = anyCase.find(lower); it != anyCase.end())
        return it->second == BaseType::Uint ? ScalarType(BaseType::Uint) : ObjectType(it->second);
    return nullptr;
}

// Narrows to the bases the constant table has: uint is recorded as Int, and half and double as
// Float.
static shader::CtabType CtabBase(BaseType b) {
    using T = shader::CtabType;
    switch (b) {
    case BaseType::Bool:
        return T::Bool;
    case BaseType::Int:
    case BaseType::Uint:
        return T::Int;
    case BaseType::Half:
    case BaseType::Float:
    case BaseType::Double:
        return T::Float;
    case BaseType::String:
        return T::String;
    case BaseType::Texture:
        return T::Texture;
    case BaseType::Texture1D:
        return T::Texture1D;
    case BaseType::Texture2D:
        return T::Texture2D;
    case BaseType::Texture3D:
        return T::Texture3D;
    case BaseType::TextureCube:
        return T::TextureCube;
    case BaseType::Sampler:
        return T::Sampler;
    case BaseType::Sampler1D:
        return T::Sampler1D;
    case BaseType::Sampler2D:
        return T::Sampler2D;
    case BaseType::Sampler3D:
        return T::Sampler3D;
    case BaseType::SamplerCube:
        return T::SamplerCube;
    case BaseType::PixelShader:
        return T::PixelShader;
    case BaseType::VertexShader:
        return T::VertexShader;
    default:
        return T::Void;
    }
}

// Describes a type for the shader constant table, recursing into struct members in declaration
// order.
shader::CtabTypeDesc CtabType(const Type& t) {
    shader::CtabTypeDesc d;
    const Type* base = &t;
    int elements = 1;
    // Peels all array levels and multiplies their lengths, so a 3 by 2 array reports 6 elements. A
    // type that is not an array keeps 1.
    while (base->kind == Type::Kind::Array) {
        elements *= base->arraySize;
        base = base->element.get();
    }
    d.elements = WORD(elements);
    d.type = CtabBase(base->base);
    switch (base->kind) {
    case Type::Kind::Scalar:
        d.cls = shader::CtabClass::Scalar;
        break;
    case Type::Kind::Vector:
        d.cls = shader::CtabClass::Vector;
        d.columns = WORD(base->cols);
        break;
    case Type::Kind::Matrix:
        // The table has separate classes for the two matrix layouts, so majority is expressed
        // through the class.
        d.cls =
            base->majority == 1 ? shader::CtabClass::MatrixRows : shader::CtabClass::MatrixColumns;
        d.rows = WORD(base->rows);
        d.columns = WORD(base->cols);
        break;
    case Type::Kind::Struct:
        d.cls = shader::CtabClass::Struct;
        // Replaces the type set above, since a struct has no single base. Its columns field holds
        // the total component count: float, int and float2 make 4.
        d.type = shader::CtabType::Void;
        d.columns = WORD(base->Components());
        for (const StructMember& m : base->members)
            d.members.push_back({m.name, CtabType(*m.type)});
        break;
    default:
        d.cls = shader::CtabClass::Object;
        break;
    }
    return d;
}

// Builds the description given to users of the library's types. It runs parallel to CtabType, but
// matrices have one class plus a row-major flag, and struct members keep their semantics. A new
// BaseType needs a case in both.
TypeDesc PublicType(const Type& t) {
    TypeDesc d;
    const Type* base = &t;
    // The element count is written only for arrays; other types keep the TypeDesc default, where
    // CtabType writes 1.
    if (base->kind == Type::Kind::Array) {
        d.elements = base->arraySize;
        base = base->element.get();
        // Arrays of arrays are flattened into one element count.
        while (base->kind == Type::Kind::Array) {
            d.elements *= base->arraySize;
            base = base->element.get();
        }
    }
    switch (base->base) {
    case BaseType::Void:
        d.base = TypeDesc::Base::Void;
        break;
    case BaseType::Bool:
        d.base = TypeDesc::Base::Bool;
        break;
    case BaseType::Int:
    // Uint is reported as Int, the same narrowing that CtabBase applies; half and double likewise
    // become Float below.
    case BaseType::Uint:
        d.base = TypeDesc::Base::Int;
        break;
    case BaseType::Half:
    case BaseType::Float:
    case BaseType::Double:
        d.base = TypeDesc::Base::Float;
        break;
    case BaseType::String:
        d.base = TypeDesc::Base::String;
        break;
    case BaseType::Texture:
        d.base = TypeDesc::Base::Texture;
        break;
    case BaseType::Texture1D:
        d.base = TypeDesc::Base::Texture1D;
        break;
    case BaseType::Texture2D:
        d.base = TypeDesc::Base::Texture2D;
        break;
    case BaseType::Texture3D:
        d.base = TypeDesc::Base::Texture3D;
        break;
    case BaseType::TextureCube:
        d.base = TypeDesc::Base::TextureCube;
        break;
    case BaseType::Sampler:
        d.base = TypeDesc::Base::Sampler;
        break;
    case BaseType::Sampler1D:
        d.base = TypeDesc::Base::Sampler1D;
        break;
    case BaseType::Sampler2D:
        d.base = TypeDesc::Base::Sampler2D;
        break;
    case BaseType::Sampler3D:
        d.base = TypeDesc::Base::Sampler3D;
        break;
    case BaseType::SamplerCube:
        d.base = TypeDesc::Base::SamplerCube;
        break;
    case BaseType::PixelShader:
        d.base = TypeDesc::Base::PixelShader;
        break;
    case BaseType::VertexShader:
        d.base = TypeDesc::Base::VertexShader;
        break;
    }
    switch (base->kind) {
    case Type::Kind::Scalar:
        d.cls = TypeDesc::Class::Scalar;
        break;
    case Type::Kind::Vector:
        d.cls = TypeDesc::Class::Vector;
        d.columns = base->cols;
        break;
    case Type::Kind::Matrix:
        d.cls = TypeDesc::Class::Matrix;
        d.rows = base->rows;
        d.columns = base->cols;
        d.rowMajor = base->majority == 1;
        break;
    case Type::Kind::Struct:
        d.cls = TypeDesc::Class::Struct;
        // Each member is described by a recursive call, so nested structs and arrays of structs
        // come out complete.
        for (const StructMember& m : base->members)
            d.members.push_back({m.name, m.semantic, PublicType(*m.type)});
        break;
    default:
        d.cls = TypeDesc::Class::Object;
        break;
    }
    return d;
}

} // namespace pd::hlsl

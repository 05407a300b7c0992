// HLSL types: scalars, vectors, matrices, structs, arrays and objects (textures, samplers,
// strings, shaders), with the language's implicit conversion rules.
#pragma once

#include "platform/hlsl/Diagnostics.h"
#include "platform/d3d9/shader/Bytecode.h"

#include <memory>
#include <string>
#include <vector>

namespace pd::hlsl {

enum class BaseType {
    Void,
    Bool,
    Int,
    Uint,
    Half,
    Float,
    Double,
    String,
    Texture,
    Texture1D,
    Texture2D,
    Texture3D,
    TextureCube,
    Sampler,
    Sampler1D,
    Sampler2D,
    Sampler3D,
    SamplerCube,
    PixelShader,
    VertexShader,
};

struct Type;
using TypePtr = std::shared_ptr<const Type>;

struct StructMember {
    std::string name;
    TypePtr type;
    std::string semantic;
    SourceLoc loc;
};

struct Type {
    enum class Kind { Void, Scalar, Vector, Matrix, Struct, Array, Object };
    Kind kind = Kind::Void;
    BaseType base = BaseType::Void;
    int rows = 1;     // matrices
    int cols = 1;     // vectors: size; matrices: columns
    int majority = 0; // matrices: 0 default (pack_matrix decides), 1 row_major, 2 column_major
    TypePtr element;  // arrays
    int arraySize = 0;
    std::string name; // structs
    std::vector<StructMember> members;

    bool IsNumeric() const {
        return kind == Kind::Scalar || kind == Kind::Vector || kind == Kind::Matrix;
    }
    bool IsObject() const { return kind == Kind::Object; }
    bool IsSampler() const {
        return kind == Kind::Object && base >= BaseType::Sampler && base <= BaseType::SamplerCube;
    }
    bool IsTexture() const {
        return kind == Kind::Object && base >= BaseType::Texture && base <= BaseType::TextureCube;
    }
    // Scalar components of a value of this type (objects count 0).
    int Components() const;
    // Rows and columns of a numeric type viewed as a matrix (a vector is 1 x N).
    int Rows() const { return kind == Kind::Matrix ? rows : 1; }
    int Cols() const { return kind == Kind::Scalar ? 1 : cols; }
};

TypePtr VoidType();
TypePtr ScalarType(BaseType b);
TypePtr VectorType(BaseType b, int n);
TypePtr MatrixType(BaseType b, int rows, int cols, int majority = 0);
TypePtr ObjectType(BaseType b);
TypePtr ArrayType(TypePtr element, int size);
// A numeric type of the given base with the shape of `shape`.
TypePtr WithBase(const TypePtr& shape, BaseType b);
// The shape rows x cols as scalar, vector or matrix.
TypePtr NumericType(BaseType b, int rows, int cols);

// The base type of each scalar component of `t` in value order: struct members and array
// elements flattened (objects contribute none).
void ComponentBases(const Type& t, std::vector<BaseType>& out);
// Whether `t` is a struct or array whose components are all numeric.
bool IsNumericAggregate(const Type& t);

std::string TypeName(const Type& t);
bool SameType(const Type& a, const Type& b);

// The base type that arithmetic on a and b happens in (bool < int < half < float < double).
BaseType CommonBase(BaseType a, BaseType b);
bool IsIntegral(BaseType b);
bool IsFloating(BaseType b);

enum class Conversion { Exact, Implicit, Truncation, Invalid };
// Whether a value of type `from` converts implicitly to `to`.
Conversion CheckConversion(const Type& from, const Type& to);
// Whether an explicit cast from `from` to `to` exists.
bool CanCast(const Type& from, const Type& to);

// Built-in type names: float, float3, half4x4, matrix, vector, sampler2D, texture...; `name` may
// also be a generic `vector<float,3>` spelled out by the parser.
TypePtr BuiltinType(const std::string& name);

// The constant-table description of a type.
shader::CtabTypeDesc CtabType(const Type& t);
// The effect-facing description of a type.
TypeDesc PublicType(const Type& t);

} // namespace pd::hlsl

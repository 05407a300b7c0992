// The HLSL compiler's entry points.
//
// Two uses: an effect file is parsed and checked once into a Module, whose EffectDesc lists the
// global parameters, samplers, techniques and passes for the effect framework; each
// `compile <profile> Entry(args)` of a pass is then compiled from the same Module into shader
// bytecode with a constant table (and, for uniform-only expressions, a preshader the effect
// runs once per draw). A plain shader source can also be compiled in one call.
//
// Messages are returned, never printed, and a broken source never ends the process: every
// error and warning reads `file(line,col): error X####: text`.
#pragma once

#include "platform/d3d9/shader/Bytecode.h"

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pd::hlsl {

// ---- messages -------------------------------------------------------------------------------
struct Message {
    enum class Severity { Error, Warning };
    Severity severity = Severity::Error;
    std::string file;
    int line = 0;
    int column = 0;
    int code = 0; // the X#### number
    std::string text;
    // "file(line,col): error X3004: undeclared identifier 'foo'"
    std::string Format() const;
};
// All messages, one formatted line each, each line ended by '\n'.
std::string FormatMessages(std::span<const Message> messages);
bool HasErrors(std::span<const Message> messages);

// ---- options --------------------------------------------------------------------------------
// Resolves `#include "name"`: `includingFile` is the path of the file that holds the directive
// (the top-level file's name as given). On success fills the contents and the path used for
// messages and nested includes. The default resolver reads `name` relative to the directory of
// the including file.
using IncludeResolver =
    std::function<bool(const std::string& name, const std::string& includingFile,
                       std::string& contents, std::string& resolvedPath)>;

struct Define {
    std::string name;
    std::string value; // empty: defined as nothing
};

struct CompileOptions {
    std::vector<Define> defines;
    IncludeResolver include;         // empty: the default file-system resolver
    bool packMatrixRowMajor = false; // as #pragma pack_matrix(row_major) at the top
    // Uniform-only expressions go to the preshader (true; effects run it) or are computed in the
    // shader code (false: for shaders loaded without an effect).
    bool preshaders = true;
    bool optimize = true; // constant folding and dead-code removal
    // Treat warnings as errors.
    bool warningsAsErrors = false;
};

// ---- profiles -------------------------------------------------------------------------------
enum class Profile { vs_1_1, vs_2_0, vs_2_a, vs_3_0, ps_2_0, ps_2_a, ps_2_b, ps_3_0 };
// Accepts the profile names above and ps_1_1 .. ps_1_4 (compiled as ps_2_0). Case-sensitive.
bool ParseProfile(std::string_view name, Profile& out);
const char* ProfileName(Profile p);
bool IsPixelProfile(Profile p);
DWORD ProfileVersionToken(Profile p); // D3DVS_VERSION / D3DPS_VERSION; 2_a and 2_b are 2_x

// ---- types and values as the effect sees them ------------------------------------------------
struct TypeDesc {
    enum class Class { Scalar, Vector, Matrix, Struct, Object };
    enum class Base {
        Void,
        Bool,
        Int,
        Float, // half and double map here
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
    Class cls = Class::Scalar;
    Base base = Base::Float;
    int rows = 1;          // matrices: rows; vectors and scalars: 1
    int columns = 1;       // vectors: components; matrices: columns
    int elements = 0;      // array length; 0 = not an array
    bool rowMajor = false; // matrices: register layout
    struct Member;
    std::vector<Member> members; // structs
};
struct TypeDesc::Member {
    std::string name;
    std::string semantic;
    TypeDesc type;
};

// A value in an initializer, annotation or state assignment.
struct Value {
    enum class Kind {
        None,       // no value
        Numbers,    // `numbers` holds the components (bools as 0/1, ints exactly)
        String,     // `text`
        Identifier, // a bare name that is not a variable: LINEAR, CCW, SRCALPHA... (`text`)
        Reference,  // a global variable named in `text`: `<tex>`, `(tex)` or `tex`
        Compile,    // `compile profile entry(args)`: `profile`, `text` = entry, `args`
        Null,       // NULL
        Expression, // an expression over uniform parameters: evaluate with Module::Evaluate
    };
    Kind kind = Kind::None;
    // Doubles, so that every 32-bit integer (colours, masks) arrives exact; a component from a
    // float literal holds that float's value.
    std::vector<double> numbers;
    bool integral = false; // Numbers: every component came from an int or bool constant
    std::string text;
    Profile profile = Profile::vs_2_0;
    std::vector<Value> args; // Compile: constant arguments, in order
    int expression = -1;     // Expression: index for Module::Evaluate
};

struct Annotation {
    std::string name;
    TypeDesc type;
    Value value;
};

struct StateAssignment {
    std::string name; // as written: "MinFilter", "VertexShader", "Texture"
    int index = -1;   // `Texture[1] = ...`; -1 when not indexed
    Value value;
    int line = 0, column = 0;
};

// A global variable of the effect (every one, static or not; the effect exposes the
// non-static ones as parameters).
struct Variable {
    std::string name;
    TypeDesc type;
    std::string semantic;
    std::vector<Annotation> annotations;
    // Default value, all components in declaration order (a matrix row by row as written,
    // arrays element by element); empty when there is no initializer. Strings: `stringValue`.
    // Integer initializers are exact, as in `Value::numbers`.
    std::vector<double> defaultValue;
    std::string stringValue;
    std::vector<StateAssignment> samplerStates; // `sampler_state { ... }` initializers
    // A shader variable's initializer: `vertexshader vs = compile vs_2_0 VS();` gives a Value
    // of kind Compile (None otherwise).
    Value shader;
    std::string registerBinding; // "c4", "s0" from `: register(...)`, or empty
    bool isStatic = false, isConst = false, isShared = false, isUniform = true;
};

struct Pass {
    std::string name;
    std::vector<Annotation> annotations;
    std::vector<StateAssignment> states; // in source order; the last of a state wins
};

struct Technique {
    std::string name;
    std::vector<Annotation> annotations;
    std::vector<Pass> passes;
};

struct EffectDesc {
    std::vector<Variable> variables;
    std::vector<Technique> techniques;
};

// ---- preshaders -----------------------------------------------------------------------------
// Uniform-only expressions are lifted out of the shader code into a preshader: a straight-line
// scalar program that reads parameter values from its own input registers (laid out by
// `inputs`, a constant table like the shader's) and writes extra float constants of the shader
// (registers the shader's CTAB lists under the name "$preshader"). The effect fills the inputs
// from its parameters and calls Run before each draw whose parameters changed.
struct Preshader {
    enum class Op {
        Mov,
        Neg,
        Add,
        Mul,
        Div,
        Min,
        Max,
        Rcp,
        Rsq,
        Sqrt,
        Frc,
        Floor,
        Exp2,
        Log2,
        Pow,
        Sin,
        Cos,
        Abs,
        Lt,
        Ge,
        Eq,
        Ne,
        Cmp, // Lt..Ne give 1 or 0; Cmp: a >= 0 ? b : c
        Mad, // a * b + c
        Atan2,
        Fmod,
        Ceil,
        Sign,
    };
    struct Operand {
        enum class Kind { Input, Literal, Temp };
        Kind kind = Kind::Literal;
        int index = 0; // Input: register*4 + component; Temp: temp number
        float literal = 0;
    };
    struct Instruction {
        Op op = Op::Mov;
        // Destination: a temp (output < 0 => temp `temp`), or shader constant component
        // output = register*4 + component.
        int output = -1;
        int temp = 0;
        Operand src[3];
    };
    pd::shader::ConstantTable inputs;
    int inputRegisters = 0;
    int temps = 0;
    std::vector<Instruction> code;

    bool Empty() const { return code.empty(); }
    // `inputs4` holds inputRegisters float4 registers; `constants4` the shader's float constant
    // file of `constantRegisters` registers, into which the results are written.
    void Run(const float* inputs4, float* constants4, size_t constantRegisters) const;
};

// ---- results --------------------------------------------------------------------------------
struct CompiledShader {
    bool ok = false;
    std::vector<Message> messages;
    std::vector<DWORD> bytecode;         // version token ... end token, CTAB comment inside
    pd::shader::ConstantTable constants; // the CTAB, decoded
    Preshader preshader;
    // Sampler registers of texture objects (`t.Sample(s, uv)`): the constant, named after the
    // texture, and the sampler state variable whose states apply there.
    struct TextureSampler {
        std::string constant, samplerState;
    };
    std::vector<TextureSampler> textureSamplers;
    // Per-instruction statistics, for benchmarks and reports.
    int instructionCount = 0; // arithmetic + texture + flow instructions (no dcl/def)
};

class Module;

struct ParseResult {
    std::unique_ptr<Module> module; // null when errors were found
    std::vector<Message> messages;  // errors and warnings
};

// Parses and checks a whole effect or shader source. `fileName` is used in messages and to
// resolve includes.
ParseResult ParseEffect(std::string_view source, std::string_view fileName,
                        const CompileOptions& options = {});

class Module {
public:
    ~Module();
    const EffectDesc& Description() const;
    // Compiles an entry function for a profile. `args` bind the function's leading uniform
    // parameters (as `compile vs_2_0 VS(2, true)` gives them); the remaining parameters are the
    // shader's inputs and outputs, by their semantics.
    CompiledShader Compile(std::string_view entry, Profile profile,
                           std::span<const Value> args = {}) const;
    // Evaluates a Value of kind Expression given the current values of the effect's variables
    // (`lookup` returns the components of a variable, or false when it has none).
    using VariableLookup = std::function<bool(const std::string& name, std::vector<float>& out)>;
    bool Evaluate(int expression, const VariableLookup& lookup, std::vector<float>& out) const;

    struct Impl;
    explicit Module(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> m_impl;
};

// One call for a plain shader: parse `source` and compile `entry` for `profile`.
CompiledShader CompileShader(std::string_view source, std::string_view fileName,
                             std::string_view entry, Profile profile,
                             const CompileOptions& options = {});

} // namespace pd::hlsl

// The syntax tree the parser builds and semantic analysis annotates (types, resolved names,
// swizzles, conversions). Lowering walks it to produce the shader's instructions; the effect
// description is read from its globals and techniques.
#pragma once

#include "platform/hlsl/Types.h"

#include <memory>
#include <string>
#include <vector>

namespace pd::hlsl {

struct Expr;
struct Stmt;
struct VarDecl;
struct FunctionDecl;
using ExprPtr = std::unique_ptr<Expr>;
using StmtPtr = std::unique_ptr<Stmt>;

enum class ExprKind {
    Literal,      // number / bool (litBase), or string (text)
    Name,         // text; resolved to var, or left as a state identifier
    Unary,        // op in text: - + ! ~ ++ -- (postfix flag)
    Binary,       // op in text
    Assign,       // op in text: = += -= *= /= %=
    Ternary,      // args: cond, then, else
    Call,         // text = callee; args
    Construct,    // targetType(args)
    Cast,         // (targetType) args[0]
    Member,       // args[0].text: struct member or swizzle
    Index,        // args[0][args[1]]
    Comma,        // args in order, value of the last
    InitList,     // { args }
    Compile,      // compile profile text(args)
    SamplerState, // sampler_state { states }
    Null,         // NULL in a state assignment
};

struct StateAssign {
    std::string name;
    int index = -1;
    ExprPtr value;
    SourceLoc loc;
};

struct Expr {
    ExprKind kind = ExprKind::Literal;
    SourceLoc loc;
    TypePtr type; // set by semantic analysis
    std::string text;
    double number = 0;
    BaseType litBase = BaseType::Float;
    std::vector<ExprPtr> args;
    TypePtr targetType;
    bool postfix = false;
    std::string profile;
    std::vector<StateAssign> states;
    // `obj.Method(args)`: the parser gives a Call whose args[0] is the object; semantic
    // analysis turns a texture's Sample* method into the matching tex* intrinsic on the
    // sampler argument and keeps the texture here.
    bool method = false;
    std::unique_ptr<Expr> object;

    // Resolution (semantic analysis).
    VarDecl* var = nullptr;
    FunctionDecl* func = nullptr;
    int intrinsic = -1;       // index into the intrinsic table
    int memberIndex = -1;     // struct member
    std::vector<int> swizzle; // vector/matrix components selected (flattened row-major indices)
    bool isLValue = false;
    int height = 1; // longest path to a leaf; the parser bounds it so later passes may recurse
};

enum class ParamDir { In, Out, InOut };

struct VarDecl {
    std::string name;
    TypePtr type;
    SourceLoc loc;
    std::string semantic;
    std::string registerBinding; // "c4", "s0"; empty when none
    std::vector<std::unique_ptr<VarDecl>> annotations;
    ExprPtr init;
    bool isStatic = false, isConst = false, isUniform = false, isExtern = false, isShared = false;
    bool isGlobal = false, isParam = false;
    ParamDir dir = ParamDir::In;
    int interpolation = 0; // centroid etc.; no effect on code
};

enum class StmtKind {
    Block,
    Decl,
    Expr,
    If,
    For,
    While,
    Do,
    Break,
    Continue,
    Return,
    Discard,
    Switch, // expr: the selector; body: Case labels and statements in order
    Case,   // a label in a switch body: expr is the value, null for `default`
    Empty
};

struct Attributes {
    bool unroll = false, loop = false, branch = false, flatten = false;
    int unrollCount = 0;
};

struct Stmt {
    StmtKind kind = StmtKind::Empty;
    SourceLoc loc;
    std::vector<StmtPtr> body;                   // Block
    std::vector<std::unique_ptr<VarDecl>> decls; // Decl
    ExprPtr expr;                                // Expr, Return value, If/While/Do/For condition
    StmtPtr init;                                // For
    ExprPtr step;                                // For
    StmtPtr then, otherwise;                     // If; loops: then = body
    Attributes attributes;
};

struct FunctionDecl {
    std::string name;
    TypePtr returnType;
    std::string returnSemantic;
    std::vector<std::unique_ptr<VarDecl>> params;
    StmtPtr body;                       // null for a prototype
    FunctionDecl* definition = nullptr; // a prototype's later body
    SourceLoc loc;
    int order = 0; // position in the source: a function sees only those declared before it
};

struct PassDecl {
    std::string name;
    std::vector<std::unique_ptr<VarDecl>> annotations;
    std::vector<StateAssign> states;
    SourceLoc loc;
};

struct TechniqueDecl {
    std::string name;
    std::vector<std::unique_ptr<VarDecl>> annotations;
    std::vector<PassDecl> passes;
    SourceLoc loc;
};

struct Program {
    std::vector<std::unique_ptr<VarDecl>> globals;
    std::vector<std::unique_ptr<FunctionDecl>> functions;
    std::vector<TypePtr> structs;
    std::vector<TechniqueDecl> techniques;
};

} // namespace pd::hlsl

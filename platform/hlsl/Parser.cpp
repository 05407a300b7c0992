// Recursive descent over the token stream. Type names (built-in, struct and typedef names) are
// known while parsing, which is how declarations are told from expressions.
#include "platform/hlsl/Parser.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace pd::hlsl {

namespace {

// Collects the words in front of a type. `majority` keeps the last of the two matrix words seen,
// and `majorityConflict` remembers that both appeared; ParseType reports it, and it also clears a
// majority that doesn't fit the type.
struct Modifiers {
    bool isStatic = false, isUniform = false, isConst = false, isExtern = false, isShared = false;
    bool in = false, out = false;
    int majority = 0; // 1 row_major, 2 column_major
    bool majorityConflict = false;
    int interpolation = 0;
};

std::string Lower(std::string s) {
    // Works on its own copy of the string. The cast is needed because std::tolower is undefined
    // for negative values, which a plain char can hold.
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// One cursor, m_pos, moves over the tokens, and each grammar method consumes what it recognizes. A
// method that can't go on sets m_failed and returns null, false or nothing; callers pass that up
// until Run calls Recover and starts on the next declaration.
class Parser {
public:
    // Tokens and diagnostics are held by reference and must outlive the parser. The token vector
    // must not be empty and must finish with an End token: Peek computes size() - 1, and the loops
    // stop on End.
    Parser(const std::vector<Token>& tokens, Diagnostics& diag) : m_t(tokens), m_diag(diag) {}

    std::unique_ptr<Program> Run();

private:
    // ---- token helpers ----
    const Token& Peek(size_t ahead = 0) const {
        // Looking past the last token yields the last token again, so callers can test Peek(1) or
        // Peek(2) without checking how much input is left.
        const size_t i = std::min(m_pos + ahead, m_t.size() - 1);
        return m_t[i];
    }
    bool AtEnd() const { return Peek().kind == TokenKind::End; }
    // Returns the token under the cursor and then advances, but never moves past the last one. The
    // reference points into the token vector, so it stays valid while the cursor moves on; several
    // methods rely on that.
    const Token& Next() {
        const Token& t = Peek();
        if (m_pos < m_t.size() - 1)
            ++m_pos;
        return t;
    }
    bool Accept(std::string_view p) {
        if (Peek().IsPunct(p)) {
            Next();
            return true;
        }
        return false;
    }
    bool AcceptWord(std::string_view w) {
        if (Peek().kind == TokenKind::Identifier && Peek().text == w) {
            Next();
            return true;
        }
        return false;
    }
    // Reports a syntax error at the current token once per recovery.
    bool SyntaxError() {
        if (!m_failed) {
            const Token& t = Peek();
            m_diag.Error(t.loc, kSyntaxError,
                         t.kind == TokenKind::End
                             ? std::string("syntax error: unexpected end of file")
                             : "syntax error: unexpected token '" + t.text + "'");
        }
        m_failed = true;
        // The result is false so that Expect and ExpectIdent can hand it straight back to their
        // callers.
        return false;
    }
    bool Expect(std::string_view p) {
        if (Accept(p))
            return true;
        return SyntaxError();
    }
    bool ExpectIdent(std::string& out) {
        if (Peek().kind == TokenKind::Identifier) {
            out = Next().text;
            return true;
        }
        return SyntaxError();
    }
    void HandlePragmas() {
        while (Peek().kind == TokenKind::PragmaPackMatrix)
            m_rowMajorDefault = Next().text == "row_major";
    }

    bool IsModifier(const Token& t) const;
    bool IsTypeStart(size_t ahead = 0) const;
    void Recover();

    // ---- grammar ----
    void TopLevel(Program& p);
    Modifiers ParseModifiers();
    TypePtr ParseType(Modifiers& mods);
    TypePtr ParseStruct();
    void ParseTypedef();
    TypePtr ApplyArrayDims(TypePtr t, bool allowUnsized = false);
    void ParseDeclarators(const Modifiers& mods, TypePtr type,
                          std::vector<std::unique_ptr<VarDecl>>& out, bool global);
    void ParseSemantics(VarDecl& v);
    void ParseAnnotations(std::vector<std::unique_ptr<VarDecl>>& out);
    std::unique_ptr<FunctionDecl> ParseFunction(TypePtr ret, std::string name, SourceLoc loc);
    std::unique_ptr<VarDecl> ParseParam();
    void ParseTechnique(Program& p);
    void SkipStateObject();
    void SkipBlock();
    void ParseConstantBuffer(Program& p);
    bool ParseAttributeArgs(int& firstInt);
    void ParsePass(TechniqueDecl& t);
    bool ParseStateList(std::vector<StateAssign>& out, std::string_view close);
    ExprPtr ParseStateValue();

    StmtPtr ParseStatement();
    StmtPtr ParseSwitch(StmtPtr s);
    StmtPtr ParseBlock();
    Attributes ParseAttributes();

    ExprPtr ParseExpression();
    ExprPtr ParseAssignment();
    ExprPtr ParseTernary();
    ExprPtr ParseBinary(int minPrec);
    ExprPtr ParseUnary();
    ExprPtr ParsePostfix(ExprPtr e);
    ExprPtr ParsePrimary();
    ExprPtr ParseInitializer();
    bool ParseArgs(std::vector<ExprPtr>& args);
    long long ConstInt(const Expr& e, bool& ok) const;

    // Sets the node's height from its operands; a tree too tall for the recursive passes is a
    // syntax error.
    ExprPtr Grow(ExprPtr e) {
        // Null passes through, so a caller can return Grow's result directly. Call it after the
        // operands are attached, since the height is taken from `args`.
        if (!e)
            return e;
        // Sums and postfix chains are built in loops: a + b + c + d nests to the left without
        // deepening the parser's recursion, so m_depth doesn't notice a sum of thousands of terms.
        // The height gains one with each operator and does.
        for (const auto& a : e->args)
            e->height = std::max(e->height, a->height + 1);
        if (e->height > kMaxHeight) {
            if (!m_failed)
                m_diag.Error(e->loc, kSyntaxError, "expression too complex");
            m_failed = true;
            return nullptr;
        }
        return e;
    }
    static constexpr int kMaxHeight = 1000;

    ExprPtr Make(ExprKind k, SourceLoc loc) {
        auto e = std::make_unique<Expr>();
        e->kind = k;
        e->loc = loc;
        return e;
    }

    const std::vector<Token>& m_t;
    Diagnostics& m_diag;
    size_t m_pos = 0;
    // While this is set SyntaxError stays silent, so one mistake doesn't produce a string of
    // follow-up messages. Recover clears it.
    bool m_failed = false;
    bool m_rowMajorDefault = false;
    // Filled by ParseStruct and ParseTypedef and read by IsTypeStart, so a type has to be declared
    // before the first place that uses it.
    std::map<std::string, TypePtr> m_typeNames; // structs and typedefs
    // Constants declared so far with an integer value, for array dimensions: `const int N = 4;`
    std::map<std::string, long long> m_constants;
    // Shared by statements, expressions and brace initializers, so the limit applies to their
    // combined nesting.
    int m_depth = 0; // nesting guard
};

// Levels are parser calls, not source brackets. A nested block costs two, one in ParseStatement
// and one in ParseBlock, and so does a pair of parentheses, one in ParseUnary and one in
// ParseAssignment.
constexpr int kMaxDepth = 200;

// Raises the counter for the lifetime of the enclosing call. The destructor lowers it on each
// return path, which matters because the parse methods have many early returns.
struct DepthGuard {
    int& d;
    explicit DepthGuard(int& depth) : d(depth) { ++d; }
    ~DepthGuard() { --d; }
};

bool Parser::IsModifier(const Token& t) const {
    // ParseModifiers loops only while this list matches, so a word it handles must also appear
    // here. `volatile`, `inline`, `precise`, `export`, `snorm` and `unorm` are consumed without
    // being recorded.
    static const char* const mods[] = {"static",  "uniform",  "const",           "extern",
                                       "shared",  "volatile", "row_major",       "column_major",
                                       "in",      "out",      "inout",           "inline",
                                       "linear",  "centroid", "nointerpolation", "noperspective",
                                       "precise", "export",   "snorm",           "unorm"};
    if (t.kind != TokenKind::Identifier)
        return false;
    for (const char* m : mods)
        if (t.text == m)
            return true;
    return false;
}

// The lookahead lets ParseUnary ask about the token after a '(' before it commits to a cast.
bool Parser::IsTypeStart(size_t ahead) const {
    const Token& t = Peek(ahead);
    if (t.kind != TokenKind::Identifier)
        return false;
    // A modifier counts as a type start because `const float x` is a declaration. Callers looking
    // for a constructor such as `float4(...)` have to rule modifiers out themselves.
    if (IsModifier(t) || t.text == "struct")
        return true;
    if (m_typeNames.count(t.text))
        return true;
    if (t.text == "vector" || t.text == "matrix")
        return true;
    return BuiltinType(t.text) != nullptr;
}

void Parser::Recover() {
    // Skip to the end of the current declaration: a ';' or a closing '}' at depth 0.
    int depth = 0;
    while (!AtEnd()) {
        const Token& t = Next();
        if (t.IsPunct("{"))
            ++depth;
        else if (t.IsPunct("}")) {
            // Covers two cases: the brace closing a block opened during the skip takes depth from
            // 1 to 0, and the brace of a block the error was already inside takes it from 0 to -1.
            // Both end the declaration.
            if (--depth <= 0) {
                // Takes the ';' of a closing `};`, so that it isn't left over for the next
                // declaration.
                Accept(";");
                break;
            }
        } else if (t.IsPunct(";") && depth == 0)
            break;
    }
    // Cleared last, so the next declaration starts clean and can report its own errors.
    m_failed = false;
}

// Returns a program even when there were errors, holding the declarations that did parse. Callers
// have to look at the diagnostics to know whether it is complete.
std::unique_ptr<Program> Parser::Run() {
    auto p = std::make_unique<Program>();
    while (true) {
        HandlePragmas();
        if (AtEnd() || m_diag.TooMany())
            break;
        const size_t before = m_pos;
        TopLevel(*p);
        if (m_failed)
            Recover();
        if (m_pos == before)
            Next(); // never loop on one token
    }
    return p;
}

// top_level := ';' | struct_decl ';' | 'typedef' ... | technique | cbuffer | state_object
//            | ('technique10' | 'technique11' | 'fxgroup') ... | attributes function
//            | function | var_decls ';'
void Parser::TopLevel(Program& p) {
    if (Accept(";"))
        return;
    // `[numthreads(8, 8, 1)]`, `[maxvertexcount(3)]`: meaningless at these models, ignored.
    while (Peek().IsPunct("[")) {
        Next();
        std::string name;
        int ignored = 0;
        if (!ExpectIdent(name) || !ParseAttributeArgs(ignored) || !Expect("]"))
            return;
    }
    const Token& t = Peek();
    // Left empty for anything but an identifier, so punctuation and literals can't match the words
    // below. The lowered spelling makes `Technique` and `technique` equal.
    const std::string word = t.kind == TokenKind::Identifier ? Lower(t.text) : std::string();
    if (word == "technique") {
        ParseTechnique(p);
        return;
    }
    if (word == "technique10" || word == "technique11" || word == "fxgroup") {
        SkipStateObject();
        return;
    }
    if (t.Is("cbuffer") || t.Is("tbuffer")) {
        ParseConstantBuffer(p);
        return;
    }
    if (t.Is("BlendState") || t.Is("DepthStencilState") || t.Is("RasterizerState")) {
        SkipStateObject();
        return;
    }
    if (t.Is("typedef")) {
        Next();
        ParseTypedef();
        return;
    }
    if (!IsTypeStart()) {
        SyntaxError();
        return;
    }
    Modifiers mods = ParseModifiers();
    TypePtr type = ParseType(mods);
    if (!type)
        return;
    // `struct S { ... };` declares a type and no variable, so there is nothing left to parse after
    // the ';'.
    if (type->kind == Type::Kind::Struct && Peek().IsPunct(";")) {
        Next();
        p.structs.push_back(type);
        return;
    }
    // Reached when declarators or a function follow the struct type. A mere use such as `S v;`
    // gets here too, so p.structs can hold the same type more than once.
    if (type->kind == Type::Kind::Struct)
        p.structs.push_back(type);
    // A name followed by '(' is a function; anything else after the type is a list of variables.
    // The variable modifiers are not passed on to ParseFunction.
    if (Peek().kind == TokenKind::Identifier && Peek(1).IsPunct("(")) {
        const SourceLoc loc = Peek().loc;
        std::string name = Next().text;
        auto f = ParseFunction(type, name, loc);
        if (f)
            p.functions.push_back(std::move(f));
        return;
    }
    std::vector<std::unique_ptr<VarDecl>> vars;
    ParseDeclarators(mods, type, vars, true);
    if (m_failed)
        return;
    // A missing ';' marks the failure for Run to recover from, but the variables before it were
    // complete and are still recorded.
    Expect(";");
    for (auto& v : vars)
        p.globals.push_back(std::move(v));
}

// modifiers := { static | uniform | const | extern | shared | volatile | row_major |
//               column_major | in | out | inout | inline | interpolation modifiers }
Modifiers Parser::ParseModifiers() {
    // Accepts the words in any order and with repeats. Whether a combination makes sense is not
    // decided here, except for the two matrix layouts.
    Modifiers m;
    while (IsModifier(Peek())) {
        const std::string& w = Next().text;
        if (w == "static")
            m.isStatic = true;
        else if (w == "uniform")
            m.isUniform = true;
        else if (w == "const")
            m.isConst = true;
        else if (w == "extern")
            m.isExtern = true;
        else if (w == "shared")
            m.isShared = true;
        else if (w == "row_major" || w == "column_major") {
            const int majority = w == "row_major" ? 1 : 2;
            // Repeating one word is harmless. `row_major column_major` goes from 1 to 2, which
            // differ, so the conflict is set and 2 is kept.
            m.majorityConflict |= m.majority != 0 && m.majority != majority;
            m.majority = majority;
        } else if (w == "in")
            m.in = true;
        else if (w == "out")
            m.out = true;
        else if (w == "inout")
            m.in = m.out = true;
        else if (w == "centroid" || w == "linear" || w == "nointerpolation" || w == "noperspective")
            m.interpolation = 1;
    }
    return m;
}

// type := modifiers ( builtin_type | struct_name | typedef_name | struct_decl
//                   | 'vector' '<' scalar ',' n '>' | 'matrix' '<' scalar ',' r ',' c '>' )
TypePtr Parser::ParseType(Modifiers& mods) {
    Modifiers more = ParseModifiers();
    mods.isStatic |= more.isStatic;
    mods.isUniform |= more.isUniform;
    mods.isConst |= more.isConst;
    mods.isExtern |= more.isExtern;
    mods.isShared |= more.isShared;
    mods.in |= more.in;
    mods.out |= more.out;
    mods.majorityConflict |=
        more.majorityConflict || (more.majority && mods.majority && more.majority != mods.majority);
    if (more.majority)
        mods.majority = more.majority;
    // Saved now because the layout errors below are raised after the cursor has moved past the
    // type.
    const SourceLoc typeLoc = Peek().loc;
    TypePtr t;
    // A reference into the token vector, so it still names the type's first token after Next has
    // been called.
    const Token& tok = Peek();
    if (tok.Is("struct")) {
        t = ParseStruct();
    } else if ((tok.Is("vector") || tok.Is("matrix")) && Peek(1).IsPunct("<")) {
        const bool isMatrix = tok.Is("matrix");
        Next();
        Next();
        std::string base;
        if (!ExpectIdent(base))
            return nullptr;
        TypePtr b = BuiltinType(base);
        // The element type must be a scalar: `vector<float, 3>` passes, while `vector<float4, 2>`
        // is a syntax error.
        if (!b || b->kind != Type::Kind::Scalar) {
            SyntaxError();
            return nullptr;
        }
        // A vector fills one entry and a matrix both: `matrix<float, 3, 4>` gives {3, 4}, rows
        // before columns. Sizes must be integer literals from 1 to 4; a named constant isn't
        // accepted here.
        int dims[2] = {1, 1};
        for (int i = 0; i < (isMatrix ? 2 : 1); ++i) {
            if (!Expect(","))
                return nullptr;
            if (Peek().kind != TokenKind::IntLiteral || Peek().number < 1 || Peek().number > 4) {
                SyntaxError();
                return nullptr;
            }
            dims[i] = ClampToInt(Next().number);
        }
        if (!Expect(">"))
            return nullptr;
        t = isMatrix ? MatrixType(b->base, dims[0], dims[1]) : VectorType(b->base, dims[0]);
    } else if (tok.kind == TokenKind::Identifier) {
        // Declared names are looked up before the built-in ones.
        if (auto it = m_typeNames.find(tok.text); it != m_typeNames.end())
            t = it->second;
        else
            t = BuiltinType(tok.text);
        if (!t) {
            SyntaxError();
            return nullptr;
        }
        Next();
        // `sampler2D<...>`/`Texture2D<float4>` template arguments are accepted and ignored.
        if (t->IsObject() && Peek().IsPunct("<") && Peek(2).IsPunct(">")) {
            Next();
            Next();
            Next();
        }
    } else {
        SyntaxError();
        return nullptr;
    }
    // Both layouts were given. The error is recorded without setting m_failed, so the declaration
    // still parses, with the later word's layout.
    if (mods.majorityConflict) {
        m_diag.Error(typeLoc, kBadModifier, "row_major and column_major are mutually exclusive");
        mods.majorityConflict = false;
    }
    if (mods.majority && t && t->kind != Type::Kind::Matrix) {
        m_diag.Error(typeLoc, kBadModifier,
                     std::string(mods.majority == 1 ? "'row_major'" : "'column_major'") +
                         " can only be applied to matrices");
        // Dropped along with the error, so that the steps below and the caller don't see a layout
        // on a type that has none.
        mods.majority = 0;
    }
    if (t && t->kind == Type::Kind::Matrix) {
        const int majority = mods.majority ? mods.majority
                             : t->majority ? t->majority
                                           : (m_rowMajorDefault ? 1 : 2);
        if (majority != t->majority)
            t = MatrixType(t->base, t->rows, t->cols, majority);
    }
    return t;
}

// struct_decl := 'struct' [name] '{' { modifiers type name { '[' n ']' } [':' semantic] ';' } '}'
TypePtr Parser::ParseStruct() {
    Next(); // struct
    auto t = std::make_shared<Type>();
    t->kind = Type::Kind::Struct;
    if (Peek().kind == TokenKind::Identifier)
        t->name = Next().text;
    else
        t->name = "<anonymous>";
    if (!Peek().IsPunct("{")) {
        // A reference to a declared struct: `struct S v;`
        if (auto it = m_typeNames.find(t->name); it != m_typeNames.end())
            return it->second;
        SyntaxError();
        return nullptr;
    }
    Next();
    while (!Peek().IsPunct("}") && !AtEnd() && !m_failed) {
        HandlePragmas();
        Modifiers mods = ParseModifiers();
        TypePtr mt = ParseType(mods);
        if (!mt)
            return nullptr;
        // Members in one declaration share the base type but have their own dimensions and
        // semantics: in `float a[2], b;` only `a` becomes an array. ApplyArrayDims therefore
        // starts from `mt` each time.
        do {
            StructMember m;
            m.loc = Peek().loc;
            if (!ExpectIdent(m.name))
                return nullptr;
            m.type = ApplyArrayDims(mt);
            if (!m.type)
                return nullptr;
            if (Accept(":")) {
                if (!ExpectIdent(m.semantic))
                    return nullptr;
            }
            // A repeated member name is an error but not a syntax failure: the member is still
            // added and parsing goes on, so later mistakes are reported as well.
            for (const StructMember& other : t->members)
                if (other.name == m.name)
                    m_diag.Error(m.loc, kRedefinition, "redefinition of '" + m.name + "'");
            t->members.push_back(std::move(m));
        } while (Accept(","));
        if (!Expect(";"))
            return nullptr;
    }
    if (!Expect("}"))
        return nullptr;
    // The name is entered only after the closing brace, so a new struct can't have a member of its
    // own type. Anonymous structs stay out of the table, since nothing could refer to them.
    if (t->name != "<anonymous>")
        m_typeNames[t->name] = t;
    return t;
}

// typedef := 'typedef' [const] type name { '[' n ']' } { ',' name } ';'
void Parser::ParseTypedef() {
    // Of the modifiers only the matrix layout has a lasting effect, because ParseType writes it
    // into the type itself.
    Modifiers mods = ParseModifiers();
    TypePtr t = ParseType(mods);
    if (!t)
        return;
    do {
        // A built-in type's name is a keyword, not a name a typedef may take.
        if (Peek().kind == TokenKind::Identifier &&
            (BuiltinType(Peek().text) || Peek().Is("vector") || Peek().Is("matrix"))) {
            SyntaxError();
            return;
        }
        const SourceLoc loc = Peek().loc;
        std::string name;
        if (!ExpectIdent(name))
            return;
        // Dimensions belong to the single name: `typedef float A, B[2];` makes A a scalar and B an
        // array.
        TypePtr full = ApplyArrayDims(t);
        if (!full)
            return;
        // Repeating a typedef with the same type is allowed, as happens when a declaration is seen
        // twice. With a different type it is an error, and the newer type is used from then on.
        if (auto it = m_typeNames.find(name);
            it != m_typeNames.end() && !SameType(*it->second, *full))
            m_diag.Error(loc, kRedefinition, "redefinition of '" + name + "'");
        m_typeNames[name] = full;
    } while (Accept(","));
    Expect(";");
}

// array_dims := { '[' constant_int ']' }, the first dimension may be '[' ']' where an
// initializer list gives the size (the type then has arraySize 0 until semantic analysis)
TypePtr Parser::ApplyArrayDims(TypePtr t, bool allowUnsized) {
    // Returns the type unchanged when no '[' follows, so callers can apply it to any declarator.
    // Null means the failure has been reported and m_failed is set.
    std::vector<int> dims;
    while (Peek().IsPunct("[")) {
        const SourceLoc loc = Next().loc;
        if (Peek().IsPunct("]")) {
            // An empty `[]` is accepted only as the first dimension and only if the caller allows
            // it, which ParseDeclarators does; for members, parameters and typedefs it is an
            // error.
            if (!allowUnsized || !dims.empty()) {
                m_diag.Error(loc, kSyntaxError,
                             "array dimensions must be literal scalar expressions");
                m_failed = true;
                return nullptr;
            }
            Next();
            dims.push_back(0);
            continue;
        }
        ExprPtr e = ParseExpression();
        if (!e)
            return nullptr;
        bool ok = true;
        const long long n = ConstInt(*e, ok);
        if (!ok) {
            m_diag.Error(loc, kSyntaxError, "array dimensions must be literal scalar expressions");
            m_failed = true;
            return nullptr;
        }
        // Checked before the conversion to int below, so zero and negative sizes never reach
        // ArrayType; zero is reserved for the unsized case.
        if (n < 1 || n > 65536) {
            m_diag.Error(loc, kSyntaxError, "array dimension must be between 1 and 65536");
            m_failed = true;
            return nullptr;
        }
        dims.push_back(int(n));
        if (!Expect("]"))
            return nullptr;
    }
    // Wraps from the last dimension outwards. `float a[2][3]` collects {2, 3}, builds an array of
    // 3 floats first and then an array of 2 of those, so the first index selects a row of 3.
    for (auto it = dims.rbegin(); it != dims.rend(); ++it)
        t = ArrayType(t, *it);
    return t;
}

// The value of an integer constant expression: literals, constants declared before, casts and
// the arithmetic, comparison and logical operators, in 32-bit two's complement.
long long Parser::ConstInt(const Expr& e, bool& ok) const {
    auto wrap = [](long long v) { return (long long)WrapInt32(double(v)); };
    switch (e.kind) {
    case ExprKind::Literal:
        // The cast back to unsigned keeps large literals positive: 4294963200u wraps to -4096 and
        // comes back as 4294963200.
        if (e.litBase == BaseType::Uint)
            return (long long)uint32_t(WrapInt32(e.number));
        return e.litBase == BaseType::Int ? WrapInt32(e.number) : ClampToInt(e.number);
    case ExprKind::Name:
        // Finds constants recorded by ParseDeclarators. Any other name, such as a uniform or a
        // plain variable, falls through to the failure at the end.
        if (auto it = m_constants.find(e.text); it != m_constants.end())
            return it->second;
        break;
    case ExprKind::Cast:
    case ExprKind::Construct:
        if (e.args.size() == 1 && e.targetType && e.targetType->Components() == 1)
            return ConstInt(*e.args[0], ok);
        break;
    case ExprKind::Unary: {
        const long long a = ConstInt(*e.args[0], ok);
        if (e.text == "-")
            return wrap(-a);
        if (e.text == "+")
            return a;
        if (e.text == "!")
            return a == 0;
        break;
    }
    case ExprKind::Ternary: {
        const long long c = ConstInt(*e.args[0], ok);
        // Only the chosen branch is evaluated, so the other one needn't be constant: `1 ? 4 : x`
        // gives 4 for any x.
        return c ? ConstInt(*e.args[1], ok) : ConstInt(*e.args[2], ok);
    }
    case ExprKind::Binary: {
        const long long a = ConstInt(*e.args[0], ok), b = ConstInt(*e.args[1], ok);
        const std::string& op = e.text;
        if (op == "+")
            return wrap(a + b);
        if (op == "-")
            return wrap(a - b);
        if (op == "*")
            return wrap(a * b);
        // A zero divisor isn't divided by; it falls through and makes the expression non-constant.
        if ((op == "/" || op == "%") && b != 0)
            return wrap(op == "/" ? a / b : a % b);
        if (op == "<" || op == ">" || op == "<=" || op == ">=" || op == "==" || op == "!=")
            return op == "<"    ? a < b
                   : op == ">"  ? a > b
                   : op == "<=" ? a <= b
                   : op == ">=" ? a >= b
                   : op == "==" ? a == b
                                : a != b;
        // There is no short circuit, since both operands were evaluated above: `0 && x` with an
        // unknown x has already cleared `ok`.
        if (op == "&&" || op == "||")
            return op == "&&" ? (a && b) : (a || b);
        break;
    }
    default:
        break;
    }
    // Reached by whatever isn't handled above, for example `~`, shifts and calls. `ok` is only
    // ever cleared, never set, so one flag covers the whole tree; the caller sets it to true first
    // and must ignore the value once it is false.
    ok = false;
    return 0;
}

// declarator := name array_dims semantics [annotations] ['=' initializer]
void Parser::ParseDeclarators(const Modifiers& mods, TypePtr type,
                              std::vector<std::unique_ptr<VarDecl>>& out, bool global) {
    do {
        // Each declarator gets its own node and is appended to `out` once complete. After a
        // failure `out` can hold the earlier ones, so callers check m_failed rather than whether
        // it is empty.
        auto v = std::make_unique<VarDecl>();
        v->loc = Peek().loc;
        if (!ExpectIdent(v->name))
            return;
        v->type = ApplyArrayDims(type, true);
        if (!v->type)
            return;
        v->isStatic = mods.isStatic;
        v->isUniform = mods.isUniform;
        v->isConst = mods.isConst;
        v->isExtern = mods.isExtern;
        v->isShared = mods.isShared;
        v->isGlobal = global;
        ParseSemantics(*v);
        if (m_failed)
            return;
        // At this position '<' opens annotations and can't be a comparison, because no expression
        // has started. They come after the semantics and before the '='.
        if (Peek().IsPunct("<"))
            ParseAnnotations(v->annotations);
        if (m_failed)
            return;
        if (Accept("=")) {
            v->init = ParseInitializer();
            if (!v->init)
                return;
        } else if (Peek().IsPunct("{") && v->type->IsSampler()) {
            // `sampler s { Filter = ...; };`: a state block without sampler_state.
            auto block = Make(ExprKind::SamplerState, Next().loc);
            if (!ParseStateList(block->states, "}"))
                return;
            v->init = std::move(block);
        }
        // A local const or a static one can get its value only here, so leaving it out is an
        // error. Parsing continues, as the declaration is otherwise well formed.
        if (!v->init && mods.isConst && (!global || mods.isStatic)) {
            m_diag.Error(v->loc, kMissingInitializer, "'" + v->name + "': missing initial value");
        }
        // `float a[] = {1, 2};` passes because the list gives the size. `float a[];` and `float
        // a[] = b;` leave nothing to count and fail.
        if (v->type->kind == Type::Kind::Array && v->type->arraySize == 0 &&
            (!v->init || v->init->kind != ExprKind::InitList)) {
            m_diag.Error(v->loc, kSyntaxError,
                         "'" + v->name + "': an unsized array needs an initializer list");
            m_failed = true;
            return;
        }
        // A new declaration hides the old value first: after `const int N = 4;` a later `int N`
        // must not still count as 4 in a dimension. Because this comes before the evaluation, an
        // initializer can't refer to the old value either.
        m_constants.erase(v->name);
        bool known = true;
        // A global const that is not static is a parameter the effect may set: not a constant.
        if (v->isConst && (!global || v->isStatic) && v->init &&
            v->type->kind == Type::Kind::Scalar && IsIntegral(v->type->base)) {
            // An initializer that isn't constant is no error; the name just stays unknown to
            // ConstInt. With `const int N = 4;` recorded, `float a[N * 2]` gets 8 elements.
            const long long value = ConstInt(*v->init, known);
            if (known)
                m_constants[v->name] = value;
        }
        out.push_back(std::move(v));
    } while (Accept(","));
}

// semantics := { ':' ( semantic_name | 'register' '(' [profile ','] reg ')'
//                    | 'packoffset' '(' reg ['.' component] ')' ) }
void Parser::ParseSemantics(VarDecl& v) {
    // Loops so that a semantic and a binding can both follow, as in `: COLOR0 : register(c0)`. If
    // one kind is repeated, the last one stays.
    while (Accept(":")) {
        if (AcceptWord("packoffset")) {
            // A whole register is a binding; an offset inside one is not kept at these models.
            std::string reg, component;
            if (!Expect("(") || !ExpectIdent(reg))
                return;
            if (Accept(".") && !ExpectIdent(component))
                return;
            if (!Expect(")"))
                return;
            // packoffset(c2) and packoffset(c2.x) both bind c2, since x is the start of the
            // register. packoffset(c2.y) parses but leaves the binding as it was.
            if (component.empty() || component == "x")
                v.registerBinding = reg;
            continue;
        }
        if (AcceptWord("register")) {
            if (!Expect("("))
                return;
            std::string reg;
            if (!ExpectIdent(reg))
                return;
            // The first name was the profile, so the second overwrites it.
            if (Accept(",")) { // register(ps, c0): the profile is not checked
                if (!ExpectIdent(reg))
                    return;
            }
            if (Accept("[")) { // register(c[4])
                if (Peek().kind != TokenKind::IntLiteral) {
                    SyntaxError();
                    return;
                }
                // Joins the name and the index, so register(c[4]) is stored as "c4", the same text
                // as register(c4).
                reg += std::to_string(ClampToInt(Next().number));
                if (!Expect("]"))
                    return;
            }
            v.registerBinding = reg;
            if (!Expect(")"))
                return;
            continue;
        }
        if (!ExpectIdent(v.semantic))
            return;
    }
}

// annotations := '<' { type name '=' initializer ';' } '>'
void Parser::ParseAnnotations(std::vector<std::unique_ptr<VarDecl>>& out) {
    // Called with the cursor on '<'. The ';' that ends each annotation also keeps the closing '>'
    // apart from the value; directly after an expression ParseBinary would take it for a
    // comparison.
    Next(); // <
    while (!Peek().IsPunct(">") && !AtEnd() && !m_failed) {
        Modifiers mods = ParseModifiers();
        TypePtr t = ParseType(mods);
        if (!t)
            return;
        auto a = std::make_unique<VarDecl>();
        a->loc = Peek().loc;
        if (!ExpectIdent(a->name))
            return;
        a->type = ApplyArrayDims(t);
        if (!a->type)
            return;
        if (!Expect("="))
            return;
        a->init = ParseInitializer();
        if (!a->init)
            return;
        if (!Expect(";"))
            return;
        out.push_back(std::move(a));
    }
    Expect(">");
}

// function := type name '(' [param { ',' param }] ')' [':' semantic] ( block | ';' )
std::unique_ptr<FunctionDecl> Parser::ParseFunction(TypePtr ret, std::string name, SourceLoc loc) {
    auto f = std::make_unique<FunctionDecl>();
    f->name = std::move(name);
    f->returnType = std::move(ret);
    f->loc = loc;
    // The token index of the '(', which grows through the source, so comparing two values tells
    // which function was written first.
    f->order = int(m_pos);
    Next(); // (
    // `void` stands for an empty list only when ')' follows directly. It is consumed here so that
    // the test below sees the ')'.
    if (Peek().Is("void") && Peek(1).IsPunct(")"))
        Next();
    if (!Peek().IsPunct(")")) {
        do {
            auto p = ParseParam();
            if (!p)
                return nullptr;
            f->params.push_back(std::move(p));
        } while (Accept(","));
    }
    if (!Expect(")"))
        return nullptr;
    if (Accept(":")) {
        if (!ExpectIdent(f->returnSemantic))
            return nullptr;
    }
    // A prototype: the function is returned with a null body, and users of the declaration have to
    // allow for that.
    if (Accept(";"))
        return f;
    if (!Peek().IsPunct("{")) {
        SyntaxError();
        return nullptr;
    }
    f->body = ParseBlock();
    if (!f->body)
        return nullptr;
    return f;
}

// param := modifiers type name array_dims semantics ['=' initializer]
std::unique_ptr<VarDecl> Parser::ParseParam() {
    Modifiers mods = ParseModifiers();
    TypePtr t = ParseType(mods);
    if (!t)
        return nullptr;
    auto p = std::make_unique<VarDecl>();
    p->loc = Peek().loc;
    p->isParam = true;
    if (!ExpectIdent(p->name))
        return nullptr;
    // Called without allowUnsized, so a parameter's array needs a stated size.
    p->type = ApplyArrayDims(t);
    if (!p->type)
        return nullptr;
    p->isUniform = mods.isUniform;
    p->isConst = mods.isConst;
    // `inout` sets both flags, as does writing `in` and `out` separately. With neither word the
    // parameter is an input.
    p->dir = mods.out ? (mods.in ? ParamDir::InOut : ParamDir::Out) : ParamDir::In;
    ParseSemantics(*p);
    if (m_failed)
        return nullptr;
    if (Accept("=")) {
        p->init = ParseInitializer();
        if (!p->init)
            return nullptr;
    }
    return p;
}

// technique := 'technique' [name] [annotations] '{' { pass } '}'
void Parser::ParseTechnique(Program& p) {
    // Built locally and added to the program only after its closing brace, so a technique with an
    // error in any of its passes is dropped as a whole.
    TechniqueDecl t;
    t.loc = Next().loc;
    if (Peek().kind == TokenKind::Identifier)
        t.name = Next().text;
    if (Peek().IsPunct("<"))
        ParseAnnotations(t.annotations);
    if (m_failed || !Expect("{"))
        return;
    while (!Peek().IsPunct("}") && !AtEnd() && !m_failed) {
        // `pass` is matched in any letter case. Anything else at this level sets m_failed, which
        // also ends the loop.
        if (Peek().kind == TokenKind::Identifier && Lower(Peek().text) == "pass")
            ParsePass(t);
        else
            SyntaxError();
    }
    if (m_failed || !Expect("}"))
        return;
    p.techniques.push_back(std::move(t));
}

// state_object := ('BlendState' | 'DepthStencilState' | 'RasterizerState') name array_dims
//                 [annotations] ( '{' state_list | '=' initializer ) ';'
//                 | ('technique10' | 'technique11' | 'fxgroup') [name] [annotations] block
// Parsed for their shape and dropped: shader models 2 and 3 have no use for them.
void Parser::SkipStateObject() {
    // Tells the two shapes apart: a state object can have dimensions or an '=' initializer and
    // needs a closing ';', whereas a technique is a name with a block.
    const bool declaration = !Peek().Is("fxgroup") && Lower(Peek().text).rfind("technique", 0) != 0;
    Next();
    if (Peek().kind == TokenKind::Identifier)
        Next();
    // The element type is a dummy. The call is made to consume the brackets, and a null result
    // means they were malformed.
    if (declaration && !ApplyArrayDims(ObjectType(BaseType::Void)))
        return;
    std::vector<std::unique_ptr<VarDecl>> annotations;
    if (Peek().IsPunct("<"))
        ParseAnnotations(annotations);
    if (m_failed)
        return;
    if (declaration && Accept("=")) {
        if (ParseInitializer())
            Expect(";");
        return;
    }
    // Only braces are matched inside, so the block may contain states and syntax the rest of the
    // parser doesn't know.
    SkipBlock();
    if (!m_failed && declaration)
        Expect(";");
}

// block := '{' { token | block } '}', skipped whole.
void Parser::SkipBlock() {
    if (!Expect("{"))
        return;
    // Starts at 1 for the brace just consumed; `{ a { b } }` goes 1, 2, 1, 0.
    int depth = 1;
    while (depth > 0) {
        // Needed for the loop to finish: at the last token Next no longer advances, so an unclosed
        // block would spin forever.
        if (AtEnd()) {
            SyntaxError();
            return;
        }
        const Token& t = Next();
        depth += t.IsPunct("{") ? 1 : t.IsPunct("}") ? -1 : 0;
    }
}

// cbuffer := ('cbuffer' | 'tbuffer') name semantics '{' { modifiers type declarators ';' } '}'
//            [';']
// Shader models 2 and 3 have no constant buffers: the members are ordinary uniforms.
void Parser::ParseConstantBuffer(Program& p) {
    Next();
    // A throwaway declaration that gives ParseSemantics somewhere to write. The buffer's own name
    // and register are parsed and then dropped.
    VarDecl buffer;
    if (!ExpectIdent(buffer.name))
        return;
    ParseSemantics(buffer);
    if (m_failed || !Expect("{"))
        return;
    while (!Peek().IsPunct("}") && !AtEnd() && !m_failed) {
        HandlePragmas();
        if (Accept(";"))
            continue;
        if (!IsTypeStart()) {
            SyntaxError();
            return;
        }
        Modifiers mods = ParseModifiers();
        TypePtr type = ParseType(mods);
        if (!type)
            return;
        if (type->kind == Type::Kind::Struct)
            p.structs.push_back(type);
        std::vector<std::unique_ptr<VarDecl>> vars;
        // Members are parsed as globals, so a `const` member without an initializer is accepted
        // just as it is at file level.
        ParseDeclarators(mods, type, vars, true);
        if (m_failed || !Expect(";"))
            return;
        // Moved over one declaration at a time, so members that came before a faulty declaration
        // remain in the program.
        for (auto& v : vars)
            p.globals.push_back(std::move(v));
    }
    if (Expect("}"))
        Accept(";");
}

// pass := 'pass' [name] [annotations] '{' { state } '}'
void Parser::ParsePass(TechniqueDecl& t) {
    PassDecl pass;
    pass.loc = Next().loc;
    if (Peek().kind == TokenKind::Identifier)
        pass.name = Next().text;
    if (Peek().IsPunct("<"))
        ParseAnnotations(pass.annotations);
    if (m_failed || !Expect("{"))
        return;
    // ParseStateList consumes the closing brace itself, so none is expected here.
    if (!ParseStateList(pass.states, "}"))
        return;
    t.passes.push_back(std::move(pass));
}

// state_list := { name ['[' int ']'] '=' state_value ';' } close
bool Parser::ParseStateList(std::vector<StateAssign>& out, std::string_view close) {
    // Serves pass blocks, `sampler_state` and the short sampler form. It returns true only after
    // consuming `close`, and an empty list is valid. Reaching the end of input leaves the loop and
    // lets Expect report it.
    while (!Peek().IsPunct(close) && !AtEnd()) {
        StateAssign s;
        s.loc = Peek().loc;
        if (!ExpectIdent(s.name))
            return false;
        // The index is optional; without brackets `index` keeps its default. It must be an integer
        // literal, not an expression.
        if (Accept("[")) {
            if (Peek().kind != TokenKind::IntLiteral) {
                SyntaxError();
                return false;
            }
            s.index = ClampToInt(Next().number);
            if (!Expect("]"))
                return false;
        }
        if (!Expect("="))
            return false;
        s.value = ParseStateValue();
        if (!s.value || !Expect(";"))
            return false;
        out.push_back(std::move(s));
    }
    return Expect(close);
}

// state_value := 'compile' profile name '(' args ')' | '<' name '>' | 'NULL' | 'asm' block
//              | initializer
ExprPtr Parser::ParseStateValue() {
    const Token& t = Peek();
    // Checks all three tokens of the `<name>` form before consuming any. The result is an ordinary
    // Name node, the same as for the bare name.
    if (t.IsPunct("<") && Peek(1).kind == TokenKind::Identifier && Peek(2).IsPunct(">")) {
        Next();
        auto e = Make(ExprKind::Name, Peek().loc);
        e->text = Next().text;
        Next();
        return e;
    }
    if (t.Is("NULL")) {
        Next();
        return Make(ExprKind::Null, t.loc);
    }
    if (t.Is("asm") || t.Is("ASM")) {
        m_diag.Error(t.loc, kSyntaxError, "asm shader blocks are not supported");
        // Set by hand because the message goes straight to the diagnostics; without it the caller
        // would see null but Run would not recover.
        m_failed = true;
        return nullptr;
    }
    return ParseInitializer();
}

// switch := 'switch' '(' expr ')' '{' { label { statement } } '}'
// label := 'case' constant_expr ':' | 'default' ':'
// The body is one list: labels are Case statements among the others, in source order.
StmtPtr Parser::ParseSwitch(StmtPtr s) {
    // Continues the statement ParseStatement created, so the location and attributes found before
    // `switch` are kept.
    s->kind = StmtKind::Switch;
    if (!Expect("("))
        return nullptr;
    s->expr = ParseExpression();
    if (!s->expr || !Expect(")") || !Expect("{"))
        return nullptr;
    while (!Accept("}")) {
        // Needed because the loop ends only on '}': an unclosed switch would otherwise keep asking
        // for statements at the end of input.
        if (Peek().kind == TokenKind::End) {
            SyntaxError();
            return nullptr;
        }
        const Token& t = Peek();
        if (t.kind == TokenKind::Identifier && (t.text == "case" || t.text == "default")) {
            auto label = std::make_unique<Stmt>();
            label->kind = StmtKind::Case;
            label->loc = Next().loc;
            // `t` still refers to the label word, although Next has moved the cursor past it.
            if (t.text == "case") {
                // Stops in front of the label's ':' and leaves commas and assignments out. A
                // conditional label works too: in `case a ? 1 : 2:` the ternary takes the first
                // colon and the label the second.
                label->expr = ParseTernary();
                if (!label->expr)
                    return nullptr;
            }
            if (!Expect(":"))
                return nullptr;
            s->body.push_back(std::move(label));
            continue;
        }
        // Code ahead of the first label could never be entered, so it is rejected here. Passes
        // that walk the body can rely on its first statement being a Case.
        if (s->body.empty()) {
            m_diag.Error(t.loc, kSyntaxError, "a switch body starts with 'case' or 'default'");
            m_failed = true;
            return nullptr;
        }
        StmtPtr st = ParseStatement();
        if (!st)
            return nullptr;
        s->body.push_back(std::move(st));
    }
    return s;
}

// block := '{' { statement } '}'
StmtPtr Parser::ParseBlock() {
    // Only counts the level; the limit itself is tested in ParseStatement, which each nested
    // statement goes through.
    DepthGuard guard(m_depth);
    auto s = std::make_unique<Stmt>();
    s->kind = StmtKind::Block;
    s->loc = Peek().loc;
    if (!Expect("{"))
        return nullptr;
    // The end of input also leaves the loop, and the Expect below then reports the missing brace.
    while (!Peek().IsPunct("}") && !AtEnd()) {
        StmtPtr st = ParseStatement();
        if (!st)
            return nullptr;
        s->body.push_back(std::move(st));
    }
    if (!Expect("}"))
        return nullptr;
    return s;
}

// attribute_args := [ '(' [ assignment { ',' assignment } ] ')' ]
// `firstInt` receives the first argument when it is an integer literal.
bool Parser::ParseAttributeArgs(int& firstInt) {
    // Missing parentheses and empty ones both succeed and leave `firstInt` alone, so the caller's
    // starting value acts as the default.
    if (!Accept("("))
        return true;
    if (Accept(")"))
        return true;
    bool first = true;
    do {
        // The literal must be the whole argument. `(4)` stores 4, while `(4 + 1)` is parsed but
        // leaves `firstInt` unchanged.
        if (first && Peek().kind == TokenKind::IntLiteral &&
            (Peek(1).IsPunct(")") || Peek(1).IsPunct(",")))
            firstInt = ClampToInt(Peek().number);
        first = false;
        if (!ParseAssignment())
            return false;
    } while (Accept(","));
    return Expect(")");
}

// attributes := { '[' name attribute_args ']' }
Attributes Parser::ParseAttributes() {
    Attributes a;
    const SourceLoc at = Peek().loc;
    // Looks at three tokens, so a bracket that doesn't have the form `[name]` or `[name(` isn't
    // taken for an attribute.
    while (Peek().IsPunct("[") && Peek(1).kind == TokenKind::Identifier &&
           (Peek(2).IsPunct("]") || Peek(2).IsPunct("("))) {
        Next();
        const std::string name = Next().text;
        int count = 0;
        // Returns what was gathered so far; ParseStatement checks m_failed and discards it.
        if (!ParseAttributeArgs(count) || !Expect("]"))
            return a;
        // `[unroll(8)]` stores 8 and a bare `[unroll]` stores 0. Names not listed here are
        // consumed and have no effect.
        if (name == "unroll") {
            a.unroll = true;
            a.unrollCount = count;
        } else if (name == "loop")
            a.loop = true;
        else if (name == "branch")
            a.branch = true;
        else if (name == "flatten")
            a.flatten = true;
    }
    if ((a.unroll && a.loop) || (a.branch && a.flatten)) {
        m_diag.Error(at, kConflictingAttributes,
                     a.unroll && a.loop ? "can't use loop and unroll attributes together"
                                        : "can't use branch and flatten attributes together");
        // Leaves `loop` or `branch` standing, so later passes never see both halves of a
        // contradictory pair.
        a.unroll = a.flatten = false;
    }
    return a;
}

// statement := block | ';' | declaration ';' | expression ';' | 'if' '(' expr ')' statement
//              ['else' statement] | 'for' '(' (declaration|expression|) ';' [expr] ';' [expr] ')'
//              statement | 'while' '(' expr ')' statement | 'do' statement 'while' '(' expr ')'
//              ';' | 'break' ';' | 'continue' ';' | 'return' [expr] ';' | 'discard' ';' | switch
StmtPtr Parser::ParseStatement() {
    DepthGuard guard(m_depth);
    // An `else if` is a statement inside a statement, so each link of a long chain adds a level
    // just as a nested block does.
    if (m_depth > kMaxDepth) {
        m_diag.Error(Peek().loc, kSyntaxError, "statements nested too deeply");
        m_failed = true;
        return nullptr;
    }
    HandlePragmas();
    const Attributes attrs = ParseAttributes();
    if (m_failed)
        return nullptr;
    auto s = std::make_unique<Stmt>();
    s->loc = Peek().loc;
    s->attributes = attrs;
    const Token& t = Peek();
    if (t.IsPunct("{"))
        return ParseBlock();
    if (Accept(";")) {
        s->kind = StmtKind::Empty;
        return s;
    }
    if (t.kind == TokenKind::Identifier) {
        if (t.text == "if") {
            Next();
            s->kind = StmtKind::If;
            if (!Expect("("))
                return nullptr;
            s->expr = ParseExpression();
            if (!s->expr || !Expect(")"))
                return nullptr;
            s->then = ParseStatement();
            if (!s->then)
                return nullptr;
            // The `else` is taken by the innermost `if` still being parsed, which settles the
            // dangling else in the usual way.
            if (AcceptWord("else")) {
                s->otherwise = ParseStatement();
                if (!s->otherwise)
                    return nullptr;
            }
            return s;
        }
        if (t.text == "for") {
            Next();
            s->kind = StmtKind::For;
            if (!Expect("("))
                return nullptr;
            // The first ';' is consumed on both paths: by ParseStatement as the end of the init
            // statement, or by Next when the init part is empty. Without that the condition test
            // below would look at the wrong ';'.
            if (!Peek().IsPunct(";")) {
                s->init = ParseStatement(); // a declaration or expression statement, with ';'
                if (!s->init)
                    return nullptr;
            } else {
                Next();
            }
            // An omitted condition or step stays null, so `for (;;)` parses and users of the node
            // must handle both being absent.
            if (!Peek().IsPunct(";")) {
                s->expr = ParseExpression();
                if (!s->expr)
                    return nullptr;
            }
            if (!Expect(";"))
                return nullptr;
            if (!Peek().IsPunct(")")) {
                s->step = ParseExpression();
                if (!s->step)
                    return nullptr;
            }
            if (!Expect(")"))
                return nullptr;
            s->then = ParseStatement();
            // A missing body has already been reported, so the half-built loop is just dropped.
            // The `while` branch ends the same way.
            return s->then ? std::move(s) : nullptr;
        }
        if (t.text == "while") {
            Next();
            s->kind = StmtKind::While;
            if (!Expect("("))
                return nullptr;
            s->expr = ParseExpression();
            if (!s->expr || !Expect(")"))
                return nullptr;
            s->then = ParseStatement();
            return s->then ? std::move(s) : nullptr;
        }
        if (t.text == "do") {
            Next();
            s->kind = StmtKind::Do;
            s->then = ParseStatement();
            if (!s->then)
                return nullptr;
            if (!AcceptWord("while")) {
                SyntaxError();
                return nullptr;
            }
            if (!Expect("("))
                return nullptr;
            s->expr = ParseExpression();
            if (!s->expr || !Expect(")") || !Expect(";"))
                return nullptr;
            return s;
        }
        if (t.text == "switch") {
            Next();
            return ParseSwitch(std::move(s));
        }
        // Whether a loop or switch surrounds the statement isn't checked here; only the form is.
        if (t.text == "break" || t.text == "continue" || t.text == "discard") {
            s->kind = t.text == "break"      ? StmtKind::Break
                      : t.text == "continue" ? StmtKind::Continue
                                             : StmtKind::Discard;
            Next();
            return Expect(";") ? std::move(s) : nullptr;
        }
        if (t.text == "return") {
            Next();
            s->kind = StmtKind::Return;
            if (!Peek().IsPunct(";")) {
                s->expr = ParseExpression();
                if (!s->expr)
                    return nullptr;
            }
            return Expect(";") ? std::move(s) : nullptr;
        }
        if (t.text == "typedef") {
            Next();
            ParseTypedef();
            s->kind = StmtKind::Empty;
            // ParseTypedef returns nothing and consumes its own ';', so m_failed is the one sign
            // of trouble. The typedef has taken effect in m_typeNames, and no code is left for the
            // statement.
            return m_failed ? nullptr : std::move(s);
        }
        // A declaration starts with a type, unless the type name is used as a constructor or
        // function-style cast: `float4(1, 2, 3, 4).x;`.
        if (IsTypeStart() && !(Peek(1).IsPunct("(") && !IsModifier(t) && t.text != "struct")) {
            Modifiers mods = ParseModifiers();
            TypePtr type = ParseType(mods);
            if (!type)
                return nullptr;
            s->kind = StmtKind::Decl;
            // A local struct definition without variables. ParseStruct has already registered its
            // name, so the statement itself is empty.
            if (type->kind == Type::Kind::Struct && Peek().IsPunct(";")) {
                Next();
                s->kind = StmtKind::Empty;
                return s;
            }
            ParseDeclarators(mods, type, s->decls, false);
            if (m_failed || !Expect(";"))
                return nullptr;
            return s;
        }
    }
    // Whatever matched no statement form is tried as an expression, so a misspelled keyword is
    // reported by the expression parser or by the missing ';'.
    s->kind = StmtKind::Expr;
    s->expr = ParseExpression();
    if (!s->expr || !Expect(";"))
        return nullptr;
    return s;
}

// expression := assignment { ',' assignment }
ExprPtr Parser::ParseExpression() {
    ExprPtr e = ParseAssignment();
    // A lone expression is returned as it is, without a Comma node around it. `a, b, c` becomes
    // one flat node with three operands.
    if (!e || !Peek().IsPunct(","))
        return e;
    auto c = Make(ExprKind::Comma, e->loc);
    c->args.push_back(std::move(e));
    while (Accept(",")) {
        ExprPtr n = ParseAssignment();
        if (!n)
            return nullptr;
        c->args.push_back(std::move(n));
    }
    return Grow(std::move(c));
}

// assignment := ternary [ ('=' | '+=' | '-=' | '*=' | '/=' | '%=') assignment ]
ExprPtr Parser::ParseAssignment() {
    // Counted here because assignments recurse through their right side, and parentheses,
    // arguments and indices all lead back to this method.
    DepthGuard guard(m_depth);
    if (m_depth > kMaxDepth) {
        m_diag.Error(Peek().loc, kSyntaxError, "expression nested too deeply");
        m_failed = true;
        return nullptr;
    }
    ExprPtr lhs = ParseTernary();
    if (!lhs)
        return nullptr;
    static const char* const ops[] = {"=", "+=", "-=", "*=", "/=", "%="};
    for (const char* op : ops) {
        if (Peek().IsPunct(op)) {
            auto a = Make(ExprKind::Assign, Peek().loc);
            Next();
            a->text = op;
            // Recursing on the right makes assignment right-associative: a = b = c becomes a = (b
            // = c). Whether the left side can be assigned to isn't checked here.
            ExprPtr rhs = ParseAssignment();
            if (!rhs)
                return nullptr;
            a->args.push_back(std::move(lhs));
            a->args.push_back(std::move(rhs));
            return Grow(std::move(a));
        }
    }
    return lhs;
}

// ternary := binary(1) [ '?' assignment ':' assignment ]
ExprPtr Parser::ParseTernary() {
    // When no '?' follows, the binary expression is returned unchanged. Otherwise the operands are
    // stored as condition, true value, false value, the order ConstInt reads them in.
    ExprPtr c = ParseBinary(1);
    if (!c || !Peek().IsPunct("?"))
        return c;
    auto t = Make(ExprKind::Ternary, Next().loc);
    ExprPtr a = ParseAssignment();
    if (!a || !Expect(":"))
        return nullptr;
    // The last operand may itself be a conditional, so a ? b : c ? d : e groups as a ? b : (c ? d
    // : e).
    ExprPtr b = ParseAssignment();
    if (!b)
        return nullptr;
    t->args.push_back(std::move(c));
    t->args.push_back(std::move(a));
    t->args.push_back(std::move(b));
    return Grow(std::move(t));
}

// binary(p) := unary { op binary(p') } with precedence || && | ^ & (== !=) (< > <= >=) (<< >>)
//              (+ -) (* / %)
ExprPtr Parser::ParseBinary(int minPrec) {
    // Precedence climbing: a higher number binds tighter, and a call takes only operators of at
    // least `minPrec`, leaving weaker ones to its caller. One table replaces a method for each
    // level.
    struct Op {
        const char* text;
        int prec;
    };
    static const Op ops[] = {{"||", 1}, {"&&", 2}, {"|", 3}, {"^", 4},  {"&", 5},  {"==", 6},
                             {"!=", 6}, {"<", 7},  {">", 7}, {"<=", 7}, {">=", 7}, {"<<", 8},
                             {">>", 8}, {"+", 9},  {"-", 9}, {"*", 10}, {"/", 10}, {"%", 10}};
    ExprPtr lhs = ParseUnary();
    while (lhs) {
        const Op* found = nullptr;
        for (const Op& o : ops)
            if (Peek().IsPunct(o.text) && o.prec >= minPrec)
                found = &o;
        if (!found)
            break;
        auto b = Make(ExprKind::Binary, Next().loc);
        b->text = found->text;
        // Asking for one level more makes equal operators group to the left. In 8 - 4 - 2 the
        // right side is parsed with minimum 10, stops at the second '-', which is 9, and yields 4;
        // the loop then builds (8 - 4) - 2.
        ExprPtr rhs = ParseBinary(found->prec + 1);
        if (!rhs)
            return nullptr;
        b->args.push_back(std::move(lhs));
        b->args.push_back(std::move(rhs));
        // The new node becomes the left operand of the next round. Grow returns null if the tree
        // is too tall, and that ends the loop.
        lhs = Grow(std::move(b));
    }
    return lhs;
}

// unary := ('-' | '+' | '!' | '~' | '++' | '--') unary | '(' type ')' unary | postfix
ExprPtr Parser::ParseUnary() {
    DepthGuard guard(m_depth);
    if (m_depth > kMaxDepth) {
        m_diag.Error(Peek().loc, kSyntaxError, "expression nested too deeply");
        m_failed = true;
        return nullptr;
    }
    const Token& t = Peek();
    static const char* const ops[] = {"-", "+", "!", "~", "++", "--"};
    for (const char* op : ops) {
        if (t.IsPunct(op)) {
            auto u = Make(ExprKind::Unary, Next().loc);
            u->text = op;
            // Recurses into itself, so prefix operators stack and bind tighter than any binary
            // one: -a * b is (-a) * b.
            ExprPtr e = ParseUnary();
            if (!e)
                return nullptr;
            u->args.push_back(std::move(e));
            return Grow(std::move(u));
        }
    }
    // A type after '(' is only a hint. `(float3(1, 2, 3))` starts the same way, so the cursor is
    // saved and the cast is given up unless ')' follows the type.
    if (t.IsPunct("(") && IsTypeStart(1)) {
        // A cast: '(' type array_dims ')'.
        const size_t save = m_pos;
        Next();
        Modifiers mods = ParseModifiers();
        TypePtr type = ParseType(mods);
        if (type)
            type = ApplyArrayDims(type);
        if (type && Peek().IsPunct(")")) {
            Next();
            auto c = Make(ExprKind::Cast, t.loc);
            c->targetType = type;
            // The cast applies to the next unary expression, postfix parts included: `(int)a.x %
            // 3` converts a.x and then takes the remainder.
            ExprPtr e = ParseUnary();
            if (!e)
                return nullptr;
            c->args.push_back(std::move(e));
            return Grow(std::move(c));
        }
        // An error has already been reported while reading the type, and going back wouldn't undo
        // it, so the method stops here.
        if (m_failed)
            return nullptr;
        // It was no cast. The cursor returns to the '(' and ParsePrimary reads the parenthesized
        // expression from the start.
        m_pos = save;
    }
    return ParsePostfix(ParsePrimary());
}

// postfix := primary { '[' expression ']' | '.' name | '++' | '--' }
ExprPtr Parser::ParsePostfix(ExprPtr e) {
    // Each round wraps the expression so far, so a[0].x becomes a Member around an Index. A null
    // from ParsePrimary skips the loop and is passed on.
    while (e) {
        if (Peek().IsPunct("[")) {
            auto i = Make(ExprKind::Index, Next().loc);
            ExprPtr idx = ParseExpression();
            if (!idx || !Expect("]"))
                return nullptr;
            // The indexed object is operand 0 and the index operand 1.
            i->args.push_back(std::move(e));
            i->args.push_back(std::move(idx));
            e = Grow(std::move(i));
        } else if (Peek().IsPunct(".")) {
            auto m = Make(ExprKind::Member, Next().loc);
            if (!ExpectIdent(m->text))
                return nullptr;
            m->args.push_back(std::move(e));
            if (Peek().IsPunct("(")) {
                // A method call: the object is the first argument.
                m->kind = ExprKind::Call;
                // Tells `t.Sample(s, uv)` from a plain call. Its operands are t, s, uv in that
                // order, so the written arguments start at 1.
                m->method = true;
                std::vector<ExprPtr> args;
                if (!ParseArgs(args))
                    return nullptr;
                for (auto& a : args)
                    m->args.push_back(std::move(a));
            }
            e = Grow(std::move(m));
        } else if (Peek().IsPunct("++") || Peek().IsPunct("--")) {
            auto u = Make(ExprKind::Unary, Peek().loc);
            u->text = Next().text;
            // Both i++ and ++i are Unary nodes with the same text; this flag is what separates
            // them.
            u->postfix = true;
            u->args.push_back(std::move(e));
            e = Grow(std::move(u));
        } else {
            break;
        }
    }
    return e;
}

// args := '(' [ assignment { ',' assignment } ] ')'
bool Parser::ParseArgs(std::vector<ExprPtr>& args) {
    if (!Expect("("))
        return false;
    if (Accept(")"))
        return true;
    do {
        // Uses ParseAssignment and not ParseExpression, because here a comma separates arguments
        // and must not become a comma operator.
        ExprPtr a = ParseAssignment();
        if (!a)
            return false;
        args.push_back(std::move(a));
    } while (Accept(","));
    return Expect(")");
}

// primary := number | string | 'true' | 'false' | name | name args | type args
//          | '(' expression ')' | 'compile' profile name args | 'sampler_state' '{' states '}'
ExprPtr Parser::ParsePrimary() {
    const Token& t = Peek();
    switch (t.kind) {
    case TokenKind::IntLiteral:
    case TokenKind::FloatLiteral: {
        auto e = Make(ExprKind::Literal, t.loc);
        e->number = t.number;
        const bool half = t.text.find_first_of("hH") != std::string::npos &&
                          t.text.find_first_of("xX") == std::string::npos;
        // `1u`, `0x10U`, `3ul`: the suffix letters follow the digits.
        const size_t suffix = t.text.find_last_not_of("uUlL") + 1;
        const bool unsignedInt = t.kind == TokenKind::IntLiteral &&
                                 t.text.find_first_of("uU", suffix) != std::string::npos;
        e->litBase = t.kind == TokenKind::IntLiteral
                         ? (unsignedInt ? BaseType::Uint : BaseType::Int)
                     : half ? BaseType::Half
                            : BaseType::Float;
        Next();
        return e;
    }
    case TokenKind::StringLiteral: {
        auto e = Make(ExprKind::Literal, t.loc);
        e->litBase = BaseType::String;
        e->text = t.text;
        Next();
        // Adjacent string literals merge into one, as in C: "ab" "cd" yields abcd.
        while (Peek().kind == TokenKind::StringLiteral)
            e->text += Next().text;
        return e;
    }
    case TokenKind::Identifier:
        break;
    default:
        if (t.IsPunct("(")) {
            Next();
            // Parentheses leave no node behind; the grouping survives in the shape of the tree.
            ExprPtr e = ParseExpression();
            if (!e || !Expect(")"))
                return nullptr;
            return e;
        }
        if (t.IsPunct("{"))
            return ParseInitializer();
        SyntaxError();
        return nullptr;
    }
    if (t.Is("true") || t.Is("false")) {
        auto e = Make(ExprKind::Literal, t.loc);
        e->litBase = BaseType::Bool;
        e->number = t.Is("true") ? 1 : 0;
        Next();
        return e;
    }
    if (t.Is("compile")) {
        // For `compile ps_2_0 main(x)` the profile is ps_2_0, `text` holds the entry point's name
        // and the arguments follow as operands.
        auto e = Make(ExprKind::Compile, Next().loc);
        if (!ExpectIdent(e->profile) || !ExpectIdent(e->text))
            return nullptr;
        if (!ParseArgs(e->args))
            return nullptr;
        return e;
    }
    if (t.Is("sampler_state") || t.Is("SamplerState")) {
        auto e = Make(ExprKind::SamplerState, Next().loc);
        if (!Expect("{"))
            return nullptr;
        if (!ParseStateList(e->states, "}"))
            return nullptr;
        return e;
    }
    if (t.Is("NULL")) {
        Next();
        // `t` still refers to the NULL token after Next, so the node gets the right location.
        return Make(ExprKind::Null, t.loc);
    }
    // A type name not followed by '(' is a plain name: state values use words such as
    // `Texture` and `Point` that are also types.
    if (IsTypeStart() && !IsModifier(t) && !t.Is("struct") &&
        (Peek(1).IsPunct("(") || Peek(1).IsPunct("<"))) {
        // Constructor: type '(' args ')'.
        Modifiers mods;
        TypePtr type = ParseType(mods);
        if (!type)
            return nullptr;
        auto e = Make(ExprKind::Construct, t.loc);
        e->targetType = type;
        // Needed for the '<' form: after `vector<float, 3>` the arguments must still follow.
        if (!Peek().IsPunct("(")) {
            SyntaxError();
            return nullptr;
        }
        if (!ParseArgs(e->args))
            return nullptr;
        return Grow(std::move(e));
    }
    auto e = Make(ExprKind::Name, t.loc);
    e->text = Next().text;
    // A name followed by '(' becomes a call. Whether the function exists isn't known here; the
    // node just carries the name and the arguments.
    if (Peek().IsPunct("(")) {
        e->kind = ExprKind::Call;
        if (!ParseArgs(e->args))
            return nullptr;
        return Grow(std::move(e));
    }
    return e;
}

// initializer := '{' [ initializer { ',' initializer } [','] ] '}' | assignment
ExprPtr Parser::ParseInitializer() {
    // Only a brace list is handled here, so plain values and lists can be mixed at each level. The
    // guard comes after this test because ParseAssignment counts its own level.
    if (!Peek().IsPunct("{"))
        return ParseAssignment();
    DepthGuard guard(m_depth);
    if (m_depth > kMaxDepth) {
        m_diag.Error(Peek().loc, kSyntaxError, "initializer nested too deeply");
        m_failed = true;
        return nullptr;
    }
    auto e = Make(ExprKind::InitList, Next().loc);
    // Accepts an empty list, and a trailing comma as in `{1, 2,}`: after the comma the loop sees
    // the '}' and ends. At the end of input ParseInitializer fails, so the loop can't run on.
    while (!Peek().IsPunct("}")) {
        ExprPtr item = ParseInitializer();
        if (!item)
            return nullptr;
        e->args.push_back(std::move(item));
        if (!Accept(","))
            break;
    }
    if (!Expect("}"))
        return nullptr;
    return Grow(std::move(e));
}

} // namespace

// The result is never null; errors show only in `diag`. The tokens must end with an End token, and
// they are needed only during the call as far as the parser's own references go.
std::unique_ptr<Program> Parse(const std::vector<Token>& tokens, Diagnostics& diag) {
    Parser p(tokens, diag);
    return p.Run();
}

} // namespace pd::hlsl

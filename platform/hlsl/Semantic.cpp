// Name resolution and type checking. Each implicit conversion becomes a Cast node; truncations
// warn (X3206) and impossible conversions are errors (X3017). Effect-only constructs accept bare
// identifiers (LINEAR, CCW...) where a state value expects an enumeration name.
#include "platform/hlsl/Semantic.h"

#include "platform/hlsl/Intrinsics.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <set>

namespace pd::hlsl {

// Turns a parsed Program into a typed one in place. Analyze runs an Analyzer over it: functions
// are indexed by name first, then globals, function bodies and technique states are checked.
// Statements lead to CheckExpr, which resolves names, gives each node its type from its operands'
// types, and uses Coerce to put a Cast over an operand that needs another type; a null type tells
// the caller to stop. The scope stack, the current function and the state mode are shared by these
// methods and must be restored after use. ParseSemanticName works apart from this and splits a
// semantic into usage and index.
bool ParseSemanticName(const std::string& semantic, int& usage, int& index) {
    std::string s;
    for (char c : semantic)
        s += char(std::toupper(static_cast<unsigned char>(c)));
    // Scans back from the end over the digits, so "TEXCOORD12" splits into "TEXCOORD" and 12, and
    // a name without digits gets index 0. The clamp to 99 keeps a very long number within int, and
    // 99 still fails the limit of 16 below.
    size_t digits = s.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(s[digits - 1])))
        --digits;
    std::string name = s.substr(0, digits);
    index =
        digits < s.size() ? int(std::min(std::strtol(s.c_str() + digits, nullptr, 10), 99L)) : 0;
    // System-value names share the table below once the prefix is gone: "SV_Position" becomes
    // POSITION, and "SV_Target1" becomes COLOR with index 1.
    if (name.starts_with("SV_")) {
        name = name.substr(3);
        if (name == "TARGET")
            name = "COLOR";
    }
    static const std::pair<const char*, int> names[] = {
        {"POSITION", 0},   {"BLENDWEIGHT", 1}, {"BLENDINDICES", 2},  {"NORMAL", 3},
        {"PSIZE", 4},      {"TEXCOORD", 5},    {"TANGENT", 6},       {"BINORMAL", 7},
        {"TESSFACTOR", 8}, {"POSITIONT", 9},   {"COLOR", 10},        {"FOG", 11},
        {"DEPTH", 12},     {"SAMPLE", 13},     {"VPOS", kUsageVPos}, {"VFACE", kUsageVFace}};
    // Names are compared whole, so POSITIONT is not taken for POSITION. A known name with an index
    // of 16 or more returns false with usage already set, and index is written even for unknown
    // names; callers must go by the result.
    for (const auto& [n, u] : names) {
        if (name == n) {
            usage = u;
            return index < 16;
        }
    }
    return false;
}

namespace {

// Keeps references to the program and the diagnostics, so both must outlive it. The maps and sets
// hold raw pointers to declarations owned by the program, so no declaration may be moved or freed
// during the run.
class Analyzer {
public:
    Analyzer(Program& p, Diagnostics& d) : m_p(p), m_diag(d) {}
    void Run();

private:
    // ---- scopes ----
    VarDecl* Lookup(const std::string& name) {
        // Goes from the innermost scope outwards, so a local hides a global of the same name. A
        // null result is not an error in itself: callers may go on to treat the name as a function
        // or as a state's enumeration name.
        for (auto it = m_scopes.rbegin(); it != m_scopes.rend(); ++it)
            if (auto f = it->find(name); f != it->end())
                return f->second;
        return nullptr;
    }
    // Looks in the innermost scope alone, so hiding an outer name gives no message. After an error
    // or warning the new declaration still replaces the old one, and later uses resolve to it. At
    // least one scope must be open.
    void Declare(VarDecl& v) {
        auto& scope = m_scopes.back();
        if (auto it = scope.find(v.name); it != scope.end()) {
            // A for loop's variable stays in scope after the loop, as the legacy compilers
            // have it; declaring it again is allowed with a warning.
            if (m_forVariables.count(it->second) || m_forInit)
                m_diag.Warning(
                    v.loc, 3078,
                    "'" + v.name +
                        "': loop control variable conflicts with a previous "
                        "declaration in the outer scope; most recent declaration will be used");
            else
                m_diag.Error(v.loc, kRedefinition, "redefinition of '" + v.name + "'");
        }
        // In `for (int i...)` followed by another `for (int i...)` both variables land in the same
        // enclosing scope. Remembering the first one here is what lets a later plain `int i` in
        // that scope give the warning instead of the error.
        if (m_forInit)
            m_forVariables.insert(&v);
        scope[v.name] = &v;
    }
    std::set<const VarDecl*> m_forVariables;
    bool m_forInit = false;

    void CheckGlobal(VarDecl& v);
    void CheckInitializer(VarDecl& v);
    void CheckInitList(Expr& list, TypePtr& to);
    void CheckFunction(FunctionDecl& f);
    void CheckStatement(Stmt& s);
    void CheckSwitch(Stmt& s);
    void CheckStates(std::vector<StateAssign>& states);
    void CheckStateValue(ExprPtr& e);
    void CheckAnnotations(std::vector<std::unique_ptr<VarDecl>>& anns);

    TypePtr CheckExpr(Expr& e);
    TypePtr CheckCall(Expr& e);
    TypePtr CheckMethod(Expr& e);
    void CheckLiteralDefault(const Expr& e);
    void CheckDuplicateBodies(const std::vector<FunctionDecl*>& list);
    TypePtr CheckMember(Expr& e);
    TypePtr ArithmeticType(Expr& e, const TypePtr& a, const TypePtr& b);
    void Coerce(ExprPtr& e, const TypePtr& to);
    void CheckCondition(ExprPtr& e);
    bool RequireNumeric(const Expr& e, const TypePtr& t);
    void MarkAssigned(Expr& target);

    Program& m_p;
    Diagnostics& m_diag;
    // Innermost scope last. The first entry holds the globals and stays for the whole run; each
    // other entry is popped by the method that pushed it.
    std::vector<std::map<std::string, VarDecl*>> m_scopes;
    // The overloads of each name, prototypes and definitions alike, in program order.
    std::map<std::string, std::vector<FunctionDecl*>> m_functions;
    // Set just while a body and its parameter defaults are checked. When it is null, as for
    // globals and techniques, CheckCall lets a call reach functions wherever they are declared.
    FunctionDecl* m_function = nullptr;
    std::set<const FunctionDecl*> m_duplicates; // second bodies, reported once
    // Depth of the loops around the current statement; zero makes `continue` an error, and `break`
    // too outside a switch.
    int m_loops = 0;
    int m_switches = 0;       // `break` is allowed in a switch too
    bool m_stateMode = false; // bare identifiers allowed
};

// Makes the expression in this slot have type `to`, wrapping it in a Cast if needed. A missing
// expression or type returns silently, so an operand that has already failed does not give a
// second message here.
void Analyzer::Coerce(ExprPtr& e, const TypePtr& to) {
    if (!e || !e->type || !to)
        return;
    const Conversion c = CheckConversion(*e->type, *to);
    if (c == Conversion::Exact && SameType(*e->type, *to))
        return;
    if (c == Conversion::Invalid) {
        m_diag.Error(e->loc, kTypeMismatch,
                     "cannot implicitly convert from '" + TypeName(*e->type) + "' to '" +
                         TypeName(*to) + "'");
        return;
    }
    // A truncation warns and still goes on to the cast below, so later stages find the narrowed
    // type in the tree.
    if (c == Conversion::Truncation)
        m_diag.Warning(e->loc, kTruncation, "implicit truncation of vector type");
    if (c == Conversion::Exact && e->type->kind == Type::Kind::Object)
        return;
    // The Cast takes ownership of the old node and replaces it in the parent's slot. A reference
    // to the Expr taken before the call now means the operand under the Cast, so code that needs
    // the converted type must read the slot again. The Cast's type is set by hand because
    // CheckExpr is not run on it.
    auto cast = std::make_unique<Expr>();
    cast->kind = ExprKind::Cast;
    cast->loc = e->loc;
    cast->targetType = to;
    cast->type = to;
    cast->args.push_back(std::move(e));
    e = std::move(cast);
}

// A null type fails without a message, while an object, struct or other non-numeric type is
// reported at e.
bool Analyzer::RequireNumeric(const Expr& e, const TypePtr& t) {
    if (t && t->IsNumeric())
        return true;
    if (t)
        m_diag.Error(e.loc, kInvalidOperands,
                     "invalid type '" + TypeName(*t) + "' for this operation");
    return false;
}

// Shared by `if`, `for`, `while` and `do`, so a loop with a vector condition gets the same message
// as an `if`. The test is on the component count, so a one-component vector passes as a scalar.
void Analyzer::CheckCondition(ExprPtr& e) {
    const TypePtr t = CheckExpr(*e);
    if (!t)
        return;
    if (!t->IsNumeric() || t->Components() != 1) {
        m_diag.Error(e->loc, 3019,
                     "if statement conditional expressions must evaluate to a scalar");
        return;
    }
    Coerce(e, ScalarType(BaseType::Bool));
}

// Tests the flag and records nothing in the tree. CheckExpr must have run on the target first,
// since that is where names, members and index expressions get isLValue.
void Analyzer::MarkAssigned(Expr& target) {
    if (!target.isLValue) {
        m_diag.Error(target.loc, kNotLValue, "l-value specifies const object");
        return;
    }
}

void Analyzer::Run() {
    // The global scope, open until the analyzer is gone, so functions and techniques find the
    // globals in it.
    m_scopes.emplace_back();
    // Functions first, so that techniques and globals may refer to any of them.
    for (auto& f : m_p.functions)
        m_functions[f->name].push_back(f.get());
    for (auto& [name, list] : m_functions)
        CheckDuplicateBodies(list);
    // Link prototypes to their definitions.
    for (auto& [name, list] : m_functions) {
        // Overloads share the name, so a prototype is matched by the number and types of its
        // parameters. CheckCall later follows this link to reach the body, and uses it to tell a
        // prototype and its definition from two rival overloads.
        for (FunctionDecl* proto : list) {
            if (proto->body)
                continue;
            for (FunctionDecl* def : list) {
                if (!def->body || def->params.size() != proto->params.size())
                    continue;
                bool same = true;
                for (size_t i = 0; i < def->params.size(); ++i)
                    same &= SameType(*def->params[i]->type, *proto->params[i]->type);
                if (same)
                    proto->definition = def;
            }
        }
    }
    // Globals and functions in source order is not kept by the Program; globals first is
    // enough, since a function may only use globals declared before it in valid sources and
    // accepting later ones is harmless.
    for (auto& g : m_p.globals)
        CheckGlobal(*g);
    for (auto& f : m_p.functions) {
        // Returns from the whole run, so the techniques are skipped as well once there are too
        // many errors.
        if (m_diag.TooMany())
            return;
        CheckFunction(*f);
    }
    for (TechniqueDecl& t : m_p.techniques) {
        CheckAnnotations(t.annotations);
        for (PassDecl& p : t.passes) {
            CheckAnnotations(p.annotations);
            CheckStates(p.states);
        }
    }
}

// Parameter names, directions and return types play no part: f(in float) and f(out float) have the
// same signature here.
bool SameSignature(const FunctionDecl& a, const FunctionDecl& b) {
    if (a.params.size() != b.params.size())
        return false;
    for (size_t i = 0; i < a.params.size(); ++i)
        if (!SameType(*a.params[i]->type, *b.params[i]->type))
            return false;
    return true;
}

// Compares each body with those before it, so the first one stays valid and each later one is
// reported once; the break prevents a third body from being reported against both earlier ones.
// Marked functions are passed over in overload resolution, where they would tie with the first
// body and make each call ambiguous.
void Analyzer::CheckDuplicateBodies(const std::vector<FunctionDecl*>& list) {
    for (size_t i = 0; i < list.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (list[i]->body && list[j]->body && SameSignature(*list[i], *list[j])) {
                m_diag.Error(list[i]->loc, kRedefinition,
                             "'" + list[i]->name + "': function already has a body");
                m_duplicates.insert(list[i]);
                break;
            }
}

// A parameter's default value is data of the effect: literals, intrinsics over them and other
// globals that have a default of their own, but no function of the program and no variable
// whose value is only known when the shader runs.
void Analyzer::CheckLiteralDefault(const Expr& e) {
    // Needs CheckExpr to have run, as that fills in var and func. With `float a = 1; float b = a;`
    // the name passes because a has an initializer; with a plain `float a;` it is an error.
    if (e.kind == ExprKind::Name && e.var && !(e.var->isGlobal && e.var->init)) {
        m_diag.Error(e.loc, kNotLiteralInit,
                     "'" + e.text + "': initial value must be a literal expression");
        return;
    }
    // A call to an intrinsic leaves func unset and goes on to its arguments, so `sqrt(2)` passes
    // while a call to a program function does not.
    if (e.kind == ExprKind::Call && e.func) {
        m_diag.Error(e.loc, kNotLiteralInit,
                     "'" + e.text + "': initial value must be a literal expression");
        return;
    }
    for (const auto& a : e.args)
        CheckLiteralDefault(*a);
}

// Annotations are not declared in a scope: their names cannot clash with variables, and
// expressions cannot refer to them.
void Analyzer::CheckAnnotations(std::vector<std::unique_ptr<VarDecl>>& anns) {
    for (auto& a : anns) {
        if (a->init && a->init->kind == ExprKind::InitList) {
            CheckInitList(*a->init, a->type);
            continue;
        }
        if (a->init && CheckExpr(*a->init))
            Coerce(a->init, a->type);
    }
}

void Analyzer::CheckGlobal(VarDecl& v) {
    v.isGlobal = true;
    // Globals are uniform unless static; const globals without static are still parameters.
    if (!v.isStatic)
        v.isUniform = true;
    Declare(v);
    CheckAnnotations(v.annotations);
    if (!v.registerBinding.empty()) {
        // Accepts one class letter in either case followed by at least one digit: "c12" and "S0"
        // pass, "c" and "c1x" do not. The stored string keeps its case.
        const char kind = char(std::tolower(static_cast<unsigned char>(v.registerBinding[0])));
        const bool digits =
            v.registerBinding.size() > 1 &&
            std::all_of(v.registerBinding.begin() + 1, v.registerBinding.end(),
                        [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
        if (!digits || (kind != 'c' && kind != 's' && kind != 'b' && kind != 'i' && kind != 't'))
            m_diag.Error(v.loc, kBadSemantic,
                         "invalid register binding '" + v.registerBinding + "'");
    }
    if (v.init) {
        CheckInitializer(v);
        // Read after CheckInitializer, which may have put a Cast over the value. Sampler states
        // and compile expressions are not wrapped there, so their kinds can still be recognized
        // and left out of the literal check.
        const ExprKind k = v.init->kind;
        if (k != ExprKind::SamplerState && k != ExprKind::Compile && !v.type->IsObject())
            CheckLiteralDefault(*v.init);
    }
}

void Analyzer::CheckInitializer(VarDecl& v) {
    Expr& init = *v.init;
    if (init.kind == ExprKind::SamplerState) {
        if (!v.type->IsSampler())
            m_diag.Error(init.loc, kTypeMismatch, "sampler_state initializes only samplers");
        // Filter and address names such as LINEAR are not variables; the state mode keeps them
        // from being reported as undeclared.
        m_stateMode = true;
        CheckStates(init.states);
        m_stateMode = false;
        init.type = v.type;
        return;
    }
    if (init.kind == ExprKind::Compile) {
        m_stateMode = true;
        CheckStateValue(v.init);
        m_stateMode = false;
        return;
    }
    if (init.kind == ExprKind::InitList) {
        // Passes the variable's own type by reference, so an unsized array gets its length here.
        // Scopes hold the VarDecl and not its type, so names resolved later see the length.
        CheckInitList(init, v.type);
        return;
    }
    if (!CheckExpr(init))
        return;
    // Goes through the slot v.init and not through `init`, because the Cast has to take the node's
    // place in the declaration.
    Coerce(v.init, v.type);
}

// An initializer list provides the variable's scalar components in order; nested lists and
// aggregate values contribute all their components.
void Analyzer::CheckInitList(Expr& list, TypePtr& to) {
    int count = 0;
    std::vector<Expr*> stack{&list};
    // Flattens nested lists, so {{1, 2}, {3, 4}} counts as four values just like {1, 2, 3, 4}.
    // Values are typed and counted but get no Cast to the element type here.
    std::function<void(Expr&)> visit = [&](Expr& e) {
        for (auto& a : e.args) {
            if (a->kind == ExprKind::InitList) {
                visit(*a);
                continue;
            }
            const TypePtr t = CheckExpr(*a);
            if (!t)
                continue;
            // An object has no scalar components: in an array of objects it counts as one element,
            // and anywhere else it is an error.
            if (t->kind == Type::Kind::Object) {
                if (to->kind == Type::Kind::Array && to->element->IsObject()) {
                    ++count;
                    continue;
                }
                m_diag.Error(a->loc, kTypeMismatch, "object in a numeric initializer");
                continue;
            }
            if (t->kind == Type::Kind::Object || t->base == BaseType::String) {
                ++count;
                continue;
            }
            count += t->Components();
        }
    };
    visit(list);
    // An unsized array (`float a[] = {...}`) takes its length from the list, which must fill
    // whole elements.
    if (to->kind == Type::Kind::Array && to->arraySize == 0) {
        // `float2 a[] = {1, 2, 3, 4}` has 2 components per element and 4 values, so the length
        // becomes 2; a fifth value would leave half an element and is an error. An empty list is
        // refused as well, since it gives no length.
        const int per = to->element->IsObject() ? 1 : to->element->Components();
        if (per <= 0 || count == 0 || count % per != 0) {
            m_diag.Error(list.loc, kTypeMismatch,
                         std::to_string(count) + " initializer values do not fill whole '" +
                             TypeName(*to->element) + "' elements");
            return;
        }
        to = ArrayType(to->element, count / per);
    }
    list.type = to;
    // Arrays of objects are measured in elements, everything else in scalar components, to match
    // how the values were counted.
    const int want =
        to->kind == Type::Kind::Array && to->element->IsObject() ? to->arraySize : to->Components();
    if (to->base == BaseType::String && to->kind == Type::Kind::Object)
        return;
    // A single value may stand for a whole vector or matrix, so `float4 v = {1}` passes. Structs
    // and arrays need the exact number: `float a[3] = {1}` is an error.
    if (count != want && !(count == 1 && want >= 1 && to->kind != Type::Kind::Struct &&
                           to->kind != Type::Kind::Array))
        m_diag.Error(list.loc, kTypeMismatch,
                     "initializer does not match type: " + std::to_string(count) + " values for '" +
                         TypeName(*to) + "'");
}

void Analyzer::CheckStates(std::vector<StateAssign>& states) {
    // The earlier mode is saved and put back, because a caller may already be in state mode.
    const bool old = m_stateMode;
    m_stateMode = true;
    for (StateAssign& s : states)
        CheckStateValue(s.value);
    m_stateMode = old;
}

void Analyzer::CheckStateValue(ExprPtr& e) {
    if (e->kind == ExprKind::Null)
        return;
    if (e->kind == ExprKind::Compile) {
        Profile p;
        if (!ParseProfile(e->profile, p)) {
            m_diag.Error(e->loc, kUnknownProfile, "invalid target '" + e->profile + "'");
            return;
        }
        // Just the name is looked up here; the compile arguments are not matched against the
        // overloads' parameters.
        if (!m_functions.count(e->text)) {
            m_diag.Error(e->loc, kEntryNotFound, "'" + e->text + "': entrypoint not found");
            return;
        }
        // The arguments of a compiled entry point are ordinary expressions, so an unknown name
        // among them must be an error and not pass as an enumeration name.
        const bool old = m_stateMode;
        m_stateMode = false;
        for (auto& a : e->args)
            CheckExpr(*a);
        m_stateMode = old;
        return;
    }
    if (e->kind == ExprKind::InitList) {
        for (auto& a : e->args)
            CheckExpr(*a);
        return;
    }
    // `Red | Green | Blue`: enumeration names combined as flags, read by the effect.
    std::function<bool(Expr&)> flags = [&](Expr& x) {
        // A name counts as a flag when no variable has it. For `Red | Green | Blue` the recursion
        // goes through both sides of each `|`, and one variable or other operand anywhere makes
        // the whole fail.
        if (x.kind == ExprKind::Name && !Lookup(x.text)) {
            x.type = VoidType();
            return true;
        }
        if (x.kind == ExprKind::Binary && x.text == "|" && flags(*x.args[0]) && flags(*x.args[1])) {
            x.type = VoidType();
            return true;
        }
        return false;
    };
    // Flags must be caught before CheckExpr, which reports `|` as unsupported. A single
    // enumeration name is not a Binary and goes on to CheckExpr, where the state mode accepts it.
    if (e->kind == ExprKind::Binary && flags(*e))
        return;
    CheckExpr(*e);
}

void Analyzer::CheckFunction(FunctionDecl& f) {
    if (!f.body)
        return;
    // Set before the parameters and the body, because return statements need the function's return
    // type and calls need its place in the source.
    m_function = &f;
    // Parameters get a scope of their own. A block body opens another inside it, so a local with a
    // parameter's name hides the parameter and is not a redefinition.
    m_scopes.emplace_back();
    for (auto& p : f.params) {
        Declare(*p);
        if (p->init) {
            if (CheckExpr(*p->init))
                Coerce(p->init, p->type);
        }
    }
    CheckStatement(*f.body);
    m_scopes.pop_back();
    m_function = nullptr;
    // A non-void function must return on every path; the last statement is checked, which is
    // how the platform's compiler sees simple shaders too.
    if (f.returnType->kind != Type::Kind::Void) {
        bool returns = false;
        // Decides whether control surely leaves the function in s. An `if` needs both branches to
        // do so, and loops fall to the default and give false, so a return found solely inside a
        // loop is not enough.
        std::function<bool(const Stmt&)> ends = [&](const Stmt& s) -> bool {
            switch (s.kind) {
            case StmtKind::Return:
            case StmtKind::Discard:
                return true;
            case StmtKind::Block:
                // One leaving statement is enough wherever it stands in the block, as what follows
                // it is not reached.
                for (const auto& b : s.body)
                    if (ends(*b))
                        return true;
                return false;
            case StmtKind::If:
                return s.then && s.otherwise && ends(*s.then) && ends(*s.otherwise);
            case StmtKind::Switch: {
                // Every selector enters a label (there is a default), falls through to the
                // last statement (no break leaves the switch) and that one returns.
                bool hasDefault = false, breaks = false;
                // Looks for a `break` that belongs to this switch. It does not enter nested loops
                // and switches, because a break inside them leaves just those.
                std::function<void(const Stmt&)> scan = [&](const Stmt& b) {
                    breaks |= b.kind == StmtKind::Break;
                    if (b.kind == StmtKind::Switch || b.kind == StmtKind::For ||
                        b.kind == StmtKind::While || b.kind == StmtKind::Do)
                        return;
                    for (const auto& c : b.body)
                        scan(*c);
                    if (b.then)
                        scan(*b.then);
                    if (b.otherwise)
                        scan(*b.otherwise);
                };
                for (const auto& b : s.body) {
                    hasDefault |= b->kind == StmtKind::Case && !b->expr;
                    scan(*b);
                }
                // With `case 0: return a; default: return b;` there is a default, no break and a
                // final return, so the function is complete. If case 0 ended in `break`, control
                // could pass the switch and a return would be needed after it.
                return hasDefault && !breaks && !s.body.empty() && ends(*s.body.back());
            }
            default:
                return false;
            }
        };
        returns = ends(*f.body);
        if (!returns)
            m_diag.Error(f.loc, kNoReturn, "'" + f.name + "': function must return a value");
    }
}

void Analyzer::CheckStatement(Stmt& s) {
    // Tested at each statement, so a long body stops soon after the limit. The early return comes
    // before any scope or counter is changed, which keeps them balanced.
    if (m_diag.TooMany())
        return;
    switch (s.kind) {
    case StmtKind::Block:
        m_scopes.emplace_back();
        for (auto& b : s.body)
            CheckStatement(*b);
        m_scopes.pop_back();
        break;
    case StmtKind::Decl:
        for (auto& v : s.decls) {
            if (v->type->IsObject() && v->type->base != BaseType::String && !v->isStatic) {
                // Local samplers and textures may only alias globals: `sampler s = g;`.
            }
            // The initializer is checked before the name is declared, so in `float x = x;` the
            // right side means an outer x.
            if (v->init) {
                if (v->init->kind == ExprKind::InitList)
                    CheckInitList(*v->init, v->type);
                else if (CheckExpr(*v->init))
                    Coerce(v->init, v->type);
            }
            Declare(*v);
        }
        break;
    case StmtKind::Expr:
        CheckExpr(*s.expr);
        break;
    case StmtKind::If:
        CheckCondition(s.expr);
        CheckStatement(*s.then);
        if (s.otherwise)
            CheckStatement(*s.otherwise);
        break;
    case StmtKind::For:
        m_scopes.emplace_back();
        // Takes the loop's own scope off the stack while the init statement is checked, so its
        // variables go to the enclosing scope and stay visible after the loop. The flag covers the
        // whole statement, so i and j in `for (int i = 0, j = 9; ...)` both count as loop
        // variables.
        if (s.init) {
            // The loop variable is declared in the enclosing scope.
            auto inner = std::move(m_scopes.back());
            m_scopes.pop_back();
            m_forInit = true;
            CheckStatement(*s.init);
            m_forInit = false;
            m_scopes.push_back(std::move(inner));
        }
        if (s.expr)
            CheckCondition(s.expr);
        if (s.step)
            CheckExpr(*s.step);
        ++m_loops;
        CheckStatement(*s.then);
        --m_loops;
        m_scopes.pop_back();
        break;
    case StmtKind::While:
    case StmtKind::Do:
        // Also for `do`, the condition is checked outside the body's scope, so it cannot use
        // variables declared in a block body.
        CheckCondition(s.expr);
        ++m_loops;
        CheckStatement(*s.then);
        --m_loops;
        break;
    case StmtKind::Switch:
        CheckSwitch(s);
        break;
    case StmtKind::Case:
        if (s.expr && CheckExpr(*s.expr)) {
            if (!s.expr->type->IsNumeric() || s.expr->type->Components() != 1)
                m_diag.Error(s.expr->loc, kTypeMismatch, "case values must be scalars");
            else
                Coerce(s.expr, ScalarType(BaseType::Int));
        }
        break;
    // A switch allows `break` but not `continue`, which needs a loop around it; in a switch inside
    // a loop both are fine.
    case StmtKind::Break:
    case StmtKind::Continue:
        if (m_loops == 0 && !(s.kind == StmtKind::Break && m_switches > 0))
            m_diag.Error(s.loc, kSyntaxError,
                         std::string(s.kind == StmtKind::Break ? "break" : "continue") +
                             " must be inside a loop");
        break;
    case StmtKind::Return:
        if (!m_function)
            break;
        if (s.expr) {
            if (m_function->returnType->kind == Type::Kind::Void) {
                m_diag.Error(s.loc, kTypeMismatch, "void function returning a value");
                break;
            }
            // The value is cast to the return type here, so `return 1;` in a float4 function
            // carries a Cast to float4.
            if (CheckExpr(*s.expr))
                Coerce(s.expr, m_function->returnType);
        } else if (m_function->returnType->kind != Type::Kind::Void) {
            m_diag.Error(s.loc, kTypeMismatch, "non-void function must return a value");
        }
        break;
    case StmtKind::Discard:
    case StmtKind::Empty:
        break;
    }
}

// The selector is a scalar converted to int; the labels are checked as statements of the body,
// which is one scope.
void Analyzer::CheckSwitch(Stmt& s) {
    if (const TypePtr t = CheckExpr(*s.expr)) {
        if (!t->IsNumeric() || t->Components() != 1)
            m_diag.Error(s.expr->loc, 3019,
                         "switch statement conditional expressions must evaluate to a scalar");
        else
            Coerce(s.expr, ScalarType(BaseType::Int));
    }
    // Comparing with exactly 2 reports the second `default` and stays quiet for a third. Labels
    // are direct statements of the body, so those of a nested switch are not counted.
    int defaults = 0;
    for (const auto& b : s.body)
        if (b->kind == StmtKind::Case && !b->expr && ++defaults == 2)
            m_diag.Error(b->loc, kSyntaxError, "a switch has more than one 'default' label");
    m_scopes.emplace_back();
    ++m_switches;
    for (auto& b : s.body)
        CheckStatement(*b);
    --m_switches;
    m_scopes.pop_back();
}

// Finds the common type of two operands but does not convert them; callers then coerce both to the
// result. Sizes go by component count, so float1 behaves as a scalar, and a scalar takes the shape
// of the other side: float4 with float gives float4. Both types must be non-null.
TypePtr Analyzer::ArithmeticType(Expr& e, const TypePtr& a, const TypePtr& b) {
    BaseType base = CommonBase(a->base, b->base);
    if (a->Components() == 1 && b->Components() == 1)
        return ScalarType(base);
    if (a->Components() == 1)
        return WithBase(b, base);
    if (b->Components() == 1)
        return WithBase(a, base);
    if (a->kind == Type::Kind::Vector && b->kind == Type::Kind::Vector) {
        // The shorter vector decides: float4 with float3 gives float3 and a warning.
        if (a->cols != b->cols)
            m_diag.Warning(e.loc, kTruncation, "implicit truncation of vector type");
        return VectorType(base, std::min(a->cols, b->cols));
    }
    if (a->kind == Type::Kind::Matrix && b->kind == Type::Kind::Matrix) {
        // Rows and columns are cut separately, so float4x4 with float3x3 gives float3x3. The
        // result keeps the left operand's majority.
        if (a->rows != b->rows || a->cols != b->cols)
            m_diag.Warning(e.loc, kTruncation, "implicit truncation of vector type");
        return MatrixType(base, std::min(a->rows, b->rows), std::min(a->cols, b->cols),
                          a->majority);
    }
    // Covers shapes of different kinds with equal counts, such as float4 with float2x2, where both
    // have four components. The left operand's shape wins, so the order of the operands matters.
    if (a->Components() == b->Components())
        return WithBase(a, base);
    m_diag.Error(e.loc, kInvalidOperands,
                 "incompatible types '" + TypeName(*a) + "' and '" + TypeName(*b) + "'");
    return nullptr;
}

// Types the operands first and then the node from them. The type is cleared at the start, so a
// node that fails keeps a null type, even if it had one before.
TypePtr Analyzer::CheckExpr(Expr& e) {
    e.type = nullptr;
    switch (e.kind) {
    case ExprKind::Literal:
        e.type =
            e.litBase == BaseType::String ? ObjectType(BaseType::String) : ScalarType(e.litBase);
        return e.type;
    case ExprKind::Null:
        e.type = ObjectType(BaseType::Texture);
        return e.type;
    case ExprKind::Name: {
        VarDecl* v = Lookup(e.text);
        if (!v) {
            // The void type, not null, is what keeps the name from looking like a failed
            // expression to the caller.
            if (m_stateMode) {
                e.type = VoidType(); // a state enumeration name
                return e.type;
            }
            if (m_functions.count(e.text)) {
                m_diag.Error(e.loc, kNotAFunction, "'" + e.text + "': function used as a value");
                return nullptr;
            }
            m_diag.Error(e.loc, kUndeclared, "undeclared identifier '" + e.text + "'");
            return nullptr;
        }
        e.var = v;
        // Globals that are not static are set from outside the shader and cannot be assigned;
        // static globals, parameters and locals can, unless they are const.
        e.isLValue = !(v->isGlobal && !v->isStatic) && !v->isConst;
        e.type = v->type;
        return e.type;
    }
    case ExprKind::Unary: {
        const TypePtr t = CheckExpr(*e.args[0]);
        if (!t || !RequireNumeric(e, t))
            return nullptr;
        // The operand becomes bool in its own shape, so `!` on a float3 gives a bool3.
        if (e.text == "!") {
            e.type = WithBase(t, BaseType::Bool);
            Coerce(e.args[0], e.type);
        } else if (e.text == "~") {
            m_diag.Error(e.loc, 3535, "bitwise operations not supported on this target");
            return nullptr;
        } else if (e.text == "++" || e.text == "--") {
            // No Cast goes over the operand, since the result is written back to it.
            MarkAssigned(*e.args[0]);
            e.type = t;
        } else {
            // Negating a bool is done in int, as bool has no negative values.
            e.type = t->base == BaseType::Bool ? WithBase(t, BaseType::Int) : t;
            Coerce(e.args[0], e.type);
        }
        return e.type;
    }
    case ExprKind::Binary: {
        // Both sides are checked before either result is tested, so errors in both are reported in
        // one run.
        const TypePtr a = CheckExpr(*e.args[0]);
        const TypePtr b = CheckExpr(*e.args[1]);
        if (!a || !b || !RequireNumeric(*e.args[0], a) || !RequireNumeric(*e.args[1], b))
            return nullptr;
        const std::string& op = e.text;
        if (op == "&" || op == "|" || op == "^" || op == "<<" || op == ">>") {
            m_diag.Error(e.loc, 3535, "bitwise operations not supported on this target");
            return nullptr;
        }
        TypePtr t = ArithmeticType(e, a, b);
        if (!t)
            return nullptr;
        // Logical operators keep the common shape and work on bools: float4 && float has both
        // sides cast to bool4 and gives a bool4.
        if (op == "&&" || op == "||") {
            t = WithBase(t, BaseType::Bool);
            Coerce(e.args[0], t);
            Coerce(e.args[1], t);
            e.type = t;
            return t;
        }
        // Arithmetic on two bools is done in int, so true + true is 2 and not true. Comparisons
        // are left in bool.
        if (t->base == BaseType::Bool &&
            (op == "+" || op == "-" || op == "*" || op == "/" || op == "%"))
            t = WithBase(t, BaseType::Int);
        Coerce(e.args[0], t);
        Coerce(e.args[1], t);
        // The operands are already in their common type here and just the result turns to bool,
        // with the same shape: float3 < float gives bool3.
        const bool compare =
            op == "<" || op == ">" || op == "<=" || op == ">=" || op == "==" || op == "!=";
        e.type = compare ? WithBase(t, BaseType::Bool) : t;
        return e.type;
    }
    case ExprKind::Assign: {
        const TypePtr l = CheckExpr(*e.args[0]);
        const TypePtr r = CheckExpr(*e.args[1]);
        if (!l || !r)
            return nullptr;
        MarkAssigned(*e.args[0]);
        if (e.text != "=" && (!RequireNumeric(*e.args[0], l) || !RequireNumeric(*e.args[1], r)))
            return nullptr;
        if (e.text == "*=" && l->kind == Type::Kind::Matrix && r->kind == Type::Kind::Matrix &&
            false)
            return nullptr;
        // The right side is converted to the left side's type and never the reverse, because the
        // left side is the place being written. The same holds for compound forms: with a float4
        // v, `v *= 2` casts the 2 to float4.
        Coerce(e.args[1], l);
        e.type = l;
        return e.type;
    }
    case ExprKind::Ternary: {
        const TypePtr c = CheckExpr(*e.args[0]);
        const TypePtr a = CheckExpr(*e.args[1]);
        const TypePtr b = CheckExpr(*e.args[2]);
        if (!c || !a || !b || !RequireNumeric(*e.args[0], c))
            return nullptr;
        TypePtr t;
        // Numeric branches may differ and meet in a common type. Objects and structs have no such
        // type, so both branches must already be the same.
        if (a->IsNumeric() && b->IsNumeric()) {
            t = ArithmeticType(e, a, b);
        } else if (SameType(*a, *b)) {
            t = a;
        } else {
            m_diag.Error(e.loc, kTypeMismatch, "ternary operands have different types");
            return nullptr;
        }
        if (!t)
            return nullptr;
        Coerce(e.args[1], t);
        Coerce(e.args[2], t);
        // A one-component condition chooses between the whole values. A wider one is cast to a
        // bool of the result's shape, so there is one bool for each component.
        if (c->Components() == 1)
            Coerce(e.args[0], ScalarType(BaseType::Bool));
        else if (t->IsNumeric())
            Coerce(e.args[0], WithBase(t, BaseType::Bool));
        e.type = t;
        return t;
    }
    case ExprKind::Call:
        return CheckCall(e);
    case ExprKind::Construct: {
        const TypePtr& to = e.targetType;
        if (!to->IsNumeric()) {
            m_diag.Error(e.loc, kTypeMismatch, "constructor of '" + TypeName(*to) + "'");
            return nullptr;
        }
        int count = 0;
        for (auto& a : e.args) {
            const TypePtr t = CheckExpr(*a);
            if (!t)
                return nullptr;
            // Counted before the aggregate test, so a struct or array argument adds its components
            // too: float4(v.xy, 0, 1) is 2 + 1 + 1 = 4.
            count += t->Components();
            // Structs and arrays give their components in order; lowering converts them.
            if (IsNumericAggregate(*t))
                continue;
            if (!RequireNumeric(*a, t))
                return nullptr;
            // Each argument keeps its shape; only the base changes.
            Coerce(a, WithBase(t, to->base));
        }
        // The count must match exactly, except that a single one-component argument may fill the
        // whole type, as in float4(1). A float4 given to float3(...) is an error, not a
        // truncation.
        if (count != to->Components() && !(count == 1 && e.args.size() == 1)) {
            m_diag.Error(e.loc, kWrongArgCount,
                         "'" + TypeName(*to) + "' constructor: " + std::to_string(count) +
                             " components given, " + std::to_string(to->Components()) +
                             " expected");
            return nullptr;
        }
        e.type = to;
        return to;
    }
    case ExprKind::Cast: {
        const TypePtr t = CheckExpr(*e.args[0]);
        if (!t)
            return nullptr;
        // An explicit cast is judged by CanCast and not CheckConversion, and gives no truncation
        // warning here.
        if (!CanCast(*t, *e.targetType)) {
            m_diag.Error(e.loc, kTypeMismatch,
                         "cannot convert from '" + TypeName(*t) + "' to '" +
                             TypeName(*e.targetType) + "'");
            return nullptr;
        }
        e.type = e.targetType;
        return e.type;
    }
    case ExprKind::Member:
        return CheckMember(e);
    case ExprKind::Index: {
        const TypePtr b = CheckExpr(*e.args[0]);
        const TypePtr i = CheckExpr(*e.args[1]);
        if (!b || !i)
            return nullptr;
        if (!i->IsNumeric() || i->Components() != 1) {
            m_diag.Error(e.args[1]->loc, kBadSubscript, "array index must be a scalar");
            return nullptr;
        }
        Coerce(e.args[1], ScalarType(BaseType::Int));
        // Indexing takes off one level: an array gives its element, a vector a scalar, and a
        // matrix a row, so m[1] of a float3x4 is a float4.
        if (b->kind == Type::Kind::Array)
            e.type = b->element;
        else if (b->kind == Type::Kind::Vector)
            e.type = ScalarType(b->base);
        else if (b->kind == Type::Kind::Matrix)
            e.type = VectorType(b->base, b->cols);
        else {
            m_diag.Error(e.loc, kBadSubscript, "'" + TypeName(*b) + "' cannot be indexed");
            return nullptr;
        }
        // Whether an element can be assigned depends on its base, so elements of a uniform array
        // stay read-only.
        e.isLValue = e.args[0]->isLValue;
        return e.type;
    }
    case ExprKind::Comma: {
        // The value of a comma expression is its last operand; the others are checked for their
        // errors alone.
        TypePtr t;
        for (auto& a : e.args)
            t = CheckExpr(*a);
        e.type = t;
        return t;
    }
    case ExprKind::InitList:
        m_diag.Error(e.loc, kSyntaxError, "initializer lists are only allowed in declarations");
        return nullptr;
    case ExprKind::Compile:
    case ExprKind::SamplerState:
        if (!m_stateMode) {
            m_diag.Error(e.loc, kSyntaxError, "effect state expression outside an effect state");
            return nullptr;
        }
        e.type = VoidType();
        return e.type;
    }
    return nullptr;
}

TypePtr Analyzer::CheckMember(Expr& e) {
    const TypePtr t = CheckExpr(*e.args[0]);
    if (!t)
        return nullptr;
    const std::string& name = e.text;
    if (t->kind == Type::Kind::Struct) {
        for (size_t i = 0; i < t->members.size(); ++i) {
            if (t->members[i].name == name) {
                // The index is stored so that later stages can find the member without its name.
                e.memberIndex = int(i);
                e.type = t->members[i].type;
                e.isLValue = e.args[0]->isLValue;
                return e.type;
            }
        }
        m_diag.Error(e.loc, kUndeclared, "'" + name + "': not a member of '" + TypeName(*t) + "'");
        return nullptr;
    }
    if (t->kind == Type::Kind::Scalar || t->kind == Type::Kind::Vector) {
        const int n = t->Components();
        static const std::string sets[] = {"xyzw", "rgba"};
        // Each set is tried on its own, so `xg` fails in both. Scalars are handled like
        // one-component vectors, so `.xxx` on a float gives a float3, while `.z` on a float2 is
        // out of range.
        for (const std::string& set : sets) {
            std::vector<int> comps;
            bool ok = name.size() <= 4;
            for (char c : name) {
                const size_t k = set.find(c);
                if (k == std::string::npos || int(k) >= n) {
                    ok = false;
                    break;
                }
                comps.push_back(int(k));
            }
            if (ok && !comps.empty()) {
                e.swizzle = comps;
                e.type = comps.size() == 1 ? ScalarType(t->base)
                                           : VectorType(t->base, int(comps.size()));
                // A component written twice has no single value to receive, so `.xx` can be read
                // but not assigned. Sorting a copy brings repeats together for the test and keeps
                // the written order in swizzle.
                std::vector<int> sorted = comps;
                std::sort(sorted.begin(), sorted.end());
                e.isLValue = e.args[0]->isLValue &&
                             std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
                return e.type;
            }
        }
    } else if (t->kind == Type::Kind::Matrix) {
        // _m00 (zero-based) or _11 (one-based) sequences.
        std::vector<int> comps;
        size_t i = 0;
        bool ok = true;
        while (ok && i < name.size()) {
            if (name[i] != '_') {
                ok = false;
                break;
            }
            int r, c;
            if (i + 3 < name.size() + 0 && name[i + 1] == 'm') {
                if (i + 3 >= name.size() + 1) {
                    ok = false;
                    break;
                }
                r = name[i + 2] - '0';
                c = i + 3 < name.size() ? name[i + 3] - '0' : -1;
                i += 4;
            } else {
                if (i + 2 >= name.size() + 0) {
                    ok = false;
                    break;
                }
                r = name[i + 1] - '1';
                c = name[i + 2] - '1';
                i += 3;
            }
            // Components are numbered by rows: in a float4x4 both `_m12` and `_23` mean row 1,
            // column 2, which is 1 * 4 + 2 = 6. The range test also turns away characters that are
            // not digits, as their difference falls outside the matrix.
            if (r < 0 || r >= t->rows || c < 0 || c >= t->cols)
                ok = false;
            else
                comps.push_back(r * t->cols + c);
        }
        if (ok && !comps.empty() && comps.size() <= 4) {
            e.swizzle = comps;
            e.type =
                comps.size() == 1 ? ScalarType(t->base) : VectorType(t->base, int(comps.size()));
            e.isLValue = e.args[0]->isLValue;
            return e.type;
        }
    }
    m_diag.Error(e.loc, kBadSwizzle, "invalid subscript '" + name + "'");
    return nullptr;
}

// texture.Sample(s, uv)          -> texND(s, uv)
// texture.SampleLevel(s, uv, l)   -> texNDlod(s, float4(uv, 0.., l))
// texture.SampleBias(s, uv, b)    -> texNDbias(s, float4(uv, 0.., b))
// texture.SampleGrad(s, uv, x, y) -> texNDgrad(s, uv, x, y)
// The texture stays in `object`: lowering pairs it with the sampler into one sampler register.
TypePtr Analyzer::CheckMethod(Expr& e) {
    const TypePtr t = CheckExpr(*e.args[0]);
    if (!t)
        return nullptr;
    const std::string& m = e.text;
    // Number of arguments in parentheses, with 0 for an unknown method. The texture itself is
    // args[0], which is why one is taken off the size below.
    const size_t want = m == "Sample"                             ? 2
                        : m == "SampleLevel" || m == "SampleBias" ? 3
                        : m == "SampleGrad"                       ? 4
                                                                  : 0;
    if (!t->IsTexture() || want == 0) {
        m_diag.Error(e.loc, kBadSubscript, "invalid subscript '" + m + "'");
        return nullptr;
    }
    if (e.args.size() - 1 != want) {
        m_diag.Error(e.loc, kWrongArgCount,
                     "'" + m + "': no matching " + std::to_string(e.args.size() - 1) +
                         " parameter intrinsic method");
        return nullptr;
    }
    const int dim = t->base == BaseType::Texture1D     ? 1
                    : t->base == BaseType::Texture3D   ? 3
                    : t->base == BaseType::TextureCube ? 4
                                                       : 2;
    // A cube map is dim 4 but is addressed by a direction of three components.
    const int coords = dim == 4 ? 3 : dim;
    // Moving the texture out leaves the sampler as args[0] and the coordinates as args[1], the
    // order the intrinsics use. The method flag must be cleared, or CheckCall at the end would
    // come straight back here.
    e.object = std::move(e.args[0]);
    e.args.erase(e.args.begin());
    e.method = false;
    std::string name = dim == 1 ? "tex1D" : dim == 2 ? "tex2D" : dim == 3 ? "tex3D" : "texCUBE";
    if (m == "SampleLevel" || m == "SampleBias") {
        name += m == "SampleLevel" ? "lod" : "bias";
        const SourceLoc at = e.args[1]->loc;
        // Cuts the coordinates to the number the texture needs, so that the float4 constructor
        // receives exactly four components. As an explicit cast it gives no truncation warning.
        auto cast = std::make_unique<Expr>();
        cast->kind = ExprKind::Cast;
        cast->loc = at;
        cast->targetType =
            coords == 1 ? ScalarType(BaseType::Float) : VectorType(BaseType::Float, coords);
        cast->args.push_back(std::move(e.args[1]));
        auto four = std::make_unique<Expr>();
        four->kind = ExprKind::Construct;
        four->loc = at;
        four->targetType = VectorType(BaseType::Float, 4);
        four->args.push_back(std::move(cast));
        // Fills the places between the coordinates and the last component: two for 1D, one for 2D,
        // none for 3D and cube. In 2D the sum is 2 + 1 + 1 = 4.
        for (int k = coords; k < 3; ++k) {
            auto zero = std::make_unique<Expr>();
            zero->loc = at;
            four->args.push_back(std::move(zero));
        }
        // The level or bias moves into the fourth component, so its own argument slot is dropped
        // and the call is left with two arguments, the sampler and the float4.
        four->args.push_back(std::move(e.args[2]));
        e.args.pop_back();
        e.args[1] = std::move(four);
    } else if (m == "SampleGrad") {
        name += "grad";
    }
    // Must come after the last use of `m`, which is a reference to this same string. CheckCall
    // then types the rewritten arguments and finds the intrinsic by its new name.
    e.text = name;
    return CheckCall(e);
}

TypePtr Analyzer::CheckCall(Expr& e) {
    if (e.method)
        return CheckMethod(e);
    std::vector<TypePtr> argTypes;
    for (auto& a : e.args) {
        TypePtr t = CheckExpr(*a);
        if (!t)
            return nullptr;
        argTypes.push_back(t);
    }
    // Functions of the program are looked up first, so one with an intrinsic's name hides the
    // intrinsic.
    auto fit = m_functions.find(e.text);
    if (fit == m_functions.end()) {
        const int id = FindIntrinsic(e.text);
        if (id < 0) {
            if (Lookup(e.text))
                m_diag.Error(e.loc, kNotAFunction, "'" + e.text + "': not a function");
            else
                m_diag.Error(e.loc, kUndeclared, "undeclared identifier '" + e.text + "'");
            return nullptr;
        }
        e.intrinsic = id;
        e.type = CheckIntrinsic(id, e, m_diag);
        // Output arguments of an intrinsic are written by the call, so they have to be assignable.
        for (size_t i = 0; i < e.args.size(); ++i)
            if (IntrinsicArgIsOut(id, i))
                MarkAssigned(*e.args[i]);
        return e.type;
    }
    // Overload resolution: the candidate with the cheapest conversions wins.
    FunctionDecl* best = nullptr;
    int bestCost = 1 << 30;
    bool ambiguous = false;
    bool visible = false;
    // Each candidate must be visible, accept the number of arguments and convert each of them.
    // `visible` keeps two failures apart: a function declared too late counts as undeclared, one
    // with unsuitable parameters as having no matching overload.
    for (FunctionDecl* f : fit->second) {
        // Inside a function only functions declared before it (or itself) can be called.
        if ((m_function && f->order > m_function->order) || m_duplicates.count(f))
            continue;
        visible = true;
        // Parameters with a default may be left out, so the number of arguments may lie anywhere
        // from `required` to the full parameter count.
        size_t required = 0;
        for (auto& p : f->params)
            if (!p->init)
                ++required;
        if (e.args.size() > f->params.size() || e.args.size() < required)
            continue;
        int cost = 0;
        bool ok = true;
        for (size_t i = 0; i < e.args.size() && ok; ++i) {
            const Type& pt = *f->params[i]->type;
            // For parameters other than plain inputs the value travels back to the caller, so the
            // conversion is tested from parameter to argument.
            const Conversion c = f->params[i]->dir == ParamDir::In
                                     ? CheckConversion(*argTypes[i], pt)
                                     : CheckConversion(pt, *argTypes[i]);
            if (c == Conversion::Invalid)
                ok = false;
            // Exact costs 0, implicit 1 and anything else allowed 4, so an overload with two
            // implicit conversions (2) beats one with a single truncation (4).
            cost += c == Conversion::Exact ? 0 : c == Conversion::Implicit ? 1 : 4;
        }
        if (!ok)
            continue;
        // A cheaper candidate also clears an earlier tie. A prototype and its own definition cost
        // the same and are linked, so they do not count as ambiguous.
        if (cost < bestCost) {
            best = f;
            bestCost = cost;
            ambiguous = false;
        } else if (cost == bestCost && best != f && best->definition != f &&
                   f->definition != best) {
            ambiguous = true;
        }
    }
    if (!visible) {
        m_diag.Error(e.loc, kUndeclared, "undeclared identifier '" + e.text + "'");
        return nullptr;
    }
    if (!best) {
        m_diag.Error(e.loc, kNoOverload,
                     "'" + e.text + "': no matching " + std::to_string(e.args.size()) +
                         " parameter function");
        return nullptr;
    }
    if (ambiguous) {
        m_diag.Error(e.loc, 3067, "'" + e.text + "': ambiguous function call");
        return nullptr;
    }
    // The call is bound to the function with the body when there is one. Its parameters then guide
    // the casts, and arguments for the other directions must be l-values and get no Cast. Omitted
    // arguments are not filled in: args stays shorter than params.
    e.func = best->definition ? best->definition : best;
    for (size_t i = 0; i < e.args.size(); ++i) {
        const VarDecl& p = *e.func->params[i];
        if (p.dir == ParamDir::In)
            Coerce(e.args[i], p.type);
        else
            MarkAssigned(*e.args[i]);
    }
    e.type = e.func->returnType;
    return e.type;
}

} // namespace

// The results stay in the program itself as types, resolved names and added casts; errors reach
// the caller through diag alone.
void Analyze(Program& program, Diagnostics& diag) {
    Analyzer a(program, diag);
    a.Run();
}

} // namespace pd::hlsl

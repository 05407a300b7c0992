// Directive handling and macro expansion. Expansion uses hide sets on tokens, so a macro never
// expands inside its own replacement, and counts its work so that a pathological source ends
// with an error instead of exhausting memory.
#include "platform/hlsl/Preprocessor.h"

#include <algorithm>
#include <climits>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

namespace pd::hlsl {

namespace {

// The most tokens a compilation reads from its files, and the most it hands to the parser.
constexpr size_t kMaxTokens = 2'000'000;
// Counted over the whole compilation, because m_expansions is never reset. Names expanded in #if
// conditions and in macro arguments draw on the same budget.
constexpr size_t kMaxExpansions = 50'000;
constexpr int kMaxIncludeDepth = 32;

// A definition as written. The body is stored unexpanded and is expanded at each use, so it sees
// the macros in force there. A variadic tail is not listed in params; it is treated as the
// parameter at index params.size().
struct Macro {
    bool function = false;
    bool variadic = false;
    std::vector<std::string> params;
    std::vector<Token> body;
};

// The slash is kept so that the result can be put straight before a file name: "a/b.hlsl" gives
// "a/", and a bare "b.hlsl" gives an empty prefix.
std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool DefaultInclude(const std::string& name, const std::string& includingFile,
                    std::string& contents, std::string& resolved) {
    std::string fixed = name;
    std::replace(fixed.begin(), fixed.end(), '\\', '/');
    // A rooted name is used as it is; otherwise the name is taken relative to the file holding the
    // #include. The result later serves as that file's own path, so includes nested in it resolve
    // from its directory.
    resolved = fixed.starts_with("/") ? fixed : DirectoryOf(includingFile) + fixed;
    std::replace(resolved.begin(), resolved.end(), '\\', '/');
    std::ifstream f(resolved, std::ios::binary);
    if (!f)
        return false;
    std::ostringstream ss;
    ss << f.rdbuf();
    contents = ss.str();
    return true;
}

// Holds the state of one compilation. File splits a source into directive lines and runs of
// ordinary text; Directive updates the macros and the conditional stack, and Flush expands each
// run into m_out. Included files go through File again on the same state, so their definitions
// stay visible to the includer.
class Preprocessor {
public:
    Preprocessor(const CompileOptions& options, Diagnostics& diag) : m_opts(options), m_diag(diag) {
        for (const Define& d : options.defines) {
            Macro m;
            const std::string* file = m_diag.InternFile("<command line>");
            m.body = Lex(d.value, file, m_diag);
            // Drops the End token that closes Lex's output; left in the body, it would land in the
            // middle of the stream at every use of the macro.
            m.body.pop_back();
            // A later define with the same name replaces the earlier one. These macros are
            // object-like, since function stays false.
            m_macros[d.name] = std::move(m);
        }
        if (options.packMatrixRowMajor) {
            Token t;
            t.kind = TokenKind::PragmaPackMatrix;
            t.text = "row_major";
            m_out.push_back(t);
        }
    }

    void File(std::string_view source, const std::string& path, int depth);
    // Call once, after File: it moves the output away. The End token is added even when processing
    // stopped early on an error.
    std::vector<Token> Finish() {
        Token end;
        end.kind = TokenKind::End;
        end.loc = m_lastLoc;
        m_out.push_back(end);
        return std::move(m_out);
    }

private:
    // One open #if. Entries are also pushed for conditionals inside skipped text, so that each
    // #endif closes the right one.
    struct Cond {
        bool active; // tokens in the current branch are kept
        bool taken;  // some branch of this #if has been taken
        bool parent; // the enclosing region is active
        bool sawElse;
        SourceLoc loc;
    };

    // Looking at the innermost entry is enough, because a branch is made active only when its
    // parent region is active too.
    bool Active() const { return m_conds.empty() || m_conds.back().active; }
    void Directive(std::vector<Token>& line, const std::string& path, int depth);
    void Flush(std::vector<Token>& text);
    void ExpandInto(std::vector<Token> tokens, std::vector<Token>& out);
    long long EvalCondition(std::vector<Token> line, const SourceLoc& at);

    const CompileOptions& m_opts;
    Diagnostics& m_diag;
    std::map<std::string, Macro> m_macros;
    std::vector<Cond> m_conds;
    std::vector<Token> m_out;
    // Resolved paths of files that asked to be read once, compared as plain strings.
    std::vector<std::string> m_onceFiles;
    size_t m_expansions = 0;
    size_t m_lexed = 0; // tokens read from all files so far
    // Set when a limit is hit. Every nested File loop tests it, so the whole include chain unwinds
    // after one error.
    bool m_overflow = false;
    // Each File call overwrites this as it ends, so the outermost file, which ends last, decides
    // where the final End token is placed.
    SourceLoc m_lastLoc;
};

void Preprocessor::File(std::string_view source, const std::string& path, int depth) {
    const std::string* file = m_diag.InternFile(path);
    // The limit applies before the tokens are made: a source far beyond it costs no memory.
    size_t count = 0;
    // The limit passed is what is left of the shared budget: after 1,500,000 tokens have been
    // read, an included file may hold 500,000 more.
    if (std::optional<SourceLoc> beyond =
            FindTokenBeyond(source, file, kMaxTokens - m_lexed, count)) {
        m_diag.Error(*beyond, kPreprocessor,
                     "source too large: more than " + std::to_string(kMaxTokens) + " tokens");
        m_overflow = true;
        return;
    }
    m_lexed += count;
    std::vector<Token> tokens = Lex(source, file, m_diag);
    if (depth == 0)
        m_out.reserve(m_out.size() + count); // an upper bound unless macros expand
    // Conditionals above this height were opened by this file and must be closed before it ends.
    const size_t condBase = m_conds.size();
    // lineDelta and fileOverride are local to this call, so a #line in an included file does not
    // change the locations of its includer.
    int lineDelta = 0;
    const std::string* fileOverride = nullptr;
    // Ordinary tokens gathered since the last directive. They are expanded together, so the
    // arguments of a macro call may span several lines but not a directive.
    std::vector<Token> text;
    size_t i = 0;
    while (i < tokens.size() && tokens[i].kind != TokenKind::End) {
        if (m_diag.TooMany() || m_overflow)
            break;
        // A # elsewhere on a line is kept as an ordinary token.
        if (tokens[i].IsPunct("#") && tokens[i].lineStart) {
            Flush(text);
            std::vector<Token> line;
            const SourceLoc hashLoc = tokens[i].loc;
            ++i;
            while (i < tokens.size() && tokens[i].kind != TokenKind::End && !tokens[i].lineStart)
                line.push_back(std::move(tokens[i++]));
            for (Token& t : line) {
                t.loc.line += lineDelta;
                if (fileOverride)
                    t.loc.file = fileOverride;
            }
            // Handled here and not in Directive because it changes the locals lineDelta and
            // fileOverride.
            if (!line.empty() && line[0].Is("line") && Active()) {
                // #line N ["file"]: the next physical line is line N.
                if (line.size() >= 2 && line[1].kind == TokenKind::IntLiteral) {
                    // Line numbers are kept within 1 .. 2^24 so arithmetic on them stays exact.
                    const int target = std::clamp(ClampToInt(line[1].number), 1, 1 << 24);
                    lineDelta = target - std::min(hashLoc.line + 1, 1 << 24);
                    if (line.size() >= 3 && line[2].kind == TokenKind::StringLiteral)
                        fileOverride = m_diag.InternFile(line[2].text);
                } else {
                    m_diag.Error(line[0].loc, kPreprocessor, "#line expects a line number");
                }
                continue;
            }
            if (line.empty()) {
                continue; // the null directive
            }
            Directive(line, path, depth);
            continue;
        }
        Token t = std::move(tokens[i++]);
        // Skipped text is dropped here, while directives in it still reach Directive, which has to
        // follow the nesting.
        if (!Active())
            continue;
        t.loc.line += lineDelta;
        if (fileOverride)
            t.loc.file = fileOverride;
        text.push_back(std::move(t));
    }
    Flush(text);
    if (!tokens.empty())
        m_lastLoc = tokens.back().loc;
    // Popping what this file left open keeps an unclosed #if in an include from silencing the rest
    // of its includer. The innermost one is reported first.
    while (m_conds.size() > condBase) {
        m_diag.Error(m_conds.back().loc, kPreprocessor, "unterminated conditional directive");
        m_conds.pop_back();
    }
}

void Preprocessor::Flush(std::vector<Token>& text) {
    if (text.empty())
        return;
    ExpandInto(std::move(text), m_out);
    text.clear();
    // Checked after each run of text, since expansion can grow a source that was within the limit
    // when read. The m_overflow test avoids a second error when ExpandInto has already reported
    // one.
    if (m_out.size() > kMaxTokens && !m_overflow) {
        m_overflow = true;
        m_diag.Error(m_out.back().loc, kPreprocessor,
                     "source too large after macro expansion: more than " +
                         std::to_string(kMaxTokens) + " tokens");
    }
}

// Expects a non-empty line whose first token is the directive name, without the #. The conditional
// directives are handled before the Active() test because they must be tracked in skipped text
// too; the others, unknown ones included, are ignored there.
void Preprocessor::Directive(std::vector<Token>& line, const std::string& path, int depth) {
    const Token& d = line[0];
    const std::string& name = d.text;
    // Returns whether a conditional is open, and reports the stray directive if none is. It guards
    // the m_conds.back() and pop_back() calls below.
    auto endIf = [&](const char* what) {
        if (m_conds.empty()) {
            m_diag.Error(d.loc, kPreprocessor, std::string(what) + " without #if");
            return false;
        }
        return true;
    };
    if (name == "if" || name == "ifdef" || name == "ifndef") {
        const bool parent = Active();
        bool value = false;
        // Inside skipped text the condition is not evaluated, so an expression that would be
        // invalid there gives no error.
        if (parent) {
            if (name == "if") {
                value = EvalCondition({line.begin() + 1, line.end()}, d.loc) != 0;
            } else if (line.size() < 2 || line[1].kind != TokenKind::Identifier) {
                m_diag.Error(d.loc, kPreprocessor, "#" + name + " expects an identifier");
            } else {
                value = m_macros.count(line[1].text) != 0;
                if (name == "ifndef")
                    value = !value;
            }
        }
        m_conds.push_back({parent && value, value, parent, false, d.loc});
        return;
    }
    if (name == "elif") {
        if (!endIf("#elif"))
            return;
        Cond& c = m_conds.back();
        if (c.sawElse)
            m_diag.Error(d.loc, kPreprocessor, "#elif after #else");
        // Once a branch has been taken, later conditions are not evaluated. For "#if 1 / #elif 1 /
        // #else", the #if sets taken, the #elif turns active off, and the #else finds taken set
        // and stays off.
        if (c.parent && !c.taken) {
            c.active = EvalCondition({line.begin() + 1, line.end()}, d.loc) != 0;
            c.taken = c.active;
        } else {
            c.active = false;
        }
        return;
    }
    if (name == "else") {
        if (!endIf("#else"))
            return;
        Cond& c = m_conds.back();
        if (c.sawElse)
            m_diag.Error(d.loc, kPreprocessor, "#else after #else");
        c.sawElse = true;
        c.active = c.parent && !c.taken;
        // Marks the chain as finished, so a misplaced #elif or #else after this one cannot become
        // active.
        c.taken = true;
        return;
    }
    if (name == "endif") {
        if (endIf("#endif"))
            m_conds.pop_back();
        return;
    }
    if (!Active())
        return;
    if (name == "define") {
        if (line.size() < 2 || line[1].kind != TokenKind::Identifier) {
            m_diag.Error(d.loc, kPreprocessor, "#define expects a macro name");
            return;
        }
        Macro m;
        size_t i = 2;
        // The parenthesis must touch the name: "#define F(x) x" takes a parameter, while "#define
        // F (x)" is an object-like macro whose body is "(x)".
        if (i < line.size() && line[i].IsPunct("(") && !line[i].spaceBefore) {
            m.function = true;
            ++i;
            bool ok = true;
            while (i < line.size() && !line[i].IsPunct(")")) {
                if (line[i].kind == TokenKind::Identifier)
                    m.params.push_back(line[i].text);
                else if (line[i].IsPunct("..."))
                    m.variadic = true;
                else if (!line[i].IsPunct(","))
                    ok = false;
                ++i;
            }
            // Either the line ended before the closing parenthesis, or the list held something
            // other than names, commas and "...". The macro is not defined, and an earlier
            // definition of the name stays in force.
            if (i >= line.size() || !ok) {
                m_diag.Error(line[1].loc, kPreprocessor, "malformed macro parameter list");
                return;
            }
            ++i;
        }
        m.body.assign(line.begin() + i, line.end());
        // A redefinition replaces the old macro without a diagnostic.
        m_macros[line[1].text] = std::move(m);
        return;
    }
    if (name == "undef") {
        if (line.size() >= 2)
            m_macros.erase(line[1].text);
        return;
    }
    if (name == "include") {
        std::string file;
        if (line.size() >= 2 && line[1].kind == TokenKind::StringLiteral) {
            file = line[1].raw.empty() ? line[1].text : line[1].raw;
        } else if (line.size() >= 2 && line[1].IsPunct("<")) {
            // The lexer has split the name between the angle brackets into tokens, so it is joined
            // again without spaces. From here on it is looked up just like a quoted name.
            for (size_t i = 2; i < line.size() && !line[i].IsPunct(">"); ++i)
                file += line[i].text;
        } else {
            m_diag.Error(d.loc, kPreprocessor, "#include expects \"file\"");
            return;
        }
        if (depth >= kMaxIncludeDepth) {
            m_diag.Error(d.loc, kPreprocessor, "#include nested too deeply");
            return;
        }
        std::string contents, resolved;
        const bool found = m_opts.include ? m_opts.include(file, path, contents, resolved)
                                          : DefaultInclude(file, path, contents, resolved);
        if (!found) {
            m_diag.Error(d.loc, kIncludeNotFound, "failed to open source file: '" + file + "'");
            return;
        }
        if (std::find(m_onceFiles.begin(), m_onceFiles.end(), resolved) != m_onceFiles.end())
            return;
        // File works on a view of contents, which therefore has to live in this frame until the
        // call returns.
        File(contents, resolved, depth + 1);
        return;
    }
    if (name == "error") {
        std::string text;
        // Rebuilds the message from tokens without expanding macros: quotes are put back around
        // strings, and any gap between tokens becomes one space.
        for (size_t i = 1; i < line.size(); ++i)
            text += (i > 1 && line[i].spaceBefore ? " " : "") +
                    (line[i].kind == TokenKind::StringLiteral ? "\"" + line[i].text + "\""
                                                              : line[i].text);
        m_diag.Error(d.loc, kUserError, "#error " + text);
        return;
    }
    if (name == "pragma") {
        if (line.size() >= 2 && line[1].Is("pack_matrix")) {
            if (line.size() >= 5 && line[2].IsPunct("(") &&
                (line[3].Is("row_major") || line[3].Is("column_major")) && line[4].IsPunct(")")) {
                Token t;
                t.kind = TokenKind::PragmaPackMatrix;
                t.text = line[3].text;
                t.loc = line[1].loc;
                m_out.push_back(t);
            } else {
                m_diag.Error(line[1].loc, kPreprocessor,
                             "#pragma pack_matrix expects (row_major) or (column_major)");
            }
        } else if (line.size() >= 2 && line[1].Is("once")) {
            m_onceFiles.push_back(path);
        }
        return; // other pragmas (warning, def, ...) do not change the code
    }
    if (name == "warning") {
        return;
    }
    m_diag.Error(d.loc, kPreprocessor, "unknown preprocessor directive '#" + name + "'");
}

// Replacements go back onto the stack and are scanned again together with the text that follows,
// so a body ending in the name of a function-like macro can take its arguments from the tokens
// after the call. Recursion is used just for macro arguments.
void Preprocessor::ExpandInto(std::vector<Token> input, std::vector<Token>& out) {
    // A stack of pending tokens, the next one at the back: the input itself, reversed.
    std::vector<Token>& pending = input;
    std::reverse(pending.begin(), pending.end());
    auto hidden = [](const Token& t, const std::string& name) {
        return std::find(t.hide.begin(), t.hide.end(), name) != t.hide.end();
    };
    while (!pending.empty()) {
        Token t = std::move(pending.back());
        pending.pop_back();
        if (t.kind != TokenKind::Identifier || hidden(t, t.text)) {
            out.push_back(std::move(t));
            continue;
        }
        auto it = m_macros.find(t.text);
        if (it == m_macros.end()) {
            out.push_back(std::move(t));
            continue;
        }
        // Macros that double at each level grow exponentially, so both the number of expansions
        // and the size of the pending stack are bounded. The remaining input is dropped, and
        // m_overflow makes File stop.
        if (++m_expansions > kMaxExpansions || pending.size() > kMaxTokens) {
            if (!m_overflow)
                m_diag.Error(t.loc, kPreprocessor, "macro expansion too deep or too large");
            m_overflow = true;
            return;
        }
        const Macro& m = it->second;
        std::vector<Token> result;
        if (!m.function) {
            result = m.body;
        } else {
            // Without a following parenthesis, the name of a function-like macro is an ordinary
            // identifier.
            if (pending.empty() || !pending.back().IsPunct("(")) {
                out.push_back(std::move(t));
                continue;
            }
            pending.pop_back();
            // Starts with one empty argument, so "F()" passes an empty argument to a macro with
            // one parameter. For a macro without parameters it is removed again below.
            std::vector<std::vector<Token>> args(1);
            int level = 0;
            bool closed = false;
            while (!pending.empty()) {
                Token a = std::move(pending.back());
                pending.pop_back();
                if (a.IsPunct("(")) {
                    ++level;
                } else if (a.IsPunct(")")) {
                    if (level == 0) {
                        closed = true;
                        break;
                    }
                    --level;
                } else if (a.IsPunct(",") && level == 0 &&
                           !(m.variadic && args.size() > m.params.size())) {
                    // Commas split arguments outside nested parentheses only: "F(a, g(b, c))" has
                    // two. For a variadic macro with one named parameter, "F(a, b, c)" splits at
                    // the first comma; then args.size() is 2, above the one parameter, and "b, c"
                    // stays together as the variadic argument.
                    args.emplace_back();
                    continue;
                }
                args.back().push_back(std::move(a));
            }
            // The search has used up all pending tokens, so nothing is left to scan. A call has to
            // be closed within the same run of text.
            if (!closed) {
                m_diag.Error(t.loc, kPreprocessor,
                             "unterminated argument list invoking macro '" + t.text + "'");
                return;
            }
            if (args.size() == 1 && args[0].empty() && m.params.empty())
                args.clear();
            // The variadic argument counts as one, but the call may also leave it out entirely.
            const size_t want = m.params.size() + (m.variadic ? 1 : 0);
            if (args.size() != want && !(m.variadic && args.size() == m.params.size())) {
                m_diag.Error(t.loc, kPreprocessor,
                             "wrong number of arguments to macro '" + t.text + "'");
                continue;
            }
            // Gives the position in args that a body token stands for, or -1 if it is not a
            // parameter. __VA_ARGS__ maps to the slot after the named parameters.
            auto paramIndex = [&](const Token& b) -> int {
                if (b.kind != TokenKind::Identifier)
                    return -1;
                if (m.variadic && b.text == "__VA_ARGS__")
                    return int(m.params.size());
                for (size_t k = 0; k < m.params.size(); ++k)
                    if (m.params[k] == b.text)
                        return int(k);
                return -1;
            };
            // Keeps the expanded form of an argument, so that a parameter used several times in
            // the body need not be expanded again for each use.
            std::vector<std::vector<Token>> expanded(args.size());
            for (size_t k = 0; k < m.body.size(); ++k) {
                const Token& b = m.body[k];
                if (b.IsPunct("#") && k + 1 < m.body.size() && paramIndex(m.body[k + 1]) >= 0) {
                    const int p = paramIndex(m.body[k + 1]);
                    Token s;
                    s.kind = TokenKind::StringLiteral;
                    s.loc = t.loc;
                    // A variadic argument that was left out has no entry in args and yields an
                    // empty string.
                    if (size_t(p) < args.size())
                        for (const Token& a : args[p])
                            s.text += (s.text.empty() || !a.spaceBefore ? "" : " ") + a.text;
                    result.push_back(s);
                    ++k;
                    continue;
                }
                const int p = paramIndex(b);
                if (p >= 0) {
                    // Operands of ## are inserted unexpanded. With A defined as 2 and a body
                    // "x##y", CAT(A, 1) has to form A1 and not 21.
                    const bool pasted = (k + 1 < m.body.size() && m.body[k + 1].IsPunct("##")) ||
                                        (k > 0 && m.body[k - 1].IsPunct("##"));
                    if (size_t(p) >= args.size())
                        continue;
                    if (pasted) {
                        result.insert(result.end(), args[p].begin(), args[p].end());
                    } else {
                        // Passes a copy, so the raw tokens remain for other places in the body
                        // where the same parameter is pasted or made into a string.
                        if (expanded[p].empty() && !args[p].empty())
                            ExpandInto(args[p], expanded[p]);
                        result.insert(result.end(), expanded[p].begin(), expanded[p].end());
                    }
                    continue;
                }
                result.push_back(b);
            }
            // Token pasting.
            for (size_t k = 0; k < result.size(); ++k) {
                if (result[k].IsPunct("##") && k > 0 && k + 1 < result.size()) {
                    const std::string text = result[k - 1].text + result[k + 1].text;
                    std::vector<Token> relexed = Lex(text, t.loc.file, m_diag);
                    relexed.pop_back();
                    Token joined = relexed.empty() ? result[k - 1] : relexed[0];
                    result.erase(result.begin() + long(k - 1), result.begin() + long(k + 2));
                    result.insert(result.begin() + long(k - 1), joined);
                    // The joined token now sits at k - 1, and after the loop's increment k is the
                    // token behind it. That handles chains: in "a ## b ## c" the first step leaves
                    // "ab ## c" and the next one finds the second ## at the same index.
                    --k;
                }
            }
        }
        // Errors in expanded code point at the macro call. The new tokens inherit the hide set of
        // the name and add the name itself, which ends indirect recursion: with A defined as B and
        // B as A, A becomes B hiding A, then an A hiding both, which is output as it is.
        for (Token& r : result) {
            r.loc = t.loc;
            r.hide = t.hide;
            r.hide.push_back(t.text);
            r.lineStart = false;
        }
        if (!result.empty())
            result[0].spaceBefore = t.spaceBefore;
        // Pushed in reverse so that the first token of the replacement is the next one read.
        for (auto r = result.rbegin(); r != result.rend(); ++r)
            pending.push_back(std::move(*r));
    }
}

// #if expressions: integer arithmetic over literals, `defined`, and macros; other identifiers
// are 0.
long long Preprocessor::EvalCondition(std::vector<Token> line, const SourceLoc& at) {
    // "defined" is resolved before macro expansion, which would otherwise replace its operand:
    // with X defined as 0, "defined(X)" must be 1 and not turn into "defined(0)".
    std::vector<Token> pre;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i].Is("defined")) {
            size_t j = i + 1;
            const bool paren = j < line.size() && line[j].IsPunct("(");
            if (paren)
                ++j;
            Token v;
            v.kind = TokenKind::IntLiteral;
            v.loc = line[i].loc;
            if (j < line.size() && line[j].kind == TokenKind::Identifier)
                v.number = m_macros.count(line[j].text) ? 1 : 0;
            else
                m_diag.Error(line[i].loc, kPreprocessor, "'defined' expects an identifier");
            i = j + (paren ? 1 : 0);
            pre.push_back(v);
            continue;
        }
        pre.push_back(line[i]);
    }
    std::vector<Token> toks;
    ExpandInto(std::move(pre), toks);
    size_t p = 0;
    // Set on a syntax error. The parsing functions then wind down, and one diagnostic is given at
    // the end.
    bool bad = false;
    auto peek = [&]() -> const Token* { return p < toks.size() ? &toks[p] : nullptr; };
    auto isOp = [&](const char* s) { return peek() && peek()->IsPunct(s); };
    std::function<long long(int)> expr;
    std::function<long long()> unary = [&]() -> long long {
        const Token* t = peek();
        if (!t) {
            bad = true;
            return 0;
        }
        ++p;
        if (t->IsPunct("(")) {
            const long long v = expr(0);
            if (!isOp(")"))
                bad = true;
            else
                ++p;
            return v;
        }
        if (t->IsPunct("-")) {
            const long long v = unary();
            // Negating LLONG_MIN would overflow, so the result is clamped.
            return v == LLONG_MIN ? LLONG_MAX : -v;
        }
        if (t->IsPunct("+"))
            return unary();
        if (t->IsPunct("!"))
            return !unary();
        if (t->IsPunct("~"))
            return ~unary();
        // 9.2e18 lies just below 2^63, so whatever reaches the cast fits in a long long. Fractions
        // are cut off: 1.5 counts as 1.
        if (t->kind == TokenKind::IntLiteral || t->kind == TokenKind::FloatLiteral)
            return t->number >= 9.2e18    ? LLONG_MAX
                   : t->number <= -9.2e18 ? LLONG_MIN
                                          : static_cast<long long>(t->number);
        if (t->kind == TokenKind::Identifier)
            return t->Is("true") ? 1 : 0;
        bad = true;
        return 0;
    };
    struct BinOp {
        const char* op;
        int prec;
    };
    // A higher number binds tighter. The conditional operator is not listed; it is parsed
    // separately at level 0, below all of these.
    static const BinOp ops[] = {{"||", 1}, {"&&", 2}, {"|", 3}, {"^", 4},  {"&", 5},  {"==", 6},
                                {"!=", 6}, {"<", 7},  {">", 7}, {"<=", 7}, {">=", 7}, {"<<", 8},
                                {">>", 8}, {"+", 9},  {"-", 9}, {"*", 10}, {"/", 10}, {"%", 10}};
    // Precedence climbing: reads one operand, then takes operators that bind tighter than minPrec.
    // The right side is parsed at the operator's own level, which makes equal operators group to
    // the left: in "8 - 2 - 1" the first right side stops at the second minus, giving 6 and then
    // 5.
    expr = [&](int minPrec) -> long long {
        long long lhs = unary();
        while (!bad) {
            // Accepted at level 0 only, so in "a || b ? c : d" the whole "a || b" is the
            // condition. The last operand is parsed at level 0 too, which lets chains nest to the
            // right.
            if (isOp("?") && minPrec == 0) {
                ++p;
                const long long a = expr(0);
                if (!isOp(":")) {
                    bad = true;
                    return 0;
                }
                ++p;
                const long long b = expr(0);
                lhs = lhs ? a : b;
                continue;
            }
            const BinOp* found = nullptr;
            for (const BinOp& o : ops)
                if (isOp(o.op) && o.prec > minPrec)
                    found = &o;
            if (!found)
                break;
            ++p;
            const long long rhs = expr(found->prec);
            const std::string_view o = found->op;
            if ((o == "/" || o == "%") && rhs == 0) {
                m_diag.Error(at, kPreprocessor, "division by zero in #if");
                return 0;
            }
            // Signed overflow is undefined in C++, so +, - and * wrap through unsigned arithmetic.
            // Shift counts outside 0 to 62 give 0, and LLONG_MIN / -1, whose result does not fit,
            // leaves the left side unchanged.
            if (o == "||")
                lhs = lhs || rhs;
            else if (o == "&&")
                lhs = lhs && rhs;
            else if (o == "|")
                lhs |= rhs;
            else if (o == "^")
                lhs ^= rhs;
            else if (o == "&")
                lhs &= rhs;
            else if (o == "==")
                lhs = lhs == rhs;
            else if (o == "!=")
                lhs = lhs != rhs;
            else if (o == "<")
                lhs = lhs < rhs;
            else if (o == ">")
                lhs = lhs > rhs;
            else if (o == "<=")
                lhs = lhs <= rhs;
            else if (o == ">=")
                lhs = lhs >= rhs;
            else if (o == "<<")
                lhs = (rhs >= 0 && rhs < 63) ? lhs << rhs : 0;
            else if (o == ">>")
                lhs = (rhs >= 0 && rhs < 63) ? lhs >> rhs : 0;
            else if (o == "+")
                lhs = static_cast<long long>(static_cast<unsigned long long>(lhs) +
                                             static_cast<unsigned long long>(rhs));
            else if (o == "-")
                lhs = static_cast<long long>(static_cast<unsigned long long>(lhs) -
                                             static_cast<unsigned long long>(rhs));
            else if (o == "*")
                lhs = static_cast<long long>(static_cast<unsigned long long>(lhs) *
                                             static_cast<unsigned long long>(rhs));
            else if (o == "/")
                lhs = (lhs == LLONG_MIN && rhs == -1) ? lhs : lhs / rhs;
            else if (o == "%")
                lhs = (rhs == -1) ? 0 : lhs % rhs;
        }
        return lhs;
    };
    // An empty condition is an error, also when its macros expand to nothing. So are leftover
    // tokens, as in "#if 1 2". The result is then 0, which makes the branch false.
    const long long v = toks.empty() ? (bad = true, 0) : expr(0);
    if (bad || p != toks.size()) {
        m_diag.Error(at, kPreprocessor, "invalid #if expression");
        return 0;
    }
    return v;
}

} // namespace

// Each call starts with fresh state, so no macros carry over between compilations. Problems are
// reported through diag, and the returned stream ends with an End token in every case.
std::vector<Token> Preprocess(std::string_view source, const std::string& fileName,
                              const CompileOptions& options, Diagnostics& diag) {
    Preprocessor pp(options, diag);
    pp.File(source, fileName, 0);
    return pp.Finish();
}

} // namespace pd::hlsl

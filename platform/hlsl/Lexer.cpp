// Tokens of HLSL: identifiers, numbers with their suffixes, strings, punctuators; comments and
// line continuations are skipped here.
#include "platform/hlsl/Lexer.h"

#include <cctype>
#include <cstdlib>

namespace pd::hlsl {

namespace {

// The tables are tried longest first, in Punct(): "<<=" has to match here before "<<" can match in
// kPuncts2, or it would come out as two tokens.
constexpr std::string_view kPuncts3[] = {"<<=", ">>=", "..."};
constexpr std::string_view kPuncts2[] = {
    "::", "++", "--", "&&", "||", "==", "!=", "<=", ">=", "<<", ">>",
    "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "->", "##"};

// The character class functions of <cctype> are undefined for negative values, so a byte above 127
// goes through unsigned char first. The same cast guards the other calls in this file.
bool IsIdentStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool IsIdentChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Reads one token at a time from the source; the state between tokens is the position, the
// line and whether a line or a space has begun.
class Scanner {
public:
    Scanner(std::string_view src, const std::string* file, Diagnostics& diag)
        : m_src(src), m_file(file), m_diag(diag) {}

    // The next token, or false at the end of the source.
    bool Next(Token& t);
    SourceLoc Here() const { return Loc(m_at); }

private:
    // Columns count bytes from the start of the line, beginning at 1, so a tab or a byte of a
    // multi-byte character counts as one column.
    SourceLoc Loc(size_t at) const { return SourceLoc{m_file, m_line, int(at - m_lineBegin) + 1}; }
    bool SkipBlank(); // one run of space, a comment or a line break; false at a token
    void Number(Token& t);
    void String(Token& t);
    bool Punct(Token& t); // false for a character that is no token (reported)

    std::string_view m_src;
    const std::string* m_file;
    Diagnostics& m_diag;
    size_t m_at = 0;
    int m_line = 1;
    size_t m_lineBegin = 0;
    bool m_lineStart = true;
    bool m_space = false;
};

// Needs m_at inside the source, which Next() checks before the call. `i` is a reference to m_at,
// so advancing it moves the scanner itself.
bool Scanner::SkipBlank() {
    const std::string_view src = m_src;
    const size_t n = src.size();
    size_t& i = m_at;
    const char c = src[i];
    // m_space is cleared here, so the first token of a line has spaceBefore set only when it is
    // indented or follows a comment on that line.
    if (c == '\n') {
        ++m_line;
        m_lineBegin = i + 1;
        m_lineStart = true;
        ++i;
        m_space = false;
        return true;
    }
    if (c == '\\' && i + 1 < n && (src[i + 1] == '\n' || src[i + 1] == '\r')) {
        // Line continuation: the next line belongs to this one.
        i += 1;
        if (src[i] == '\r')
            ++i;
        if (i < n && src[i] == '\n') {
            ++m_line;
            m_lineBegin = i + 1;
            ++i;
        }
        m_space = true;
        return true;
    }
    if (std::isspace(static_cast<unsigned char>(c))) {
        ++i;
        m_space = true;
        return true;
    }
    // Stops in front of the newline instead of taking it, so that the next call counts the line
    // and sets m_lineStart.
    if (c == '/' && i + 1 < n && src[i + 1] == '/') {
        while (i < n && src[i] != '\n')
            ++i;
        m_space = true;
        return true;
    }
    if (c == '/' && i + 1 < n && src[i + 1] == '*') {
        const SourceLoc at = Loc(i);
        i += 2;
        while (i + 1 < n && !(src[i] == '*' && src[i + 1] == '/')) {
            if (src[i] == '\n') {
                ++m_line;
                m_lineBegin = i + 1;
            }
            ++i;
        }
        if (i + 1 >= n) {
            m_diag.Error(at, kSyntaxError, "unterminated comment");
            i = n;
        } else {
            i += 2;
        }
        m_space = true;
        return true;
    }
    return false;
}

// Finds the end of the literal in `j`, converts the digits without their suffix, then stores the
// whole spelling in t.text. The substrings are copied to std::string because strtod and strtoull
// need a terminating null, which a string_view does not have.
void Scanner::Number(Token& t) {
    const std::string_view src = m_src;
    const size_t n = src.size();
    const size_t i = m_at;
    const char c = src[i];
    size_t j = i;
    bool isFloat = false;
    if (c == '0' && j + 1 < n && (src[j + 1] == 'x' || src[j + 1] == 'X')) {
        j += 2;
        while (j < n && std::isxdigit(static_cast<unsigned char>(src[j])))
            ++j;
        t.number =
            double(std::strtoull(std::string(src.substr(i + 2, j - i - 2)).c_str(), nullptr, 16));
    } else {
        while (j < n && std::isdigit(static_cast<unsigned char>(src[j])))
            ++j;
        if (j < n && src[j] == '.') {
            isFloat = true;
            ++j;
            while (j < n && std::isdigit(static_cast<unsigned char>(src[j])))
                ++j;
        }
        // Looks ahead with `k` and accepts the exponent only if a digit follows the optional sign.
        // "1.5e3f" is read up to the 3, and the f is left for the suffix loop; in "1e" the e stays
        // unread and is reported below.
        if (j < n && (src[j] == 'e' || src[j] == 'E')) {
            size_t k = j + 1;
            if (k < n && (src[k] == '+' || src[k] == '-'))
                ++k;
            if (k < n && std::isdigit(static_cast<unsigned char>(src[k]))) {
                isFloat = true;
                j = k;
                while (j < n && std::isdigit(static_cast<unsigned char>(src[j])))
                    ++j;
            }
        }
        t.number = std::strtod(std::string(src.substr(i, j - i)).c_str(), nullptr);
    }
    // Suffixes: f, h, l (float or long), u.
    while (j < n && (src[j] == 'f' || src[j] == 'F' || src[j] == 'h' || src[j] == 'H' ||
                     src[j] == 'l' || src[j] == 'L' || src[j] == 'u' || src[j] == 'U')) {
        // l and u do not change the kind: "2L" stays an integer and "2.0L" a float. In hexadecimal
        // an f was already taken as a digit, so 0x1f is the integer 31.
        if (src[j] == 'f' || src[j] == 'F' || src[j] == 'h' || src[j] == 'H')
            isFloat = true;
        ++j;
    }
    // The glued characters are consumed with the number, so "12abc" gives one error and one token
    // of value 12, not a number followed by an identifier.
    if (j < n && IsIdentChar(src[j])) {
        m_diag.Error(t.loc, kSyntaxError, "invalid numeric literal");
        while (j < n && IsIdentChar(src[j]))
            ++j;
    }
    t.kind = isFloat ? TokenKind::FloatLiteral : TokenKind::IntLiteral;
    t.text.assign(src.substr(i, j - i));
    m_at = j;
}

// Fills two spellings: t.text with the escapes resolved and t.raw as written. A missing closing
// quote is reported, but a token with the contents read so far is still produced.
void Scanner::String(Token& t) {
    const std::string_view src = m_src;
    const size_t n = src.size();
    const size_t open = m_at;
    size_t j = open + 1;
    std::string s;
    while (j < n && src[j] != '"' && src[j] != '\n') {
        if (src[j] == '\\' && j + 1 < n) {
            const char e = src[j + 1];
            // An escape other than \n and \t stands for the character after the backslash, which
            // covers \" and \\.
            s += e == 'n' ? '\n' : e == 't' ? '\t' : e;
            j += 2;
            continue;
        }
        s += src[j++];
    }
    if (j >= n || src[j] != '"') {
        m_diag.Error(t.loc, kSyntaxError, "unterminated string");
        m_at = j;
    } else {
        m_at = j + 1;
    }
    t.raw.assign(src.substr(open + 1, j - open - 1));
    t.kind = TokenKind::StringLiteral;
    t.text = std::move(s);
}

bool Scanner::Punct(Token& t) {
    const char c = m_src[m_at];
    t.kind = TokenKind::Punct;
    std::string_view rest = m_src.substr(m_at);
    size_t len = 0;
    // Entries of one table have the same length, so at most one of them can match and the loop
    // needs no early exit.
    for (std::string_view p : kPuncts3)
        if (rest.starts_with(p))
            len = 3;
    if (!len)
        for (std::string_view p : kPuncts2)
            if (rest.starts_with(p))
                len = 2;
    if (!len) {
        static constexpr std::string_view singles = "+-*/%<>=!&|^~?:;,.()[]{}#'@$";
        if (singles.find(c) == std::string_view::npos) {
            m_diag.Error(t.loc, kSyntaxError,
                         std::string("unexpected character '") +
                             (std::isprint(static_cast<unsigned char>(c)) ? std::string(1, c)
                                                                          : std::string("?")) +
                             "'");
            // The character is passed before returning false; otherwise Next() would meet it again
            // and loop without end.
            ++m_at;
            return false;
        }
        len = 1;
    }
    t.text.assign(m_src.substr(m_at, len));
    m_at += len;
    return true;
}

bool Scanner::Next(Token& t) {
    const size_t n = m_src.size();
    while (m_at < n) {
        if (SkipBlank())
            continue;
        // A fresh token is needed for each turn: Lex() has moved the strings out of the previous
        // one, and number, raw or hide must not carry over.
        t = Token{};
        t.loc = Loc(m_at);
        t.lineStart = m_lineStart;
        t.spaceBefore = m_space;
        m_lineStart = false;
        m_space = false;
        const char c = m_src[m_at];
        if (IsIdentStart(c)) {
            size_t j = m_at;
            while (j < n && IsIdentChar(m_src[j]))
                ++j;
            t.kind = TokenKind::Identifier;
            t.text.assign(m_src.substr(m_at, j - m_at));
            m_at = j;
        } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                   (c == '.' && m_at + 1 < n &&
                    std::isdigit(static_cast<unsigned char>(m_src[m_at + 1])))) {
            Number(t);
        } else if (c == '"') {
            String(t);
        } else if (!Punct(t)) {
            continue;
        }
        return true;
    }
    return false;
}

} // namespace

std::vector<Token> Lex(std::string_view src, const std::string* file, Diagnostics& diag) {
    std::vector<Token> out;
    Scanner scanner(src, file, diag);
    Token t;
    while (scanner.Next(t))
        out.push_back(std::move(t));
    // The End token lies just past the source and has lineStart set even when the source lacks a
    // final newline, so it looks like the start of a new line.
    Token end;
    end.kind = TokenKind::End;
    end.loc = scanner.Here();
    end.lineStart = true;
    out.push_back(end);
    return out;
}

// One token exists at a time, which keeps memory independent of the token count. On a source
// beyond the limit, `count` ends at limit + 1: "a b c" with limit 2 gives count 3 and the location
// of c.
std::optional<SourceLoc> FindTokenBeyond(std::string_view src, const std::string* file,
                                         size_t limit, size_t& count) {
    Diagnostics unused; // the lexing proper reports the source's faults
    Scanner scanner(src, file, unused);
    Token t;
    count = 0;
    while (scanner.Next(t))
        if (++count > limit)
            return t.loc;
    return std::nullopt;
}

} // namespace pd::hlsl

// Tokens of HLSL: identifiers, numbers with their suffixes, strings, punctuators; comments and
// line continuations are skipped here.
#include "platform/hlsl/Lexer.h"

#include <cctype>
#include <cstdlib>

namespace pd::hlsl {

namespace {

// Lex tries the longest punctuators first: this table, then kPuncts2, then single characters, so
// `<<=` comes out as one token and not as `<<` and `=`. The entries must all have the length of
// their table, because Lex takes 3 or 2 characters on a hit without asking the entry for its size.
constexpr std::string_view kPuncts3[] = {"<<=", ">>=", "..."};
constexpr std::string_view kPuncts2[] = {
    "::", "++", "--", "&&", "||", "==", "!=", "<=", ">=", "<<", ">>",
    "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "->", "##"};

// The cast to unsigned char is needed because the <cctype> functions are undefined for negative
// values other than EOF, and a plain char holding a byte above 127 can be negative.
bool IsIdentStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool IsIdentChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

} // namespace

// Makes one pass over src with i as the read position. Whitespace, comments and continuations
// update the pending lineStart and space flags, which the next token copies and then resets.
// Problems go to diag and scanning goes on, so the list ends in an End token even for bad input.
// The file pointer is stored in each location as it is, so the string must outlive the tokens.
std::vector<Token> Lex(std::string_view src, const std::string* file, Diagnostics& diag) {
    std::vector<Token> out;
    size_t i = 0;
    int line = 1;
    size_t lineBegin = 0;
    bool lineStart = true;
    bool space = false;
    const size_t n = src.size();

    // Columns count from 1: with lineBegin 10, offset 14 is column 5. Take the location before
    // line and lineBegin move on, as the block comment code does for its error.
    auto loc = [&](size_t at) { return SourceLoc{file, line, int(at - lineBegin) + 1}; };
    auto newline = [&](size_t at) {
        ++line;
        lineBegin = at + 1;
        lineStart = true;
    };

    while (i < n) {
        const char c = src[i];
        if (c == '\n') {
            newline(i);
            ++i;
            space = false;
            continue;
        }
        if (c == '\\' && i + 1 < n && (src[i + 1] == '\n' || src[i + 1] == '\r')) {
            // Line continuation: the next line belongs to this one.
            i += 1;
            if (src[i] == '\r')
                ++i;
            if (i < n && src[i] == '\n') {
                // The line count advances but lineStart keeps its state, unlike in newline(), so a
                // directive can run over several source lines.
                ++line;
                lineBegin = i + 1;
                ++i;
            }
            space = true;
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            space = true;
            continue;
        }
        if (c == '/' && i + 1 < n && src[i + 1] == '/') {
            // Stops on the newline without eating it, so the main loop handles it and the next
            // token is marked as a line start.
            while (i < n && src[i] != '\n')
                ++i;
            space = true;
            continue;
        }
        if (c == '/' && i + 1 < n && src[i + 1] == '*') {
            const SourceLoc at = loc(i);
            i += 2;
            while (i + 1 < n && !(src[i] == '*' && src[i + 1] == '/')) {
                // Newlines inside a block comment move the line count but do not set lineStart, so
                // a token after a comment that began mid-line still belongs to that line.
                if (src[i] == '\n') {
                    ++line;
                    lineBegin = i + 1;
                }
                ++i;
            }
            if (i + 1 >= n) {
                diag.Error(at, kSyntaxError, "unterminated comment");
                i = n;
            } else {
                i += 2;
            }
            space = true;
            continue;
        }
        Token t;
        t.loc = loc(i);
        t.lineStart = lineStart;
        t.spaceBefore = space;
        lineStart = false;
        space = false;
        if (IsIdentStart(c)) {
            size_t j = i;
            while (j < n && IsIdentChar(src[j]))
                ++j;
            t.kind = TokenKind::Identifier;
            t.text.assign(src.substr(i, j - i));
            i = j;
        } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                   (c == '.' && i + 1 < n &&
                    std::isdigit(static_cast<unsigned char>(src[i + 1])))) {
            size_t j = i;
            bool isFloat = false;
            // Hex digits are consumed before suffixes are looked at, so the `f` in `0x1f` is a
            // digit and the value is 31.
            if (c == '0' && j + 1 < n && (src[j + 1] == 'x' || src[j + 1] == 'X')) {
                j += 2;
                while (j < n && std::isxdigit(static_cast<unsigned char>(src[j])))
                    ++j;
                t.number = double(
                    std::strtoull(std::string(src.substr(i + 2, j - i - 2)).c_str(), nullptr, 16));
            } else {
                while (j < n && std::isdigit(static_cast<unsigned char>(src[j])))
                    ++j;
                if (j < n && src[j] == '.') {
                    isFloat = true;
                    ++j;
                    while (j < n && std::isdigit(static_cast<unsigned char>(src[j])))
                        ++j;
                }
                if (j < n && (src[j] == 'e' || src[j] == 'E')) {
                    // The exponent is taken only if a digit follows the optional sign. In `1e+5` j
                    // moves on to the 5; in `1e` it stays at the `e`, which is no suffix and is
                    // then reported as an invalid literal.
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
                if (src[j] == 'f' || src[j] == 'F' || src[j] == 'h' || src[j] == 'H')
                    isFloat = true;
                ++j;
            }
            if (j < n && IsIdentChar(src[j])) {
                diag.Error(t.loc, kSyntaxError, "invalid numeric literal");
                while (j < n && IsIdentChar(src[j]))
                    ++j;
            }
            t.kind = isFloat ? TokenKind::FloatLiteral : TokenKind::IntLiteral;
            t.text.assign(src.substr(i, j - i));
            i = j;
        } else if (c == '"') {
            const size_t open = i;
            size_t j = i + 1;
            std::string s;
            while (j < n && src[j] != '"' && src[j] != '\n') {
                if (src[j] == '\\' && j + 1 < n) {
                    const char e = src[j + 1];
                    s += e == 'n' ? '\n' : e == 't' ? '\t' : e;
                    j += 2;
                    continue;
                }
                s += src[j++];
            }
            if (j >= n || src[j] != '"') {
                diag.Error(t.loc, kSyntaxError, "unterminated string");
                i = j;
            } else {
                i = j + 1;
            }
            // raw keeps the backslashes that text has lost: for `a\nb` between quotes, text holds
            // a real line break and raw the four characters as written.
            t.raw.assign(src.substr(open + 1, j - open - 1));
            t.kind = TokenKind::StringLiteral;
            t.text = std::move(s);
        } else {
            t.kind = TokenKind::Punct;
            std::string_view rest = src.substr(i);
            size_t len = 0;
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
                    diag.Error(t.loc, kSyntaxError,
                               std::string("unexpected character '") +
                                   (std::isprint(static_cast<unsigned char>(c))
                                        ? std::string(1, c)
                                        : std::string("?")) +
                                   "'");
                    ++i;
                    continue;
                }
                len = 1;
            }
            t.text.assign(src.substr(i, len));
            i += len;
        }
        out.push_back(std::move(t));
    }
    Token end;
    end.kind = TokenKind::End;
    end.loc = loc(i);
    end.lineStart = true;
    out.push_back(end);
    return out;
}

} // namespace pd::hlsl

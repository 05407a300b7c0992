// The lexer: source text to tokens with their file, line and column. It knows nothing of
// directives; the preprocessor reads its output and marks which tokens start a line.
#pragma once

#include "platform/hlsl/Diagnostics.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pd::hlsl {

enum class TokenKind {
    Identifier,
    IntLiteral,
    FloatLiteral,
    StringLiteral,
    Punct,
    // Produced by the preprocessor for `#pragma pack_matrix(...)`: text is the layout.
    PragmaPackMatrix,
    End,
};

struct Token {
    TokenKind kind = TokenKind::End;
    std::string text; // identifier, punctuator, string contents, or the literal as written
    SourceLoc loc;
    double number = 0;      // numeric literals
    bool lineStart = false; // first token on its line
    bool spaceBefore = false;
    // String literals: the characters between the quotes as written (no escapes), for
    // #include paths with backslashes.
    std::string raw;
    // Macros whose expansion produced this token and may not expand inside it again.
    std::vector<std::string> hide;

    bool Is(std::string_view p) const {
        return (kind == TokenKind::Punct || kind == TokenKind::Identifier) && text == p;
    }
    bool IsPunct(std::string_view p) const { return kind == TokenKind::Punct && text == p; }
};

// Splits `source` into tokens; the last is an End token. Bad characters are reported and
// skipped.
std::vector<Token> Lex(std::string_view source, const std::string* file, Diagnostics& diag);

// Counts the tokens of `source` without keeping them, so a limit on tokens can refuse a source
// before any memory is spent on it: the location of the first token beyond `limit`, if there is
// one; `count` is the tokens counted (all of them when the source is within the limit).
std::optional<SourceLoc> FindTokenBeyond(std::string_view source, const std::string* file,
                                         size_t limit, size_t& count);

} // namespace pd::hlsl

// The preprocessor: directives (#define with arguments, #undef, #if/#ifdef/#ifndef/#elif/
// #else/#endif, #include relative to the including file, #line, #error, #pragma pack_matrix)
// and macro expansion over the lexer's tokens. Its output is the token stream the parser reads.
#pragma once

#include "platform/hlsl/Lexer.h"

namespace pd::hlsl {

std::vector<Token> Preprocess(std::string_view source, const std::string& fileName,
                              const CompileOptions& options, Diagnostics& diag);

} // namespace pd::hlsl

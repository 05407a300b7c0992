// The parser: preprocessed tokens to a Program. One function per grammar rule, the rule written
// above it. Syntax errors are reported as X3000 and the parser resynchronises at the next
// declaration, so one mistake gives one message.
#pragma once

#include "platform/hlsl/Ast.h"
#include "platform/hlsl/Lexer.h"

namespace pd::hlsl {

std::unique_ptr<Program> Parse(const std::vector<Token>& tokens, Diagnostics& diag);

} // namespace pd::hlsl

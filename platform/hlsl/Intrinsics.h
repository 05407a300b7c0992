// The intrinsic functions: their signatures (checked by semantic analysis) and their expansion
// into instructions (used by lowering), one table for both.
#pragma once

#include "platform/hlsl/Ast.h"

#include <string>
#include <vector>

namespace pd::hlsl {

class Builder;
struct RValue;

// Index of the intrinsic called `name`, or -1.
int FindIntrinsic(const std::string& name);
const char* IntrinsicName(int id);

// Checks a call's arguments (wrapping them in Casts where a conversion applies) and returns the
// result type, or null after reporting an error.
TypePtr CheckIntrinsic(int id, Expr& call, Diagnostics& diag);

// Which arguments are `out` (sincos's two outputs, modf's...).
bool IntrinsicArgIsOut(int id, size_t arg);

} // namespace pd::hlsl

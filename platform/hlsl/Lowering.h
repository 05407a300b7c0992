// Lowering: the checked syntax tree of one entry function to IR. Calls are inlined, loops
// unrolled (shader model 3 keeps the ones it cannot unroll as real loops), branches flattened
// into selects under an execution mask; the Builder folds constants and shares common
// subexpressions as the instructions are made.
#pragma once

#include "platform/hlsl/Builder.h"

#include <functional>
#include <optional>

namespace pd::hlsl {

struct LowerResult {
    bool ok = false;
    ir::Program program;
};

// Lowers `entry` of `program` for `profile`. `args` bind the entry's leading parameters.
LowerResult Lower(const Program& program, const FunctionDecl& entry, std::span<const Value> args,
                  const ProfileInfo& profile, const CompileOptions& options, Diagnostics& diag);

// Evaluates a constant expression (literals, initializer lists, constructors, casts, arithmetic
// and intrinsics over constants, static const globals). `lookup` supplies other variables.
bool EvaluateConstant(const Expr& e, std::vector<float>& out,
                      const std::function<bool(const VarDecl&, std::vector<float>&)>& lookup = {});

// A global's default value: a constant expression that may also name other globals with
// defaults of their own.
bool EvaluateDefault(const Expr& e, std::vector<float>& out);

// The intrinsic's expansion (Intrinsics.cpp). `args` are the lowered arguments; `outs` receive
// the values of out arguments (sincos), in argument order.
RValue LowerIntrinsic(int id, Builder& b, const Expr& call, const std::vector<RValue>& args,
                      std::vector<RValue>& outs, Diagnostics& diag);

} // namespace pd::hlsl

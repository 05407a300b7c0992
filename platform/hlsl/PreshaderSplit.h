// The preshader split: uniform-only values that the shader reads are computed by a scalar
// program run once per draw (Preshader, in Compiler.h) into extra constant registers of a
// "$preshader" uniform, and leave the shader code.
#pragma once

#include "platform/hlsl/IR.h"

namespace pd::hlsl {

// Moves the values into `out` (outputs numbered from register 0 of "$preshader"); dead code
// left behind is removed.
void SplitPreshader(ir::Program& p, Preshader& out);

} // namespace pd::hlsl

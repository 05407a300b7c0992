// Optimization of lowered IR: dead-code removal, multiply-add fusion, saturate folded into the
// instruction that computes its operand, identity moves removed.
#pragma once

#include "platform/hlsl/IR.h"

namespace pd::hlsl {

// Marks live every instruction an output, a discard or a loop depends on; the rest is dead.
void RemoveDeadCode(ir::Program& p);
// `optimize` false keeps everything but the dead code and identity moves.
void Optimize(ir::Program& p, bool canSaturate, bool optimize);

} // namespace pd::hlsl

// The emitter: allocated IR to the bytecode token stream, with the constant table in a comment
// block at the start, then def, dcl and the instructions.
#pragma once

#include "platform/hlsl/RegisterAllocator.h"

namespace pd::hlsl {

struct EmitResult {
    std::vector<DWORD> tokens;
    shader::ConstantTable table;
    int instructionCount = 0;
    int preshaderBase = -1; // first register of "$preshader", when there is one
};

EmitResult Emit(const ir::Program& program, const Allocation& alloc, const ProfileInfo& profile);

} // namespace pd::hlsl

// Semantic analysis: resolves names, checks and assigns types, chooses function overloads and
// intrinsics, and makes every implicit conversion an explicit Cast node, so lowering sees only
// exact types. Effect constructs (sampler_state, pass states, compile) are checked here too.
#pragma once

#include "platform/hlsl/Ast.h"

namespace pd::hlsl {

void Analyze(Program& program, Diagnostics& diag);

// Semantic names split into a usage (the D3DDECLUSAGE value) and index: "TEXCOORD3" ->
// (TexCoord, 3). VPOS and VFACE give the usages kUsageVPos and kUsageVFace.
inline constexpr int kUsageVPos = 100;
inline constexpr int kUsageVFace = 101;
bool ParseSemanticName(const std::string& semantic, int& usage, int& index);

} // namespace pd::hlsl

// A shader run's registers and lane slots, shared by the interpreter and the lane ops that each
// instruction set compiles (simd/ShaderLaneOps.cpp).
#pragma once

#include "platform/d3d9/pipeline/Sampler.h"
#include "platform/d3d9/pipeline/ShaderInterpreter.h"
#include "platform/d3d9/pipeline/ShaderProgram.h"

#include <cstdint>

namespace pd::d3d9::pipeline::shader {

inline constexpr int L = 64;
inline constexpr int kInputs = 20;
inline constexpr int kOutputs = 12;
inline constexpr int kTemps = 32;

// Lanes the lane ops run: whole vectors of eight. The lanes past n hold whatever their arrays
// held (every array is L long) and are never read back.
constexpr int VectorLanes(int n) {
    return (n + 7) & ~7;
}

// The interpreter's exp2 and log2 of |x| (-FLT_MAX for 0), which the lane ops call as well.
float Exp2(float x);
float Log2Abs(float x);

} // namespace pd::d3d9::pipeline::shader

namespace pd::d3d9::pipeline {

struct ShaderExec {
    alignas(64) float r[shader::kTemps][4][shader::L];
    alignas(64) float out[shader::kOutputs][4][shader::L];
    alignas(64) float misc[2][4][shader::L];
    alignas(64) float zero[shader::L];
    alignas(64) float scratch[4][4][shader::L];
    alignas(64) float rows[4][4][shader::L]; // matrix rows of m4x4 and friends
    alignas(64) float result[4][shader::L];
    alignas(64) float oDepth[shader::L];
    int a0[4][shader::L];
    uint64_t p0[4]; // predicate register: one lane mask per component
    const float* in[shader::kInputs][4];
    float (*color)[4][shader::L] = nullptr; // pixel shaders: the batch's colour outputs
    int n = 0;                              // lanes in use
    uint64_t all = 0;                       // mask of the lanes in use
    uint64_t killed = 0;
    int aL = 0;
    const ShaderProgram* prog = nullptr;
    const ShaderConstants* k = nullptr;
    const SamplerUnit* units = nullptr;
    // Lane ops: the storage of the slots that are not registers above, and every slot's array.
    alignas(64) float laneScratch[4 * lane::kSources][shader::L];
    alignas(64) float tmp[shader::L];
    alignas(64) float sink[shader::L];
    alignas(64) float bank[lane::kBankSize][shader::L];
    uint32_t bankBits[lane::kBankSize];    // the value each bank slot holds in all lanes ...
    bool bankFilled[lane::kBankSize] = {}; // ... once it has been filled
    // The program and constants (by serial) the bank was last filled for.
    const ShaderProgram* bankProgram = nullptr;
    uint64_t bankSerial = 0;
    float* slot[lane::kSlots];
    bool slotsReady = false;
    // The lane ops of the kernel set the draw runs; null: instruction by instruction.
    void (*laneOps)(ShaderExec& e, const LaneOp* ops, int count) = nullptr;
};
} // namespace pd::d3d9::pipeline

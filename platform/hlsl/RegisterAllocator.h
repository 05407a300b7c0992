// Register allocation: uniforms to constant and sampler registers (register(...) bindings
// first; then float uniforms the most registers first and in declaration order, samplers in the
// order the code first reads them, each taking only the registers up to the last it reads),
// literals to def registers, inputs and outputs to the profile's register files, and
// every computed value to components of temporaries by a linear scan over the straight-line
// code. Scalars that only feed one packed vector are computed straight into its components, and
// a value that only feeds an output is computed into the output register where the profile
// allows it.
#pragma once

#include "platform/hlsl/Lowering.h"

namespace pd::hlsl {

struct Location {
    DWORD type = D3DSPR_TEMP;
    DWORD number = 0;
    std::array<uint8_t, 4> slot{0, 1, 2, 3}; // register component of value component i
    bool assigned = false;
};

struct DefConstant {
    DWORD reg = 0;
    std::array<float, 4> value{};
    int used = 0; // components filled
};

struct Allocation {
    bool ok = false;
    std::vector<Location> loc;    // per IR value
    std::vector<int> uniformBase; // per uniform var: first register, -1 when unused
    std::vector<bool> uniformUsed;
    // Per uniform var: the registers it takes, from its first to the last the code reads (all
    // of them for arrays read by index, bound and integer uniforms and the preshader's).
    std::vector<int> uniformRegisters;
    std::vector<int> samplerDim; // per uniform var (samplers): 2, 3 or 4 (cube)
    std::vector<DefConstant> defs;
    DWORD sinCosConsts = 0; // SM2 sincos constants: this register and the next (0 = none)
    bool hasSinCos = false;
    int temps = 0;    // temporaries used, scratch included
    int scratch = -1; // a temporary the emitter may use freely
    // Inputs and outputs in declaration order: (usage, index) -> register.
    struct IO {
        int usage, index;
        Location reg;
        DWORD mask = 0;
    };
    std::vector<IO> inputs, outputs;
    std::vector<bool> coalescedIntoOutput; // per value: written straight into its output
    // Per instruction: a VarRead whose value is the loop variable's register itself, or a
    // VarWrite whose value was computed straight into it; neither needs a mov.
    std::vector<bool> loopVarInPlace;
    std::vector<Location> loopVarReg;           // per loop variable
    std::vector<int> sinCosPartner;             // per value: the sin (cos) of the same angle, or -1
    std::vector<std::pair<DWORD, int>> intDefs; // defi registers: (i#, rep count)
};

Allocation AllocateRegisters(const ir::Program& program, const ProfileInfo& profile,
                             Diagnostics& diag, const SourceLoc& at);

} // namespace pd::hlsl

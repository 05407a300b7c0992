// A small assembler for the pipeline's shader tests: builds token streams instruction by
// instruction with the bytecode helpers, so each test states its program in a few lines.
#pragma once

#include "platform/d3d9/shader/Bytecode.h"

#include <initializer_list>
#include <vector>

namespace pd::d3d9::pipeline::test {

using namespace pd::shader;

// A parameter: its token and, for relative addressing, the address token after it.
struct Param {
    DWORD token;
    // Goes into the stream only when hasRel is set, and then makes this parameter two tokens long
    // instead of one.
    DWORD rel = 0;
    bool hasRel = false;
};

inline Param Dst(DWORD type, DWORD n, DWORD mask = 0xF, bool sat = false) {
    return {MakeDestToken(type, n, mask, sat ? D3DSPDM_SATURATE : D3DSPDM_NONE)};
}
inline Param Src(DWORD type, DWORD n, DWORD swizzle = kIdentitySwizzle,
                 DWORD modifier = D3DSPSM_NONE) {
    return {MakeSourceToken(type, n, swizzle, modifier)};
}
// c[a0.comp + n] or v[aL + n]: the relative form with its address token.
inline Param SrcRel(DWORD type, DWORD n, DWORD relType, DWORD relComponent,
                    DWORD swizzle = kIdentitySwizzle) {
    // The relative form in the source token and hasRel have to go together: the first announces an
    // address token, the second makes Op write it directly behind.
    return {MakeSourceToken(type, n, swizzle, D3DSPSM_NONE, true),
            MakeRelativeToken(relType, 0, relComponent), true};
}
inline DWORD Swz(int x, int y, int z, int w) {
    return MakeSwizzle(x, y, z, w);
}
// Replicates one component, so Rep(3) reads w in all four positions.
inline DWORD Rep(int c) {
    return MakeSwizzle(c, c, c, c);
}

class Assembler {
public:
    explicit Assembler(DWORD version) { t_.push_back(version); }

    Assembler& Op(DWORD opcode, std::initializer_list<Param> params, DWORD controls = 0,
                  bool predicated = false) {
        // The explicit vector selects the other overload; passing the list on as it is would call
        // this one again.
        return Op(opcode, std::vector<Param>(params), controls, predicated);
    }
    Assembler& Op(DWORD opcode, const std::vector<Param>& params, DWORD controls = 0,
                  bool predicated = false) {
        // The opcode token carries the count of tokens after it, not of parameters: a destination,
        // a plain source and a relative source give 1 + 1 + 2 = 4.
        DWORD length = 0;
        for (const Param& p : params) {
            length += p.hasRel ? 2 : 1;
        }
        t_.push_back(MakeOpcodeToken(opcode, length, controls, predicated));
        for (const Param& p : params) {
            t_.push_back(p.token);
            if (p.hasRel) {
                t_.push_back(p.rel);
            }
        }
        return *this;
    }
    // Only the register's own token is written, which keeps the fixed length of 2 right; a
    // relative part of reg would be dropped.
    Assembler& Dcl(DWORD usage, DWORD index, Param reg) {
        t_.push_back(MakeOpcodeToken(D3DSIO_DCL, 2));
        t_.push_back(MakeDclUsageToken(usage, index));
        t_.push_back(reg.token);
        return *this;
    }
    Assembler& DclSampler(DWORD type, DWORD s) {
        t_.push_back(MakeOpcodeToken(D3DSIO_DCL, 2));
        t_.push_back(MakeDclSamplerToken(type));
        t_.push_back(MakeDestToken(D3DSPR_SAMPLER, s));
        return *this;
    }
    Assembler& Def(DWORD c, float x, float y, float z, float w) {
        t_.push_back(MakeOpcodeToken(D3DSIO_DEF, 5));
        t_.push_back(MakeDestToken(D3DSPR_CONST, c));
        // The four values travel as raw float bits, one token each, which with the register token
        // makes the length of 5.
        for (float f : {x, y, z, w}) {
            t_.push_back(pd::shader::FloatBits(f));
        }
        return *this;
    }
    Assembler& DefI(DWORD i, int x, int y, int z, int w) {
        t_.push_back(MakeOpcodeToken(D3DSIO_DEFI, 5));
        t_.push_back(MakeDestToken(D3DSPR_CONSTINT, i));
        for (int v : {x, y, z, w}) {
            t_.push_back(static_cast<DWORD>(v));
        }
        return *this;
    }
    Assembler& DefB(DWORD b, bool v) {
        t_.push_back(MakeOpcodeToken(D3DSIO_DEFB, 2));
        t_.push_back(MakeDestToken(D3DSPR_CONSTBOOL, b));
        t_.push_back(v ? 1u : 0u);
        return *this;
    }
    std::vector<DWORD> End() {
        // The end token goes on a copy, so the assembler can take more instructions afterwards and
        // be ended again without a stray end token in the middle.
        std::vector<DWORD> out = t_;
        out.push_back(kEndToken);
        return out;
    }

private:
    std::vector<DWORD> t_;
};

} // namespace pd::d3d9::pipeline::test

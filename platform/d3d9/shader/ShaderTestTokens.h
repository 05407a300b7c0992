// Test support: a tiny assembler for hand-written token streams.
#pragma once

#include "platform/d3d9/shader/Bytecode.h"

#include <initializer_list>
#include <vector>

namespace pd::shader::test {

struct Tokens {
    std::vector<DWORD> t;
    explicit Tokens(DWORD version) { t.push_back(version); }
    // An instruction with the 2.0+ length field filled in (vs_1_1 streams pass sm1 = true).
    Tokens& Op(DWORD opcode, std::initializer_list<DWORD> params, DWORD controls = 0,
               bool sm1 = false) {
        t.push_back(MakeOpcodeToken(opcode, sm1 ? 0 : DWORD(params.size()), controls));
        t.insert(t.end(), params.begin(), params.end());
        return *this;
    }
    Tokens& Raw(std::initializer_list<DWORD> raw) {
        t.insert(t.end(), raw.begin(), raw.end());
        return *this;
    }
    std::vector<DWORD> End() {
        t.push_back(kEndToken);
        return t;
    }
};

inline DWORD Dst(DWORD type, DWORD n, DWORD mask = 0xF, DWORD mod = 0) {
    return MakeDestToken(type, n, mask, mod);
}
inline DWORD Src(DWORD type, DWORD n, DWORD swz = kIdentitySwizzle, DWORD mod = D3DSPSM_NONE) {
    return MakeSourceToken(type, n, swz, mod);
}

} // namespace pd::shader::test

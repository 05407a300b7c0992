// The processor's vector extensions, asked once: the pipeline's fast paths compiled for AVX or
// AVX2 run only where these say so.
#pragma once

#include "platform/d3d9/pipeline/simd/Simd.h"

#if PD_SIMD_X86
namespace pd::d3d9::pipeline {

// Safe from static initialisers too: the feature table is filled before it is read.
inline bool HaveAvx() {
    static const bool avx = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx") != 0;
    }();
    return avx;
}

inline bool HaveAvx2() {
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return avx2;
}

} // namespace pd::d3d9::pipeline
#else
namespace pd::d3d9::pipeline {

// Built without the vector forms: the kernels that need these extensions are not there.
inline bool HaveAvx() {
    return false;
}
inline bool HaveAvx2() {
    return false;
}

} // namespace pd::d3d9::pipeline
#endif

// Which vector forms the pipeline is built with. PD_SIMD comes from the build (0 when it is
// configured with PD_SIMD=OFF): without it only the scalar forms are compiled, on any processor.
#pragma once

#ifndef PD_SIMD
#define PD_SIMD 1
#endif

// x86-64 intrinsics (SSE2 everywhere, AVX and AVX2 behind the processor checks).
#if PD_SIMD && defined(__x86_64__) && defined(__GNUC__)
#define PD_SIMD_X86 1
#else
#define PD_SIMD_X86 0
#endif

// GCC's portable vector types, which the compiler lowers to whatever the target has.
#if PD_SIMD && defined(__GNUC__)
#define PD_SIMD_VECTORS 1
#else
#define PD_SIMD_VECTORS 0
#endif

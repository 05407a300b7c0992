// Which vector forms the pipeline is built with. PD_SIMD comes from the build (0 when it is
// configured with PD_SIMD=OFF): without it only the scalar forms are compiled, on any processor.
// A kernel source of this folder is compiled once per instruction set and told which by
// PD_SIMD_LEVEL (0 plain, 1 SSE2, 2 AVX2 with FMA); its plain compilation takes the scalar forms.
#pragma once

#ifndef PD_SIMD
#define PD_SIMD 1
#endif

#if defined(PD_SIMD_LEVEL) && PD_SIMD_LEVEL == 0
#define PD_SIMD_ON 0
#else
#define PD_SIMD_ON PD_SIMD
#endif

// x86-64 intrinsics (SSE2 everywhere; AVX and AVX2 behind the processor checks).
#if PD_SIMD_ON && defined(__x86_64__) && defined(__GNUC__)
#define PD_SIMD_X86 1
#else
#define PD_SIMD_X86 0
#endif

// GCC's portable vector types, which the compiler lowers to whatever the target has.
#if PD_SIMD_ON && defined(__GNUC__)
#define PD_SIMD_VECTORS 1
#else
#define PD_SIMD_VECTORS 0
#endif

// The kernel sources' forms for AVX2, in the compilation built with -mavx2 -mfma.
#if PD_SIMD_X86 && defined(__AVX2__)
#define PD_SIMD_AVX2 1
#else
#define PD_SIMD_AVX2 0
#endif

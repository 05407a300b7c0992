// The shader's sine and cosine in double precision, shared by the scalar SinCos and the lane
// kernels so that both give the same bits.
#pragma once

#include <cmath>

// Internal linkage: each instruction set's kernels keep their own copies.
namespace pd::d3d9::pipeline::sincos {
namespace {

// x = k pi/2 + r with |r| <= pi/4: k from x 2/pi rounded to nearest by adding and removing
// 1.5 2^52 (its low bits are then k), r by subtracting k pi/2 in three parts, the first two
// short enough that their products with |k| < 2^18 are exact. Taylor series to r^13 and r^14
// leave errors below 3e-14, far under a float's half unit. Only additions, multiplications and
// conversions: the scalar and the vector forms give the same bits.
constexpr float kSinCosLimit = 0x1p18f;
constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
constexpr double kRoundShift = 0x1.8p52;
constexpr double kHalfPi1 = 0x1.921fb544p+0;
constexpr double kHalfPi2 = 0x1.0b4611a6p-34;
constexpr double kHalfPi3 = 0x1.3198a2e037073p-69;
constexpr double kS3 = -0x1.5555555555555p-3, kS5 = 0x1.1111111111111p-7,
                 kS7 = -0x1.a01a01a01a01ap-13, kS9 = 0x1.71de3a556c734p-19,
                 kS11 = -0x1.ae64567f544e4p-26, kS13 = 0x1.6124613a86d09p-33;
constexpr double kC4 = 0x1.5555555555555p-5, kC6 = -0x1.6c16c16c16c17p-10,
                 kC8 = 0x1.a01a01a01a01ap-16, kC10 = -0x1.27e4fb7789f5cp-22,
                 kC12 = 0x1.1eed8eff8d898p-29, kC14 = -0x1.93974a8c07c9dp-37;

// T is double or a vector of doubles; the low bits of `shifted` hold k.
template <typename T> inline T Reduce(T x, T& shifted) {
    shifted = x * kTwoOverPi + kRoundShift;
    const T k = shifted - kRoundShift;
    return ((x - k * kHalfPi1) - k * kHalfPi2) - k * kHalfPi3;
}

template <typename T> inline T SinPoly(T r) {
    const T z = r * r;
    return r + r * z * (kS3 + z * (kS5 + z * (kS7 + z * (kS9 + z * (kS11 + z * kS13)))));
}

template <typename T> inline T CosPoly(T r) {
    const T z = r * r;
    return 1.0 - 0.5 * z +
           z * z * (kC4 + z * (kC6 + z * (kC8 + z * (kC10 + z * (kC12 + z * kC14)))));
}

inline bool InRange(float x) {
    return std::fabs(x) <= kSinCosLimit; // false for NaN
}

} // namespace
} // namespace pd::d3d9::pipeline::sincos

// The eight-lane and AVX quantising of QuadVectors.h, built for AVX2 as the AVX2 kernel set
// builds it, for the tests to call on processors that have it.
#include "platform/d3d9/pipeline/QuadVectors.h"

#include <cstdint>

#include <immintrin.h>

namespace pd::d3d9::pipeline::test {

void QuantiseEightAvx2(const float* in, double max, int32_t* out) {
    const __m256 x = _mm256_loadu_ps(in);
    const __m256i q = max == 255.0     ? quad::Quantise8<8>(x)
                      : max == 65535.0 ? quad::Quantise8<16>(x)
                                       : quad::Quantise8<24>(x);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), q);
}

void QuantiseFourAvx(const float* in, double max, int32_t* out) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), quad::QuantiseAvx(_mm_loadu_ps(in), max));
}

} // namespace pd::d3d9::pipeline::test

// The block coverage rows of each kernel set this processor runs (simd/BlockRowKernels.cpp).
#include "platform/d3d9/pipeline/BlockRows.h"
#include "platform/d3d9/pipeline/simd/Kernels.h"

namespace pd::d3d9::pipeline {

int BlockRowsForms(BlockRowsFn out[3]) {
    const int n = simd::AvailableCount();
    for (int i = 0; i < n; ++i) {
        out[i] = simd::Available(i).blockRows;
    }
    return n;
}

} // namespace pd::d3d9::pipeline

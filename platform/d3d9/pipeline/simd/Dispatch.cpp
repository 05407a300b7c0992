// The kernel tables, and the choice among them made once from what the processor reports.
#include "platform/d3d9/pipeline/simd/Kernels.h"
#include "platform/d3d9/pipeline/simd/Simd.h"

namespace pd::d3d9::pipeline::simd {
namespace {

// Fills one constant table of kernel pointers per instruction set and hands out those this
// processor can run. The first request for the detected sets runs the processor check, and its
// result is kept from then on. Sets are stored with plain first and each more capable one after
// it, so the best is simply the last. The macro fills the tables by position, so its order must
// follow the members of Kernels.
#define PD_SIMD_TABLE(ns, laneOps, diffuseBlock, pointBlocks, depthTest, argb8Writer,              \
                      linearFloat2D)                                                               \
    Kernels {                                                                                      \
#ns, &ns::MakePlanes, &ns::SnapTriangle, &ns::InterpolateBatch, &ns::BlockRows,            \
            &ns::ComputeOutcode, &ns::ComputeOutcodes, &ns::StoreVertexMajor, &ns::ClipFromScreen, \
            &ns::ScreenExtent, &ns::ProjectLanes, &ns::DecodeFloatLanes, &ns::SaturateLanes,       \
            &ns::QuantiseLanes, &ns::SinCosLanes, laneOps, diffuseBlock, pointBlocks, depthTest,   \
            argb8Writer, linearFloat2D                                                             \
    }

const Kernels kPlain = PD_SIMD_TABLE(plain, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
#if PD_SIMD_X86
const Kernels kSse2 =
    PD_SIMD_TABLE(sse2, &sse2::RunLaneOps, nullptr, nullptr, nullptr, nullptr, nullptr);
const Kernels kAvx2 =
    PD_SIMD_TABLE(avx2, &avx2::RunLaneOps, &avx2::DiffuseBlock, &avx2::PointBlockVariant,
                  &avx2::DepthTest, &avx2::Argb8Writer, &avx2::LinearFloat2D);
#endif

struct Sets {
    // Room for plain, sse2 and avx2; entries from count onwards stay unset.
    const Kernels* set[3];
    int count = 0;
};

Sets Detect() {
    Sets s;
    s.set[s.count++] = &kPlain;
#if PD_SIMD_X86
    s.set[s.count++] = &kSse2; // every x86-64 has SSE2
    __builtin_cpu_init();
    // Both features are required: with AVX2 but no FMA, sse2 stays the last entry.
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
        s.set[s.count++] = &kAvx2;
    }
#endif
    return s;
}

// Safe from static initialisers too: made on first use.
const Sets& Detected() {
    static const Sets sets = Detect();
    return sets;
}

} // namespace

const Kernels& Best() {
    const Sets& s = Detected();
    return *s.set[s.count - 1];
}

const Kernels& Plain() {
    return kPlain;
}

int AvailableCount() {
    return Detected().count;
}

const Kernels& Available(int i) {
    // Nothing checks the range: i must lie in 0 to AvailableCount() - 1.
    return *Detected().set[i];
}

} // namespace pd::d3d9::pipeline::simd

// The shader's lane ops, compiled for the SSE2 and AVX2 sets (Kernels.h); the plain set has
// none, so REF runs each instruction through the interpreter.
#include "platform/d3d9/pipeline/LaneLoops.h"
#include "platform/d3d9/pipeline/ShaderExec.h"
#include "platform/d3d9/pipeline/simd/Kernels.h"
#include "platform/d3d9/pipeline/simd/Simd.h"

#include <bit>
#include <cmath>
#include <cstring>

#if PD_SIMD_X86
#include <immintrin.h>
#endif

#ifndef PD_SIMD_NS
#error "compiled once per instruction set by simd.cmake, which names its namespace"
#endif

namespace pd::d3d9::pipeline::simd::PD_SIMD_NS {
namespace {

using namespace shader;
using Exec = ShaderExec;

// ---- lane ops ---------------------------------------------------------------------------------
//
// Each kernel computes, lane by lane, the same float operations in the same order as the
// instruction's formula above, eight lanes at a time; a vector of eight is loaded whole before
// it is stored, so a destination that is also an operand of the same component is safe.

typedef float V8 __attribute__((vector_size(32)));
// Holds the lane masks: comparing two V8 gives -1 (all bits set) where the test holds and 0
// elsewhere, which is what Select needs.
typedef int32_t I8 __attribute__((vector_size(32)));

// The memcpy lets p have any alignment. Eight floats are read whatever the lane count, so an array
// must reach to the end of its last group of eight.
inline V8 Ld(const float* p) {
    V8 v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

// Writes eight floats at once, so lanes past the batch's last one in the same group are
// overwritten too.
inline void St(float* p, V8 v) {
    std::memcpy(p, &v, sizeof(v));
}

inline V8 Splat(float x) {
    return V8{x, x, x, x, x, x, x, x};
}

// Picks by bits, not by value, so NaNs and -0 pass through unchanged. Both sides are already
// computed by then, and a mask lane must be all ones or all zeros, or the two values would be
// mixed.
inline V8 Select(I8 m, V8 a, V8 b) {
    return reinterpret_cast<V8>((m & reinterpret_cast<I8>(a)) | (~m & reinterpret_cast<I8>(b)));
}

// Clears the sign bit alone: -0 becomes +0 and a NaN stays a NaN.
inline V8 AbsV(V8 a) {
    return reinterpret_cast<V8>(reinterpret_cast<I8>(a) & 0x7FFFFFFF);
}

// x > 0 ? (x < 1 ? x : 1) : 0, as Sat.
inline V8 SatV(V8 x) {
    // Both tests are false for NaN, so it ends as 0; -0.5 gives 0, 0.25 stays and 3 gives 1.
    return Select(x > Splat(0.0f), Select(x < Splat(1.0f), x, Splat(1.0f)), Splat(0.0f));
}

inline V8 SqrtV(V8 x) {
#if PD_SIMD_X86
    // The square root is taken in two halves of four lanes, the width SSE2 has. It is correctly
    // rounded, so the lanes match std::sqrt.
    __m128 h[2];
    std::memcpy(h, &x, sizeof(x));
    h[0] = _mm_sqrt_ps(h[0]);
    h[1] = _mm_sqrt_ps(h[1]);
    std::memcpy(&x, h, sizeof(x));
    return x;
#else
    for (int k = 0; k < 8; ++k) {
        x[k] = std::sqrt(x[k]);
    }
    return x;
#endif
}

// std::floor lane by lane: values of magnitude 2^23 or more (and infinities, NaN and zeros)
// are their own floor; below, truncation through int32 and one step down for negatives.
inline V8 FloorV(V8 x) {
    // Truncates toward zero. Lanes beyond int32's range give a meaningless t here, which the last
    // Select discards.
    const V8 t = __builtin_convertvector(__builtin_convertvector(x, I8), V8);
    // For -2.5, t is -2, which lies above x, so the floor is -3; for 2.5, t is 2 and stays.
    const V8 f = Select(t > x, t - Splat(1.0f), t);
    // Zeros keep x because the trip through int32 would turn -0 into +0. NaN fails the magnitude
    // test and so also returns x.
    return Select((AbsV(x) < Splat(0x1p23f)) & (x != Splat(0.0f)), f, x);
}

// Applies f to the written components one after another. The src and out entries are slot numbers
// per component, so a swizzle is already contained in them. A component's whole output is stored
// before the next one is read, so an output slot must not be the source of a later component.
template <typename F>
inline __attribute__((always_inline)) void Lanes1(const LaneOp& op, float* const* s, int n, F f) {
    // m &= m - 1 clears the lowest set bit, so a mask of binary 1010 visits component 1, then 3.
    for (unsigned m = op.mask; m; m &= m - 1) {
        const int c = std::countr_zero(m);
        const float* a = s[op.src[0][c]];
        float* r = s[op.out[c]];
        for (int l = 0; l < n; l += 8) {
            St(r + l, f(Ld(a + l)));
        }
    }
}

// The two-operand form of Lanes1, with the same rule about output slots that later components
// read.
template <typename F>
inline __attribute__((always_inline)) void Lanes2(const LaneOp& op, float* const* s, int n, F f) {
    for (unsigned m = op.mask; m; m &= m - 1) {
        const int c = std::countr_zero(m);
        const float* a = s[op.src[0][c]];
        const float* b = s[op.src[1][c]];
        float* r = s[op.out[c]];
        for (int l = 0; l < n; l += 8) {
            St(r + l, f(Ld(a + l), Ld(b + l)));
        }
    }
}

// The three-operand form; k is the third operand's lanes, and f gets the operands in source order.
template <typename F>
inline __attribute__((always_inline)) void Lanes3(const LaneOp& op, float* const* s, int n, F f) {
    for (unsigned m = op.mask; m; m &= m - 1) {
        const int c = std::countr_zero(m);
        const float* a = s[op.src[0][c]];
        const float* b = s[op.src[1][c]];
        const float* k = s[op.src[2][c]];
        float* r = s[op.out[c]];
        for (int l = 0; l < n; l += 8) {
            St(r + l, f(Ld(a + l), Ld(b + l), Ld(k + l)));
        }
    }
}

// Lane by lane through a scalar function (the library's, as the formulas use).
template <typename F>
inline __attribute__((always_inline)) void Scalar1(const float* a, float* r, int n, F f) {
    // Goes by single lanes and stops exactly at n. The input lane is read before the output lane
    // is written, so a and r may be the same array.
    for (int l = 0; l < n; ++l) {
        r[l] = f(a[l]);
    }
}

// One value per lane from the operands' components, written to the first written component
// and copied to the others.
template <typename F>
inline __attribute__((always_inline)) void Replicated(const LaneOp& op, float* const* s, int n,
                                                      F f) {
    // For an empty mask countr_zero gives 32, so the check below returns before op.out is indexed
    // out of range.
    const unsigned first = std::countr_zero(static_cast<unsigned>(op.mask));
    if (first >= 4) {
        return;
    }
    float* t = s[op.out[first]];
    // f fills t directly, and t may be one of the operands, so f has to load a group's operands
    // before it stores that group.
    f(t);
    // Dropping the lowest bit skips the component just computed: for a mask of binary 1101, f
    // writes component 0 and the copies go to 2 and 3.
    for (unsigned m = op.mask & (op.mask - 1); m; m &= m - 1) {
        std::memcpy(s[op.out[std::countr_zero(m)]], t, sizeof(float) * static_cast<size_t>(n));
    }
}

// Runs `count` lane ops in a row on every lane; N, when not 0, is the lane count known at
// compile time (whole batches), so that the lane loops unroll.
template <int N>
inline __attribute__((always_inline)) void LaneOpsBody(Exec& e, const LaneOp* ops, int count,
                                                       int lanes) {
    // With N set, n is a constant in the loops below and the run-time count is ignored, so the
    // caller must pass an N equal to lanes.
    const int n = N ? N : lanes;
    float* const* s = e.slot;
    for (const LaneOp* end = ops + count; ops != end; ++ops) {
        const LaneOp& op = *ops;
        // Operand modifiers are applied first, into slots the kernel then reads as ordinary
        // operands. They run in list order, before anything this op computes is stored.
        for (int i = 0; i < op.preCount; ++i) {
            const float* from = s[op.preFrom[i]];
            float* to = s[op.preTo[i]];
            const int m = op.preModifier[i];
            for (int l = 0; l < n; l += 8) {
                const V8 v = Ld(from + l);
                // 1 negates, 2 takes the magnitude, and other values give the negated magnitude.
                // Negation flips the sign of zeros as well.
                St(to + l, m == 1 ? -v : m == 2 ? AbsV(v) : -AbsV(v));
            }
        }
        const uint16_t* a = op.src[0];
        const uint16_t* b = op.src[1];
        switch (op.kind) {
        case LaneKind::Mov:
            Lanes1(op, s, n, [](V8 x) { return x; });
            break;
        case LaneKind::Add:
            Lanes2(op, s, n, [](V8 x, V8 y) { return x + y; });
            break;
        case LaneKind::Sub:
            Lanes2(op, s, n, [](V8 x, V8 y) { return x - y; });
            break;
        case LaneKind::Mul:
            Lanes2(op, s, n, [](V8 x, V8 y) { return x * y; });
            break;
        case LaneKind::Mad:
            Lanes3(op, s, n, [](V8 x, V8 y, V8 z) { return x * y + z; });
            break;
        case LaneKind::Min:
            // When the operands are equal or one is NaN the test is false and y is returned, so
            // the operand order matters.
            Lanes2(op, s, n, [](V8 x, V8 y) { return Select(x < y, x, y); });
            break;
        case LaneKind::Max:
            // Equal operands return x here, unlike Min; a NaN in either operand still returns y.
            Lanes2(op, s, n, [](V8 x, V8 y) { return Select(x >= y, x, y); });
            break;
        case LaneKind::Slt:
            Lanes2(op, s, n, [](V8 x, V8 y) { return Select(x < y, Splat(1.0f), Splat(0.0f)); });
            break;
        case LaneKind::Sge:
            Lanes2(op, s, n, [](V8 x, V8 y) { return Select(x >= y, Splat(1.0f), Splat(0.0f)); });
            break;
        case LaneKind::Abs:
            Lanes1(op, s, n, [](V8 x) { return AbsV(x); });
            break;
        case LaneKind::Sgn:
            Lanes1(op, s, n, [](V8 x) {
                // Zeros of either sign and NaN fail both tests and give +0.
                return Select(x > Splat(0.0f), Splat(1.0f),
                              Select(x < Splat(0.0f), Splat(-1.0f), Splat(0.0f)));
            });
            break;
        case LaneKind::Cmp:
            // -0 counts as not negative and picks y; NaN picks z.
            Lanes3(op, s, n, [](V8 x, V8 y, V8 z) { return Select(x >= Splat(0.0f), y, z); });
            break;
        case LaneKind::Lrp:
            // At x = 0 this gives z for finite inputs; at x = 1 it gives (y - z) + z, which
            // rounding can leave slightly off y.
            Lanes3(op, s, n, [](V8 x, V8 y, V8 z) { return x * (y - z) + z; });
            break;
        case LaneKind::Frc:
            // The result is measured up from the floor: -0.25 has floor -1 and gives 0.75. A tiny
            // negative value can round up to exactly 1.
            Lanes1(op, s, n, [](V8 x) { return x - FloorV(x); });
            break;
        case LaneKind::Nrm: {
            const float *x = s[a[0]], *y = s[a[1]], *z = s[a[2]];
            // The scale factors go to scratch first, since the outputs may overwrite x, y or z,
            // which the length needs. For (3, 4, 0) the factor is 1/5, giving 0.6, 0.8 and 0.
            float* k = e.tmp;
            for (int l = 0; l < n; l += 8) {
                const V8 vx = Ld(x + l), vy = Ld(y + l), vz = Ld(z + l);
                St(k + l, Splat(1.0f) / SqrtV(vx * vx + vy * vy + vz * vz));
            }
            // A written fourth component is scaled by the same factor, though it takes no part in
            // the length.
            for (unsigned m = op.mask; m; m &= m - 1) {
                const int c = std::countr_zero(m);
                const float* v = s[a[c]];
                float* r = s[op.out[c]];
                for (int l = 0; l < n; l += 8) {
                    St(r + l, Ld(v + l) * Ld(k + l));
                }
            }
            break;
        }
        case LaneKind::Rcp:
            Replicated(op, s, n, [&](float* t) {
                // Scalar instructions take their operand from the fourth source entry, whichever
                // slot the swizzle put there.
                const float* w = s[a[3]];
                for (int l = 0; l < n; l += 8) {
                    St(t + l, Splat(1.0f) / Ld(w + l));
                }
            });
            break;
        case LaneKind::Rsq:
            Replicated(op, s, n, [&](float* t) {
                const float* w = s[a[3]];
                for (int l = 0; l < n; l += 8) {
                    // The magnitude is taken before the root, so -4 gives 0.5 rather than NaN.
                    St(t + l, Splat(1.0f) / SqrtV(AbsV(Ld(w + l))));
                }
            });
            break;
        case LaneKind::Exp:
            Replicated(op, s, n,
                       [&](float* t) { Scalar1(s[a[3]], t, n, [](float x) { return Exp2(x); }); });
            break;
        case LaneKind::Log:
            Replicated(op, s, n, [&](float* t) {
                Scalar1(s[a[3]], t, n, [](float x) { return Log2Abs(x); });
            });
            break;
        case LaneKind::Pow:
            Replicated(op, s, n, [&](float* t) {
                const float *x = s[a[3]], *y = s[b[3]];
                for (int l = 0; l < n; ++l) {
                    // The base loses its sign first: -2 to the power 3 gives 8, and a fractional
                    // exponent does not turn a negative base into NaN.
                    t[l] = std::pow(std::fabs(x[l]), y[l]);
                }
            });
            break;
        case LaneKind::Dp3:
            Replicated(op, s, n, [&](float* t) {
                const float *x0 = s[a[0]], *x1 = s[a[1]], *x2 = s[a[2]];
                const float *y0 = s[b[0]], *y1 = s[b[1]], *y2 = s[b[2]];
                for (int l = 0; l < n; l += 8) {
                    // The products are added from left to right; another grouping could round
                    // differently and change the result's last bits.
                    St(t + l,
                       Ld(x0 + l) * Ld(y0 + l) + Ld(x1 + l) * Ld(y1 + l) + Ld(x2 + l) * Ld(y2 + l));
                }
            });
            break;
        case LaneKind::Dp4:
            Replicated(op, s, n, [&](float* t) {
                const float *x0 = s[a[0]], *x1 = s[a[1]], *x2 = s[a[2]], *x3 = s[a[3]];
                const float *y0 = s[b[0]], *y1 = s[b[1]], *y2 = s[b[2]], *y3 = s[b[3]];
                for (int l = 0; l < n; l += 8) {
                    St(t + l, Ld(x0 + l) * Ld(y0 + l) + Ld(x1 + l) * Ld(y1 + l) +
                                  Ld(x2 + l) * Ld(y2 + l) + Ld(x3 + l) * Ld(y3 + l));
                }
            });
            break;
        case LaneKind::Dp2Add:
            Replicated(op, s, n, [&](float* t) {
                const float *x0 = s[a[0]], *x1 = s[a[1]], *y0 = s[b[0]], *y1 = s[b[1]];
                // The added term is a scalar, taken from the third operand's fourth entry.
                const float* k = s[op.src[2][3]];
                for (int l = 0; l < n; l += 8) {
                    St(t + l, Ld(x0 + l) * Ld(y0 + l) + Ld(x1 + l) * Ld(y1 + l) + Ld(k + l));
                }
            });
            break;
        case LaneKind::Crs: {
            const float *x0 = s[a[0]], *x1 = s[a[1]], *x2 = s[a[2]];
            const float *y0 = s[b[0]], *y1 = s[b[1]], *y2 = s[b[2]];
            // The slot table is read for all four outputs even when the mask leaves some out, so
            // those entries of op.out must still be valid slot numbers.
            float *r0 = s[op.out[0]], *r1 = s[op.out[1]], *r2 = s[op.out[2]], *r3 = s[op.out[3]];
            for (int l = 0; l < n; l += 8) {
                // All six operand groups are loaded before the first store, so outputs may share
                // slots with sources in any component order. For (1, 0, 0) and (0, 1, 0) the
                // result is (0, 0, 1).
                const V8 u0 = Ld(x0 + l), u1 = Ld(x1 + l), u2 = Ld(x2 + l);
                const V8 v0 = Ld(y0 + l), v1 = Ld(y1 + l), v2 = Ld(y2 + l);
                if (op.mask & 1) {
                    St(r0 + l, u1 * v2 - u2 * v1);
                }
                if (op.mask & 2) {
                    St(r1 + l, u2 * v0 - u0 * v2);
                }
                if (op.mask & 4) {
                    St(r2 + l, u0 * v1 - u1 * v0);
                }
                if (op.mask & 8) {
                    St(r3 + l, Splat(0.0f));
                }
            }
            break;
        }
        case LaneKind::SinCos:
            // Both results are produced in one call; one the mask does not ask for is written to
            // e.sink and never reaches a slot of this op.
            SinCosLanes(s[a[3]], n, op.mask & 1 ? s[op.out[0]] : e.sink,
                        op.mask & 2 ? s[op.out[1]] : e.sink);
            break;
        case LaneKind::Matrix: {
            const float *x0 = s[a[0]], *x1 = s[a[1]], *x2 = s[a[2]], *x3 = s[a[3]];
            // Component i is the dot product of the first operand with row src[1 + i]; a mask of
            // binary 0111 uses src[1] to src[3]. Rows are finished one at a time, so an output
            // must not share a slot with the vector or with a later row.
            for (unsigned m = op.mask; m; m &= m - 1) {
                const int i = std::countr_zero(m);
                const uint16_t* row = op.src[1 + i];
                const float *m0 = s[row[0]], *m1 = s[row[1]], *m2 = s[row[2]], *m3 = s[row[3]];
                float* r = s[op.out[i]];
                for (int l = 0; l < n; l += 8) {
                    V8 sum =
                        Ld(x0 + l) * Ld(m0 + l) + Ld(x1 + l) * Ld(m1 + l) + Ld(x2 + l) * Ld(m2 + l);
                    // Without a fourth column the vector's fourth component is left out of the
                    // sum, though its slot number must still be valid.
                    if (op.columns == 4) {
                        sum += Ld(x3 + l) * Ld(m3 + l);
                    }
                    St(r + l, sum);
                }
            }
            break;
        }
        case LaneKind::Tex: {
            // The continue moves on to the next op, so the result copy after the switch is skipped
            // too and the destination keeps its old values.
            if (!e.units) {
                continue; // no units: the lookup writes nothing
            }
            const SamplerUnit& unit = e.units[op.sampler];
            const float *u = s[a[0]], *v = s[a[1]], *w = s[a[2]];
            const bool lodMatters = LodMatters(unit);
            const int dims = CoordinateDims(unit);
            float* to[4];
            const float* from[4];
            float texel[4][4];
            int channels = 0;
            // Packs the written components into pairs of destination and texel channel, so the
            // quad loop need not walk the mask again. A mask of binary 0101 gives two pairs, for
            // components 0 and 2.
            for (unsigned m = op.mask; m; m &= m - 1) {
                const int c = std::countr_zero(m);
                to[channels] = s[op.out[c]];
                from[channels++] = texel[op.texSwizzle[c]];
            }
            // Lookups go by quads up to the real lane count, not the vector-rounded n.
            for (int l = 0; l < e.n; l += 4) {
                // Takes the quad's four lane bits: at l = 8 these are bits 8 to 11. Shifting
                // before narrowing keeps the bits of high lanes.
                const uint32_t quad = static_cast<uint32_t>(e.all >> l) & 0xF;
                const float quadLod = lodMatters ? QuadLod(unit, u + l, v + l, w + l, dims) : 0.0f;
                // Adding 0.0f turns a -0 into +0 before the bias is added. The four lanes of a
                // quad share the one level.
                const float lod = (quadLod + 0.0f) + unit.lodBias;
                const float lods[4] = {lod, lod, lod, lod};
                // The lookup fills the scratch texel, and the slots are written only afterwards,
                // so a destination may also be one of the coordinates.
                unit.sampleQuad(unit, u + l, v + l, w + l, lods, quad, texel);
                for (int k = 0; k < channels; ++k) {
                    std::memcpy(to[k] + l, from[k], sizeof(texel[0]));
                }
            }
            break;
        }
        // No kernel runs for this kind; the operand modifiers before the switch and the result
        // copy after it still apply.
        case LaneKind::General:
            break;
        }
        // The kernels wrote to op.out; this step moves the result to op.dst. The detour matters
        // when a destination component is the source of another one: swapping two components in
        // place would otherwise read a value already overwritten. With neither flag set nothing is
        // copied, so op.out itself has to name the final slots.
        if (op.viaResult || op.saturate) {
            for (unsigned m = op.mask; m; m &= m - 1) {
                const int c = std::countr_zero(m);
                const float* from = s[op.out[c]];
                float* to = s[op.dst[c]];
                for (int l = 0; l < n; l += 8) {
                    St(to + l, op.saturate ? SatV(Ld(from + l)) : Ld(from + l));
                }
            }
        }
    }
}

} // namespace

// Picks a body with a fixed lane count where one exists; the count changes the loops' unrolling,
// not the results. The ops run in the given order, and later ones read the slots that earlier ones
// wrote.
void RunLaneOps(ShaderExec& e, const LaneOp* ops, int count) {
    // Whole vertex batches, and the pixel batches of one to four quads most triangles give.
    switch (const int n = VectorLanes(e.n)) {
    case L:
        LaneOpsBody<L>(e, ops, count, n);
        break;
    case 8:
        LaneOpsBody<8>(e, ops, count, n);
        break;
    case 16:
        LaneOpsBody<16>(e, ops, count, n);
        break;
    default:
        // N = 0 makes the body use the run-time count, for batch sizes without a case of their
        // own.
        LaneOpsBody<0>(e, ops, count, n);
        break;
    }
}

// ---- flow control -----------------------------------------------------------------------------

// Left uninitialised: a push sets every field its kind reads, and the stack is set up per run.

} // namespace pd::d3d9::pipeline::simd::PD_SIMD_NS

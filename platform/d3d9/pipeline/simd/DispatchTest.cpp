// Every kernel set this processor runs, held bit for bit to the plain set on random inputs with
// the awkward values mixed in (NaN, infinities, signed zeros, denormals, huge magnitudes).
#include "platform/d3d9/pipeline/Clipper.h"
#include "platform/d3d9/pipeline/Rasterizer.h"
#include "platform/d3d9/pipeline/VertexFetch.h"
#include "platform/d3d9/pipeline/simd/Kernels.h"
#include "platform/d3d9/pipeline/simd/Simd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace pd::d3d9::pipeline::simd {
namespace {

// Runs each kernel of the plain table and of every other available table on the same inputs and
// compares the results, mostly by their bytes. The parameterised suite takes a set's index in
// Available(), so one test body serves every vector set the processor has. Each test seeds its own
// generator with a fixed number, which makes a failing trial repeat on the next run. Where a setup
// carries a kernels pointer, the tests point it at the set about to be called.
constexpr float kAwkward[] = {std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              0.0f,
                              -0.0f,
                              1e-40f,
                              -1e-40f,
                              3e38f,
                              -3e38f,
                              1.0f,
                              0.5f,
                              1e-20f};

// Floats mostly in [-range, range], one in eight an awkward value.
std::vector<float> RandomFloats(std::mt19937& rng, size_t n, float range) {
    std::uniform_real_distribution<float> value(-range, range);
    std::uniform_int_distribution<size_t> pick(0, std::size(kAwkward) - 1);
    std::vector<float> v(n);
    for (float& f : v) {
        f = rng() % 8 == 0 ? kAwkward[pick(rng)] : value(rng);
    }
    return v;
}

// Bits of `count` floats (or words) that differ between two arrays.
template <typename T> int Differing(const T* a, const T* b, int count) {
    // A count of elements, however many bits differ inside each one.
    int n = 0;
    for (int i = 0; i < count; ++i) {
        // Comparing bytes rather than values lets a NaN equal the same NaN and tells 0.0 from
        // -0.0, which == would get the wrong way round for this purpose.
        n += std::memcmp(a + i, b + i, sizeof(T)) != 0;
    }
    return n;
}

TEST(Dispatch, PlainComesFirstAndBestLast) {
    ASSERT_GE(AvailableCount(), 1);
    // Addresses are compared, not contents: callers must get the one shared table, not a copy of
    // it.
    EXPECT_EQ(&Available(0), &Plain());
    EXPECT_EQ(&Available(AvailableCount() - 1), &Best());
    EXPECT_STREQ(Plain().name, "plain");
    EXPECT_EQ(Plain().runLaneOps, nullptr); // REF runs shaders instruction by instruction
#if PD_SIMD_X86
    ASSERT_GE(AvailableCount(), 2);
    EXPECT_STREQ(Available(1).name, "sse2");
    __builtin_cpu_init();
    // The same condition as in Detect(), so the two must change together.
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    EXPECT_STREQ(Best().name, avx2 ? "avx2" : "sse2");
#else
    EXPECT_EQ(AvailableCount(), 1);
#endif
}

// The sets other than plain, by index into Available().
class KernelSet : public ::testing::TestWithParam<int> {
protected:
    // The parameter is an index into Available(), never 0, since VectorSets starts at 1.
    const Kernels& Set() const { return Available(GetParam()); }
};

TEST_P(KernelSet, MakePlanesMatchesPlain) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 200; ++trial) {
        constexpr int n = 24;
        // 24 is a multiple of four, as makePlanes requires, and gives six vectors of four or three
        // of eight.
        const auto v0 = RandomFloats(rng, n, 100), v1 = RandomFloats(rng, n, 100),
                   v2 = RandomFloats(rng, n, 100);
        std::uniform_real_distribution<double> d(-50, 50);
        PlaneGeometry g{{d(rng), d(rng), d(rng)}, d(rng), d(rng), d(rng), d(rng), 0};
        // Every tenth trial passes a zero inverse area, the case of a triangle without area; the
        // others use one over the cross product of the two edges, as real setup geometry would.
        g.invArea = trial % 10 == 0 ? 0.0 : 1.0 / (g.dx1 * g.dy2 - g.dx2 * g.dy1);
        // Three rows for c, dx and dy. They lie next to each other in memory, so a single
        // comparison of 3 * 24 = 72 floats covers them all.
        float want[3][n], got[3][n];
        Plain().makePlanes(n, v0.data(), v1.data(), v2.data(), g, want[0], want[1], want[2]);
        Set().makePlanes(n, v0.data(), v1.data(), v2.data(), g, got[0], got[1], got[2]);
        ASSERT_EQ(Differing(&want[0][0], &got[0][0], 3 * n), 0) << "trial " << trial;
    }
}

TEST_P(KernelSet, OutcodesMatchPlain) {
    std::mt19937 rng(12);
    for (int fixed : {5, 7}) {
        for (int userPlanes : {0, 2}) {
            ClipSetup s;
            s.fixedPlanes = fixed;
            s.planeCount = fixed + userPlanes;
            s.guardX = 3.5f;
            s.guardY = 2.25f;
            // User planes sit directly after the fixed ones: with 5 fixed and 2 user planes,
            // entries 5 and 6 are filled. With no user planes the loop does not run.
            for (int p = fixed; p < s.planeCount; ++p) {
                for (float& c : s.plane[p]) {
                    c = std::uniform_real_distribution<float>(-1, 1)(rng);
                }
            }
            // 61 = 7 * 8 + 4 + 1, so a loop of eights leaves a four and then a single vertex.
            constexpr int count = 61; // vectors of eight and four, then single vertices
            const auto x = RandomFloats(rng, count, 10), y = RandomFloats(rng, count, 10),
                       z = RandomFloats(rng, count, 10), w = RandomFloats(rng, count, 10);
            uint32_t want[count], got[count];
            // The setup names a kernel set itself, so it is switched along with the table being
            // called; otherwise a run could mix the two sets.
            s.kernels = &Plain();
            Plain().computeOutcodes(s, x.data(), y.data(), z.data(), w.data(), count, want);
            s.kernels = &Set();
            Set().computeOutcodes(s, x.data(), y.data(), z.data(), w.data(), count, got);
            EXPECT_EQ(Differing(want, got, count), 0) << fixed << " fixed, " << userPlanes;
            for (int i = 0; i < count; ++i) {
                const float v[4] = {x[i], y[i], z[i], w[i]};
                ASSERT_EQ(Set().computeOutcode(s, v), Plain().computeOutcode(s, v)) << i;
                // Ties the array form to the plain single-vertex form as well, so the two entry
                // points cannot drift apart.
                ASSERT_EQ(got[i], Plain().computeOutcode(s, v)) << i;
            }
        }
    }
}

TEST_P(KernelSet, VertexLoopsMatchPlain) {
    std::mt19937 rng(17);
    // 61 leaves one vertex after the vectors, and 3 fills no vector of four at all. Every count
    // must fit in kVertexLanes, the size of the arrays.
    for (int count : {kVertexLanes, 61, 3}) { // vectors, then single vertices
        float pos[4][kVertexLanes], want[4][kVertexLanes], got[4][kVertexLanes];
        for (auto& c : pos) {
            const auto v = RandomFloats(rng, kVertexLanes, 500);
            std::memcpy(c, v.data(), sizeof c);
        }
        Plain().clipFromScreen(pos, count, want);
        Set().clipFromScreen(pos, count, got);
        // Only the first count lanes are compared, since want and got hold nothing defined beyond
        // them.
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(Differing(want[c], got[c], count), 0) << "clip " << c << ", " << count;
        }
        constexpr int kStride = 11;
        // Both buffers start out as 7.0, so a write into the gap between vertices, or past the
        // last one, shows up as a difference. The stride of 11 and the start at 2 put vertex 1 at
        // index 13, off any vector boundary in the array.
        std::vector<float> a(kVertexLanes * kStride, 7.0f), b = a;
        Plain().storeVertexMajor(pos, count, a.data() + 2, kStride);
        Set().storeVertexMajor(pos, count, b.data() + 2, kStride);
        EXPECT_EQ(Differing(a.data(), b.data(), kVertexLanes * kStride - 2), 0) << count;

        ClipSetup s;
        s.offsetX = 160.5f;
        s.offsetY = 120.25f;
        s.scaleX = 160.0f;
        s.scaleY = -120.0f;
        s.scaleZ = 0.75f;
        s.offsetZ = 0.125f;
        uint32_t codes[kVertexLanes];
        for (uint32_t& c : codes) {
            // About a third of the vertices get a nonzero outcode, so vectors mix flagged and
            // unflagged lanes.
            c = rng() % 3 == 0 ? 1u : 0u;
        }
        ScreenBounds wantBounds, gotBounds;
        // The whole buffer is compared below, not just count vertices, so the 3.0 filling also
        // checks that both sets leave the same places untouched.
        std::vector<float> wantScreen(4 * kVertexLanes, 3.0f), gotScreen = wantScreen;
        s.kernels = &Plain();
        Plain().projectLanes(s, pos[0], pos[1], pos[2], pos[3], codes, count, wantScreen.data(),
                             wantBounds);
        s.kernels = &Set();
        Set().projectLanes(s, pos[0], pos[1], pos[2], pos[3], codes, count, gotScreen.data(),
                           gotBounds);
        EXPECT_EQ(Differing(wantScreen.data(), gotScreen.data(), 4 * kVertexLanes), 0) << count;
        // Bounds agree but for the sign of a zero.
        EXPECT_FLOAT_EQ(wantBounds.minX, gotBounds.minX);
        // EXPECT_FLOAT_EQ accepts a difference of up to four units in the last place and treats
        // equal infinities as equal, but two NaNs fail it. The bounds therefore have to come out
        // free of NaN even though the inputs contain some.
        EXPECT_FLOAT_EQ(wantBounds.maxX, gotBounds.maxX);
        EXPECT_FLOAT_EQ(wantBounds.minY, gotBounds.minY);
        EXPECT_FLOAT_EQ(wantBounds.maxY, gotBounds.maxY);
        EXPECT_EQ(wantBounds.clipped, gotBounds.clipped);

        ScreenBounds wantExtent, gotExtent;
        // Takes the raw positions as screen coordinates and reuses the same outcodes, so no result
        // of projectLanes is needed here.
        Plain().screenExtent(pos[0], pos[1], codes, count, wantExtent);
        Set().screenExtent(pos[0], pos[1], codes, count, gotExtent);
        EXPECT_FLOAT_EQ(wantExtent.minX, gotExtent.minX);
        EXPECT_FLOAT_EQ(wantExtent.maxX, gotExtent.maxX);
        EXPECT_FLOAT_EQ(wantExtent.minY, gotExtent.minY);
        EXPECT_FLOAT_EQ(wantExtent.maxY, gotExtent.maxY);
        EXPECT_EQ(wantExtent.clipped, gotExtent.clipped);
    }
}

TEST_P(KernelSet, SnappingMatchesPlain) {
    std::mt19937 rng(18);
    // Clipping keeps NaN positions from the rasteriser, and the forms convert NaN differently.
    auto v = RandomFloats(rng, 6 * 300, 5000);
    // Only NaN is replaced; infinities and huge magnitudes stay in and must snap alike.
    for (float& f : v) {
        f = std::isnan(f) ? 0.0f : f;
    }
    // Six floats make one triangle, x and y for each of three vertices, giving 300 triangles.
    for (size_t i = 0; i < v.size(); i += 6) {
        const ScreenVertex a{v[i], v[i + 1], 0, 1, nullptr}, b{v[i + 2], v[i + 3], 0, 1, nullptr},
            c{v[i + 4], v[i + 5], 0, 1, nullptr};
        int64_t wantX[3], wantY[3], gotX[3], gotY[3];
        Plain().snapTriangle(a, b, c, wantX, wantY);
        Set().snapTriangle(a, b, c, gotX, gotY);
        for (int k = 0; k < 3; ++k) {
            // Vertex k has its x at i + 2k and its y one further, so vertex 2 reads i + 4 and i +
            // 5. The message prints the input that failed.
            ASSERT_EQ(wantX[k], gotX[k]) << v[i + 2 * k];
            ASSERT_EQ(wantY[k], gotY[k]) << v[i + 2 * k + 1];
            // Pins the shared answer to the scalar function too, so agreement between the sets is
            // not the only evidence.
            ASSERT_EQ(wantX[k], SnapToSubpixels(v[i + 2 * k]));
        }
    }
}

// The plain set decodes no lanes itself (its caller decodes each with DecodeElement); the
// others' lanes must be DecodeElement's, and a FLOAT3 must not read past the stream's end.
TEST_P(KernelSet, FloatLanesDecodeAsDecodeElement) {
    // The null pointers are fine here because a result of 0 lanes means that nothing was decoded.
    EXPECT_EQ(Plain().decodeFloatLanes(D3DDECLTYPE_FLOAT4, nullptr, nullptr, 16, 8, nullptr), 0);
    std::mt19937 rng(19);
    constexpr uint32_t kStride = 20;
    constexpr int kCount = 61;
    const auto words = RandomFloats(rng, kStride / 4 * kCount, 100);
    const auto* bytes = reinterpret_cast<const uint8_t*>(words.data());
    // The end is at byte 20 * 60 + 12 = 1212. Loading the last FLOAT3 as four floats would reach
    // byte 1216, so a set that loads that way has to stop at 60 vertices.
    const uint8_t* end = bytes + kStride * (kCount - 1) + 12; // the last vertex's float3 only
    for (uint8_t type : {D3DDECLTYPE_FLOAT2, D3DDECLTYPE_FLOAT3, D3DDECLTYPE_FLOAT4}) {
        float c[4][kCount];
        float* const dst[4] = {c[0], c[1], c[2], c[3]};
        // The return value is how many leading vertices were decoded; the caller handles the rest,
        // so a kernel may stop early but must do at least one here.
        const int n = Set().decodeFloatLanes(type, bytes, end, kStride, kCount, dst);
        EXPECT_GT(n, 0) << int{type};
        EXPECT_LE(n, type == D3DDECLTYPE_FLOAT3 ? kCount - 1 : kCount) << int{type};
        for (int i = 0; i < n; ++i) {
            float want[4];
            DecodeElement(type, bytes + i * kStride, want);
            // All four components are compared, so those a shorter type does not supply must be
            // filled as DecodeElement fills them.
            for (int k = 0; k < 4; ++k) {
                ASSERT_EQ(std::memcmp(&c[k][i], &want[k], 4), 0) << int{type} << " " << i;
            }
        }
    }
}

TEST_P(KernelSet, SaturateAndQuantiseMatchPlain) {
    std::mt19937 rng(13);
    // The AVX2 set saturates eight lanes at a time only when n is a multiple of eight; 4 and 12
    // send it through the four-lane loop instead.
    for (int n : {4, 8, 12, 64}) {
        // A range of 1.5 puts values below 0, inside 0 to 1 and above 1, so both clamps are used.
        const auto in = RandomFloats(rng, static_cast<size_t>(n), 1.5f);
        std::vector<float> want(n), got(n);
        Plain().saturateLanes(in.data(), want.data(), n);
        Set().saturateLanes(in.data(), got.data(), n);
        EXPECT_EQ(Differing(want.data(), got.data(), n), 0) << n;
        // The largest values of 8, 16 and 24 bits. With 255, an input of 0.5 gives 127.5 + 0.5 =
        // 128. With 24 bits the product can need 48 significant bits, which a double holds and a
        // float does not.
        for (uint32_t max : {255u, 0xffffu, 0xffffffu}) {
            std::vector<uint32_t> qWant(n), qGot(n);
            Plain().quantiseLanes(in.data(), n, max, qWant.data());
            Set().quantiseLanes(in.data(), n, max, qGot.data());
            EXPECT_EQ(Differing(qWant.data(), qGot.data(), n), 0) << n << " " << max;
        }
    }
}

TEST_P(KernelSet, SineAndCosineMatchPlain) {
    std::mt19937 rng(14);
    // The range bounds the ordinary angles only. NaN lanes mixed in fail the kernel's range test
    // and are redone one by one with std::cos and std::sin, next to neighbours that keep the
    // polynomial result.
    for (float range : {4.0f, 1000.0f, 1e6f}) {
        auto x = RandomFloats(rng, 64, range);
        float want[2][64], got[2][64];
        Plain().sinCosLanes(x.data(), 64, want[0], want[1]);
        Set().sinCosLanes(x.data(), 64, got[0], got[1]);
        // Row 0 is the cosine and row 1 the sine, 64 lanes each, compared as one run of 128.
        EXPECT_EQ(Differing(&want[0][0], &got[0][0], 128), 0) << range;
        // Every lane the same angle: the vector forms compute four lanes and copy them.
        std::fill(x.begin(), x.end(), x[3]);
        // The kernel recognises equal lanes by their bits, so a NaN in x[3] takes the copying path
        // as well.
        Plain().sinCosLanes(x.data(), 64, want[0], want[1]);
        Set().sinCosLanes(x.data(), 64, got[0], got[1]);
        EXPECT_EQ(Differing(&want[0][0], &got[0][0], 128), 0) << "uniform " << range;
    }
}

// A triangle with random planes and two interpolated and one constant varying component.
TriangleSetup RandomTriangle(std::mt19937& rng, bool affine) {
    std::uniform_real_distribution<float> d(-2, 2);
    TriangleSetup tri;
    tri.x0 = 100.25f + d(rng);
    tri.y0 = 50.75f + d(rng);
    tri.z = {0.5f + d(rng) / 8, d(rng) / 64, d(rng) / 64};
    // The first term lies in 1 to 3 and the slopes within 1/128, which keeps the reciprocal away
    // from a division by zero near x0, y0.
    tri.rhw = {1.0f + std::fabs(d(rng)), d(rng) / 256, d(rng) / 256};
    tri.affine = affine;
    tri.w = 1.5f;
    for (auto& slot : tri.attr) {
        for (Plane& p : slot) {
            p = {d(rng), d(rng) / 16, d(rng) / 16};
        }
    }
    tri.interpolatedCount = 2;
    tri.interpolatedList[0] = 0; // slot 0, x
    tri.interpolatedList[1] = 6; // slot 1, z
    tri.constantCount = 1;
    tri.constantList[0] = 4; // slot 1, x
    return tri;
}

TEST_P(KernelSet, InterpolateBatchMatchesPlain) {
    std::mt19937 rng(15);
    RasterSetup rs;
    for (int trial = 0; trial < 60; ++trial) {
        const TriangleSetup tri = RandomTriangle(rng, trial % 3 == 0);
        PixelBatch want, got;
        // Full blocks come every fourth trial and affine triangles every third, so within twelve
        // trials both kinds of batch meet both kinds of triangle. Depth is on in even trials, and
        // so for each full block.
        const bool full = trial % 4 == 0;
        want.fullBlock = full;
        want.quadCount = full ? kBatchQuads : 1 + static_cast<int>(rng() % kBatchQuads);
        for (int q = 0; q < want.quadCount; ++q) {
            // A full batch must be laid out as an 8x8 block, four quads to a row: quad 6 is column
            // 2, row 1, at 96 + 4 = 100 and 48 + 2 = 50. Other batches scatter quads over even
            // positions, x from 80 to 118 and y from 40 to 78, where repeats are allowed.
            want.qx[q] = full ? 96 + 2 * (q & 3) : 80 + 2 * static_cast<int>(rng() % 20);
            want.qy[q] = full ? 48 + 2 * (q >> 2) : 40 + 2 * static_cast<int>(rng() % 20);
        }
        // Copies the inputs only, so that everything else in got has to come from the kernel being
        // tested.
        got.fullBlock = want.fullBlock;
        got.quadCount = want.quadCount;
        std::memcpy(got.qx, want.qx, sizeof(want.qx));
        std::memcpy(got.qy, want.qy, sizeof(want.qy));
        rs.depth = trial % 2 == 0;
        rs.kernels = &Plain();
        Plain().interpolateBatch(rs, tri, want);
        rs.kernels = &Set();
        Set().interpolateBatch(rs, tri, got);
        const int lanes = want.Lanes();
        // Without depth the z lanes are not part of the result and are left out of the comparison.
        if (rs.depth) {
            EXPECT_EQ(Differing(want.z, got.z, lanes), 0) << trial;
        }
        EXPECT_EQ(Differing(want.w, got.w, lanes), 0) << trial;
        // RandomTriangle lists just these three components. The number is slot * 4 + component, so
        // 6 splits into slot 6 >> 2 = 1 and component 6 & 3 = 2.
        for (int k : {0, 4, 6}) {
            EXPECT_EQ(Differing(want.in[k >> 2][k & 3], got.in[k >> 2][k & 3], lanes), 0)
                << trial << " component " << k;
        }
    }
}

std::vector<int> VectorSets() {
    std::vector<int> sets;
    // Starts at 1 because plain would only be compared with itself. The list is empty when plain
    // is the only set.
    for (int i = 1; i < AvailableCount(); ++i) {
        sets.push_back(i);
    }
    return sets;
}

INSTANTIATE_TEST_SUITE_P(Sets, KernelSet, ::testing::ValuesIn(VectorSets()),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // Names each instance after its set, so a failure reads avx2 rather
                             // than an index. GoogleTest needs these names to be unique.
                             return std::string(Available(info.param).name);
                         });
// GoogleTest reports a parameterised suite without instances as a failure; this permits the empty
// list of a build that has only the plain set.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(KernelSet);

} // namespace
} // namespace pd::d3d9::pipeline::simd

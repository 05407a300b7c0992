// Vertex fetch of every declaration type from strided streams, and displacement-map lookups
// inside, on the edges of and outside the map, against the element decoder and the sampler's
// own point lookup.
#include "platform/d3d9/pipeline/PipelineTestSupport.h"
#include "platform/d3d9/pipeline/VertexFetch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace pd::d3d9::pipeline::test {
namespace {

// The comparison is on bit patterns because == would reject a correct NaN and accept -0.0 for 0.0.
// A NaN therefore matches only a NaN with the same payload, so the fetch must reproduce the
// reference exactly, with no tolerance.
bool SameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof(float)) == 0;
}

// One row per declaration type. The name becomes part of the generated test name, so it must be
// unique in the list and hold only letters, digits and underscores.
struct TypeCase {
    const char* name;
    uint8_t type;
};

class FetchTypes : public ::testing::TestWithParam<TypeCase> {};

// Compares a batched fetch with DecodeElement run on one vertex at a time over the same bytes. The
// expected values come from that decoder, so this proves that the two agree, not that the decoder
// itself is right.
TEST_P(FetchTypes, EveryLaneIsTheDecodedElement) {
    const uint8_t type = GetParam().type;
    const uint32_t size = DeclTypeSize(type);
    ASSERT_GT(size, 0u);
    // With sizes that are multiples of four, a stride of size + 6 and an offset of 2 put
    // successive elements alternately 2 and 0 bytes past a four-byte boundary of the buffer. For
    // Float1 the stride is 10 and elements start at 2, 12, 22 and so on, so a fetch that relies on
    // aligned or tightly packed elements fails here.
    const uint32_t stride = size + 6, offset = 2, vertices = 80;
    std::vector<uint8_t> bytes(size_t{stride} * vertices + offset);
    // The fixed seed gives the same bytes on every run, so a failing vertex number can be
    // reproduced.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> any(-100.0f, 100.0f);
    // Values whose bits are easily lost in a copy through arithmetic: both zeros, infinity, NaN, a
    // subnormal (1e-45f) and a number near the end of the float range.
    const float special[] = {0.0f,
                             -0.0f,
                             1.0f,
                             std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN(),
                             1e-45f,
                             -3e38f};
    for (uint32_t v = 0; v < vertices; ++v) {
        uint8_t* p = bytes.data() + offset + size_t{v} * stride;
        // Random bytes are the final contents for packed types, whose bit patterns all decode to
        // something. The float types are overwritten below.
        for (uint32_t k = 0; k < size; ++k) {
            p[k] = static_cast<uint8_t>(rng());
        }
        // The four float types have consecutive values in D3DDECLTYPE, so a range test selects
        // them.
        if (type >= D3DDECLTYPE_FLOAT1 && type <= D3DDECLTYPE_FLOAT4) {
            for (uint32_t k = 0; k < size / 4; ++k) {
                // Every third vertex takes special values, rotated by component so that each value
                // reaches different positions. Vertex 6, component 1 uses index (2 + 1) % 7 = 3,
                // which is infinity. The other vertices get ordinary numbers between -100 and 100.
                const float f = v % 3 == 0 ? special[(v / 3 + k) % std::size(special)] : any(rng);
                std::memcpy(p + 4 * k, &f, 4);
            }
        }
    }
    DeviceState state;
    SetDefaultStates(state);
    // The element under test is the second one and sits in stream 1, so confusing the element
    // index, the stream and the register cannot go unnoticed. Element 0 gets no stream data and no
    // route.
    const D3DVERTEXELEMENT9 decl[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        {1, static_cast<WORD>(offset), type, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0}};
    VertexLayout layout;
    ASSERT_TRUE(LayoutFromDeclaration(decl, 2, layout));
    state.streams[1] =
        StreamBinding{bytes.data(), static_cast<uint32_t>(bytes.size()), 0, stride, 1};
    FetchPlan plan;
    // Element 1 goes to register 5, the register read back below.
    plan.routes.push_back({1, 5});
    // Static storage keeps this large aligned block off the stack. Its contents survive from batch
    // to batch, so lanes at or beyond count may hold old values and are not compared.
    static VertexInputs in;
    for (uint32_t first : {0u, 3u, 16u}) {
        // The batches hold 61, 58 and 64 vertices. The first two leave a remainder after groups of
        // four or eight, and the last ends exactly at vertex 79, the final one in the buffer. A
        // count of 64 requires kVertexLanes to be at least 64.
        const int count = first == 16 ? 64 : 61 - static_cast<int>(first);
        FetchVertices(state, layout, plan, first, count, nullptr, in);
        for (int i = 0; i < count; ++i) {
            float expect[4];
            // The decoder also fills in components that the type lacks, so checking all four
            // covers the (0, 0, 0, 1) defaults as well.
            DecodeElement(type, bytes.data() + offset + size_t{first + i} * stride, expect);
            for (int c = 0; c < 4; ++c) {
                ASSERT_TRUE(SameBits(in.r[5][c][i], expect[c]))
                    << "vertex " << first + i << " component " << c << ": " << in.r[5][c][i]
                    << " != " << expect[c];
            }
        }
    }
}

// A further type needs only a new row: the buffer, the stride and the expected values all follow
// from DeclTypeSize and DecodeElement.
INSTANTIATE_TEST_SUITE_P(Declarations, FetchTypes,
                         ::testing::Values(TypeCase{"Float1", D3DDECLTYPE_FLOAT1},
                                           TypeCase{"Float2", D3DDECLTYPE_FLOAT2},
                                           TypeCase{"Float3", D3DDECLTYPE_FLOAT3},
                                           TypeCase{"Float4", D3DDECLTYPE_FLOAT4},
                                           TypeCase{"Color", D3DDECLTYPE_D3DCOLOR},
                                           TypeCase{"Ubyte4", D3DDECLTYPE_UBYTE4},
                                           TypeCase{"Short2", D3DDECLTYPE_SHORT2},
                                           TypeCase{"Short4N", D3DDECLTYPE_SHORT4N},
                                           TypeCase{"UShort2N", D3DDECLTYPE_USHORT2N},
                                           TypeCase{"Dec3N", D3DDECLTYPE_DEC3N},
                                           TypeCase{"Float16x4", D3DDECLTYPE_FLOAT16_4}),
                         [](const auto& info) { return std::string(info.param.name); });

// Sampler settings for one lookup run. Rows that leave out the format use the 8-bit map.
struct LookupCase {
    const char* name;
    DWORD address;
    bool srgb;
    D3DFORMAT format = D3DFMT_A8R8G8B8;
};

class FetchLookups : public ::testing::TestWithParam<LookupCase> {};

TEST_P(FetchLookups, EqualTheSamplersPointLookup) {
    const LookupCase c = GetParam();
    Texture map(c.format, 8, 4);
    for (uint32_t y = 0; y < 4; ++y) {
        for (uint32_t x = 0; x < 8; ++x) {
            // Red identifies the column and green the row, so fetching a wrong texel changes the
            // result. Texel (3, 2) is (3/8, 2/4, 5/16, 1).
            map.Level(0).Set(x, y, static_cast<float>(x) / 8.0f, static_cast<float>(y) / 4.0f,
                             static_cast<float>(x + y) / 16.0f, 1.0f);
        }
    }
    DeviceState state;
    SetDefaultStates(state);
    state.textures[DeviceState::kDmapSlot] = &map.view;
    for (DWORD s : {D3DSAMP_ADDRESSU, D3DSAMP_ADDRESSV}) {
        state.samplerStates[DeviceState::kDmapSlot][s] = c.address;
    }
    // The four channels differ (alpha 0x80, red 0x40, green 0x20, blue 0x10), so a swapped channel
    // shows up in border mode.
    state.samplerStates[DeviceState::kDmapSlot][D3DSAMP_BORDERCOLOR] = 0x80402010;
    state.samplerStates[DeviceState::kDmapSlot][D3DSAMP_SRGBTEXTURE] = c.srgb;
    SamplerUnit dmap;
    // The texture and sampler states must be set before this call, which builds the sampler from
    // the state.
    BindSampler(state, DeviceState::kDmapSlot, nullptr, 0, true, dmap);
    ASSERT_TRUE(dmap.bound);
    // Centres, texel edges, the map's edges from both sides, far outside, and NaN.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // On this 8 x 4 map 0.0625 is the centre of column 0, 0.125 the edge between columns 0 and 1,
    // and 0.24999999f lies just below an edge in both directions. Every value is paired with every
    // other and itself, giving 17 x 17 = 289 vertices.
    const float coords[] = {
        0.0f, -0.0f,  0.0625f,    0.125f, 0.5f,  0.999f, std::nextafter(1.0f, 0.0f),
        1.0f, 1.001f, -0.001f,    -1.0f,  2.75f, 1e9f,   -1e9f,
        nan,  0.37f,  0.24999999f};
    std::vector<float> stream;
    for (float u : coords) {
        for (float v : coords) {
            stream.push_back(u);
            stream.push_back(v);
        }
    }
    const D3DVERTEXELEMENT9 decl[] = {
        {0, 0, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_LOOKUP, D3DDECLUSAGE_SAMPLE, 0}};
    VertexLayout layout;
    ASSERT_TRUE(LayoutFromDeclaration(decl, 1, layout));
    state.streams[0] = StreamBinding{reinterpret_cast<const uint8_t*>(stream.data()),
                                     static_cast<uint32_t>(stream.size() * 4), 0, 8, 1};
    FetchPlan plan;
    plan.routes.push_back({0, 2});
    static VertexInputs in;
    const uint32_t n = static_cast<uint32_t>(stream.size() / 2);
    int inside = 0;
    for (uint32_t first = 0; first < n; first += kVertexLanes) {
        const int count = static_cast<int>(std::min<uint32_t>(kVertexLanes, n - first));
        FetchVertices(state, layout, plan, first, count, &dmap, in);
        for (int i = 0; i < count; ++i) {
            const float u = stream[2 * (first + i)], v = stream[2 * (first + i) + 1];
            float expect[4];
            SamplePointLevel0(dmap, u, v, expect);
            // NaN fails each comparison and so counts as outside, while -0.0 counts as inside.
            inside += u >= 0.0f && u < 1.0f && v >= 0.0f && v < 1.0f;
            for (int k = 0; k < 4; ++k) {
                ASSERT_TRUE(SameBits(in.r[2][k][i], expect[k]))
                    << "(" << u << ", " << v << ") component " << k;
            }
        }
    }
    // Nine of the 17 coordinates lie in [0, 1), which makes 81 inside pairs. The check fails if an
    // edit to the table leaves too few lookups on the map.
    EXPECT_GT(inside, 50);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, FetchLookups,
    ::testing::Values(LookupCase{"Clamp", D3DTADDRESS_CLAMP, false},
                      LookupCase{"Wrap", D3DTADDRESS_WRAP, false},
                      LookupCase{"Border", D3DTADDRESS_BORDER, false},
                      LookupCase{"MirrorSrgb", D3DTADDRESS_MIRROR, true},
                      LookupCase{"FloatClamp", D3DTADDRESS_CLAMP, false, D3DFMT_A32B32G32R32F},
                      LookupCase{"FloatWrap", D3DTADDRESS_WRAP, false, D3DFMT_A32B32G32R32F},
                      LookupCase{"FloatBorder", D3DTADDRESS_BORDER, false, D3DFMT_A32B32G32R32F}),
    [](const auto& info) { return std::string(info.param.name); });

// A 64 x 4 map whose texel (x, y) is (x / 64, y / 4, (x ^ y) / 128, alpha), bound to the
// displacement-map sampler of a default state.
struct LookupMap {
    // The state stores a pointer to this texture's view, so the object must stay where it was
    // built: a copy would still point into the original.
    Texture map;
    DeviceState state;
    SamplerUnit dmap;

    LookupMap(D3DFORMAT format, float alpha) : map(format, 64, 4) {
        for (uint32_t y = 0; y < 4; ++y) {
            for (uint32_t x = 0; x < 64; ++x) {
                // Texel (5, 3) is (5/64, 3/4, 6/128, alpha), since 5 ^ 3 is 6. Column and row can
                // be told apart from red and green.
                map.Level(0).Set(x, y, static_cast<float>(x) / 64.0f, static_cast<float>(y) / 4.0f,
                                 static_cast<float>(x ^ y) / 128.0f, alpha);
            }
        }
        SetDefaultStates(state);
        state.textures[DeviceState::kDmapSlot] = &map.view;
        BindSampler(state, DeviceState::kDmapSlot, nullptr, 0, true, dmap);
    }
};

// Every coordinate type, from a stream whose stride is no multiple of the type's size, with
// out-of-map lanes at each position of a group of four: each lane is the sampler's lookup at
// the decoded coordinates.
TEST(FetchLookups, EveryCoordinateTypeAndLanePositionEqualsTheLookupOfTheDecodedElement) {
    struct Case {
        const char* name;
        uint8_t type;
        D3DFORMAT format;
    };
    const Case cases[] = {{"Float2/float map", D3DDECLTYPE_FLOAT2, D3DFMT_A32B32G32R32F},
                          {"Float3/float map", D3DDECLTYPE_FLOAT3, D3DFMT_A32B32G32R32F},
                          {"Float1/float map", D3DDECLTYPE_FLOAT1, D3DFMT_A32B32G32R32F},
                          {"Short2/float map", D3DDECLTYPE_SHORT2, D3DFMT_A32B32G32R32F},
                          {"Float2/byte map", D3DDECLTYPE_FLOAT2, D3DFMT_A8R8G8B8}};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float outside[] = {-0.01f, 1.0f, nan, inf, -inf, 1e9f};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LookupMap lookup(c.format, 0.5f);
        DeviceState& state = lookup.state;
        const SamplerUnit& dmap = lookup.dmap;
        ASSERT_TRUE(dmap.bound);
        const uint32_t size = DeclTypeSize(c.type), stride = 22, vertices = 61;
        // The buffer ends with the last byte of the last element, with no padding after it. For
        // Float2 that is 22 * 60 + 8 = 1328 bytes, so a load wider than the element at the last
        // vertex would leave the buffer.
        std::vector<uint8_t> bytes(size_t{stride} * (vertices - 1) + size);
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> inside(0.0f, 1.0f);
        for (uint32_t v = 0; v < vertices; ++v) {
            uint8_t* p = bytes.data() + size_t{v} * stride;
            for (uint32_t k = 0; k < size; ++k) {
                p[k] = static_cast<uint8_t>(rng());
            }
            // Short2 keeps its random bytes. They decode to whole numbers from -32768 to 32767, so
            // nearly all of its lookups fall off the map.
            if (c.type != D3DDECLTYPE_SHORT2) {
                for (uint32_t k = 0; k < size / 4; ++k) {
                    // Lane v % 4 of every fifth group of four lies off the map.
                    const bool off = (v / 4) % 5 == v % 4 && k == (v / 20) % (size / 4);
                    // For Float2, vertex 5 is lane 1 of group 1 and gets u = outside[5] = 1e9,
                    // while vertex 25 is lane 1 of group 6 and gets v = outside[1] = 1.0. Groups
                    // 4, 9 and 14 match no lane and stay wholly inside. For Float3 the third
                    // component takes its turn too, which must not affect the lookup.
                    const float f = off ? outside[v % std::size(outside)] : inside(rng);
                    std::memcpy(p + 4 * k, &f, 4);
                }
            }
        }
        const D3DVERTEXELEMENT9 decl[] = {
            {0, 0, c.type, D3DDECLMETHOD_LOOKUP, D3DDECLUSAGE_SAMPLE, 0}};
        VertexLayout layout;
        ASSERT_TRUE(LayoutFromDeclaration(decl, 1, layout));
        state.streams[0] =
            StreamBinding{bytes.data(), static_cast<uint32_t>(bytes.size()), 0, stride, 1};
        FetchPlan plan;
        plan.routes.push_back({0, 3});
        static VertexInputs in;
        // Starting at 0, 1 and 6 shifts the off-map vertices to other lanes and gives batches of
        // 61, 60 and 55, which leave one, zero and three lanes after groups of four.
        for (uint32_t first : {0u, 1u, 6u}) {
            const int count = static_cast<int>(vertices - first);
            FetchVertices(state, layout, plan, first, count, &dmap, in);
            for (int i = 0; i < count; ++i) {
                float uv[4], expect[4];
                DecodeElement(c.type, bytes.data() + size_t{first + i} * stride, uv);
                // Only the first two decoded components are coordinates. Float1 supplies no second
                // one, so its v is the decoder's default of 0.
                SamplePointLevel0(dmap, uv[0], uv[1], expect);
                for (int k = 0; k < 4; ++k) {
                    ASSERT_TRUE(SameBits(in.r[3][k][i], expect[k]))
                        << "vertex " << first + i << " component " << k;
                }
            }
        }
    }
}

// Batches whose lanes all read one coordinate pair, on and off the map, and those with one lane
// apart at each position (differing in a single bit of u or of v).
TEST(FetchLookups, LanesOfOneCoordinateAndLanesApartEqualTheSamplersLookup) {
    for (const D3DFORMAT format : {D3DFMT_A32B32G32R32F, D3DFMT_A8R8G8B8}) {
        LookupMap lookup(format, 0.25f);
        DeviceState& state = lookup.state;
        const SamplerUnit& dmap = lookup.dmap;
        ASSERT_TRUE(dmap.bound);
        const float nan = std::numeric_limits<float>::quiet_NaN();
        // One pair well inside, one at the corner with both signs of zero, one exactly on the far
        // edge and one with NaN.
        const float pairs[][2] = {{0.3f, 0.6f}, {0.0f, -0.0f}, {1.0f, 0.5f}, {nan, 0.5f}};
        const D3DVERTEXELEMENT9 decl[] = {
            {0, 4, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_LOOKUP, D3DDECLUSAGE_SAMPLE, 0}};
        VertexLayout layout;
        ASSERT_TRUE(LayoutFromDeclaration(decl, 1, layout));
        FetchPlan plan;
        plan.routes.push_back({0, 1});
        static VertexInputs in;
        for (const auto& pair : pairs) {
            for (const int count : {2, 5, 64}) {
                // At -1 all lanes are equal. Otherwise apart / 2 is the lane to change and apart %
                // 2 picks u or v: 7 changes v of lane 3, which is stream[11]. A shortcut for equal
                // lanes must notice a difference in any of them.
                for (int apart = -1; apart < 2 * count; ++apart) {
                    const uint32_t stride = 12;
                    std::vector<float> stream(size_t{3} * count);
                    for (int i = 0; i < count; ++i) {
                        // A fetch that ignored the element's offset of 4 would take this value for
                        // u.
                        stream[size_t{3} * i] = -7.0f; // the word before the element
                        stream[size_t{3} * i + 1] = pair[0];
                        stream[size_t{3} * i + 2] = pair[1];
                    }
                    if (apart >= 0) {
                        float& f = stream[size_t{3} * (apart / 2) + 1 + apart % 2];
                        uint32_t bits;
                        std::memcpy(&bits, &f, 4);
                        // Flipping the lowest bit gives the nearest different value. It turns -0.0
                        // into a tiny negative number, which moves that lane off the map, and
                        // leaves NaN a NaN with another payload.
                        bits ^= 1;
                        std::memcpy(&f, &bits, 4);
                    }
                    state.streams[0] =
                        StreamBinding{reinterpret_cast<const uint8_t*>(stream.data()),
                                      static_cast<uint32_t>(stream.size() * 4), 0, stride, 1};
                    FetchVertices(state, layout, plan, 0, count, &dmap, in);
                    for (int i = 0; i < count; ++i) {
                        float expect[4];
                        // The expected value is computed from the stream after the flip, so the
                        // altered lane is held to its own coordinates.
                        SamplePointLevel0(dmap, stream[size_t{3} * i + 1],
                                          stream[size_t{3} * i + 2], expect);
                        for (int k = 0; k < 4; ++k) {
                            ASSERT_TRUE(SameBits(in.r[1][k][i], expect[k]))
                                << "(" << pair[0] << ", " << pair[1] << "), " << count << " lanes, "
                                << apart << " apart, lane " << i << " component " << k;
                        }
                    }
                }
            }
        }
    }
}

// No texture is placed in the slot before binding. The expected colour is written out here instead
// of being taken from SamplePointLevel0, so a mistake shared by the fetch and the sampler would
// still be seen.
TEST(FetchLookups, AnUnboundMapGivesOpaqueBlack) {
    DeviceState state;
    SetDefaultStates(state);
    SamplerUnit dmap;
    BindSampler(state, DeviceState::kDmapSlot, nullptr, 0, true, dmap);
    // Two vertices, one inside the unit square and one outside it: the result must not depend on
    // the coordinates.
    const float uv[4] = {0.5f, 0.5f, 2.0f, -1.0f};
    const D3DVERTEXELEMENT9 decl[] = {
        {0, 0, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_LOOKUP, D3DDECLUSAGE_SAMPLE, 0}};
    VertexLayout layout;
    ASSERT_TRUE(LayoutFromDeclaration(decl, 1, layout));
    state.streams[0] = StreamBinding{reinterpret_cast<const uint8_t*>(uv), sizeof(uv), 0, 8, 1};
    FetchPlan plan;
    plan.routes.push_back({0, 0});
    static VertexInputs in;
    FetchVertices(state, layout, plan, 0, 2, &dmap, in);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(in.r[0][0][i], 0.0f);
        EXPECT_EQ(in.r[0][1][i], 0.0f);
        EXPECT_EQ(in.r[0][2][i], 0.0f);
        EXPECT_EQ(in.r[0][3][i], 1.0f);
    }
}

} // namespace
} // namespace pd::d3d9::pipeline::test

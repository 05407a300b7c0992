// Fixed-function vertex processing against the lighting formula: directional, point and spot
// lights with attenuation, range and falloff, global ambient, material colour sources,
// specular with a local viewer, clamping after the sum; unlit vertex colours; vertex fog, and
// table fog through a draw.
#include "platform/d3d9/pipeline/FixedFunctionVertex.h"
#include "platform/d3d9/pipeline/PipelineTestSupport.h"
#include "platform/d3d9/VertexDeclaration.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

namespace pd::d3d9::pipeline::test {
namespace {

// The expected values are worked out in double, so their own rounding stays far below the 2e-5
// tolerance the single-precision results are held to.
struct V3 {
    double x, y, z;
};
V3 Sub(V3 a, V3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
double Dot(V3 a, V3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
// Has no zero check: a zero vector divides by zero and gives NaN components, which would make the
// comparisons fail. Callers must pass normals, directions and positions of non-zero length.
V3 Norm(V3 a) {
    const double l = std::sqrt(Dot(a, a));
    return {a.x / l, a.y / l, a.z / l};
}

// The members lie in the order the flexible vertex format prescribes: position, normal, diffuse,
// specular, 32 bytes in all. The vertices are bound as raw memory, so reordering or inserting a
// member would make the fetch read the wrong bytes.
struct LitVertex {
    float x, y, z, nx, ny, nz;
    D3DCOLOR diffuse, specular;
};

struct LightingCase {
    // Also becomes the suffix of the generated test name, so it must be unique and hold only
    // letters, digits and underscores.
    const char* name;
    D3DLIGHT9 light;
    bool colorVertex; // diffuse material from the vertex colour
    bool specular;
};

// The lighting equation, in double, in world space (view and world are identity).
void Expected(const LightingCase& c, const DeviceState& s, const LitVertex& v, double diffuse[3],
              double specular[3]) {
    const V3 p{v.x, v.y, v.z};
    // The grid's normals are not of unit length. This matches the stage only because the test
    // turns D3DRS_NORMALIZENORMALS on.
    const V3 n = Norm({v.nx, v.ny, v.nz});
    const D3DLIGHT9& L = c.light;
    double md[3] = {s.material.Diffuse.r, s.material.Diffuse.g, s.material.Diffuse.b};
    if (c.colorVertex) {
        // A D3DCOLOR is packed as 0xAARRGGBB, hence the shifts by 16, 8 and 0 for red, green and
        // blue; 255 maps to exactly 1.
        md[0] = ((v.diffuse >> 16) & 0xff) / 255.0;
        md[1] = ((v.diffuse >> 8) & 0xff) / 255.0;
        md[2] = (v.diffuse & 0xff) / 255.0;
    }
    // Ambient and emissive stay with the material even when colorVertex is set, because their
    // default sources are the material and the test leaves those states alone.
    const double ma[3] = {s.material.Ambient.r, s.material.Ambient.g, s.material.Ambient.b};
    const double me[3] = {s.material.Emissive.r, s.material.Emissive.g, s.material.Emissive.b};
    double ms[3] = {s.material.Specular.r, s.material.Specular.g, s.material.Specular.b};
    if (c.colorVertex) { // the default specular source is the vertex's second colour
        ms[0] = ((v.specular >> 16) & 0xff) / 255.0;
        ms[1] = ((v.specular >> 8) & 0xff) / 255.0;
        ms[2] = (v.specular & 0xff) / 255.0;
    }
    const D3DCOLOR amb = s.renderStates[D3DRS_AMBIENT];
    const double ga[3] = {((amb >> 16) & 0xff) / 255.0, ((amb >> 8) & 0xff) / 255.0,
                          (amb & 0xff) / 255.0};
    V3 toL;
    double atten = 1.0;
    bool lit = true;
    if (L.Type == D3DLIGHT_DIRECTIONAL) {
        // A light's direction is the way it shines, so it is negated to point from the vertex to
        // the light.
        toL = Norm({-L.Direction.x, -L.Direction.y, -L.Direction.z});
    } else {
        const V3 d = Sub({L.Position.x, L.Position.y, L.Position.z}, p);
        const double dist = std::sqrt(Dot(d, d));
        // The range is inclusive: a vertex exactly at L.Range is still lit.
        lit = dist <= L.Range;
        // With the values from Light, distance 2 gives 1 / (0.5 + 0.4 + 0.2), about 0.91, and
        // distance 1 gives 1 / 0.75, about 1.33. The factor may exceed 1; only the final sum is
        // clamped.
        atten = 1.0 / (L.Attenuation0 + L.Attenuation1 * dist + L.Attenuation2 * dist * dist);
        toL = Norm(d);
        if (L.Type == D3DLIGHT_SPOT) {
            const V3 dir = Norm({L.Direction.x, L.Direction.y, L.Direction.z});
            // toL runs from vertex to light while dir runs outwards from the light, so the sign is
            // flipped to get the cosine of the vertex's angle off the cone's axis: 1 on the axis,
            // smaller further out.
            const double rho = -Dot(toL, dir);
            // Theta and Phi are full cone angles in radians, hence the halves. Light's 0.6 and 1.6
            // give cosines of about 0.955 and 0.697.
            const double ct = std::cos(L.Theta / 2), cp = std::cos(L.Phi / 2);
            // Full strength inside the inner cone, nothing outside the outer one, a power curve
            // between. With those cosines, rho 0.826 lies halfway, and falloff 2 gives 0.5
            // squared, 0.25. Handling both ends first also keeps the base of pow from going
            // negative.
            const double spot = rho > ct    ? 1.0
                                : rho <= cp ? 0.0
                                            : std::pow((rho - cp) / (ct - cp), L.Falloff);
            // Folding the cone into atten makes it scale the light's ambient as well as its
            // diffuse and specular parts, so outside the outer cone the light adds nothing at all.
            atten *= spot;
        }
    }
    const double la[3] = {L.Ambient.r, L.Ambient.g, L.Ambient.b};
    const double ld[3] = {L.Diffuse.r, L.Diffuse.g, L.Diffuse.b};
    const double ls[3] = {L.Specular.r, L.Specular.g, L.Specular.b};
    const double ndotl = Dot(n, toL);
    // The eye is at the origin because view and world are identity, so the normalised -p points to
    // the viewer. The half vector therefore changes per vertex, which needs D3DRS_LOCALVIEWER on
    // in the test.
    const V3 h = Norm({toL.x + Norm({-p.x, -p.y, -p.z}).x, toL.y + Norm({-p.x, -p.y, -p.z}).y,
                       toL.z + Norm({-p.x, -p.y, -p.z}).z});
    const double ndoth = Dot(n, h);
    for (int i = 0; i < 3; ++i) {
        // Ambient starts from the global term, so a vertex beyond the light's range still shows
        // global ambient and emissive.
        double a = ga[i], d = 0, sp = 0;
        if (lit) {
            a += atten * la[i];
            // The light's ambient has already been added whichever way the surface faces. Diffuse
            // and specular need a surface facing the light, so a positive ndoth alone gives no
            // highlight.
            if (ndotl > 0) {
                d = atten * ndotl * ld[i];
                if (c.specular && ndoth > 0) {
                    sp = atten * std::pow(ndoth, s.material.Power) * ls[i];
                }
            }
        }
        // Clamped once, after the sum and the material product. An ambient sum of 1.2 with
        // material 0.5 must give 0.6; clamping the sum first would give 0.5.
        diffuse[i] = std::clamp(me[i] + a * ma[i] + d * md[i], 0.0, 1.0);
        specular[i] = std::clamp(sp * ms[i], 0.0, 1.0);
    }
}

// One parameter set serves every light type, since Expected reads only the fields its type uses.
// Theta must stay below Phi, or the divisor ct - cp in the spot falloff would no longer be
// positive.
D3DLIGHT9 Light(D3DLIGHTTYPE type) {
    D3DLIGHT9 l{};
    l.Type = type;
    l.Diffuse = {0.9f, 0.7f, 0.5f, 1};
    l.Specular = {1.0f, 0.8f, 0.6f, 1};
    l.Ambient = {0.1f, 0.2f, 0.05f, 1};
    l.Position = {0.5f, 2.0f, -1.0f};
    l.Direction = {-0.2f, -1.0f, 0.4f};
    l.Range = 6.0f;
    l.Attenuation0 = 0.5f;
    l.Attenuation1 = 0.2f;
    l.Attenuation2 = 0.05f;
    l.Theta = 0.6f;
    l.Phi = 1.6f;
    l.Falloff = 2.0f;
    return l;
}

class Lighting : public ::testing::TestWithParam<LightingCase> {};

TEST_P(Lighting, MatchesTheFormula) {
    const LightingCase& c = GetParam();
    DeviceState s;
    SetDefaultStates(s);
    // The three channels differ (32, 48 and 64 out of 255), so a swapped channel changes the
    // result.
    s.renderStates[D3DRS_AMBIENT] = 0x00203040;
    s.renderStates[D3DRS_SPECULARENABLE] = c.specular;
    s.renderStates[D3DRS_COLORVERTEX] = c.colorVertex;
    s.renderStates[D3DRS_LOCALVIEWER] = TRUE;
    s.material.Diffuse = {0.8f, 0.6f, 0.4f, 0.75f};
    s.material.Ambient = {0.5f, 0.5f, 1.0f, 1};
    s.material.Emissive = {0.05f, 0.0f, 0.1f, 0};
    s.material.Specular = {0.7f, 0.9f, 1.0f, 1};
    s.material.Power = 8.0f;
    LightSlot slot;
    slot.light = c.light;
    slot.defined = slot.enabled = true;
    // Exactly one light is present, which is why Expected has no loop over lights.
    s.lights.push_back(slot);
    // A grid of vertices with assorted normals, some beyond a point light's range.
    std::vector<LitVertex> vertices;
    // The index stays below 52, so i * 5 and 255 - i * 5 both remain within a colour byte.
    for (int i = 0; i < 48; ++i) {
        const float t = static_cast<float>(i);
        vertices.push_back({std::sin(t) * 3, std::cos(t * 0.7f) * 2 - 1, 2 + std::sin(t * 0.3f) * 4,
                            std::cos(t * 1.3f), 0.5f + std::sin(t), std::cos(t * 0.4f) - 0.5f,
                            D3DCOLOR_ARGB(200, i * 5, 255 - i * 5, 128),
                            D3DCOLOR_ARGB(255, 100, 150, 200)});
    }
    VertexLayout layout;
    ASSERT_TRUE(
        LayoutFromFvf(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR, layout));
    BindVertices(s, vertices, D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR);
    // Must precede SetupFixedFunctionVertex, which takes its settings from the device state.
    s.renderStates[D3DRS_NORMALIZENORMALS] = TRUE;
    VaryingLayout varyings;
    // The order of the Add calls fixes the output slots: diffuse is read back from out.v[0] and
    // specular from out.v[1].
    varyings.Add(D3DDECLUSAGE_COLOR, 0, true);
    varyings.Add(D3DDECLUSAGE_COLOR, 1, true);
    // Kept on the heap because the structure is large: its blend matrices alone take 256 * 64
    // bytes, 16 KB.
    auto setup = std::make_unique<FfVertexSetup>();
    SetupFixedFunctionVertex(s, layout, varyings, *setup);
    // Static storage keeps its values from one parameter case to the next, so a lane the stage
    // failed to write would show an earlier result.
    static VertexInputs in;
    static VertexOutputs out;
    FetchVertices(s, layout, PlanFixedFunctionFetch(layout), 0, 48, nullptr, in);
    RunFixedFunctionVertex(*setup, in, 48, out);
    for (int i = 0; i < 48; ++i) {
        double d[3], sp[3];
        Expected(c, s, vertices[i], d, sp);
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_NEAR(out.v[0][ch][i], d[ch], 2e-5) << c.name << " vertex " << i << " ch " << ch;
            EXPECT_NEAR(out.v[1][ch][i], sp[ch], 2e-5) << c.name << " vertex " << i;
        }
        // The diffuse alpha is the diffuse material's (or the vertex colour's) alpha.
        EXPECT_NEAR(out.v[0][3][i], c.colorVertex ? 200.0f / 255.0f : 0.75f, 1e-6f);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lights, Lighting,
    ::testing::Values(LightingCase{"directional", Light(D3DLIGHT_DIRECTIONAL), false, false},
                      LightingCase{"directional_specular", Light(D3DLIGHT_DIRECTIONAL), false,
                                   true},
                      LightingCase{"point", Light(D3DLIGHT_POINT), false, true},
                      LightingCase{"point_vertex_colour", Light(D3DLIGHT_POINT), true, false},
                      LightingCase{"spot", Light(D3DLIGHT_SPOT), false, true},
                      LightingCase{"spot_vertex_colour", Light(D3DLIGHT_SPOT), true, true}),
    [](const ::testing::TestParamInfo<LightingCase>& info) {
        return std::string(info.param.name);
    });

TEST(FixedFunctionVertex, UnlitColoursPassAndMissingDiffuseIsWhite) {
    DeviceState s;
    SetDefaultStates(s);
    s.renderStates[D3DRS_LIGHTING] = FALSE;
    struct V {
        float x, y, z;
        D3DCOLOR c;
    };
    // Four different bytes, so each channel can be told from the others.
    std::vector<V> v = {{0, 0, 0, 0x80402010}};
    // The same data is used with both formats. In the second pass the colour is not part of the
    // layout, so the expected white can't come from the vertex.
    for (DWORD fvf : {DWORD{D3DFVF_XYZ | D3DFVF_DIFFUSE}, DWORD{D3DFVF_XYZ}}) {
        VertexLayout layout;
        ASSERT_TRUE(LayoutFromFvf(fvf, layout));
        BindVertices(s, v, fvf);
        VaryingLayout varyings;
        varyings.Add(D3DDECLUSAGE_COLOR, 0, true);
        varyings.Add(D3DDECLUSAGE_COLOR, 1, true);
        auto setup = std::make_unique<FfVertexSetup>();
        SetupFixedFunctionVertex(s, layout, varyings, *setup);
        static VertexInputs in;
        static VertexOutputs out;
        FetchVertices(s, layout, PlanFixedFunctionFetch(layout), 0, 1, nullptr, in);
        RunFixedFunctionVertex(*setup, in, 1, out);
        const bool has = (fvf & D3DFVF_DIFFUSE) != 0;
        EXPECT_FLOAT_EQ(out.v[0][0][0], has ? 0x40 / 255.0f : 1.0f);
        EXPECT_FLOAT_EQ(out.v[0][1][0], has ? 0x20 / 255.0f : 1.0f);
        EXPECT_FLOAT_EQ(out.v[0][2][0], has ? 0x10 / 255.0f : 1.0f);
        EXPECT_FLOAT_EQ(out.v[0][3][0], has ? 0x80 / 255.0f : 1.0f);
        // Neither format has a specular colour, and a missing one reads as black, unlike the
        // missing diffuse.
        EXPECT_FLOAT_EQ(out.v[1][0][0], 0.0f);
    }
}

// Untransformed, ungenerated coordinates are the chosen set's components bit for bit, NaN and
// signed zeros included; a set the layout lacks reads (0, 0, 0, 1).
TEST(FixedFunctionVertex, PassedTexCoordsAreTheirInputsInEveryLane) {
    struct Case {
        const char* name;
        DWORD index; // D3DTSS_TEXCOORDINDEX of stage 0
        int set;     // -1: not in the layout
    };
    const Case cases[] = {{"set 0", 0, 0}, {"set 1", 1, 1}, {"missing set", 5, -1}};
    // Covers both zeros, a large finite value, both infinities, NaN and the smallest denormal,
    // which arithmetic or flushing on the way through could alter.
    const float special[] = {0.0f, -0.0f, 1.5f, -3e38f, INFINITY, -INFINITY, NAN, 1e-45f};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool lighting : {false, true}) {
            DeviceState s;
            SetDefaultStates(s);
            s.renderStates[D3DRS_LIGHTING] = lighting;
            s.textureStageStates[0][D3DTSS_TEXCOORDINDEX] = c.index;
            // Set 0 keeps the default two components and set 1 has four, yet the check below wants
            // all four register components passed on for either.
            const DWORD fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE4(1);
            VertexLayout layout;
            ASSERT_TRUE(LayoutFromFvf(fvf, layout));
            VaryingLayout varyings;
            varyings.Add(D3DDECLUSAGE_COLOR, 0, true);
            varyings.Add(D3DDECLUSAGE_TEXCOORD, 0, false);
            auto setup = std::make_unique<FfVertexSetup>();
            SetupFixedFunctionVertex(s, layout, varyings, *setup);
            static VertexInputs in;
            static VertexOutputs out;
            for (int r = 0; r < kVertexInputs; ++r) {
                for (int k = 0; k < 4; ++k) {
                    for (int i = 0; i < kVertexLanes; ++i) {
                        // The registers are filled directly, with no fetch. The factor makes lanes
                        // eight apart differ: in slot 0, component 0, lane 2 holds 1.5 * 3 and
                        // lane 10 holds 1.5 * 1. Some products overflow to infinity, which is
                        // harmless as the expected value is read back from here.
                        in.r[r][k][i] =
                            special[static_cast<size_t>(i + 3 * k + r) % std::size(special)] *
                            static_cast<float>(1 + i % 5);
                    }
                }
            }
            // Not a multiple of four or eight, so a loop over groups of lanes ends with a partial
            // group.
            const int count = 61;
            RunFixedFunctionVertex(*setup, in, count, out);
            for (int i = 0; i < count; ++i) {
                for (int k = 0; k < 4; ++k) {
                    const float want =
                        c.set >= 0 ? in.r[kInTexCoord0 + c.set][k][i] : (k == 3 ? 1.0f : 0.0f);
                    // Compared as bits because a float comparison would reject equal NaNs and
                    // accept -0 for +0.
                    ASSERT_EQ(std::bit_cast<uint32_t>(out.v[1][k][i]),
                              std::bit_cast<uint32_t>(want))
                        << "lighting " << lighting << ", lane " << i << " component " << k;
                }
            }
        }
    }
}

TEST(Fog, TableFogFromDepthAndVertexFogFromSpecularAlpha) {
    for (bool reference : {false, true}) {
        for (bool table : {true, false}) {
            // A float target stores the blend unrounded; eight-bit channels could not meet the
            // 1e-6 tolerance.
            Image target(D3DFMT_A32B32G32R32F, 8, 8);
            DeviceState s;
            SetDefaultStates(s);
            s.referenceDevice = reference;
            s.renderStates[D3DRS_LIGHTING] = FALSE;
            s.renderStates[D3DRS_FOGENABLE] = TRUE;
            s.renderStates[D3DRS_FOGCOLOR] = 0x000000FF;
            // Render states are DWORDs, so float values are passed as their bit patterns.
            s.renderStates[D3DRS_FOGSTART] = FloatDword(0.0f);
            s.renderStates[D3DRS_FOGEND] = FloatDword(1.0f);
            s.renderStates[D3DRS_FOGTABLEMODE] = table ? D3DFOG_LINEAR : D3DFOG_NONE;
            s.textureStageStates[0][D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
            s.textureStageStates[0][D3DTSS_COLORARG1] = D3DTA_DIFFUSE;
            BindTarget(s, target.view);
            struct V {
                float x, y, z, rhw;
                D3DCOLOR diffuse, specular;
            };
            // z 0.25 and rhw 1: table fog 0.75; specular alpha 0x40: vertex fog 64/255.
            const D3DCOLOR d = 0xFFFF0000, sp = 0x40000000;
            // Strip order: the two triangles share the diagonal and together cover all 64 pixels.
            std::vector<V> q = {{0, 0, 0.25f, 1, d, sp},
                                {8, 0, 0.25f, 1, d, sp},
                                {0, 8, 0.25f, 1, d, sp},
                                {8, 8, 0.25f, 1, d, sp}};
            BindVertices(s, q, D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR);
            ASSERT_EQ(DrawNow(s, Primitives(D3DPT_TRIANGLESTRIP, 2)), DrawStatus::Drawn);
            // Linear table fog is (end - z) / (end - start), here (1 - 0.25) / 1. The factor is
            // the share of the surface colour kept: red diffuse leaves f in channel 0, and blue
            // fog fills channel 2 with 1 - f.
            const float f = table ? 0.75f : 64.0f / 255.0f;
            for (int y = 0; y < 8; ++y) {
                for (int x = 0; x < 8; ++x) {
                    EXPECT_NEAR(target.Channel(x, y, 0), f, 1e-6f) << x << "," << y;
                    EXPECT_NEAR(target.Channel(x, y, 2), 1.0f - f, 1e-6f);
                }
            }
        }
    }
}

TEST(VertexFetch, BlendWeightFormatsHaveOneFloatPerBeta) {
    struct Case {
        DWORD fvf;
        uint32_t bytes;
    };
    // The position takes 12 bytes and each beta 4, so XYZB2 is 12 + 8 = 20 and a normal adds 12
    // more. The LASTBETA flags reinterpret the last beta and add no bytes.
    const Case cases[] = {
        {D3DFVF_XYZB1, 16},
        {D3DFVF_XYZB2, 20},
        {D3DFVF_XYZB3, 24},
        {D3DFVF_XYZB4, 28},
        {D3DFVF_XYZB1 | D3DFVF_LASTBETA_D3DCOLOR, 16}, // the only beta holds the indices
        {D3DFVF_XYZB5 | D3DFVF_LASTBETA_UBYTE4, 32},   // four weights and the indices
        {D3DFVF_XYZB2 | D3DFVF_NORMAL, 32},
    };
    for (const Case& c : cases) {
        VertexLayout layout;
        ASSERT_TRUE(LayoutFromFvf(c.fvf, layout)) << std::hex << c.fvf;
        EXPECT_EQ(layout.extent[0], c.bytes) << std::hex << c.fvf;
        std::vector<D3DVERTEXELEMENT9> elements;
        ASSERT_TRUE(DeclarationFromFvf(c.fvf, &elements)) << std::hex << c.fvf;
        // The vertex size implied by the declaration is the furthest end of its elements, whatever
        // their order. It must agree with the layout's extent for the same format.
        uint32_t declared = 0;
        for (const D3DVERTEXELEMENT9& e : elements)
            declared = std::max<uint32_t>(declared, e.Offset + DeclTypeSize(e.Type));
        EXPECT_EQ(declared, c.bytes) << std::hex << c.fvf;
    }
}

} // namespace
} // namespace pd::d3d9::pipeline::test

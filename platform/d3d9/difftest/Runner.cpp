/*
 * Plays a sequence of draws and resets on the pipeline and collects the bytes its images end up
 * with. RunSequence builds seeded images, turns each draw into a device state, vertices and, if
 * asked, indices, and hands them to the pipeline; a reset records the images and builds new ones.
 * Content comes from the sequence's seeds alone, so a HAL and a REF run get equal input and
 * Compare can pair their snapshots by position. One DeviceState lives across draws and is replaced
 * only when a draw chooses differently. Draws may still be running when Draw returns, so
 * FinishDraws must precede reading or freeing images.
 */
#include "platform/d3d9/difftest/Runner.h"

#include "platform/d3d9/Formats.h"
#include "platform/d3d9/difftest/Shaders.h"
#include "platform/d3d9/pipeline/Pipeline.h"
#include "platform/d3d9/pipeline/PipelineTestSupport.h"
#include "platform/d3d9/testing/ByteDifference.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <random>

namespace pd::d3d9::difftest {
namespace {

using pipeline::test::Image;
using pipeline::test::Texture;

// A content version apart from any other (the runtime's start at 1).
uint64_t FreshVersion() {
    // Static, so the count runs on across images and runs in one process and no number is given
    // out twice.
    static uint64_t version = uint64_t{1} << 48;
    return ++version;
}

// Seeded content for an image: raw bytes for integer formats, finite values for float ones.
void FillImage(Image& image, std::mt19937& rng, float lo, float hi) {
    const FormatInfo* info = FindFormat(image.view.format);
    // Random bytes in a float format could spell NaN or infinity, so these texels are encoded from
    // values in 1001 even steps from lo to hi: with -0.5 and 2, a remainder of 400 gives 0.5.
    // Depth formats, and formats FindFormat does not know, take raw bytes instead.
    if (info && info->floatingPoint && !info->depth) {
        for (uint32_t y = 0; y < image.view.height; ++y) {
            for (uint32_t x = 0; x < image.view.width; ++x) {
                float c[4];
                for (float& v : c) {
                    v = lo + (hi - lo) * static_cast<float>(rng() % 1001) / 1000.0f;
                }
                EncodeColor(image.view.format, c, image.Texel(x, y));
            }
        }
        return;
    }
    for (uint8_t& b : image.bytes) {
        b = static_cast<uint8_t>(rng());
    }
}

// The images of a sequence at one size.
struct Images {
    std::vector<std::unique_ptr<Texture>> targets; // one level each; surfaces too
    std::vector<bool> targetIsTexture;
    std::vector<std::unique_ptr<Image>> depths;
    std::vector<std::unique_ptr<Texture>> textures;

    // One generator feeds targets, depths and textures in turn, so the order of the loops and of
    // the list entries decides what each image holds. Changing it changes what a known seed tests.
    Images(const Resources& r, uint32_t width, uint32_t height, uint32_t seed) {
        std::mt19937 rng(seed);
        for (const TargetSpec& t : r.targets) {
            targets.push_back(std::make_unique<Texture>(t.format, width, height));
            targetIsTexture.push_back(t.texture);
            FillImage(targets.back()->Level(0), rng, 0.0f, 1.0f);
            targets.back()->view.contentVersion = FreshVersion();
        }
        for (D3DFORMAT f : r.depths) {
            depths.push_back(std::make_unique<Image>(f, width, height));
            FillImage(*depths.back(), rng, 0.0f, 1.0f);
        }
        for (const TextureSpec& t : r.textures) {
            textures.push_back(std::make_unique<Texture>(t.format, t.width, t.height, t.levels));
            for (uint32_t l = 0; l < t.levels; ++l) {
                // The range goes beyond 0..1 so that float textures also feed negative and large
                // values to the draws. It does not matter for integer formats, which get raw
                // bytes.
                FillImage(textures.back()->Level(l), rng, -0.5f, 2.0f);
            }
            textures.back()->view.contentVersion = FreshVersion();
        }
    }

    // Returns a copy of the view of level 0. RunSequence looks at container after a draw to mark a
    // texture as written, so a plain surface, with none, gets no new content version.
    ImageView Target(int i) const {
        ImageView v = targets[i]->view.levels[0][0];
        if (!targetIsTexture[i]) {
            v.container = nullptr; // a surface
        }
        return v;
    }
};

// Targets come first, then depths, both in list order, because Compare pairs the snapshots of two
// runs by position. Sampled textures are left out since draws do not write them. Posted draws must
// be finished before the call, or the bytes may still change.
void Snapshot(const Images& images, const Resources& r, const std::string& when, Outcome& out) {
    for (size_t i = 0; i < images.targets.size(); ++i) {
        out.images.push_back(
            {"target " + std::to_string(i) + " (" + FormatName(r.targets[i].format) + ") " + when,
             images.targets[i]->levels[0]->bytes});
    }
    for (size_t i = 0; i < images.depths.size(); ++i) {
        out.images.push_back(
            {"depth " + std::to_string(i) + " (" + FormatName(r.depths[i]) + ") " + when,
             images.depths[i]->bytes});
    }
}

// Counts the corners a draw reads. The default case serves triangle strips and fans: 4 triangles
// take 6 corners there but 12 as a list. MakeVertices and MakeIndices both size their data by it.
uint32_t VerticesFor(D3DPRIMITIVETYPE type, uint32_t primitives) {
    switch (type) {
    case D3DPT_POINTLIST:
        return primitives;
    case D3DPT_LINELIST:
        return 2 * primitives;
    case D3DPT_LINESTRIP:
        return primitives + 1;
    case D3DPT_TRIANGLELIST:
        return 3 * primitives;
    default:
        return primitives + 2;
    }
}

// Writes the draw's vertices into `data` (one buffer, rewritten for every draw) and returns
// the FVF and stride.
uint32_t MakeVertices(const DrawSpec& d, const Images& images, uint32_t width, uint32_t height,
                      std::vector<uint8_t>& data, DWORD& fvf) {
    std::mt19937 rng(d.vertexSeed);
    // The C++ standard fixes the output of mt19937 but not that of its distributions, so scaling
    // by hand keeps a seed's values the same with any standard library.
    auto uniform = [&](float lo, float hi) {
        return lo + (hi - lo) * static_cast<float>(rng() % 100001) / 100000.0f;
    };
    // Direct3D 9 has no vertex format with both XYZRHW and a normal, so pretransformed vertices
    // drop the normal whatever the spec asks.
    const bool normals = d.normals && !d.pretransformed;
    fvf = (d.pretransformed ? D3DFVF_XYZRHW : D3DFVF_XYZ) | (normals ? D3DFVF_NORMAL : 0) |
          D3DFVF_DIFFUSE | (d.specular ? D3DFVF_SPECULAR : 0) |
          (static_cast<DWORD>(d.texSets) << D3DFVF_TEXCOUNT_SHIFT);
    // Must agree with the FVF above and with the copies at the end of the loop. A transformed
    // vertex with a normal, no specular and one coordinate set takes 12 + 12 + 4 + 8 = 36 bytes.
    const uint32_t stride = (d.pretransformed ? 16 : 12) + (normals ? 12 : 0) + 4 +
                            (d.specular ? 4 : 0) + 8 * static_cast<uint32_t>(d.texSets);
    // Indexed draws read fewer vertices than they have corners, some more than once.
    const uint32_t corners = VerticesFor(d.type, d.primitives);
    // An indexed list of 4 triangles has 12 corners, so it gets 6 vertices, plus 2 in front when
    // baseVertex is 2. The minimum of 3 keeps the range that MakeIndices divides by above zero.
    const uint32_t count =
        d.indexed ? std::max<uint32_t>(3, corners / 2) + static_cast<uint32_t>(d.baseVertex)
                  : corners;
    data.assign(size_t{count} * stride, 0);
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    // Chosen once for the draw. With rhw 1 at every vertex the attributes vary linearly over the
    // screen, otherwise with perspective.
    const bool affine = rng() % 2 == 0;
    // Texel-aligned quads take the size of the first bound texture.
    float texW = 16, texH = 16;
    // A stage that samples a rendered target is passed over here, and 16 by 16 stays when no stage
    // has a plain texture.
    for (int s = 0; s < 8; ++s) {
        if (d.textures[s] >= 0 && d.textures[s] < static_cast<int>(images.textures.size())) {
            texW = static_cast<float>(images.textures[d.textures[s]]->view.levels[0][0].width);
            texH = static_cast<float>(images.textures[d.textures[s]]->view.levels[0][0].height);
            break;
        }
    }
    // The current quad, chosen at corner 0 and kept for the five vertices after it.
    float qx = 0, qy = 0, qw = 0, qh = 0, qu = 0, qv = 0;
    DWORD qcolour = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* v = &data[size_t{i} * stride];
        float pos[4];
        float uv[8][2];
        DWORD colour = static_cast<DWORD>(rng()), specular = static_cast<DWORD>(rng());
        // All eight sets are drawn even if fewer are stored, so texSets does not shift the random
        // numbers the positions get.
        for (auto& c : uv) {
            c[0] = uniform(-0.5f, 1.5f);
            c[1] = uniform(-0.5f, 1.5f);
        }
        const int corner = static_cast<int>(i % 6);
        if (d.shape == Shape::Triangles) {
            if (d.pretransformed) {
                // Positions may pass the target by a quarter of its size on each side, and depth
                // may pass 0..1 by 0.05, so triangles can be cut at any of these limits.
                pos[0] = uniform(-0.25f * w, 1.25f * w);
                pos[1] = uniform(-0.25f * h, 1.25f * h);
                pos[2] = uniform(-0.05f, 1.05f);
                pos[3] = affine ? 1.0f : uniform(0.25f, 3.0f);
            } else {
                // The projection divides by z, so scaling x and y by z keeps the vertex within 1.3
                // times the visible half-width at whatever depth. Depths from 0.2 to 9 lie on both
                // sides of the near plane at 0.5 and the far plane at 8.
                pos[2] = uniform(0.2f, 9.0f);
                pos[0] = uniform(-1.3f, 1.3f) * pos[2];
                pos[1] = uniform(-1.3f, 1.3f) * pos[2];
            }
        } else {
            // Corners bl, tl, br, tr, br, tl of a quad, as text is written.
            if (corner == 0) {
                if (d.shape == Shape::Cover) {
                    qx = -0.5f, qy = -0.5f, qw = w, qh = h, qu = 0, qv = 0;
                } else {
                    // Pixel centres lie at whole coordinates in Direct3D 9, so with edges at
                    // halves and one texel per pixel each centre falls on a texel centre. With
                    // texW 16 and qu 3/16 the first pixel samples at u 3.5/16, the middle of texel
                    // 3.
                    qw = static_cast<float>(2 + rng() % 24);
                    qh = static_cast<float>(2 + rng() % 24);
                    qx = std::floor(uniform(-8.0f, w)) - 0.5f;
                    qy = std::floor(uniform(-8.0f, h)) - 0.5f;
                    qu = static_cast<float>(rng() % 64) / texW;
                    qv = static_cast<float>(rng() % 64) / texH;
                }
                qcolour = static_cast<DWORD>(rng());
            }
            // As a list, corners 0 to 2 and 3 to 5 make two triangles that share the diagonal from
            // br to tl.
            const bool right = corner == 2 || corner == 3 || corner == 4;
            const bool bottom = corner == 0 || corner == 2 || corner == 4;
            const float sx = qx + (right ? qw : 0), sy = qy + (bottom ? qh : 0);
            const float u =
                d.shape == Shape::Cover ? (right ? 1.0f : 0.0f) : qu + (right ? qw / texW : 0);
            const float vv =
                d.shape == Shape::Cover ? (bottom ? 1.0f : 0.0f) : qv + (bottom ? qh / texH : 0);
            for (auto& c : uv) {
                c[0] = u;
                c[1] = vv;
            }
            colour = qcolour;
            if (d.pretransformed) {
                pos[0] = sx, pos[1] = sy, pos[2] = 0.5f, pos[3] = 1.0f;
            } else {
                // The same rectangle at depth 2 through the tester's projection.
                pos[2] = 2.0f;
                // Clip w equals z, so the last factor of 2 cancels the division. On a target 64
                // wide, sx -0.5 becomes -1 and x -2, while sx 63.5 becomes 1 and x 2. The y axis
                // is turned over because screen rows count downward.
                pos[0] = ((sx + 0.5f) / w * 2.0f - 1.0f) * 2.0f;
                pos[1] = (1.0f - (sy + 0.5f) / h * 2.0f) * 2.0f;
            }
        }
        size_t at = 0;
        // The copies follow the order an FVF prescribes: position, normal, diffuse, specular,
        // coordinates. Without rhw, pos[3] is never set and must not be copied.
        std::memcpy(v, pos, d.pretransformed ? 16 : 12);
        at += d.pretransformed ? 16 : 12;
        if (normals) {
            const float n[3] = {uniform(-1, 1), uniform(-1, 1), uniform(-1, 0.2f)};
            std::memcpy(v + at, n, 12);
            at += 12;
        }
        std::memcpy(v + at, &colour, 4);
        at += 4;
        if (d.specular) {
            std::memcpy(v + at, &specular, 4);
            at += 4;
        }
        for (int t = 0; t < d.texSets; ++t) {
            std::memcpy(v + at, uv[t], 8);
            at += 8;
        }
    }
    return stride;
}

// The indices of an indexed draw: corners of its primitives in [0, vertices - base).
void MakeIndices(const DrawSpec& d, uint32_t vertices, std::vector<uint8_t>& data) {
    // The changed seed keeps the indices from following the same random numbers as the vertices.
    std::mt19937 rng(d.vertexSeed ^ 0x5bd1e995u);
    const uint32_t corners = VerticesFor(d.type, d.primitives);
    // The draw adds baseVertex to each index, so the range leaves it out: with 8 vertices and base
    // 2, indices 0 to 5 reach vertices 2 to 7.
    const uint32_t range = vertices - static_cast<uint32_t>(d.baseVertex);
    const size_t bytes = d.index32 ? 4 : 2;
    data.assign(corners * bytes, 0);
    for (uint32_t i = 0; i < corners; ++i) {
        const uint32_t index = static_cast<uint32_t>(rng() % range);
        std::memcpy(&data[i * bytes], &index, bytes); // little-endian: the low half for 16 bits
    }
}

// A directional light, a material, a clip plane and texture transforms, from the draw's seed.
void MakeLighting(const DrawSpec& d, DeviceState& s) {
    std::mt19937 rng(d.vertexSeed ^ 0x27d4eb2fu);
    auto unit = [&] { return static_cast<float>(rng() % 1001) / 1000.0f; };
    // A braced list evaluates its calls from left to right, so the components take the random
    // numbers in a fixed order.
    auto colour = [&] { return D3DCOLORVALUE{unit(), unit(), unit(), unit()}; };
    if (d.normals) {
        LightSlot light;
        light.light.Type = D3DLIGHT_DIRECTIONAL;
        light.light.Diffuse = colour();
        light.light.Specular = colour();
        light.light.Ambient = colour();
        // The direction's z is never negative, and MakeVertices gives normals a z from -1 to 0.2,
        // so light and normals tend to face each other.
        light.light.Direction = D3DVECTOR{unit() - 0.5f, unit() - 0.5f, unit()};
        light.defined = light.enabled = true;
        s.lights = {light};
        s.material.Diffuse = colour();
        s.material.Ambient = colour();
        s.material.Specular = colour();
        s.material.Emissive = colour();
        s.material.Power = 1.0f + 20.0f * unit();
    }
    if (d.clipPlane) {
        // MakeState applies the settings before this call, so the value here replaces any they
        // gave. Bit 0 turns on plane 0, the one filled below.
        s.renderStates[D3DRS_CLIPPLANEENABLE] = 1;
        const float plane[4] = {unit() - 0.5f, unit() - 0.5f, unit() - 0.5f, 2.0f * unit() - 0.5f};
        std::memcpy(s.clipPlanes[0], plane, sizeof plane);
    }
    // Set for every draw, but a stage uses its matrix only if its texture stage states ask for it.
    // For two coordinates the third row is the offset: u 0.5 with _11 1.5 and _31 -0.25 gives 0.5.
    for (D3DMATRIX& m : s.textureTransforms) {
        m._11 = 0.5f + unit();
        m._22 = 0.5f + unit();
        m._31 = unit() - 0.5f;
        m._32 = unit() - 0.5f;
    }
}

// A perspective projection with its near plane at 0.5 and far plane at 8.
D3DMATRIX Projection() {
    // Depth 0.5 gives 0.533 - 0.533 = 0, and depth 8 gives (8.533 - 0.533) / 8 = 1. With _11 and
    // _22 at 1 the view spans x and y from -z to z on every target size, which MakeVertices counts
    // on.
    D3DMATRIX p{};
    const float zn = 0.5f, zf = 8.0f;
    p._11 = 1.0f;
    p._22 = 1.0f;
    p._33 = zf / (zf - zn);
    p._34 = 1.0f;
    p._43 = -zn * zf / (zf - zn);
    return p;
}

struct Shaders {
    struct Program {
        std::vector<DWORD> tokens;
        std::shared_ptr<const pipeline::ShaderProgram> program;
    };
    // Keyed by the tokens themselves, so equal shaders share one prepared program and SameChoices
    // can compare program pointers. Entries are not removed during a run, because bindings hold
    // bare pointers to their tokens and program.
    std::map<std::vector<DWORD>, std::unique_ptr<Program>> programs;

    ShaderBinding Bind(std::vector<DWORD> tokens) {
        auto& p = programs[tokens];
        if (!p) {
            p = std::make_unique<Program>();
            p->tokens = tokens;
            p->program =
                pipeline::PrepareShader(p->tokens.data(), static_cast<uint32_t>(p->tokens.size()));
        }
        return ShaderBinding{p->tokens.data(), static_cast<uint32_t>(p->tokens.size()),
                             p->program.get()};
    }
};

// The state of one draw: the device's defaults, the settings, the bindings.
void MakeState(const DrawSpec& d, const Images& images, uint32_t width, uint32_t height,
               Shaders& shaders, DeviceState& s) {
    pipeline::test::SetDefaultStates(s);
    // Settings go over the defaults, and what is written further down, such as the scissor test,
    // goes over the settings. Index and state are array positions and must be in range.
    for (const Setting& set : d.settings) {
        switch (set.kind) {
        case Setting::Render:
            s.renderStates[set.state] = set.value;
            break;
        case Setting::Stage:
            s.textureStageStates[set.index][set.state] = set.value;
            break;
        case Setting::Sampler:
            s.samplerStates[set.index][set.state] = set.value;
            break;
        }
    }
    s.projection = Projection();
    MakeLighting(d, s);
    for (auto& rt : s.renderTargets) {
        rt = ImageView{};
    }
    s.renderTargets[0] = images.Target(d.target);
    // The extra targets follow the main one in the list and stop at its end: with 3 targets,
    // target 1 and 2 extras, only target 2 is bound, in slot 1.
    for (int k = 1; k <= d.extraTargets && d.target + k < static_cast<int>(images.targets.size());
         ++k) {
        s.renderTargets[k] = images.Target(d.target + k);
    }
    s.depthStencil = d.depth >= 0 ? images.depths[d.depth]->view : ImageView{};
    s.viewport = D3DVIEWPORT9{0, 0, width, height, 0.0f, 1.0f};
    // A viewport that does not fit the current size gives way to the whole target: X 40 with width
    // 30 ends at 70, past a target 64 wide.
    if (d.viewport.Width && d.viewport.X + d.viewport.Width <= width &&
        d.viewport.Y + d.viewport.Height <= height) {
        s.viewport = d.viewport;
    }
    s.renderStates[D3DRS_SCISSORTESTENABLE] = d.scissor;
    s.scissor = d.scissorRect;
    const int textureCount = static_cast<int>(images.textures.size());
    uint32_t samplers = 0;
    // With 3 textures, -1 binds nothing, 2 binds the last texture and 4 binds target 1. The
    // pointers lead into images, so they are dead after a reset. Each bound stage also sets its
    // bit in samplers, which tells PixelShader what it may sample.
    for (int i = 0; i < 8; ++i) {
        const int t = d.textures[i];
        s.textures[i] = t < 0              ? nullptr
                        : t < textureCount ? &images.textures[t]->view
                                           : &images.targets[t - textureCount]->view;
        samplers |= s.textures[i] ? 1u << i : 0u;
    }
    const ShaderInputs in{d.texSets, d.specular, samplers, 1 + d.extraTargets};
    s.vertexShader = d.vs.model ? shaders.Bind(VertexShader(d.vs, in)) : ShaderBinding{};
    s.pixelShader = d.ps.model ? shaders.Bind(PixelShader(d.ps, in)) : ShaderBinding{};
    // c0..c3: the columns of the projection, so that dp4 with each gives one clip component.
    const float* m = &s.projection._11;
    // Rows are stored one after another, so m[k * 4 + c] walks down column c. Column 3 is (0, 0,
    // 1, 0), which makes clip w equal to z.
    for (int c = 0; c < 4; ++c) {
        for (int k = 0; k < 4; ++k) {
            s.vsConstF[c][k] = m[k * 4 + c];
        }
    }
}

// Whether two states choose the same (the pipeline keeps its setup while the counter stays).
bool SameChoices(const DeviceState& a, const DeviceState& b) {
    auto same = [](const auto& x, const auto& y) { return std::memcmp(&x, &y, sizeof x) == 0; };
    // On a match RunSequence keeps the old state, so anything MakeState varies between draws must
    // be compared here or the draw runs with stale values. The projection and shader constants are
    // left out because they are the same for every draw. Textures compare by address, and one
    // light is enough because MakeLighting makes no more.
    return same(a.renderStates, b.renderStates) &&
           same(a.textureStageStates, b.textureStageStates) &&
           same(a.samplerStates, b.samplerStates) && same(a.textures, b.textures) &&
           same(a.renderTargets, b.renderTargets) && same(a.depthStencil, b.depthStencil) &&
           same(a.viewport, b.viewport) && same(a.scissor, b.scissor) && a.fvf == b.fvf &&
           same(a.material, b.material) && same(a.clipPlanes, b.clipPlanes) &&
           same(a.textureTransforms, b.textureTransforms) && a.lights.size() == b.lights.size() &&
           (a.lights.empty() || same(a.lights[0].light, b.lights[0].light)) &&
           a.vertexShader.program == b.vertexShader.program &&
           a.pixelShader.program == b.pixelShader.program;
}

} // namespace

Outcome RunSequence(const Sequence& seq, bool reference) {
    Outcome out;
    uint32_t width = seq.resources.width, height = seq.resources.height;
    auto images =
        std::make_unique<Images>(seq.resources, width, height, static_cast<uint32_t>(seq.seed));
    Shaders shaders;
    DeviceState state;
    std::vector<uint8_t> vertices, indices;
    for (size_t i = 0; i < seq.steps.size(); ++i) {
        const Step& step = seq.steps[i];
        if (step.kind == Step::Resize) {
            // Posted draws may still write the old images, which are recorded next and freed when
            // the new ones take their place.
            pipeline::FinishDraws();
            Snapshot(*images, seq.resources, "before the reset of step " + std::to_string(i), out);
            width = step.width;
            height = step.height;
            images = std::make_unique<Images>(seq.resources, width, height,
                                              static_cast<uint32_t>(seq.seed + i));
            // The kept state still refers to the freed images. After two resets in a row, new
            // images could land at the same addresses and pass SameChoices, so the counter moves
            // here in any case.
            ++state.changeCounter;
            continue;
        }
        const DrawSpec& d = step.draw;
        DeviceState next;
        MakeState(d, *images, width, height, shaders, next);
        DWORD fvf = 0;
        const uint32_t stride = MakeVertices(d, *images, width, height, vertices, fvf);
        next.fvf = fvf;
        next.referenceDevice = reference;
        if (!SameChoices(state, next)) {
            // Taken before the assignment, which overwrites the counter with that of the fresh
            // state.
            const uint64_t counter = state.changeCounter + 1;
            state = next;
            state.changeCounter = counter;
        }
        // Bound anew for every draw, after the state may have been replaced, since the vector can
        // move when it grows. The change counter does not move for this.
        state.streams[0] =
            StreamBinding{vertices.data(), static_cast<uint32_t>(vertices.size()), 0, stride, 1};
        pipeline::DrawCall call;
        call.type = d.type;
        call.primitiveCount = d.primitives;
        if (d.indexed) {
            const uint32_t count = static_cast<uint32_t>(vertices.size() / stride);
            MakeIndices(d, count, indices);
            state.indices = IndexBinding{indices.data(), static_cast<uint32_t>(indices.size()),
                                         d.index32 ? D3DFMT_INDEX32 : D3DFMT_INDEX16};
            call.indexed = true;
            call.baseVertex = d.baseVertex;
            call.vertexCount = count;
        }
        if (pipeline::Draw(state, call) == pipeline::DrawStatus::Drawn) {
            ++out.drawn;
            // A draw may have written any bound target, so each one that is a texture gets a new
            // version and later draws that sample it can tell its content changed. A refused draw
            // leaves the versions alone. The cast is needed because views hold their container as
            // const.
            for (const ImageView& rt : state.renderTargets) {
                if (rt.container) {
                    const_cast<TextureView*>(rt.container)->contentVersion = FreshVersion();
                }
            }
        } else {
            ++out.refused;
        }
        // The buffer is rewritten for the next draw at once, as a dynamic buffer would be.
        std::fill(vertices.begin(), vertices.end(), uint8_t{0xCD});
        std::fill(indices.begin(), indices.end(), uint8_t{0xCD});
    }
    pipeline::FinishDraws();
    Snapshot(*images, seq.resources, "at the end", out);
    return out;
}

// Stops at the first image that differs. Only image bytes are compared; the drawn and refused
// counts are left to the caller.
std::string Compare(const Outcome& hal, const Outcome& ref) {
    if (hal.images.size() != ref.images.size()) {
        return "the runs took different numbers of snapshots";
    }
    for (size_t i = 0; i < hal.images.size(); ++i) {
        const auto& a = hal.images[i].bytes;
        const auto& b = ref.images[i].bytes;
        const testsupport::ByteDifference d = testsupport::CompareBytes(a, b);
        if (d.count == 0) {
            continue;
        }
        char text[160];
        // The first difference can lie past the end of the shorter image, where there is no pair
        // of bytes to print, so the sizes are given instead.
        if (d.first < a.size() && d.first < b.size()) {
            std::snprintf(text, sizeof text,
                          ": %zu bytes differ, the first at byte %zu (HAL %02x, REF %02x)", d.count,
                          d.first, a[d.first], b[d.first]);
        } else {
            std::snprintf(text, sizeof text, ": %zu bytes differ (HAL %zu bytes, REF %zu)", d.count,
                          a.size(), b.size());
        }
        return hal.images[i].name + text;
    }
    return {};
}

} // namespace pd::d3d9::difftest

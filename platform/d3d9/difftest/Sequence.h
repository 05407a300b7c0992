// The differential tester's model: a sequence of steps over a set of images (render targets,
// some of them textures that later draws sample, depth-stencil surfaces and sampled textures).
// A step draws with a state made of settings over the device's defaults, or resets the
// images to another size. The same sequence runs on HAL (with any number of raster threads)
// and on REF, which must give the same bytes.
#pragma once

#include "platform/d3d9/Direct3D9.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pd::d3d9::difftest {

struct TargetSpec {
    D3DFORMAT format = D3DFMT_X8R8G8B8;
    bool texture = false; // a render-target texture that draws may also sample
};

struct TextureSpec {
    D3DFORMAT format = D3DFMT_A8R8G8B8;
    uint32_t width = 16, height = 16, levels = 1;
};

struct Resources {
    uint32_t width = 64, height = 48;
    std::vector<TargetSpec> targets; // [0] is the back buffer
    std::vector<D3DFORMAT> depths;   // depth-stencil surfaces
    std::vector<TextureSpec> textures;
};

// One state value over the defaults: a render state, a texture stage state of stage `index`,
// or a sampler state of sampler `index`.
struct Setting {
    enum Kind : uint8_t { Render, Stage, Sampler };
    Kind kind = Render;
    uint8_t index = 0;
    DWORD state = 0, value = 0;
};

// What the vertices of a draw look like.
enum class Shape : uint8_t {
    Triangles, // anywhere, partly off the target
    Quads,     // screen-aligned quads, texel-aligned as text is
    Cover,     // two triangles over the whole target (large enough to be cut into bands)
};

struct ShaderSpec {
    int model = 0; // 0: none, 2 or 3
    uint32_t seed = 0;
};

struct DrawSpec {
    int target = 0;       // index into Resources::targets
    int depth = -1;       // index into Resources::depths, -1 none
    int extraTargets = 0; // targets after `target` bound as 1..3 (pixel shaders only)
    D3DPRIMITIVETYPE type = D3DPT_TRIANGLELIST;
    Shape shape = Shape::Triangles;
    uint32_t primitives = 1;
    bool pretransformed = true;
    int texSets = 0; // texture coordinate sets in the vertices, 0..8
    bool specular = false;
    bool normals = false; // transformed vertices: a normal each, and one directional light
    bool indexed = false; // through an index buffer (32-bit indices when index32)
    bool index32 = false;
    int baseVertex = 0;
    bool clipPlane = false; // one user clip plane (transformed vertices)
    uint32_t vertexSeed = 0;
    // Sampled images per stage: -1 none, below textures.size() a texture, else a target
    // texture (the index less textures.size()).
    int textures[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    ShaderSpec vs, ps;
    bool scissor = false;
    RECT scissorRect{};
    D3DVIEWPORT9 viewport{}; // Width 0: the whole target
    std::vector<Setting> settings;
};

struct Step {
    enum Kind : uint8_t { Draw, Resize };
    Kind kind = Draw;
    DrawSpec draw;      // Draw
    uint32_t width = 0; // Resize: the new size
    uint32_t height = 0;
};

struct Sequence {
    uint64_t seed = 0;
    Resources resources;
    std::vector<Step> steps;
};

// A readable account of a sequence, one step a line (for a failing seed's report).
std::string Describe(const Sequence& s);
const char* FormatName(D3DFORMAT format);

} // namespace pd::d3d9::difftest

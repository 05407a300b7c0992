// The state matrix of the fill-rate benchmark: a table of common pixel-pipeline states (target
// format, blending, alpha test, depth format and kind, fog, texture count and filter, fixed
// function or a ps_2_0 shader), a rig that applies one to a HAL device through the public API
// and draws full-target quads with it, and the reading of the fast-path registry that says which
// paths served a case and which of its stages fell to the general path.
#pragma once

#include "platform/d3d9/Direct3D9.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace pd::bench {

enum class Blend { Off, SrcAlpha, Add }; // Add: ONE/ONE
enum class Depth { None, Z, W };

struct StateCase {
    D3DFORMAT target;
    Blend blend;
    bool alphaTest;
    Depth depth;
    D3DFORMAT depthFormat; // D3DFMT_D16 or D3DFMT_D24S8; ignored without depth
    bool fog;              // linear table fog
    int textures;          // 0, 1 or 2
    D3DTEXTUREFILTERTYPE filter;
    bool pixelShader; // a ps_2_0 shader instead of the texture stages
};

const std::vector<StateCase>& StateCases();
// A short unique name such as "x8r8g8b8.opaque.d24-z.tex1-linear.ff".
std::string CaseName(const StateCase& c);

// Registry hits by path name, or declines by "path: reason".
using PathHits = std::map<std::string, uint64_t>;
PathHits SnapshotHits();
PathHits SnapshotDeclines();
// The entries that grew from `before` to `after`, with the growth.
PathHits HitsBetween(const PathHits& before, const PathHits& after);

// One stage a case needs and whether the registry's paths served it for all `draws`.
struct StageService {
    const char* stage;
    enum class By { Fast, Partly, General } by;
};
std::vector<StageService> ClassifyStages(const StateCase& c, const PathHits& hits, uint64_t draws);
// "texture-stages,fog" for the stages the general path took (wholly or partly); "" for none.
std::string GeneralStages(const std::vector<StageService>& stages);
// "ff-pixel-lanes 8, depth.d24 8; general: none".
std::string ServiceLine(const PathHits& hits, const std::vector<StageService>& stages);
// "point-block: fog x1, ..." for the declines of a case; "" for none.
std::string DeclineLine(const PathHits& declines);

// A headless window, a HAL device of the software rasteriser on it, and one case's target,
// depth buffer, textures and shader. Every call's HRESULT is checked; Ok() is false after the
// first failure, which Error() names.
class StateRig {
public:
    StateRig(UINT size, const StateCase& c);
    ~StateRig();
    StateRig(const StateRig&) = delete;
    StateRig& operator=(const StateRig&) = delete;

    bool Ok() const { return error_.empty(); }
    const std::string& Error() const { return error_; }
    // Clears the target and depth buffer (untimed work between iterations).
    void Clear();
    // `quads` full-target quads, each nearer than the one before, the depth varying across each.
    void DrawQuads(int quads);
    // Waits for the device's drawing to finish, by reading one pixel of the target back.
    void Finish();
    uint64_t PixelsPerQuad() const { return uint64_t{size_} * size_; }
    // The target's bytes, row after row (empty after a failure).
    std::vector<uint8_t> Pixels();
    // The device's reference count once released: 0 unless something leaked.
    ULONG ReleaseAll();

private:
    bool Check(HRESULT hr, const char* what);
    void CreateDevice();
    void CreateSurfaces();
    void CreateTextures();
    void ApplyStates();
    void ApplyTextureStages();
    void CreateShader();

    UINT size_;
    StateCase case_;
    std::string error_;
    HWND window_ = nullptr;
    IDirect3D9* d3d_ = nullptr;
    IDirect3DDevice9* device_ = nullptr;
    IDirect3DSurface9* target_ = nullptr;
    IDirect3DSurface9* depth_ = nullptr;
    IDirect3DTexture9* textures_[2] = {};
    IDirect3DPixelShader9* shader_ = nullptr;
};

} // namespace pd::bench

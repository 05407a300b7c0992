/*
 * Turns a sequence into text, so that a failing seed can be read without a debugger. Describe
 * writes the images on the first line and then the steps, leaving each draw to DescribeDraw, which
 * adds optional parts only when the draw uses them. The pieces are formatted by Line and appended
 * to one string. Enum values without a name here are printed as numbers.
 */
#include "platform/d3d9/difftest/Sequence.h"

#include <cstdio>

namespace pd::d3d9::difftest {
namespace {

// Formats one short piece. Output beyond 255 characters is cut off, so lists are added entry by
// entry instead of in one call. Arguments go straight to snprintf and must match the format, which
// is why callers cast DWORD and LONG values and pass c_str().
std::string Line(const char* format, auto... args) {
    char text[256];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

const char* SettingKind(Setting::Kind k) {
    return k == Setting::Render ? "rs" : k == Setting::Stage ? "tss" : "samp";
}

std::string DescribeDraw(const DrawSpec& d) {
    std::string out =
        Line("draw type %d x%u shape %d %s texsets %d%s target %d(+%d) depth %d "
             "vertices %u",
             static_cast<int>(d.type), d.primitives, static_cast<int>(d.shape),
             d.pretransformed ? "xyzrhw" : "xyz", d.texSets, d.specular ? " specular" : "",
             d.target, d.extraTargets, d.depth, d.vertexSeed);
    // An indexed draw with 32-bit indices and base 2 reads " indexed32 base 2".
    if (d.normals || d.indexed || d.clipPlane) {
        out +=
            Line("%s%s%s base %d%s", d.normals ? " normals+light" : "", d.indexed ? " indexed" : "",
                 d.index32 ? "32" : "", d.baseVertex, d.clipPlane ? " clipplane" : "");
    }
    // Model and seed are all that is needed to build the shader again, together with the draw's
    // inputs; model 0 means none is bound.
    if (d.vs.model || d.ps.model) {
        out += Line(" vs %d/%u ps %d/%u", d.vs.model, d.vs.seed, d.ps.model, d.ps.seed);
    }
    out += " textures";
    for (int t : d.textures) {
        out += Line(" %d", t);
    }
    if (d.scissor) {
        out += Line(" scissor (%ld,%ld)-(%ld,%ld)", static_cast<long>(d.scissorRect.left),
                    static_cast<long>(d.scissorRect.top), static_cast<long>(d.scissorRect.right),
                    static_cast<long>(d.scissorRect.bottom));
    }
    // This is the viewport as the draw asks for it. The runner takes the whole target instead when
    // it does not fit.
    if (d.viewport.Width) {
        out += Line(" viewport %u,%u %ux%u z %g-%g", static_cast<unsigned>(d.viewport.X),
                    static_cast<unsigned>(d.viewport.Y), static_cast<unsigned>(d.viewport.Width),
                    static_cast<unsigned>(d.viewport.Height), d.viewport.MinZ, d.viewport.MaxZ);
    }
    out += "\n   ";
    // A render state has no index and reads " rs 27=0x1"; a stage or sampler state names its slot,
    // as in " tss[1] 4=0x2". Values are in hexadecimal because some states carry the bits of a
    // float.
    for (const Setting& s : d.settings) {
        const std::string index = s.kind == Setting::Render ? "" : Line("[%d]", s.index);
        out += Line(" %s%s %d=0x%x", SettingKind(s.kind), index.c_str(), static_cast<int>(s.state),
                    static_cast<unsigned>(s.value));
    }
    return out;
}

} // namespace

// Returns string literals, so the caller frees nothing. A format not listed gives the plain word
// "format", which keeps the result usable in messages; the runner's snapshot names use it too.
const char* FormatName(D3DFORMAT format) {
    switch (format) {
    case D3DFMT_A8R8G8B8:
        return "A8R8G8B8";
    case D3DFMT_X8R8G8B8:
        return "X8R8G8B8";
    case D3DFMT_R5G6B5:
        return "R5G6B5";
    case D3DFMT_X1R5G5B5:
        return "X1R5G5B5";
    case D3DFMT_A1R5G5B5:
        return "A1R5G5B5";
    case D3DFMT_A4R4G4B4:
        return "A4R4G4B4";
    case D3DFMT_A2R10G10B10:
        return "A2R10G10B10";
    case D3DFMT_A2B10G10R10:
        return "A2B10G10R10";
    case D3DFMT_A8B8G8R8:
        return "A8B8G8R8";
    case D3DFMT_X8B8G8R8:
        return "X8B8G8R8";
    case D3DFMT_G16R16:
        return "G16R16";
    case D3DFMT_A16B16G16R16:
        return "A16B16G16R16";
    case D3DFMT_R16F:
        return "R16F";
    case D3DFMT_G16R16F:
        return "G16R16F";
    case D3DFMT_A16B16G16R16F:
        return "A16B16G16R16F";
    case D3DFMT_R32F:
        return "R32F";
    case D3DFMT_G32R32F:
        return "G32R32F";
    case D3DFMT_A32B32G32R32F:
        return "A32B32G32R32F";
    case D3DFMT_L8:
        return "L8";
    case D3DFMT_A8L8:
        return "A8L8";
    case D3DFMT_A8:
        return "A8";
    case D3DFMT_DXT1:
        return "DXT1";
    case D3DFMT_DXT3:
        return "DXT3";
    case D3DFMT_DXT5:
        return "DXT5";
    case D3DFMT_D16:
        return "D16";
    case D3DFMT_D24X8:
        return "D24X8";
    case D3DFMT_D24S8:
        return "D24S8";
    default:
        return "format";
    }
}

std::string Describe(const Sequence& s) {
    const Resources& r = s.resources;
    std::string out = Line("seed %llu: %ux%u targets", static_cast<unsigned long long>(s.seed),
                           r.width, r.height);
    for (const TargetSpec& t : r.targets) {
        out += Line(" %s%s", FormatName(t.format), t.texture ? "(texture)" : "");
    }
    out += " depths";
    for (D3DFORMAT f : r.depths) {
        out += Line(" %s", FormatName(f));
    }
    out += " textures";
    for (const TextureSpec& t : r.textures) {
        // A one-level texture reads " DXT1 16x16/1", the last number being its levels.
        out += Line(" %s %ux%u/%u", FormatName(t.format), t.width, t.height, t.levels);
    }
    out += "\n";
    for (size_t i = 0; i < s.steps.size(); ++i) {
        const Step& step = s.steps[i];
        // Steps count from 0, like the step numbers in the runner's snapshot names, so a reported
        // difference can be matched to its line.
        out += Line("  %zu: ", i);
        out += step.kind == Step::Resize ? Line("reset to %ux%u", step.width, step.height)
                                         : DescribeDraw(step.draw);
        out += "\n";
    }
    return out;
}

} // namespace pd::d3d9::difftest

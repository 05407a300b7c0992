// State blocks: the platform's state lists for CreateStateBlock, the masked copy between state
// sets, Capture and Apply.
#include "platform/d3d9/StateBlock.h"

#include "platform/d3d9/Device.h"
#include "platform/d3d9/Misuse.h"

#include <algorithm>
#include <cstring>

namespace pd::d3d9 {
namespace {

// Saves chosen parts of the device state and puts them back later. A StateMask tells which states
// a block covers, a StateSet holds their values, and TransferState copies the covered values from
// one set to another: Capture runs it from device to block, Apply from block to the device's
// current write target. The lists below feed StateMask::For, which builds the masks of the
// predefined block types. Bound objects are held both in the set's objects and in its plain state,
// and both entries are copied in the same step so that they keep agreeing.
constexpr DWORD kPixelRenderStates[] = {
    D3DRS_ZENABLE,
    D3DRS_FILLMODE,
    D3DRS_SHADEMODE,
    D3DRS_ZWRITEENABLE,
    D3DRS_ALPHATESTENABLE,
    D3DRS_LASTPIXEL,
    D3DRS_SRCBLEND,
    D3DRS_DESTBLEND,
    D3DRS_ZFUNC,
    D3DRS_ALPHAREF,
    D3DRS_ALPHAFUNC,
    D3DRS_DITHERENABLE,
    D3DRS_ALPHABLENDENABLE,
    D3DRS_FOGSTART,
    D3DRS_FOGEND,
    D3DRS_FOGDENSITY,
    D3DRS_STENCILENABLE,
    D3DRS_STENCILFAIL,
    D3DRS_STENCILZFAIL,
    D3DRS_STENCILPASS,
    D3DRS_STENCILFUNC,
    D3DRS_STENCILREF,
    D3DRS_STENCILMASK,
    D3DRS_STENCILWRITEMASK,
    D3DRS_TEXTUREFACTOR,
    D3DRS_WRAP0,
    D3DRS_WRAP1,
    D3DRS_WRAP2,
    D3DRS_WRAP3,
    D3DRS_WRAP4,
    D3DRS_WRAP5,
    D3DRS_WRAP6,
    D3DRS_WRAP7,
    D3DRS_WRAP8,
    D3DRS_WRAP9,
    D3DRS_WRAP10,
    D3DRS_WRAP11,
    D3DRS_WRAP12,
    D3DRS_WRAP13,
    D3DRS_WRAP14,
    D3DRS_WRAP15,
    D3DRS_COLORWRITEENABLE,
    D3DRS_BLENDOP,
    D3DRS_SCISSORTESTENABLE,
    D3DRS_SLOPESCALEDEPTHBIAS,
    D3DRS_ANTIALIASEDLINEENABLE,
    D3DRS_TWOSIDEDSTENCILMODE,
    D3DRS_CCW_STENCILFAIL,
    D3DRS_CCW_STENCILZFAIL,
    D3DRS_CCW_STENCILPASS,
    D3DRS_CCW_STENCILFUNC,
    D3DRS_COLORWRITEENABLE1,
    D3DRS_COLORWRITEENABLE2,
    D3DRS_COLORWRITEENABLE3,
    D3DRS_BLENDFACTOR,
    D3DRS_SRGBWRITEENABLE,
    D3DRS_DEPTHBIAS,
    D3DRS_SEPARATEALPHABLENDENABLE,
    D3DRS_SRCBLENDALPHA,
    D3DRS_DESTBLENDALPHA,
    D3DRS_BLENDOPALPHA,
};

// The three fog range states and D3DRS_SHADEMODE are in the pixel list too. Setting a mask bit
// twice changes nothing, so the lists may overlap.
constexpr DWORD kVertexRenderStates[] = {
    D3DRS_CULLMODE,
    D3DRS_FOGENABLE,
    D3DRS_FOGCOLOR,
    D3DRS_FOGTABLEMODE,
    D3DRS_FOGSTART,
    D3DRS_FOGEND,
    D3DRS_FOGDENSITY,
    D3DRS_RANGEFOGENABLE,
    D3DRS_AMBIENT,
    D3DRS_COLORVERTEX,
    D3DRS_FOGVERTEXMODE,
    D3DRS_CLIPPING,
    D3DRS_LIGHTING,
    D3DRS_LOCALVIEWER,
    D3DRS_EMISSIVEMATERIALSOURCE,
    D3DRS_AMBIENTMATERIALSOURCE,
    D3DRS_DIFFUSEMATERIALSOURCE,
    D3DRS_SPECULARMATERIALSOURCE,
    D3DRS_VERTEXBLEND,
    D3DRS_CLIPPLANEENABLE,
    D3DRS_POINTSIZE,
    D3DRS_POINTSIZE_MIN,
    D3DRS_POINTSPRITEENABLE,
    D3DRS_POINTSCALEENABLE,
    D3DRS_POINTSCALE_A,
    D3DRS_POINTSCALE_B,
    D3DRS_POINTSCALE_C,
    D3DRS_MULTISAMPLEANTIALIAS,
    D3DRS_MULTISAMPLEMASK,
    D3DRS_PATCHEDGESTYLE,
    D3DRS_POINTSIZE_MAX,
    D3DRS_INDEXEDVERTEXBLENDENABLE,
    D3DRS_TWEENFACTOR,
    D3DRS_POSITIONDEGREE,
    D3DRS_NORMALDEGREE,
    D3DRS_MINTESSELLATIONLEVEL,
    D3DRS_MAXTESSELLATIONLEVEL,
    D3DRS_ADAPTIVETESS_X,
    D3DRS_ADAPTIVETESS_Y,
    D3DRS_ADAPTIVETESS_Z,
    D3DRS_ADAPTIVETESS_W,
    D3DRS_ENABLEADAPTIVETESSELLATION,
    D3DRS_NORMALIZENORMALS,
    D3DRS_SPECULARENABLE,
    D3DRS_SHADEMODE,
};

constexpr DWORD kPixelStageStates[] = {
    D3DTSS_COLOROP,      D3DTSS_COLORARG1,    D3DTSS_COLORARG2,     D3DTSS_ALPHAOP,
    D3DTSS_ALPHAARG1,    D3DTSS_ALPHAARG2,    D3DTSS_BUMPENVMAT00,  D3DTSS_BUMPENVMAT01,
    D3DTSS_BUMPENVMAT10, D3DTSS_BUMPENVMAT11, D3DTSS_BUMPENVLSCALE, D3DTSS_BUMPENVLOFFSET,
    D3DTSS_COLORARG0,    D3DTSS_ALPHAARG0,    D3DTSS_RESULTARG,     D3DTSS_CONSTANT,
};

// These two steer texture coordinates, which is vertex work, while the other stage states belong
// to the pixel list.
constexpr DWORD kVertexStageStates[] = {D3DTSS_TEXCOORDINDEX, D3DTSS_TEXTURETRANSFORMFLAGS};

// Every render state value the device accepts (the enumeration has gaps).
bool KnownRenderState(DWORD s) {
    for (DWORD v : kPixelRenderStates) {
        if (v == s) {
            return true;
        }
    }
    for (DWORD v : kVertexRenderStates) {
        if (v == s) {
            return true;
        }
    }
    // This state is in neither list, so of the predefined block types only D3DSBT_ALL covers it.
    return s == D3DRS_DEBUGMONITORTOKEN;
}

// A count above N would make bitset::set throw.
template <size_t N> void SetAll(std::bitset<N>& b, size_t count = N) {
    for (size_t i = 0; i < count; ++i) {
        b.set(i);
    }
}

// Finds where the state keeps the matrix with transform number t. World matrices are numbered from
// 256, so 259 gives world[3]. Numbers that belong to no matrix give null.
const D3DMATRIX* Transform(const DeviceState& s, size_t t) {
    if (t == D3DTS_VIEW) {
        return &s.view;
    }
    if (t == D3DTS_PROJECTION) {
        return &s.projection;
    }
    if (t >= D3DTS_TEXTURE0 && t <= D3DTS_TEXTURE7) {
        return &s.textureTransforms[t - D3DTS_TEXTURE0];
    }
    if (t >= 256 && t < kTransformSlots) {
        return &s.world[t - 256];
    }
    return nullptr;
}

// Returns a copy, and an empty slot for an index past the end, so that reading never makes the
// source's list grow.
LightSlot LightOf(const DeviceState& s, DWORD index) {
    return index < s.lights.size() ? s.lights[index] : LightSlot{};
}

// Grows the list when needed: index 5 on an empty list creates six slots, of which the new ones
// are undefined. Growing can move the slots, so a reference from here is good only until the next
// growth.
LightSlot& LightSlotOf(DeviceState& s, DWORD index) {
    if (s.lights.size() <= index) {
        s.lights.resize(index + 1);
    }
    return s.lights[index];
}

} // namespace

// A white directional light shining along positive z, with everything else zero. It stands in when
// a light is enabled that was never set.
D3DLIGHT9 DefaultLight() {
    D3DLIGHT9 l{};
    l.Type = D3DLIGHT_DIRECTIONAL;
    l.Diffuse = {1.0f, 1.0f, 1.0f, 0.0f};
    l.Direction = {0.0f, 0.0f, 1.0f};
    return l;
}

// D3DSBT_ALL passes through both the pixel and the vertex branch, and the last branch then adds
// what neither partial type covers, such as textures, transforms and the viewport. The current
// state is consulted only for its lights.
StateMask StateMask::For(D3DSTATEBLOCKTYPE type, const DeviceState& current) {
    StateMask m;
    const bool all = type == D3DSBT_ALL;
    const bool pixel = all || type == D3DSBT_PIXELSTATE;
    const bool vertex = all || type == D3DSBT_VERTEXSTATE;
    if (pixel) {
        for (DWORD s : kPixelRenderStates) {
            m.renderStates.set(s);
        }
        for (auto& stage : m.stageStates) {
            for (DWORD s : kPixelStageStates) {
                stage.set(s);
            }
        }
        for (auto& sampler : m.samplerStates) {
            // Stops before D3DSAMP_DMAPOFFSET, which is vertex state and is set in the vertex
            // branch.
            for (DWORD s = D3DSAMP_ADDRESSU; s <= D3DSAMP_ELEMENTINDEX; ++s) {
                sampler.set(s);
            }
        }
        m.pixelShader = true;
        SetAll(m.psConstF);
        SetAll(m.psConstI);
        SetAll(m.psConstB);
    }
    if (vertex) {
        for (DWORD s : kVertexRenderStates) {
            m.renderStates.set(s);
        }
        for (auto& stage : m.stageStates) {
            for (DWORD s : kVertexStageStates) {
                stage.set(s);
            }
        }
        for (auto& sampler : m.samplerStates) {
            sampler.set(D3DSAMP_DMAPOFFSET);
        }
        // Takes in only lights that are defined at this moment. One defined later stays outside
        // the block, and neither Capture nor Apply will touch it.
        for (DWORD i = 0; i < current.lights.size(); ++i) {
            if (current.lights[i].defined) {
                m.lights.insert(i);
                m.lightEnables.insert(i);
            }
        }
        m.vertexShader = true;
        m.vertexLayout = true;
        m.nPatchMode = true;
        SetAll(m.vsConstF);
        SetAll(m.vsConstI);
        SetAll(m.vsConstB);
        // Just the stream frequencies are vertex state; the stream bindings join under D3DSBT_ALL.
        // The mask therefore tracks the two separately.
        SetAll(m.streamFrequencies);
    }
    if (all) {
        for (DWORD s = 0; s < D3DRS_COUNT_; ++s) {
            if (KnownRenderState(s)) {
                m.renderStates.set(s);
            }
        }
        for (auto& stage : m.stageStates) {
            for (DWORD s : kPixelStageStates) {
                stage.set(s);
            }
            for (DWORD s : kVertexStageStates) {
                stage.set(s);
            }
        }
        SetAll(m.textures);
        m.transforms.set(D3DTS_VIEW);
        m.transforms.set(D3DTS_PROJECTION);
        for (size_t t = D3DTS_TEXTURE0; t <= D3DTS_TEXTURE7; ++t) {
            m.transforms.set(t);
        }
        for (size_t t = 256; t < kTransformSlots; ++t) {
            m.transforms.set(t);
        }
        SetAll(m.clipPlanes);
        SetAll(m.streams);
        m.material = true;
        m.viewport = true;
        m.scissor = true;
        m.indices = true;
    }
    return m;
}

// Forms the union of both masks: nothing already covered is lost, and merging the same mask again
// has no effect.
void StateMask::Merge(const StateMask& o) {
    renderStates |= o.renderStates;
    for (size_t i = 0; i < D3DMAX_TEXTURE_STAGES_; ++i) {
        stageStates[i] |= o.stageStates[i];
    }
    for (size_t i = 0; i < DeviceState::kSamplerSlots; ++i) {
        samplerStates[i] |= o.samplerStates[i];
    }
    textures |= o.textures;
    transforms |= o.transforms;
    lights.insert(o.lights.begin(), o.lights.end());
    lightEnables.insert(o.lightEnables.begin(), o.lightEnables.end());
    clipPlanes |= o.clipPlanes;
    vsConstF |= o.vsConstF;
    vsConstI |= o.vsConstI;
    vsConstB |= o.vsConstB;
    psConstF |= o.psConstF;
    psConstI |= o.psConstI;
    psConstB |= o.psConstB;
    streams |= o.streams;
    streamFrequencies |= o.streamFrequencies;
    material |= o.material;
    viewport |= o.viewport;
    scissor |= o.scissor;
    vertexLayout |= o.vertexLayout;
    vertexShader |= o.vertexShader;
    pixelShader |= o.pixelShader;
    indices |= o.indices;
    nPatchMode |= o.nPatchMode;
}

namespace {

// Calls f(i) for every set bit i of `bits`, lowest first, at a cost that follows the bits set
// (a state block records a few dozen of several thousand states).
template <size_t N, typename F> void ForEachSet(const std::bitset<N>& bits, F&& f) {
    // These two members are extensions of the GNU standard library. They return N when no further
    // bit is set, which ends the loop, at once for an empty mask.
    for (size_t i = bits._Find_first(); i < N; i = bits._Find_next(i)) {
        f(i);
    }
}

} // namespace

// States outside the mask keep their value in the target, so a block can be applied over a state
// without disturbing the rest of it.
void TransferState(const StateSet& from, StateSet& to, const StateMask& m) {
    const DeviceState& f = from.state;
    DeviceState& t = to.state;
    ForEachSet(m.renderStates, [&](size_t i) { t.renderStates[i] = f.renderStates[i]; });
    for (size_t stage = 0; stage < D3DMAX_TEXTURE_STAGES_; ++stage) {
        ForEachSet(m.stageStates[stage], [&](size_t i) {
            t.textureStageStates[stage][i] = f.textureStageStates[stage][i];
        });
    }
    for (size_t slot = 0; slot < DeviceState::kSamplerSlots; ++slot) {
        ForEachSet(m.samplerStates[slot],
                   [&](size_t i) { t.samplerStates[slot][i] = f.samplerStates[slot][i]; });
    }
    ForEachSet(m.textures, [&](size_t slot) {
        to.objects.textures[slot] = from.objects.textures[slot];
        t.textures[slot] = f.textures[slot];
    });
    ForEachSet(m.transforms, [&](size_t i) {
        // The same number picks the same member on both sides, so a source that is found
        // guarantees a target. The cast only removes the const that the shared lookup adds, as t
        // itself can be written.
        if (const D3DMATRIX* src = Transform(f, i)) {
            *const_cast<D3DMATRIX*>(Transform(t, i)) = *src;
        }
    });
    // Copies the light and whether it is defined, but not whether it is enabled, because the mask
    // can cover one without the other.
    for (DWORD index : m.lights) {
        const LightSlot src = LightOf(f, index);
        LightSlot& dst = LightSlotOf(t, index);
        dst.light = src.light;
        dst.defined = src.defined;
    }
    // Has to follow the loop above, so that a light copied there counts as defined and keeps its
    // own values.
    for (DWORD index : m.lightEnables) {
        LightSlot& dst = LightSlotOf(t, index);
        dst.enabled = LightOf(f, index).enabled;
        // Enabling an undefined light gives it the default one. If a block covers just the
        // enabling of light 2 and the target has no light 2, slot 2 becomes the white directional
        // light and is switched on.
        if (!dst.defined && dst.enabled) {
            dst.light = DefaultLight();
            dst.defined = true;
        }
    }
    ForEachSet(m.clipPlanes,
               [&](size_t i) { std::copy(f.clipPlanes[i], f.clipPlanes[i] + 4, t.clipPlanes[i]); });
    if (m.material) {
        t.material = f.material;
    }
    if (m.viewport) {
        t.viewport = f.viewport;
    }
    if (m.scissor) {
        t.scissor = f.scissor;
    }
    // A vertex format code and a declaration are two ways to state one layout, so a single flag
    // moves them together; copying one alone could leave the target with two that disagree.
    if (m.vertexLayout) {
        to.objects.declaration = from.objects.declaration;
        t.fvf = f.fvf;
        t.declaration = f.declaration;
        t.declarationSet = f.declarationSet;
    }
    if (m.vertexShader) {
        to.objects.vertexShader = from.objects.vertexShader;
        t.vertexShader = f.vertexShader;
    }
    if (m.pixelShader) {
        to.objects.pixelShader = from.objects.pixelShader;
        t.pixelShader = f.pixelShader;
    }
    // Copying bytes by element size works for any register type here, including arrays, which
    // cannot be assigned.
    auto copyRegisters = [](const auto& mask, const auto& src, auto& dst) {
        ForEachSet(mask, [&](size_t i) { std::memcpy(&dst[i], &src[i], sizeof src[i]); });
    };
    copyRegisters(m.vsConstF, f.vsConstF, t.vsConstF);
    copyRegisters(m.vsConstI, f.vsConstI, t.vsConstI);
    copyRegisters(m.vsConstB, f.vsConstB, t.vsConstB);
    copyRegisters(m.psConstF, f.psConstF, t.psConstF);
    copyRegisters(m.psConstI, f.psConstI, t.psConstI);
    copyRegisters(m.psConstB, f.psConstB, t.psConstB);
    ForEachSet(m.streams, [&](size_t i) {
        to.objects.streams[i] = from.objects.streams[i];
        // The assignment below copies the whole stream entry, frequency included, so the target's
        // own frequency is saved and put back. If only the binding is covered, a target frequency
        // of 3 stays 3.
        const uint32_t frequency = t.streams[i].frequency;
        t.streams[i] = f.streams[i];
        t.streams[i].frequency = frequency;
    });
    ForEachSet(m.streamFrequencies,
               [&](size_t i) { t.streams[i].frequency = f.streams[i].frequency; });
    if (m.indices) {
        to.objects.indices = from.objects.indices;
        t.indices = f.indices;
    }
    if (m.nPatchMode) {
        t.nPatchSegments = f.nPatchSegments;
    }
}

StateBlock::StateBlock(Device* device, bool held) : Counted(device, held) {}

HRESULT StateBlock::GetDevice(IDirect3DDevice9** ppDevice) {
    return GiveOutDevice(OwnerDevice(), ppDevice);
}

// Refreshes the values of the states the mask already covers and never widens the mask. A
// D3DSBT_ALL block made with two lights defined does not pick up a third.
HRESULT StateBlock::Capture() {
    Device* device = OwnerDevice();
    // A block can outlive its device, and then there is no state to read.
    if (!device) {
        return Misuse("IDirect3DStateBlock9::Capture", "the device has been released");
    }
    TransferState(device->Current(), set, mask);
    return D3D_OK;
}

HRESULT StateBlock::Apply() {
    Device* device = OwnerDevice();
    if (!device) {
        return Misuse("IDirect3DStateBlock9::Apply", "the device has been released");
    }
    // The target is either the live device state, which comes without a mask, or a block being
    // recorded, which brings its own.
    Device::Target target = device->Writing();
    if (target.set == &set) {
        return Misuse("IDirect3DStateBlock9::Apply", "a block cannot be applied into itself");
    }
    TransferState(set, *target.set, mask);
    // During recording, the states just written become part of the recorded block, so its mask has
    // to grow by this one; otherwise they would be stored but never applied. Without a recording
    // the live state has changed, and the device is told through Touch.
    if (target.mask) {
        target.mask->Merge(mask);
    } else {
        device->Touch();
    }
    return D3D_OK;
}

} // namespace pd::d3d9

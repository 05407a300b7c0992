// Every state setter of the device and the getter beside it (pure devices included), the
// platform's default state, render-target bindings and state-block recording. A setter writes
// into Writing(): the recording state block while one is recorded (the device is untouched),
// the device otherwise (bumping the change counter the pipeline watches).
#include "platform/d3d9/Device.h"

#include "platform/d3d9/FormatSupport.h"
#include "platform/d3d9/Misuse.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pd::d3d9 {
namespace {

// Float-valued states are stored as raw bits in `DWORD` tables, so the value is copied bit for
// bit: 1.0f becomes 0x3F800000, where a cast would give 1. `memcpy` does this without breaking the
// aliasing rules.
DWORD FromFloat(float f) {
    DWORD v;
    std::memcpy(&v, &f, 4);
    return v;
}

// The empty braces zero all sixteen elements first; only the diagonal is then set.
D3DMATRIX Identity() {
    D3DMATRIX m{};
    m._11 = m._22 = m._33 = m._44 = 1.0f;
    return m;
}

// The numbering has gaps, so a range test is not enough. The lambda builds the set once, on the
// first call, and later calls only test a bit.
bool IsRenderState(DWORD s) {
    static const std::bitset<D3DRS_COUNT_> known = [] {
        std::bitset<D3DRS_COUNT_> b;
        for (DWORD v : {7,   8,   9,   14,  15,  16,  19,  20,  22,  23,  24,  25,  26,  27,  28,
                        29,  34,  35,  36,  37,  38,  48,  52,  53,  54,  55,  56,  57,  58,  59,
                        60,  136, 137, 139, 140, 141, 142, 143, 145, 146, 147, 148, 151, 152, 154,
                        155, 156, 157, 158, 159, 160, 161, 162, 163, 165, 166, 167, 168, 170, 171,
                        172, 173, 174, 175, 176, 178, 179, 180, 181, 182, 183, 184, 185, 186, 187,
                        188, 189, 190, 191, 192, 193, 194, 195, 206, 207, 208, 209}) {
            b.set(v);
        }
        // The sixteen wrap states sit in two separate runs of eight, which is why there are two
        // loops.
        for (DWORD v = D3DRS_WRAP0; v <= D3DRS_WRAP7; ++v) {
            b.set(v);
        }
        for (DWORD v = D3DRS_WRAP8; v <= D3DRS_WRAP15; ++v) {
            b.set(v);
        }
        return b;
    }();
    // The range test has to come first: `bitset::test` throws for a position beyond its size. It
    // also makes this function the bounds check for every index into `renderStates`.
    return s < D3DRS_COUNT_ && known.test(s);
}

// Stage states are sparse too. The ranges and single values skip the unused numbers between them,
// which still have entries in the table but cannot be set or read through the API.
bool IsStageState(DWORD t) {
    return (t >= D3DTSS_COLOROP && t <= D3DTSS_TEXCOORDINDEX) || t == D3DTSS_BUMPENVLSCALE ||
           t == D3DTSS_BUMPENVLOFFSET || t == D3DTSS_TEXTURETRANSFORMFLAGS ||
           (t >= D3DTSS_COLORARG0 && t <= D3DTSS_RESULTARG) || t == D3DTSS_CONSTANT;
}

// Sampler states are contiguous, so one range is enough; 0 lies below `D3DSAMP_ADDRESSU` and is
// refused.
bool IsSamplerState(DWORD t) {
    return t >= D3DSAMP_ADDRESSU && t <= D3DSAMP_DMAPOFFSET;
}

// Sampler (and texture stage) numbers to slots: 0-15, then D3DDMAPSAMPLER and the four vertex
// samplers. -1 for any other number.
int SamplerSlot(DWORD sampler) {
    if (sampler < DeviceState::kPixelSamplers) {
        return static_cast<int>(sampler);
    }
    // The platform numbers these samplers from 256, so 256 maps to slot 16, 257 to 17 and 260 to
    // 20. The numbers between 16 and 255 reach the -1 below.
    if (sampler >= D3DDMAPSAMPLER && sampler <= D3DVERTEXTEXTURESAMPLER3) {
        return static_cast<int>(DeviceState::kDmapSlot + (sampler - D3DDMAPSAMPLER));
    }
    return -1;
}

// Maps a transform number to its matrix inside the given state, so the same lookup serves the
// device and a recording block. Null means an unknown number, and the callers turn that into an
// error.
D3DMATRIX* TransformSlot(DeviceState& s, DWORD t) {
    if (t == D3DTS_VIEW) {
        return &s.view;
    }
    if (t == D3DTS_PROJECTION) {
        return &s.projection;
    }
    if (t >= D3DTS_TEXTURE0 && t <= D3DTS_TEXTURE7) {
        return &s.textureTransforms[t - D3DTS_TEXTURE0];
    }
    // World matrices take 256 numbers starting at 256: 256 is `world[0]` and 511 is `world[255]`.
    // The upper bound keeps the index inside the array.
    if (t >= 256 && t < 512) {
        return &s.world[t - 256];
    }
    return nullptr;
}

// Computes a times b in the platform's row-vector convention, so a vector multiplied by the result
// is transformed by a first and by b second. The result is a separate matrix, so the inputs are
// not overwritten midway.
D3DMATRIX Multiply(const D3DMATRIX& a, const D3DMATRIX& b) {
    D3DMATRIX r{};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) {
                sum += a.m[i][k] * b.m[k][j];
            }
            r.m[i][j] = sum;
        }
    }
    return r;
}

// Returns the slot for a light, growing the table when needed. Slots added in between start
// undefined and disabled, so setting light 5 in an empty table creates six slots of which five
// stay undefined. Callers limit the index to 0xFFFF first, which bounds the table at 65536 entries
// and keeps `index + 1` from wrapping. Growth can move the vector, so a returned reference must
// not be kept across another call.
LightSlot& LightAt(DeviceState& s, DWORD index) {
    if (s.lights.size() <= index) {
        s.lights.resize(index + 1);
    }
    return s.lights[index];
}

// The platform's documented defaults.
void FillDefaults(DeviceState& s, bool zBuffer) {
    // States without a line here, such as the wrap states, keep the zero they got from the fresh
    // `DeviceState`. The function therefore has to run on a newly constructed state, not on a used
    // one.
    DWORD* rs = s.renderStates;
    // The depth test starts enabled only when the device has an automatic depth-stencil surface.
    rs[D3DRS_ZENABLE] = zBuffer ? D3DZB_TRUE : D3DZB_FALSE;
    rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
    rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
    rs[D3DRS_ZWRITEENABLE] = TRUE;
    rs[D3DRS_ALPHATESTENABLE] = FALSE;
    rs[D3DRS_LASTPIXEL] = TRUE;
    rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
    rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
    rs[D3DRS_CULLMODE] = D3DCULL_CCW;
    rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
    rs[D3DRS_ALPHAREF] = 0;
    rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
    rs[D3DRS_DITHERENABLE] = FALSE;
    rs[D3DRS_ALPHABLENDENABLE] = FALSE;
    rs[D3DRS_FOGENABLE] = FALSE;
    rs[D3DRS_SPECULARENABLE] = FALSE;
    rs[D3DRS_FOGCOLOR] = 0;
    rs[D3DRS_FOGTABLEMODE] = D3DFOG_NONE;
    rs[D3DRS_FOGSTART] = FromFloat(0.0f);
    rs[D3DRS_FOGEND] = FromFloat(1.0f);
    rs[D3DRS_FOGDENSITY] = FromFloat(1.0f);
    rs[D3DRS_RANGEFOGENABLE] = FALSE;
    rs[D3DRS_STENCILENABLE] = FALSE;
    rs[D3DRS_STENCILFAIL] = D3DSTENCILOP_KEEP;
    rs[D3DRS_STENCILZFAIL] = D3DSTENCILOP_KEEP;
    rs[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
    rs[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
    rs[D3DRS_STENCILREF] = 0;
    rs[D3DRS_STENCILMASK] = 0xFFFFFFFF;
    rs[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFF;
    rs[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFF;
    rs[D3DRS_CLIPPING] = TRUE;
    rs[D3DRS_LIGHTING] = TRUE;
    rs[D3DRS_AMBIENT] = 0;
    rs[D3DRS_FOGVERTEXMODE] = D3DFOG_NONE;
    rs[D3DRS_COLORVERTEX] = TRUE;
    rs[D3DRS_LOCALVIEWER] = TRUE;
    rs[D3DRS_NORMALIZENORMALS] = FALSE;
    rs[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
    rs[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
    rs[D3DRS_AMBIENTMATERIALSOURCE] = D3DMCS_MATERIAL;
    rs[D3DRS_EMISSIVEMATERIALSOURCE] = D3DMCS_MATERIAL;
    rs[D3DRS_VERTEXBLEND] = D3DVBF_DISABLE;
    rs[D3DRS_CLIPPLANEENABLE] = 0;
    rs[D3DRS_POINTSIZE] = FromFloat(1.0f);
    rs[D3DRS_POINTSIZE_MIN] = FromFloat(1.0f);
    rs[D3DRS_POINTSPRITEENABLE] = FALSE;
    rs[D3DRS_POINTSCALEENABLE] = FALSE;
    rs[D3DRS_POINTSCALE_A] = FromFloat(1.0f);
    rs[D3DRS_POINTSCALE_B] = FromFloat(0.0f);
    rs[D3DRS_POINTSCALE_C] = FromFloat(0.0f);
    rs[D3DRS_MULTISAMPLEANTIALIAS] = TRUE;
    rs[D3DRS_MULTISAMPLEMASK] = 0xFFFFFFFF;
    rs[D3DRS_PATCHEDGESTYLE] = D3DPATCHEDGE_DISCRETE;
    rs[D3DRS_DEBUGMONITORTOKEN] = D3DDMT_ENABLE;
    rs[D3DRS_POINTSIZE_MAX] = FromFloat(64.0f);
    rs[D3DRS_INDEXEDVERTEXBLENDENABLE] = FALSE;
    // Four bits, one for each of red, green, blue and alpha, so all channels are written. Targets
    // 1 to 3 get the same mask further down.
    rs[D3DRS_COLORWRITEENABLE] = 0x0000000F;
    rs[D3DRS_TWEENFACTOR] = FromFloat(0.0f);
    rs[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
    rs[D3DRS_POSITIONDEGREE] = D3DDEGREE_CUBIC;
    rs[D3DRS_NORMALDEGREE] = D3DDEGREE_LINEAR;
    rs[D3DRS_SCISSORTESTENABLE] = FALSE;
    // Plain 0 is also the bit pattern of 0.0f, so this float state needs no conversion; the same
    // holds for `D3DRS_DEPTHBIAS` below.
    rs[D3DRS_SLOPESCALEDEPTHBIAS] = 0;
    rs[D3DRS_ANTIALIASEDLINEENABLE] = FALSE;
    rs[D3DRS_MINTESSELLATIONLEVEL] = FromFloat(1.0f);
    rs[D3DRS_MAXTESSELLATIONLEVEL] = FromFloat(1.0f);
    rs[D3DRS_ADAPTIVETESS_X] = FromFloat(0.0f);
    rs[D3DRS_ADAPTIVETESS_Y] = FromFloat(0.0f);
    rs[D3DRS_ADAPTIVETESS_Z] = FromFloat(1.0f);
    rs[D3DRS_ADAPTIVETESS_W] = FromFloat(0.0f);
    rs[D3DRS_ENABLEADAPTIVETESSELLATION] = FALSE;
    rs[D3DRS_TWOSIDEDSTENCILMODE] = FALSE;
    rs[D3DRS_CCW_STENCILFAIL] = D3DSTENCILOP_KEEP;
    rs[D3DRS_CCW_STENCILZFAIL] = D3DSTENCILOP_KEEP;
    rs[D3DRS_CCW_STENCILPASS] = D3DSTENCILOP_KEEP;
    rs[D3DRS_CCW_STENCILFUNC] = D3DCMP_ALWAYS;
    rs[D3DRS_COLORWRITEENABLE1] = 0x0000000F;
    rs[D3DRS_COLORWRITEENABLE2] = 0x0000000F;
    rs[D3DRS_COLORWRITEENABLE3] = 0x0000000F;
    rs[D3DRS_BLENDFACTOR] = 0xFFFFFFFF;
    rs[D3DRS_SRGBWRITEENABLE] = 0;
    rs[D3DRS_DEPTHBIAS] = 0;
    rs[D3DRS_SEPARATEALPHABLENDENABLE] = FALSE;
    rs[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
    rs[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
    rs[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;

    for (DWORD stage = 0; stage < D3DMAX_TEXTURE_STAGES_; ++stage) {
        DWORD* t = s.textureStageStates[stage];
        // Only stage 0 is active by default. It modulates the texture colour with the current
        // colour and takes its alpha from the texture; stages from 1 on are disabled.
        t[D3DTSS_COLOROP] = stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        t[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
        t[D3DTSS_COLORARG2] = D3DTA_CURRENT;
        t[D3DTSS_ALPHAOP] = stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        t[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        t[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        t[D3DTSS_BUMPENVMAT00] = FromFloat(0.0f);
        t[D3DTSS_BUMPENVMAT01] = FromFloat(0.0f);
        t[D3DTSS_BUMPENVMAT10] = FromFloat(0.0f);
        t[D3DTSS_BUMPENVMAT11] = FromFloat(0.0f);
        // Each stage reads the texture coordinate set with its own number, so stage 2 uses set 2.
        t[D3DTSS_TEXCOORDINDEX] = stage;
        t[D3DTSS_BUMPENVLSCALE] = FromFloat(0.0f);
        t[D3DTSS_BUMPENVLOFFSET] = FromFloat(0.0f);
        t[D3DTSS_TEXTURETRANSFORMFLAGS] = D3DTTFF_DISABLE;
        t[D3DTSS_COLORARG0] = D3DTA_CURRENT;
        t[D3DTSS_ALPHAARG0] = D3DTA_CURRENT;
        t[D3DTSS_RESULTARG] = D3DTA_CURRENT;
        t[D3DTSS_CONSTANT] = 0;
    }
    // All 21 slots get the same values, the displacement-map and vertex samplers included.
    for (DWORD slot = 0; slot < DeviceState::kSamplerSlots; ++slot) {
        DWORD* sm = s.samplerStates[slot];
        sm[D3DSAMP_ADDRESSU] = D3DTADDRESS_WRAP;
        sm[D3DSAMP_ADDRESSV] = D3DTADDRESS_WRAP;
        sm[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
        sm[D3DSAMP_BORDERCOLOR] = 0;
        sm[D3DSAMP_MAGFILTER] = D3DTEXF_POINT;
        sm[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
        sm[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
        sm[D3DSAMP_MIPMAPLODBIAS] = 0;
        sm[D3DSAMP_MAXMIPLEVEL] = 0;
        sm[D3DSAMP_MAXANISOTROPY] = 1;
        sm[D3DSAMP_SRGBTEXTURE] = 0;
        sm[D3DSAMP_ELEMENTINDEX] = 0;
        sm[D3DSAMP_DMAPOFFSET] = 256;
    }
    const D3DMATRIX identity = Identity();
    for (D3DMATRIX& m : s.world) {
        m = identity;
    }
    s.view = identity;
    s.projection = identity;
    for (D3DMATRIX& m : s.textureTransforms) {
        m = identity;
    }
    // A default `StreamBinding` has no data and a frequency of 1; 0 would not be a setting that
    // `SetStreamSourceFreq` accepts.
    for (StreamBinding& b : s.streams) {
        b = StreamBinding{};
    }
}

} // namespace

// ---- Default state and render-target bindings ---------------------------------------------------

void Device::SetDefaultState() {
    // The counter is saved because the assignment of a fresh state below sets it to zero.
    // Restarting from zero could bring back a value the pipeline has already seen for a different
    // state.
    const uint64_t counter = current_.state.changeCounter;
    // Drops the references to bound textures, buffers, shaders and the declaration. The views in
    // the old state still point at those objects until the state is replaced just below, so
    // nothing may read the state in between.
    current_.objects = BoundObjects{};
    DeviceState& s = current_.state;
    s = DeviceState{};
    FillDefaults(s, static_cast<bool>(autoDepthStencil_));
    // A mixed-mode device therefore starts with software vertex processing off and can switch
    // later through `SetSoftwareVertexProcessing`.
    s.softwareVertexProcessing = (behaviorFlags_ & D3DCREATE_SOFTWARE_VERTEXPROCESSING) != 0;
    s.referenceDevice = type_ == D3DDEVTYPE_REF;
    // The surfaces are held in `renderTargets_`, outside the bound objects cleared above, so they
    // survive the reset. Only their views have to be put back into the new state.
    for (UINT i = 0; i < DeviceState::kRenderTargets; ++i) {
        s.renderTargets[i] = renderTargets_[i] ? renderTargets_[i]->View() : ImageView{};
    }
    s.depthStencil = depthStencil_ ? depthStencil_->View() : ImageView{};
    s.changeCounter = counter + 1;
    // Runs last because it takes the size from render target 0, whose view was restored a few
    // lines above.
    ResetViewportToTarget();
}

// Makes the viewport and the scissor cover render target 0 with the full 0 to 1 depth range. It
// writes to the device state directly, without asking `Writing()`. With no target bound, the width
// and height are 0 and both rectangles are empty.
void Device::ResetViewportToTarget() {
    DeviceState& s = current_.state;
    const ImageView& rt = s.renderTargets[0];
    s.viewport = {0, 0, rt.width, rt.height, 0.0f, 1.0f};
    s.scissor = {0, 0, static_cast<LONG>(rt.width), static_cast<LONG>(rt.height)};
    Touch();
}

// Keeps the owning reference and the pipeline's view in step. It checks nothing: `SetRenderTarget`
// validates the index and the surface before calling. A null surface stores an empty view, whose
// null bits mean that the slot has no target.
void Device::BindRenderTarget(UINT index, Surface* surface) {
    renderTargets_[index].reset(surface);
    current_.state.renderTargets[index] = surface ? surface->View() : ImageView{};
    Touch();
}

// Depth-stencil counterpart of `BindRenderTarget`: the reference and the view change together, and
// the counter moves even when the same surface is bound again.
void Device::BindDepthStencil(Surface* surface) {
    depthStencil_.reset(surface);
    current_.state.depthStencil = surface ? surface->View() : ImageView{};
    Touch();
}

// A null mask is how setters recognise a write to the device. With a mask they mark which state
// was written and leave the counter alone; without one they call `Touch()` when the pipeline's
// choices may be affected.
Device::Target Device::Writing() {
    if (recording_) {
        return {&recording_->set, &recording_->mask};
    }
    return {&current_, nullptr};
}

// Render targets do not go through `Writing()`: the binding takes effect on the device at once,
// even during recording.
HRESULT Device::SetRenderTarget(DWORD index, IDirect3DSurface9* target) {
    // Two limits: the cap is what the device offers, the constant is the size of the arrays
    // indexed below.
    if (index >= caps_.NumSimultaneousRTs || index >= DeviceState::kRenderTargets) {
        return Misuse("SetRenderTarget", "index beyond the simultaneous targets");
    }
    // The cast gives null both for a null argument and for an object that is not a `Surface`, so
    // the branch below looks at `target` again to tell them apart. Null is accepted for slots 1
    // and up, where it unbinds.
    auto* surface = dynamic_cast<Surface*>(target);
    if (!surface) {
        if (target || index == 0) {
            return Misuse("SetRenderTarget", "render target 0 cannot be null");
        }
        BindRenderTarget(index, nullptr);
        return D3D_OK;
    }
    if (surface->OwnerDevice() != this || !(surface->Desc().Usage & D3DUSAGE_RENDERTARGET)) {
        return Misuse("SetRenderTarget", "not a render target of this device");
    }
    BindRenderTarget(index, surface);
    // Only target 0 determines the viewport and scissor; binding slots 1 to 3 leaves both as they
    // are.
    if (index == 0) {
        ResetViewportToTarget(); // as the platform does, on the device even while recording
    }
    return D3D_OK;
}

HRESULT Device::GetRenderTarget(DWORD index, IDirect3DSurface9** target) {
    if (!target) {
        return Misuse("GetRenderTarget", "null pointer");
    }
    *target = nullptr;
    if (index >= DeviceState::kRenderTargets) {
        return Misuse("GetRenderTarget", "index out of range");
    }
    // An empty slot is reported as `D3DERR_NOTFOUND`, not as misuse, and the result stays null.
    if (!renderTargets_[index]) {
        return D3DERR_NOTFOUND;
    }
    *target = GiveOut<IDirect3DSurface9>(renderTargets_[index].get());
    return D3D_OK;
}

// Null is valid and unbinds the surface. A non-null argument must be a `Surface` of this device
// created with depth-stencil usage. Like render targets, the change bypasses any recording.
HRESULT Device::SetDepthStencilSurface(IDirect3DSurface9* zs) {
    auto* surface = dynamic_cast<Surface*>(zs);
    if (zs && (!surface || surface->OwnerDevice() != this ||
               !(surface->Desc().Usage & D3DUSAGE_DEPTHSTENCIL))) {
        return Misuse("SetDepthStencilSurface", "not a depth-stencil surface of this device");
    }
    BindDepthStencil(surface);
    return D3D_OK;
}

HRESULT Device::GetDepthStencilSurface(IDirect3DSurface9** zs) {
    if (!zs) {
        return Misuse("GetDepthStencilSurface", "null pointer");
    }
    *zs = nullptr;
    if (!depthStencil_) {
        return D3DERR_NOTFOUND;
    }
    *zs = GiveOut<IDirect3DSurface9>(depthStencil_.get());
    return D3D_OK;
}

// ---- Transforms, viewport, material, lights, clip planes ---------------------------------------

HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* matrix) {
    Target t = Writing();
    D3DMATRIX* slot = TransformSlot(t.set->state, type);
    if (!slot || !matrix) {
        return Misuse("SetTransform", "unknown transform or null matrix");
    }
    // Has to be computed before the copy, which would make both sides equal. The comparison is
    // bitwise, so replacing 0.0f with -0.0f counts as a change, and storing an identical NaN does
    // not.
    const bool changed = std::memcmp(slot, matrix, sizeof(D3DMATRIX)) != 0;
    *slot = *matrix;
    // In a recording the number is marked even when the value equals what the block already holds:
    // the mask tells which transforms were set, not which differ.
    if (t.mask) {
        t.mask->transforms.set(type);
    } else if (changed) {
        Touch();
    }
    return D3D_OK;
}

HRESULT Device::GetTransform(D3DTRANSFORMSTATETYPE type, D3DMATRIX* matrix) {
    // Like the other getters, this reads the device state, so a value set during a recording does
    // not show up here.
    D3DMATRIX* slot = TransformSlot(current_.state, type);
    if (!slot || !matrix) {
        return Misuse("GetTransform", "unknown transform or null matrix");
    }
    *matrix = *slot;
    return D3D_OK;
}

HRESULT Device::MultiplyTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* matrix) {
    D3DMATRIX* current = TransformSlot(current_.state, type);
    if (!current || !matrix) {
        return Misuse("MultiplyTransform", "unknown transform or null matrix");
    }
    // The new matrix goes on the left, so with row vectors it is applied before the transform
    // already in place. Passing the product to `SetTransform` reuses its change test and its
    // counter handling.
    const D3DMATRIX product = Multiply(*matrix, *current);
    return SetTransform(type, &product);
}

HRESULT Device::SetViewport(const D3DVIEWPORT9* vp) {
    if (!vp) {
        return Misuse("SetViewport", "null viewport");
    }
    // The limits come from the device's current render target 0, also when the viewport is going
    // into a recorded block.
    const ImageView& rt = current_.state.renderTargets[0];
    // The last two size tests catch unsigned wrap-around: X = 0xFFFFFFF0 with Width = 0x20 sums to
    // 0x10, which fits any target of 16 pixels or more, but 0x10 is less than X and so fails. The
    // depth tests are written as negated ranges so that NaN, for which every comparison is false,
    // is refused as well.
    if (vp->Width == 0 || vp->Height == 0 || vp->X + vp->Width > rt.width ||
        vp->Y + vp->Height > rt.height || vp->X + vp->Width < vp->X || vp->Y + vp->Height < vp->Y ||
        !(vp->MinZ >= 0.0f && vp->MinZ <= 1.0f) || !(vp->MaxZ >= 0.0f && vp->MaxZ <= 1.0f)) {
        return Misuse("SetViewport", "viewport outside render target 0 or depth outside [0, 1]");
    }
    // Taken after validation, so a refused viewport changes neither the device nor the block.
    Target t = Writing();
    const bool changed = std::memcmp(&t.set->state.viewport, vp, sizeof(D3DVIEWPORT9)) != 0;
    t.set->state.viewport = *vp;
    if (t.mask) {
        t.mask->viewport = true;
    } else if (changed) {
        Touch();
    }
    return D3D_OK;
}

HRESULT Device::GetViewport(D3DVIEWPORT9* vp) {
    if (!vp) {
        return Misuse("GetViewport", "null viewport");
    }
    *vp = current_.state.viewport;
    return D3D_OK;
}

HRESULT Device::SetMaterial(const D3DMATERIAL9* material) {
    if (!material) {
        return Misuse("SetMaterial", "null material");
    }
    Target t = Writing();
    // Both sides are plain blocks of floats, so a bytewise comparison is enough to avoid
    // invalidating the pipeline's cached choices when the same material is set again.
    const bool changed = std::memcmp(&t.set->state.material, material, sizeof(D3DMATERIAL9)) != 0;
    t.set->state.material = *material;
    if (t.mask) {
        t.mask->material = true;
    } else if (changed) {
        Touch();
    }
    return D3D_OK;
}

HRESULT Device::GetMaterial(D3DMATERIAL9* material) {
    if (!material) {
        return Misuse("GetMaterial", "null material");
    }
    *material = current_.state.material;
    return D3D_OK;
}

// Validates by light type: spot and directional lights need a non-zero direction, point and spot
// lights a range. Fields that a type does not use are not checked.
HRESULT Device::SetLight(DWORD index, const D3DLIGHT9* light) {
    if (!light || light->Type < D3DLIGHT_POINT || light->Type > D3DLIGHT_DIRECTIONAL) {
        return Misuse("SetLight", "null light or unknown type");
    }
    if (light->Type != D3DLIGHT_POINT) {
        const D3DVECTOR& d = light->Direction;
        if (d.x == 0.0f && d.y == 0.0f && d.z == 0.0f) {
            return Misuse("SetLight", "a directional or spot light needs a direction");
        }
    }
    // Negating `>=` also refuses a NaN range, which `Range < 0.0f` would let through.
    if (light->Type != D3DLIGHT_DIRECTIONAL && !(light->Range >= 0.0f)) {
        return Misuse("SetLight", "negative range");
    }
    // The table is dense, so the highest index decides its size. This limit stops one large index
    // from allocating a huge vector.
    if (index > 0xFFFF) {
        return Misuse("SetLight", "light index out of range");
    }
    Target t = Writing();
    LightSlot& slot = LightAt(t.set->state, index);
    slot.light = *light;
    slot.defined = true;
    if (t.mask) {
        t.mask->lights.insert(index);
    } else {
        // Lights are not compared with the old value, so setting an identical light still moves
        // the counter.
        Touch();
    }
    return D3D_OK;
}

HRESULT Device::GetLight(DWORD index, D3DLIGHT9* light) {
    const std::vector<LightSlot>& lights = current_.state.lights;
    // Growth in `LightAt` leaves undefined slots below the new index, so being inside the table is
    // not enough; the slot must have been defined too.
    if (!light || index >= lights.size() || !lights[index].defined) {
        return Misuse("GetLight", "light not defined or null pointer");
    }
    *light = lights[index].light;
    return D3D_OK;
}

HRESULT Device::LightEnable(DWORD index, BOOL enable) {
    if (index > 0xFFFF) {
        return Misuse("LightEnable", "light index out of range");
    }
    Target t = Writing();
    LightSlot& slot = LightAt(t.set->state, index);
    slot.enabled = enable != FALSE;
    // A recording takes only the enable flag and its mask bit, then returns before the step below
    // that would define a default light.
    if (t.mask) {
        t.mask->lightEnables.insert(index);
        return D3D_OK;
    }
    // The test does not look at `enable`: disabling an undefined light defines it as well, so
    // `GetLightEnable` succeeds for that index afterwards and reports `FALSE`.
    if (!slot.defined) {
        // Enabling an undefined light defines the platform's default light there.
        slot.light = DefaultLight();
        slot.defined = true;
    }
    Touch();
    return D3D_OK;
}

HRESULT Device::GetLightEnable(DWORD index, BOOL* enable) {
    const std::vector<LightSlot>& lights = current_.state.lights;
    if (!enable || index >= lights.size() || !lights[index].defined) {
        return Misuse("GetLightEnable", "light not defined or null pointer");
    }
    *enable = lights[index].enabled ? TRUE : FALSE;
    return D3D_OK;
}

HRESULT Device::SetClipPlane(DWORD index, const float* plane) {
    // The cap is the only bound on the index here, so it must not exceed `D3DMAXUSERCLIPPLANES`,
    // the number of rows in the table.
    if (!plane || index >= caps_.MaxUserClipPlanes) {
        return Misuse("SetClipPlane", "index out of range or null plane");
    }
    Target t = Writing();
    // Copies the four plane coefficients; the caller must supply at least four floats.
    std::copy(plane, plane + 4, t.set->state.clipPlanes[index]);
    if (t.mask) {
        t.mask->clipPlanes.set(index);
    } else {
        Touch();
    }
    return D3D_OK;
}

HRESULT Device::GetClipPlane(DWORD index, float* plane) {
    if (!plane || index >= caps_.MaxUserClipPlanes) {
        return Misuse("GetClipPlane", "index out of range or null plane");
    }
    std::copy(current_.state.clipPlanes[index], current_.state.clipPlanes[index] + 4, plane);
    return D3D_OK;
}

// ---- Render, texture-stage and sampler states --------------------------------------------------

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
    // Also the bounds check for the table access below, since `IsRenderState` refuses every number
    // from `D3DRS_COUNT_` up.
    if (!IsRenderState(state)) {
        return Misuse("SetRenderState", "unknown render state");
    }
    Target t = Writing();
    // Compared before the store. Setting a state to the value it already has leaves the counter
    // alone, so redundant calls do not cost the pipeline its cached choices.
    const bool changed = t.set->state.renderStates[state] != value;
    t.set->state.renderStates[state] = value;
    if (t.mask) {
        t.mask->renderStates.set(state);
    } else if (changed) {
        Touch();
    }
    return D3D_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) {
    if (!IsRenderState(state) || !value) {
        return Misuse("GetRenderState", "unknown render state or null value");
    }
    *value = current_.state.renderStates[state];
    return D3D_OK;
}

HRESULT Device::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
    // The stage is tested against the number of rows, and `IsStageState` keeps the type inside the
    // columns.
    if (stage >= D3DMAX_TEXTURE_STAGES_ || !IsStageState(type)) {
        return Misuse("SetTextureStageState", "stage out of range or unknown state");
    }
    Target t = Writing();
    const bool changed = t.set->state.textureStageStates[stage][type] != value;
    t.set->state.textureStageStates[stage][type] = value;
    if (t.mask) {
        t.mask->stageStates[stage].set(type);
    } else if (changed) {
        Touch();
    }
    return D3D_OK;
}

HRESULT Device::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) {
    if (stage >= D3DMAX_TEXTURE_STAGES_ || !IsStageState(type) || !value) {
        return Misuse("GetTextureStageState", "stage out of range, unknown state or null value");
    }
    *value = current_.state.textureStageStates[stage][type];
    return D3D_OK;
}

HRESULT Device::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
    // The table, the mask and the bound textures are all indexed by this slot, never by the API's
    // sampler number: sampler 257 is stored under slot 17.
    const int slot = SamplerSlot(sampler);
    if (slot < 0 || !IsSamplerState(type)) {
        return Misuse("SetSamplerState", "unknown sampler or state");
    }
    Target t = Writing();
    const bool changed = t.set->state.samplerStates[slot][type] != value;
    t.set->state.samplerStates[slot][type] = value;
    if (t.mask) {
        t.mask->samplerStates[slot].set(type);
    } else if (changed) {
        Touch();
    }
    return D3D_OK;
}

HRESULT Device::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) {
    // Uses the same mapping as the setter, so a value written through sampler 258 is read back
    // from slot 18.
    const int slot = SamplerSlot(sampler);
    if (slot < 0 || !IsSamplerState(type) || !value) {
        return Misuse("GetSamplerState", "unknown sampler or state, or null value");
    }
    *value = current_.state.samplerStates[slot][type];
    return D3D_OK;
}

HRESULT Device::SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) {
    const int slot = SamplerSlot(stage);
    if (slot < 0) {
        return Misuse("SetTexture", "unknown sampler");
    }
    auto* resource = dynamic_cast<TextureResource*>(texture);
    if (texture && (!resource || resource->OwnerDevice() != this)) {
        return Misuse("SetTexture", "not a texture of this device");
    }
    // Leaves default and managed as the only pools whose textures can be bound. A null texture
    // skips the test and unbinds the slot.
    if (resource && resource->Pool() != D3DPOOL_DEFAULT && resource->Pool() != D3DPOOL_MANAGED) {
        return Misuse("SetTexture", "system-memory and scratch textures cannot be sampled");
    }
    Target t = Writing();
    // The pipeline reads a bound texture's images at every draw; what it chooses once per
    // state depends only on whether a texture is bound and of which type.
    const TextureView* before = t.set->state.textures[slot];
    const TextureView* after = resource ? &resource->View() : nullptr;
    // Changed means going between bound and unbound, or to another type: replacing one 2D texture
    // with another leaves the counter alone, replacing it with a cube texture moves it. This has
    // to be worked out before the reset below, which may drop the last reference to the old
    // texture, and `before->type` reads from that texture's view.
    const bool changed = (before == nullptr) != (after == nullptr) ||
                         (before && after && before->type != after->type);
    // The object reference keeps the texture alive while the raw view pointer on the next line is
    // in use, so the two must always change together.
    t.set->objects.textures[slot].reset(resource);
    t.set->state.textures[slot] = after;
    if (t.mask) {
        t.mask->textures.set(static_cast<size_t>(slot));
    } else if (changed) {
        Touch();
    }
    return D3D_OK;
}

HRESULT Device::GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) {
    const int slot = SamplerSlot(stage);
    if (slot < 0 || !texture) {
        return Misuse("GetTexture", "unknown sampler or null pointer");
    }
    TextureResource* bound = current_.objects.textures[slot].get();
    *texture = nullptr;
    if (bound) {
        // The reference is added before the pointer is handed out; the caller owns it and must
        // release it. An empty slot returns success with a null result.
        bound->AddRefCom();
        *texture = bound->Interface();
    }
    return D3D_OK;
}

HRESULT Device::SetScissorRect(const RECT* rect) {
    if (!rect) {
        return Misuse("SetScissorRect", "null rectangle");
    }
    Target t = Writing();
    t.set->state.scissor = *rect;
    if (t.mask) {
        t.mask->scissor = true;
    } else {
        // The rectangle is not compared with the old one, so each call outside a recording moves
        // the counter.
        Touch();
    }
    return D3D_OK;
}

HRESULT Device::GetScissorRect(RECT* rect) {
    if (!rect) {
        return Misuse("GetScissorRect", "null rectangle");
    }
    *rect = current_.state.scissor;
    return D3D_OK;
}

HRESULT Device::SetSoftwareVertexProcessing(BOOL software) {
    const bool mixed = (behaviorFlags_ & D3DCREATE_MIXED_VERTEXPROCESSING) != 0;
    const bool swOnly = (behaviorFlags_ & D3DCREATE_SOFTWARE_VERTEXPROCESSING) != 0;
    // On a device that is not mixed, the request must match the mode fixed at creation: a hardware
    // device accepts `FALSE` as a harmless repeat and refuses `TRUE`.
    if (!mixed && (software != FALSE) != swOnly) {
        return Misuse("SetSoftwareVertexProcessing", "only mixed devices can switch");
    }
    // Written to the device directly, so the switch is not captured by a recording.
    current_.state.softwareVertexProcessing = software != FALSE;
    Touch();
    return D3D_OK;
}

BOOL Device::GetSoftwareVertexProcessing() {
    return current_.state.softwareVertexProcessing ? TRUE : FALSE;
}

HRESULT Device::SetNPatchMode(float segments) {
    // Written as a negated comparison so that NaN is refused together with negative values; 0 is
    // accepted.
    if (!(segments >= 0.0f)) {
        return Misuse("SetNPatchMode", "negative segment count");
    }
    Target t = Writing();
    t.set->state.nPatchSegments = segments;
    if (t.mask) {
        t.mask->nPatchMode = true;
    } else {
        Touch();
    }
    return D3D_OK;
}

float Device::GetNPatchMode() {
    return current_.state.nPatchSegments;
}

// ---- Vertex layout, shaders and constants -------------------------------------------------------

VertexDeclaration* Device::FvfDeclaration(DWORD fvf) {
    if (fvf == 0) {
        return nullptr;
    }
    auto it = fvfDeclarations_.find(fvf);
    if (it != fvfDeclarations_.end()) {
        return it->second.get();
    }
    std::vector<D3DVERTEXELEMENT9> elements;
    DeclarationFromFvf(fvf, &elements);
    auto* decl = new VertexDeclaration(this, std::move(elements), fvf, false);
    fvfDeclarations_[fvf].reset(decl);
    return decl;
}

// Shared end of `SetFVF` and `SetVertexDeclaration`. The declaration itself tells which kind of
// layout it is: a non-zero `Fvf()` means it came from `FvfDeclaration`, so binding such an object
// through `SetVertexDeclaration` restores the vertex format too. A null declaration clears both
// kinds.
void Device::SetVertexLayout(Target& t, VertexDeclaration* declaration) {
    DeviceState& s = t.set->state;
    t.set->objects.declaration.reset(declaration);
    const DWORD fvf = declaration ? declaration->Fvf() : 0;
    const bool declarationSet = declaration && fvf == 0;
    // Two declarations with the same elements are the same layout to the pipeline.
    static const std::vector<D3DVERTEXELEMENT9> kNone;
    const std::vector<D3DVERTEXELEMENT9>& elements = declaration ? declaration->Elements() : kNone;
    // The emptiness test keeps `memcmp` away from the data pointers of empty vectors, which may be
    // null. The sizes are compared first, so the byte count is valid for both arrays.
    const bool same =
        s.fvf == fvf && s.declarationSet == declarationSet &&
        s.declaration.size() == elements.size() &&
        (elements.empty() || std::memcmp(s.declaration.data(), elements.data(),
                                         elements.size() * sizeof(D3DVERTEXELEMENT9)) == 0);
    // Skipping the copy for an equal layout saves the vector assignment. The object reference
    // above has changed all the same, so `GetVertexDeclaration` returns the object set last.
    if (!same) {
        s.fvf = fvf;
        s.declaration = elements;
        s.declarationSet = declarationSet;
    }
    if (t.mask) {
        t.mask->vertexLayout = true;
    } else if (!same) {
        Touch();
    }
}

HRESULT Device::SetFVF(DWORD fvf) {
    if (!IsValidFvf(fvf)) {
        return Misuse("SetFVF", "invalid vertex format");
    }
    Target t = Writing();
    SetVertexLayout(t, FvfDeclaration(fvf));
    return D3D_OK;
}

HRESULT Device::GetFVF(DWORD* fvf) {
    if (!fvf) {
        return Misuse("GetFVF", "null pointer");
    }
    *fvf = current_.state.fvf;
    return D3D_OK;
}

HRESULT Device::SetVertexDeclaration(IDirect3DVertexDeclaration9* decl) {
    // Null is allowed and removes the layout; a foreign object or one from another device is
    // refused before anything is written.
    auto* declaration = dynamic_cast<VertexDeclaration*>(decl);
    if (decl && (!declaration || declaration->OwnerDevice() != this)) {
        return Misuse("SetVertexDeclaration", "not a declaration of this device");
    }
    Target t = Writing();
    SetVertexLayout(t, declaration);
    return D3D_OK;
}

HRESULT Device::GetVertexDeclaration(IDirect3DVertexDeclaration9** decl) {
    if (!decl) {
        return Misuse("GetVertexDeclaration", "null pointer");
    }
    *decl = GiveOut<IDirect3DVertexDeclaration9>(current_.objects.declaration.get());
    return D3D_OK;
}

HRESULT Device::SetVertexShader(IDirect3DVertexShader9* shader) {
    auto* vs = dynamic_cast<VertexShader*>(shader);
    if (shader && (!vs || vs->OwnerDevice() != this)) {
        return Misuse("SetVertexShader", "not a vertex shader of this device");
    }
    Target t = Writing();
    t.set->objects.vertexShader.reset(vs);
    const ShaderBinding binding = vs ? vs->Binding() : ShaderBinding{};
    // Only pointer values are compared, so this works although the reset above may already have
    // freed the old shader. The new shader existed while the old one was still held, so their
    // addresses cannot coincide.
    const bool changed = t.set->state.vertexShader.tokens != binding.tokens ||
                         t.set->state.vertexShader.program != binding.program;
    // A default binding has null tokens, which the pipeline reads as fixed-function vertex
    // processing.
    t.set->state.vertexShader = binding;
    if (t.mask) {
        t.mask->vertexShader = true;
    } else if (changed) {
        Touch();
    }
    return D3D_OK;
}

HRESULT Device::GetVertexShader(IDirect3DVertexShader9** shader) {
    if (!shader) {
        return Misuse("GetVertexShader", "null pointer");
    }
    *shader = GiveOut<IDirect3DVertexShader9>(current_.objects.vertexShader.get());
    return D3D_OK;
}

// Follows the same steps as `SetVertexShader`: take the reference, compare the binding's pointers,
// store the binding, then mark the mask or move the counter.
HRESULT Device::SetPixelShader(IDirect3DPixelShader9* shader) {
    auto* ps = dynamic_cast<PixelShader*>(shader);
    if (shader && (!ps || ps->OwnerDevice() != this)) {
        return Misuse("SetPixelShader", "not a pixel shader of this device");
    }
    Target t = Writing();
    t.set->objects.pixelShader.reset(ps);
    const ShaderBinding binding = ps ? ps->Binding() : ShaderBinding{};
    const bool changed = t.set->state.pixelShader.tokens != binding.tokens ||
                         t.set->state.pixelShader.program != binding.program;
    t.set->state.pixelShader = binding;
    if (t.mask) {
        t.mask->pixelShader = true;
    } else if (changed) {
        Touch();
    }
    return D3D_OK;
}

HRESULT Device::GetPixelShader(IDirect3DPixelShader9** shader) {
    if (!shader) {
        return Misuse("GetPixelShader", "null pointer");
    }
    *shader = GiveOut<IDirect3DPixelShader9>(current_.objects.pixelShader.get());
    return D3D_OK;
}

namespace {

// Shader constants: registers of N components, bounds-checked, marked in the recording mask.
template <class T, size_t Registers, size_t Components, size_t Bits>
HRESULT WriteConstants(const char* call, T (&table)[Registers][Components], std::bitset<Bits>* mask,
                       UINT start, const T* data, UINT count) {
    // Subtracting instead of adding avoids overflow: with 256 registers, start 250 accepts 6 but
    // not 7, and start 1 with count 0xFFFFFFFF fails, although the sum would wrap to 0. The first
    // test keeps the subtraction from going below zero. Start 256 with count 0 passes and copies
    // nothing.
    if (!data || start > Registers || count > Registers - start) {
        return Misuse(call, "registers out of range or null data");
    }
    // `count` is in registers, so it is scaled by the components: 3 float registers of 4
    // components copy 48 bytes.
    std::memcpy(table[start], data, sizeof(T) * Components * count);
    // The mask is null when the device is the target; in a recording, each register written is
    // marked separately.
    if (mask) {
        for (UINT i = 0; i < count; ++i) {
            mask->set(start + i);
        }
    }
    return D3D_OK;
}

// Uses the same limits as `WriteConstants`, so a range that can be written can also be read back.
template <class T, size_t Registers, size_t Components>
HRESULT ReadConstants(const char* call, const T (&table)[Registers][Components], UINT start,
                      T* data, UINT count) {
    if (!data || start > Registers || count > Registers - start) {
        return Misuse(call, "registers out of range or null data");
    }
    std::memcpy(data, table[start], sizeof(T) * Components * count);
    return D3D_OK;
}

template <size_t Registers, size_t Bits>
HRESULT WriteBools(const char* call, BOOL (&table)[Registers], std::bitset<Bits>* mask, UINT start,
                   const BOOL* data, UINT count) {
    if (!data || start > Registers || count > Registers - start) {
        return Misuse(call, "registers out of range or null data");
    }
    for (UINT i = 0; i < count; ++i) {
        // Any non-zero input is stored as `TRUE`, so a caller who writes 5 reads back 1. This is
        // why booleans are copied one at a time and not with `memcpy`.
        table[start + i] = data[i] ? TRUE : FALSE;
        if (mask) {
            mask->set(start + i);
        }
    }
    return D3D_OK;
}

// Values come back as the 0 or 1 that `WriteBools` stored. Each boolean register is a single
// `BOOL`, so the table has one dimension and does not fit the templates above.
template <size_t Registers>
HRESULT ReadBools(const char* call, const BOOL (&table)[Registers], UINT start, BOOL* data,
                  UINT count) {
    if (!data || start > Registers || count > Registers - start) {
        return Misuse(call, "registers out of range or null data");
    }
    std::copy(table + start, table + start + count, data);
    return D3D_OK;
}

} // namespace

// Constants are read at every draw: writing them leaves the pipeline's choices valid.
#define PD_CONSTANT_SETTER(Name, Table, MaskField, Type, Writer)                                   \
    HRESULT Device::Name(UINT start, const Type* data, UINT count) {                               \
        Target t = Writing();                                                                      \
        const HRESULT hr = Writer(#Name, t.set->state.Table,                                       \
                                  t.mask ? &t.mask->MaskField : nullptr, start, data, count);      \
        return hr;                                                                                 \
    }

// Each line defines one setter; its name also becomes the call name in misuse reports. The
// register count is deduced from the table, so float constants are limited to 256 registers for
// vertex shaders and 224 for pixel shaders without either number appearing here.
PD_CONSTANT_SETTER(SetVertexShaderConstantF, vsConstF, vsConstF, float, WriteConstants)
PD_CONSTANT_SETTER(SetVertexShaderConstantI, vsConstI, vsConstI, int, WriteConstants)
PD_CONSTANT_SETTER(SetVertexShaderConstantB, vsConstB, vsConstB, BOOL, WriteBools)
PD_CONSTANT_SETTER(SetPixelShaderConstantF, psConstF, psConstF, float, WriteConstants)
PD_CONSTANT_SETTER(SetPixelShaderConstantI, psConstI, psConstI, int, WriteConstants)
PD_CONSTANT_SETTER(SetPixelShaderConstantB, psConstB, psConstB, BOOL, WriteBools)
#undef PD_CONSTANT_SETTER

HRESULT Device::GetVertexShaderConstantF(UINT start, float* data, UINT count) {
    // The constant getters pass the device's tables directly, so values written during a recording
    // are not visible through them.
    return ReadConstants("GetVertexShaderConstantF", current_.state.vsConstF, start, data, count);
}
HRESULT Device::GetVertexShaderConstantI(UINT start, int* data, UINT count) {
    return ReadConstants("GetVertexShaderConstantI", current_.state.vsConstI, start, data, count);
}
HRESULT Device::GetVertexShaderConstantB(UINT start, BOOL* data, UINT count) {
    return ReadBools("GetVertexShaderConstantB", current_.state.vsConstB, start, data, count);
}
HRESULT Device::GetPixelShaderConstantF(UINT start, float* data, UINT count) {
    return ReadConstants("GetPixelShaderConstantF", current_.state.psConstF, start, data, count);
}
HRESULT Device::GetPixelShaderConstantI(UINT start, int* data, UINT count) {
    return ReadConstants("GetPixelShaderConstantI", current_.state.psConstI, start, data, count);
}
HRESULT Device::GetPixelShaderConstantB(UINT start, BOOL* data, UINT count) {
    return ReadBools("GetPixelShaderConstantB", current_.state.psConstB, start, data, count);
}

// ---- Streams and indices -----------------------------------------------------------------------

HRESULT Device::SetStreamSource(UINT stream, IDirect3DVertexBuffer9* data, UINT offset,
                                UINT stride) {
    auto* vb = dynamic_cast<VertexBuffer*>(data);
    // The offset must be a multiple of 4 and the stride within the cap. A null buffer is accepted
    // and unbinds the stream, but its offset and stride are still checked and stored.
    if (stream >= DeviceState::kStreams || (data && (!vb || vb->OwnerDevice() != this)) ||
        stride > caps_.MaxStreamStride || offset % 4 != 0) {
        return Misuse("SetStreamSource", "bad stream, buffer, offset or stride");
    }
    Target t = Writing();
    // The reference held here keeps the buffer alive for as long as the raw data pointer below is
    // in the binding.
    t.set->objects.streams[stream].reset(vb);
    // The fields are assigned one by one, not replaced by a fresh binding, because `frequency`
    // belongs to `SetStreamSourceFreq` and must survive a change of buffer.
    StreamBinding& b = t.set->state.streams[stream];
    b.data = vb ? vb->Data() : nullptr;
    b.size = vb ? vb->Length() : 0;
    b.offset = offset;
    b.stride = stride;
    // The pipeline reads stream bindings at every draw: nothing it chose depends on them.
    if (t.mask) {
        t.mask->streams.set(stream);
    }
    return D3D_OK;
}

HRESULT Device::GetStreamSource(UINT stream, IDirect3DVertexBuffer9** data, UINT* offset,
                                UINT* stride) {
    if (stream >= DeviceState::kStreams || !data || !offset || !stride) {
        return Misuse("GetStreamSource", "bad stream or null pointer");
    }
    const StreamBinding& b = current_.state.streams[stream];
    *data = GiveOut<IDirect3DVertexBuffer9>(current_.objects.streams[stream].get());
    *offset = b.offset;
    *stride = b.stride;
    return D3D_OK;
}

HRESULT Device::SetStreamSourceFreq(UINT stream, UINT setting) {
    // The two top bits say what kind of stream it is and the rest is a count:
    // `D3DSTREAMSOURCE_INDEXEDDATA | 100` splits into the indexed flag and 100. A plain setting of
    // 1, the default, has no flag and a count of 1.
    const UINT kind = setting & (D3DSTREAMSOURCE_INDEXEDDATA | D3DSTREAMSOURCE_INSTANCEDATA);
    const UINT count = setting & ~(D3DSTREAMSOURCE_INDEXEDDATA | D3DSTREAMSOURCE_INSTANCEDATA);
    // Refuses a zero count, both flags at once, and instance data on stream 0.
    if (stream >= DeviceState::kStreams || count == 0 ||
        kind == (D3DSTREAMSOURCE_INDEXEDDATA | D3DSTREAMSOURCE_INSTANCEDATA) ||
        (stream == 0 && kind == D3DSTREAMSOURCE_INSTANCEDATA)) {
        return Misuse("SetStreamSourceFreq", "bad stream or setting");
    }
    Target t = Writing();
    t.set->state.streams[stream].frequency = setting;
    if (t.mask) {
        t.mask->streamFrequencies.set(stream);
    } else {
        // Unlike the buffer binding of the same stream, a frequency setting moves the counter,
        // whether or not the value differs.
        Touch();
    }
    return D3D_OK;
}

HRESULT Device::GetStreamSourceFreq(UINT stream, UINT* setting) {
    if (stream >= DeviceState::kStreams || !setting) {
        return Misuse("GetStreamSourceFreq", "bad stream or null pointer");
    }
    *setting = current_.state.streams[stream].frequency;
    return D3D_OK;
}

HRESULT Device::SetIndices(IDirect3DIndexBuffer9* data) {
    auto* ib = dynamic_cast<IndexBuffer*>(data);
    if (data && (!ib || ib->OwnerDevice() != this)) {
        return Misuse("SetIndices", "not an index buffer of this device");
    }
    Target t = Writing();
    // Takes the reference before the raw pointer is published in the binding, as for streams.
    t.set->objects.indices.reset(ib);
    IndexBinding& b = t.set->state.indices;
    b.data = ib ? ib->Data() : nullptr;
    b.size = ib ? ib->Length() : 0;
    // With no buffer the format returns to `D3DFMT_INDEX16`, the same value a default binding has.
    b.format = ib ? ib->Format() : D3DFMT_INDEX16;
    // Read at every draw, like the streams.
    if (t.mask) {
        t.mask->indices = true;
    }
    return D3D_OK;
}

HRESULT Device::GetIndices(IDirect3DIndexBuffer9** data) {
    if (!data) {
        return Misuse("GetIndices", "null pointer");
    }
    *data = GiveOut<IDirect3DIndexBuffer9>(current_.objects.indices.get());
    return D3D_OK;
}

// ---- State blocks ------------------------------------------------------------------------------

HRESULT Device::BeginStateBlock() {
    if (recording_) {
        return Misuse("BeginStateBlock", "already recording");
    }
    // From this point `Writing()` sends the setters that use it to the new block, until
    // `EndStateBlock` clears `recording_`. The device holds the block itself meanwhile, hence
    // `false` here and `true` in `CreateStateBlock`, where the object goes directly to the caller.
    recording_.reset(new StateBlock(this, false));
    return D3D_OK;
}

HRESULT Device::EndStateBlock(IDirect3DStateBlock9** block) {
    // A null argument fails here without ending the recording, so the caller can try again with a
    // valid pointer.
    if (!block) {
        return Misuse("EndStateBlock", "null pointer");
    }
    *block = nullptr;
    if (!recording_) {
        return Misuse("EndStateBlock", "not recording");
    }
    *block = GiveOut<IDirect3DStateBlock9>(recording_.get());
    // The caller's pointer is given out before the device lets go of its own reference; in the
    // opposite order the block could be destroyed before it was handed over. Clearing `recording_`
    // also makes the setters write to the device again.
    recording_.reset();
    return D3D_OK;
}

HRESULT Device::CreateStateBlock(D3DSTATEBLOCKTYPE type, IDirect3DStateBlock9** block) {
    if (!block) {
        return Misuse("CreateStateBlock", "null pointer");
    }
    *block = nullptr;
    if (type != D3DSBT_ALL && type != D3DSBT_PIXELSTATE && type != D3DSBT_VERTEXSTATE) {
        return Misuse("CreateStateBlock", "unknown type");
    }
    // Refused during a recording, so the snapshot below is only taken while setters are writing to
    // the device.
    if (recording_) {
        return Misuse("CreateStateBlock", "a state block is being recorded");
    }
    auto* sb = new StateBlock(this, true);
    // The mask is chosen from the block type and the current device state, and it is in place
    // before `Capture` runs.
    sb->mask = StateMask::For(type, current_.state);
    sb->Capture();
    *block = sb;
    return D3D_OK;
}

} // namespace pd::d3d9

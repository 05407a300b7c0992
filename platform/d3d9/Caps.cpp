// The device capabilities. Every bit set here is a promise the pipeline keeps: what is not
// implemented is not claimed (no multisampling, no patches beyond the displacement-map lookup
// with N-patch mode, no sRGB conversion, no gamma ramps), and the reference device says
// nothing about rendering nothing (D3DPMISCCAPS_NULLREFERENCE stays clear: it renders all).
#include "platform/d3d9/Caps.h"

#include "platform/d3d9/Settings.h"
#include "platform/d3d9/pipeline/Workers.h"

#include <algorithm>
#include <cfloat>

namespace pd::d3d9 {

// Builds the capability record for a device type and says which types exist and how many threads
// they draw with. The record starts at zero, is filled with the same values for HAL and REF, and
// then passes through the test settings' editor if there is one. Device::Create tests its flags
// against the result, and the device keeps that copy to validate later presentation parameters, so
// a change here can alter which devices may be created.
bool IsAvailableDeviceType(D3DDEVTYPE type) {
    return type == D3DDEVTYPE_HAL || type == D3DDEVTYPE_REF;
}

unsigned RasterizerThreads(D3DDEVTYPE type) {
    // The HAL spreads large draws over the pipeline's workers; the reference device draws on
    // the calling thread alone.
    return type == D3DDEVTYPE_HAL ? static_cast<unsigned>(pipeline::WorkerThreads()) : 1;
}

D3DCAPS9 DeviceCaps(UINT adapter, D3DDEVTYPE type) {
    // Zero-initialised, so a field or bit that is not set below reads as unsupported. The type
    // affects only DeviceType and what the editor is told.
    D3DCAPS9 c{};
    c.DeviceType = type;
    c.AdapterOrdinal = adapter;
    c.Caps = 0;
    // D3DCAPS2_FULLSCREENGAMMA is left out to agree with Device::SetGammaRamp, which stores the
    // ramp without changing frames.
    c.Caps2 = D3DCAPS2_DYNAMICTEXTURES | D3DCAPS2_CANAUTOGENMIPMAP;
    c.Caps3 = D3DCAPS3_ALPHA_FULLSCREEN_FLIP_OR_DISCARD | D3DCAPS3_COPY_TO_VIDMEM |
              D3DCAPS3_COPY_TO_SYSTEMMEM;
    // D3DPRESENT_INTERVAL_DEFAULT is zero, so it has no bit to list here.
    c.PresentationIntervals = D3DPRESENT_INTERVAL_IMMEDIATE | D3DPRESENT_INTERVAL_ONE |
                              D3DPRESENT_INTERVAL_TWO | D3DPRESENT_INTERVAL_THREE |
                              D3DPRESENT_INTERVAL_FOUR;
    c.CursorCaps = D3DCURSORCAPS_COLOR;
    // Device::Create reads two of these bits. Without D3DDEVCAPS_HWTRANSFORMANDLIGHT it accepts
    // software vertex processing alone, and without D3DDEVCAPS_PUREDEVICE it refuses the
    // pure-device flag. An editor that clears them can therefore exercise those refusals.
    c.DevCaps = D3DDEVCAPS_EXECUTESYSTEMMEMORY | D3DDEVCAPS_EXECUTEVIDEOMEMORY |
                D3DDEVCAPS_TLVERTEXSYSTEMMEMORY | D3DDEVCAPS_TLVERTEXVIDEOMEMORY |
                D3DDEVCAPS_TEXTURESYSTEMMEMORY | D3DDEVCAPS_TEXTUREVIDEOMEMORY |
                D3DDEVCAPS_DRAWPRIMTLVERTEX | D3DDEVCAPS_CANRENDERAFTERFLIP |
                D3DDEVCAPS_DRAWPRIMITIVES2 | D3DDEVCAPS_DRAWPRIMITIVES2EX |
                D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_HWRASTERIZATION | D3DDEVCAPS_PUREDEVICE;
    c.PrimitiveMiscCaps = D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW |
                          D3DPMISCCAPS_CULLCCW | D3DPMISCCAPS_COLORWRITEENABLE |
                          D3DPMISCCAPS_CLIPTLVERTS | D3DPMISCCAPS_TSSARGTEMP |
                          D3DPMISCCAPS_BLENDOP | D3DPMISCCAPS_INDEPENDENTWRITEMASKS |
                          D3DPMISCCAPS_PERSTAGECONSTANT | D3DPMISCCAPS_FOGANDSPECULARALPHA |
                          D3DPMISCCAPS_SEPARATEALPHABLEND | D3DPMISCCAPS_MRTINDEPENDENTBITDEPTHS |
                          D3DPMISCCAPS_MRTPOSTPIXELSHADERBLENDING | D3DPMISCCAPS_FOGVERTEXCLAMPED;
    // Neither anisotropy nor dithering is claimed. The missing anisotropy bit goes with
    // MaxAnisotropy of 1 and with filter masks that hold point and linear only.
    c.RasterCaps = D3DPRASTERCAPS_ZTEST | D3DPRASTERCAPS_FOGVERTEX | D3DPRASTERCAPS_FOGTABLE |
                   D3DPRASTERCAPS_MIPMAPLODBIAS | D3DPRASTERCAPS_FOGRANGE | D3DPRASTERCAPS_WBUFFER |
                   D3DPRASTERCAPS_WFOG | D3DPRASTERCAPS_ZFOG | D3DPRASTERCAPS_COLORPERSPECTIVE |
                   D3DPRASTERCAPS_SCISSORTEST | D3DPRASTERCAPS_SLOPESCALEDEPTHBIAS |
                   D3DPRASTERCAPS_DEPTHBIAS;
    // Depth and alpha tests share this mask of all eight comparisons, so removing one here removes
    // it from both.
    const DWORD allCmp = D3DPCMPCAPS_NEVER | D3DPCMPCAPS_LESS | D3DPCMPCAPS_EQUAL |
                         D3DPCMPCAPS_LESSEQUAL | D3DPCMPCAPS_GREATER | D3DPCMPCAPS_NOTEQUAL |
                         D3DPCMPCAPS_GREATEREQUAL | D3DPCMPCAPS_ALWAYS;
    c.ZCmpCaps = allCmp;
    c.AlphaCmpCaps = allCmp;
    // Source and destination share one mask. The single BLENDFACTOR bit stands for both the
    // constant factor and its inverse.
    const DWORD allBlend =
        D3DPBLENDCAPS_ZERO | D3DPBLENDCAPS_ONE | D3DPBLENDCAPS_SRCCOLOR |
        D3DPBLENDCAPS_INVSRCCOLOR | D3DPBLENDCAPS_SRCALPHA | D3DPBLENDCAPS_INVSRCALPHA |
        D3DPBLENDCAPS_DESTALPHA | D3DPBLENDCAPS_INVDESTALPHA | D3DPBLENDCAPS_DESTCOLOR |
        D3DPBLENDCAPS_INVDESTCOLOR | D3DPBLENDCAPS_SRCALPHASAT | D3DPBLENDCAPS_BOTHSRCALPHA |
        D3DPBLENDCAPS_BOTHINVSRCALPHA | D3DPBLENDCAPS_BLENDFACTOR;
    c.SrcBlendCaps = allBlend;
    c.DestBlendCaps = allBlend;
    c.ShadeCaps = D3DPSHADECAPS_COLORGOURAUDRGB | D3DPSHADECAPS_SPECULARGOURAUDRGB |
                  D3DPSHADECAPS_ALPHAGOURAUDBLEND | D3DPSHADECAPS_FOGGOURAUD;
    // Non-power-of-two sizes are fully supported: no POW2 restriction bits.
    c.TextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_ALPHA |
                    D3DPTEXTURECAPS_PROJECTED | D3DPTEXTURECAPS_CUBEMAP |
                    D3DPTEXTURECAPS_VOLUMEMAP | D3DPTEXTURECAPS_MIPMAP |
                    D3DPTEXTURECAPS_MIPVOLUMEMAP | D3DPTEXTURECAPS_MIPCUBEMAP;
    // One mask serves 2D, cube and volume textures. Vertex textures have their own narrower field
    // further down.
    const DWORD filters = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR |
                          D3DPTFILTERCAPS_MIPFPOINT | D3DPTFILTERCAPS_MIPFLINEAR |
                          D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
    c.TextureFilterCaps = filters;
    c.CubeTextureFilterCaps = filters;
    c.VolumeTextureFilterCaps = filters;
    // Volume textures report the same modes as the others. INDEPENDENTUV means that U and V may
    // use different modes.
    const DWORD address = D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_MIRROR | D3DPTADDRESSCAPS_CLAMP |
                          D3DPTADDRESSCAPS_BORDER | D3DPTADDRESSCAPS_INDEPENDENTUV |
                          D3DPTADDRESSCAPS_MIRRORONCE;
    c.TextureAddressCaps = address;
    c.VolumeTextureAddressCaps = address;
    // D3DLINECAPS_ANTIALIAS is not among the bits, so antialiased lines are not offered.
    c.LineCaps = D3DLINECAPS_TEXTURE | D3DLINECAPS_ZTEST | D3DLINECAPS_BLEND |
                 D3DLINECAPS_ALPHACMP | D3DLINECAPS_FOG;
    c.MaxTextureWidth = 8192;
    c.MaxTextureHeight = 8192;
    c.MaxVolumeExtent = 2048;
    c.MaxTextureRepeat = 8192;
    // Equal to the largest width and height, so even an 8192 x 1 texture is within the ratio.
    c.MaxTextureAspectRatio = 8192;
    // One means no anisotropic filtering. Raising it would also need the anisotropic bits in the
    // filter and raster caps.
    c.MaxAnisotropy = 1;
    c.MaxVertexW = 1e10f;
    c.GuardBandLeft = -1e8f;
    c.GuardBandTop = -1e8f;
    c.GuardBandRight = 1e8f;
    c.GuardBandBottom = 1e8f;
    c.ExtentsAdjust = 0.0f;
    // TWOSIDED lets front and back faces have separate stencil operations. The other bits are the
    // eight operations themselves.
    c.StencilCaps = D3DSTENCILCAPS_KEEP | D3DSTENCILCAPS_ZERO | D3DSTENCILCAPS_REPLACE |
                    D3DSTENCILCAPS_INCRSAT | D3DSTENCILCAPS_DECRSAT | D3DSTENCILCAPS_INVERT |
                    D3DSTENCILCAPS_INCR | D3DSTENCILCAPS_DECR | D3DSTENCILCAPS_TWOSIDED;
    // The low 16 bits of this field are a number, not flags: eight texture coordinate sets. With
    // the point-size flag the value is 0x00100008.
    c.FVFCaps = 8 | D3DFVFCAPS_PSIZE;
    // Lists the fixed-function texture operations except the two bump environment map ones,
    // BUMPENVMAP and BUMPENVMAPLUMINANCE.
    c.TextureOpCaps = D3DTEXOPCAPS_DISABLE | D3DTEXOPCAPS_SELECTARG1 | D3DTEXOPCAPS_SELECTARG2 |
                      D3DTEXOPCAPS_MODULATE | D3DTEXOPCAPS_MODULATE2X | D3DTEXOPCAPS_MODULATE4X |
                      D3DTEXOPCAPS_ADD | D3DTEXOPCAPS_ADDSIGNED | D3DTEXOPCAPS_ADDSIGNED2X |
                      D3DTEXOPCAPS_SUBTRACT | D3DTEXOPCAPS_ADDSMOOTH |
                      D3DTEXOPCAPS_BLENDDIFFUSEALPHA | D3DTEXOPCAPS_BLENDTEXTUREALPHA |
                      D3DTEXOPCAPS_BLENDFACTORALPHA | D3DTEXOPCAPS_BLENDTEXTUREALPHAPM |
                      D3DTEXOPCAPS_BLENDCURRENTALPHA | D3DTEXOPCAPS_PREMODULATE |
                      D3DTEXOPCAPS_MODULATEALPHA_ADDCOLOR | D3DTEXOPCAPS_MODULATECOLOR_ADDALPHA |
                      D3DTEXOPCAPS_MODULATEINVALPHA_ADDCOLOR |
                      D3DTEXOPCAPS_MODULATEINVCOLOR_ADDALPHA | D3DTEXOPCAPS_DOTPRODUCT3 |
                      D3DTEXOPCAPS_MULTIPLYADD | D3DTEXOPCAPS_LERP;
    // Stages and simultaneous textures are both eight, so every stage can have a texture of its
    // own.
    c.MaxTextureBlendStages = 8;
    c.MaxSimultaneousTextures = 8;
    // Vertex tweening and sphere-map texture coordinate generation have bits of their own in this
    // field, and neither is set.
    c.VertexProcessingCaps = D3DVTXPCAPS_TEXGEN | D3DVTXPCAPS_MATERIALSOURCE7 |
                             D3DVTXPCAPS_DIRECTIONALLIGHTS | D3DVTXPCAPS_POSITIONALLIGHTS |
                             D3DVTXPCAPS_LOCALVIEWER;
    c.MaxActiveLights = 8;
    c.MaxUserClipPlanes = 6;
    c.MaxVertexBlendMatrices = 4;       // D3DVBF_3WEIGHTS
    c.MaxVertexBlendMatrixIndex = 255; // indexed blending over the 256 world matrices
    c.MaxPointSize = 64.0f;
    c.MaxPrimitiveCount = 0x00ffffff;
    // Above 0xFFFF, which tells an application that 32-bit indices can be used. The limit is
    // 16,777,215.
    c.MaxVertexIndex = 0x00ffffff;
    c.MaxStreams = 16;
    c.MaxStreamStride = 508;
    // The macro packs the version under a shader-type tag, giving 0xFFFE0300 here and 0xFFFF0300
    // for pixel shaders. Compare versions through the macros, not as plain numbers.
    c.VertexShaderVersion = D3DVS_VERSION(3, 0);
    c.MaxVertexShaderConst = 256;
    c.PixelShaderVersion = D3DPS_VERSION(3, 0);
    c.PixelShader1xMaxValue = FLT_MAX;
    c.DevCaps2 = D3DDEVCAPS2_STREAMOFFSET | D3DDEVCAPS2_DMAPNPATCH |
                 D3DDEVCAPS2_CAN_STRETCHRECT_FROM_TEXTURES |
                 D3DDEVCAPS2_VERTEXELEMENTSCANSHARESTREAMOFFSET;
    // N-patch mode is honoured for the displacement-map lookup; no tessellation beyond 1.
    c.MaxNpatchTessellationLevel = 1.0f;
    // Each adapter is the master of its own group of one, so adapter 1 reports master 1, index 0
    // and count 1.
    c.MasterAdapterOrdinal = adapter;
    c.AdapterOrdinalInGroup = 0;
    c.NumberOfAdaptersInGroup = 1;
    // These are the optional vertex element types. Floats, D3DCOLOR, SHORT2 and SHORT4 have no
    // bits because every device must accept them.
    c.DeclTypes = D3DDTCAPS_UBYTE4 | D3DDTCAPS_UBYTE4N | D3DDTCAPS_SHORT2N | D3DDTCAPS_SHORT4N |
                  D3DDTCAPS_USHORT2N | D3DDTCAPS_USHORT4N | D3DDTCAPS_UDEC3 | D3DDTCAPS_DEC3N |
                  D3DDTCAPS_FLOAT16_2 | D3DDTCAPS_FLOAT16_4;
    c.NumSimultaneousRTs = 4;
    // There are no mip filter bits, because StretchRect copies between single surfaces.
    c.StretchRectFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MAGFPOINT |
                              D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFLINEAR;
    // The 2.x limits use the header's maximum constants, in keeping with the 3.0 versions reported
    // above.
    c.VS20Caps.Caps = D3DVS20CAPS_PREDICATION;
    c.VS20Caps.DynamicFlowControlDepth = D3DVS20_MAX_DYNAMICFLOWCONTROLDEPTH;
    c.VS20Caps.NumTemps = D3DVS20_MAX_NUMTEMPS;
    c.VS20Caps.StaticFlowControlDepth = D3DVS20_MAX_STATICFLOWCONTROLDEPTH;
    c.PS20Caps.Caps = D3DPS20CAPS_ARBITRARYSWIZZLE | D3DPS20CAPS_GRADIENTINSTRUCTIONS |
                      D3DPS20CAPS_PREDICATION | D3DPS20CAPS_NODEPENDENTREADLIMIT |
                      D3DPS20CAPS_NOTEXINSTRUCTIONLIMIT;
    c.PS20Caps.DynamicFlowControlDepth = D3DPS20_MAX_DYNAMICFLOWCONTROLDEPTH;
    c.PS20Caps.NumTemps = D3DPS20_MAX_NUMTEMPS;
    c.PS20Caps.StaticFlowControlDepth = D3DPS20_MAX_STATICFLOWCONTROLDEPTH;
    c.PS20Caps.NumInstructionSlots = D3DPS20_MAX_NUMINSTRUCTIONSLOTS;
    // Point sampling only, so a vertex shader that wants linear filtering has to blend the texels
    // itself.
    c.VertexTextureFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MAGFPOINT;
    c.MaxVShaderInstructionsExecuted = 65535;
    c.MaxPShaderInstructionsExecuted = 65535;
    c.MaxVertexShader30InstructionSlots = 32768;
    c.MaxPixelShader30InstructionSlots = 32768;

    // The editor runs last so that it sees the finished record and its changes are not
    // overwritten. Without an editor the record is returned as built.
    const RuntimeSettings& settings = Settings();
    if (settings.capsEditor) {
        settings.capsEditor(adapter, type, c);
    }
    return c;
}

} // namespace pd::d3d9

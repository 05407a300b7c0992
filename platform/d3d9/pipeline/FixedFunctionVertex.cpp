// Fixed-function transform and lighting on batches of vertices. Lighting happens in camera
// space (the eye at the origin looking along +z); lit colours are summed, then clamped.
#include "platform/d3d9/pipeline/FixedFunctionVertex.h"

#include "platform/d3d9/pipeline/Fog.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pd::d3d9::pipeline {
namespace {

// Points are row vectors with an implied w of 1, so row 3 of the matrix adds the translation.
// Column 3 is ignored and there is no divide by w, which suits world and view matrices but not a
// projection.
void TransformPoint(const float p[3], const float m[4][4], float out[3]) {
    for (int j = 0; j < 3; ++j) {
        out[j] = p[0] * m[0][j] + p[1] * m[1][j] + p[2] * m[2][j] + m[3][j];
    }
}

// Leaves out row 3, so moving the camera or object does not alter a direction. Any scale in the
// matrix stays in the result, and callers normalise where they need unit length.
void TransformDirection(const float d[3], const float m[4][4], float out[3]) {
    for (int j = 0; j < 3; ++j) {
        out[j] = d[0] * m[0][j] + d[1] * m[1][j] + d[2] * m[2][j];
    }
}

// A zero vector, or one whose squared length is NaN, is left as it was instead of being divided by
// zero. Callers therefore cannot count on unit length for such input.
void Normalize3(float v[3]) {
    const float len2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    if (len2 > 0.0f) {
        const float inv = 1.0f / std::sqrt(len2);
        v[0] *= inv;
        v[1] *= inv;
        v[2] *= inv;
    }
}

// Inverse transpose of the upper 3x3 of m; m's own 3x3 when it is singular.
void NormalMatrix(const float m[4][4], float out[3][3]) {
    // The letters name the 3x3 row by row. A, B and C are the signed cofactors of the first row,
    // used both for the determinant and as the first output row.
    const float a = m[0][0], b = m[0][1], c = m[0][2];
    const float d = m[1][0], e = m[1][1], f = m[1][2];
    const float g = m[2][0], h = m[2][1], i = m[2][2];
    const float A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
    const float det = a * A + b * B + c * C;
    // The negated comparison also catches a NaN determinant, which would pass a plain "less than"
    // test. A uniform scale of 2 has determinant 8 and goes on to give 4 / 8 = 0.5 on the
    // diagonal; a scale of 1e-11 has about 1e-33 and takes the fallback.
    if (!(std::fabs(det) > 1e-30f) || !std::isfinite(det)) {
        for (int r = 0; r < 3; ++r) {
            for (int s = 0; s < 3; ++s) {
                out[r][s] = m[r][s];
            }
        }
        return;
    }
    const float inv = 1.0f / det;
    // Inverse transpose = cofactor matrix / det.
    out[0][0] = A * inv;
    out[0][1] = B * inv;
    out[0][2] = C * inv;
    out[1][0] = -(b * i - c * h) * inv;
    out[1][1] = (a * i - c * g) * inv;
    out[1][2] = -(a * h - b * g) * inv;
    out[2][0] = (b * f - c * e) * inv;
    out[2][1] = -(a * f - c * d) * inv;
    out[2][2] = (a * e - b * d) * inv;
}

void ColorValue(const D3DCOLORVALUE& c, float out[4]) {
    out[0] = c.r;
    out[1] = c.g;
    out[2] = c.b;
    out[3] = c.a;
}

// Resolves a material source to an input register index, or to -1 for the material's own colour. A
// source naming a vertex colour the layout lacks also gives -1. It reads s.hasDiffuse and
// s.hasSpecular, so those must be set before it is called.
int MaterialSource(const DeviceState& state, D3DRENDERSTATETYPE rs, const FfVertexSetup& s) {
    if (!state.renderStates[D3DRS_COLORVERTEX]) {
        return -1;
    }
    switch (state.renderStates[rs]) {
    case D3DMCS_COLOR1:
        return s.hasDiffuse ? kInDiffuse : -1;
    case D3DMCS_COLOR2:
        return s.hasSpecular ? kInSpecular : -1;
    default:
        return -1;
    }
}

// NaN fails the first comparison and comes out as 0.
inline float Clamp01(float x) {
    return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
}

} // namespace

void MultiplyMatrix(const float a[4][4], const float b[4][4], float out[4][4]) {
    // The product is built in a local array, so out may be the same array as a or b.
    float r[4][4];
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j] + a[i][3] * b[3][j];
        }
    }
    std::memcpy(out, r, sizeof(r));
}

void CopyMatrix(const D3DMATRIX& m, float out[4][4]) {
    std::memcpy(out, m.m, sizeof(float) * 16);
}

// Resolves device state, vertex layout and requested varyings into s, so that
// RunFixedFunctionVertex works from s and the vertex inputs without looking at the device state.
// Several fields are filled only when the feature that reads them is on, so a new reader must
// check the same condition.
void SetupFixedFunctionVertex(const DeviceState& state, const VertexLayout& layout,
                              const VaryingLayout& varyings, FfVertexSetup& s) {
    // These flags come first because the blend, lighting and texture steps below depend on them.
    s.pretransformed = layout.pretransformed;
    s.hasNormal = layout.Find(D3DDECLUSAGE_NORMAL, 0) >= 0;
    s.hasDiffuse = layout.Find(D3DDECLUSAGE_COLOR, 0) >= 0;
    s.hasSpecular = layout.Find(D3DDECLUSAGE_COLOR, 1) >= 0;
    s.hasPSize = layout.Find(D3DDECLUSAGE_PSIZE, 0) >= 0;

    float world[4][4], view[4][4];
    CopyMatrix(state.world[0], world);
    CopyMatrix(state.view, view);
    CopyMatrix(state.projection, s.projection);
    // With row vectors the leftmost matrix applies first: world, then view, then projection.
    MultiplyMatrix(world, view, s.worldView);
    MultiplyMatrix(s.worldView, s.projection, s.worldViewProj);
    NormalMatrix(s.worldView, s.normalMatrix);

    // Zero selects the unblended path in RunFixedFunctionVertex.
    s.blendMatrices = 0;
    const DWORD blend = state.renderStates[D3DRS_VERTEXBLEND];
    const bool hasWeights = layout.Find(D3DDECLUSAGE_BLENDWEIGHT, 0) >= 0;
    s.indexedBlend = state.renderStates[D3DRS_INDEXEDVERTEXBLENDENABLE] != 0 &&
                     layout.Find(D3DDECLUSAGE_BLENDINDICES, 0) >= 0;
    // Either weights or usable indices are enough to turn blending on; with neither, the vertex
    // falls back to the single world matrix.
    if (!s.pretransformed && blend >= D3DVBF_1WEIGHTS && blend <= D3DVBF_3WEIGHTS &&
        (hasWeights || s.indexedBlend)) {
        // The state counts stored weights, and there is one more matrix than weights because the
        // last weight is implied. Two weights therefore blend three matrices.
        s.blendMatrices = static_cast<int>(blend) + 1;
        // With indexing a vertex may pick any of the 256 world matrices, so all of them are
        // combined with the view here. Without it, matrix k is always world k, and the first few
        // are enough.
        const int count = s.indexedBlend ? 256 : s.blendMatrices;
        for (int i = 0; i < count; ++i) {
            float w[4][4];
            CopyMatrix(state.world[i], w);
            MultiplyMatrix(w, view, s.blendWorldView[i]);
        }
    } else if (!s.pretransformed && blend == D3DVBF_0WEIGHTS && s.indexedBlend) {
        // No stored weights but an index: one matrix per vertex, chosen by that index. The implied
        // last weight is then 1 - 0 = 1, so the blend loop needs no special case.
        s.blendMatrices = 1;
        for (int i = 0; i < 256; ++i) {
            float w[4][4];
            CopyMatrix(state.world[i], w);
            MultiplyMatrix(w, view, s.blendWorldView[i]);
        }
    }

    // Pretransformed vertices have no camera-space position or normal, so lighting is forced off
    // for them whatever the render state says.
    s.lighting = !s.pretransformed && state.renderStates[D3DRS_LIGHTING] != 0;
    s.normalize = state.renderStates[D3DRS_NORMALIZENORMALS] != 0;
    s.localViewer = state.renderStates[D3DRS_LOCALVIEWER] != 0;
    s.specular = state.renderStates[D3DRS_SPECULARENABLE] != 0;
    const D3DCOLOR amb = state.renderStates[D3DRS_AMBIENT];
    // The colour is packed as alpha, red, green, blue from the top byte down. 0xff804020 gives red
    // 128/255, about 0.502, green 64/255, about 0.251, and blue 32/255, about 0.125.
    s.globalAmbient[0] = static_cast<float>((amb >> 16) & 0xff) / 255.0f;
    s.globalAmbient[1] = static_cast<float>((amb >> 8) & 0xff) / 255.0f;
    s.globalAmbient[2] = static_cast<float>(amb & 0xff) / 255.0f;
    s.globalAmbient[3] = static_cast<float>(amb >> 24) / 255.0f;
    ColorValue(state.material.Diffuse, s.matDiffuse);
    ColorValue(state.material.Ambient, s.matAmbient);
    ColorValue(state.material.Specular, s.matSpecular);
    ColorValue(state.material.Emissive, s.matEmissive);
    s.power = state.material.Power;
    s.diffuseSource = MaterialSource(state, D3DRS_DIFFUSEMATERIALSOURCE, s);
    s.ambientSource = MaterialSource(state, D3DRS_AMBIENTMATERIALSOURCE, s);
    s.specularSource = MaterialSource(state, D3DRS_SPECULARMATERIALSOURCE, s);
    s.emissiveSource = MaterialSource(state, D3DRS_EMISSIVEMATERIALSOURCE, s);

    s.lightCount = 0;
    if (s.lighting) {
        for (const LightSlot& slot : state.lights) {
            // Lights are taken in slot order until eight are collected; further enabled ones are
            // ignored.
            if (!slot.defined || !slot.enabled || s.lightCount == 8) {
                continue;
            }
            const D3DLIGHT9& l = slot.light;
            FfLight& f = s.lights[s.lightCount++];
            f.type = l.Type;
            ColorValue(l.Diffuse, f.diffuse);
            ColorValue(l.Specular, f.specular);
            ColorValue(l.Ambient, f.ambient);
            const float pos[3] = {l.Position.x, l.Position.y, l.Position.z};
            const float dir[3] = {l.Direction.x, l.Direction.y, l.Direction.z};
            // Lights are given in world space, so the view matrix alone brings them into the
            // camera space where vertices are lit. The direction is normalised after the transform
            // because the view matrix may carry scale.
            TransformPoint(pos, view, f.position);
            TransformDirection(dir, view, f.direction);
            Normalize3(f.direction);
            f.toLight[0] = -f.direction[0];
            f.toLight[1] = -f.direction[1];
            f.toLight[2] = -f.direction[2];
            f.range = l.Range;
            f.falloff = l.Falloff;
            f.att0 = l.Attenuation0;
            f.att1 = l.Attenuation1;
            f.att2 = l.Attenuation2;
            // Theta and Phi are full cone angles, hence the half. Storing cosines lets the
            // lighting loop compare them with a dot product directly. Cosine falls as the angle
            // grows, so the inner cone has the larger value.
            f.cosHalfTheta = std::cos(l.Theta * 0.5f);
            f.cosHalfPhi = std::cos(l.Phi * 0.5f);
        }
    }

    // The render state holds the bits of a float in a DWORD, so the bits are copied; a numeric
    // conversion would give a wholly different value.
    DWORD ps;
    std::memcpy(&ps, &state.renderStates[D3DRS_POINTSIZE], 4);
    std::memcpy(&s.pointSize, &ps, 4);
    // Zero, negative, NaN and infinite sizes all become 1.
    if (!(s.pointSize > 0.0f) || !std::isfinite(s.pointSize)) {
        s.pointSize = 1.0f;
    }

    // Lighting sets the starting value, and the varyings loop below can only raise these flags.
    // RunFixedFunctionVertex skips the camera-space work on its unblended path when they are
    // false.
    s.needCameraPosition = s.lighting;
    s.needCameraNormal = s.lighting;
    s.outputCount = varyings.count;
    for (int i = 0; i < varyings.count; ++i) {
        const Semantic sem = varyings.slot[i].semantic;
        s.outputStage[i] = 0;
        // Colours beyond index 1 and texture coordinates beyond index 7 match no branch and end up
        // as Zero outputs.
        if (sem.usage == D3DDECLUSAGE_COLOR && sem.index < 2) {
            s.output[i] = sem.index == 0 ? FfOutput::Diffuse : FfOutput::Specular;
        } else if (sem.usage == D3DDECLUSAGE_TEXCOORD && sem.index < 8) {
            s.output[i] = FfOutput::TexCoord;
            s.outputStage[i] = sem.index;
            const int stage = sem.index;
            FfTexCoordSetup& t = s.tex[stage];
            // The low 16 bits choose the vertex's coordinate set and the high 16 bits the
            // generation mode. For example 0x00020001 means set 1 with camera-space position
            // generation.
            const DWORD tci = state.textureStageStates[stage][D3DTSS_TEXCOORDINDEX];
            const int set = static_cast<int>(tci & 0xffff);
            t.texGen = s.pretransformed ? 0 : (tci & 0xffff0000u);
            // Stays -1 when the set is out of range or absent from the layout; the output then
            // starts from (0, 0, 0, 1). inputDims is read only when an input was found.
            t.input = -1;
            if (set < 8) {
                const int e = layout.Find(D3DDECLUSAGE_TEXCOORD, static_cast<uint8_t>(set));
                if (e >= 0) {
                    t.input = kInTexCoord0 + set;
                    const uint8_t type = layout.elements[e].type;
                    // Types other than one, three or four floats count as two components. The
                    // count decides where the implied 1 goes when a texture matrix is applied.
                    t.inputDims = type == D3DDECLTYPE_FLOAT1   ? 1
                                  : type == D3DDECLTYPE_FLOAT3 ? 3
                                  : type == D3DDECLTYPE_FLOAT4 ? 4
                                                               : 2;
                }
            }
            if (t.texGen != 0) {
                t.inputDims = 3;
                if (t.texGen == D3DTSS_TCI_CAMERASPACEPOSITION ||
                    t.texGen == D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR ||
                    t.texGen == D3DTSS_TCI_SPHEREMAP) {
                    s.needCameraPosition = true;
                }
                s.needCameraNormal = true;
            }
            const DWORD flags = state.textureStageStates[stage][D3DTSS_TEXTURETRANSFORMFLAGS];
            // The low byte holds the component count. Masking keeps a projection flag in the
            // higher bits from switching the transform on by itself.
            t.transform = !s.pretransformed && (flags & 0xff) != D3DTTFF_DISABLE;
            if (t.transform) {
                CopyMatrix(state.textureTransforms[stage], t.matrix);
            }
        } else if (sem.usage == D3DDECLUSAGE_FOG) {
            s.output[i] = FfOutput::Fog;
            // The fog fields are filled only when a fog varying is requested, which is also the
            // only output that reads them.
            s.fogFunction = state.renderStates[D3DRS_FOGVERTEXMODE];
            s.rangeFog = state.renderStates[D3DRS_RANGEFOGENABLE] != 0;
            std::memcpy(&s.fogStart, &state.renderStates[D3DRS_FOGSTART], 4);
            std::memcpy(&s.fogEnd, &state.renderStates[D3DRS_FOGEND], 4);
            std::memcpy(&s.fogDensity, &state.renderStates[D3DRS_FOGDENSITY], 4);
            // The existing value is kept in the expression so that fog mode "none" does not cancel
            // a request from lighting or an earlier texture stage.
            s.needCameraPosition = s.needCameraPosition || s.fogFunction != D3DFOG_NONE;
        } else if (sem.usage == D3DDECLUSAGE_PSIZE) {
            s.output[i] = FfOutput::PointSize;
        } else {
            s.output[i] = FfOutput::Zero;
        }
    }
}

// Arrays are indexed by component, then vertex, and count must not exceed kVertexLanes, the size
// of the local buffers. The steps run in order: position and normal, normalisation, colours, then
// one pass per output that draws on those results.
void RunFixedFunctionVertex(const FfVertexSetup& s, const VertexInputs& in, int count,
                            VertexOutputs& out) {
    const float(*pos)[kVertexLanes] = in.r[kInPosition];
    // Position.
    alignas(64) float cam[3][kVertexLanes];
    // cam and nrm start uninitialised. The unblended path fills each only when its need flag is
    // set, the blended path fills both, and the pretransformed path fills neither. Any new reader
    // below must have its flag raised in SetupFixedFunctionVertex.
    alignas(64) float nrm[3][kVertexLanes];
    if (s.pretransformed) {
        // All four components are passed on unchanged, including the fourth, which the other paths
        // do not read.
        for (int c = 0; c < 4; ++c) {
            std::memcpy(out.pos[c], pos[c], sizeof(float) * static_cast<size_t>(count));
        }
    } else if (s.blendMatrices == 0) {
        const auto& m = s.worldViewProj;
        for (int i = 0; i < count; ++i) {
            const float x = pos[0][i], y = pos[1][i], z = pos[2][i];
            for (int j = 0; j < 4; ++j) {
                out.pos[j][i] = x * m[0][j] + y * m[1][j] + z * m[2][j] + m[3][j];
            }
        }
        if (s.needCameraPosition) {
            const auto& wv = s.worldView;
            for (int i = 0; i < count; ++i) {
                const float x = pos[0][i], y = pos[1][i], z = pos[2][i];
                for (int j = 0; j < 3; ++j) {
                    cam[j][i] = x * wv[0][j] + y * wv[1][j] + z * wv[2][j] + wv[3][j];
                }
            }
        }
        if (s.needCameraNormal) {
            const auto& nm = s.normalMatrix;
            const float(*n)[kVertexLanes] = in.r[kInNormal];
            for (int i = 0; i < count; ++i) {
                // A missing normal is taken as zero. Its dot product with every light is then 0,
                // leaving just ambient and emissive in the lit diffuse colour.
                const float x = s.hasNormal ? n[0][i] : 0.0f;
                const float y = s.hasNormal ? n[1][i] : 0.0f;
                const float z = s.hasNormal ? n[2][i] : 0.0f;
                for (int j = 0; j < 3; ++j) {
                    nrm[j][i] = x * nm[0][j] + y * nm[1][j] + z * nm[2][j];
                }
            }
        }
    } else {
        // Vertex blending: camera-space position and normal as the weighted sum over matrices.
        const float(*wt)[kVertexLanes] = in.r[kInBlendWeight];
        const float(*ix)[kVertexLanes] = in.r[kInBlendIndices];
        for (int i = 0; i < count; ++i) {
            float p[3] = {0, 0, 0}, n[3] = {0, 0, 0}, used = 0.0f;
            const float src[3] = {pos[0][i], pos[1][i], pos[2][i]};
            const float srcN[3] = {s.hasNormal ? in.r[kInNormal][0][i] : 0.0f,
                                   s.hasNormal ? in.r[kInNormal][1][i] : 0.0f,
                                   s.hasNormal ? in.r[kInNormal][2][i] : 0.0f};
            for (int k = 0; k < s.blendMatrices; ++k) {
                // The last matrix gets whatever the others left, so the weights add up to 1. With
                // three matrices and stored weights 0.5 and 0.3, the last weight is 0.2.
                const float w = k + 1 < s.blendMatrices ? wt[k][i] : 1.0f - used;
                used += w;
                int mi = k;
                if (s.indexedBlend) {
                    // Holds the index within the 256 matrices that setup prepares for indexed
                    // blending: 300 reads matrix 255 and -3 reads matrix 0.
                    mi = std::clamp(static_cast<int>(ix[k][i]), 0, 255);
                }
                const auto& m = s.blendWorldView[mi];
                float tp[3], tn[3];
                TransformPoint(src, m, tp);
                TransformDirection(srcN, m, tn);
                for (int j = 0; j < 3; ++j) {
                    p[j] += w * tp[j];
                    n[j] += w * tn[j];
                }
            }
            // Blending is done in camera space, so the projection is applied once to the sum
            // rather than once per matrix. The blended point is taken to have w = 1.
            for (int j = 0; j < 4; ++j) {
                out.pos[j][i] = p[0] * s.projection[0][j] + p[1] * s.projection[1][j] +
                                p[2] * s.projection[2][j] + s.projection[3][j];
            }
            for (int j = 0; j < 3; ++j) {
                cam[j][i] = p[j];
                nrm[j][i] = n[j];
            }
        }
    }
    // This runs after blending because a weighted sum of unit normals is shorter than 1: two at
    // right angles with weight 0.5 each give about 0.707. With normalising off, such lengths carry
    // through into the lighting.
    if (!s.pretransformed && (s.needCameraNormal || s.blendMatrices) && s.normalize) {
        for (int i = 0; i < count; ++i) {
            float v[3] = {nrm[0][i], nrm[1][i], nrm[2][i]};
            Normalize3(v);
            nrm[0][i] = v[0];
            nrm[1][i] = v[1];
            nrm[2][i] = v[2];
        }
    }

    // Colours.
    alignas(64) float diffuse[4][kVertexLanes];
    alignas(64) float specular[4][kVertexLanes];
    // Without lighting the vertex colours pass straight through, with opaque white and zero
    // specular standing in for absent ones. They are not clamped here but when the output is
    // written.
    if (!s.lighting) {
        for (int c = 0; c < 4; ++c) {
            for (int i = 0; i < count; ++i) {
                diffuse[c][i] = s.hasDiffuse ? in.r[kInDiffuse][c][i] : 1.0f;
                specular[c][i] = s.hasSpecular ? in.r[kInSpecular][c][i] : 0.0f;
            }
        }
    } else {
        for (int i = 0; i < count; ++i) {
            float md[4], ma[4], ms[4], me[4];
            for (int c = 0; c < 4; ++c) {
                // Each source is an input register index or -1, so a vertex colour can replace any
                // of the four material colours separately for each vertex.
                md[c] = s.diffuseSource >= 0 ? in.r[s.diffuseSource][c][i] : s.matDiffuse[c];
                ma[c] = s.ambientSource >= 0 ? in.r[s.ambientSource][c][i] : s.matAmbient[c];
                ms[c] = s.specularSource >= 0 ? in.r[s.specularSource][c][i] : s.matSpecular[c];
                me[c] = s.emissiveSource >= 0 ? in.r[s.emissiveSource][c][i] : s.matEmissive[c];
            }
            const float P[3] = {cam[0][i], cam[1][i], cam[2][i]};
            const float N[3] = {nrm[0][i], nrm[1][i], nrm[2][i]};
            // V points from the vertex towards the eye. Without a local viewer the eye counts as
            // infinitely far away, so every vertex shares the direction (0, 0, -1), against the +z
            // view axis.
            float V[3] = {0.0f, 0.0f, -1.0f};
            if (s.localViewer) {
                V[0] = -P[0];
                V[1] = -P[1];
                V[2] = -P[2];
                Normalize3(V);
            }
            float ambient[3] = {s.globalAmbient[0], s.globalAmbient[1], s.globalAmbient[2]};
            float diff[3] = {0, 0, 0}, specSum[3] = {0, 0, 0};
            for (int k = 0; k < s.lightCount; ++k) {
                const FfLight& L = s.lights[k];
                float toL[3];
                float atten = 1.0f;
                // A directional light has no position, so it skips range, attenuation and cone,
                // and keeps atten at 1.
                if (L.type == D3DLIGHT_DIRECTIONAL) {
                    toL[0] = L.toLight[0];
                    toL[1] = L.toLight[1];
                    toL[2] = L.toLight[2];
                } else {
                    toL[0] = L.position[0] - P[0];
                    toL[1] = L.position[1] - P[1];
                    toL[2] = L.position[2] - P[2];
                    const float d = std::sqrt(toL[0] * toL[0] + toL[1] * toL[1] + toL[2] * toL[2]);
                    // A vertex exactly at the range is still lit. Writing the test negated also
                    // drops the light when the distance is NaN.
                    if (!(d <= L.range)) {
                        continue;
                    }
                    const float denom = L.att0 + L.att1 * d + L.att2 * d * d;
                    // A denominator of zero or less means no attenuation rather than a division by
                    // zero. With factors 0, 0.5 and 0 at distance 4 the denominator is 2 and the
                    // light is halved.
                    atten = denom > 0.0f ? 1.0f / denom : 1.0f;
                    // A vertex sitting on the light keeps a zero toL, which makes ndotl 0, so it
                    // gets no diffuse or specular from it.
                    if (d > 0.0f) {
                        const float inv = 1.0f / d;
                        toL[0] *= inv;
                        toL[1] *= inv;
                        toL[2] *= inv;
                    }
                    if (L.type == D3DLIGHT_SPOT) {
                        // Cosine of the angle between the spot's axis and the ray from light to
                        // vertex. toL runs the other way, hence the minus.
                        const float rho = -(toL[0] * L.direction[0] + toL[1] * L.direction[1] +
                                            toL[2] * L.direction[2]);
                        float spot;
                        if (rho > L.cosHalfTheta) {
                            spot = 1.0f;
                        } else if (rho <= L.cosHalfPhi) {
                            spot = 0.0f;
                        } else {
                            // Reached when rho lies above the outer cosine and not above the inner
                            // one, so the divisor is positive and t is between 0 and 1. With
                            // cosines 0.9 inner and 0.7 outer, rho 0.8 gives t = 0.5, and a
                            // falloff of 2 turns that into 0.25.
                            const float t = (rho - L.cosHalfPhi) / (L.cosHalfTheta - L.cosHalfPhi);
                            spot = L.falloff == 1.0f ? t : std::pow(t, L.falloff);
                        }
                        atten *= spot;
                    }
                }
                // Ambient is added before the facing test, so surfaces turned away from the light
                // still receive it, scaled by distance and cone.
                for (int c = 0; c < 3; ++c) {
                    ambient[c] += atten * L.ambient[c];
                }
                const float ndotl = N[0] * toL[0] + N[1] * toL[1] + N[2] * toL[2];
                if (ndotl > 0.0f) {
                    for (int c = 0; c < 3; ++c) {
                        diff[c] += atten * ndotl * L.diffuse[c];
                    }
                    if (s.specular) {
                        // H is the half vector between light and viewer. Sitting inside the ndotl
                        // test, this keeps highlights off surfaces that face away from the light.
                        float H[3] = {toL[0] + V[0], toL[1] + V[1], toL[2] + V[2]};
                        Normalize3(H);
                        const float ndoth = N[0] * H[0] + N[1] * H[1] + N[2] * H[2];
                        if (ndoth > 0.0f) {
                            const float f = atten * std::pow(ndoth, s.power);
                            for (int c = 0; c < 3; ++c) {
                                specSum[c] += f * L.specular[c];
                            }
                        }
                    }
                }
            }
            for (int c = 0; c < 3; ++c) {
                // Clamping waits until the light sums have been multiplied by the material. Summed
                // diffuse light of 1.6 on a material of 0.5 gives 0.8; clamping the sum first
                // would give 0.5.
                diffuse[c][i] = Clamp01(me[c] + ambient[c] * ma[c] + diff[c] * md[c]);
                specular[c][i] = s.specular ? Clamp01(specSum[c] * ms[c]) : 0.0f;
            }
            // Lights do not affect alpha; it comes from the diffuse and specular material sources
            // alone, even when specular is disabled.
            diffuse[3][i] = Clamp01(md[3]);
            specular[3][i] = Clamp01(ms[3]);
        }
    }

    // Outputs.
    for (int o = 0; o < s.outputCount; ++o) {
        float(*dst)[kVertexLanes] = out.v[o];
        switch (s.output[o]) {
        case FfOutput::Diffuse:
        case FfOutput::Specular: {
            const auto& src = s.output[o] == FfOutput::Diffuse ? diffuse : specular;
            for (int c = 0; c < 4; ++c) {
                for (int i = 0; i < count; ++i) {
                    // Needed for the unlit colours, which may lie outside 0 to 1; lit ones are
                    // already within it.
                    dst[c][i] = Clamp01(src[c][i]);
                }
            }
            break;
        }
        case FfOutput::TexCoord: {
            const FfTexCoordSetup& t = s.tex[s.outputStage[o]];
            const bool generated = t.texGen == D3DTSS_TCI_CAMERASPACENORMAL ||
                                   t.texGen == D3DTSS_TCI_CAMERASPACEPOSITION ||
                                   t.texGen == D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR ||
                                   t.texGen == D3DTSS_TCI_SPHEREMAP;
            // The plain copy needs an existing input. A missing one goes through the loop below to
            // pick up the default (0, 0, 0, 1).
            if (!generated && !t.transform && t.input >= 0) {
                // The input's components as they are, the common case.
                for (int k = 0; k < 4; ++k) {
                    std::memcpy(dst[k], in.r[t.input][k],
                                sizeof(float) * static_cast<size_t>(count));
                }
                break;
            }
            for (int i = 0; i < count; ++i) {
                float c[4] = {0.0f, 0.0f, 0.0f, 1.0f};
                if (t.texGen == D3DTSS_TCI_CAMERASPACENORMAL) {
                    c[0] = nrm[0][i];
                    c[1] = nrm[1][i];
                    c[2] = nrm[2][i];
                } else if (t.texGen == D3DTSS_TCI_CAMERASPACEPOSITION) {
                    c[0] = cam[0][i];
                    c[1] = cam[1][i];
                    c[2] = cam[2][i];
                } else if (t.texGen == D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR ||
                           t.texGen == D3DTSS_TCI_SPHEREMAP) {
                    // E points from the eye to the vertex, the opposite of V in the lighting code,
                    // because the reflection formula below takes the incoming ray.
                    float E[3] = {0.0f, 0.0f, 1.0f};
                    if (s.localViewer) {
                        E[0] = cam[0][i];
                        E[1] = cam[1][i];
                        E[2] = cam[2][i];
                        Normalize3(E);
                    }
                    const float N[3] = {nrm[0][i], nrm[1][i], nrm[2][i]};
                    const float ne = N[0] * E[0] + N[1] * E[1] + N[2] * E[2];
                    // Mirrors E about the normal, assuming N has unit length. For E = (0, 0, 1)
                    // and N = (0, 0, -1), ne is -1 and R is (0, 0, -1), straight back at the eye.
                    float R[3] = {E[0] - 2.0f * ne * N[0], E[1] - 2.0f * ne * N[1],
                                  E[2] - 2.0f * ne * N[2]};
                    if (t.texGen == D3DTSS_TCI_SPHEREMAP) {
                        // Maps the reflection onto a sphere map, with 0.5 added to centre it. R =
                        // (1, 0, 0) gives m of about 2.83 and coordinates of about (0.854, 0.5).
                        // When R is (0, 0, -1), m is 0 and the zero inverse yields the centre,
                        // (0.5, 0.5).
                        const float m = 2.0f * std::sqrt(R[0] * R[0] + R[1] * R[1] +
                                                         (R[2] + 1.0f) * (R[2] + 1.0f));
                        const float inv = m > 0.0f ? 1.0f / m : 0.0f;
                        R[0] = R[0] * inv + 0.5f;
                        R[1] = R[1] * inv + 0.5f;
                        R[2] = 0.0f;
                    }
                    c[0] = R[0];
                    c[1] = R[1];
                    c[2] = R[2];
                } else if (t.input >= 0) {
                    for (int k = 0; k < 4; ++k) {
                        c[k] = in.r[t.input][k][i];
                    }
                    // The implied 1 makes the matrix row after the last real component act as a
                    // translation. A two-component input becomes (u, v, 1, 0), so row 2 shifts it.
                    // Untransformed inputs keep their components as they came.
                    if (t.transform && t.inputDims < 4) {
                        // The component after the last one present reads 1, the rest 0.
                        for (int k = t.inputDims; k < 4; ++k) {
                            c[k] = k == t.inputDims ? 1.0f : 0.0f;
                        }
                    }
                }
                if (t.transform) {
                    // Each result component needs all four old ones, so c is overwritten only once
                    // the whole product is done.
                    float r[4];
                    for (int j = 0; j < 4; ++j) {
                        r[j] = c[0] * t.matrix[0][j] + c[1] * t.matrix[1][j] +
                               c[2] * t.matrix[2][j] + c[3] * t.matrix[3][j];
                    }
                    std::memcpy(c, r, sizeof(c));
                }
                for (int k = 0; k < 4; ++k) {
                    dst[k][i] = c[k];
                }
            }
            break;
        }
        case FfOutput::PointSize:
            for (int i = 0; i < count; ++i) {
                dst[0][i] = s.hasPSize ? in.r[kInPSize][0][i] : s.pointSize;
                dst[1][i] = dst[2][i] = 0.0f;
                dst[3][i] = 1.0f;
            }
            break;
        case FfOutput::Fog:
            for (int i = 0; i < count; ++i) {
                float f = 1.0f;
                if (s.pretransformed || s.fogFunction == D3DFOG_NONE) {
                    // The application's own factor, in the specular alpha.
                    f = s.hasSpecular ? in.r[kInSpecular][3][i] : 1.0f;
                } else {
                    const float x = cam[0][i], y = cam[1][i], z = cam[2][i];
                    // Range fog uses the true distance from the eye, otherwise depth alone counts.
                    // A point at (3, 0, 4) is 5 away by range and 4 by depth.
                    const float d = s.rangeFog ? std::sqrt(x * x + y * y + z * z) : std::fabs(z);
                    f = FogFactor(s.fogFunction, d, s.fogStart, s.fogEnd, s.fogDensity);
                }
                dst[0][i] = f;
                dst[1][i] = dst[2][i] = 0.0f;
                dst[3][i] = 1.0f;
            }
            break;
        case FfOutput::Zero:
            for (int c = 0; c < 4; ++c) {
                for (int i = 0; i < count; ++i) {
                    dst[c][i] = 0.0f;
                }
            }
            break;
        }
    }
    // The point size is written for every batch, whether or not a point size varying was
    // requested. A per-vertex size takes precedence over the render state.
    for (int i = 0; i < count; ++i) {
        out.psize[i] = s.hasPSize ? in.r[kInPSize][0][i] : s.pointSize;
    }
}

} // namespace pd::d3d9::pipeline

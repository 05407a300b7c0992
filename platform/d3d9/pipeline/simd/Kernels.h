// The processor boundary. The functions below are compiled once per instruction set, each set
// in its own namespace and its own object files built with that set's flags (simd.cmake); the
// rest of the pipeline reaches them only through a Kernels table, chosen once at start-up.
// REF always takes the plain set: scalar C++, sharing no vector code with what HAL runs.
#pragma once

#include "platform/d3d9/pipeline/OutputMerger.h"
#include "platform/d3d9/pipeline/PipelineTypes.h"

#include <cstdint>

namespace pd::d3d9::pipeline {
struct BlockEdge;
struct ClipSetup;
struct ScreenBounds;
struct DiffuseBlocks;
struct LaneOp;
struct PixelBatch;
struct PointBlockKernels;
enum class Argb8Pairs : uint8_t;
struct RasterSetup;
struct ScreenVertex;
struct SamplerUnit;
struct ShaderExec;
struct TriangleSetup;

using QuadSampleFn = void (*)(const SamplerUnit& unit, const float* u, const float* v,
                              const float* w, const float* lod, uint32_t mask, float result[4][4]);
using DiffuseBlockFn = bool (*)(const DiffuseBlocks& d, const TriangleSetup& tri, int bx, int by,
                                uint64_t rows);
} // namespace pd::d3d9::pipeline

namespace pd::d3d9::pipeline::simd {

// A triangle's geometry for plane setup, in double precision from the snapped positions.
struct PlaneGeometry {
    double rhw[3]; // attributes from index 4 on are multiplied by these
    double dx1, dy1, dx2, dy2, invArea;
};

// One set's functions. Each computes exactly what the plain set computes.
struct Kernels {
    const char* name; // "plain", "sse2", "avx2": how the path registry names the set
    // Planes of n attributes (a multiple of four): c, dx, dy, from the values at the vertices.
    void (*makePlanes)(int n, const float* v0, const float* v1, const float* v2,
                       const PlaneGeometry& g, float* pc, float* pdx, float* pdy);
    // The vertices' x and y in subpixels, as SnapToSubpixels makes them.
    void (*snapTriangle)(const ScreenVertex& v0, const ScreenVertex& v1, const ScreenVertex& v2,
                         int64_t x[3], int64_t y[3]);
    void (*interpolateBatch)(const RasterSetup& rs, const TriangleSetup& tri, PixelBatch& b);
    // Coverage of rows y0..y1 of an 8x8 block by n edges, eight bits a row (BlockRows.h).
    uint64_t (*blockRows)(const BlockEdge* e, int n, int y0, int y1, uint32_t cols);
    uint32_t (*computeOutcode)(const ClipSetup& s, const float* v);
    void (*computeOutcodes)(const ClipSetup& s, const float* x, const float* y, const float* z,
                            const float* w, int count, uint32_t* out);
    // The vertex stage's loops (simd/VertexKernels.cpp; Pipeline.cpp and Clipper.h say what
    // each computes).
    void (*storeVertexMajor)(const float (*src)[kVertexLanes], int count, float* dst, int stride);
    void (*clipFromScreen)(const float (*pos)[kVertexLanes], int count,
                           float (*clip)[kVertexLanes]);
    void (*screenExtent)(const float* x, const float* y, const uint32_t* codes, int count,
                         ScreenBounds& bounds);
    void (*projectLanes)(const ClipSetup& s, const float* x, const float* y, const float* z,
                         const float* w, const uint32_t* codes, int count, float* screen,
                         ScreenBounds& bounds);
    int (*decodeFloatLanes)(uint8_t type, const uint8_t* p, const uint8_t* end, uint32_t stride,
                            int count, float* const* dst);
    void (*saturateLanes)(const float* in, float* out, int n);
    void (*quantiseLanes)(const float* in, int n, uint32_t max, uint32_t* out);
    void (*sinCosLanes)(const float* x, int n, float* cosine, float* sine);
    // Runs `count` lane ops on whole vectors of lanes; null in the plain set, whose shaders run
    // instruction by instruction.
    void (*runLaneOps)(ShaderExec& e, const LaneOp* ops, int count);
    // Sets with block kernels (AVX2): the diffuse block writer for a target with or without
    // alpha, depth write and w-buffering; null elsewhere.
    DiffuseBlockFn (*diffuseBlock)(bool alpha, bool write, bool w);
    // The point-sampled block and rectangle kernels of a texture format (A4R4G4B4, A8R8G8B8,
    // X8R8G8B8, A32B32G32R32F), pair writer and target alpha; null elsewhere.
    PointBlockKernels (*pointBlocks)(unsigned format, Argb8Pairs pairs, bool alpha);
    // Sets with eight-lane output kernels (AVX2): the integer depth test of a 2- or 4-byte
    // depth format without stencil, and the A8R8G8B8 / X8R8G8B8 writer (pairs None: a quad at a
    // time, any blend); null elsewhere.
    DepthFn (*depthTest)(uint32_t bytes, DWORD func, bool write);
    ColorFn (*argb8Writer)(Argb8Pairs pairs, bool alpha, bool blend);
    // The bilinear lookup of a float image's base level, wrapping (on a power of two) or
    // clamping on each axis; null elsewhere.
    QuadSampleFn (*linearFloat2D)(bool wrapU, bool wrapV);
};

// The fastest set this processor runs (the plain set when built with PD_SIMD=OFF).
const Kernels& Best();
// The plain scalar set.
const Kernels& Plain();
// The sets this build holds and this processor runs, plain first.
int AvailableCount();
const Kernels& Available(int i);

// Each set's functions, declared once per namespace.
#define PD_SIMD_DECLARE_KERNELS                                                                    \
    void MakePlanes(int n, const float* v0, const float* v1, const float* v2,                      \
                    const PlaneGeometry& g, float* pc, float* pdx, float* pdy);                    \
    void SnapTriangle(const ScreenVertex& v0, const ScreenVertex& v1, const ScreenVertex& v2,      \
                      int64_t x[3], int64_t y[3]);                                                 \
    void InterpolateBatch(const RasterSetup& rs, const TriangleSetup& tri, PixelBatch& b);         \
    uint64_t BlockRows(const BlockEdge* e, int n, int y0, int y1, uint32_t cols);                  \
    uint32_t ComputeOutcode(const ClipSetup& s, const float* v);                                   \
    void ComputeOutcodes(const ClipSetup& s, const float* x, const float* y, const float* z,       \
                         const float* w, int count, uint32_t* out);                                \
    void StoreVertexMajor(const float(*src)[kVertexLanes], int count, float* dst, int stride);     \
    void ClipFromScreen(const float(*pos)[kVertexLanes], int count, float(*clip)[kVertexLanes]);   \
    void ScreenExtent(const float* x, const float* y, const uint32_t* codes, int count,            \
                      ScreenBounds& bounds);                                                       \
    void ProjectLanes(const ClipSetup& s, const float* x, const float* y, const float* z,          \
                      const float* w, const uint32_t* codes, int count, float* screen,             \
                      ScreenBounds& bounds);                                                       \
    int DecodeFloatLanes(uint8_t type, const uint8_t* p, const uint8_t* end, uint32_t stride,      \
                         int count, float* const* dst);                                            \
    void SaturateLanes(const float* in, float* out, int n);                                        \
    void QuantiseLanes(const float* in, int n, uint32_t max, uint32_t* out);                       \
    void SinCosLanes(const float* x, int n, float* cosine, float* sine);                           \
    void RunLaneOps(ShaderExec& e, const LaneOp* ops, int count);

namespace plain {
PD_SIMD_DECLARE_KERNELS
}
namespace sse2 {
PD_SIMD_DECLARE_KERNELS
}
namespace avx2 {
PD_SIMD_DECLARE_KERNELS
DiffuseBlockFn DiffuseBlock(bool alpha, bool write, bool w);
PointBlockKernels PointBlockVariant(unsigned format, Argb8Pairs pairs, bool alpha);
DepthFn DepthTest(uint32_t bytes, DWORD func, bool write);
ColorFn Argb8Writer(Argb8Pairs pairs, bool alpha, bool blend);
QuadSampleFn LinearFloat2D(bool wrapU, bool wrapV);
} // namespace avx2

} // namespace pd::d3d9::pipeline::simd

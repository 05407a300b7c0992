// Screen-aligned quads of the point-sampled stage (glyphs, sprites, the preview of a texture),
// drawn as one rectangle instead of two triangles of 8x8 blocks.
// Two triangles that share a diagonal of an axis-aligned rectangle cover each pixel centre in
// it exactly once (the top-left rule), so the pixels they cover are the rectangle's whatever
// the diagonal. When texture coordinates vary along one axis each and the diffuse colour not
// at all, every pixel of a column samples one texel column and every pixel of a row one texel
// row. A rectangle is taken only when each of them lies far enough from a texel edge that the
// float rounding of the triangles' planes (below 2^-9 of a texel within the bounds kept here)
// cannot move it into the next texel: the rectangle then gives exactly the bytes the
// triangles give.
#pragma once

#include "platform/d3d9/pipeline/PointBlocks.h"
#include "platform/d3d9/pipeline/Rasterizer.h"

#include <vector>

namespace pd::d3d9::pipeline {

// The rectangle that triangles a and b (unclipped screen vertices, varyings as the pixel
// stage `p` reads them) make inside the clip rectangle of `rs`, its texel columns and rows
// held in `storage`; false when they make none, or when the triangles could sample or colour
// some pixel differently, or when either is culled.
bool MatchPointRect(const PointBlocks& p, const RasterSetup& rs, const ScreenVertex (&a)[3],
                    const ScreenVertex (&b)[3], std::vector<int>& storage, PointRect& rect);

} // namespace pd::d3d9::pipeline

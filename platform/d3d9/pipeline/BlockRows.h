// Coverage of one 8x8 block by the triangle edges that cross it, in 32-bit arithmetic. The
// rasteriser reduces each crossing edge to pixel steps: pixel (x, y) of the block is inside
// the edge when base + sx * x + sy * y >= 0 (floor(E / 256) of its exact edge function), and
// those values stay within 32 bits for every pixel of the block and one row beyond.
#pragma once

#include <cstdint>

namespace pd::d3d9::pipeline {

struct BlockEdge {
    int32_t base, sx, sy;
};

// Rows y0..y1 (0 <= y0 <= y1 <= 7) of the block inside all n (0 to 3) edges, limited to the
// columns set in `cols`: bit 8 y + x.
using BlockRowsFn = uint64_t (*)(const BlockEdge* edges, int n, int y0, int y1, uint32_t cols);

// The fastest form this processor runs.
// Every form this processor runs, the plain one first; returns their count (at most 3).
int BlockRowsForms(BlockRowsFn out[3]);

} // namespace pd::d3d9::pipeline

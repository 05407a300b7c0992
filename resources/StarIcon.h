// The program's icon: a five-pointed golden star, drawn by us at 48, 32 and 16 pixels, each in
// 16 colours, 256 colours and 32-bit colour with alpha. DrawStarIconFile gives the whole icon
// file (the standard .ico layout); the make-star-icon tool writes it to star.ico, which the
// build embeds as icon group 101.
#pragma once

#include <cstdint>
#include <vector>

std::vector<uint8_t> DrawStarIconFile();
// The 32-bit image of the star at any size: R, G, B, A bytes (straight alpha), rows top-down.
// The installed desktop icons are these at 16, 32, 48 and 256 pixels.
std::vector<uint8_t> DrawStarIconRgba(int size);

// Decoded image rows (as the tight decoder hands them out for 32-bit pixels in
// blue, green, red, x order) turned into the rows of an X image of the same depth:
//   depth 1:      (width + 7) / 8 bytes a row, least significant bit first;
//   depths 4, 8:  one byte a pixel;
//   depths 24, 32: four bytes a pixel (a little-endian 32-bit pixel value);
// rows follow each other without padding.  X rows are padded to the scanline unit
// of the depth (the server's padding table).  Engine thread only (the padding table
// is set up with the server generation).
#pragma once

#include <cstdint>

// Bytes of an X image row of `width` pixels at the depth, from the padding table; 0
// for a depth the screen has no pixmap format of.
uint64_t plovaXRowBytes(uint64_t width, int depth);

// Makes rows/width/height/depth an X image: returns its byte length, or 0 on
// failure.  When the decoded rows already have the X row length (always at depths 24
// and 32) and are aligned for 32-bit access, *rows stays as it is; otherwise *rows
// is replaced by a new buffer (zero-filled, height x row length rounded up to 8
// bytes, each row copied to the start of its X row) that the caller frees with
// free().  Depths other than 1, 4, 8, 24 and 32, an empty image that would need a
// copy, or a failed allocation: *rows becomes null and the result is 0.
int64_t convertPlovaImageToX(int width, int height, int depth, uint8_t** rows);

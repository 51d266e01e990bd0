// Tight image payloads: the decoder of the images the server puts (untightImage), the
// encoder of the images the client reads back (tightImage) and the release of what
// either left in the record (tightReset).
//
// A payload is the raster of a rectangle, in layers that the record's flag names:
// optionally JPEG-coded (0x10, the whole payload is a JPEG stream and every other bit
// is ignored), optionally zlib-deflated (0x20), then exactly one of
//   palette (0x01): a count byte, the entries and the packed indices (depth 1: byte 1
//                   is the fill value);
//   YCoCg (0x08):   three planes Y, Co, Cg of width x height bytes (with delta 0x02,
//                   each plane holds differences along the image);
//   plain:          the pixels in raster form (depth 24: packed red, green, blue),
//                   with delta (0x02) stored as differences of (depth + 7) / 8-byte
//                   pixels.
// Pixel arithmetic goes through the kernel table (tight_kernels.h).
//
// Raster sizes: depth 1 rows are (width + 7) / 8 bytes; depths 4 and 8 one byte a
// pixel, 16 two, 24 three for tightRGB / tightBGR and four for the other formats, 32
// four; rows have no padding.
#pragma once

#include <cstdint>

#include "media/tight_record.h"

// Room in front of a palette image's indices: its count byte and up to 256 four-byte
// entries; an inflated payload may carry that much more than its raster.
inline constexpr uint32_t kTightHeaderRoom = 1 + 256 * 4;

// Raster bytes of an image of that depth, format and size, computed in 64 bits; 0 for
// a depth outside 1, 4, 8, 16, 24, 32 or a depth-24 format that is not a layout.
uint64_t tightRasterSize(uint32_t depth, tightFormat format, uint32_t width, uint32_t height);

// Decodes data/size (width, height, depth, format and flag filled in) into a raster.
// With rdata null the raster is either the payload itself (plain data already in
// raster form: rdata points into data, no copy) or a buffer of its own (rdata_free
// set; plain zlib data is inflated straight into it, converted piece by piece where
// the format differs).  A raster supplied by the caller must hold rsize >= the
// image's raster size.
//
// Refused (0, with a log line, nothing left allocated, the raster as it was): a depth
// (low 6 bits) outside 1, 4, 8, 16, 24, 32; a depth-24 format that is not a layout;
// YCoCg unless the raster has 4-byte pixels (depth 24 or 32, formats tightRGBX to
// tightXBGR); an image of no pixels or beyond the pixmap limits (tight_record.h); a
// caller's raster smaller than the image; a plain payload
// whose size differs from what the image needs; a palette or plane payload shorter
// than what it must hold; a palette count of 0 or above 16 at depths 4 and 8; a
// failed inflation or JPEG decode.  A palette index at or above the count gives a
// pixel of zero bytes.
//
// With delta on plain data without zlib the payload is restored in place (the
// caller's bytes are changed).  A JPEG payload needs the record's width and height
// (the stream must agree with them).  With rdata null and ralloc set, a raster of the
// decoder's making comes from ralloc, called only once the payload has passed the
// checks above (tight_record.h); for plain zlib data, whose size only the stream's
// end shows, once the payload can inflate to the image and its first piece has.
// Returns 1 on success, 0 on failure.
int untightImage(TIGHT* t);

// Whether the payload is one colour (the palette layer without zlib or JPEG: a
// depth-1 fill, or a palette of one entry), checked as untightImage checks it: 1 with
// the pixel in *pixel (depth 1: 0 or 1; otherwise the raster pixel's bytes as a
// little-endian value), else 0.  Nothing is allocated, so the caller can fill the
// image's rectangle without a raster.
int tightSolidPixel(const TIGHT* t, uint32_t* pixel);

// Encodes rdata/rsize (width, height, depth, format, wanted flag, quality, subsamp,
// canModifyBits and scratchBits filled in).  Always returns 1, with the payload in
// data/size, the layers actually applied in flag and, when the encoder made a buffer
// of its own, its release in data_free/closure.  Optional layers that fail or do not
// help (JPEG, palette, zlib) are dropped and the next plainer form is sent.
//   JPEG: quality not 0, flag 0x10, depth 24.
//   palette (0x01): kept only when smaller than the raster (depth 24: 3/4 of it).
//   depth 24 without palette: packed red, green, blue (delta 0x02 on request), or the
//     YCoCg planes when 0x08 is wanted; rsize becomes 3 x width x height.  With
//     canModifyBits (and no YCoCg) the raster is converted in place; otherwise the
//     conversion goes to scratchBits (3 x width x height bytes) or a buffer of the
//     encoder's own.
//   other depths without palette: the raster as it is.
//   zlib (0x20): kept when kpzZip gives a smaller block (never under 256 bytes).
// At a known depth, a raster smaller than its image, or beyond the pixmap limits, is
// sent as it is with flag 0.
//
// The form of a program that reads its images back from a host display
// (TightEncoderForm::HostImage) takes the record's flag, quality and subsamp as
// palette and zlib wanted, no JPEG, whatever they hold; and at depth 24 it keeps a
// palette that is smaller than the packed red, green, blue raster (3 bytes for each
// rsize / pixel-size pixel) rather than 3/4 of the raster.
enum class TightEncoderForm { Requested, HostImage };
int tightImage(TIGHT* t, TightEncoderForm form = TightEncoderForm::Requested);

// Releases the payload (data_free) and the raster (rdata_free) through their callbacks
// and clears pointers, sizes, callbacks and closures, so that a second call does
// nothing.
void tightReset(TIGHT* t);

// Gives a record without a raster one of its image's raster size: a DynaBuf (at least
// 16 KiB, rounded to 1 KiB) with rdata_free = free_scratch_dynabuf.  Nothing for a size
// of 0 or an unknown depth; running out of memory is logged and leaves rdata null.
void allocRdata(TIGHT* t);

// Release callback of a buffer that the codecs made: frees the DynaBuf given as the
// closure (the pointer and size are not used).
void free_scratch_dynabuf(void* p, uint32_t size, void* closure);

// JPEG streams of tight images, over libjpeg-turbo's jpeg_ API.
//
// jpeg_encode turns the raster of a tight record into a JPEG stream, jpeg_decode a
// JPEG stream into a raster of the record's tightFormat.  Both return 1 on success
// and 0 on failure; a failed call leaves nothing allocated behind (what it produced
// is released and its pointer, size and release callback cleared).  Neither call
// ever ends the process: every error of the library returns to the call.
//
// Besides the library's own colour spaces the codec carries the YCoCg-L colour space
// (number 17, JCS_KPZ_EXT_YCoCg): three components with the identifiers 121 ('y'),
// 111 ('o') and 103 ('g') holding the planes of pixel2yCoCgL, with quantisation
// tables 0, 1, 1 and neither a JFIF nor an Adobe marker.  The library in use does
// not know the colour space, so the codec builds it around the library: it feeds
// the library rows already converted to interleaved Y, Co, Cg and tells it that they
// are YCbCr (which it passes through and still downsamples), and on decode it
// recognises the frame by its identifiers, asks for YCbCr output and converts each
// row back with yCoCgL2pixel.  yCoCgL2pixel reads tight_clamp, so tightInit must
// have run before such a frame is decoded.
//
// Pixmap limits: rasters whose rows exceed tightMaxRowBytes or whose height exceeds
// tightMaxRows are refused by both calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/tight_record.h"

// The number of the YCoCg-L colour space, after JCS_RGB565 (16).
inline constexpr int JCS_KPZ_EXT_YCoCg = 17;

// Encodes record->rdata: width x height pixels of `depth` 8 (one grey byte each) or
// 24 (the layout `format`), rows without padding.  Reads flag (0x100 bottom-up
// rows, 0x200 YCoCg-L, 0x400 arithmetic coding; 0x800, overshoot deringing, is not
// offered by this library and is ignored), subsamp and quality.  On success `data`
// and `size` hold the stream and data_free = jmem_free.
int jpeg_encode(TIGHT* record);

// Decodes the stream data/size into pixels of `format`.  When `width` or `height`
// is not 0 on entry the stream must be of exactly that size.  With rdata null the
// raster is allocated (rdata_free = jmem_free); a raster given by the caller must
// hold at least bytes-per-pixel x width x height bytes.  On success width, height
// and depth (24) describe the raster in rdata/rsize.
int jpeg_decode(TIGHT* record);

// The codec's memory hook: ((n + 7) | 8) bytes for a request of n; null for n = 0
// or when no memory is left.  jmem_free releases it (the size and closure are not
// used), and is the release callback that both calls install.
void* jmem_alloc(size_t n);
void jmem_free(void* p, uint32_t size, void* closure);

// The tight image record: one image between its raster and its encoded payload,
// with the release callbacks of the buffers that the codecs produce.  Filled by the
// image-put and image-read handlers, read and written by the tight codec and by the
// JPEG wrapper.
#pragma once

#include <cstdint>

#include "media/tight_kernels.h"
#include "media/video_subsamp.h"

// Release callback of a raster or a payload: (pointer, size as 32 bits, closure).
typedef void (*tight_free)(void* p, uint32_t size, void* closure);

struct tagTIGHT {
    uint32_t width;        // pixels a row
    uint32_t height;       // rows
    uint32_t depth;        // bits a pixel: 1, 4, 8, 16, 24, 32
    tightFormat format;    // layout of a depth-24 raster and of JPEG pixels
    uint32_t flag;         // encoding bits (tightFlag*)
    SubSamp subsamp;       // JPEG chroma subsampling (encoder only)
    int32_t quality;       // JPEG quality; 0 means no JPEG
    uint8_t* rdata;        // the raster
    uint32_t rsize;        // raster bytes
    tight_free rdata_free; // release of the raster, or null
    void* rclosure;        // closure of rdata_free
    uint8_t* data;         // the payload
    uint64_t size;         // payload bytes
    tight_free data_free;  // release of the payload, or null
    void* closure;         // closure of data_free
    int32_t canModifyBits; // encoder: the raster may be converted in place
    uint8_t* scratchBits;  // encoder: a buffer that may receive converted pixels
    // Decoder: where a raster of its own comes from when rdata is null, once the
    // payload has been checked against the image (null: the codec's own buffer).  A
    // raster from here is the caller's: rdata_free stays null, and a failed decode
    // leaves it in rdata for the caller to release.  Null from the callback fails the
    // decode.
    uint8_t* (*ralloc)(uint64_t size, void* closure);
    void* ralloc_closure;
};
typedef tagTIGHT TIGHT;

// Encoding bits of tagTIGHT::flag.  The four JPEG options are read by the JPEG
// encoder only.
enum : uint32_t {
    tightFlagPalette = 0x01,
    tightFlagDelta = 0x02,
    tightFlagYCoCg = 0x08,
    tightFlagJPEG = 0x10,
    tightFlagZlib = 0x20,
    tightFlagBottomUp = 0x100,    // JPEG rows are written from the last row upwards
    tightFlagYCoCgL = 0x200,      // JPEG frame in the YCoCg-L colour space
    tightFlagArithmetic = 0x400,  // JPEG arithmetic coding
    tightFlagDeringing = 0x800,   // JPEG overshoot deringing
};

// The largest raster the drawing side can hold as a pixmap: a row of at most
// 0x1FFFF bytes and at most 0x7FFF rows.  Rasters beyond it are refused before any
// size is computed from them, so every raster size fits in 32 bits.
inline constexpr uint64_t tightMaxRowBytes = 0x1FFFF;
inline constexpr uint64_t tightMaxRows = 0x7FFF;
// The most pixels a pixmap of 4-byte pixels holds within those limits: the bound
// given to the video decoders, so that no stream header makes them allocate a
// picture the drawing side could never take.
inline constexpr uint64_t tightMaxPixels = (tightMaxRowBytes / 4) * tightMaxRows;

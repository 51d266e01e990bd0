// Bundles: the server packs a run of packets into one packet (opcode 90), compressed
// as a whole.  The body starts with a header byte:
//   bit 7 (0x80)   reset the zstd stream before this bundle
//   bits 4-6       method: 0x20 zstd stream, 0x10 LZ4 block; others give no output
//   bits 0-3       exponent e of the first output estimate, (size - 1) << e
// zstd bundles continue one decompression stream (window and any unfinished frame
// carry over) until a header asks for a reset; an LZ4 bundle is one whole block.
//
// A KpzBundle belongs to one thread (the decompress thread); nothing here locks.
#pragma once

#include <cstdint>

#include <zstd.h>

#include "foundation/dyna_buf.h"

#define BUNDLE_RESET 0x80u
#define BUNDLE_METHOD_MASK 0x70u
#define BUNDLE_ZSTD 0x20u
#define BUNDLE_LZ4 0x10u
#define BUNDLE_EXPONENT_MASK 0x0Fu

// No bundle expands beyond this: a full 8K raster is 132 MB, so anything larger is a
// corrupt block or a decompression bomb and fails the bundle.
#define KPZ_BUNDLE_OUTPUT_LIMIT (256u * 1024u * 1024u)

struct _KpzBundle {
    ZSTD_DStream* zst;  // created on first use, kept across bundles
    DynaBuf buf;        // output, reused until the caller takes it
    DynaBuf bits;       // spare buffer, released with the record
    uint32_t pos;
};
typedef _KpzBundle* KpzBundle;

// A zeroed record, or null when memory is exhausted.
KpzBundle newBundle();

// Decompresses one bundle body.  Returns the output buffer (still owned by the
// bundle), whose len is the number of bytes produced: 0 after an error, which has
// been logged.  Null when bundle or body is null, when the body is only the header
// byte, when the output buffer cannot be allocated, or when a zstd stream is needed
// and cannot be created.
DynaBuf Unbundle(KpzBundle bundle, const uint8_t* body, uint32_t size);

// Hands the output buffer (possibly null) to the caller, who frees it with free();
// the next Unbundle starts a fresh buffer.
DynaBuf takeBundleBuf(KpzBundle bundle);

// Frees the buffers, the zstd stream and the record.  Null is ignored.
void freeBundle(KpzBundle bundle);

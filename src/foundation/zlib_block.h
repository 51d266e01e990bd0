// zlib compression of blocks into DynaBuf buffers (zlib format, window bits 15).  The
// streams are sync-flushed and never finished with a final block, so the receiver
// inflates with sync-flush semantics and cannot tell a complete stream from a cut one;
// callers that know the exact size check it.
#pragma once

#include <cstdint>

#include "foundation/dyna_buf.h"

// Largest output kpzUnzip produces unless told less: the capacity limit of a DynaBuf.
#define KPZ_UNZIP_MAX_OUTPUT 0xFFFFFFFFull

// Compresses size bytes (level 6, memory level 9, default strategy, sync flushed).
// Null for inputs under 256 bytes (sent plain), when the compressed size reaches the
// input size, or on a zlib failure.  Free with kpzZipDone.
DynaBuf kpzZip(const void* data, uint32_t size);

// Inflates one zlib stream into a new buffer that starts at sizeHint bytes (0 gives
// null), or at what the input can inflate to when that is less (1032 bytes a byte
// plus a little), and grows while output remains.  A stream that ends early yields what was
// decoded; a corrupt stream gives null, and so does output of more than maxOutput
// bytes (callers that know the exact size pass it).  Free with kpzZipDone.
DynaBuf kpzUnzip(const void* data, uint32_t size, uint32_t sizeHint, uint64_t maxOutput = KPZ_UNZIP_MAX_OUTPUT);

// Frees a buffer returned by kpzZip or kpzUnzip.
void kpzZipDone(DynaBuf buf);

// Most bytes a zlib stream of size bytes can inflate to (1032 bytes a byte plus a
// little): a caller that needs more output than this knows the stream falls short.
uint64_t kpzInflateBound(uint64_t size);

struct z_stream_s;

// One zlib stream inflated piece by piece into memory of the caller's, under the
// rules of kpzUnzip (window bits 15, no check value, a stream whose input runs out in
// mid-stream ends there), so that a caller that knows where the output goes writes it
// there without a buffer in between.  The inflate state is this thread's, reset for
// each stream rather than built anew.
class KpzInflate {
public:
    KpzInflate(const void* data, uint32_t size);
    ~KpzInflate();
    KpzInflate(const KpzInflate&) = delete;
    KpzInflate& operator=(const KpzInflate&) = delete;

    // Inflates up to room bytes into out and says how many came; fewer than room
    // once the stream has ended, its input is used up, or it is corrupt (failed()).
    uint32_t read(void* out, uint32_t room);
    // Whether the stream has output beyond what was read (a corrupt rest fails).
    bool more();
    bool failed() const { return failed_; }

private:
    z_stream_s* zs_ = nullptr;
    bool own_ = false;  // a state of its own: the thread's was in use or never made
    bool ended_ = false;
    bool failed_ = false;
};

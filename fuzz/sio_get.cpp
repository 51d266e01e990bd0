// The blocking reads of a connection (the get and getdata steps) over a transport
// step that hands out the fuzz input's stream in slices.  Input: byte 0 seeds the
// slice sizes, byte 1 is the number r of reads (at most 32), then r reads of 3 bytes
// each (24-bit little-endian size; bit 23 set: get, which keeps the bytes, else
// getdata, which consumes them), then the stream.  The reference is the stream
// itself: every read that the stream can satisfy must hand out exactly its next
// bytes; the first that it cannot must fail with the connection ended.  Sizes up to
// 8 MiB on a stream of a few bytes check that the buffer is not sized by the request.
// fuzz-libs: qor_foundation
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/sio.h"

namespace {

struct Feed {
    const uint8_t* data;
    size_t size, pos;
    uint32_t seed;
};

int feedSock(void*) { return -1; }
int feedRecv(void* p, void* buffer, int n) {
    auto* f = static_cast<Feed*>(p);
    if (f->pos >= f->size) return -1;  // the peer has gone
    f->seed = f->seed * 1103515245u + 12345u;
    size_t slice = (f->seed >> 16) % 8 == 0 ? 1 + (f->seed >> 4) % 200000 : 1 + (f->seed >> 16) % 97;
    if (slice > f->size - f->pos) slice = f->size - f->pos;
    if (slice > static_cast<size_t>(n)) slice = static_cast<size_t>(n);
    memcpy(buffer, f->data + f->pos, slice);
    f->pos += slice;
    return static_cast<int>(slice);
}
int feedSend(void*, const void*, int n) { return n; }
void feedClose(void*) {}
void feedWait(void*) {}  // input is always there until the end

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    size_t reads = data[1] % 33;
    if (size < 2 + 3 * reads) return 0;
    const uint8_t* stream = data + 2 + 3 * reads;
    const size_t n = size - 2 - 3 * reads;
    Feed feed{stream, n, 0, data[0]};
    SioPtr s = sioOpen("fuzz", nullptr);
    if (!s || !_sioClone(s, "fuzz", &feed, feedSock, feedRecv, feedSend, feedClose, feedWait)) abort();
    size_t consumed = 0;  // stream bytes handed out by getdata
    for (size_t i = 0; i < reads; i++) {
        const uint8_t* r = data + 2 + 3 * i;
        const uint32_t v = r[0] | uint32_t{r[1]} << 8 | uint32_t{r[2]} << 16;
        const bool keep = v & 0x800000u;
        const int want = static_cast<int>(v & 0x7FFFFFu);
        const bool possible = consumed + static_cast<size_t>(want) <= n;
        if (keep) {
            const int had = s->length;
            const int ok = s->get(s, want - (had < want ? had : want));
            if (ok != (possible || want <= had ? 1 : 0)) abort();
            if (!ok) {
                if (!sioEof(s)) abort();
                break;
            }
            if (s->length < want || consumed + static_cast<size_t>(s->length) > n ||
                memcmp(s->data, stream + consumed, static_cast<size_t>(s->length)) != 0)
                abort();
        } else {
            uint8_t* out = nullptr;
            const int ok = s->getdata(s, &out, want);
            if (ok != (possible ? 1 : 0)) abort();
            if (!ok) {
                if (!sioEof(s)) abort();
                break;
            }
            if (want > 0 && memcmp(out, stream + consumed, static_cast<size_t>(want)) != 0) abort();
            consumed += static_cast<size_t>(want);
        }
        // The buffer is sized by what has arrived, not by what was asked for.
        if (static_cast<uint64_t>(s->size) > 3 * uint64_t{feed.pos} + 2 * SIO_INPUT_SIZE + 64) abort();
    }
    sioClose(s);
    return 0;
}

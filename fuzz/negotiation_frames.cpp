// The negotiation reply reader over bytes from the fuzz input, delivered through a
// transport step in slices whose sizes also come from the input: byte 0 is a seed
// for the slice sizes, the rest is the stream.  Every frame handed over must be a
// whole reply (first byte 1, 32 + 4 x extra bytes).  A header that announces a huge
// frame is fed as it comes: the input buffer grows only with what has arrived.
// fuzz-libs: qor_engine
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/pio.h"

namespace {

struct Feed {
    const uint8_t* data;
    size_t size, pos;
    uint32_t seed;
};

int feedSock(void*) { return -1; }
int feedRecv(void* p, void* buffer, int n) {
    auto* f = static_cast<Feed*>(p);
    if (f->pos >= f->size) return 0;
    f->seed = f->seed * 1103515245u + 12345u;
    size_t slice = 1 + (f->seed >> 16) % 97;
    if (slice > f->size - f->pos) slice = f->size - f->pos;
    if (slice > static_cast<size_t>(n)) slice = static_cast<size_t>(n);
    memcpy(buffer, f->data + f->pos, slice);
    f->pos += slice;
    return static_cast<int>(slice);
}
int feedSend(void*, const void*, int n) { return n; }
void feedClose(void*) {}

int checkFrame(SioPtr, const void* d, int n) {
    const auto* b = static_cast<const uint8_t*>(d);
    uint32_t extra;
    memcpy(&extra, b + 4, 4);
    if (n < 32 || b[0] != 1 || static_cast<uint64_t>(n) != 32 + 4 * uint64_t{extra}) abort();
    volatile uint8_t last = b[n - 1];
    (void)last;
    return 0;
}
int onError(SioPtr, void*, int) { return 1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    Feed feed{data + 1, size - 1, 0, data[0]};
    SioPtr s = sioOpen("fuzz", nullptr);
    if (!s || !_sioClone(s, "fuzz", &feed, feedSock, feedRecv, feedSend, feedClose, nullptr)) {
        sioClose(s);
        return 0;
    }
    PioPtr pio = pioCreate(s);
    pioStartNegotiation(pio);
    pio->sio.oninput = checkFrame;
    pio->sio.onerror = onError;
    // The receive event, repeated while the transport has bytes.
    for (int rounds = 0; rounds < 100000 && !sioEof(&pio->sio); rounds++) {
        size_t before = feed.pos;
        pio->sio.readable = 1;
        while (pio->sio.more_data(&pio->sio) && pio->sio.onrecv(&pio->sio)) {
        }
        if (feed.pos == before && feed.pos >= feed.size) break;
    }
    sioClose(&pio->sio);
    return 0;
}

/*
 * Relays the host's GLX replies and errors to the proxy, and sets up the records that wait for
 * host replies. sendReplyToProxy writes the client's sequence number into the 32-byte header,
 * converts byte order for a swapped client, compresses large data and sends everything as one
 * request. The glxSwapReply functions are the converters a relay can carry; each edits header and
 * data in place.
 */
#include "proxy/display/reply_relay.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/pio.h"
#include "foundation/log.h"
#include "foundation/zlib_block.h"

namespace qorx {

// Subtracted from the code of each relayed error; while it is 0, codes pass through unchanged.
uint8_t hostGlxFirstError = 0;

namespace {

void swapField(uint8_t* p, int width) { std::reverse(p, p + width); }

// Reverses each of `count` fields of `width` bytes, as far as `length` bytes hold them.
void swapValues(uint8_t* data, uint32_t length, uint64_t count, int width) {
    // Whole fields only: 10 bytes at width 4 give 2 fields, and the last 2 bytes stay as they are.
    const uint64_t fit = length / static_cast<uint32_t>(width);
    if (count > fit) count = fit;
    for (uint64_t i = 0; i < count; i++) swapField(data + i * width, width);
}

// Every conversion first swaps the sequence number and the reply length; n is the
// count at bytes 12-15 as the host sent it, the data length from bytes 4-7.
struct Counts {
    uint32_t n, words;
};
Counts swapCommon(uint8_t* h) {
    // Both counts are read before the swap below reverses bytes 4-7 in place; callers must
    // likewise use k.n once bytes 12-15 are swapped.
    const Counts k{xioGet32(h + 12), xioGet32(h + 4)};
    swapField(h + 2, 2);
    swapField(h + 4, 4);
    return k;
}

// Header fields 8-11 and 12-15, then either the single value in the header (no data,
// n = 1) or n values of the data.
void swapCounted(uint8_t* h, uint8_t* data, uint32_t length, int width) {
    const Counts k = swapCommon(h);
    swapField(h + 8, 4);
    swapField(h + 12, 4);
    if (k.words == 0) {
        if (k.n == 1) swapField(h + 16, width);
    } else if (data) {
        swapValues(data, length, k.n, width);
    }
}

}  // namespace

// Fills the spare node, allocating it only when there is none, and stamps it with the connection's
// current sequence and generation. The node stays in rs->spare, so another call while it is still
// there overwrites it. Returns 0 when allocation fails.
int xioRegisterReply(XioConnection* c, XioReplyProc callback, void* context) {
    XioReplyState* rs = c->replies;
    XioReplyNode* n = rs->spare;
    if (!n) {
        n = static_cast<XioReplyNode*>(calloc(1, sizeof(XioReplyNode)));
        if (!n) {
            _debug("BadAlloc: Fail to register reply\n");
            return 0;
        }
        n->next = nullptr;
        rs->spare = n;
    }
    n->callback = callback;
    n->context = context;
    n->sequence = static_cast<int32_t>(c->sequence);
    n->generation = c->generation;
    return 1;
}

// Takes ownership of relay and frees it on every path; header and data stay the caller's but are
// modified.
void sendReplyToProxy(uint8_t* header, uint8_t* data, uint32_t length, ReplyRelay* relay) {
    if (!header || !relay) {
        free(relay);
        return;
    }
    // Must precede the conversion, which reverses these two bytes for a swapped client.
    xioPut16(header + 2, relay->sequence & 0xFFFF);
    DynaBuf zipped = nullptr;
    const uint8_t* payload = data;
    uint32_t n = data ? length : 0, copied = n;
    uint8_t flags = 0;
    if (header[0] == 1) {
        // Conversion has to come before compression, since fields cannot be swapped inside
        // compressed data.
        if (relay->swapped && relay->convert) relay->convert(header, data, n);
        if (n > REPLY_RELAY_PLAIN_MAX) {
            zipped = kpzZip(data, n);
            if (zipped) {
                // Pads to a multiple of 4 and keeps the pad in the low two flag bits: 13
                // compressed bytes give pad 3, n 16 and flags 11.
                const uint32_t pad = (0u - zipped->len) & 3u;
                payload = zipped->buf;
                copied = zipped->len;
                n = zipped->len + pad;
                flags = static_cast<uint8_t>(8 + pad);
            }
        }
    } else {
        header[1] = static_cast<uint8_t>(header[1] - hostGlxFirstError);
        if (relay->swapped) {
            swapField(header + 2, 2);
            swapField(header + 4, 4);
            swapField(header + 8, 2);
        }
    }
    // Length in 4-byte units, rounded up, of the 40 bytes before the payload plus n: n = 5 gives
    // 12 units, 48 bytes. Above 65535 the 16-bit length stays zero and a 32-bit one follows,
    // adding one unit and moving the rest by 4 bytes.
    const uint64_t e = (uint64_t{n} + 43) / 4;
    const bool longForm = e > 65535;
    const uint64_t total = longForm ? 4 * (e + 1) : 4 * e;
    const size_t at = longForm ? 4 : 0;
    auto* msg = total <= 0x7FFFFFFF ? static_cast<uint8_t*>(calloc(1, static_cast<size_t>(total))) : nullptr;
    if (msg) {
        msg[0] = 128;
        msg[1] = 51;
        if (longForm) xioPut32(msg + 4, static_cast<uint32_t>(e + 1));
        else xioPut16(msg + 2, static_cast<uint32_t>(e));
        msg[at + 5] = flags;
        xioPut16(msg + at + 6, relay->client & 0xFFFF);
        memcpy(msg + at + 8, header, 32);
        if (copied) memcpy(msg + at + 40, payload, copied);
        // The engine thread holds the read side of pioLock for its whole life.
        PioPtr pio = SharedPio;
        if (pio && pio->send) pio->send(pio, msg, static_cast<int32_t>(total));
        free(msg);
    }
    kpzZipDone(zipped);
    free(relay);
}

void glxSwapReply8and12(uint8_t* h, uint8_t*, uint32_t) {
    swapCommon(h);
    swapField(h + 8, 4);
    swapField(h + 12, 4);
}
void glxSwapReplyShorts(uint8_t* h, uint8_t* d, uint32_t length) { swapCounted(h, d, length, 2); }
void glxSwapReplyInts(uint8_t* h, uint8_t* d, uint32_t length) { swapCounted(h, d, length, 4); }
void glxSwapReplyDoubles(uint8_t* h, uint8_t* d, uint32_t length) { swapCounted(h, d, length, 8); }
// Unlike swapCounted, always swaps bytes 16-19 and decides on the data by n, not by the reply
// length.
void glxSwapReplyWords(uint8_t* h, uint8_t* d, uint32_t length) {
    const Counts k = swapCommon(h);
    swapField(h + 8, 4);
    swapField(h + 12, 4);
    swapField(h + 16, 4);
    if (k.n != 0 && d) swapValues(d, length, k.n, 4);
}
void glxSwapReply16to27(uint8_t* h, uint8_t*, uint32_t) {
    swapCommon(h);
    swapField(h + 16, 4);
    swapField(h + 20, 4);
    swapField(h + 24, 4);
}
void glxSwapReply16to23(uint8_t* h, uint8_t*, uint32_t) {
    swapCommon(h);
    swapField(h + 16, 4);
    swapField(h + 20, 4);
}
void glxSwapReply16(uint8_t* h, uint8_t*, uint32_t) {
    swapCommon(h);
    swapField(h + 16, 4);
}

}  // namespace qorx

/*
 * Builds X11 requests byte by byte, sends them to the host and decodes the replies. The functions
 * that take a connection also keep its caches of atoms and extensions; the others work on gpXio
 * and send nothing while it is null. Requests without a reply are only queued, so their results
 * tell at most whether the connection is alive. A request with a reply waits in sendWait and reads
 * the answer from the connection's reply buffer, so what is needed beyond the next request must be
 * copied out.
 */
#include "proxy/display/host_requests.h"

#include <cstdlib>
#include <cstring>

#include "engine/desktop.h"
#include "proxy/display/host_profile.h"
#include "proxy/display/host_state.h"
#include "proxy/display/reply_relay.h"
#include "proxy/display/resource_db.h"

namespace qorx {

namespace {

// The reply bytes that framing guarantees after a sendWait: 32 + 4 x length.
uint64_t replyBytes(const uint8_t* r) { return 32 + 4 * uint64_t{xioGet32(r + 4)}; }

// An X error has 0 in its first byte, so this refuses errors as well as a missing answer.
bool isReply(const uint8_t* r) { return r && r[0] == 1; }

// The array ends with a null pointer and its length is stored nowhere, so it is counted each time.
size_t atomCount(XioAtom** atoms) {
    size_t n = 0;
    if (atoms)
        while (atoms[n]) n++;
    return n;
}

// Appends an entry; the array grows in powers of two so that a long cache is not
// copied at every new atom.  Returns the cached name, or null when memory ran out.
const char* cacheAtom(XioConnection* c, uint32_t atom, const char* name, size_t len) {
    // The name lives in the same block as the entry, so one free releases both.
    auto* e = static_cast<XioAtom*>(malloc(sizeof(XioAtom) + len + 1));
    if (!e) return nullptr;
    e->atom = atom;
    memcpy(e->name, name, len);
    e->name[len] = 0;
    const size_t n = atomCount(c->atoms);
    // The capacity is not stored but follows from the count. With n = 7 the entries and the null
    // fill eight slots, 8 & 7 is 0, and the array grows to 16; with n = 8, 9 & 8 is not 0 and
    // there is still room.
    const bool full = c->atoms == nullptr || ((n + 1) & n) == 0;  // n + 1 slots are in use
    if (full) {
        const size_t cap = c->atoms ? 2 * (n + 1) : 8;
        auto** grown = static_cast<XioAtom**>(realloc(c->atoms, cap * sizeof(XioAtom*)));
        // A failed realloc leaves the old array valid, so the cache stays usable and only the new
        // entry is given up.
        if (!grown) {
            free(e);
            return nullptr;
        }
        c->atoms = grown;
    }
    c->atoms[n] = e;
    // The end mark moves up with each entry; the searches rely on it.
    c->atoms[n + 1] = nullptr;
    return e->name;
}

int32_t sendOn(const void* req, int32_t length) { return gpXio ? gpXio->send(gpXio, req, length) : 0; }
// A missing connection counts as one that has ended.
int eofOf() { return gpXio ? sioEof(&gpXio->sio) : 1; }

// An error or an absent extension leaves the entry's zeros from calloc in place, so a major opcode
// of 0 tells that no positive answer came. The name table only borrows x->name.
void fillExtension(XioExtension* x, const uint8_t* r) {
    if (!isReply(r) || r[8] == 0) return;
    x->major_opcode = r[9];
    x->first_event = r[10];
    x->first_error = r[11];
    // Extensions own the opcodes from 128 on; a lower one would shadow a core name.
    if (x->major_opcode >= 128) x->conn->request_names[x->major_opcode] = x->name;
}

void xioExtensionReply(const uint8_t* answer, int32_t, void* context) {
    fillExtension(static_cast<XioExtension*>(context), answer);
}

void freeExtensions(XioConnection* c) {
    // The name table points at the strings freed on the next line, so its entries are cleared
    // first.
    for (int i = 128; i < 256; i++) c->request_names[i] = nullptr;
    for (int i = 0; c->extensions && i < c->nextensions; i++) free(c->extensions[i].name);
    free(c->extensions);
    c->extensions = nullptr;
    c->nextensions = 0;
}

// A request of a fixed header and a value list (one 32-bit value per mask bit).
int32_t sendMasked(const uint8_t* head, int32_t headLength, uint32_t mask, const uint32_t* values) {
    // The header's length field already counts one word per mask bit, so values may be null only
    // when the mask is 0. Otherwise the host would take the following request for the missing
    // words.
    const int count = __builtin_popcount(mask);
    const XioSegment segments[2] = {{head, headLength}, {values, values ? 4 * count : 0}};
    return gpXio ? gpXio->writev(gpXio, segments, 2) : 0;
}

}  // namespace

uint32_t xioInternAtomEx(XioConnection* c, const char* name, int onlyIfExists) {
    if (!c || !name || !*name) return 0;
    for (XioAtom** a = c->atoms; a && *a; a++)
        if (strcmp((*a)->name, name) == 0) return (*a)->atom;
    const size_t n = strlen(name);
    // The request's name length is a 16-bit field, so a longer name cannot be expressed.
    if (n > 0xFFFF) return 0;
    // Names are padded to whole words: the 9 bytes of "XdndAware" become 12 and the request is 2 +
    // 3 = 5 words long. calloc supplies the zero padding.
    const size_t padded = (n + 3) & ~size_t{3};
    uint8_t head[8] = {16, static_cast<uint8_t>(onlyIfExists ? 1 : 0)};
    xioPut16(head + 2, static_cast<uint32_t>(2 + padded / 4));
    xioPut16(head + 4, static_cast<uint32_t>(n));
    uint8_t* req = static_cast<uint8_t*>(calloc(1, 8 + padded));
    if (!req) return 0;
    memcpy(req, head, 8);
    memcpy(req + 8, name, n);
    const uint8_t* r = c->sendWait(c, req, static_cast<int32_t>(8 + padded));
    free(req);
    if (!isReply(r)) return 0;
    const uint32_t atom = xioGet32(r + 8);
    // With onlyIfExists an unknown name gives 0. That is not cached, so a later call asks again
    // and finds an atom made since. A failed cache entry costs only a repeated question.
    if (atom) cacheAtom(c, atom, name, n);
    return atom;
}

uint32_t xioInternAtom(XioConnection* c, const char* name) { return xioInternAtomEx(c, name, 0); }

// An empty cursor stands for each kind of failure: no connection, no answer or an error. The
// cursor points into the reply buffer and owns nothing.
WireCursor xioAskReply(XioConnection* c, const void* request, int32_t length) {
    if (!c || !c->sendWait) return WireCursor();
    if (!c->sendWait(c, request, length)) return WireCursor();
    return xioReplyCursor(c->replies ? c->replies->reply_buffer : nullptr);
}

WireCursor xioReplyCursor(const _DynaBuf* got) {
    if (!got || got->len < 32 || !isReply(got->buf)) return WireCursor();
    // The cursor covers the smaller of the announced and the received size. A length field of 4
    // announces 48 bytes; with 64 in the buffer the cursor ends at 48, with 40 it ends at 40.
    const uint64_t announced = replyBytes(got->buf);
    return WireCursor(got->buf, static_cast<size_t>(announced < got->len ? announced : got->len));
}

// The returned name belongs to the connection's cache, so callers must not free it. Null also
// results when the cache entry could not be allocated.
const char* xioGetAtomName(XioConnection* c, uint32_t atom) {
    if (!c || !atom) return nullptr;
    for (XioAtom** a = c->atoms; a && *a; a++)
        if ((*a)->atom == atom) return (*a)->name;
    uint8_t req[8] = {17, 0};
    xioPut16(req + 2, 2);
    xioPut32(req + 4, atom);
    const uint8_t* r = c->sendWait(c, req, 8);
    if (!isReply(r)) return nullptr;
    const uint16_t n = xioGet16(r + 8);
    // A name of 5 bytes needs 37 bytes of reply; a length field of 2 announces 40, which is
    // enough.
    if (n == 0 || 32 + uint64_t{n} > replyBytes(r)) return nullptr;  // a name longer than the reply
    const char* cached = cacheAtom(c, atom, reinterpret_cast<const char*>(r + 32), n);
    return cached;
}

void xioListExtensions(XioConnection* c) {
    if (!c) return;
    // Names and entries from an earlier call die here, so pointers from xioFindExtension must not
    // be kept across a new listing.
    freeExtensions(c);
    const uint8_t req[4] = {99, 0, 1, 0};
    const uint8_t* r = c->sendWait(c, req, 4);
    if (!isReply(r) || r[1] == 0) return;
    // Only whole names count: the list stops where the reply's bytes end.
    const uint64_t size = replyBytes(r);
    // The queries below reuse the reply buffer, so the list of names has to be copied before the
    // first of them.
    auto* copy = static_cast<uint8_t*>(malloc(static_cast<size_t>(size)));
    if (!copy) return;
    memcpy(copy, r, static_cast<size_t>(size));
    int count = 0;
    // Each name is a length byte followed by that many bytes. The walk stops at the announced
    // number of names or at the first that would pass the end, so the second walk below can read
    // without checks.
    for (uint64_t at = 32; count < copy[1] && at < size && at + 1 + copy[at] <= size; at += 1 + copy[at]) count++;
    if (count == 0) {
        free(copy);
        return;
    }
    // The array gets its final size at once: the reply callbacks registered below keep pointers to
    // its elements, so it must not move.
    c->extensions = static_cast<XioExtension*>(calloc(static_cast<size_t>(count) + 1, sizeof(XioExtension)));
    if (!c->extensions) {
        free(copy);
        return;
    }
    c->nextensions = count;
    uint64_t at = 32;
    for (int i = 0; i < count; i++) {
        const uint8_t n = copy[at];
        XioExtension* x = &c->extensions[i];
        x->conn = c;
        x->name = static_cast<char*>(malloc(n + 1u));
        if (x->name) {
            memcpy(x->name, copy + at + 1, n);
            x->name[n] = 0;
        }
        at += 1 + n;
        // The buffer holds the 8-byte header and the longest name, 255 bytes padded to 256.
        uint8_t q[8 + 256] = {98, 0};
        const uint32_t padded = (n + 3u) & ~3u;
        xioPut16(q + 2, 2 + padded / 4);
        xioPut16(q + 4, n);
        if (x->name) memcpy(q + 8, x->name, n);
        // All but the last query are sent without waiting, each with a callback for its answer.
        // Replies come in request order, so waiting for the last one brings in the earlier ones
        // too, and the whole list costs one round trip.
        if (i + 1 < count) {
            if (x->name && xioRegisterReply(c, xioExtensionReply, x)) c->send(c, q, static_cast<int32_t>(8 + padded));
        } else {
            fillExtension(x, c->sendWait(c, q, static_cast<int32_t>(8 + padded)));
        }
    }
    free(copy);
}

// An entry that is found may still have major opcode 0 when its query brought no positive answer.
const XioExtension* xioFindExtension(const XioConnection* c, const char* name) {
    for (int i = 0; c && name && i < c->nextensions; i++)
        if (c->extensions[i].name && strcmp(c->extensions[i].name, name) == 0) return &c->extensions[i];
    return nullptr;
}

namespace {

// GetProperty of p's window and property; on a reply that holds a value, p->value
// points at it in the connection's reply buffer, `padded` bytes of it.
int readPropertyReply(XioConnection* c, XioProperty* p, size_t* padded) {
    if (!p) return 0;
    // The results are cleared before the first check, so a call that fails early leaves no value
    // from a previous use of the record.
    p->format = 0;
    p->bytes_after = 0;
    p->count = 0;
    p->value = nullptr;
    if (!c || !p->window || !p->property) return 0;
    uint8_t req[24] = {20, static_cast<uint8_t>(p->delete_ ? 1 : 0)};
    xioPut16(req + 2, 6);
    xioPut32(req + 4, p->window);
    xioPut32(req + 8, p->property);
    // The type is both input and output: the wanted type goes out and the actual one replaces it,
    // so a record that is used again needs its type set anew.
    xioPut32(req + 12, p->type);
    xioPut32(req + 16, p->long_offset);
    // Zero asks for the whole property, as the largest length the field can hold. Offset and
    // length count 32-bit words.
    xioPut32(req + 20, p->long_length ? p->long_length : 0xFFFFFFFF);
    const uint8_t* r = c->sendWait(c, req, 24);
    if (!isReply(r)) return 0;
    p->type = xioGet32(r + 8);
    // Type 0 means that the property does not exist. That is a valid answer, so the result is 1
    // with a null value.
    if (p->type == 0) return 1;
    const int8_t format = static_cast<int8_t>(r[1]);
    const uint64_t words = xioGet32(r + 4), count = xioGet32(r + 16);
    p->bytes_after = xioGet32(r + 12);
    // The count is in items of the format's size and must fit the words that came. Five 16-bit
    // items need 10 bytes: with three words 2 * 3 >= 5 holds, with two it does not.
    bool holds;
    switch (format) {
    case 8: holds = 4 * words >= count; break;
    case 16: holds = 2 * words >= count; break;
    case 32: holds = words >= count; break;
    default: holds = false;
    }
    // A reply without data, as for an empty property or one of another type, also gives 0; type
    // and bytes_after are already filled in by then.
    if (!holds || words == 0) return 0;
    p->format = format;
    p->count = static_cast<uint32_t>(count);
    p->value = const_cast<uint8_t*>(r + 32);
    *padded = static_cast<size_t>(4 * words);
    return 1;
}

}  // namespace

int xioGetProperty(XioConnection* c, XioProperty* p) {
    size_t padded = 0;
    const int ok = readPropertyReply(c, p, &padded);
    // A result of 1 with a null value means that the property is absent, so callers have to test
    // the value as well.
    if (!ok || !p->value) return ok;
    const void* reply = p->value;
    // The copy belongs to the caller, who frees it. It includes the padding up to a whole word, so
    // it may be longer than the items need.
    p->value = malloc(padded);
    if (!p->value) return 0;
    memcpy(p->value, reply, padded);
    return 1;
}

// Saves the copy, but the value lies in the reply buffer: it must not be freed, and it is lost
// with the next request that waits for a reply.
int xioGetPropertyInPlace(XioConnection* c, XioProperty* p) {
    size_t padded = 0;
    return readPropertyReply(c, p, &padded);
}

void xioChangeProperty(uint32_t window, uint32_t property, uint32_t type, int format, const void* data,
                       uint32_t bytes) {
    if (!gpXio) return;
    if (!data) bytes = 0;  // the length must describe what is sent
    const uint64_t w = (uint64_t{bytes} + 3) / 4;
    uint8_t head[28] = {18, 0};
    size_t at = 4;
    // A request too long for the 16-bit length uses the BIG-REQUESTS form: that field stays 0, a
    // 32-bit length follows and the other fields move up by four bytes. The extra word makes the
    // length w + 7.
    if (w + 6 <= 0xFFFF) {
        xioPut16(head + 2, static_cast<uint32_t>(w + 6));
    } else {
        xioPut32(head + 4, static_cast<uint32_t>(w + 7));
        at = 8;
    }
    xioPut32(head + at, window);
    xioPut32(head + at + 4, property);
    xioPut32(head + at + 8, type);
    head[at + 12] = static_cast<uint8_t>(format);
    // The item count follows from the format: the shift is 0 for 8, 1 for 16 and 2 for 32, so 12
    // bytes of format 32 are 3 items.
    xioPut32(head + at + 16, bytes >> (format / 16));
    // Fills the data up to a whole word. Five bytes of data give w = 2 and three bytes of padding.
    static const uint8_t zeros[4] = {};
    const XioSegment segments[3] = {{head, static_cast<int32_t>(at + 20)},
                                {data, static_cast<int32_t>(bytes)},
                                {zeros, static_cast<int32_t>(4 * w - bytes)}};
    gpXio->writev(gpXio, segments, 3);
}

// The result is the connection's end state, not the success of the request; an X error for it
// would arrive later. The same holds for the other requests below that return eofOf.
int xioCreateGC(uint32_t gc, uint32_t drawable, uint32_t mask, const uint32_t* values) {
    uint8_t head[16] = {55, 0};
    xioPut16(head + 2, 4 + __builtin_popcount(mask));
    xioPut32(head + 4, gc);
    xioPut32(head + 8, drawable);
    xioPut32(head + 12, mask);
    sendMasked(head, 16, mask, values);
    return eofOf();
}

int xioChangeGC(uint32_t gc, uint32_t mask, const uint32_t* values) {
    uint8_t head[12] = {56, 0};
    xioPut16(head + 2, 3 + __builtin_popcount(mask));
    xioPut32(head + 4, gc);
    xioPut32(head + 8, mask);
    sendMasked(head, 12, mask, values);
    return eofOf();
}

int xioCreatePixmap(uint32_t pixmap, uint16_t width, uint16_t height, uint8_t depth) {
    const XioSetup* st = gpXio ? gpXio->setup : nullptr;
    uint8_t req[16] = {53, depth};
    xioPut16(req + 2, 4);
    xioPut32(req + 4, pixmap);
    // The drawable only tells the host which screen the pixmap is for, so the first screen's root
    // serves.
    xioPut32(req + 8, st && st->nscreens ? static_cast<uint32_t>(st->screens[0].root) : 0);
    xioPut16(req + 12, width);
    xioPut16(req + 14, height);
    sendOn(req, 16);
    return eofOf();
}

int xioCopyArea(uint32_t src, uint32_t dst, uint32_t gc, int16_t srcX, int16_t srcY, uint16_t width,
                uint16_t height) {
    // The destination position at offsets 20 and 22 stays zero, so the copy lands in the top left
    // corner of dst.
    uint8_t req[28] = {62, 0};
    xioPut16(req + 2, 7);
    xioPut32(req + 4, src);
    xioPut32(req + 8, dst);
    xioPut32(req + 12, gc);
    xioPut16(req + 16, static_cast<uint16_t>(srcX));
    xioPut16(req + 18, static_cast<uint16_t>(srcY));
    xioPut16(req + 24, width);
    xioPut16(req + 26, height);
    sendOn(req, 28);
    return eofOf();
}

int xioFillRectangle(uint32_t drawable, uint32_t gc, int16_t x, int16_t y, uint16_t width, uint16_t height) {
    // PolyFillRectangle with a single rectangle, which makes a fixed length of five words.
    uint8_t req[20] = {70, 0, 5, 0};
    xioPut32(req + 4, drawable);
    xioPut32(req + 8, gc);
    xioPut16(req + 12, static_cast<uint16_t>(x));
    xioPut16(req + 14, static_cast<uint16_t>(y));
    xioPut16(req + 16, width);
    xioPut16(req + 18, height);
    sendOn(req, 20);
    return eofOf();
}

// Kept apart from the sending, so that a caller can send the request by its own means and decode
// the reply with xioGetGeometryAnswer.
void xioGetGeometryRequest(uint8_t req[8], uint32_t drawable) {
    req[0] = 14;
    req[1] = 0;
    xioPut16(req + 2, 2);
    xioPut32(req + 4, drawable);
}

bool xioGetGeometry(uint32_t drawable, int16_t* x, int16_t* y, uint16_t* width, uint16_t* height,
                    uint16_t* borderWidth) {
    if (!gpXio || !drawable) return false;
    uint8_t req[8];
    xioGetGeometryRequest(req, drawable);
    return xioGetGeometryAnswer(gpXio->sendWait(gpXio, req, 8), x, y, width, height, borderWidth);
}

bool xioGetGeometryAnswer(const uint8_t* r, int16_t* x, int16_t* y, uint16_t* width, uint16_t* height,
                          uint16_t* borderWidth) {
    // On failure the outputs are left untouched. Any of them may be null when the caller does not
    // need it.
    if (!isReply(r)) return false;
    if (x) *x = static_cast<int16_t>(xioGet16(r + 12));
    if (y) *y = static_cast<int16_t>(xioGet16(r + 14));
    if (width) *width = xioGet16(r + 16);
    if (height) *height = xioGet16(r + 18);
    if (borderWidth) *borderWidth = xioGet16(r + 20);
    return true;
}

void xioPutImageRGB(uint32_t drawable, uint32_t gc, uint8_t depth, uint16_t width, uint16_t height,
                    const uint8_t* rgb, uint32_t imageSize) {
    (void)imageSize;  // the data size follows the host's pixmap format
    if (!gpXio || !gpXio->setup) return;
    const XioSetup* st = gpXio->setup;
    const uint8_t* format = nullptr;
    for (int i = 0; i < st->nformats; i++)
        if (st->formats[i][0] == 24) format = st->formats[i];
    uint64_t size = 0;
    uint8_t* pixels = nullptr;
    if (format && width && height) {
        const uint64_t bits = uint64_t{width} * format[1];
        const uint64_t pad = format[2] == 16 ? 2 : 4;
        // Lines are rounded up to the host's padding. A width of 5 at 24 bits per pixel needs 15
        // bytes and takes 16 with a padding of 4.
        const uint64_t line = ((bits + 7) / 8 + pad - 1) / pad * pad;
        size = line * height;
        pixels = static_cast<uint8_t*>(calloc(1, static_cast<size_t>(size)));
        if (!pixels) return;
        // Pixels are converted only for 32 bits per pixel. With another size, or without source
        // data, the zeros from calloc are sent.
        if (format[1] == 32 && rgb) {
            const uint8_t* conv = gpXio->pixel_conv;
            for (uint32_t yy = 0; yy < height; yy++)
                for (uint32_t xx = 0; xx < width; xx++) {
                    const uint8_t* s = rgb + (uint64_t{yy} * width + xx) * 3;
                    uint8_t* d = pixels + yy * line + 4 * uint64_t{xx};
                    // pixel_conv gives the byte of the host pixel that each of the three source
                    // bytes goes to; masking with 3 keeps the write inside the four-byte pixel.
                    d[conv[4] & 3] = s[0];
                    d[conv[5] & 3] = s[1];
                    d[conv[6] & 3] = s[2];
                }
        }
    } else if (!format) {
        return;  // no depth-24 format: the data would not match any request length
    }
    uint8_t head[24] = {72, 2};
    // The length in words is the data rounded up plus the six words of the header.
    xioPut16(head + 2, static_cast<uint32_t>((size + 3) / 4 + 6));
    xioPut32(head + 4, drawable);
    xioPut32(head + 8, gc);
    xioPut16(head + 12, width);
    xioPut16(head + 14, height);
    head[21] = depth;
    const XioSegment segments[2] = {{head, 24}, {pixels, static_cast<int32_t>(size)}};
    gpXio->writev(gpXio, segments, 2);
    free(pixels);
}

namespace {

// A request of four words: the opcode's word and three values.
void sendThreeWords(uint8_t opcode, uint32_t a, uint32_t b, uint32_t c) {
    if (!gpXio) return;
    uint8_t req[16] = {opcode, 0, 4, 0};
    xioPut32(req + 4, a);
    xioPut32(req + 8, b);
    xioPut32(req + 12, c);
    gpXio->send(gpXio, req, sizeof req);
}

}  // namespace

// The request has room for one value, so the mask must have exactly one bit set.
void hostChangeWindowAttribute(uint32_t window, uint32_t mask, uint32_t value) {
    sendThreeWords(2, window, mask, value);
}

void hostSetSelectionOwner(uint32_t owner, uint32_t selection, uint32_t time) {
    sendThreeWords(22, owner, selection, time);
}

void hostMapWindow(uint32_t window) {
    uint8_t req[8] = {8, 0};
    xioPut16(req + 2, 2);
    xioPut32(req + 4, window);
    sendOn(req, 8);
}

void hostUnmapWindow(uint32_t window) {
    uint8_t req[8] = {10, 0};
    xioPut16(req + 2, 2);
    xioPut32(req + 4, window);
    sendOn(req, 8);
}

int32_t hostConfigureWindow(uint32_t window, uint32_t mask, const uint32_t* values) {
    // ConfigureWindow defines seven value bits. Others are cut off before counting, so that the
    // length matches. The values stand in bit order: mask 0x3 takes x, then y, and makes 5 words.
    mask &= 0x7F;
    uint8_t head[12] = {12, 0};
    xioPut16(head + 2, 3 + __builtin_popcount(mask));
    xioPut32(head + 4, window);
    xioPut16(head + 8, mask);
    return sendMasked(head, 12, mask, values);
}

// Climbs the window tree with one QueryTree round trip per level until the parent is the root. A
// window inside a window manager's frame therefore gives the frame. The root itself has no parent
// and gives 0.
uint32_t hostFindTopLevel(uint32_t window) {
    if (!gpXio) return 0;
    // The host's tree is finite; the bound only stops a host that answers in a loop.
    for (int depth = 0; depth < 4096; depth++) {
        uint8_t req[8] = {15, 0};
        xioPut16(req + 2, 2);
        xioPut32(req + 4, window);
        const uint8_t* r = gpXio->sendWait(gpXio, req, 8);
        if (!isReply(r)) return 0;
        const uint32_t root = xioGet32(r + 8), parent = xioGet32(r + 12);
        if (parent == 0) return 0;
        if (parent == root) return window;
        window = parent;
    }
    return 0;
}

int hostQueryPointer(uint32_t* root, uint32_t* window, int16_t* rootX, int16_t* rootY, int16_t* winX,
                     int16_t* winY, uint16_t* mask) {
    // The window is input and output: the coordinates are relative to the window passed in, and it
    // is then replaced by its child under the pointer, or 0. Callers that need the id afterwards
    // pass a copy. A result of 0 leaves the outputs as they were.
    if (!gpXio || !window) return 0;
    uint8_t req[8] = {38, 0};
    xioPut16(req + 2, 2);
    xioPut32(req + 4, *window);
    const uint8_t* r = gpXio->sendWait(gpXio, req, 8);
    if (!isReply(r)) return 0;
    if (root) *root = xioGet32(r + 8);
    *window = xioGet32(r + 12);
    if (rootX) *rootX = static_cast<int16_t>(xioGet16(r + 16));
    if (rootY) *rootY = static_cast<int16_t>(xioGet16(r + 18));
    if (winX) *winX = static_cast<int16_t>(xioGet16(r + 20));
    if (winY) *winY = static_cast<int16_t>(xioGet16(r + 22));
    if (mask) *mask = xioGet16(r + 24);
    return 1;
}

uint32_t hostGetScratchGC(int depth) {
    if (!gpXio || depth < 1 || depth > QOR_MAX_DEPTH) return 0;
    // Depth 1 is accepted without a look at the list, because X supports bitmaps on each screen.
    if (depth != 1) {
        const XioSetup* st = gpXio->setup;
        bool offered = false;
        for (int d = 0; st && st->nscreens && d < st->screens[0].ndepths; d++)
            offered |= st->screens[0].depths[d].depth == depth;
        if (!offered) return 0;
    }
    // CopyGC with all 23 component bits resets the scratch GC from the reserved one, which undoes
    // the changes of its last user. One GC per depth is shared, so a caller must be done with it
    // before the next call for that depth.
    uint8_t req[16] = {57, 0};
    xioPut16(req + 2, 4);
    xioPut32(req + 4, static_cast<uint32_t>(xdt.scratchGC_reserved[depth]));
    xioPut32(req + 8, static_cast<uint32_t>(xdt.scratchGC[depth]));
    xioPut32(req + 12, 0x7FFFFF);
    sendOn(req, 16);
    return static_cast<uint32_t>(xdt.scratchGC[depth]);
}

uint32_t hostCreateWindow(uint32_t window, uint32_t parent, uint32_t remoteId, uint8_t depth, int16_t x, int16_t y,
                          uint16_t width, uint16_t height, uint16_t borderWidth, uint16_t windowClass,
                          uint32_t visual, uint32_t mask, const uint32_t* values) {
    if (!gpXio) return 0;
    // Zero asks for a new id. The id is returned without waiting for the host, so it does not
    // prove that the window was created.
    if (!window) window = allocLocalXID();
    if (!window) return 0;
    if (!parent) {
        const XioSetup* st = gpXio->setup;
        parent = st && st->nscreens ? static_cast<uint32_t>(st->screens[0].root) : 0;
    }
    // Without values the mask has to go too, or the length would count words that are not sent.
    if (!values) mask = 0;
    uint8_t head[32] = {1, depth};
    xioPut16(head + 2, 8 + __builtin_popcount(mask));
    xioPut32(head + 4, window);
    xioPut32(head + 8, parent);
    xioPut16(head + 12, static_cast<uint16_t>(x));
    xioPut16(head + 14, static_cast<uint16_t>(y));
    xioPut16(head + 16, width);
    xioPut16(head + 18, height);
    xioPut16(head + 20, borderWidth);
    xioPut16(head + 22, windowClass);
    xioPut32(head + 24, visual);
    xioPut32(head + 28, mask);
    sendMasked(head, 32, mask, values);
    // The host handles requests in order, so the window exists by the time its properties are set.
    // Type 33 is the predefined atom WINDOW.
    if (remoteId && hostAtomKpzPlid) xioChangeProperty(window, hostAtomKpzPlid, 33, 32, &remoteId, 4);
    if (hostProfile.enableDragDrop) {
        // The atom is asked for once and kept, so later windows cost no round trip for it.
        if (!hostAtomXdndAware) hostAtomXdndAware = xioInternAtom(gpXio, "XdndAware");
        if (hostAtomXdndAware) {
            const uint32_t version = 5;
            // Type 4 is the predefined atom ATOM, which the XDND protocol uses for this property;
            // its value is the protocol version.
            xioChangeProperty(window, hostAtomXdndAware, 4, 32, &version, 4);
            if (!hostAtomXdndTypeList) hostAtomXdndTypeList = xioInternAtomEx(gpXio, "XdndTypeList", 1);
        }
    }
    return window;
}

void hostRenderCreatePicture(uint32_t picture, uint32_t drawable, uint32_t format, uint32_t mask,
                             const uint32_t* values) {
    // An opcode of 0 means that the host has no RENDER extension to address.
    if (!renderMajorOpcode) return;
    // Only the lowest bit, the repeat attribute, is passed on, so at most the first value is sent.
    mask = values ? mask & 1 : 0;
    uint8_t head[20] = {static_cast<uint8_t>(renderMajorOpcode), 4};
    xioPut16(head + 2, 5 + __builtin_popcount(mask));
    xioPut32(head + 4, picture);
    xioPut32(head + 8, drawable);
    xioPut32(head + 12, format);
    xioPut32(head + 16, mask);
    sendMasked(head, 20, mask, values);
}

}  // namespace qorx

#include "engine/image_messages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/plova_request.h"
#include "foundation/byte_order.h"
#include "foundation/image_cache.h"

namespace {

// The raster the decoder asks for, under the budget.
struct OwnRaster {
    const ImageBudget* budget;
    uint8_t* p = nullptr;
    bool refused = false;
};

bool reserve(const ImageBudget* budget, uint64_t bytes) {
    return !budget || !budget->reserve || budget->reserve(budget->closure, bytes);
}

// A large raster is written once right after it is made, and the cache keeps it, so
// its memory is always fresh: faulting its pages in with one call costs much less
// than a fault on each 4 KiB page as the decoder first writes them.  Kernels without
// the call ignore it (the pages then come one fault at a time, as before).
void prefault(uint8_t* p, size_t size) {
    constexpr size_t kPrefaultFrom = size_t{1} << 20;
    if (size < kPrefaultFrom) return;
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t first = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + size) & ~(page - 1);
    if (end > first) (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
}

uint8_t* ownRaster(uint64_t size, void* closure) {
    auto* own = static_cast<OwnRaster*>(closure);
    if (!reserve(own->budget, size)) {
        own->refused = true;
        return nullptr;
    }
    // The cache keeps the raster: memory that it let go of is reused first.
    bool recycled = false;
    own->p = static_cast<uint8_t*>(MemCacheRasterAlloc(size_t(size), &recycled));
    if (own->p && !recycled) prefault(own->p, size_t(size));
    return own->p;
}

// A record of an image of that size, depth, raster format and flags.
TIGHT tightRecord(uint32_t width, uint32_t height, uint32_t depth, tightFormat format, uint32_t flag) {
    TIGHT t{};
    t.width = width;
    t.height = height;
    t.depth = depth;
    t.format = format;
    t.flag = flag;
    return t;
}

// What the palette layer's count byte and entries may add to an inflated raster.
constexpr uint64_t kInflateHeaderRoom = kTightHeaderRoom;

}  // namespace

std::vector<uint8_t> getImageAnswer(uint16_t tag, uint8_t flag, uint32_t bitOffset, const uint8_t* data,
                                    uint64_t length) {
    const uint64_t words = (length + 3) / 4;
    const bool wide = words > kGetImageShortWords;
    const size_t header = wide ? 20 : 16;
    std::vector<uint8_t> r(header + size_t(words) * 4, 0);
    r[0] = 128;
    r[1] = kGetImageMinor;
    uint8_t* p = r.data() + 4;
    if (wide)
        p = putLeCARD32(p, uint32_t(words + 5));
    else
        putLeCARD16(r.data() + 2, uint16_t(words + 4));
    p = putCARD8(p, 0);
    p = putCARD8(p, flag);
    p = putLeCARD16(p, tag);
    p = putLeCARD32(p, bitOffset);
    putLeCARD32(p, uint32_t(length));
    if (length) memcpy(r.data() + header, data, size_t(length));
    return r;
}

std::array<uint8_t, 24> dummyImageAnswer(uint16_t tag) {
    return {128, kGetImageMinor, 6, 0, 0, 1, uint8_t(tag), uint8_t(tag >> 8), 0, 0, 0, 0,
            5,   0,              0, 0, 1, 1, 0,          0,                   0, 0, 0, 0};
}

uint32_t getImageBitOffset(int x, int depth) { return depth == 1 && x % 32 != 0 ? uint32_t(32 - x % 32) : 0; }

void readPutImageFields(WireCursor* in, PutImageFields* f) {
    uint8_t depthByte = 0;
    (void)(in->u32(&f->drawable) && in->u32(&f->gc) && in->i16(&f->x) && in->i16(&f->y) && in->u16(&f->width) &&
           in->u16(&f->height) && in->u8(&depthByte) && in->u8(&f->flag));
    f->depth = depthByte & 0x3f;
}

void sendImage(PioPtr pio, uint16_t tag, uint8_t flag, uint32_t bitOffset, const uint8_t* data, uint64_t length) {
    const std::vector<uint8_t> r = getImageAnswer(tag, flag, bitOffset, data, length);
    (void)plovaSend(pio, r.data(), r.size(), true);
}

void sendDummyImage(PioPtr pio, uint16_t tag) {
    const auto r = dummyImageAnswer(tag);
    (void)plovaSend(pio, r.data(), r.size(), true);
}

void sendImageRows(PioPtr pio, uint16_t tag, uint32_t width, uint32_t height, uint32_t depth, uint32_t bitOffset,
                   uint8_t* rows, size_t size, TightEncoderForm form) {
    if (size <= kGetImageRawLimit) {
        sendImage(pio, tag, 0, bitOffset, rows, size);
        return;
    }
    TIGHT t = tightRecord(width, height, depth, tightRGB, kGetImageTightFlag);
    t.rdata = rows;
    t.rsize = uint32_t(size);
    t.canModifyBits = 1;
    (void)tightImage(&t, form);
    if (t.flag != 0 && t.data)
        sendImage(pio, tag, uint8_t(t.flag), bitOffset, t.data, t.size);
    else
        sendImage(pio, tag, 0, bitOffset, rows, size);
    t.rdata = nullptr;  // the caller's
    tightReset(&t);
}

uint8_t* putImageDecodeAhead(uint16_t width, uint16_t height, uint8_t depth, uint8_t flag, const uint8_t* payload,
                             size_t size, tightFormat format) {
    if (!(flag & tightFlagZlib) || (flag & tightFlagJPEG)) return nullptr;
    TIGHT t = tightRecord(width, height, depth, format, flag);
    t.data = const_cast<uint8_t*>(payload);  // a zlib payload is only read
    t.size = size;
    t.ralloc = [](uint64_t bytes, void*) {
        auto* p = static_cast<uint8_t*>(malloc(size_t(bytes)));
        if (p) prefault(p, size_t(bytes));
        return p;
    };
    if (!untightImage(&t)) {
        // A raster from ralloc stays in the record on failure.
        free(t.rdata);
        return nullptr;
    }
    return t.rdata;
}

PutImageStatus putImageDecode(uint16_t width, uint16_t height, uint8_t depth, uint8_t flag, const uint8_t* payload,
                              size_t size, const ImageBudget* budget,
                              void (*draw)(const DecodedImage& image, void* closure), void* closure,
                              tightFormat format, uint8_t* decoded) {
    TIGHT t = tightRecord(width, height, depth, format, flag);
    t.data = const_cast<uint8_t*>(payload);
    t.size = size;

    // A one-colour image (a few payload bytes that may stand for a raster of
    // gigabytes) is drawn and cached without rows.
    DecodedImage image;
    if (tightSolidPixel(&t, &image.pixel)) {
        MemCachePutSolid(width, height, depth, image.pixel);
        image.solid = true;
        image.width = width;
        image.height = height;
        image.depth = depth;
        draw(image, closure);
        return PutImageStatus::Drawn;
    }

    // Plain data with differences is restored in place: on a copy, since the payload
    // is the batch's (or, in a fuzzer, read-only input).
    std::vector<uint8_t> restored;
    if ((flag & tightFlagDelta) && !(flag & (tightFlagPalette | tightFlagYCoCg | tightFlagJPEG | tightFlagZlib))) {
        restored.assign(payload, payload + size);
        t.data = restored.data();
    }
    // A raster the decoder needs is ours, reserved in the budget only once the
    // payload has been checked against the image (a raw payload must match its size,
    // a JPEG stream's header the message's size); the cache then takes it over, so
    // that an image is held once.  The buffer that a zlib payload inflates into is
    // reserved up front: at most the raster and the palette header.
    OwnRaster own{budget};
    t.ralloc = ownRaster;
    t.ralloc_closure = &own;
    bool refused = false;
    const bool zlib = flag & tightFlagZlib && !(flag & tightFlagJPEG);
    if (zlib) refused = !reserve(budget, tightRasterSize(depth, format, width, height) + kInflateHeaderRoom);
    bool ok = false;
    if (decoded && zlib && !refused) {
        // Reserved as the decoder's raster would be.
        const uint64_t bytes = tightRasterSize(depth, format, width, height);
        own.refused = !reserve(budget, bytes);
        if (!own.refused) {
            own.p = decoded;
            t.rdata = decoded;
            t.rsize = uint32_t(bytes);  // within the pixmap limits, as the decoder checked
            ok = true;
        } else {
            free(decoded);
        }
    } else {
        free(decoded);
        ok = !refused && untightImage(&t);
    }
    if (!ok) {
        tightReset(&t);
        free(own.p);
        MemCachePut(0, 0, depth, nullptr, 0);
        return refused || own.refused ? PutImageStatus::Refused : PutImageStatus::Undecodable;
    }
    // What was decoded.
    image.rows = t.rdata;
    image.width = int(t.width);
    image.height = int(t.height);
    image.depth = int(t.depth);
    draw(image, closure);
    // Every decoded image is cached, also when it was not drawn: our buffer is handed
    // over, the payload the raster points into is copied.
    const int w = image.width, h = image.height, decodedDepth = image.depth;
    if (own.p && t.rdata == own.p) {
        MemCachePut(uint16_t(w), uint16_t(h), uint8_t(decodedDepth), own.p, 0);
        t.rdata = nullptr;
    } else {
        free(own.p);
        const uint64_t bytes = tightRasterSize(uint32_t(decodedDepth), format, uint32_t(w), uint32_t(h));
        const size_t copy = size_t(bytes < t.rsize ? bytes : t.rsize);
        MemCachePut(uint16_t(w), uint16_t(h), uint8_t(decodedDepth), copy ? t.rdata : nullptr, copy);
    }
    tightReset(&t);
    return PutImageStatus::Drawn;
}

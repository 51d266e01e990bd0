/*
 * Chooses the host visual whose layout session pixels are converted to, and keeps a two-way map
 * between session and host visual ids. chooseHostVisual walks the connection's visual list and
 * leaves its result in hostImageDepth and in the connection's pixel fields; pixelToHost reads both
 * later, through gpXio, for each pixel it converts. The handler plMatchVisuals makes or empties
 * the two tables, fills them from the request and then translates the host's overlay visuals
 * through them, so these steps must stay in that order. The mapper and hostImageDepth are globals
 * used without a lock.
 */
#include "proxy/display/visual_map.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/desktop.h"
#include "engine/plova_request.h"
#include "foundation/log.h"
#include "foundation/server_log.h"
#include "proxy/display/input_map.h"

namespace qorx {

int hostImageDepth = 0;

namespace {

constexpr uint8_t kTrueColor = 4;
constexpr uint8_t kDirectColor = 5;

// Because 15 and 16 are raised to 24, a 16-bit visual ties with a real 24-bit one on described
// depth, and chooseHostVisual needs the real depth to settle the tie.
int describedDepth(int depth) { return depth == 15 || depth == 16 ? 24 : depth; }

int lowestBit(uint64_t mask) { return mask ? std::countr_zero(mask) : 0; }

// Takes memory offsets, not positions in the pixel value. Masks 0xFF0000, 0xFF00 and 0xFF on a
// host that stores the lowest byte first give offsets 2, 1, 0 and so layout 3.
uint32_t layoutOf(uint8_t r, uint8_t g, uint8_t b) {
    if (r == 0 && g == 1 && b == 2) return 2;  // RGBX
    if (r == 2 && g == 1 && b == 0) return 3;  // BGRX
    if (r == 1 && g == 2 && b == 3) return 4;  // XRGB
    if (r == 3 && g == 2 && b == 1) return 5;  // XBGR
    return 0;
}

void layout24(XioConnection* c, XioVisual* v) {
    // The lowest mask bit divided by 8 is the channel's byte: a red mask of 0xFF0000 starts at bit
    // 16, so byte 2. The & 3 keeps the result inside a 4-byte pixel.
    uint8_t pos[3] = {static_cast<uint8_t>(lowestBit(v->red_mask) / 8 & 3),
                      static_cast<uint8_t>(lowestBit(v->green_mask) / 8 & 3),
                      static_cast<uint8_t>(lowestBit(v->blue_mask) / 8 & 3)};
    // Takes the lowest byte that no channel uses. Stopping at 3 is enough: reaching it means bytes
    // 0, 1 and 2 are all taken by the three channels, so byte 3 is free.
    uint8_t spare = 0;
    while (spare < 3 && (spare == pos[0] || spare == pos[1] || spare == pos[2])) spare++;
    // Without set-up data the lowest byte is taken to come first in memory. On a host with the
    // highest byte first, value byte 2 is found at memory offset 3 - 2 = 1.
    const bool msbFirst = c->setup && c->setup->image_byte_order == 1;
    c->pixel_visual = v;
    for (int i = 0; i < 3; i++) c->pixel_conv[i] = pos[i];
    c->pixel_conv[3] = spare;
    for (int i = 0; i < 4; i++)
        c->pixel_conv[4 + i] = msbFirst ? static_cast<uint8_t>(3 - c->pixel_conv[i]) : c->pixel_conv[i];
    c->pixel_layout = layoutOf(c->pixel_conv[4], c->pixel_conv[5], c->pixel_conv[6]);
}

// For masks 0xF800, 0x7E0 and 0x1F the pairs become 3 and 11 for red, 2 and 5 for green, 3 and 0
// for blue.
void layoutShallow(XioConnection* c, XioVisual* v) {
    const uint64_t masks[3] = {v->red_mask, v->green_mask, v->blue_mask};
    c->pixel_visual = v;
    memset(c->pixel_conv, 0, sizeof c->pixel_conv);
    for (int i = 0; i < 3; i++) {
        const int bits = std::popcount(masks[i]);
        // A mask of 8 bits or more needs no narrowing; without this case 8 - bits would turn
        // negative and wrap to a huge shift in the uint8_t.
        c->pixel_conv[2 * i] = static_cast<uint8_t>(bits >= 8 ? 0 : 8 - bits);
        c->pixel_conv[2 * i + 1] = static_cast<uint8_t>(lowestBit(masks[i]));
    }
    c->pixel_layout = 0;
}

}  // namespace

HostVisualChoice chooseHostVisual(XioConnection* c) {
    HostVisualChoice out;
    hostImageDepth = 0;
    if (!c) return out;
    // The old layout is wiped before the search, so a list without a fitting visual cannot leave
    // one from an earlier choice in force.
    c->pixel_visual = nullptr;
    memset(c->pixel_conv, 0, sizeof c->pixel_conv);
    c->pixel_layout = 0;
    int bestDescribed = 0, bestReal = 0;
    for (int32_t i = 0; i < c->nvisuals; i++) {
        const XioVisual& v = c->visuals[i];
        if (v.c_class == kDirectColor) continue;
        const int described = describedDepth(v.depth);
        out.visuals.push_back({described, v.c_class});
        // Deeper visuals, such as 32 bits, are still listed for the caller but do not compete for
        // the image depth.
        if (described > 24) continue;
        // With depths 16 and 24 in the list both count as 24, and the real 24 wins in either
        // order. With 16 alone, out.depth is 24 while hostImageDepth is 16.
        if (described > bestDescribed || (described == bestDescribed && v.depth > bestReal)) {
            bestDescribed = described;
            bestReal = v.depth;
        }
    }
    out.depth = bestDescribed;
    hostImageDepth = bestReal;
    if (bestReal == 0) return out;
    // The loop does not stop at a match, so the last fitting TrueColor visual decides the layout.
    // When none fits, pixel_visual stays null and pixelToHost passes pixels unchanged.
    for (int32_t i = 0; i < c->nvisuals; i++) {
        XioVisual* v = &c->visuals[i];
        if (v->c_class != kTrueColor) continue;
        if (bestReal == 24 && v->depth == 24) layout24(c, v);
        if (bestReal < 24 && v->depth <= 23) layoutShallow(c, v);
    }
    return out;
}

void convertPixelToHost(uint8_t out[4], const uint8_t** src, int depth) {
    uint32_t pixel;
    // memcpy is used since neither pointer has to be aligned to 4 bytes.
    memcpy(&pixel, *src, 4);
    *src += 4;
    pixel = pixelToHost(pixel, depth);
    memcpy(out, &pixel, 4);
}

namespace {

// `value` with its byte `index` (0 the lowest) replaced by `b`.
constexpr uint32_t withByte(uint32_t value, unsigned index, uint32_t b) {
    // The & 3 keeps the shift at 24 or less. `b` must fit in one byte, or it would spill into the
    // bytes above.
    const unsigned shift = 8 * (index & 3);
    return (value & ~(0xFFu << shift)) | b << shift;
}

}  // namespace

uint32_t pixelToHost(uint32_t pixel, int depth) {
    // Once the image visual is chosen, the connection's layout describes a TrueColor
    // visual of 24 bits (channel bytes) or a shallower one (shifts), or nothing when
    // the host has no such visual: a pixel of a depth the layout does not describe
    // passes unchanged.  Before the choice the layout is taken as it stands.
    if (!gpXio) return pixel;
    const bool chosen = hostImageDepth > 0;
    // xioClose nulls pixel_visual but does not touch hostImageDepth, so after a close pixels pass
    // unchanged.
    const bool laidOut = !chosen || gpXio->pixel_visual;
    const bool shallow = (depth == 15 || depth == 16) && laidOut && (!chosen || hostImageDepth < 24);
    const bool deep = (depth == 24 || depth == 32) && laidOut && (!chosen || hostImageDepth == 24);
    if (!shallow && !deep) return pixel;
    const uint8_t* c = gpXio->pixel_conv;
    // The pixel's bytes in memory order: blue, green, red, spare (0xRRGGBB).
    const uint32_t blue = pixel & 0xFF, green = pixel >> 8 & 0xFF, red = pixel >> 16 & 0xFF;
    // With 5-6-5 masks the pixel 0xFF8040 gives 0x1F << 11, 0x20 << 5 and 8 << 0, together 0xFC08.
    if (depth == 15 || depth == 16) return (red >> c[0]) << c[1] | (green >> c[2]) << c[3] | (blue >> c[4]) << c[5];
    // Each channel byte moves to the host's byte of that channel, in the order
    // blue, green, red (a later one wins should two share a byte).
    uint32_t v = withByte(0, c[2], blue);
    // With red in byte 0, green in 1 and blue in 2, the pixel 0x112233 comes out as 0x332211.
    v = withByte(v, c[1], green);
    v = withByte(v, c[0], red);
    if (depth == 32) v = withByte(v, c[3], pixel >> 24);
    return v;
}

// ---- The visual mapper ------------------------------------------------------------

VisualMapper visualMapper = {nullptr, nullptr};

// Only 11 of these 12 bits survive the bucket mask, so ids 0x021 and 0x821 share bucket 0x021 and
// are told apart by their keys.
uint32_t visualMapLow12(uint32_t id) { return id & 0xFFF; }

uint32_t visualMapBucket(const VisualMapTable* t, uint32_t id) {
    const uint32_t h = t && t->hash ? t->hash(id) : id ^ id >> 11;
    // The mask acts as a remainder only while kVisualMapBuckets is a power of two.
    return h & (kVisualMapBuckets - 1);
}

// A caller may change the entry's value but not its key, which decides the bucket. The pointer
// ends with the next reset or release.
VisualMapEntry* visualMapFind(const VisualMapTable* t, uint32_t key) {
    if (!t) return nullptr;
    for (VisualMapEntry* e = t->buckets[visualMapBucket(t, key)]; e; e = e->next)
        if (e->key == key) return e;
    return nullptr;
}

namespace {

// `head` is a reference to the bucket, so each bucket is null once its chain is freed. The table
// and its hash stay usable.
void emptyTable(VisualMapTable* t) {
    for (VisualMapEntry*& head : t->buckets)
        while (VisualMapEntry* e = head) {
            head = e->next;
            free(e);
        }
    t->count = 0;
}

VisualMapTable* newTable() {
    auto* t = static_cast<VisualMapTable*>(calloc(1, sizeof(VisualMapTable)));
    if (t) t->hash = visualMapLow12;
    return t;
}

// Does not look for the key first: the caller must, as a second entry at the head would hide the
// older one.
bool insert(VisualMapTable* t, uint32_t key, uint32_t value) {
    auto* e = static_cast<VisualMapEntry*>(malloc(sizeof(VisualMapEntry)));
    if (!e) return false;
    VisualMapEntry*& head = t->buckets[visualMapBucket(t, key)];
    e->key = key;
    e->value = value;
    e->next = head;
    head = e;
    t->count++;
    return true;
}

// A stored value of 0 reads the same as a missing entry.
uint32_t lookUp(const VisualMapTable* t, uint32_t key) {
    const VisualMapEntry* e = visualMapFind(t, key);
    return e ? e->value : 0;
}

}  // namespace

bool visualMapperReset() {
    for (VisualMapTable** t : {&visualMapper.remoteToHost, &visualMapper.hostToRemote}) {
        if (*t)
            emptyTable(*t);
        else
            *t = newTable();
        if (!*t) return false;
    }
    return true;
}

bool visualMapperAdd(uint32_t remote, uint32_t host) {
    VisualMapTable* r2h = visualMapper.remoteToHost;
    VisualMapTable* h2r = visualMapper.hostToRemote;
    if (!r2h || !h2r) return false;
    if (unPrintMask & TRACE_RESOURCE) _debug("Visual mapping: Plova 0x%x -> X 0x%x\n", remote, host);
    bool ok = true;
    if (VisualMapEntry* e = visualMapFind(r2h, remote))
        e->value = host;
    else
        ok = insert(r2h, remote, host);
    if (VisualMapEntry* e = visualMapFind(h2r, host)) {
        if (e->value == 0) e->value = remote;
    } else {
        // insert stands before `ok`, so this direction is recorded even when the other one failed.
        ok = insert(h2r, host, remote) && ok;
    }
    if (!ok && (unPrintMask & TRACE_ERROR)) _debug("Fail to add visual mapper: Plova 0x%x -> X 0x%x\n", remote, host);
    return ok;
}

// The pointers are nulled, so later lookups give 0 and the next reset makes new tables.
void visualMapperRelease() {
    for (VisualMapTable** t : {&visualMapper.remoteToHost, &visualMapper.hostToRemote}) {
        if (*t) emptyTable(*t);
        free(*t);
        *t = nullptr;
    }
}

uint32_t visualRemoteToHost(uint32_t remoteVisual) { return lookUp(visualMapper.remoteToHost, remoteVisual); }
uint32_t visualHostToRemote(uint32_t hostVisual) { return lookUp(visualMapper.hostToRemote, hostVisual); }

// ---- MatchVisuals ------------------------------------------------------------------

namespace {

constexpr uint32_t kVisualRecordBytes = 48;
constexpr uint8_t kOverlayVisualsMinor = 55;

const char* className(uint32_t cls) {
    static const char* const names[] = {"StaticGray", "GrayScale", "StaticColor", "PseudoColor", "TrueColor",
                                        "DirectColor"};
    // The class comes from the session: one beyond the X classes is named, not indexed.
    return cls < sizeof names / sizeof names[0] ? names[cls] : "Unknown";
}

struct RemoteVisual {
    uint32_t id;
    uint16_t cls, bitsPerRgb, entries, depth;
};

bool sameKind(const XioVisual& h, const RemoteVisual& r) {
    return h.depth == r.depth && h.c_class == r.cls && h.colormap_entries == r.entries;
}

// Reads the mapper as filled so far, so each match must be recorded with visualMapperAdd before
// the next remote visual is chosen for.
bool takenByAnother(uint32_t host) { return visualHostToRemote(host) != 0; }

// The host visual of rules a to c, 0 when none matches.
uint32_t chooseFor(const RemoteVisual& r, bool* rootTaken) {
    const XioConnection* c = gpXio;
    if (!c) return 0;
    const XioSetup* st = c->setup;
    // Only the first screen's root visual counts; 0 means there is no screen.
    const uint32_t root = st && st->nscreens ? static_cast<uint32_t>(st->screens[0].root_visual) : 0;
    if (!*rootTaken) {
        for (int32_t i = 0; i < c->nvisuals; i++) {
            const XioVisual& h = c->visuals[i];
            if (h.visual_id != root || !sameKind(h, r) || takenByAnother(root)) continue;
            *rootTaken = true;
            return root;
        }
    }
    for (int32_t i = 0; i < c->nvisuals; i++) {
        const XioVisual& h = c->visuals[i];
        if (sameKind(h, r) && !takenByAnother(static_cast<uint32_t>(h.visual_id)))
            return static_cast<uint32_t>(h.visual_id);
    }
    // Reached when all visuals of the kind are taken: with two such host visuals, a third remote
    // visual shares the first one listed.
    for (int32_t i = 0; i < c->nvisuals; i++)
        if (sameKind(c->visuals[i], r)) return static_cast<uint32_t>(c->visuals[i].visual_id);
    return 0;
}

void matchVisuals(WireCursor in) {
    if (unPrintMask & TRACE_DEBUG) _debug("MatchVisuals:\n");
    std::string unmatched;
    int unmatchedCount = 0;
    bool rootTaken = false;
    // The division counts whole records only: 100 bytes hold two, and the last 4 are ignored.
    for (uint64_t n = in.remaining() / kVisualRecordBytes; n > 0; n--) {
        RemoteVisual r;
        if (!in.u32(&r.id) || !in.u16(&r.cls) || !in.u16(&r.bitsPerRgb) || !in.u16(&r.entries) ||
            !in.u16(&r.depth) || !in.skip(kVisualRecordBytes - 12))
            break;
        const uint32_t host = chooseFor(r, &rootTaken);
        if (!host) {
            if (!(unPrintMask & TRACE_ERROR)) continue;  // listed only for the error trace
            char line[96];
            snprintf(line, sizeof line, "    0x%lx (%s planes=%d)\n", static_cast<unsigned long>(r.id),
                     className(r.cls), r.depth);
            unmatched += line;
            unmatchedCount++;
            continue;
        }
        if (unPrintMask & TRACE_DEBUG) _debug("    %x -> %x (%d:%s)\n", r.id, host, r.depth, className(r.cls));
        (void)visualMapperAdd(r.id, host);
    }
    if (unmatchedCount && (unPrintMask & TRACE_ERROR))
        _debug("unmatch visual%s:\n%s", unmatchedCount > 1 ? "s" : "", unmatched.c_str());
}

// Minor 55 from the host's overlay data: 0, or BadAlloc when the entries could not
// be allocated.
int sendOverlayVisuals(PioPtr pio) {
    const DynaBuf data = xdt.serverOverlayVisuals;
    if (!xdt.requestOverlay || !data) return Success;
    const uint32_t n = data->len / 16;
    // Entries are 10 bytes, padded to whole words: 3 entries take 30 bytes, sent as 32.
    const uint64_t entryBytes = (uint64_t{n} * 10 + 3) & ~uint64_t{3};
    // The message's length field counts 16 bits of words.
    if ((entryBytes + 8) / 4 > 0xFFFF) {
        ErrorF("overlay visuals: %u entries are more than a message can carry, not sent\n", n);
        return Success;
    }
    // calloc leaves the padding zero. The extra byte keeps the size above 0, for which calloc may
    // return null and look like a failure.
    auto* entries = static_cast<uint8_t*>(calloc(1, static_cast<size_t>(entryBytes) + 1));
    if (!entries) return BadAlloc;
    WireCursor in(data->buf, size_t{n} * 16);
    for (uint32_t i = 0; i < n; i++) {
        uint32_t visual, type, value, layer;
        if (!in.u32(&visual) || !in.u32(&type) || !in.u32(&value) || !in.u32(&layer)) break;
        uint8_t* e = entries + size_t{i} * 10;
        // Needs the mapper already filled; a host visual that no session visual got is sent as 0.
        xioPut32(e, visualHostToRemote(visual));
        e[4] = static_cast<uint8_t>(type);
        xioPut32(e + 5, value);
        e[9] = static_cast<uint8_t>(layer);
    }
    const size_t total = static_cast<size_t>(entryBytes) + 8;
    auto* msg = static_cast<uint8_t*>(malloc(total));
    if (msg) {
        msg[0] = 128;
        msg[1] = kOverlayVisualsMinor;
        xioPut16(msg + 2, static_cast<uint32_t>(total / 4));
        xioPut32(msg + 4, n);
        memcpy(msg + 8, entries, static_cast<size_t>(entryBytes));
        plovaSend(pio, msg, total, false);
        free(msg);
    }
    free(entries);
    return Success;
}

}  // namespace

int plMatchVisuals(PioPtr pio, const uint8_t* data, uint32_t size, uint64_t, uint64_t) {
    // The reset comes before the request is read, so a request that is refused still leaves two
    // empty tables for the lookups that follow.
    if (!visualMapperReset()) FatalError("Fail to create visual mapper\n");
    WireCursor in;
    if (plovaRequest(data, size, 0, &in) == Success) matchVisuals(in);
    if (sendOverlayVisuals(pio) != Success) return BadAlloc;
    initProxyDevice(pio);
    return Success;
}

void fillMappingSlots(PlovaHandlerLayer& layer) { layer.plovaVector[101] = plMatchVisuals; }

}  // namespace qorx

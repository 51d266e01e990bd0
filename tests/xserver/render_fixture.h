// A server generation over the framebuffer test screen with pictures set up, and
// helpers for RENDER tests: pixmaps with seeded pixels, pictures on them, and glyph
// sets filled the way the glyph upload fills them (SHA-1 of metrics and bits, shared
// glyphs, one picture per glyph).
#pragma once

#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "xserver/fb/fbpict.h"
#include "xserver/fb_fixture.h"
#include "xserver/include/glyphstr.h"

namespace qortest {

// Pseudo-random bytes seeded by `seed` (the same sequence on every machine).
inline std::vector<uint8_t> seededBytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    uint32_t s = seed * 2654435761u + 12345u;
    for (auto& b : v) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        b = uint8_t(s >> 11);
    }
    return v;
}

class RenderServer : public FbServer {
public:
    // With damage, the damage layer is set up over the picture procedures.
    explicit RenderServer(bool damage = false) : FbServer(withPictures(damage)) { ps = GetPictureScreen(screen); }
    ~RenderServer() {
        for (GlyphSetPtr s : sets_) FreeGlyphSet(s, 0);
        for (PicturePtr p : pictures_) FreePicture(p, 0);
        for (PixmapPtr p : pixmaps_) screen->DestroyPixmap(p);
    }

    // A pixmap whose rows hold `bytes` (rows of devKind bytes; short input leaves the
    // rest zero).  Destroyed with the server.
    PixmapPtr pixmap(int w, int h, int depth, const std::vector<uint8_t>& bytes = {}) {
        PixmapPtr p = screen->CreatePixmap(screen, w, h, depth, 0);
        if (!p) return nullptr;
        const size_t total = size_t(p->devKind) * size_t(h);
        memset(p->devPrivate, 0, total);
        if (!bytes.empty()) memcpy(p->devPrivate, bytes.data(), std::min(total, bytes.size()));
        pixmaps_.push_back(p);
        return p;
    }
    size_t bytesOf(PixmapPtr p) const { return size_t(p->devKind) * p->drawable.height; }
    std::vector<uint8_t> bytes(PixmapPtr p) const {
        const uint8_t* b = static_cast<const uint8_t*>(p->devPrivate);
        return std::vector<uint8_t>(b, b + bytesOf(p));
    }
    // A picture of the pixman format code on the drawable; released with the server.
    PicturePtr picture(DrawablePtr d, uint32_t code, Mask mask = 0, std::vector<XID> values = {}) {
        PictFormatPtr f = PictureMatchFormat(screen, d->depth, code);
        if (!f) return nullptr;
        int e = 0;
        PicturePtr p = CreatePicture(0, d, f, mask, values.data(), serverClient, &e);
        if (p) pictures_.push_back(p);
        return p;
    }

    // A glyph set of the format, its hashes made at the first size row.
    GlyphSetPtr glyphSet(PictFormatPtr format) {
        static const int classes[33] = {0, GlyphFormat1, 0, 0, GlyphFormat4, 0, 0, 0, GlyphFormat8, 0, 0, 0, 0, 0, 0, 0,
                                        GlyphFormat16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, GlyphFormat32};
        const int fdepth = classes[format->depth];
        if (!globalGlyphs[fdepth].hashSet && !ResizeGlyphHash(&globalGlyphs[fdepth], 0, TRUE)) return nullptr;
        GlyphSetPtr s = dixAllocateObjectWithPrivates(GlyphSetRec, PRIVATE_GLYPHSET);
        if (!s) return nullptr;
        s->refcnt = 1;
        s->fdepth = fdepth;
        s->format = format;
        if (!ResizeGlyphHash(&s->hash, 0, FALSE)) {
            dixFreeObjectWithPrivates(s, PRIVATE_GLYPHSET);
            return nullptr;
        }
        sets_.push_back(s);
        return s;
    }
    // Drops the set now (the server would drop it with its resource).
    void freeGlyphSet(GlyphSetPtr s) {
        sets_.erase(std::find(sets_.begin(), sets_.end(), s));
        FreeGlyphSet(s, 0);
    }

    static void sha1Of(const xGlyphInfo& gi, const uint8_t* bits, size_t n, unsigned char out[20]) {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        unsigned len = 0;
        EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
        EVP_DigestUpdate(ctx, &gi, sizeof gi);
        EVP_DigestUpdate(ctx, bits, n);
        EVP_DigestFinal_ex(ctx, out, &len);
        EVP_MD_CTX_free(ctx);
    }

    // Stores a glyph under id: an equal glyph already known is shared, else a new one
    // gets a picture of the set's format made from the bits (rows padded to 4 bytes).
    // sha1Override replaces the computed SHA-1 (for collisions made on purpose).
    GlyphPtr addGlyph(GlyphSetPtr set, CARD32 id, const xGlyphInfo& gi, const std::vector<uint8_t>& bits,
                      const unsigned char* sha1Override = nullptr) {
        unsigned char sha1[20];
        if (sha1Override)
            memcpy(sha1, sha1Override, 20);
        else
            sha1Of(gi, bits.data(), bits.size(), sha1);
        GlyphHashPtr global = &globalGlyphs[set->fdepth];
        if (!ResizeGlyphHash(&set->hash, 1, FALSE) || !ResizeGlyphHash(global, 1, TRUE)) return nullptr;
        GlyphRefPtr gr = FindGlyphRef(global, GlyphSignature(sha1), TRUE, sha1);
        GlyphPtr glyph;
        if (GlyphSlotLive(*gr)) {
            glyph = gr->glyph;
            glyph->refcnt++;
        } else {
            glyph = AllocateGlyph(&gi, CARD32(sizeof gi + bits.size()));
            if (!glyph) return nullptr;
            glyph->refcnt = 1;
            memcpy(glyph->sha1, sha1, 20);
            if (gi.width && gi.height) {
                PixmapPtr p = screen->CreatePixmap(screen, gi.width, gi.height, set->format->depth,
                                                   CREATE_PIXMAP_USAGE_GLYPH_PICTURE);
                const size_t stride = ((size_t(gi.width) * p->drawable.bitsPerPixel + 31) / 32) * 4;
                for (int y = 0; y < gi.height; y++)
                    memcpy(static_cast<uint8_t*>(p->devPrivate) + size_t(y) * size_t(p->devKind),
                           bits.data() + size_t(y) * stride, std::min(stride, size_t(p->devKind)));
                XID ca = PICT_FORMAT_A(set->format->format) && PICT_FORMAT_RGB(set->format->format);
                int e = 0;
                GlyphPicture(glyph)[0] = CreatePicture(0, &p->drawable, set->format, CPComponentAlpha, &ca,
                                                       serverClient, &e);
                screen->DestroyPixmap(p);  // the picture holds it
            }
            gr->glyph = glyph;
            gr->signature = GlyphSignature(sha1);
            global->tableEntries++;
        }
        GlyphRefPtr slot = FindGlyphRef(&set->hash, id, FALSE, nullptr);
        if (GlyphSlotLive(*slot)) {
            FreeGlyph(slot->glyph, set->fdepth);
        } else {
            set->hash.tableEntries++;
        }
        slot->glyph = glyph;
        slot->signature = id;
        glyph->refcnt++;
        FreeGlyph(glyph, set->fdepth);  // the upload's own reference
        return glyph;
    }
    GlyphPtr glyphOf(GlyphSetPtr set, CARD32 id) {
        GlyphRefPtr slot = FindGlyphRef(&set->hash, id, FALSE, nullptr);
        return GlyphSlotLive(*slot) ? slot->glyph : nullptr;
    }

    PictureScreenPtr ps = nullptr;

private:
    static FbScreenOptions withPictures(bool damage) {
        FbScreenOptions o;
        o.pictures = true;
        o.damage = damage;
        return o;
    }
    std::vector<PixmapPtr> pixmaps_;
    std::vector<PicturePtr> pictures_;
    std::vector<GlyphSetPtr> sets_;
};

}  // namespace qortest

/*
 * Creates and frees glyph sets, stores uploaded glyphs and draws lists of them, sharing equal
 * glyphs through reference counts. An upload hashes its metrics and image, finds the same glyph in
 * the global table of its depth class or makes a new one, and then enters it in the set's own
 * table under the client's id. Drawing takes two passes over the payload, one to count and one to
 * look up ids, before the screen's Glyphs hook is called. The set's table is keyed by id and the
 * global one by digest.
 */
#include "ddx/handlers/render_glyphs.h"

#include <cstdlib>
#include <cstring>

#include "ddx/handlers/client.h"
#include "ddx/handlers/image_convert.h"
#include "engine/plova_request.h"
#include "ddx/sha1.h"
#include "xserver/include/glyphstr.h"
#include "xserver/include/misc.h"
#include "xserver/include/os.h"
#include "xserver/include/pixmapstr.h"
#include "xserver/include/resource.h"
#include "xserver/include/scrnintstr.h"

namespace {

// The largest image an AddGlyph may carry (its padded size still fits 32 bits).
constexpr uint64_t kMaxGlyphImage = 0xFFFFFFC7u;

// The result indexes globalGlyphs and is kept in the set as fdepth, so a set's glyphs are shared
// and freed within one class. Other depths, 24 for example, give -1, which renderCreateGlyphSet
// turns into BadMatch.
int depthClass(int depth) {
    switch (depth) {
        case 1: return GlyphFormat1;
        case 4: return GlyphFormat4;
        case 8: return GlyphFormat8;
        case 16: return GlyphFormat16;
        case 32: return GlyphFormat32;
        default: return -1;
    }
}

int lookUpGlyphSet(GlyphSetPtr* out, uint32_t id, ClientPtr client, AccessMode access) {
    void* found = nullptr;
    *out = nullptr;
    if (int rc = dixLookupResourceByType(&found, id, GlyphSetType, client, access)) {
        client->errorValue = id;
        return rc;
    }
    *out = static_cast<GlyphSetPtr>(found);
    return Success;
}

// Image rows the pixel library may read as 32-bit words: in place when aligned, else
// a copy freed with the holder.
class AlignedImage {
public:
    AlignedImage(const AlignedImage&) = delete;
    AlignedImage& operator=(const AlignedImage&) = delete;
    AlignedImage() = default;
    ~AlignedImage() {
        if (own_) free(own_);
    }
    bool take(const uint8_t* rows, uint64_t size, int width, int height, int depth) {
        if (depth == 1) {
            // Depth-1 rows are already X rows of the width rounded up to 32.
            uint8_t* p = const_cast<uint8_t*>(rows);
            // A width of 33 is converted as 64 pixels, (33 + 31) & ~31, so the row padding is
            // converted along with the image. The converter may replace p with another buffer;
            // only then does the holder own and free it.
            if (convertPlovaImageToX(int((uint64_t(width) + 31) & ~uint64_t{31}), height, 1, &p) <= 0 || !p)
                return false;
            if (p != rows) own_ = p;
            bits_ = p;
            return true;
        }
        if ((reinterpret_cast<uintptr_t>(rows) & 3) == 0) {
            bits_ = const_cast<uint8_t*>(rows);
            return true;
        }
        own_ = static_cast<uint8_t*>(malloc(size_t(size)));
        if (!own_) return false;
        memcpy(own_, rows, size_t(size));
        bits_ = own_;
        return true;
    }
    uint8_t* bits() const { return bits_; }

private:
    uint8_t* bits_ = nullptr;
    uint8_t* own_ = nullptr;
};

// The glyph's picture on one screen: the image wrapped in a scratch pixmap header,
// composited (Src) into a pixmap of the glyph's own.  False when anything cannot be
// made.
bool makeGlyphPicture(ScreenPtr pScreen, GlyphPtr glyph, GlyphSetPtr glyphSet, XID componentAlpha, uint8_t* bits,
                      int rowBytes) {
    const int width = glyph->info.width, height = glyph->info.height, depth = glyphSet->format->depth;
    PixmapPtr srcPixmap = GetScratchPixmapHeader(pScreen, width, height, depth,
                                                 PixmapWidthPaddingInfo[depth].bitsPerPixel, rowBytes, bits);
    if (!srcPixmap) return false;
    int error = Success;
    PicturePtr src = CreatePicture(0, &srcPixmap->drawable, glyphSet->format, 0, nullptr, serverClient, &error);
    if (!src) {
        FreeScratchPixmapHeader(srcPixmap);
        return false;
    }
    bool ok = false;
    PixmapPtr dstPixmap = pScreen->CreatePixmap(pScreen, width, height, depth, CREATE_PIXMAP_USAGE_GLYPH_PICTURE);
    if (dstPixmap) {
        PicturePtr dst = CreatePicture(0, &dstPixmap->drawable, glyphSet->format, CPComponentAlpha, &componentAlpha,
                                       serverClient, &error);
        // The picture holds the pixmap from now on.
        pScreen->DestroyPixmap(dstPixmap);
        if (dst) {
            // From here the glyph owns the picture, so FreeGlyph in createGlyph can release it
            // when a later screen fails.
            GlyphPicture(glyph)[pScreen->myNum] = dst;
            CompositePicture(PictOpSrc, src, nullptr, dst, 0, 0, 0, 0, 0, 0, uint16_t(width), uint16_t(height));
            ok = true;
        }
    }
    // The source picture refers to the scratch pixmap, so it goes before the header does.
    FreePicture(src, 0);
    FreeScratchPixmapHeader(srcPixmap);
    return ok;
}

// A new glyph of the metrics and image, realized and with its pictures; null when
// something cannot be made (nothing is left behind).
GlyphPtr createGlyph(GlyphSetPtr glyphSet, const xGlyphInfo& gi, const uint8_t* image, uint64_t imageSize,
                     int rowBytes, const unsigned char sha1[20]) {
    GlyphPtr glyph = AllocateGlyph(&gi, CARD32(imageSize));
    if (!glyph) return nullptr;
    // This first reference belongs to the caller; renderAddGlyph drops it once the set has taken
    // one of its own.
    glyph->refcnt = 1;
    memcpy(glyph->sha1, sha1, 20);
    // Becomes 1 only for formats with both alpha and colour bits, where each channel can act as
    // its own coverage; an alpha-only format gives 0.
    const XID componentAlpha =
        PICT_FORMAT_A(glyphSet->format->format) != 0 && PICT_FORMAT_RGB(glyphSet->format->format) != 0;
    bool ok = true;
    for (int s = 0; ok && s < screenInfo.numScreens; s++) {
        ScreenPtr pScreen = screenInfo.screens[s];
        PictureScreenPtr ps = GetPictureScreenIfSet(pScreen);
        if (ps && ps->RealizeGlyph && !ps->RealizeGlyph(pScreen, glyph)) ok = false;
    }
    // A glyph without pixels, such as a space, is realized but gets no picture, since there is
    // nothing to composite.
    if (ok && gi.width && gi.height) {
        AlignedImage bits;
        ok = bits.take(image, imageSize, gi.width, gi.height, glyphSet->format->depth);
        for (int s = 0; ok && s < screenInfo.numScreens; s++)
            ok = makeGlyphPicture(screenInfo.screens[s], glyph, glyphSet, componentAlpha, bits.bits(), rowBytes);
    }
    if (!ok) {
        // Not in the global hash yet: FreeGlyph releases only what it made.
        FreeGlyph(glyph, glyphSet->fdepth);
        return nullptr;
    }
    return glyph;
}

// The glyph lists of one Glyphs request: up to the stack sizes in place, more in
// allocations of their own.
class GlyphLists {
public:
    GlyphLists(const GlyphLists&) = delete;
    GlyphLists& operator=(const GlyphLists&) = delete;
    GlyphLists() = default;
    ~GlyphLists() {
        if (glyphs_ != glyphStack_) free(glyphs_);
        if (lists_ != listStack_) free(lists_);
    }
    // Must come before newList and add, which rely on these counts being at least what they will
    // use. If the second allocation fails, the destructor still releases the first.
    bool reserve(uint64_t glyphs, uint64_t lists) {
        if (glyphs > kRenderGlyphsOnStack) {
            glyphs_ = static_cast<GlyphPtr*>(xreallocarray(nullptr, size_t(glyphs), sizeof(GlyphPtr)));
            if (!glyphs_) return false;
        }
        if (lists > kRenderGlyphListsOnStack) {
            lists_ = static_cast<GlyphListPtr>(xreallocarray(nullptr, size_t(lists), sizeof(GlyphListRec)));
            if (!lists_) return false;
        }
        return true;
    }
    GlyphListPtr newList(int16_t dx, int16_t dy, PictFormatPtr format) {
        GlyphListPtr l = &lists_[nlist_++];
        l->xOff = dx;
        l->yOff = dy;
        l->len = 0;
        l->format = format;
        return l;
    }
    // The glyphs of all lists lie in one array in list order, so a glyph may be added only to the
    // newest list. Lists of 3 and 2 glyphs occupy entries 0 to 2 and 3 to 4, and only len tells
    // them apart.
    void add(GlyphListPtr list, GlyphPtr glyph) {
        glyphs_[nglyph_++] = glyph;
        list->len++;
    }
    int nlist() const { return nlist_; }
    GlyphListPtr lists() const { return lists_; }
    GlyphPtr* glyphs() const { return glyphs_; }

private:
    GlyphPtr glyphStack_[kRenderGlyphsOnStack];
    GlyphListRec listStack_[kRenderGlyphListsOnStack];
    GlyphPtr* glyphs_ = glyphStack_;
    GlyphListPtr lists_ = listStack_;
    int nlist_ = 0, nglyph_ = 0;
};

// The widths must agree with idBytes in renderGlyphs, which sizes the arrays by them: 2 means four
// bytes, 1 means two bytes and other values one byte.
bool readId(WireCursor* in, int idSize, uint32_t* id) {
    switch (idSize) {
        case 2: return in->u32(id);
        case 1: {
            uint16_t v = 0;
            if (!in->u16(&v)) return false;
            *id = v;
            return true;
        }
        default: {
            uint8_t v = 0;
            if (!in->u8(&v)) return false;
            *id = v;
            return true;
        }
    }
}

}  // namespace

PLOVA_HANDLER(renderCreateGlyphSet) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 8, &in)) return rc;
    uint32_t id = 0, word = 0;
    (void)(in.u32(&id) && in.u32(&word));
    ClientPtr client = nullptr;
    if (int rc = plovaClient(id, &client)) return rc;
    if (!LegalNewID(id, client)) {
        client->errorValue = id;
        return BadIDChoice;
    }
    if (screenInfo.numScreens < 1) return BadValue;
    // The format word is matched on the first screen only, which is why a server without screens
    // is refused just before.
    PictFormatPtr format = renderMatchFormat(screenInfo.screens[0], word);
    if (!format) {
        client->errorValue = word;
        return BadValue;
    }
    const int fdepth = format->depth > 32 ? -1 : depthClass(format->depth);
    if (fdepth < 0 || format->type != PictTypeDirect) {
        client->errorValue = word;
        return BadMatch;
    }
    GlyphHashPtr global = &globalGlyphs[fdepth];
    if (!global->hashSet && !ResizeGlyphHash(global, 0, TRUE)) return BadAlloc;
    GlyphSetPtr glyphSet = dixAllocateObjectWithPrivates(GlyphSetRec, PRIVATE_GLYPHSET);
    if (!glyphSet) return BadAlloc;
    if (!ResizeGlyphHash(&glyphSet->hash, 0, FALSE)) {
        dixFreeObjectWithPrivates(glyphSet, PRIVATE_GLYPHSET);
        return BadAlloc;
    }
    glyphSet->refcnt = 1;
    glyphSet->fdepth = fdepth;
    glyphSet->format = format;
    // A failed registration has freed the set through its delete function.
    if (!AddResource(id, GlyphSetType, glyphSet)) return BadAlloc;
    return Success;
}

PLOVA_HANDLER(renderFreeGlyphSet) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 4, &in)) return rc;
    uint32_t id = 0;
    (void)in.u32(&id);
    ClientPtr client = nullptr;
    if (int rc = plovaClient(id, &client)) return rc;
    GlyphSetPtr glyphSet = nullptr;
    if (int rc = lookUpGlyphSet(&glyphSet, id, client, DixDestroyAccess)) return rc;
    // RT_NONE means that no delete function is skipped, so the set's own one runs and drops its
    // reference. Glyphs that other sets also hold stay alive through their own counts.
    FreeResource(id, RT_NONE);
    return Success;
}

PLOVA_HANDLER(renderAddGlyph) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 20, &in)) return rc;
    uint32_t setId = 0, glyphId = 0;
    (void)in.u32(&setId);
    ClientPtr client = nullptr;
    if (int rc = plovaClient(setId, &client)) return rc;
    GlyphSetPtr glyphSet = nullptr;
    if (int rc = lookUpGlyphSet(&glyphSet, setId, client, DixWriteAccess)) return rc;

    const uint8_t* metrics = nullptr;
    xGlyphInfo gi;
    (void)(in.u32(&glyphId) && in.bytes(&metrics, sizeof gi));
    memcpy(&gi, metrics, sizeof gi);
    const uint64_t rowBytes = plovaXRowBytes(gi.width, glyphSet->format->depth);
    // The product needs 64 bits: a glyph of 65535 by 65535 at depth 32 comes to about 17 GB and
    // would wrap in 32. A glyph of no height has an image size of 0.
    const uint64_t imageSize = gi.height ? rowBytes * gi.height : 0;
    if (imageSize > kMaxGlyphImage || imageSize > in.remaining()) return BadLength;
    // Exactly the padded image follows the header.
    if (in.remaining() != ((imageSize + 3) & ~uint64_t{3})) return BadLength;
    const uint8_t* image = in.data();

    unsigned char sha1[SHA1_DIGEST_LENGTH];
    SHA1_CTX ctx;
    SHA1Init(&ctx);
    SHA1Update(&ctx, metrics, sizeof gi);
    // Only imageSize bytes are hashed, so the padding at the end cannot make equal glyphs differ.
    // The metric bytes are part of the digest because the same image with other offsets is another
    // glyph.
    SHA1Update(&ctx, image, size_t(imageSize));
    SHA1Final(sha1, &ctx);

    const int fdepth = glyphSet->fdepth;
    GlyphHashPtr global = &globalGlyphs[fdepth];
    // A glyph set freed with the class's last glyph drops the class's global table,
    // while other sets of the class may live on.
    if (!global->hashSet && !ResizeGlyphHash(global, 0, TRUE)) return BadAlloc;
    const CARD32 signature = GlyphSignature(sha1);
    GlyphRefPtr gr = FindGlyphRef(global, signature, TRUE, sha1);
    GlyphPtr glyph = nullptr;
    bool fresh = false;
    if (GlyphSlotLive(*gr)) {
        glyph = gr->glyph;
        // Either branch leaves this function holding one reference: the one added here to a shared
        // glyph, or the initial one of a fresh glyph.
        glyph->refcnt++;
    } else {
        glyph = createGlyph(glyphSet, gi, image, imageSize, int(rowBytes), sha1);
        if (!glyph) return BadAlloc;
        fresh = true;
    }

    // Room for one more entry is made in both tables before either gets one, so no step after this
    // has to be undone. On failure the upload's reference is dropped, which destroys a fresh glyph
    // and leaves a shared one with the count it had before.
    if (!ResizeGlyphHash(&glyphSet->hash, 1, FALSE) || !ResizeGlyphHash(global, 1, TRUE)) {
        FreeGlyph(glyph, fdepth);
        return BadAlloc;
    }
    if (fresh) {
        // Resizing may have moved the table's entries, so the slot found earlier may be stale and
        // is looked up again.
        gr = FindGlyphRef(global, signature, TRUE, sha1);
        gr->signature = signature;
        gr->glyph = glyph;
        global->tableEntries++;
    }
    GlyphRefPtr slot = FindGlyphRef(&glyphSet->hash, glyphId, FALSE, nullptr);
    // A fresh glyph goes from 1 to 2 here and back to 1 at the end. Uploading the same glyph again
    // under the same id, with no other holder, counts 1, 2, 3, then 2 as the slot's old reference
    // goes, and 1 again.
    glyph->refcnt++;
    if (GlyphSlotLive(*slot)) {
        FreeGlyph(slot->glyph, fdepth);
    } else {
        slot->signature = glyphId;
        glyphSet->hash.tableEntries++;
    }
    slot->glyph = glyph;
    // The set holds the glyph now; the upload's own reference goes.
    FreeGlyph(glyph, fdepth);
    return Success;
}

PLOVA_HANDLER(renderGlyphs) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 22, &in)) return rc;
    uint8_t op = 0, idSize = 0;
    uint32_t srcId = 0, dstId = 0, maskWord = 0, setId = 0;
    int16_t xSrc = 0, ySrc = 0;
    (void)(in.u8(&op) && in.u8(&idSize) && in.u32(&srcId) && in.u32(&dstId) && in.u32(&maskWord) && in.u32(&setId) &&
           in.i16(&xSrc) && in.i16(&ySrc));
    const int idBytes = idSize == 1 ? 2 : idSize == 2 ? 4 : 1;
    ClientPtr client = nullptr;
    if (int rc = plovaClient(dstId, &client)) return rc;
    if (int rc = renderCheckOp(client, op)) return rc;
    PicturePtr src = nullptr, dst = nullptr;
    if (int rc = renderLookupPicture(&src, srcId, client, DixReadAccess)) return rc;
    if (int rc = renderLookupDestination(&dst, dstId, client)) return rc;
    ScreenPtr pScreen = dst->pDrawable->pScreen;
    if (src->pDrawable && src->pDrawable->pScreen != pScreen) return BadMatch;
    PictFormatPtr maskFormat = nullptr;
    if (maskWord) {
        maskFormat = renderMatchFormat(pScreen, maskWord);
        if (!maskFormat) {
            client->errorValue = maskWord;
            return BadValue;
        }
    }
    GlyphSetPtr glyphSet = nullptr;
    if (int rc = lookUpGlyphSet(&glyphSet, setId, client, DixUseAccess)) return rc;

    // First pass: how many lists and glyph ids, bounded by the payload.
    uint64_t nlists = 0, nglyphs = 0;
    // Walks a copy of the cursor, which leaves the original at the first element for the second
    // pass. An element cut short ends the count without an error; the second pass meets the same
    // cut and returns BadLength.
    for (WireCursor walk = in; !walk.empty();) {
        uint8_t count = 0;
        (void)walk.u8(&count);
        if (count == 255) {
            if (!walk.skip(4)) break;
            continue;
        }
        if (!walk.skip(4)) break;
        nlists++;
        // The count is limited to what the payload holds: with 10 bytes left and 4-byte ids, a
        // count of 5 adds only 2. A large count in a short request therefore cannot inflate the
        // allocation.
        const uint64_t fit = walk.remaining() / uint64_t(idBytes);
        const uint64_t ids = count < fit ? count : fit;
        nglyphs += ids;
        if (!walk.skip(size_t(ids) * size_t(idBytes))) break;
    }
    GlyphLists lists;
    if (!lists.reserve(nglyphs, nlists)) return BadAlloc;

    // Second pass: the lists, each glyph looked up in the set current at its list.
    while (!in.empty()) {
        uint8_t count = 0;
        (void)in.u8(&count);
        if (count == 255) {
            uint32_t next = 0;
            if (!in.u32(&next)) return BadLength;
            if (int rc = lookUpGlyphSet(&glyphSet, next, client, DixUseAccess)) return rc;
            continue;
        }
        int16_t dx = 0, dy = 0;
        if (!in.i16(&dx) || !in.i16(&dy)) return BadLength;
        // The list keeps the format of the set current at this point, so a later switch does not
        // affect it. A list with a count of 0 takes an entry too, as it did in the first pass.
        GlyphListPtr list = lists.newList(dx, dy, glyphSet->format);
        for (int i = 0; i < count; i++) {
            uint32_t id = 0;
            if (!readId(&in, idSize, &id)) return BadLength;
            GlyphRefPtr gr = FindGlyphRef(&glyphSet->hash, id, FALSE, nullptr);
            // Ids that are not found take no place, so nglyphs is an upper bound for what is
            // added. The pointers are borrowed without a reference; the sets keep the glyphs alive
            // during the call.
            if (GlyphSlotLive(*gr)) lists.add(list, gr->glyph);
        }
    }
    if (lists.nlist() == 0) return Success;
    ValidatePicture(src);
    ValidatePicture(dst);
    GetPictureScreen(pScreen)->Glyphs(op, src, dst, maskFormat, xSrc, ySrc, lists.nlist(), lists.lists(),
                                      lists.glyphs());
    return Success;
}

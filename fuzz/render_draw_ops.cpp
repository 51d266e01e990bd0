// Runs what a session server's RENDER drawing requests hand the X server: composites
// with any operator, coordinates and size between pictures of several formats, repeat
// modes, filters and transforms; trapezoids, triangles, strips, fans and traps with
// raw fixed-point coordinates; solid rectangles; glyphs added with any metrics and
// drawn in lists; every destination carries a damage object.  Nothing may read or
// write outside the pixmaps (the sanitizers watch) and every object goes at the end.
//   Input: a sequence of operations, each a selector byte and its operands
//   (little-endian); see the switch below.
// fuzz-libs: qor_test_xscreen qor_xserver qor_foundation
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/xscreen/fb_screen.h"
#include "xserver/include/damage.h"
#include "xserver/include/dixstruct.h"
#include "xserver/include/glyphstr.h"
#include "xserver/include/resource.h"

namespace {

// Decodes a byte string into drawing operations and runs them on an in-process X screen. Reader
// hands out operands in order and refuses one that does not fit whole, leaving its bytes in place.
// The client and the screen are set up once per process, while an input gets fresh pictures over
// small pixmaps, two source pictures and a glyph set, released after the loop. What an operation
// changes, such as pixels, picture attributes or stored glyphs, stays in force for the later
// operations of the same input.
struct Reader {
    const uint8_t* p;
    size_t n;
    bool bytes(void* out, size_t k) {
        if (n < k) return false;
        memcpy(out, p, k);
        p += k;
        n -= k;
        return true;
    }
    // Fills v by a raw memory copy, so T must be trivially copyable and integers arrive in the
    // host's byte order.
    template <typename T>
    bool get(T& v) {
        return bytes(&v, sizeof v);
    }
};

ClientRec serverRec;
ScreenPtr screen = nullptr;

// The order matters: the client stands in clients[0] before its resources are set up, and the
// private keys are reset before the screen is added, because its picture and damage support
// registers keys that a later reset would discard.
void setUp() {
    serverGeneration++;
    InitRegions();
    serverRec = ClientRec{};
    serverRec.closeDownMode = RetainPermanent;
    serverClient = &serverRec;
    clients[0] = serverClient;
    currentMaxClients = 1;
    if (!InitClientResources(serverClient)) abort();
    dixResetPrivates();
    qortest::FbScreenOptions o;
    o.pictures = true;
    o.damage = true;
    screen = qortest::fbScreenAdd(o);
    if (!screen) abort();
}

struct Surface {
    int depth;
    uint32_t code;
    int w, h;
};
// The order is part of the input format, since operands select by index. The a8 entry must stay at
// index 2, which case 4 uses directly.
const Surface kSurfaces[] = {{32, PIXMAN_a8r8g8b8, 40, 30}, {24, PIXMAN_x8r8g8b8, 33, 17}, {8, PIXMAN_a8, 19, 23},
                             {1, PIXMAN_a1, 37, 9},         {32, PIXMAN_a8r8g8b8, 1, 1},   {4, PIXMAN_a4, 9, 9}};
constexpr int kSurfaceCount = sizeof kSurfaces / sizeof kSurfaces[0];

void damageNothing(DamagePtr, RegionPtr, void*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The static's initialiser runs setUp on the first call only; later inputs reuse the same
    // screen.
    static bool once = (setUp(), true);
    (void)once;
    Reader in{data, size};
    PictureScreenPtr ps = GetPictureScreen(screen);

    std::vector<PixmapPtr> pixmaps;
    std::vector<PicturePtr> pictures;
    std::vector<DamagePtr> damages;
    for (const Surface& s : kSurfaces) {
        PixmapPtr p = screen->CreatePixmap(screen, s.w, s.h, s.depth, 0);
        // Gives the pixels a defined starting value. The size is the stride times the height, so
        // row padding is covered too.
        memset(p->devPrivate, 0x5a, size_t(p->devKind) * size_t(s.h));
        int err = 0;
        PicturePtr pic = CreatePicture(0, &p->drawable, PictureMatchFormat(screen, s.depth, s.code), 0, nullptr,
                                       serverClient, &err);
        if (!pic) abort();
        DamagePtr d = DamageCreate(damageNothing, nullptr, DamageReportRawRegion, FALSE, screen, nullptr);
        DamageRegister(&p->drawable, d);
        pixmaps.push_back(p);
        pictures.push_back(pic);
        damages.push_back(d);
    }
    // Source pictures: a solid fill and a linear gradient.
    {
        // Source pictures have no drawable, so they cannot be drawn to. They are pushed after the
        // surfaces so that pickDst, which stops at kSurfaceCount, does not reach them.
        PicturePtr solid = createSourcePicture();
        solid->pSourcePict = static_cast<SourcePictPtr>(calloc(1, sizeof(SourcePict)));
        solid->pSourcePict->type = SourcePictTypeSolidFill;
        solid->pSourcePict->solidFill.color = 0x80402010;
        pictures.push_back(solid);
        PicturePtr linear = createSourcePicture();
        linear->pSourcePict = static_cast<SourcePictPtr>(calloc(1, sizeof(SourcePict)));
        linear->pSourcePict->type = SourcePictTypeLinear;
        // Stops and end points are 16.16 fixed point: the stops lie at 0.0 and 1.0, and the line
        // runs from (0, 0) to (20, 5).
        xFixed stops[2] = {0, 1 << 16};
        xRenderColor colours[2] = {{0, 0, 0, 0xffff}, {0xffff, 0x8000, 0, 0x8000}};
        int err = 0;
        initGradient(linear->pSourcePict, 2, stops, colours, &err);
        linear->pSourcePict->linear.p1 = xPointFixed{0, 0};
        linear->pSourcePict->linear.p2 = xPointFixed{20 << 16, 5 << 16};
        pictures.push_back(linear);
    }
    const int drawables = kSurfaceCount;
    // With 6 surfaces and 2 source pictures, byte 14 gives picture 6 here, the solid fill (14 %
    // 8), but surface 2 from pickDst (14 % 6).
    auto pick = [&](uint8_t k) { return pictures[k % pictures.size()]; };
    auto pickDst = [&](uint8_t k) { return pictures[k % drawables]; };
    // A null result means no mask format, in which case RENDER composites the shapes one by one
    // instead of gathering them in a mask first.
    auto maskFormat = [&](uint8_t k) -> PictFormatPtr {
        switch (k % 4) {
            case 1: return PictureMatchFormat(screen, 8, PIXMAN_a8);
            case 2: return PictureMatchFormat(screen, 1, PIXMAN_a1);
            case 3: return PictureMatchFormat(screen, 4, PIXMAN_a4);
            default: return nullptr;
        }
    };

    // A glyph set of a8 glyphs added by the input.
    PictFormatPtr a8 = PictureMatchFormat(screen, 8, PIXMAN_a8);
    // The global table is shared between inputs, so it is made only when absent. It holds one
    // entry per distinct glyph, while the set below maps ids to those glyphs.
    if (!globalGlyphs[GlyphFormat8].hashSet && !ResizeGlyphHash(&globalGlyphs[GlyphFormat8], 0, TRUE)) abort();
    GlyphSetPtr set = dixAllocateObjectWithPrivates(GlyphSetRec, PRIVATE_GLYPHSET);
    set->refcnt = 1;
    set->fdepth = GlyphFormat8;
    set->format = a8;
    if (!ResizeGlyphHash(&set->hash, 0, FALSE)) abort();
    std::vector<GlyphPtr> known;

    uint8_t op;
    // A break on short operands leaves only the switch. Operands already read stay consumed, and
    // the loop takes the next unread byte as a selector: if 5 bytes remain where Composite wants
    // its 12 bytes of coordinates, the first of the 5 picks the next operation.
    while (in.get(op)) {
        switch (op % 9) {
            case 0: {  // Composite: op, src, mask (0xff none), dst, 6 coordinates, width, height
                uint8_t o, s, m, d;
                int16_t c[6];
                uint8_t w, h;
                if (!in.get(o) || !in.get(s) || !in.get(m) || !in.get(d) || !in.bytes(c, sizeof c) || !in.get(w) ||
                    !in.get(h))
                    break;
                // The operator byte goes in unreduced. Source, mask and destination may be the
                // same picture, and 0xff is taken out before pick, which would otherwise map it to
                // the gradient (255 % 8 = 7).
                CompositePicture(o, pick(s), m == 0xff ? nullptr : pick(m), pickDst(d), c[0], c[1], c[2], c[3], c[4],
                                 c[5], w, h);
                break;
            }
            case 1:    // Trapezoids: op, src, dst, mask format, xSrc, ySrc, count, trapezoids
            case 2: {  // Triangles
                uint8_t o, s, d, f, n;
                int16_t xs, ys;
                if (!in.get(o) || !in.get(s) || !in.get(d) || !in.get(f) || !in.get(xs) || !in.get(ys) || !in.get(n))
                    break;
                // Caps the count at 5, so a byte of 17 gives 5 shapes. A count of 0 skips the read
                // but still makes the call, with an empty array.
                n %= 6;
                if (op % 9 == 1) {
                    std::vector<xTrapezoid> t(n);
                    if (n && !in.bytes(t.data(), sizeof(xTrapezoid) * n)) break;
                    CompositeTrapezoids(o, pick(s), pickDst(d), maskFormat(f), xs, ys, n, t.data());
                } else {
                    std::vector<xTriangle> t(n);
                    if (n && !in.bytes(t.data(), sizeof(xTriangle) * n)) break;
                    CompositeTriangles(o, pick(s), pickDst(d), maskFormat(f), xs, ys, n, t.data());
                }
                break;
            }
            case 3: {  // TriStrip / TriFan: op, src, dst, mask format, fan flag, count, points
                uint8_t o, s, d, f, fan, n;
                if (!in.get(o) || !in.get(s) || !in.get(d) || !in.get(f) || !in.get(fan) || !in.get(n)) break;
                // Gives 0 to 7 points, so counts below the 3 that a triangle needs are passed on
                // as well.
                n %= 8;
                std::vector<xPointFixed> pts(n);
                if (n && !in.bytes(pts.data(), sizeof(xPointFixed) * n)) break;
                PicturePtr dst = pickDst(d);
                // The screen's hook is called directly below, so the destination's derived state,
                // such as its composite clip, is brought up to date here first.
                ValidatePicture(dst);
                (fan & 1 ? ps->TriFan : ps->TriStrip)(o, pick(s), dst, maskFormat(f), 0, 0, n, pts.data());
                break;
            }
            case 4: {  // AddTraps / AddTriangles / RasterizeTrapezoid on the a8 picture
                uint8_t kind, n;
                int16_t xo, yo;
                if (!in.get(kind) || !in.get(xo) || !in.get(yo) || !in.get(n)) break;
                // The count byte is consumed for every kind, although RasterizeTrapezoid takes a
                // single trapezoid.
                n %= 5;
                PicturePtr alpha = pictures[2];
                ValidatePicture(alpha);
                if (kind % 3 == 0) {
                    std::vector<xTrap> t(n);
                    if (n && !in.bytes(t.data(), sizeof(xTrap) * n)) break;
                    if (n) ps->AddTraps(alpha, xo, yo, n, t.data());
                } else if (kind % 3 == 1) {
                    std::vector<xTriangle> t(n);
                    if (n && !in.bytes(t.data(), sizeof(xTriangle) * n)) break;
                    if (n) ps->AddTriangles(alpha, xo, yo, n, t.data());
                } else {
                    xTrapezoid t;
                    if (!in.get(t)) break;
                    ps->RasterizeTrapezoid(alpha, &t, xo, yo);
                }
                break;
            }
            case 5: {  // FillRectangles: op, dst, colour, count, rectangles
                uint8_t o, d, n;
                xRenderColor colour;
                if (!in.get(o) || !in.get(d) || !in.get(colour) || !in.get(n)) break;
                n %= 6;
                std::vector<xRectangle> r(n);
                if (n && !in.bytes(r.data(), sizeof(xRectangle) * n)) break;
                PicturePtr dst = pickDst(d);
                ValidatePicture(dst);
                ps->CompositeRects(o, dst, &colour, n, r.data());
                break;
            }
            case 6: {  // Picture attributes: picture, repeat, filter id, transform flag (+ 9 values)
                uint8_t k, repeat, filter, hasTransform;
                if (!in.get(k) || !in.get(repeat) || !in.get(filter) || !in.get(hasTransform)) break;
                PicturePtr p = pick(k);
                // Keeps repeat and repeatType in step. If the transform below is cut short, the
                // new repeat and filter stay and the old transform remains.
                p->repeatType = repeat & 3;
                p->repeat = p->repeatType != RepeatNone;
                p->filter = (filter % 6) == 5 ? 0u : unsigned(filter % 6);  // no convolution parameters here
                if (hasTransform & 1) {
                    PictTransform t;
                    if (!in.get(t)) break;
                    SetPictureTransform(p, &t);
                } else {
                    SetPictureTransform(p, nullptr);
                }
                break;
            }
            case 7: {  // AddGlyph: id, info (12 bytes, sizes taken modulo 24), bits
                uint8_t id;
                xGlyphInfo gi;
                if (!in.get(id) || !in.get(gi)) break;
                gi.width %= 24;
                gi.height %= 24;
                // Rows are padded to 4 bytes: width 5 gives stride 8, and with height 3 the glyph
                // takes 24 bytes. A zero width or height takes none.
                const size_t stride = (size_t(gi.width) + 3) & ~size_t(3);
                std::vector<uint8_t> bits(stride * gi.height);
                if (!bits.empty() && !in.bytes(bits.data(), bits.size())) break;
                // A stand-in for the SHA-1: a short hash, so that equal glyphs and
                // signature collisions both happen.
                unsigned char sha1[20] = {};
                uint32_t h = 2166136261u;
                for (uint8_t b : bits) h = (h ^ b) * 16777619u;
                // Mixes the size in because padding can hide it: widths 3 and 4 both have stride 4
                // and could carry identical bytes.
                h ^= uint32_t(gi.width) << 16 | gi.height;
                memcpy(sha1, &h, 4);
                // Lies outside the four hash bytes, so glyphs that differ only in the low byte of
                // x agree in those four and are told apart by the full comparison.
                sha1[4] = uint8_t(gi.x);
                GlyphHashPtr global = &globalGlyphs[GlyphFormat8];
                // Both tables get room before any slot is looked up, because growing a table moves
                // its entries and would leave a slot pointer dangling.
                if (!ResizeGlyphHash(&set->hash, 1, FALSE) || !ResizeGlyphHash(global, 1, TRUE)) break;
                GlyphRefPtr gr = FindGlyphRef(global, GlyphSignature(sha1), TRUE, sha1);
                GlyphPtr glyph;
                // Either branch leaves this code holding one reference of its own. A live match
                // keeps its first metrics, and the new gi is dropped.
                if (GlyphSlotLive(*gr)) {
                    glyph = gr->glyph;
                    glyph->refcnt++;
                } else {
                    glyph = AllocateGlyph(&gi, CARD32(12 + bits.size()));
                    if (!glyph) break;
                    glyph->refcnt = 1;
                    memcpy(glyph->sha1, sha1, 20);
                    if (gi.width && gi.height) {
                        PixmapPtr gp = screen->CreatePixmap(screen, gi.width, gi.height, 8,
                                                            CREATE_PIXMAP_USAGE_GLYPH_PICTURE);
                        // Copies row by row because the pixmap's stride need not equal that of the
                        // input.
                        for (int y = 0; y < gi.height; y++)
                            memcpy(static_cast<uint8_t*>(gp->devPrivate) + size_t(y) * size_t(gp->devKind),
                                   &bits[size_t(y) * stride], gi.width);
                        int err = 0;
                        GlyphPicture(glyph)[0] = CreatePicture(0, &gp->drawable, a8, 0, nullptr, serverClient, &err);
                        // The picture holds its own reference to the pixmap, so the creating one
                        // can go.
                        screen->DestroyPixmap(gp);
                    }
                    gr->glyph = glyph;
                    gr->signature = GlyphSignature(sha1);
                    global->tableEntries++;
                }
                GlyphRefPtr slot = FindGlyphRef(&set->hash, id, FALSE, nullptr);
                // Redefining an id replaces its glyph and leaves the entry count alone. The
                // reference taken above protects the case where old and new are the same glyph:
                // its count goes 1, 2, back to 1 here, then 2 for the slot and 1 after the last
                // FreeGlyph. Without it the glyph would be freed while being stored.
                if (GlyphSlotLive(*slot))
                    FreeGlyph(slot->glyph, GlyphFormat8);
                else
                    set->hash.tableEntries++;
                slot->glyph = glyph;
                slot->signature = id;
                glyph->refcnt++;
                FreeGlyph(glyph, GlyphFormat8);
                break;
            }
            case 8: {  // Glyphs: op, src, dst, mask format, xSrc, ySrc, lists (xOff, yOff, len, ids)
                uint8_t o, s, d, f, nlist;
                int16_t xs, ys;
                if (!in.get(o) || !in.get(s) || !in.get(d) || !in.get(f) || !in.get(xs) || !in.get(ys) ||
                    !in.get(nlist))
                    break;
                nlist %= 4;
                std::vector<GlyphListRec> lists;
                std::vector<GlyphPtr> glyphs;
                bool ok = true;
                for (int l = 0; l < nlist && ok; l++) {
                    GlyphListRec gl{};
                    uint8_t len;
                    ok = in.get(gl.xOff) && in.get(gl.yOff) && in.get(len);
                    if (!ok) break;
                    // Counts only ids found in the set, as the drawing code takes len glyphs per
                    // list from the one flat array. Ids 5, 9, 5 with 9 unknown give a len of 2.
                    gl.len = 0;
                    gl.format = a8;
                    // If the input ends among the ids, the list is kept with the glyphs found so
                    // far and the drawing still takes place.
                    for (int i = 0; i < len % 40 && ok; i++) {
                        uint8_t id = 0;
                        ok = in.get(id);
                        GlyphRefPtr slot = FindGlyphRef(&set->hash, id, FALSE, nullptr);
                        if (ok && GlyphSlotLive(*slot)) {
                            glyphs.push_back(slot->glyph);
                            gl.len++;
                        }
                    }
                    lists.push_back(gl);
                }
                // The top bit of the operator byte selects miGlyphs and the low seven are the
                // operator: 0x83 runs miGlyphs with operator 3.
                PicturePtr dst = pickDst(d);
                ValidatePicture(pick(s));
                ValidatePicture(dst);
                // The fallback too, on odd operators.
                (o & 0x80 ? miGlyphs : ps->Glyphs)(o & 0x7f, pick(s), dst, maskFormat(f), xs, ys,
                                                  int(lists.size()), lists.data(), glyphs.data());
                break;
            }
        }
    }

    // The set goes first and gives up its glyph references. Pictures go before pixmaps, so that
    // DestroyPixmap drops the last reference.
    FreeGlyphSet(set, 0);
    for (PicturePtr p : pictures) FreePicture(p, 0);
    for (PixmapPtr p : pixmaps) screen->DestroyPixmap(p);  // takes its damage object with it
    return 0;
}

// Runs what a session server's colormap and RENDER requests hand the X server core:
// attribute masks with value lists, clip rectangles, gradient stops, colours, pixel
// lists and plane masks, filter names and parameters, transforms and colours for
// indexed formats, on one screen with pictures and colormaps of three classes.
// After each input every count of free cells must match the entries, and every
// object goes with its client.
//   Input: a sequence of operations, each a selector byte and its operands
//   (little-endian); see the switch below.  Values 0xFFFFFFF0 .. 0xFFFFFFFF in a
//   value list stand for the ids of the objects of the input.
// fuzz-libs: qor_test_xscreen qor_xserver qor_foundation
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/xscreen/xscreen.h"
#include "xserver/include/colormap.h"
#include "xserver/include/picturestr.h"

namespace {

// Takes operands off the front of the input. A read that finds too few bytes returns false and
// consumes nothing, so the bytes left over stay for the next read.
struct Reader {
    const uint8_t* p;
    size_t n;
    bool u8(uint8_t& v) {
        if (n < 1) return false;
        v = *p++;
        n--;
        return true;
    }
    bool u16(uint16_t& v) {
        if (n < 2) return false;
        v = uint16_t(p[0] | p[1] << 8);
        p += 2;
        n -= 2;
        return true;
    }
    bool u32(uint32_t& v) {
        if (n < 4) return false;
        // Each byte is widened before its shift, since a byte of 0x80 or more shifted left by 24
        // would not fit a signed int.
        v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        p += 4;
        n -= 4;
        return true;
    }
};

// Slot 0 plays the server itself and slots 1 to 3 the clients of an input. The records outlive
// each input, only their resources are renewed.
ClientRec clientRecs[4];
ScreenPtr screen = nullptr;
int basePixmaps = 0;  // the screen's own: scratch slot and default stipple

Bool initScreen(ScreenPtr pScreen, int argc, char** argv) {
    return qortest::xscreenInitPseudoColor(pScreen, argc, argv) && PictureInit(pScreen);
}

// Runs once per process. Screen, default colormap and client records are shared by all inputs, so
// each input has to leave them as it found them.
void setUp() {
    serverGeneration++;
    InitRegions();
    for (int i = 0; i < 4; i++) {
        clientRecs[i] = ClientRec{};
        clientRecs[i].index = int16_t(i);
        // A resource id carries its client's number in the bits from CLIENTOFFSET up, which ties
        // the ids from FakeClientID(1) to clientRecs[1].
        clientRecs[i].clientAsMask = Mask(i) << CLIENTOFFSET;
        clients[i] = &clientRecs[i];
    }
    serverClient = &clientRecs[0];
    currentMaxClients = 4;
    for (int i = 0; i < 4; i++)
        if (!InitClientResources(&clientRecs[i])) abort();
    // The resource tables have to exist by now, because the default colormap is entered as a
    // resource.
    screen = qortest::xscreenAddScreen(initScreen);
    if (!screen || !qortest::xscreenCreateDefaultColormap(screen)) abort();
    // Taken last, so that the baseline includes what the screen set-up itself allocated; the end
    // of each input compares against it.
    basePixmaps = qortest::xscreenLog().pixmaps;
}

// Free counts agree with the entries of every dynamic channel.
void checkColormap(ColormapPtr pmap) {
    if (!(pmap->c_class & DynamicClass)) return;
    int free = 0;
    // A cell is free exactly when its refcnt is 0: with 256 entries of which 3 are held, freeRed
    // must be 253.
    for (int i = 0; i < pmap->pVisual->ColormapEntries; i++) free += pmap->red[i].refcnt == 0;
    if (free != pmap->freeRed) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The static initialiser makes the first input do the set-up and later ones skip it.
    static bool once = (setUp(), true);
    (void)once;
    Reader in{data, size};

    // The objects of this input, all of client 1.
    std::vector<XID> ids;
    // These are plain pointers: the client's resource table owns the objects, and no operation
    // frees them, so they stay valid until FreeClientResources at the end.
    std::vector<PicturePtr> pictures;
    std::vector<ColormapPtr> maps;
    ClientPtr client = &clientRecs[1];
    // Registers the pixmap under client 1, which leaves its release to FreeClientResources, and
    // lists its id so that value lists can name it.
    auto pixmap = [&](int w, int h, int depth) {
        PixmapPtr p = screen->CreatePixmap(screen, w, h, depth, 0);
        const XID id = FakeClientID(1);
        p->drawable.id = id;
        AddResource(id, RT_PIXMAP, p);
        ids.push_back(id);
        return p;
    };
    PixmapPtr p32 = pixmap(16, 16, 32), p1 = pixmap(16, 16, 1), p8 = pixmap(8, 8, 8);
    (void)p8;
    // The depth-32 pixmap comes twice, so pictures 0 and 1 share one drawable, while picture 2 is
    // on the bitmap.
    for (PixmapPtr p : {p32, p32, p1}) {
        PictFormatPtr f = PictureMatchFormat(screen, p->drawable.depth, p->drawable.depth == 1 ? PICT_a1 : PICT_a8r8g8b8);
        int err = 0;
        const XID id = FakeClientID(1);
        PicturePtr pic = CreatePicture(id, &p->drawable, f, 0, nullptr, client, &err);
        if (!pic) abort();
        AddResource(id, PictureType, pic);
        ids.push_back(id);
        pictures.push_back(pic);
    }
    // The order matters: visual 0x23 comes first, so maps[0] is the map that fits the indexed
    // format looked up below.
    for (VisualID vid : {0x23u, 0x21u, 0x22u}) {
        VisualPtr v = nullptr;
        for (int i = 0; i < screen->numVisuals; i++)
            if (screen->visuals[i].vid == vid) v = &screen->visuals[i];
        ColormapPtr pmap = nullptr;
        const XID id = FakeClientID(1);
        // CreateColormap enters the map in the resource table itself, hence no AddResource here as
        // for pixmaps and pictures.
        if (CreateColormap(id, screen, v, &pmap, AllocNone, 1) != Success) abort();
        ids.push_back(id);
        maps.push_back(pmap);
    }
    PictFormatPtr indexed = nullptr;
    PictureScreenPtr ps = GetPictureScreen(screen);
    for (int i = 0; i < ps->nformats; i++)
        if (ps->formats[i].type == PictTypeIndexed && ps->formats[i].index.vid == 0x23) indexed = &ps->formats[i];
    if (!indexed) abort();
    // The list starts with nine ids: three pixmaps, three pictures, three colormaps. 0xFFFFFFF3
    // thus gives ids[3], the first picture, and 0xFFFFFFFA gives ids[10 % 9], the bitmap. Other
    // values pass unchanged.
    auto value = [&](uint32_t v) -> XID { return v >= 0xFFFFFFF0u ? ids[(v & 0xF) % ids.size()] : v; };

    uint8_t op;
    // When an operand is cut short, the break leaves only the switch; any bytes still unread are
    // then taken as selectors.
    while (in.u8(op)) {
        switch (op % 10) {
            case 0: {  // ChangePicture: picture, mask, values
                uint8_t k;
                uint32_t mask;
                if (!in.u8(k) || !in.u32(mask)) break;
                std::vector<XID> values;
                uint32_t v;
                for (int i = 0; i < Ones(mask) && in.u32(v); i++) values.push_back(value(v));
                // One value is read from the list for each set mask bit, so a list cut short is
                // filled with zeros. Mask 0x5 needs two values.
                values.resize(size_t(Ones(mask)), 0);
                ChangePicture(pictures[k % pictures.size()], mask, values.data(), nullptr, client);
                break;
            }
            case 1: {  // gradient stops
                uint8_t n;
                if (!in.u8(n)) break;
                std::vector<xFixed> stops;
                uint32_t v;
                for (int i = 0; i < n && in.u32(v); i++) stops.push_back(xFixed(v));
                // The colours are fixed, as only the stop positions are under test here.
                std::vector<xRenderColor> colours(stops.size(), xRenderColor{1, 2, 3, 4});
                PicturePtr pic = createSourcePicture();
                // Zeroed, so that if initGradient refuses the stops, FreePicture finds a null stop
                // list and not a wild pointer. This picture is no resource and is freed below.
                pic->pSourcePict = static_cast<SourcePictPtr>(calloc(1, sizeof(SourcePict)));
                pic->pSourcePict->type = SourcePictTypeRadial;
                int err = 0;
                initGradient(pic->pSourcePict, int(stops.size()), stops.data(), colours.data(), &err);
                if (err == Success && pic->pSourcePict->gradient.nstops != int(stops.size())) __builtin_trap();
                FreePicture(pic, 0);
                break;
            }
            case 2: {  // AllocColor: map, client, colour, hint
                uint8_t k, c;
                uint16_t r, g, b;
                uint32_t hint;
                if (!in.u8(k) || !in.u8(c) || !in.u16(r) || !in.u16(g) || !in.u16(b) || !in.u32(hint)) break;
                Pixel pixel = hint;
                // Clients 1 to 3 all allocate in maps that client 1 owns, so cells get shared
                // between clients. The colour variables are overwritten with what was granted.
                AllocColor(maps[k % maps.size()], &r, &g, &b, &pixel, 1 + c % 3);
                break;
            }
            case 3: {  // FreeCo: map, client, channel, pixels, mask
                uint8_t k, c, channel, n;
                uint32_t mask;
                if (!in.u8(k) || !in.u8(c) || !in.u8(channel) || !in.u8(n) || !in.u32(mask)) break;
                std::vector<Pixel> pixels;
                uint32_t v;
                for (int i = 0; i < n % 16 && in.u32(v); i++) pixels.push_back(v);
                // Few planes, so that the subsets stay countable.
                mask &= 0x0003030F;
                // The mask keeps 8 bits, so 256 plane subsets for each of at most 15 pixels: no
                // more than 3840 cells to visit.
                FreeCo(maps[k % maps.size()], 1 + c % 3, channel % 4, int(pixels.size()), pixels.data(), mask);
                break;
            }
            case 4: {  // QueryColors
                uint8_t k, n;
                if (!in.u8(k) || !in.u8(n)) break;
                std::vector<Pixel> pixels;
                uint32_t v;
                for (int i = 0; i < n && in.u32(v); i++) pixels.push_back(v);
                std::vector<xrgb> out(pixels.size());
                QueryColors(maps[k % maps.size()], int(pixels.size()), pixels.data(), out.data(), client);
                break;
            }
            case 5: {  // clip rectangles with an ordering, then validation
                uint8_t k, ordering, n;
                if (!in.u8(k) || !in.u8(ordering) || !in.u8(n)) break;
                std::vector<xRectangle> rects;
                uint16_t x, y, w, h;
                // A rectangle counts only when all four fields were read. Positions are
                // reinterpreted as signed, so 0xFFFF becomes -1.
                for (int i = 0; i < n && in.u16(x) && in.u16(y) && in.u16(w) && in.u16(h); i++)
                    rects.push_back(xRectangle{int16_t(x), int16_t(y), w, h});
                PicturePtr pic = pictures[k % pictures.size()];
                const int kinds[] = {CT_UNSORTED, CT_YSORTED, CT_YXSORTED, CT_YXBANDED};
                // From malloc because ChangePictureClip takes the buffer over and frees it. The
                // extra element keeps the allocation non-empty when there are no rectangles.
                xRectangle* copy = static_cast<xRectangle*>(malloc((rects.size() + 1) * sizeof(xRectangle)));
                if (!rects.empty()) memcpy(copy, rects.data(), rects.size() * sizeof(xRectangle));
                GetPictureScreen(screen)->ChangePictureClip(pic, kinds[ordering % 4], copy, int(rects.size()));
                // Recomputes the composite clip, so that the new client clip is really used.
                ValidatePicture(pic);
                break;
            }
            case 6: {  // CreatePicture with attributes on the depth-32 pixmap
                uint32_t mask;
                if (!in.u32(mask)) break;
                std::vector<XID> values;
                uint32_t v;
                for (int i = 0; i < Ones(mask) && in.u32(v); i++) values.push_back(value(v));
                values.resize(size_t(Ones(mask)), 0);
                int err = 0;
                const XID id = FakeClientID(1);
                PicturePtr pic = CreatePicture(id, &p32->drawable, pictures[0]->pFormat, mask, values.data(), client,
                                               &err);
                if ((pic == nullptr) != (err != Success)) __builtin_trap();
                if (pic) {
                    AddResource(id, PictureType, pic);
                    // The new picture joins ids but not pictures: later value lists can name it,
                    // while the operations that pick a picture by index never reach it. The low
                    // four bits of a value reach no further than ids[15].
                    ids.push_back(id);
                }
                break;
            }
            case 7: {  // a filter by name (length: -1 or the byte) and its parameters
                uint8_t len, n;
                if (!in.u8(len) || !in.u8(n)) break;
                std::string name;
                for (uint8_t c; name.size() < (len & 0x7f) && in.u8(c);) name.push_back(char(c));
                // Bit 7 of the length byte chooses how the name's end is given: 0x03 passes the
                // number of characters read, 0x83 reads up to three as well but passes -1, leaving
                // the end to the terminating zero.
                PictFilterPtr f = PictureFindFilter(screen, name.c_str(), len & 0x80 ? -1 : int(name.size()));
                std::vector<xFixed> params;
                uint32_t v;
                for (int i = 0; i < n && in.u32(v); i++) params.push_back(xFixed(v));
                if (f && f->ValidateParams) {
                    int w = 0, h = 0;
                    // An accepted kernel must fit in the parameters after the first two: 11
                    // parameters allow 3 x 3. The 64-bit arithmetic keeps the product from
                    // overflowing and lets the right side go negative.
                    if (f->ValidateParams(screen, f->id, params.data(), int(params.size()), &w, &h) &&
                        (w < 1 || h < 1 || int64_t(w) * h > int64_t(params.size()) - 2))
                        __builtin_trap();
                }
                break;
            }
            case 8: {  // SetPictureTransform: picture, nine entries
                uint8_t k;
                PictTransform t;
                bool whole = in.u8(k);
                for (int i = 0; i < 9 && whole; i++) {
                    uint32_t v;
                    whole = in.u32(v);
                    // Entries come row by row: the sixth (i = 5) goes to matrix[1][2].
                    t.matrix[i / 3][i % 3] = pixman_fixed_t(v);
                }
                if (!whole) break;
                PicturePtr pic = pictures[k % pictures.size()];
                if (SetPictureTransform(pic, k & 0x80 ? nullptr : &t) != Success) break;
                // An identity transform must be stored as none at all, just like the null passed
                // when bit 7 of k is set.
                if ((pic->transform == nullptr) != ((k & 0x80) || pixman_transform_is_identity(&t))) __builtin_trap();
                break;
            }
            case 9: {  // the PseudoColor map's indexed tables: a colour to a pixel, then a store
                uint16_t r, g, b;
                uint32_t pixel;
                if (!in.u16(r) || !in.u16(g) || !in.u16(b) || !in.u32(pixel)) break;
                // The tables are built at the first such operation of an input; pColormap must be
                // set before, as InitIndexed reads the colours from that map.
                if (!indexed->index.devPrivate) {
                    indexed->index.pColormap = maps[0];
                    if (!GetPictureScreen(screen)->InitIndexed(screen, indexed)) break;
                }
                xRenderColor c{r, g, b, 0xffff};
                // Starts as a value no table entry should hold, so a pixel left unwritten fails
                // the search below.
                CARD32 out = 0xFFFFFFFF;
                miRenderColorToPixel(indexed, &c, &out);
                bool listed = false;
                for (int i = 0; i < indexed->index.nvalues; i++) listed |= indexed->index.pValues[i].pixel == out;
                if (!listed) __builtin_trap();
                xColorItem item{pixel, r, g, b, 7, 0};
                // The pixel is arbitrary and may lie outside the map. A store that takes effect
                // changes the table that later lookups of this input search.
                GetPictureScreen(screen)->UpdateIndexed(screen, indexed, 1, &item);
                break;
            }
        }
    }
    // The format belongs to the screen and outlives the input, so its tables and its pointer to
    // maps[0] must go before the map is freed; the next input then builds them afresh.
    if (indexed->index.devPrivate) GetPictureScreen(screen)->CloseIndexed(screen, indexed);
    indexed->index.pColormap = nullptr;
    // Must come before the release below, which frees these maps.
    for (ColormapPtr pmap : maps) checkColormap(pmap);
    // Every client's objects go; the default colormap stays, as it was.
    for (int i = 1; i < 4; i++) {
        // Clients 2 and 3 own no objects, only cells allocated in client 1's maps. The tables are
        // then made anew for the next input.
        FreeClientResources(&clientRecs[i]);
        if (!InitClientResources(&clientRecs[i])) abort();
    }
    void* def = nullptr;
    // The server client was not released, so its default colormap must still be found.
    if (dixLookupResourceByType(&def, screen->defColormap, RT_COLORMAP, serverClient, DixReadAccess) != Success)
        __builtin_trap();
    checkColormap(static_cast<ColormapPtr>(def));
    // A difference means that a pixmap outlived its owners or was destroyed once too often.
    if (qortest::xscreenLog().pixmaps != basePixmaps) __builtin_trap();
    // The call log would otherwise grow from input to input.
    qortest::xscreenLog().calls.clear();
    return 0;
}

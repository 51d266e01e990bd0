/*
 * Draws the same rows on a private Xvfb and on a screen inside this process, and reports where the
 * pixels differ. DrawCompare::start() brings up the server, the connection and one plain GC for
 * each depth; run() then sends a batch of rows to Xvfb, collects the images, and repeats each row
 * through our screen's GC functions before comparing. Both sides begin from the same noise,
 * drawStartPattern(), so pixels that a request wrongly leaves or touches show up. A difference
 * becomes a line of text and three PNG files; appendFontPath() and openFont() prepare the fonts
 * that text rows name.
 */
#include "support/xscreen/draw_compare.h"

#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

#include "support/xscreen/fb_screen.h"
#include "xserver/include/damagestr.h"
#include "xserver/include/dixstruct.h"
#include "xserver/include/resource.h"
#include "xserver/include/window.h"
#include "xserver/include/gcstruct.h"

namespace qortest {

namespace {

constexpr size_t kBatch = 96;  // rows to one round trip on Xvfb

// Storage size of a pixel, not its depth: depth 4 takes 8 bits and depth 24 takes 32.
int bppOf(int depth) { return depth == 1 ? 1 : depth <= 8 ? 8 : depth <= 16 ? 16 : 32; }
// Rows are padded to 32 bits, as in the images exchanged with Xvfb: 33 pixels at depth 1 give (33
// + 31) / 32 * 4 = 8 bytes, and 3 pixels at depth 16 also give 8.
size_t strideOf(int width, int depth) { return ((size_t(width) * size_t(bppOf(depth)) + 31) / 32) * 4; }
// Mask of the bits that count in a pixel, 0xFFFFFF at depth 24, so the unused top byte never makes
// a difference. Depth 32 is taken apart because shifting a 32-bit value by 32 is undefined.
uint32_t planesOf(int depth) { return depth >= 32 ? ~0u : (1u << depth) - 1; }

// Coordinates must lie inside the image, as nothing is checked here. At depth 1 the lowest bit is
// the leftmost pixel: x = 10 reads bit 2 of byte 1.
uint32_t pixelAt(const uint8_t* img, size_t stride, int bpp, int x, int y) {
    const uint8_t* row = img + stride * size_t(y);
    switch (bpp) {
        case 1: return (row[x >> 3] >> (x & 7)) & 1;
        case 8: return row[x];
        case 16: return uint32_t(row[2 * x] | row[2 * x + 1] << 8);
        default: {
            uint32_t v;
            // Copied rather than read through a cast pointer, since the image is a plain byte
            // buffer with no promised alignment.
            memcpy(&v, row + 4 * x, 4);
            return v;
        }
    }
}

// A pixel shown as a colour: the low 24 bits as RGB at depths 24 and 32, 5-6-5 at
// depth 16, a grey scale below.
void toRgb(uint32_t v, int depth, uint8_t* out) {
    if (depth >= 24) {
        out[0] = uint8_t(v >> 16);
        out[1] = uint8_t(v >> 8);
        out[2] = uint8_t(v);
    } else if (depth == 16) {
        // Scaled so that the largest field value becomes 255: a red of 31 gives 255, and 16 gives
        // 16 * 255 / 31 = 131.
        out[0] = uint8_t(((v >> 11) & 31) * 255 / 31);
        out[1] = uint8_t(((v >> 5) & 63) * 255 / 63);
        out[2] = uint8_t((v & 31) * 255 / 31);
    } else {
        // The full mask maps to white: at depth 4 the value 5 gives 5 * 255 / 15 = 85, and at
        // depth 1 a set bit gives 255.
        out[0] = out[1] = out[2] = uint8_t((v & planesOf(depth)) * 255 / planesOf(depth));
    }
}

// PNG stores its numbers with the highest byte first, whatever the byte order of the machine.
void putBE32(std::vector<uint8_t>& v, uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back(uint8_t(x >> s));
}

// Appends one PNG chunk; type must have four characters. The length counts the data alone, while
// the checksum covers type and data, hence the start taken after the length. It is an index
// because the inserts may move the buffer.
void putChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    putBE32(out, uint32_t(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    putBE32(out, uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

// The SetDashes request's effect on a fresh GC of ours (whose list is still the
// core's shared default, which is not freed).
void setDashes(GCPtr gc, uint16_t offset, const std::vector<uint8_t>& dashes) {
    // As the request handler stores it: an odd list twice over.
    const size_t total = dashes.size() % 2 ? 2 * dashes.size() : dashes.size();
    // Allocated with malloc() because the server core releases a GC's dash list with free() when
    // the GC goes.
    unsigned char* list = static_cast<unsigned char*>(malloc(total));
    if (!list) return;
    // Three dashes 3, 1, 2 are stored as 3, 1, 2, 3, 1, 2, so that drawn and skipped stretches
    // alternate over an even count.
    for (size_t i = 0; i < total; i++) list[i] = dashes[i % dashes.size()];
    gc->dash = list;
    gc->numInDashList = uint16_t(total);
    gc->dashOffset = offset;
    // The change bits tell the next validation what is new, and the serial bit makes the GC's
    // number differ from the drawable's, so that run() does validate it before drawing.
    gc->stateChanges |= GCDashList | GCDashOffset;
    gc->serialNumber |= GC_CHANGE_SERIAL_BIT;
}

// The background of the k-th sibling window of a row.
uint32_t siblingPixel(size_t k) { return uint32_t(0x3A5F17u * (k + 1)) & 0xFFFFFFu; }

// A pixel of a window row that a sibling covers: what GetImage gives there is not
// defined (Xvfb gives 0), so it is not compared.
bool underSibling(const DrawRow& row, int x, int y) {
    // Siblings are children of the root, so the pixel is moved from window to root coordinates
    // first. A sibling at x 10 with width 5 covers 10 to 14.
    const int sx = row.winX + x, sy = row.winY + y;
    for (const xRectangle& r : row.siblings)
        if (sx >= r.x && sx < r.x + r.width && sy >= r.y && sy < r.y + r.height) return true;
    return false;
}

bool isText(uint8_t opcode) {
    return opcode == XCB_POLY_TEXT_8 || opcode == XCB_POLY_TEXT_16 || opcode == XCB_IMAGE_TEXT_8 ||
           opcode == XCB_IMAGE_TEXT_16;
}

// The text of a row on Xvfb, in pieces a request takes.
void sendText(xcb_connection_t* c, xcb_drawable_t pix, xcb_gcontext_t gc, const DrawRequest& q) {
    // The font is set here and not through the row's value list, because run() refuses a font
    // there: the id means something on Xvfb only, and our side needs a pointer.
    xcb_change_gc(c, gc, XCB_GC_FONT, &q.xvfbFont);
    const bool wide = q.opcode == XCB_POLY_TEXT_16 || q.opcode == XCB_IMAGE_TEXT_16;
    const size_t bytesPerChar = wide ? 2 : 1, count = q.text.size() / bytesPerChar;
    if (q.opcode == XCB_POLY_TEXT_8 || q.opcode == XCB_POLY_TEXT_16) {
        std::vector<uint8_t> items;
        for (size_t done = 0; done < count;) {
            // PolyText reads a length byte of 255 as a font change, so an item holds at most 254
            // characters: 600 are sent as 254, 254 and 92.
            const size_t n = std::min<size_t>(254, count - done);
            items.push_back(uint8_t(n));
            items.push_back(0);  // no delta: each item starts where the last ended
            items.insert(items.end(), q.text.begin() + long(done * bytesPerChar),
                         q.text.begin() + long((done + n) * bytesPerChar));
            done += n;
        }
        if (wide)
            xcb_poly_text_16(c, pix, gc, q.x, q.y, uint32_t(items.size()), items.data());
        else
            xcb_poly_text_8(c, pix, gc, q.x, q.y, uint32_t(items.size()), items.data());
        return;
    }
    int x = q.x;
    for (size_t done = 0; done < count;) {
        // ImageText carries one count byte and no item list, so longer text becomes several
        // requests: 600 characters go as 255, 255 and 90.
        const size_t n = std::min<size_t>(255, count - done);
        const uint8_t* chars = q.text.data() + done * bytesPerChar;
        if (wide)
            xcb_image_text_16(c, uint8_t(n), pix, gc, int16_t(x), q.y, reinterpret_cast<const xcb_char2b_t*>(chars));
        else
            xcb_image_text_8(c, uint8_t(n), pix, gc, int16_t(x), q.y, reinterpret_cast<const char*>(chars));
        done += n;
        if (done < count) {
            // The next piece starts where this one ends, and the server is asked for that width.
            // The extents request takes two-byte characters only, so one-byte text gets a zero
            // high byte.
            std::vector<xcb_char2b_t> two(n);
            for (size_t i = 0; i < n; i++)
                two[i] = wide ? xcb_char2b_t{chars[2 * i], chars[2 * i + 1]} : xcb_char2b_t{0, chars[i]};
            xcb_query_text_extents_reply_t* e = xcb_query_text_extents_reply(
                c, xcb_query_text_extents(c, q.xvfbFont, uint32_t(n), two.data()), nullptr);
            if (e) x += e->overall_width;
            free(e);
        }
    }
}

// The text of a row on our GC, in one call as a request handler makes it.
void drawText(GCPtr gc, DrawablePtr d, const DrawRequest& q) {
    // Sized in 16-bit units so that the wide calls get an aligned pointer. The extra unit keeps
    // data() usable for empty text: 0 bytes give 1 unit, 5 bytes give 4. The character bytes are
    // copied in unchanged order.
    std::vector<uint16_t> buffer((q.text.size() + 1) / 2 + 1);
    if (!q.text.empty()) memcpy(buffer.data(), q.text.data(), q.text.size());
    char* chars = reinterpret_cast<char*>(buffer.data());
    unsigned short* wide = buffer.data();
    switch (q.opcode) {
        case XCB_POLY_TEXT_8: gc->ops->PolyText8(d, gc, q.x, q.y, int(q.text.size()), chars); break;
        case XCB_POLY_TEXT_16: gc->ops->PolyText16(d, gc, q.x, q.y, int(q.text.size() / 2), wide); break;
        case XCB_IMAGE_TEXT_8: gc->ops->ImageText8(d, gc, q.x, q.y, int(q.text.size()), chars); break;
        default: gc->ops->ImageText16(d, gc, q.x, q.y, int(q.text.size() / 2), wide); break;
    }
}

}  // namespace

// SetFontPath replaces the whole path, so the current elements are read and sent again with dir
// behind them. dir has to fit the one length byte, at most 255 bytes.
bool DrawCompare::appendFontPath(const std::string& dir, std::string* why) {
    xcb_get_font_path_reply_t* r = xcb_get_font_path_reply(c_, xcb_get_font_path(c_), nullptr);
    if (!r) {
        *why = "GetFontPath failed";
        return false;
    }
    // The path as the request carries it: a length byte before each element.
    std::vector<uint8_t> path;
    // Counts the existing elements; the request is then sent with n + 1 for the added one.
    int n = 0;
    for (xcb_str_iterator_t it = xcb_get_font_path_path_iterator(r); it.rem; xcb_str_next(&it), n++) {
        path.push_back(uint8_t(xcb_str_name_length(it.data)));
        path.insert(path.end(), xcb_str_name(it.data), xcb_str_name(it.data) + xcb_str_name_length(it.data));
    }
    // The iterator points into the reply, so it is freed only after the names have been copied.
    free(r);
    path.push_back(uint8_t(dir.size()));
    path.insert(path.end(), dir.begin(), dir.end());
    // The checked form waits for the server's verdict, so a font opened after a true return is
    // looked up in the new path.
    xcb_generic_error_t* err = xcb_request_check(
        c_, xcb_set_font_path_checked(c_, uint16_t(n + 1), reinterpret_cast<const xcb_str_t*>(path.data())));
    if (err) {
        *why = "SetFontPath failed with error " + std::to_string(err->error_code);
        free(err);
        return false;
    }
    return true;
}

// Returns the font's id on Xvfb, or 0 with *why set. Zero is never a resource id, so it can stand
// for failure. The call waits for the server, so a wrong name is noticed here and not as an error
// inside a later batch.
uint32_t DrawCompare::openFont(const std::string& name, std::string* why) {
    const xcb_font_t f = xcb_generate_id(c_);
    xcb_generic_error_t* err =
        xcb_request_check(c_, xcb_open_font_checked(c_, f, uint16_t(name.size()), name.c_str()));
    if (err) {
        *why = "OpenFont " + name + " failed with error " + std::to_string(err->error_code);
        free(err);
        return 0;
    }
    return f;
}

// Keeps gcValues in ascending order of the mask bits, as both CreateGC and ChangeGC read them,
// with one value for each bit set. bit must be a single bit. With mask 0x5, setting bit 0x2 finds
// one lower bit present, so the value goes in at index 1, between the two.
void DrawRow::set(uint32_t bit, uint32_t value) {
    size_t index = 0;
    for (uint32_t b = 1; b < bit; b <<= 1)
        if (gcMask & b) index++;
    if (gcMask & bit) {
        // Setting an attribute again replaces its value; a second entry would shift the values of
        // the higher bits.
        gcValues[index] = value;
        return;
    }
    gcMask |= bit;
    gcValues.insert(gcValues.begin() + long(index), value);
}

std::vector<uint8_t> drawStartPattern(const DrawRow& row) {
    const size_t stride = strideOf(row.width, row.depth);
    std::vector<uint8_t> img(stride * size_t(row.height));
    // The noise depends on the row number alone, so run() can make it anew for each side instead
    // of storing it. This generator would stay at zero from a zero seed; adding 1 gives row 0
    // noise too.
    uint64_t s = 0x9E3779B97F4A7C15ull * uint64_t(row.number + 1);
    for (auto& b : img) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        b = uint8_t(s >> 24);
    }
    return img;
}

DrawPattern drawRandomPattern(int depth, int width, int height, uint32_t seed) {
    DrawPattern p;
    p.depth = depth;
    p.width = width;
    p.height = height;
    p.data.resize(strideOf(width, depth) * size_t(height));
    // Another multiplier than for the start pattern, so a pattern whose seed equals the row's
    // number does not repeat that row's background.
    uint64_t s = 0xD1B54A32D192ED03ull * uint64_t(seed + 1);
    for (auto& b : p.data) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        b = uint8_t(s >> 24);
    }
    return p;
}

// Writes an 8-bit RGB PNG without a PNG library. rgb must hold width * height * 3 bytes, top row
// first with no padding. False when compressing, opening, writing or closing fails.
bool writePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb) {
    std::vector<uint8_t> raw;
    raw.reserve(size_t(height) * (size_t(width) * 3 + 1));
    for (int y = 0; y < height; y++) {
        // PNG wants a filter type before each line; 0 leaves the line as it is.
        raw.push_back(0);
        raw.insert(raw.end(), rgb.begin() + long(size_t(y) * size_t(width) * 3),
                   rgb.begin() + long(size_t(y + 1) * size_t(width) * 3));
    }
    // compressBound() gives the largest size the result can take, so the buffer cannot be too
    // small; compress() then sets zlen to the real length and the buffer is cut to it.
    uLongf zlen = compressBound(uLong(raw.size()));
    std::vector<uint8_t> z(zlen);
    if (compress(z.data(), &zlen, raw.data(), uLong(raw.size())) != Z_OK) return false;
    z.resize(zlen);
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    putBE32(ihdr, uint32_t(width));
    putBE32(ihdr, uint32_t(height));
    // The three zeros after them are the compression method, the filter method and no interlacing.
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB
    putChunk(out, "IHDR", ihdr);
    putChunk(out, "IDAT", z);
    putChunk(out, "IEND", {});
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = fwrite(out.data(), 1, out.size(), f) == out.size();
    // fclose() comes first in the test so that the file is closed even after a short write; it can
    // also be what reports that buffered bytes did not reach the disk.
    return fclose(f) == 0 && ok;
}

DrawCompare::~DrawCompare() {
    // Disconnecting in the body puts it before the members are destroyed, while the server object
    // still exists.
    if (c_) xcb_disconnect(c_);
}

bool DrawCompare::start(std::string* why) {
    if (!xvfb_.start({"-noreset", "-linebias", "216", "-screen", "0", "1024x768x24"})) {
        *why = "Xvfb did not start: " + xvfb_.log();
        return false;
    }
    c_ = xcb_connect(xvfb_.display().c_str(), nullptr);
    // xcb_connect() returns an object even when it fails, so the error state is what tells, not a
    // null pointer.
    if (xcb_connection_has_error(c_)) {
        *why = "no connection to " + xvfb_.display();
        return false;
    }
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    // A GC works only with drawables of the depth it was made for, so the raw images need one for
    // each depth. The pixmap merely supplies that depth when the GC is created and can go at once.
    for (int depth : {1, 4, 8, 16, 24, 32}) {
        const xcb_pixmap_t p = xcb_generate_id(c_);
        xcb_create_pixmap(c_, uint8_t(depth), p, root_, 1, 1);
        copyGc_[depth] = xcb_generate_id(c_);
        xcb_create_gc(c_, copyGc_[depth], p, 0, nullptr);
        xcb_free_pixmap(c_, p);
    }
    xcb_generic_error_t* err = nullptr;
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), &err));
    if (err) {
        *why = "setting up the depths failed with error " + std::to_string(err->error_code);
        free(err);
        return false;
    }
    return true;
}

DrawCompare& sharedDrawCompare(std::string* why) {
    static DrawCompare d;
    static std::string failure;
    // Started by the first call and shared by the rest of the process. A failed start is not tried
    // again: later calls get the same object and the same reason, so callers have to look at *why
    // before they use it.
    static const bool started = d.start(&failure);
    if (!started && why) *why = failure;
    return d;
}

// Returns one text for each problem, empty when all rows agree. Rows on Xvfb are sent without
// waiting for answers, which saves a round trip for each row; our side has no such wait and is
// drawn after the batch has come back.
std::vector<std::string> DrawCompare::run(ScreenPtr ours, const std::vector<DrawRow>& rows, const std::string& outDir) {
    std::vector<std::string> problems;
    for (size_t first = 0; first < rows.size(); first += kBatch) {
        const size_t last = std::min(rows.size(), first + kBatch);

        // Xvfb: every row of the batch, then the images.
        std::vector<xcb_get_image_cookie_t> cookies;
        std::vector<std::pair<unsigned, unsigned>> sequences;  // first and last request of each row
        for (size_t i = first; i < last; i++) {
            const DrawRow& row = rows[i];
            const std::vector<uint8_t> start = drawStartPattern(row);
            const xcb_pixmap_t pix = xcb_generate_id(c_);
            const xcb_gcontext_t gc = xcb_generate_id(c_);
            unsigned seq0;
            // A window takes its depth from the root, 24 on this Xvfb, so a window row must have
            // that depth for the image and GC below to fit. No background is set, so mapping
            // paints nothing, and override-redirect maps it without a window manager's say.
            if (row.window) {
                const uint32_t v[] = {XCB_BACK_PIXMAP_NONE, 1};
                seq0 = xcb_create_window(c_, XCB_COPY_FROM_PARENT, pix, root_, row.winX, row.winY, uint16_t(row.width),
                                         uint16_t(row.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                                         XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, v)
                           .sequence;
                xcb_map_window(c_, pix);
            } else {
                seq0 = xcb_create_pixmap(c_, uint8_t(row.depth), pix, root_, uint16_t(row.width), uint16_t(row.height))
                           .sequence;
            }
            // The start image goes in before the siblings are mapped; afterwards the server would
            // clip it where they cover the window.
            xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, pix, copyGc_[row.depth], uint16_t(row.width),
                          uint16_t(row.height), 0, 0, 0, uint8_t(row.depth), uint32_t(start.size()), start.data());
            // New windows are stacked on top, so siblings made after the row's window cover it
            // where they overlap.
            std::vector<xcb_window_t> siblings;
            for (size_t k = 0; k < row.siblings.size(); k++) {
                const xRectangle& r = row.siblings[k];
                const xcb_window_t w = xcb_generate_id(c_);
                const uint32_t v[] = {siblingPixel(k), 1};
                xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, root_, r.x, r.y, r.width, r.height, 0,
                                  XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                                  XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, v);
                xcb_map_window(c_, w);
                siblings.push_back(w);
            }
            // The server reads one value for each bit of gcMask, lowest bit first, which is the
            // order DrawRow::set() keeps.
            xcb_create_gc(c_, gc, pix, row.gcMask, row.gcValues.data());
            for (const DrawPattern* pat : {&row.tile, &row.stipple}) {
                // Depth 0 means that the row has no such pattern.
                if (!pat->depth) continue;
                const xcb_pixmap_t p = xcb_generate_id(c_);
                xcb_create_pixmap(c_, uint8_t(pat->depth), p, root_, uint16_t(pat->width), uint16_t(pat->height));
                xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, p, copyGc_[pat->depth], uint16_t(pat->width),
                              uint16_t(pat->height), 0, 0, 0, uint8_t(pat->depth), uint32_t(pat->data.size()),
                              pat->data.data());
                // The server keeps a pixmap alive while a GC uses it, so the id can be freed
                // straight after this request.
                xcb_change_gc(c_, gc, pat == &row.tile ? XCB_GC_TILE : XCB_GC_STIPPLE, &p);
                xcb_free_pixmap(c_, p);
            }
            // An empty rectangle list is not the same as no clip: it clips everything away, so the
            // request must then leave the drawable unchanged.
            if (row.clip.kind == DrawClip::Rectangles) {
                std::vector<xcb_rectangle_t> r;
                for (const xRectangle& x : row.clip.rects) r.push_back({x.x, x.y, x.width, x.height});
                xcb_set_clip_rectangles(c_, row.clip.ordering, gc, row.clip.originX, row.clip.originY,
                                        uint32_t(r.size()), r.data());
            } else if (row.clip.kind == DrawClip::Bitmap) {
                const xcb_pixmap_t mask = xcb_generate_id(c_);
                xcb_create_pixmap(c_, 1, mask, root_, uint16_t(row.clip.bitmapWidth), uint16_t(row.clip.bitmapHeight));
                xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, mask, copyGc_[1], uint16_t(row.clip.bitmapWidth),
                              uint16_t(row.clip.bitmapHeight), 0, 0, 0, 1, uint32_t(row.clip.bitmap.size()),
                              row.clip.bitmap.data());
                // Values follow the order of their mask bits: x origin, y origin, mask. A negative
                // origin is widened with its sign, so -5 travels as 0xFFFFFFFB.
                const uint32_t v[] = {uint32_t(int32_t(row.clip.originX)), uint32_t(int32_t(row.clip.originY)), mask};
                xcb_change_gc(c_, gc, XCB_GC_CLIP_ORIGIN_X | XCB_GC_CLIP_ORIGIN_Y | XCB_GC_CLIP_MASK, v);
                xcb_free_pixmap(c_, mask);
            }
            if (!row.dashes.empty())
                xcb_set_dashes(c_, gc, row.dashOffset, uint16_t(row.dashes.size()), row.dashes.data());
            // The chain for our side further down handles the same opcodes, and a new one needs a
            // branch in both. An opcode found in neither draws nothing, and then only the start
            // patterns are compared.
            if (row.request.opcode == XCB_POLY_FILL_RECTANGLE) {
                std::vector<xcb_rectangle_t> r;
                for (const xRectangle& x : row.request.rects) r.push_back({x.x, x.y, x.width, x.height});
                xcb_poly_fill_rectangle(c_, pix, gc, uint32_t(r.size()), r.data());
            } else if (row.request.opcode == XCB_POLY_RECTANGLE) {
                std::vector<xcb_rectangle_t> r;
                for (const xRectangle& x : row.request.rects) r.push_back({x.x, x.y, x.width, x.height});
                xcb_poly_rectangle(c_, pix, gc, uint32_t(r.size()), r.data());
            } else if (row.request.opcode == XCB_FILL_POLY) {
                std::vector<xcb_point_t> p;
                for (const DDXPointRec& x : row.request.points) p.push_back({x.x, x.y});
                xcb_fill_poly(c_, pix, gc, row.request.shape, row.request.coordinateMode, uint32_t(p.size()), p.data());
            } else if (row.request.opcode == XCB_POLY_LINE) {
                std::vector<xcb_point_t> p;
                for (const DDXPointRec& x : row.request.points) p.push_back({x.x, x.y});
                xcb_poly_line(c_, row.request.coordinateMode, pix, gc, uint32_t(p.size()), p.data());
            } else if (row.request.opcode == XCB_POLY_SEGMENT) {
                std::vector<xcb_segment_t> v;
                for (const xSegment& x : row.request.segments) v.push_back({x.x1, x.y1, x.x2, x.y2});
                xcb_poly_segment(c_, pix, gc, uint32_t(v.size()), v.data());
            } else if (row.request.opcode == XCB_POLY_FILL_ARC) {
                std::vector<xcb_arc_t> a;
                for (const xArc& x : row.request.arcs) a.push_back({x.x, x.y, x.width, x.height, x.angle1, x.angle2});
                xcb_poly_fill_arc(c_, pix, gc, uint32_t(a.size()), a.data());
            } else if (row.request.opcode == XCB_POLY_POINT) {
                std::vector<xcb_point_t> p;
                for (const DDXPointRec& x : row.request.points) p.push_back({x.x, x.y});
                xcb_poly_point(c_, row.request.coordinateMode, pix, gc, uint32_t(p.size()), p.data());
            } else if (row.request.opcode == XCB_POLY_ARC) {
                std::vector<xcb_arc_t> a;
                for (const xArc& x : row.request.arcs) a.push_back({x.x, x.y, x.width, x.height, x.angle1, x.angle2});
                xcb_poly_arc(c_, pix, gc, uint32_t(a.size()), a.data());
            } else if (row.request.opcode == XCB_PUT_IMAGE) {
                const DrawRequest& q = row.request;
                xcb_put_image(c_, q.format, pix, gc, q.w, q.h, q.x, q.y, q.leftPad, q.imageDepth,
                              uint32_t(q.data.size()), q.data.data());
            } else if (isText(row.request.opcode)) {
                sendText(c_, pix, gc, row.request);
            }
            // Queued behind the drawing, so the image shows its result. For a window the server
            // demands that the area lie wholly on the screen, so a window row has to fit into the
            // 1024x768 root.
            cookies.push_back(xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, pix, 0, 0, uint16_t(row.width),
                                            uint16_t(row.height), ~0u));
            xcb_free_gc(c_, gc);
            // Windows of one row must not outlive it, since they would cover the window of a later
            // row on the same root.
            for (xcb_window_t w : siblings) xcb_destroy_window(c_, w);
            const unsigned seq1 =
                row.window ? xcb_destroy_window(c_, pix).sequence : xcb_free_pixmap(c_, pix).sequence;
            sequences.emplace_back(seq0, seq1);
        }
        std::vector<std::unique_ptr<xcb_get_image_reply_t, decltype(&free)>> images;
        for (size_t k = 0; k < cookies.size(); k++) {
            xcb_generic_error_t* err = nullptr;
            // A failed request still adds a null entry, so images[k] goes on belonging to
            // rows[first + k].
            images.emplace_back(xcb_get_image_reply(c_, cookies[k], &err), &free);
            if (err) {
                problems.push_back("row " + std::to_string(rows[first + k].number) + ": Xvfb's GetImage failed with error " +
                                   std::to_string(err->error_code));
                free(err);
            }
        }
        // Requests without a reply report failure through the event queue. The server answers in
        // order, so errors of requests ahead of the last image have already arrived and polling is
        // enough.
        while (xcb_generic_event_t* ev = xcb_poll_for_event(c_)) {
            // Type 0 marks an error; real events are dropped.
            if (ev->response_type == 0) {
                const auto* e = reinterpret_cast<xcb_generic_error_t*>(ev);
                for (size_t k = 0; k < sequences.size(); k++)
                    if ((e->sequence & 0xFFFF) >= (sequences[k].first & 0xFFFF) &&
                        (e->sequence & 0xFFFF) <= (sequences[k].second & 0xFFFF))
                        problems.push_back("row " + std::to_string(rows[first + k].number) + ": Xvfb error " +
                                           std::to_string(e->error_code) + " for request " +
                                           std::to_string(e->major_code));
            }
            free(ev);
        }

        // Ours, row by row, and the comparison.
        for (size_t i = first; i < last; i++) {
            const DrawRow& row = rows[i];
            xcb_get_image_reply_t* theirs = images[i - first].get();
            const std::string name = "row " + std::to_string(row.number);
            if (!theirs) {
                // An error was reported above; without one the connection broke.
                if (xcb_connection_has_error(c_)) problems.push_back(name + ": no image from Xvfb (connection lost)");
                continue;
            }
            // Such values are ids known to Xvfb, while our ChangeGC below is called without a
            // client and takes pointers. They have to come through the row's tile, stipple, clip
            // and font fields, where each side gets its own form.
            if (row.gcMask & (XCB_GC_TILE | XCB_GC_STIPPLE | XCB_GC_FONT | XCB_GC_CLIP_MASK)) {
                problems.push_back(name + ": pixmap- or font-valued GC attributes are not taken in value lists");
                continue;
            }
            const size_t stride = strideOf(row.width, row.depth);
            const std::vector<uint8_t> start = drawStartPattern(row);
            std::unique_ptr<GuardedPixmap> guarded;
            PixmapPtr pix = nullptr;
            WindowPtr win = nullptr;
            XID winId = 0;
            std::vector<XID> siblingIds;
            if (row.window) {
                if (!ours->root) {
                    problems.push_back(name + ": our screen has no root window for a window row");
                    continue;
                }
                int err = 0;
                XID v[] = {None, 1};
                // The id comes from the server's own range, so it clashes with no client's
                // resource. Registering the window under it lets FreeResource() take the window
                // down at the end of the row.
                winId = FakeClientID(0);
                win = CreateWindow(winId, ours->root, row.winX, row.winY, unsigned(row.width), unsigned(row.height), 0,
                                   InputOutput, CWBackPixmap | CWOverrideRedirect, v, 0, serverClient, 0, &err);
                if (!win || !AddResource(winId, RT_WINDOW, win)) {
                    problems.push_back(name + ": our window could not be made");
                    continue;
                }
                MapWindow(win, serverClient);
                // Window contents are reached through drawing calls, so the start image is put
                // with a plain GC, where a pixmap row gets its bytes copied straight into memory.
                GCPtr copy = CreateScratchGC(ours, unsigned(row.depth));
                ValidateGC(&win->drawable, copy);
                copy->ops->PutImage(&win->drawable, copy, row.depth, 0, 0, row.width, row.height, 0,
                                    XCB_IMAGE_FORMAT_Z_PIXMAP, const_cast<char*>(reinterpret_cast<const char*>(start.data())));
                FreeScratchGC(copy);
                for (size_t k = 0; k < row.siblings.size() && win; k++) {
                    const xRectangle& r = row.siblings[k];
                    XID sv[] = {siblingPixel(k), 1};
                    const XID id = FakeClientID(0);
                    WindowPtr sib = CreateWindow(id, ours->root, r.x, r.y, r.width, r.height, 0, InputOutput,
                                                 CWBackPixel | CWOverrideRedirect, sv, 0, serverClient, 0, &err);
                    if (!sib || !AddResource(id, RT_WINDOW, sib)) {
                        problems.push_back(name + ": our sibling window could not be made");
                        continue;
                    }
                    MapWindow(sib, serverClient);
                    siblingIds.push_back(id);
                }
            } else if (row.guarded) {
                // This pixmap belongs to the guarded object and goes with it, so the clean-up at
                // the end must not destroy it again.
                guarded = std::make_unique<GuardedPixmap>(ours, row.width, row.height, row.depth);
                pix = guarded->pixmap();
            } else {
                pix = ours->CreatePixmap(ours, row.width, row.height, row.depth, 0);
            }
            // The same stride is needed because the start image is copied in one piece and the
            // rows are later addressed with that stride.
            if (!row.window && (!pix || size_t(pix->devKind) != stride)) {
                problems.push_back(name + ": our pixmap could not be made");
                continue;
            }
            if (pix) memcpy(pix->devPrivate, start.data(), start.size());
            DrawablePtr drawable = win ? &win->drawable : &pix->drawable;
            GCPtr gc = CreateScratchGC(ours, unsigned(row.depth));
            // ChangeGCVal is a union that also holds a pointer, so its elements can be wider than
            // the 32-bit values; they are moved over one by one and not by a cast.
            std::vector<ChangeGCVal> vals(row.gcValues.size());
            for (size_t k = 0; k < vals.size(); k++) vals[k].val = row.gcValues[k];
            // rc keeps the first failure: the ChangeGC calls after it are skipped, it is reported
            // once below, and the drawing still goes on.
            int rc = ChangeGC(nullptr, gc, row.gcMask, vals.data());
            if (row.clip.kind == DrawClip::Rectangles) {
                ChangeGCVal org[2];
                org[0].val = CARD32(int32_t(row.clip.originX));
                org[1].val = CARD32(int32_t(row.clip.originY));
                if (rc == Success) rc = ChangeGC(nullptr, gc, GCClipXOrigin | GCClipYOrigin, org);
                const size_t n = row.clip.rects.size();
                // ChangeClip takes over the list and frees it, so it gets a malloc() copy and not
                // the row's own storage. At least one element is allocated, so an empty list still
                // has a block to free.
                xRectangle* copy = static_cast<xRectangle*>(malloc(std::max<size_t>(1, n) * sizeof(xRectangle)));
                if (n) memcpy(copy, row.clip.rects.data(), n * sizeof(xRectangle));
                // The server's clip types lie four apart in the order of the protocol's values:
                // ordering 3, YXBanded, gives CT_UNSORTED + 12, which is CT_YXBANDED.
                gc->funcs->ChangeClip(gc, CT_UNSORTED + 4 * row.clip.ordering, copy, int(n));
            } else if (row.clip.kind == DrawClip::Bitmap) {
                PixmapPtr mask = ours->CreatePixmap(ours, row.clip.bitmapWidth, row.clip.bitmapHeight, 1, 0);
                if (mask) {
                    // Bounded by both the row's data and the pixmap's memory, so neither is
                    // overrun when their sizes differ.
                    memcpy(mask->devPrivate, row.clip.bitmap.data(),
                           std::min(row.clip.bitmap.size(), size_t(mask->devKind) * size_t(row.clip.bitmapHeight)));
                    ChangeGCVal v[3];
                    v[0].val = CARD32(int32_t(row.clip.originX));
                    v[1].val = CARD32(int32_t(row.clip.originY));
                    v[2].ptr = mask;
                    if (rc == Success) rc = ChangeGC(nullptr, gc, GCClipXOrigin | GCClipYOrigin | GCClipMask, v);
                    ours->DestroyPixmap(mask);
                }
            }
            for (const DrawPattern* pat : {&row.tile, &row.stipple}) {
                if (!pat->depth) continue;
                PixmapPtr p = ours->CreatePixmap(ours, pat->width, pat->height, pat->depth, 0);
                // The data is copied whole, which is right only when the pixmap uses the same
                // padding as strideOf().
                if (!p || size_t(p->devKind) != strideOf(pat->width, pat->depth)) {
                    problems.push_back(name + ": our pattern pixmap could not be made");
                    if (p) ours->DestroyPixmap(p);
                    continue;
                }
                memcpy(p->devPrivate, pat->data.data(), pat->data.size());
                ChangeGCVal v;
                v.ptr = p;
                if (rc == Success) rc = ChangeGC(nullptr, gc, pat == &row.tile ? GCTile : GCStipple, &v);
                ours->DestroyPixmap(p);  // the GC holds its own reference
            }
            if (!row.dashes.empty()) setDashes(gc, row.dashOffset, row.dashes);
            // Text rows carry two fonts, the id that sendText() used on Xvfb and this pointer for
            // our GC; both have to name the same font for the images to agree.
            if (isText(row.request.opcode) && rc == Success) {
                ChangeGCVal v;
                v.ptr = row.request.font;
                rc = ChangeGC(nullptr, gc, GCFont, &v);
            }
            if (rc != Success) problems.push_back(name + ": our ChangeGC failed with " + std::to_string(rc));
            // What the request reports, when the screen tracks damage.
            DamagePtr damage = nullptr;
            // Only pixmap rows are tracked. Registering after the start image is in place leaves
            // that image out of the region, so the region holds what the request itself reports.
            if (pix && damageGetScrPriv(ours)) {
                damage = DamageCreate(nullptr, nullptr, DamageReportNone, FALSE, ours, nullptr);
                if (damage) DamageRegister(&pix->drawable, damage);
            }
            // Validation fits the clip and the drawing functions to this drawable and may replace
            // gc->ops, so it has to come after the last GC change and before the first drawing
            // call.
            if (gc->serialNumber != drawable->serialNumber) ValidateGC(drawable, gc);
            if (row.request.opcode == XCB_POLY_FILL_RECTANGLE) {
                // Drawing functions may rewrite their coordinate arrays in place, for instance
                // turning relative points into absolute ones, so each branch passes a copy and the
                // const row stays as it was.
                std::vector<xRectangle> r = row.request.rects;
                gc->ops->PolyFillRect(drawable, gc, int(r.size()), r.data());
            } else if (row.request.opcode == XCB_POLY_RECTANGLE) {
                std::vector<xRectangle> r = row.request.rects;
                gc->ops->PolyRectangle(drawable, gc, int(r.size()), r.data());
            } else if (row.request.opcode == XCB_FILL_POLY) {
                std::vector<DDXPointRec> p = row.request.points;
                gc->ops->FillPolygon(drawable, gc, row.request.shape, row.request.coordinateMode, int(p.size()),
                                     p.data());
            } else if (row.request.opcode == XCB_POLY_ARC) {
                std::vector<xArc> a = row.request.arcs;
                // A row can name its own function to draw the arcs on our side; Xvfb's PolyArc
                // remains the reference.
                if (row.request.ours)
                    row.request.ours(drawable, gc, a);
                else
                    gc->ops->PolyArc(drawable, gc, int(a.size()), a.data());
            } else if (row.request.opcode == XCB_POLY_LINE) {
                std::vector<DDXPointRec> p = row.request.points;
                gc->ops->Polylines(drawable, gc, row.request.coordinateMode, int(p.size()), p.data());
            } else if (row.request.opcode == XCB_POLY_SEGMENT) {
                std::vector<xSegment> v = row.request.segments;
                gc->ops->PolySegment(drawable, gc, int(v.size()), v.data());
            } else if (row.request.opcode == XCB_POLY_FILL_ARC) {
                std::vector<xArc> a = row.request.arcs;
                gc->ops->PolyFillArc(drawable, gc, int(a.size()), a.data());
            } else if (row.request.opcode == XCB_POLY_POINT) {
                std::vector<DDXPointRec> p = row.request.points;
                gc->ops->PolyPoint(drawable, gc, row.request.coordinateMode, int(p.size()), p.data());
            } else if (isText(row.request.opcode)) {
                drawText(gc, drawable, row.request);
            } else if (row.request.opcode == XCB_PUT_IMAGE) {
                // The request handler hands the data over in a buffer of whole words.
                const DrawRequest& q = row.request;
                std::vector<uint32_t> words((q.data.size() + 3) / 4);
                if (!q.data.empty()) memcpy(words.data(), q.data.data(), q.data.size());
                gc->ops->PutImage(drawable, gc, q.imageDepth, q.x, q.y, q.w, q.h, q.leftPad, q.format,
                                  reinterpret_cast<char*>(words.data()));
            }
            if (damage) {
                int dx = 0, dy = 0;
                // Compares the pixmap's memory with the start pattern. A pixel that changed
                // without being reported would go unnoticed by whoever copies only damaged areas.
                // The region belongs to the damage object, so it is read before that is destroyed.
                if (changedOutside(start.data(), static_cast<const uint8_t*>(pix->devPrivate), row.depth, row.width,
                                   row.height, DamageRegion(damage), &dx, &dy))
                    problems.push_back(name + ": pixel (" + std::to_string(dx) + ", " + std::to_string(dy) +
                                       ") changed outside the reported damage (" +
                                       std::to_string(RegionNumRects(DamageRegion(damage))) + " boxes)");
                DamageDestroy(damage);
            }

            // Our side read back through the screen's GetImage, all planes.
            std::vector<uint32_t> readBack((stride * size_t(row.height) + 3) / 4);
            // Reading through the screen's own function covers windows as well as pixmaps, and
            // asks for all planes as the request to Xvfb did.
            ours->GetImage(drawable, 0, 0, row.width, row.height, XCB_IMAGE_FORMAT_Z_PIXMAP, ~0ul,
                           reinterpret_cast<char*>(readBack.data()));
            const uint8_t* mine = reinterpret_cast<const uint8_t*>(readBack.data());
            const uint8_t* xvfb = xcb_get_image_data(theirs);
            const int bpp = bppOf(row.depth);
            const uint32_t planes = planesOf(row.depth);
            // Checked before any pixel is read, since pixelAt() trusts the image to hold stride *
            // height bytes.
            if (size_t(xcb_get_image_data_length(theirs)) < stride * size_t(row.height)) {
                problems.push_back(name + ": Xvfb's image is short");
            } else {
                // -1 means that no difference has been found. The scan runs line by line from the
                // top, so the pixel named is the leftmost one of the highest differing line.
                int firstX = -1, firstY = -1;
                uint32_t a = 0, b = 0;
                std::vector<uint8_t> rgbOurs, rgbXvfb, rgbDiff;
                for (int y = 0; y < row.height; y++)
                    for (int x = 0; x < row.width; x++) {
                        // Unused bits may differ between the two servers without meaning anything,
                        // so both sides are masked to the depth.
                        const uint32_t o = pixelAt(mine, stride, bpp, x, y) & planes;
                        const uint32_t t = pixelAt(xvfb, stride, bpp, x, y) & planes;
                        if (o != t && firstX < 0 && !underSibling(row, x, y)) {
                            firstX = x;
                            firstY = y;
                            a = o;
                            b = t;
                        }
                    }
                if (firstX >= 0) {
                    std::ostringstream msg;
                    msg << name << " (depth " << row.depth << ", " << row.width << "x" << row.height << "): first difference at ("
                        << firstX << ", " << firstY << "): ours 0x" << std::hex << a << ", Xvfb's 0x" << b;
                    // A relative folder is the build tree's, never the folder the
                    // test happened to run in.
                    const std::string dir =
                        !outDir.empty() && outDir[0] == '/' ? outDir : std::string(QOR_BINARY_DIR) + "/" + outDir;
                    // The result is ignored because the folder usually exists after the first
                    // difference. Only the last level is made, so its parent must be there.
                    mkdir(dir.c_str(), 0755);
                    const size_t px = size_t(row.width) * size_t(row.height);
                    rgbOurs.resize(px * 3);
                    rgbXvfb.resize(px * 3);
                    rgbDiff.resize(px * 3);
                    for (int y = 0; y < row.height; y++)
                        for (int x = 0; x < row.width; x++) {
                            const size_t k = (size_t(y) * size_t(row.width) + size_t(x)) * 3;
                            const uint32_t o = pixelAt(mine, stride, bpp, x, y) & planes;
                            const uint32_t t = pixelAt(xvfb, stride, bpp, x, y) & planes;
                            toRgb(o, row.depth, &rgbOurs[k]);
                            toRgb(t, row.depth, &rgbXvfb[k]);
                            const bool differs = o != t && !underSibling(row, x, y);
                            // Differing pixels are pure red. The others show our green channel at
                            // a quarter strength in green and blue, so 200 becomes (0, 50, 50) and
                            // the drawing stays recognisable behind the red.
                            rgbDiff[k] = differs ? 255 : 0;
                            rgbDiff[k + 1] = rgbDiff[k + 2] = differs ? 0 : uint8_t(rgbOurs[k + 1] / 4);
                        }
                    const std::string base = dir + "/row" + std::to_string(row.number);
                    writePng(base + "-ours.png", row.width, row.height, rgbOurs);
                    writePng(base + "-xvfb.png", row.width, row.height, rgbXvfb);
                    writePng(base + "-diff.png", row.width, row.height, rgbDiff);
                    msg << "; images in " << base << "-{ours,xvfb,diff}.png";
                    problems.push_back(msg.str());
                }
            }
            // The GC goes before the drawable it was validated against.
            FreeGC(gc, 0);
            // RT_NONE exempts no resource type from its delete function, so the windows are really
            // destroyed and the root is bare again for the next row.
            for (XID id : siblingIds) FreeResource(id, RT_NONE);
            if (win)
                FreeResource(winId, RT_NONE);
            else if (!guarded)
                ours->DestroyPixmap(pix);
        }
    }
    return problems;
}

// Finds a pixel that differs between the two images and lies outside region, whose coordinates
// count from the image's top left corner. Both images need the stride of strideOf(). *x and *y are
// set only when it returns true, to the first such pixel in line order.
bool changedOutside(const uint8_t* before, const uint8_t* after, int depth, int width, int height, RegionPtr region,
                    int* x, int* y) {
    const size_t stride = strideOf(width, depth);
    const int bpp = bppOf(depth);
    const uint32_t planes = planesOf(depth);
    for (int yy = 0; yy < height; yy++)
        for (int xx = 0; xx < width; xx++) {
            // Unchanged pixels are passed over first: damage may cover more than was drawn, but it
            // may not cover less.
            if ((pixelAt(before, stride, bpp, xx, yy) & planes) == (pixelAt(after, stride, bpp, xx, yy) & planes))
                continue;
            BoxRec hit;
            if (RegionContainsPoint(region, xx, yy, &hit)) continue;
            *x = xx;
            *y = yy;
            return true;
        }
    return false;
}

}  // namespace qortest

// Drawing compared with Xvfb: each row gives a drawable, a seeded starting pattern,
// GC values as the protocol's value list, a clip (rectangles with their ordering, or
// a bitmap) with its origin, dashes and one core request.  The row runs on a private
// Xvfb (through xcb, read back with GetImage in ZPixmap format, all planes) and on our
// screen through the core the way a request handler runs it (ChangeGC, ChangeClip,
// ValidateGC when the serial numbers differ, the GC operation), read back through our
// screen's GetImage in the same format.  The significant bits
// of every pixel (the depth's planes) must agree.  A mismatch names the row and the
// first differing pixel and leaves both images and their difference as PNG files.
// When our screen has the damage layer, an object registered on our pixmap records
// what the request reports, and every pixel the request changed must lie inside it.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/xvfb_server.h"
#include "xserver/include/gcstruct.h"
#include "xserver/include/regionstr.h"
#include "xserver/include/scrnintstr.h"

namespace qortest {

struct DrawClip {
    enum Kind { None, Rectangles, Bitmap };
    Kind kind = None;
    uint8_t ordering = XCB_CLIP_ORDERING_UNSORTED;  // rectangles: the ordering claimed
    std::vector<xRectangle> rects;
    // A bitmap: rows of `bitmapWidth` bits, least significant bit first, each padded
    // to 4 bytes.
    int bitmapWidth = 0, bitmapHeight = 0;
    std::vector<uint8_t> bitmap;
    int16_t originX = 0, originY = 0;
};

// One core request on the row's drawable.
struct DrawRequest {
    uint8_t opcode = XCB_POLY_FILL_RECTANGLE;
    // XCB_POLY_FILL_RECTANGLE and XCB_POLY_RECTANGLE.
    std::vector<xRectangle> rects;
    // XCB_FILL_POLY: the points with their shape hint and coordinate mode.
    // XCB_POLY_POINT: the points with their coordinate mode.
    std::vector<DDXPointRec> points;
    uint8_t shape = XCB_POLY_SHAPE_COMPLEX, coordinateMode = XCB_COORD_MODE_ORIGIN;
    // XCB_POLY_LINE takes the points and coordinate mode above; XCB_POLY_SEGMENT these.
    std::vector<xSegment> segments;
    // XCB_POLY_FILL_ARC and XCB_POLY_ARC.
    std::vector<xArc> arcs;
    // XCB_POLY_ARC on our side: the GC's PolyArc, or this when set (drawing functions
    // called directly, with the validated GC and a copy of the arcs).
    std::function<void(DrawablePtr, GCPtr, std::vector<xArc>&)> ours;
    // PutImage: the format, the image's depth (1 for XYBitmap, else the drawable's),
    // its place and size, the left pad of the one-bit formats and the data as the
    // protocol lays it out (rows padded to 4 bytes, least significant bit first).
    uint8_t format = XCB_IMAGE_FORMAT_Z_PIXMAP;
    uint8_t imageDepth = 0;
    int16_t x = 0, y = 0;
    uint16_t w = 0, h = 0;
    uint8_t leftPad = 0;
    std::vector<uint8_t> data;
    // Text (XCB_POLY_TEXT_8, XCB_POLY_TEXT_16, XCB_IMAGE_TEXT_8, XCB_IMAGE_TEXT_16) at
    // the pen position (x, y): the characters (two bytes each, first byte high, in the
    // 16-bit forms) in the font opened on Xvfb as xvfbFont and given to our GC as font.
    // Strings longer than one request takes go to Xvfb in pieces: poly text as items of
    // 254, image text as requests of 255 characters, each starting where the text
    // extents of the one before end.
    std::vector<uint8_t> text;
    uint32_t xvfbFont = 0;
    FontPtr font = nullptr;
};

// A pixmap given to the GC as its tile or stipple: depth 0 means none; the rows in
// ZPixmap layout (padded to 4 bytes; depth 1 least significant bit first).
struct DrawPattern {
    int depth = 0, width = 0, height = 0;
    std::vector<uint8_t> data;
};

struct DrawRow {
    int number = 0;  // names the row and seeds its starting pattern
    int depth = 24, width = 16, height = 16;
    bool guarded = false;  // our pixmap's rows end at an inaccessible page
    // The drawable is a mapped window of the root's depth (24) at (winX, winY) on the
    // root instead of a pixmap, without a background; the starting pattern is put
    // into it.  Our side needs a root window (a server with window management).
    bool window = false;
    int16_t winX = 0, winY = 0;
    // Window rows: sibling windows (root coordinates) mapped over the row's window
    // after its starting pattern is put, each with a background pixel of its own,
    // so that the window's clip is cut into several boxes.
    std::vector<xRectangle> siblings;
    // The GC's tile and stipple, set after the value list.
    DrawPattern tile, stipple;
    // The GC value list: bits of the protocol's value mask and their values, in bit
    // order.  Pixmap- and font-valued attributes are not taken (the clip is below).
    uint32_t gcMask = 0;
    std::vector<uint32_t> gcValues;
    DrawClip clip;
    uint16_t dashOffset = 0;
    // Empty: the GC's default dashes.  Sent as they are to Xvfb; an odd list is
    // doubled on our GC, as the GC request handler does.
    std::vector<uint8_t> dashes;
    DrawRequest request;

    // Sets one GC value, keeping the list in bit order.
    void set(uint32_t bit, uint32_t value);
};

// The starting pattern of a row: pseudo-random pixels seeded by the row number, rows
// padded to 4 bytes (the layout of both servers' ZPixmap images).
std::vector<uint8_t> drawStartPattern(const DrawRow& row);

// A pattern pixmap of pseudo-random pixels (seeded by `seed`).
DrawPattern drawRandomPattern(int depth, int width, int height, uint32_t seed);

class DrawCompare {
public:
    DrawCompare() = default;
    ~DrawCompare();
    DrawCompare(const DrawCompare&) = delete;
    DrawCompare& operator=(const DrawCompare&) = delete;

    // Starts Xvfb ("-linebias 216", 1024x768x24, which has the depths 1, 4, 8, 16,
    // 24 and 32) and connects; false with the reason otherwise.
    bool start(std::string* why);

    // Runs the rows on both servers (many rows to a round trip on Xvfb) and returns
    // one message per row that differs or failed; PNG files of the differing rows
    // go to outDir ("row<N>-xvfb.png", "row<N>-ours.png", "row<N>-diff.png"), a
    // relative one under the build tree.
    std::vector<std::string> run(ScreenPtr ours, const std::vector<DrawRow>& rows, const std::string& outDir);

    // Puts a font directory behind Xvfb's font path; opens a font by name (0 on failure,
    // with the reason).
    bool appendFontPath(const std::string& dir, std::string* why);
    uint32_t openFont(const std::string& name, std::string* why);

    xcb_connection_t* connection() const { return c_; }
    xcb_window_t root() const { return root_; }

private:
    XvfbServer xvfb_;
    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = 0;
    uint32_t copyGc_[33] = {};  // a plain GC per depth, to put the starting patterns
};

// One started DrawCompare for the whole test program (its Xvfb stops when the program
// ends); when Xvfb could not be started, every call sets *why to the reason.
DrawCompare& sharedDrawCompare(std::string* why);

// The first pixel (depth's planes) that differs between the images `before` and
// `after` (ZPixmap layout, rows padded to 4 bytes) and lies outside the region;
// false when every changed pixel lies inside it.
bool changedOutside(const uint8_t* before, const uint8_t* after, int depth, int width, int height, RegionPtr region,
                    int* x, int* y);

// Writes an 8-bit RGB PNG (rgb: width * height * 3 bytes); false on an I/O error.
bool writePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb);

}  // namespace qortest

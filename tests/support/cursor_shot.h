// The cursor an X server shows now, read with XFixes GetCursorImage: size, hot spot
// and ARGB pixels.  Header-only: the programs that use it link xcb-xfixes, the
// support library does not.
#pragma once

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <vector>

namespace qortest {

struct CursorShot {
    int width = 0, height = 0, xhot = 0, yhot = 0;
    std::vector<uint32_t> pixels;
    bool operator==(const CursorShot&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const CursorShot& c) {
    return os << c.width << "x" << c.height << " hot " << c.xhot << "," << c.yhot;
}

// Empty when the server does not answer; the connection must have asked for XFixes'
// version (xcb_xfixes_query_version) first.
inline CursorShot cursorShotOf(xcb_connection_t* c) {
    CursorShot s;
    xcb_xfixes_get_cursor_image_reply_t* r =
        xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr);
    if (!r) return s;
    s.width = r->width;
    s.height = r->height;
    s.xhot = r->xhot;
    s.yhot = r->yhot;
    const uint32_t* p = xcb_xfixes_get_cursor_image_cursor_image(r);
    s.pixels.assign(p, p + xcb_xfixes_get_cursor_image_cursor_image_length(r));
    free(r);
    return s;
}

}  // namespace qortest

// RENDER and Composite requests for twin scenarios (support/plova_twin.h): each
// written as the Plova packet of opcode 120 (or 121) a session server sends and as
// the RENDER (or Composite) request through xcb for Xvfb.  Picture formats are
// named by pixman codes; on the Xvfb side each is found among the server's formats
// by depth, type and channel masks.  Header-only, like the twin.
#pragma once

#include <xcb/composite.h>
#include <xcb/render.h>
#include <xcb/xcb.h>

#include <pixman.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/plova_twin.h"

namespace qortest {

// Attributes of one ChangePicture.
struct TwinPictAttrs {
    // An unset optional leaves the attribute out of the request altogether, which differs from one
    // set to 0.
    std::optional<int> repeat, graphicsExposures, subwindowMode, polyEdge, polyMode, componentAlpha;
    // A value of 0 is sent and removes the map or mask; an unset one leaves the picture's present
    // setting alone.
    std::optional<uint32_t> alphaMap, clipMask;  // our ids (0 none)
    std::optional<std::pair<int16_t, int16_t>> alphaOrigin, clipOrigin;
    struct Filter {
        uint8_t index = 0;  // 0 nearest .. 5 convolution; above: nearest
        // 16.16 values, handed to both sides bit for bit.
        std::vector<int32_t> params;
    };
    std::optional<Filter> filter;
};

// Offset and colour of a gradient stop. The channels have 16 bits and are passed on unscaled,
// unlike the 8-bit ARGB words that color() widens.
struct TwinStop {
    int32_t x;  // 16.16
    uint16_t r, g, b, a;
};

// A compact trapezoid: top, bottom, left top x, left bottom x, right top x, right
// bottom x, as 16.16 values the form can carry.
using TwinCompactTrap = std::array<int32_t, 6>;

// Each request method builds a Plova packet and a callback that issues the matching xcb call, and
// hands both to the scenario. Callers use their own ids throughout; the callback turns them into X
// ids with make where the request creates the resource and with xid where it refers to an existing
// one. Callbacks capture their arguments by value, so nothing of the caller's has to outlive the
// method call.
class RenderTwin {
public:
    explicit RenderTwin(TwinScenario& sc) : sc_(sc), state_(std::make_shared<State>()) {}

    // Puts the depth where the pixman code has its bits per pixel. For x8r8g8b8, 0x20020888, at
    // depth 24 the word is 0x18020888.
    static uint32_t formatWord(int depth, uint32_t pixmanCode) { return uint32_t(depth) << 24 | (pixmanCode & 0xFFFFFF); }

    // ---- Pictures ----------------------------------------------------------------
    void createPicture(uint32_t pid, uint32_t drawable, int depth, uint32_t code) {
        // A local copy of the shared pointer, because [=] would capture this instead of the
        // member; the callback then keeps the state alive by itself.
        auto st = state_;
        sc_.request(sub(6).u32(pid).u32(drawable).u32(formatWord(depth, code)).packet(120), [=](TwinScenario::Side& s) {
            xcb_render_create_picture(s.c, s.make(pid), s.xid(drawable), st->format(s.c, depth, code), 0, nullptr);
        });
    }
    void freePicture(uint32_t pid) {
        sc_.request(sub(7).u32(pid).packet(120), [=](TwinScenario::Side& s) { xcb_render_free_picture(s.c, s.xid(pid)); });
    }
    // Gathers the set attributes into a mask, then writes their values in the order the mask
    // implies. The X side gets up to two requests, since RENDER sets a filter by a request of its
    // own.
    void changePicture(uint32_t pid, const TwinPictAttrs& a) {
        plova::Writer w = sub(8);
        uint32_t mask = 0;
        auto on = [&](bool b, uint32_t bit) {
            if (b) mask |= bit;
        };
        // Up to 0x1000 the bits are those of RENDER's own ChangePicture mask, so the X side can
        // reuse them. The filter bit lies above that range and exists in the packet alone.
        on(a.repeat.has_value(), 0x1);
        on(a.alphaMap.has_value(), 0x2);
        // An origin sets two bits, one for x and one for y, since RENDER counts them as separate
        // attributes.
        on(a.alphaOrigin.has_value(), 0xC);
        on(a.clipOrigin.has_value(), 0x30);
        on(a.clipMask.has_value(), 0x40);
        on(a.graphicsExposures.has_value(), 0x80);
        on(a.subwindowMode.has_value(), 0x100);
        on(a.polyEdge.has_value(), 0x200);
        on(a.polyMode.has_value(), 0x400);
        on(a.componentAlpha.has_value(), 0x1000);
        on(a.filter.has_value(), 0x1000000);
        w.u32(pid).u32(mask);
        // 0x1781 is the union of the six small attributes' bits; when one of them is set, all
        // share a single byte. Repeat 2 with component alpha 1 gives mask 0x1001 and byte 0x41.
        // Unset ones are 0 in that byte, and the mask tells them from a real 0.
        if (mask & 0x1781)
            w.u8(uint32_t(a.repeat.value_or(0)) << 5 | uint32_t(a.graphicsExposures.value_or(0)) << 4 |
                 uint32_t(a.subwindowMode.value_or(0)) << 3 | uint32_t(a.polyEdge.value_or(0)) << 2 |
                 uint32_t(a.polyMode.value_or(0)) << 1 | uint32_t(a.componentAlpha.value_or(0)));
        if (a.alphaMap) w.u32(*a.alphaMap);
        // The cast keeps the two's complement pattern: -3 travels as 0xFFFD.
        if (a.alphaOrigin) w.u16(uint16_t(a.alphaOrigin->first)).u16(uint16_t(a.alphaOrigin->second));
        if (a.clipOrigin) w.u16(uint16_t(a.clipOrigin->first)).u16(uint16_t(a.clipOrigin->second));
        if (a.clipMask) w.u32(*a.clipMask);
        if (a.filter) {
            w.u8(a.filter->index);
            cardN(w, a.filter->params.size());
            for (int32_t p : a.filter->params) w.u32(uint32_t(p));
        }
        auto st = state_;
        sc_.request(w.packet(120), [=](TwinScenario::Side& s) {
            std::vector<uint32_t> v;
            // Takes off the filter bit, which means nothing in the X request.
            const uint32_t m = mask & 0x1FFF;
            // X assigns the values to the mask bits from the lowest up, so these pushes must stay
            // in ascending bit order.
            if (a.repeat) v.push_back(uint32_t(*a.repeat));
            // 0 means no alpha map and goes through as it is, without an id lookup.
            if (a.alphaMap) v.push_back(*a.alphaMap ? s.xid(*a.alphaMap) : 0);
            if (a.alphaOrigin) {
                // Widened through int32_t so that the sign fills the 32-bit slot: -1 becomes
                // 0xFFFFFFFF, not 0x0000FFFF.
                v.push_back(uint32_t(int32_t(a.alphaOrigin->first)));
                v.push_back(uint32_t(int32_t(a.alphaOrigin->second)));
            }
            if (a.clipOrigin) {
                v.push_back(uint32_t(int32_t(a.clipOrigin->first)));
                v.push_back(uint32_t(int32_t(a.clipOrigin->second)));
                // Remembered for clip(), whose X request carries an origin as well and would
                // otherwise overwrite this one.
                st->clipOrigins[pid] = *a.clipOrigin;
            }
            if (a.clipMask) v.push_back(*a.clipMask ? s.xid(*a.clipMask) : 0);
            if (a.graphicsExposures) v.push_back(uint32_t(*a.graphicsExposures));
            if (a.subwindowMode) v.push_back(uint32_t(*a.subwindowMode));
            if (a.polyEdge) v.push_back(uint32_t(*a.polyEdge));
            if (a.polyMode) v.push_back(uint32_t(*a.polyMode));
            if (a.componentAlpha) v.push_back(uint32_t(*a.componentAlpha));
            // With the filter as the sole change the mask is 0 here, and the request is left out.
            if (m) xcb_render_change_picture(s.c, s.xid(pid), m, v.data());
            if (a.filter) {
                static const char* const names[] = {"nearest", "bilinear", "fast", "good", "best", "convolution"};
                // The packet carries the index unchanged; just this side maps values above 5 to
                // nearest, because X takes the filter by name.
                const std::string name = names[a.filter->index < 6 ? a.filter->index : 0];
                xcb_render_set_picture_filter(s.c, s.xid(pid), uint16_t(name.size()), name.c_str(),
                                              uint32_t(a.filter->params.size()),
                                              reinterpret_cast<const xcb_render_fixed_t*>(a.filter->params.data()));
            }
        });
    }
    // Clip rectangles (x, y, width, height); ours go as boxes.  The clip origin stays
    // what ChangePicture made it.
    void clip(uint32_t pid, const std::vector<xcb_rectangle_t>& rects) {
        plova::Writer w = sub(9);
        w.u32(pid);
        // Corners instead of sizes: x -5 with width 10 is written as 0xFFFB and 5, the right edge
        // lying just outside the box. The sums are computed as int and cut to 16 bits.
        for (const auto& r : rects)
            w.u16(uint16_t(r.x)).u16(uint16_t(r.y)).u16(uint16_t(r.x + r.width)).u16(uint16_t(r.y + r.height));
        auto st = state_;
        sc_.request(w.packet(120), [=](TwinScenario::Side& s) {
            // An id without an entry yields (0, 0), which is also the origin a new picture has in
            // X.
            const auto o = st->clipOrigins[pid];
            xcb_render_set_picture_clip_rectangles(s.c, s.xid(pid), o.first, o.second, uint32_t(rects.size()),
                                                   rects.data());
        });
    }
    // A transform (row by row, 16.16), or none.
    void transform(uint32_t pid, const std::optional<std::array<int32_t, 9>>& m) {
        plova::Writer w = sub(10);
        w.u32(pid);
        // Without a matrix the packet ends after the picture id, and that absence is what says
        // "none".
        if (m)
            for (int32_t v : *m) w.u32(uint32_t(v));
        sc_.request(w.packet(120), [=](TwinScenario::Side& s) {
            // X has no request to remove a transform, so the identity stands for none; 1 << 16 is
            // 1.0 in 16.16.
            xcb_render_transform_t t = {1 << 16, 0, 0, 0, 1 << 16, 0, 0, 0, 1 << 16};
            if (m) t = {(*m)[0], (*m)[1], (*m)[2], (*m)[3], (*m)[4], (*m)[5], (*m)[6], (*m)[7], (*m)[8]};
            xcb_render_set_picture_transform(s.c, s.xid(pid), t);
        });
    }
    // The packet has the colour as one 32-bit word, while X wants four 16-bit channels, which
    // color() derives from it.
    void solid(uint32_t pid, uint32_t argb) {
        sc_.request(sub(16).u32(pid).u32(argb).packet(120), [=](TwinScenario::Side& s) {
            xcb_render_create_solid_fill(s.c, s.make(pid), color(argb));
        });
    }
    // The end points are 16.16 in both forms. The stops need two layouts: stopList writes them for
    // the packet, split arranges them for xcb.
    void linear(uint32_t pid, xcb_render_pointfix_t p1, xcb_render_pointfix_t p2, const std::vector<TwinStop>& stops) {
        plova::Writer w = sub(17);
        w.u32(pid).u32(uint32_t(p1.x)).u32(uint32_t(p1.y)).u32(uint32_t(p2.x)).u32(uint32_t(p2.y));
        stopList(w, stops);
        sc_.request(w.packet(120), [=](TwinScenario::Side& s) {
            std::vector<xcb_render_fixed_t> x;
            std::vector<xcb_render_color_t> c;
            split(stops, &x, &c);
            xcb_render_create_linear_gradient(s.c, s.make(pid), p1, p2, uint32_t(x.size()), x.data(), c.data());
        });
    }
    void radial(uint32_t pid, xcb_render_pointfix_t inner, xcb_render_pointfix_t outer, int32_t r1, int32_t r2,
                const std::vector<TwinStop>& stops) {
        plova::Writer w = sub(18);
        // Both centres come before both radii in the packet, whereas the radii belong to the
        // circles in turn: r1 to inner, r2 to outer.
        w.u32(pid).u32(uint32_t(inner.x)).u32(uint32_t(inner.y)).u32(uint32_t(outer.x)).u32(uint32_t(outer.y));
        w.u32(uint32_t(r1)).u32(uint32_t(r2));
        stopList(w, stops);
        sc_.request(w.packet(120), [=](TwinScenario::Side& s) {
            std::vector<xcb_render_fixed_t> x;
            std::vector<xcb_render_color_t> c;
            split(stops, &x, &c);
            xcb_render_create_radial_gradient(s.c, s.make(pid), inner, outer, r1, r2, uint32_t(x.size()), x.data(),
                                              c.data());
        });
    }
    void conical(uint32_t pid, xcb_render_pointfix_t centre, int32_t angle, const std::vector<TwinStop>& stops) {
        plova::Writer w = sub(19);
        // The angle is a 16.16 number like the coordinates and reaches both sides unconverted.
        w.u32(pid).u32(uint32_t(centre.x)).u32(uint32_t(centre.y)).u32(uint32_t(angle));
        stopList(w, stops);
        sc_.request(w.packet(120), [=](TwinScenario::Side& s) {
            std::vector<xcb_render_fixed_t> x;
            std::vector<xcb_render_color_t> c;
            split(stops, &x, &c);
            xcb_render_create_conical_gradient(s.c, s.make(pid), centre, angle, uint32_t(x.size()), x.data(), c.data());
        });
    }

    // ---- Drawing -----------------------------------------------------------------
    void composite(uint8_t op, uint32_t src, uint32_t mask, uint32_t dst, int16_t xs, int16_t ys, int16_t xm,
                   int16_t ym, int16_t xd, int16_t yd, uint16_t w, uint16_t h) {
        // A mask of 0 means no mask. It is written as plain 0 in the packet, and the callback
        // keeps it away from xid, which is for ids of resources.
        plova::Writer p = sub(0);
        p.u8(op).u32(src).u32(mask).u32(dst).u16(uint16_t(xs)).u16(uint16_t(ys)).u16(uint16_t(xm)).u16(uint16_t(ym));
        p.u16(uint16_t(xd)).u16(uint16_t(yd)).u16(w).u16(h);
        sc_.request(p.packet(120), [=](TwinScenario::Side& s) {
            xcb_render_composite(s.c, op, s.xid(src), mask ? s.xid(mask) : 0, s.xid(dst), xs, ys, xm, ym, xd, yd, w, h);
        });
    }
    void rects(uint8_t op, uint32_t dst, uint32_t argb, const std::vector<xcb_rectangle_t>& r) {
        plova::Writer p = sub(2);
        p.u8(op).u32(dst).u32(argb);
        // Here the packet takes width and height as X does, not the corner form that clip()
        // writes.
        for (const auto& x : r) p.u16(uint16_t(x.x)).u16(uint16_t(x.y)).u16(x.width).u16(x.height);
        sc_.request(p.packet(120), [=](TwinScenario::Side& s) {
            xcb_render_fill_rectangles(s.c, op, s.xid(dst), color(argb), uint32_t(r.size()), r.data());
        });
    }
    // Trapezoids of the RENDER form; a mask format of depth 0 is none.
    void trapezoids(uint8_t op, uint32_t src, uint32_t dst, int maskDepth, uint32_t maskCode, int16_t xs, int16_t ys,
                    const std::vector<xcb_render_trapezoid_t>& traps) {
        plova::Writer p = header(20, op, src, dst, maskDepth, maskCode, xs, ys);
        for (const auto& t : traps) {
            // Reads the struct as ten 32-bit values: top and bottom, then two points for the left
            // line and two for the right. That matches the order on the wire, so no field needs
            // naming.
            const auto* v = reinterpret_cast<const int32_t*>(&t);
            for (int k = 0; k < 10; k++) p.u32(uint32_t(v[k]));
        }
        xvfbTrapezoids(p.packet(120), op, src, dst, maskDepth, maskCode, xs, ys, traps);
    }
    // The compact form of 24-bit values (each value's low 8 bits are not carried).
    void trapezoids16v8s(uint8_t op, uint32_t src, uint32_t dst, int maskDepth, uint32_t maskCode, int16_t xs,
                         int16_t ys, const std::vector<TwinCompactTrap>& traps) {
        plova::Writer p = header(21, op, src, dst, maskDepth, maskCode, xs, ys);
        // Three bytes a value: first bits 8 to 15, then the upper 16 bits. 1.5 is 0x00018000 and
        // goes as 0x80 followed by 0x0001. The X side receives the full value, so the two sides
        // draw the same shape only when the low 8 bits are 0.
        for (const auto& t : traps)
            for (int32_t v : t) p.u8(uint32_t(v) >> 8 & 0xFF).u16(uint32_t(v) >> 16);
        xvfbTrapezoids(p.packet(120), op, src, dst, maskDepth, maskCode, xs, ys, expand(traps));
    }
    // The compact form of 8.8 offsets from a base (whole pixels): each value is
    // given as base << 16 + offset * 256.
    void trapezoids8v8s(uint8_t op, uint32_t src, uint32_t dst, int maskDepth, uint32_t maskCode, int16_t xs,
                        int16_t ys, int16_t xBase, int16_t yBase, const std::vector<std::array<uint16_t, 6>>& offsets) {
        plova::Writer p = header(22, op, src, dst, maskDepth, maskCode, xs, ys);
        p.u16(uint16_t(xBase)).u16(uint16_t(yBase));
        // Rebuilds the full 16.16 values next to the packet, as X has no offset form.
        std::vector<TwinCompactTrap> traps;
        for (const auto& o : offsets) {
            TwinCompactTrap t;
            for (int k = 0; k < 6; k++) {
                p.u16(o[size_t(k)]);
                // The first two values are top and bottom and count from yBase, the other four
                // from xBase. With base 10, offset 0x0180 gives 655360 + 98304 = 753664, which is
                // 11.5. The sum is unsigned so that a negative base wraps properly: base -1 with
                // offset 0x80 gives 0xFFFF8000, or -0.5.
                t[size_t(k)] = int32_t((uint32_t(int32_t(k < 2 ? yBase : xBase)) << 16) + uint32_t(o[size_t(k)]) * 256u);
            }
            traps.push_back(t);
        }
        xvfbTrapezoids(p.packet(120), op, src, dst, maskDepth, maskCode, xs, ys, expand(traps));
    }
    void addTraps(uint32_t pid, int16_t xo, int16_t yo, const std::vector<xcb_render_trap_t>& traps) {
        plova::Writer p = sub(4);
        p.u32(pid).u16(uint16_t(xo)).u16(uint16_t(yo));
        for (const auto& t : traps) {
            // Six 32-bit values: left, right and y of the top span, then the same of the bottom
            // span.
            const auto* v = reinterpret_cast<const int32_t*>(&t);
            for (int k = 0; k < 6; k++) p.u32(uint32_t(v[k]));
        }
        sc_.request(p.packet(120), [=](TwinScenario::Side& s) {
            xcb_render_add_traps(s.c, s.xid(pid), xo, yo, uint32_t(traps.size()), traps.data());
        });
    }
    // Triangles added to an alpha picture over `pixmap` (depth 1 or 8, w x h).  Xvfb's
    // RENDER has no such request: its side reads the pixmap back, adds the
    // triangles with pixman and puts the result back.
    void addTriangles(uint32_t pid, uint32_t pixmap, int depth, int w, int h,
                      const std::vector<xcb_render_triangle_t>& tris) {
        plova::Writer p = sub(5);
        p.u32(pid);
        for (const auto& t : tris) {
            // Three points of two coordinates make the six values.
            const auto* v = reinterpret_cast<const int32_t*>(&t);
            for (int k = 0; k < 6; k++) p.u32(uint32_t(v[k]));
        }
        sc_.request(p.packet(120), [=](TwinScenario::Side& s) {
            const uint32_t x = s.xid(pixmap);
            // Waiting for the reply also waits for the requests sent before it, so the image
            // includes earlier drawing. On an error the reply is null and the pixmap stays as it
            // was.
            xcb_get_image_reply_t* r = xcb_get_image_reply(
                s.c, xcb_get_image(s.c, XCB_IMAGE_FORMAT_Z_PIXMAP, x, 0, 0, uint16_t(w), uint16_t(h), ~0u), nullptr);
            if (!r) return;
            // One stride serves the copied reply, the pixman image and the image put back; the
            // three must agree or the rows would shear.
            const int stride = int(twinStride(w, depth));
            // Rounded up to whole 32-bit words, the unit pixman addresses: 26 bytes would take 7
            // words.
            std::vector<uint32_t> bits((size_t(stride) * size_t(h) + 3) / 4);
            // The smaller of the two sizes, so the copy stays inside both buffers; words it does
            // not reach remain 0.
            const size_t n = std::min(bits.size() * 4, size_t(xcb_get_image_data_length(r)));
            memcpy(bits.data(), xcb_get_image_data(r), n);
            free(r);
            // pixman draws straight into the vector and does not own it, so the image is released
            // while bits still exists.
            pixman_image_t* img =
                pixman_image_create_bits(depth == 1 ? PIXMAN_a1 : PIXMAN_a8, w, h, bits.data(), stride);
            // The cast relies on both triangle types being three points of two 32-bit 16.16
            // numbers.
            pixman_add_triangles(img, 0, 0, int(tris.size()), reinterpret_cast<const pixman_triangle_t*>(tris.data()));
            pixman_image_unref(img);
            // The context is made on the pixmap itself because PutImage demands one of the
            // drawable's depth, here 1 or 8.
            const uint32_t gc = xcb_generate_id(s.c);
            xcb_create_gc(s.c, gc, x, 0, nullptr);
            xcb_put_image(s.c, XCB_IMAGE_FORMAT_Z_PIXMAP, x, gc, uint16_t(w), uint16_t(h), 0, 0, 0, uint8_t(depth),
                          uint32_t(stride * h), reinterpret_cast<const uint8_t*>(bits.data()));
            xcb_free_gc(s.c, gc);
        });
    }

    // ---- Composite ---------------------------------------------------------------
    void redirect(uint32_t win, uint8_t update) {
        // The update mode goes unchanged to both sides. Undoing a redirection takes the same mode,
        // so pass unredirect the value given here.
        sc_.request(plova::Writer().u8(1).u32(win).u8(update).packet(121),
                    [=](TwinScenario::Side& s) { xcb_composite_redirect_window(s.c, s.xid(win), update); });
    }
    void unredirect(uint32_t win, uint8_t update) {
        sc_.request(plova::Writer().u8(3).u32(win).u8(update).packet(121),
                    [=](TwinScenario::Side& s) { xcb_composite_unredirect_window(s.c, s.xid(win), update); });
    }
    // The window must be redirected first, or X refuses to name its pixmap. The pixmap id is new
    // at this point, hence make for it and xid for the window.
    void nameWindowPixmap(uint32_t win, uint32_t pixmap) {
        sc_.request(plova::Writer().u8(0).u32(win).u32(pixmap).packet(121), [=](TwinScenario::Side& s) {
            xcb_composite_name_window_pixmap(s.c, s.xid(win), s.make(pixmap));
        });
    }

    // ---- Glyph sets and glyphs ---------------------------------------------------
    // An element of a Glyphs request: a switch of glyph set when `glyphSet` is not 0,
    // else a list of glyph ids (at most 254) after the pen moved by (dx, dy).
    struct GlyphElement {
        // When this is set, the other fields of the element are ignored.
        uint32_t glyphSet = 0;
        int16_t dx = 0, dy = 0;
        std::vector<uint32_t> ids;
    };
    // The format is written as in createPicture, and a glyph set likewise gets its X format
    // through the shared cache.
    void createGlyphSet(uint32_t gsid, int depth, uint32_t code) {
        auto st = state_;
        sc_.request(sub(11).u32(gsid).u32(formatWord(depth, code)).packet(120), [=](TwinScenario::Side& s) {
            xcb_render_create_glyph_set(s.c, s.make(gsid), st->format(s.c, depth, code));
        });
    }
    void freeGlyphSet(uint32_t gsid) {
        sc_.request(sub(13).u32(gsid).packet(120),
                    [=](TwinScenario::Side& s) { xcb_render_free_glyph_set(s.c, s.xid(gsid)); });
    }
    // One glyph: its image rows padded as the set's depth pads them (the padding to 4
    // bytes after the image is added here).
    void addGlyph(uint32_t gsid, uint32_t id, xcb_render_glyphinfo_t info, const std::vector<uint8_t>& image) {
        std::vector<uint8_t> padded = image;
        // Rounds up to a multiple of 4: 5 bytes become 8, and 8 stay 8. Both sides then get the
        // same padded bytes.
        padded.resize((padded.size() + 3) & ~size_t{3});
        plova::Writer w = sub(12);
        // Same order as the fields of the X glyph info: size, origin, then the pen advance. The
        // last four are signed and keep their bit pattern.
        w.u32(gsid).u32(id).u16(info.width).u16(info.height).u16(uint16_t(info.x)).u16(uint16_t(info.y));
        w.u16(uint16_t(info.x_off)).u16(uint16_t(info.y_off)).bytes(padded);
        sc_.request(w.packet(120), [=](TwinScenario::Side& s) {
            xcb_render_add_glyphs(s.c, s.xid(gsid), 1, &id, &info, uint32_t(padded.size()), padded.data());
        });
    }
    // Glyphs with ids of idBytes (1, 2 or 4) bytes; a mask format of depth 0 is none.
    void glyphs(uint8_t op, uint32_t src, uint32_t dst, int maskDepth, uint32_t maskCode, uint32_t gsid, int16_t xs,
                int16_t ys, int idBytes, const std::vector<GlyphElement>& elements) {
        plova::Writer w = sub(1);
        // The id width is coded as 0, 1 or 2 for 1, 2 or 4 bytes; any other idBytes falls to 0 and
        // single bytes.
        w.u8(op).u8(idBytes == 2 ? 1 : idBytes == 4 ? 2 : 0).u32(src).u32(dst);
        w.u32(maskDepth ? formatWord(maskDepth, maskCode) : 0).u32(gsid).u16(uint16_t(xs)).u16(uint16_t(ys));
        for (const GlyphElement& e : elements) {
            if (e.glyphSet) {
                // 255 in the place of the count marks a switch, which is why a list may hold no
                // more than 254 ids.
                w.u8(255).u32(e.glyphSet);
                continue;
            }
            w.u8(uint8_t(e.ids.size())).u16(uint16_t(e.dx)).u16(uint16_t(e.dy));
            // Ids are packed without padding here, unlike in the X form below.
            for (uint32_t id : e.ids) idBytes == 4 ? w.u32(id) : idBytes == 2 ? w.u16(id) : w.u8(id);
        }
        auto st = state_;
        sc_.request(w.packet(120), [=](TwinScenario::Side& s) {
            // The X form: an 8-byte element head (count, 3 pad bytes, dx, dy), the ids
            // padded to 4 bytes, or after a head of count 255 the glyph set.
            plova::Writer x;
            for (const GlyphElement& e : elements) {
                if (e.glyphSet) {
                    // The mark, three pad bytes and a zero for dx and dy fill the 8-byte head; the
                    // set follows as an X id, since this list goes to the X server.
                    x.u8(255).u8(0).u16(0).u32(0).u32(s.xid(e.glyphSet));
                    continue;
                }
                x.u8(uint8_t(e.ids.size())).u8(0).u16(0).u16(uint16_t(e.dx)).u16(uint16_t(e.dy));
                // Counts the bytes of the ids alone, as the head is already a multiple of 4. Three
                // 2-byte ids make 6 bytes and get two zeros.
                size_t n = 0;
                for (uint32_t id : e.ids) {
                    idBytes == 4 ? x.u32(id) : idBytes == 2 ? x.u16(id) : x.u8(id);
                    n += size_t(idBytes);
                }
                for (; n % 4; n++) x.u8(0);
            }
            // The packet is just a way to take the bytes out of the writer; its opcode 0 is not
            // sent.
            const plova::Packet cmds = x.packet(0);
            const uint32_t format = maskDepth ? st->format(s.c, maskDepth, maskCode) : 0;
            // The three xcb functions share one signature and differ in the id width they
            // announce, which must match the list built above.
            const auto fn = idBytes == 4 ? xcb_render_composite_glyphs_32
                            : idBytes == 2 ? xcb_render_composite_glyphs_16
                                           : xcb_render_composite_glyphs_8;
            fn(s.c, op, s.xid(src), s.xid(dst), format, s.xid(gsid), xs, ys, uint32_t(cmds.payload.size()),
               cmds.payload.data());
        });
    }

    // Multiplying by 257 repeats the byte in both halves: 0x80 becomes 0x8080 and 0xFF becomes
    // 0xFFFF, so full intensity stays full. Colour channels are not multiplied by alpha here.
    static xcb_render_color_t color(uint32_t argb) {
        return {uint16_t((argb >> 16 & 0xFF) * 257), uint16_t((argb >> 8 & 0xFF) * 257), uint16_t((argb & 0xFF) * 257),
                uint16_t((argb >> 24 & 0xFF) * 257)};
    }
    // The side lines of a compact trapezoid end exactly at its top and bottom, so those two values
    // serve again as the y of the points: the left line runs from (v[2], v[0]) to (v[3], v[1]).
    static std::vector<xcb_render_trapezoid_t> expand(const std::vector<TwinCompactTrap>& traps) {
        std::vector<xcb_render_trapezoid_t> out;
        for (const auto& v : traps)
            out.push_back({v[0], v[1], {{v[2], v[0]}, {v[3], v[1]}}, {{v[4], v[0]}, {v[5], v[1]}}});
        return out;
    }

private:
    // What callbacks have to remember from one to the next. It is held through a shared pointer
    // and goes away with its last holder, be that the twin or a callback.
    struct State {
        std::map<uint32_t, std::pair<int16_t, int16_t>> clipOrigins;
        // Allocated by xcb and owned here, so it is released with free, both on replacement and in
        // the destructor.
        xcb_render_query_pict_formats_reply_t* formats = nullptr;
        xcb_connection_t* formatsOf = nullptr;
        ~State() { free(formats); }
        // Xvfb's format of a depth and pixman code.
        xcb_render_pictformat_t format(xcb_connection_t* c, int depth, uint32_t code) {
            // The formats are asked for once per connection, since the query costs a round trip; a
            // different connection replaces the cached list.
            if (formatsOf != c) {
                free(formats);
                formats = xcb_render_query_pict_formats_reply(c, xcb_render_query_pict_formats(c), nullptr);
                formatsOf = c;
            }
            // After a failed query formatsOf is already set, so later calls for this connection
            // also get 0 without asking again.
            if (!formats) return 0;
            // The low four hex digits of the code are the channel widths: ...8888 has four
            // channels of 8 bits, ...0888 has no alpha.
            const int a = int(code >> 12 & 15), r = int(code >> 8 & 15), g = int(code >> 4 & 15), b = int(code & 15);
            for (auto it = xcb_render_query_pict_formats_formats_iterator(formats); it.rem;
                 xcb_render_pictforminfo_next(&it)) {
                const xcb_render_pictforminfo_t* f = it.data;
                const xcb_render_directformat_t& d = f->direct;
                if (f->type != XCB_RENDER_PICT_TYPE_DIRECT || f->depth != depth) continue;
                // A width of 8 needs the mask 255, and a width of 0 the mask 0, so a format with
                // alpha does not pass for one without.
                if (d.alpha_mask != (1 << a) - 1 || d.red_mask != (1 << r) - 1 || d.green_mask != (1 << g) - 1 ||
                    d.blue_mask != (1 << b) - 1)
                    continue;
                // Colour channels must lie with blue lowest, then green, red and alpha: shifts 0,
                // 8, 16 and 24 for ...8888. Alpha-only formats have r of 0 and skip both shift
                // tests.
                if (r && (d.blue_shift != 0 || d.green_shift != b || d.red_shift != b + g)) continue;
                if (a && r && d.alpha_shift != b + g + r) continue;
                return f->id;
            }
            return 0;
        }
    };

    static plova::Writer sub(uint8_t n) { return plova::Writer().u8(n); }
    // Writes a count in groups of 7 bits, lowest first, with the top bit set while more follow:
    // 300 becomes 0xAC 0x02. The loop tests at its end, so that 0 still yields one byte.
    static void cardN(plova::Writer& w, uint64_t n) {
        do {
            const uint8_t low = uint8_t(n & 0x7F);
            n >>= 7;
            w.u8(n ? low | 0x80 : low);
        } while (n);
    }
    // All offsets come first, then all colours. No count is written; a stop takes 4 + 8 = 12 bytes
    // of what remains in the packet.
    static void stopList(plova::Writer& w, const std::vector<TwinStop>& stops) {
        for (const auto& s : stops) w.u32(uint32_t(s.x));
        for (const auto& s : stops) w.u16(s.r).u16(s.g).u16(s.b).u16(s.a);
    }
    // Appends to two parallel arrays, as the xcb gradient calls want them; entry i of both belongs
    // to the same stop.
    static void split(const std::vector<TwinStop>& stops, std::vector<xcb_render_fixed_t>* x,
                      std::vector<xcb_render_color_t>* c) {
        for (const auto& s : stops) {
            x->push_back(s.x);
            c->push_back({s.r, s.g, s.b, s.a});
        }
    }
    // The start shared by the three trapezoid forms, 18 bytes up to the source origin. The form
    // number tells how the data after it is laid out.
    static plova::Writer header(uint8_t form, uint8_t op, uint32_t src, uint32_t dst, int maskDepth, uint32_t maskCode, int16_t xs,
                         int16_t ys) {
        plova::Writer p = sub(form);
        p.u8(op).u32(src).u32(dst).u32(maskDepth ? formatWord(maskDepth, maskCode) : 0);
        p.u16(uint16_t(xs)).u16(uint16_t(ys));
        return p;
    }
    // Takes the finished packet because the three forms differ there, while X knows a single
    // trapezoid request with full 16.16 values.
    void xvfbTrapezoids(plova::Packet packet, uint8_t op, uint32_t src, uint32_t dst, int maskDepth, uint32_t maskCode,
                        int16_t xs, int16_t ys, std::vector<xcb_render_trapezoid_t> traps) {
        auto st = state_;
        sc_.request(std::move(packet), [=](TwinScenario::Side& s) {
            // Looked up when the callback runs, as it needs the connection; 0 tells X to draw
            // without a mask format.
            const uint32_t format = maskDepth ? st->format(s.c, maskDepth, maskCode) : 0;
            xcb_render_trapezoids(s.c, op, s.xid(src), s.xid(dst), format, xs, ys, uint32_t(traps.size()), traps.data());
        });
    }

    // A reference, so the scenario must outlive this object.
    TwinScenario& sc_;
    std::shared_ptr<State> state_;
};

}  // namespace qortest

// The embedded server with the device screen and the cursor handlers, for the cursor
// tests: bitmaps and pictures made as the session makes them, windows of the server
// client carrying cursors, the cursor requests as Plova packets, and the GUI queue
// read back as the frames GUI_SHOW_POINTER hands over and the pointer moves.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ddx/handlers/client.h"
#include "ddx/handlers/cursors.h"
#include "ddx/handlers/plova_vector.h"
#include "device_screen_fixture.h"
#include "engine/signals.h"
#include "foundation/window_records.h"
#include "support/plova_dispatch.h"
#include "support/plova_requests.h"
#include "xserver/include/animcur.h"
#include "xserver/include/dix.h"
#include "xserver/include/gcstruct.h"
#include "xserver/include/picturestr.h"
#include "xserver/include/pixmapstr.h"
#include "xserver/include/regionstr.h"
#include "xserver/include/resource.h"
#include "xserver/include/window.h"

namespace qortest {

namespace pl = plova;

// One GUI_SHOW_POINTER: the frames with copies of their pixels.
struct ShownFrame {
    int xhot, yhot, width, height;
    uint32_t delay;
    std::vector<uint32_t> pixels;
};
using Shown = std::vector<ShownFrame>;

struct PointerMove {
    int type, x, y;
};

// A variable-length number as the session server writes it.
inline void putCardN(pl::Writer& w, uint64_t v) {
    do {
        uint8_t b = v & 0x7F;
        v >>= 7;
        if (v) b |= 0x80;
        w.u8(b);
    } while (v);
}

class CursorServer {
public:
    static constexpr uint32_t kBase = 1u << 21;  // ids of client 1

    CursorServer(int width = 320, int height = 200) : server_(width, height) {
        hooks_ = *ddxHooks();
        hooks_.WindowsRestructured = WindowsRestructured;
        ddxInstallHooks(&hooks_);
        plovaInstallHandlerLayer(&ddxHandlerLayer());
        take();
    }
    ~CursorServer() {
        cursorSetGrab(0, 0);
        take();
    }
    ScreenPtr screen() { return server_.screen; }
    WindowPtr root() { return server_.screen->root; }

    // The result of one packet (0 when it sent no error report).
    int run(const pl::Packet& p) {
        pio_.requests.clear();
        dispatchPackets(pio_.pio(), {p});
        int result = 0;
        for (const auto& r : pio_.requests) {
            ErrorReport e;
            if (parseErrorReport(r, &e)) result = e.result;
        }
        return result;
    }

    // A pixmap of the session's client (kind 1 of opcode 1), cleared to 0.
    PixmapPtr pixmap(uint32_t id, int w, int h, int depth) {
        EXPECT_EQ(run(pl::Writer().u32(id).u8(1).u16(0).u16(0).u16(w).u16(h).u8(depth).packet(1)), 0);
        PixmapPtr p = lookupPixmap(id);
        if (p) fill(p, 0, 0, w, h, 0);
        return p;
    }
    PixmapPtr lookupPixmap(uint32_t id) {
        void* p = nullptr;
        return dixLookupResourceByType(&p, id, RT_PIXMAP, serverClient, DixReadAccess) == Success
                   ? static_cast<PixmapPtr>(p)
                   : nullptr;
    }
    void fill(PixmapPtr p, int x, int y, int w, int h, uint32_t value) {
        GCPtr gc = GetScratchGC(p->drawable.depth, screen());
        ChangeGCVal v{};
        v.val = value;
        ChangeGC(serverClient, gc, GCForeground, &v);
        ValidateGC(&p->drawable, gc);
        xRectangle r = {int16_t(x), int16_t(y), uint16_t(w), uint16_t(h)};
        gc->ops->PolyFillRect(&p->drawable, gc, 1, &r);
        FreeScratchGC(gc);
    }
    // A bitmap whose pixel (x, y) is set where on(x, y) says.
    PixmapPtr bitmap(uint32_t id, int w, int h, const std::function<bool(int, int)>& on) {
        PixmapPtr p = pixmap(id, w, h, 1);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                if (on(x, y)) fill(p, x, y, 1, 1, 1);
        return p;
    }
    // A picture of the format over a new pixmap of the depth whose 32-bit pixels are
    // given row after row.
    PicturePtr picture(uint32_t pid, uint32_t pixmapId, int w, int h, int depth, CARD32 format,
                       const std::vector<uint32_t>& pixels) {
        PixmapPtr p = pixmap(pixmapId, w, h, depth);
        if (!p) return nullptr;
        for (int y = 0; y < h; y++)
            memcpy(static_cast<uint8_t*>(p->devPrivate) + size_t(y) * size_t(p->devKind), &pixels[size_t(y * w)],
                   size_t(w) * 4);
        int error = 0;
        ClientPtr client = getClient(pid);
        PicturePtr pic = CreatePicture(pid, &p->drawable, PictureMatchFormat(screen(), depth, format), 0, nullptr,
                                       client, &error);
        EXPECT_NE(pic, nullptr) << error;
        if (pic) {
            EXPECT_TRUE(AddResource(pid, PictureType, pic));
        }
        return pic;
    }

    // The cursor requests.
    static pl::Packet glyph(uint32_t cid, uint32_t source, uint32_t mask, uint32_t fore, uint32_t back, int xhot,
                            int yhot) {
        return pl::Writer().u32(cid).u32(source).u32(mask).u32(fore).u32(back).u16(uint16_t(xhot)).u16(uint16_t(yhot))
            .packet(26);
    }
    static pl::Packet freeCursor(uint32_t cid) { return pl::Writer().u32(cid).packet(27); }
    static pl::Packet recolor(uint32_t cid, uint32_t fore, uint32_t back) {
        return pl::Writer().u32(cid).u32(fore).u32(back).packet(29);
    }
    static pl::Packet setPos(uint32_t window, int x, int y) {
        return pl::Writer().u32(window).u16(uint16_t(x)).u16(uint16_t(y)).packet(30);
    }
    static pl::Packet argb(uint32_t cid, uint32_t pid, int xhot, int yhot) {
        return pl::Writer().u32(cid).u32(pid).u16(uint16_t(xhot)).u16(uint16_t(yhot)).packet(76);
    }
    static pl::Packet anim(uint32_t cid, uint64_t n, const std::vector<uint32_t>& frames,
                           const std::vector<uint32_t>& delays) {
        pl::Writer w;
        putCardN(w, cid);
        putCardN(w, n);
        for (uint32_t f : frames) putCardN(w, f);
        for (uint32_t d : delays) putCardN(w, d);
        return w.packet(78);
    }

    CursorPtr cursor(uint32_t cid) {
        void* c = nullptr;
        return dixLookupResourceByType(&c, cid, RT_CURSOR, serverClient, DixReadAccess) == Success
                   ? static_cast<CursorPtr>(c)
                   : nullptr;
    }

    // A mapped window of the server client (parent null: the root) with the cursor
    // (0: None, the parent's).
    WindowPtr window(int x, int y, int w, int h, WindowPtr parent = nullptr, uint32_t cursorId = 0, int bw = 0,
                     unsigned cls = InputOutput) {
        int e = 0;
        const XID id = FakeClientID(0);
        WindowPtr pWin = CreateWindow(id, parent ? parent : root(), x, y, unsigned(w), unsigned(h), unsigned(bw), cls,
                                      0, nullptr, 0, serverClient, 0, &e);
        EXPECT_NE(pWin, nullptr) << e;
        if (!pWin) return nullptr;
        EXPECT_TRUE(AddResource(id, RT_WINDOW, pWin));
        if (cursorId) setCursor(pWin, cursorId);
        EXPECT_EQ(MapWindow(pWin, serverClient), Success);
        return pWin;
    }
    void setCursor(WindowPtr w, uint32_t cursorId) {
        XID v = cursorId;
        EXPECT_EQ(ChangeWindowAttributes(w, CWCursor, &v, serverClient), Success);
    }
    // A shape of the kind (ShapeBounding or ShapeInput), one rectangle relative to
    // the window's origin.
    void shape(WindowPtr w, int kind, int x1, int y1, int x2, int y2) {
        ASSERT_TRUE(MakeWindowOptional(w));
        BoxRec box = {int16_t(x1), int16_t(y1), int16_t(x2), int16_t(y2)};
        RegionPtr r = RegionCreate(&box, 1);
        RegionPtr* slot = kind == ShapeInput ? &w->optional->inputShape : &w->optional->boundingShape;
        if (*slot) RegionDestroy(*slot);
        *slot = r;
        screen()->SetShape(w, kind);
    }

    // The GUI queue since the last take.
    std::vector<Shown> take(std::vector<PointerMove>* moves = nullptr) {
        std::vector<Shown> out;
        while (EngineSignal s = engine2gui_signal()) {
            if (s->type == GUI_SHOW_POINTER) {
                Shown shown;
                for (int i = 0; i < s->u.cursor.number; i++) {
                    const cursorData& d = s->u.cursor.data[i];
                    ShownFrame f{d.xhot, d.yhot, d.width, d.height, d.delay, {}};
                    f.pixels.assign(d.pixels, d.pixels + size_t(d.width) * d.height);
                    shown.push_back(std::move(f));
                }
                out.push_back(std::move(shown));
            } else if ((s->type == GUI_WARP_POINTER || s->type == GUI_MOVE_SOFTWARE_CURSOR) && moves) {
                moves->push_back({int(s->type), s->u.warp.x, s->u.warp.y});
            }
            engineSignalFree(s);
        }
        return out;
    }

    RecordingPio pio_;

private:
    DeviceScreenServer server_;
    DdxHooks hooks_{};
};

}  // namespace qortest

// The proxy twin: one TwinScenario carried out twice, its packets through qorcx's
// handler table in process (a RecordingPio as the session, the host display on one
// Xvfb), its xcb steps on a second Xvfb of the same depth.  Then every target
// drawable is read with GetImage on both displays (ours found with LookupIDByType on
// the engine's side) and the images compared exactly; any error report of qorcx to
// the session (a handler's result or a host X error) and any X error on the
// reference display is a problem of the run.
//
// On a display shallower than 24 bits the reference side maps the session's depth 24
// to the display's depth and converts the session's 24-bit pixels (0xRRGGBB) with
// the reference display's visual masks, as qorcx does with the host's.
//
// Windows come from the shadow tree's CreateWindow and the host's hostCreateWindow
// (proxyWindow below): the window requests are not part of what the twin checks.
//
// Header-only: it calls into qorcx's libraries and xcb, which the support library
// does not link.
#pragma once

#include <xcb/xcb.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../fuzz/shadow_harness.h"
#include "engine/cmdline.h"
#include "engine/desktop.h"
#include "engine/pio.h"
#include "engine/read_thread.h"
#include "proxy/display/host_requests.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/shadow_tree.h"
#include "proxy/display/visual_map.h"
#include "proxy/display/xio_connection.h"
#include "proxy/engine/host_prepare.h"
#include "proxy/engine/qorx_handlers.h"
#include "support/plova_dispatch.h"
#include "support/plova_twin.h"
#include "support/twin_streams.h"
#include "support/xvfb_server.h"

namespace qortest {

// The session's ids of a twin scenario: client 1 of a 21-bit id mask (TwinScenario's
// default base).
inline constexpr uint32_t kProxyTwinIdMask = 0x1FFFFF;

// Two Xvfb servers of one depth: ours (the host display of qorcx) and theirs (the
// reference).  Depth 8 is PseudoColor.
class ProxyTwinDisplays {
public:
    explicit ProxyTwinDisplays(int depth, int width = 320, int height = 240) : depth_(depth) {
        const std::vector<std::string> args = {"-noreset", "-screen", "0",
                                               std::to_string(width) + "x" + std::to_string(height) + "x" +
                                                   std::to_string(depth)};
        if (!ours.start(args)) why_ = "Xvfb for qorcx did not start: " + ours.log();
        else if (!theirs.start(args)) why_ = "Xvfb for the reference did not start: " + theirs.log();
    }
    bool ok() const { return why_.empty(); }
    const std::string& why() const { return why_; }
    int depth() const { return depth_; }
    XvfbServer ours, theirs;

private:
    int depth_;
    std::string why_;
};

// The reference side's maps on a display: 24 becomes the display's depth when that is
// shallower; on a 15- or 16-bit TrueColor display a pixel of a 24-, 16- or 15-bit
// drawable is a session pixel 0xRRGGBB (the session is told of such visuals as 24-bit
// ones) and has each 8-bit channel narrowed into the root visual's mask; every other
// pixel stays.
struct ProxyTwinMaps {
    int rootDepth = 24;
    uint32_t masks[3] = {0xFF0000, 0xFF00, 0xFF};  // red, green, blue
    bool trueColor = true;

    explicit ProxyTwinMaps(xcb_connection_t* c) {
        const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        rootDepth = s->root_depth;
        for (auto d = xcb_screen_allowed_depths_iterator(s); d.rem; xcb_depth_next(&d))
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
                if (v.data->visual_id == s->root_visual) {
                    masks[0] = v.data->red_mask;
                    masks[1] = v.data->green_mask;
                    masks[2] = v.data->blue_mask;
                    trueColor = v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR;
                }
    }
    int depth(int sessionDepth) const { return sessionDepth == 24 && rootDepth < 24 ? rootDepth : sessionDepth; }
    uint32_t pixel(uint32_t p, int sessionDepth) const {
        const int d = depth(sessionDepth);
        if ((d != 15 && d != 16) || d != rootDepth || !trueColor) return p;
        uint32_t out = 0;
        for (int i = 0; i < 3; i++) {
            const uint32_t channel = (p >> (8 * (2 - i))) & 0xFF;
            const int bits = std::popcount(masks[i]);
            out |= (channel >> (bits >= 8 ? 0 : 8 - bits)) << std::countr_zero(masks[i]);
        }
        return out;
    }
    void install(TwinScenario& sc) const {
        const ProxyTwinMaps self = *this;
        sc.xvfbMaps([self](int d) { return self.depth(d); }, [self](uint32_t p, int d) { return self.pixel(p, d); });
    }
};

// qorcx's side of the host display for in-process dispatch: the display prepared as
// engine start prepares it, the image visual chosen, the session's id geometry, the
// shadow tree's hooks, free callbacks for the types whose owners have none yet.
// Everything is undone at the end of the scope.
class ProxyTwinHost {
public:
    explicit ProxyTwinHost(const std::string& display) {
        (void)qorx::qorxHandlerLayer();  // its files install their free callbacks
        free(pszDisplay);
        pszDisplay = strdup(display.c_str());
        ok_ = qorx::prepareHostDisplay(&why_) == 1;
        if (!ok_) return;
        (void)qorx::chooseHostVisual(qorx::gpXio);
        qorx::setRemoteIdMask(kProxyTwinIdMask);
        qorx::resetHostToRemoteMap();
        qorx::fillShadowScreenOps(&ops_);
        savedOps_ = qorx::shadowScreenOps;
        qorx::shadowScreenOps = &ops_;
        standIn(qorx::RES_WINDOW, qorxtest::freeShadowWindowStandIn);
        standIn(qorx::RES_PIXMAP, freeRecord);
        standIn(qorx::RES_GC, freeRecord);
        standIn(qorx::RES_COLORMAP, freeRecord);
        standIn(qorx::RES_CURSOR, freeRecord);
    }
    ~ProxyTwinHost() {
        qorx::FreeAllResources();
        for (uint32_t t : standIns_) qorx::setDeleteType(t, nullptr);
        // The engine's table (it lives as long as the process) comes back.
        qorx::shadowScreenOps = savedOps_;
        qorx::shadowRoot = nullptr;
        qorx::releaseHostDisplay();
        qorx::hostImageDepth = 0;
        free(pszDisplay);
        pszDisplay = nullptr;
        free(xdt.display);
        xdt.display = nullptr;
    }
    ProxyTwinHost(const ProxyTwinHost&) = delete;
    ProxyTwinHost& operator=(const ProxyTwinHost&) = delete;
    bool ok() const { return ok_; }
    const std::string& why() const { return why_; }
    // A round trip: everything sent before it has reached the host and its errors
    // have been handed to the connection's error callback.
    static void sync() {
        static const uint8_t req[4] = {43, 0, 1, 0};
        if (qorx::gpXio) (void)qorx::gpXio->sendWait(qorx::gpXio, req, 4);
    }

private:
    static uint32_t freeRecord(void* value, uint32_t) {
        const uint32_t host = static_cast<qorx::ShadowResource*>(value)->host_id;
        free(value);
        return host;
    }
    void standIn(uint32_t type, qorx::DeleteType f) {
        if (qorx::deleteTypeOf(type)) return;
        qorx::setDeleteType(type, f);
        standIns_.push_back(type);
    }
    bool ok_ = false;
    std::string why_;
    qorx::ShadowScreenOps ops_{};
    qorx::ShadowScreenOps* savedOps_ = nullptr;
    std::vector<uint32_t> standIns_;
};

// A mapped InputOutput window of the display's depth on both sides, override-redirect,
// with a background pixel (a session pixel of depth 24) or, when backPixmap is not 0,
// that background pixmap; colormap, when not 0, is the window's colormap.  Parent 0
// makes the session's root, on both displays a window at (0, 0) of the root window.
inline void proxyWindow(TwinScenario& sc, uint32_t id, uint32_t parent, int16_t x, int16_t y, uint16_t w, uint16_t h,
                        uint32_t back, uint32_t backPixmap = 0, uint32_t colormap = 0) {
    sc.ours([=] {
        const qorx::XioSetup* st = qorx::gpXio->setup;
        const uint8_t rootDepth = st->screens[0].root_depth;
        qorx::ShadowWindow* win = qorx::CreateWindow(id, parent, x, y, w, h, 0, parent ? 0 : rootDepth, 1);
        uint32_t values[4], mask = 0;
        int n = 0;
        if (backPixmap) {
            mask |= XCB_CW_BACK_PIXMAP;
            values[n++] = qorx::LookupIDByType(qorx::RES_PIXMAP, backPixmap);
        } else {
            mask |= XCB_CW_BACK_PIXEL;
            values[n++] = qorx::pixelToHost(back, qorx::hostImageDepth ? qorx::hostImageDepth : 24);
        }
        mask |= XCB_CW_OVERRIDE_REDIRECT;
        values[n++] = 1;
        if (colormap) {
            mask |= XCB_CW_COLORMAP;
            values[n++] = qorx::LookupIDByType(qorx::RES_COLORMAP, colormap);
        }
        const uint32_t hostParent = parent ? qorx::LookupIDByType(qorx::RES_WINDOW, parent) : 0;
        qorx::hostCreateWindow(win->drawable.host_id, hostParent, id, 0, x, y, w, h, 0, 1, 0, mask, values);
        qorx::MapWindow(win);
        qorx::hostMapWindow(win->drawable.host_id);
    });
    sc.xvfb([=](TwinScenario::Side& s) {
        const uint32_t win = s.make(id);
        s.depths[id] = 24;
        uint32_t values[4], mask = 0;
        int n = 0;
        if (backPixmap) {
            mask |= XCB_CW_BACK_PIXMAP;
            values[n++] = s.xid(backPixmap);
        } else {
            mask |= XCB_CW_BACK_PIXEL;
            values[n++] = s.pixel(back, 24);
        }
        mask |= XCB_CW_OVERRIDE_REDIRECT;
        values[n++] = 1;
        if (colormap) {
            mask |= XCB_CW_COLORMAP;
            values[n++] = s.xid(colormap);
        }
        xcb_create_window(s.c, XCB_COPY_FROM_PARENT, win, parent ? s.xid(parent) : s.root, x, y, w, h, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, mask, values);
        xcb_map_window(s.c, win);
    });
}

// What is read back on both sides: a drawable of the scenario and its size.
struct ProxyTwinTarget {
    uint32_t id;
    int width, height;
    std::string name;
};

// One image read with GetImage (ZPixmap, all planes), empty when it failed.
struct ProxyTwinImage {
    int depth = 0;
    std::vector<uint8_t> data;
    std::string error;
};

inline ProxyTwinImage proxyTwinRead(xcb_connection_t* c, uint32_t drawable, int width, int height) {
    ProxyTwinImage out;
    xcb_generic_error_t* err = nullptr;
    std::unique_ptr<xcb_get_image_reply_t, decltype(&free)> r(
        xcb_get_image_reply(c,
                            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, 0, 0, uint16_t(width),
                                          uint16_t(height), ~0u),
                            &err),
        &free);
    if (err) {
        out.error = "GetImage of 0x" + [&] {
            std::ostringstream h;
            h << std::hex << drawable;
            return h.str();
        }() + " failed with error " + std::to_string(err->error_code);
        free(err);
        return out;
    }
    if (!r) {
        out.error = "GetImage had no answer";
        return out;
    }
    out.depth = r->depth;
    const uint8_t* d = xcb_get_image_data(r.get());
    out.data.assign(d, d + xcb_get_image_data_length(r.get()));
    return out;
}

// "" when both images hold the same pixels, else what differs.
inline std::string proxyTwinCompare(const ProxyTwinTarget& t, const ProxyTwinImage& ours, const ProxyTwinImage& theirs) {
    if (!ours.error.empty()) return t.name + ": ours: " + ours.error;
    if (!theirs.error.empty()) return t.name + ": the reference's: " + theirs.error;
    if (ours.depth != theirs.depth)
        return t.name + ": depth " + std::to_string(ours.depth) + " against the reference's " +
               std::to_string(theirs.depth);
    const size_t bytes = twinStride(t.width, ours.depth) * size_t(t.height);
    if (ours.data.size() < bytes || theirs.data.size() < bytes) return t.name + ": an image is short";
    const TwinDifference d = twinDifference(ours.data.data(), theirs.data.data(), t.width, t.height, ours.depth);
    if (!d.count) return "";
    std::ostringstream m;
    m << t.name << ": " << d.count << " pixels differ, the first at (" << d.x << ", " << d.y << "): ours 0x"
      << std::hex << d.ours << ", the reference's 0x" << d.theirs;
    return m.str();
}

// What one twin run found: the problems (empty when the two sides agree) and the
// reports qorcx sent to the session.
struct ProxyTwinOutcome {
    std::vector<std::string> problems;
    std::vector<ErrorReport> reports;
};

inline std::string describeReport(const ErrorReport& e) {
    std::ostringstream m;
    if (e.kind == 1 && e.payload.size() >= 11)
        m << "host X error " << int(e.payload[1]) << " for request " << int(e.payload[10]) << "." << int(e.payload[9])
          << " (sequence " << e.sequence << ")";
    else
        m << "error report of kind " << e.kind << ": opcode " << e.opcode << " answered " << e.result << " (sequence "
          << e.sequence << ")";
    return m.str();
}

// The reference side alone: the scenario's xcb steps on `c`, then the targets read;
// X errors on that display are problems.
inline std::vector<ProxyTwinImage> proxyTwinReference(TwinScenario& sc, xcb_connection_t* c,
                                                      const std::vector<ProxyTwinTarget>& targets,
                                                      std::vector<std::string>* problems) {
    ProxyTwinMaps(c).install(sc);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    sc.runXvfb(c, root);
    std::vector<ProxyTwinImage> images;
    for (const auto& t : targets) images.push_back(proxyTwinRead(c, sc.xvfbSide().xid(t.id), t.width, t.height));
    int errors = 0;
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
        if (ev->response_type == 0 && errors++ < 5) {
            const auto* e = reinterpret_cast<xcb_generic_error_t*>(ev);
            problems->push_back("reference X error " + std::to_string(e->error_code) + " for request " +
                                std::to_string(e->major_code) + "." + std::to_string(e->minor_code));
        }
        free(ev);
    }
    return images;
}

// The whole twin run of one scenario on a pair of displays.  Ours: the packets
// dispatched in one batch through qorcx's table (with the probe slot), the host ids of
// the targets found at the end of the stream, a round trip, then the images read by
// xcb on our display.
// `inspect`, when given, runs after the images were read, while qorcx's objects still
// exist on our display: it gets a connection to ours, the reference's connection and
// the outcome to add its problems to (window trees are compared this way).
using ProxyTwinInspect = std::function<void(xcb_connection_t* ours, xcb_connection_t* theirs, ProxyTwinOutcome*)>;

inline ProxyTwinOutcome runProxyTwin(TwinScenario& sc, const std::vector<ProxyTwinTarget>& targets,
                                     const ProxyTwinDisplays& displays, const ProxyTwinInspect& inspect = nullptr) {
    ProxyTwinOutcome out;
    // The reference.
    xcb_connection_t* ref = xcb_connect(displays.theirs.display().c_str(), nullptr);
    if (xcb_connection_has_error(ref)) {
        xcb_disconnect(ref);
        out.problems.push_back("no connection to the reference display");
        return out;
    }
    std::vector<ProxyTwinImage> theirs = proxyTwinReference(sc, ref, targets, &out.problems);

    // Ours.
    std::vector<uint32_t> hostIds(targets.size(), 0);
    sc.ours([&] {
        for (size_t i = 0; i < targets.size(); i++)
            hostIds[i] = qorx::LookupIDByType(qorx::RES_CLASS_DRAWABLE, targets[i].id);
    });
    std::vector<ProxyTwinImage> ours;
    {
        ProxyTwinHost host(displays.ours.display());
        if (!host.ok()) {
            out.problems.push_back("qorcx's host display: " + host.why());
            xcb_disconnect(ref);
            return out;
        }
        RecordingPio rec;
        const PioPtr savedShared = SharedPio;
        SharedPio = rec.pio();
        const PlovaHandlerLayer layer = twinLayer(qorx::qorxHandlerLayer());
        const PlovaHandlerLayer* savedLayer = plovaHandlerLayer();
        plovaInstallHandlerLayer(&layer);
        TwinScenario::current() = &sc;
        plovaDispatchSequence() = 0;
        dispatchPackets(rec.pio(), sc.packets());
        ProxyTwinHost::sync();
        TwinScenario::current() = nullptr;
        plovaInstallHandlerLayer(savedLayer);
        SharedPio = savedShared;
        for (const auto& r : rec.requests) {
            ErrorReport e;
            if (parseErrorReport(r, &e)) out.reports.push_back(e);
        }
        xcb_connection_t* c = xcb_connect(displays.ours.display().c_str(), nullptr);
        for (size_t i = 0; i < targets.size(); i++) {
            if (!hostIds[i]) {
                ProxyTwinImage none;
                none.error = "no host drawable";
                ours.push_back(none);
                continue;
            }
            ours.push_back(proxyTwinRead(c, hostIds[i], targets[i].width, targets[i].height));
        }
        if (inspect) inspect(c, ref, &out);
        xcb_disconnect(c);
    }
    for (size_t i = 0; i < out.reports.size() && i < 5; i++) out.problems.push_back(describeReport(out.reports[i]));
    for (size_t i = 0; i < targets.size(); i++) {
        std::string p = proxyTwinCompare(targets[i], ours[i], theirs[i]);
        if (!p.empty()) out.problems.push_back(p);
    }
    xcb_disconnect(ref);  // the reference's objects go with its connection
    return out;
}

}  // namespace qortest

// The scaled root: a 1920 x 1080 root redirected to its pixmap and composited into a
// 1280 x 720 adaptor under a 1.5 scale with the "good" filter.  Our repaint (the
// refresh timer's procedure) against xcb_render_composite of the same pictures and
// transform on the same Xvfb, each ended by a round trip; pixman's composite of the
// same pixels in process printed beside for scale.  Then the pacing: 1000 PutImages
// into the root, each followed by the drawing path's mark, with the host loop run
// between them: the Composites counted against the "RefreshPeriod" periods elapsed.
// bench-libs: qorx_translate qorx_display qorx_engine qor_engine qor_test_support qor_foundation PkgConfig::XCB PkgConfig::XCB_RENDER PkgConfig::PIXMAN PkgConfig::LIBEVENT
#include <event2/event.h>
#include <pixman.h>
#include <xcb/render.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../fuzz/shadow_harness.h"
#include "engine/desktop.h"
#include "engine/xconfig.h"
#include "proxy/display/host_requests.h"
#include "proxy/display/host_state.h"
#include "proxy/display/root_adaptor.h"
#include "proxy/display/scaling.h"
#include "proxy/display/toplevel.h"
#include "qorx_bench_host.h"
#include "round_timer.h"
#include "support/test_util.h"

namespace {

constexpr int kRootW = 1920, kRootH = 1080, kViewW = 1280, kViewH = 720;

std::vector<double> repaintTimes;  // steady-clock milliseconds of each Composite
int countedRepaint(void* closure) {
    repaintTimes.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count());
    return qorx::scaledRepaint(closure);
}

}  // namespace

int main(int, char**) {
    qortest::XvfbServer xvfb;
    if (!startQorxBenchHost(xvfb)) return 1;
    xcb_connection_t* ref = xcb_connect(xvfb.display().c_str(), nullptr);
    if (xcb_connection_has_error(ref)) return 1;
    if (!xdt.supportComposite || !qorx::renderMajorOpcode) {
        fprintf(stderr, "the host lacks Composite or RENDER\n");
        return 1;
    }
    qorx::hostExt.compositeVersion = {0, 4};
    xdt.wm = 0;

    // The session root with its host window, and the adaptor it is shown in.
    qorxtest::ShadowScreen screen;
    qorx::ShadowWindow* root = qorx::CreateWindow(0x200001, 0, 0, 0, kRootW, kRootH, 0, 24, 1);
    root->flags |= qorx::WIN_MAPPED | qorx::WIN_REALIZED | qorx::WIN_VIEWABLE;
    qorx::shadowRoot = root;
    const uint32_t adaptor = qorx::hostCreateWindow(0, 0, 0, 0, 0, 0, kViewW, kViewH, 0, 1, 0, 0, nullptr);
    qorx::hostCreateWindow(root->drawable.host_id, adaptor, 0, 0, 0, 0, kRootW, kRootH, 0, 0, 0, 0, nullptr);
    qorx::hostMapWindow(root->drawable.host_id);
    qorx::hostMapWindow(adaptor);
    qorx::rootAdaptor.adaptorWindow = adaptor;
    qorx::rootAdaptor.rootWidth = kRootW;
    qorx::rootAdaptor.rootHeight = kRootH;
    snprintf(qorx::scalingState.filterName, sizeof qorx::scalingState.filterName, "good");
    qorx::scalingState.scaledWidth = kViewW;
    qorx::scalingState.scaledHeight = kViewH;
    qorx::scalingState.scaleX = qorx::scalingState.scaleY = double(kRootW) / kViewW;
    qorx::rootAdaptor.forceScalingApply = 1;
    qorx::scalingState.mode = 0;
    qorx::applyScalingMode(1);
    hostRoundTrip();

    // The root's pixels: a pattern, drawn once by another client.
    std::vector<uint32_t> px(size_t(kRootW) * kRootH);
    for (int y = 0; y < kRootH; y++)
        for (int x = 0; x < kRootW; x++)
            px[size_t(y) * kRootW + x] = 0xFF000000u | uint32_t(x * 255 / kRootW) << 16 | uint32_t(y * 255 / kRootH) << 8 |
                                         (((x / 8 + y / 8) & 1) ? 0xFFu : 0x20u);
    const uint32_t gc = xcb_generate_id(ref);
    xcb_create_gc(ref, gc, root->drawable.host_id, 0, nullptr);
    for (int y = 0; y < kRootH; y += 32) {
        const int rows = kRootH - y < 32 ? kRootH - y : 32;
        xcb_put_image(ref, XCB_IMAGE_FORMAT_Z_PIXMAP, root->drawable.host_id, gc, kRootW, uint16_t(rows), 0, int16_t(y),
                      0, 24, uint32_t(kRootW * rows * 4),
                      reinterpret_cast<const uint8_t*>(px.data() + size_t(y) * kRootW));
    }
    free(xcb_get_input_focus_reply(ref, xcb_get_input_focus(ref), nullptr));

    const uint32_t src = qorx::scalingState.sourcePicture, dst = qorx::scalingState.destinationPicture;
    std::vector<uint32_t> out(size_t(kViewW) * kViewH);
    pixman_image_t* ps = pixman_image_create_bits(PIXMAN_x8r8g8b8, kRootW, kRootH, px.data(), kRootW * 4);
    pixman_image_t* pd = pixman_image_create_bits(PIXMAN_x8r8g8b8, kViewW, kViewH, out.data(), kViewW * 4);
    pixman_transform_t t;
    pixman_transform_init_scale(&t, pixman_fixed_t(1.5 * 65536), pixman_fixed_t(1.5 * 65536));
    pixman_image_set_transform(ps, &t);
    pixman_image_set_filter(ps, PIXMAN_FILTER_GOOD, nullptr, 0);

    std::vector<RoundSide> sides = {
        {"xcb_render_composite + round trip",
         [&] {
             xcb_render_composite(ref, XCB_RENDER_PICT_OP_SRC, src, 0, dst, 0, 0, 0, 0, 0, 0, kViewW, kViewH);
             free(xcb_get_input_focus_reply(ref, xcb_get_input_focus(ref), nullptr));
         },
         {}},
        {"scaledRepaint + round trip",
         [&] {
             qorx::scaledRepaint(nullptr);
             hostRoundTrip();
         },
         {}},
        {"pixman_image_composite32 in process",
         [&] { pixman_image_composite32(PIXMAN_OP_SRC, ps, nullptr, pd, 0, 0, 0, 0, 0, 0, kViewW, kViewH); },
         {}},
    };
    runRounds(sides, 2, 5);  // warm-up
    for (RoundSide& s : sides) s.ns.clear();
    runRounds(sides, 9, 40);
    printRounds("Scaled repaint 1920x1080 -> 1280x720, filter good (ms per repaint)", sides, 1e6, "ms");
    pixman_image_unref(ps);
    pixman_image_unref(pd);

    // The pacing under a stream of drawing: the host loop runs between the PutImages
    // and fires the repaint when it is due.
    SioContext ctx = sioContext_init();
    qorx::gpXio->sio.sc = ctx;
    qorx::resetScaledRootRefresh();
    const int period = XCONFIGget()->m_nRefreshPeriod;
    std::vector<uint32_t> tile(64 * 64, 0xFF336699u);
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000; i++) {
        uint8_t fixed[20] = {};
        qorx::xioPut32(fixed, root->drawable.host_id);
        qorx::xioPut32(fixed + 4, qorx::hostGetScratchGC(24));
        qorx::xioPut16(fixed + 8, 64);
        qorx::xioPut16(fixed + 10, 64);
        qorx::xioPut16(fixed + 12, uint16_t((i * 37) % (kRootW - 64)));
        qorx::xioPut16(fixed + 14, uint16_t((i * 23) % (kRootH - 64)));
        fixed[17] = 24;
        const qorx::XioSegment body[2] = {{fixed, 20}, {tile.data(), int32_t(tile.size() * 4)}};
        qorx::hostSendSized(72, 2, body, 2, 24 + tile.size() * 4);
        const bool pending = qorx::scaledRootRefresh.timer != nullptr;
        qorx::RefreshMarkDirty();
        // The mark arms the refresh procedure; it is swapped for a counting one.
        if (!pending && qorx::scaledRootRefresh.timer) {
            sioTimerKill(&qorx::gpXio->sio, qorx::scaledRootRefresh.timer);
            qorx::scaledRootRefresh.timer =
                sioTimerAdd(&qorx::gpXio->sio, qorx::scaledRootRefresh.armedDelayMs, countedRepaint, nullptr);
        }
        // A drawing client that waits now and then: the stream spans several periods.
        if (i % 10 == 9) hostRoundTrip();
        event_base_loop(ctx->evBase, EVLOOP_NONBLOCK);
    }
    while (qorx::scaledRootRefresh.timer) event_base_loop(ctx->evBase, EVLOOP_ONCE);
    hostRoundTrip();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    double minGap = 0;
    for (size_t i = 1; i < repaintTimes.size(); i++) {
        const double gap = repaintTimes[i] - repaintTimes[i - 1];
        if (i == 1 || gap < minGap) minGap = gap;
    }
    printf("1000 PutImages in %.1f ms, RefreshPeriod %d ms: %zu Composites, smallest gap between two %.1f ms "
           "(at most one per period: the gap is not below the period)\n",
           ms, period, repaintTimes.size(), minGap);
    std::string load;
    qortest::runCommand("uptime", &load);
    printf("load: %s", load.c_str());

    qorx::gpXio->sio.sc = nullptr;
    sioContext_destroy(ctx, nullptr, nullptr);
    qorx::shadowRoot = nullptr;
    xcb_disconnect(ref);
    return 0;
}

// qorcx's video path against its references, in interleaved rounds:
//   reorder 1920x1080  the decoded pixels into the host's byte order of layout 2
//                      (libyuv's ARGBShuffle through reorderVideoPixels) against
//                      memcpy of the same bytes; GB/s of source, goal >= 0.5x.
//   frames 1920x1080   an H.264 stream (made by ffmpeg with libx264 at start) as
//                      VideoFrame packets through the handler table onto a session
//                      window on Xvfb (decode, reorder when the host layout asks
//                      for it, host PutImage), against VideoDecodeFrame of the same
//                      units plus xcb_put_image onto a window of its own beside it;
//                      each frame ended by a round trip; frames/s, goal >= 0.9x.
//                      Measured with Xvfb's own order (layout 3, no reorder) and
//                      with layout 2 forced (the reorder included).
// Usage: bench_qorx_video_bench [rounds]
// bench-libs: qorx_engine qorx_translate qorx_display qor_engine qor_media qor_test_support qor_foundation PkgConfig::XCB

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/desktop.h"
#include "engine/plova_handlers.h"
#include "media/video_decode.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/shadow_tree.h"
#include "proxy/display/visual_map.h"
#include "proxy/display/xio_connection.h"
#include "proxy/translate/shadow_hooks.h"
#include "proxy/translate/video_audio.h"
#include "support/h264_streams.h"
#include "support/plova_dispatch.h"
#include "support/plova_requests.h"
#include "support/test_util.h"
#include "support/xvfb_server.h"
#include "qorx_bench_host.h"
#include "xvfb_figures.h"

namespace {

namespace pl = qortest::plova;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kW = 1920, kH = 1080;
// Session-side ids. The setup packets create the root, the window and the GC under them, and every
// frame packet then names kWin and kGC.
constexpr uint32_t kRoot = 0x200001, kWin = 0x200002, kGC = 0x200003;

double seconds(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

// Takes its argument by value because it sorts it, which leaves the caller's figures in round
// order. An even count averages the two middle figures, so 1, 2, 3, 4 gives 2.5; an empty vector
// gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The reply comes back after the server has processed the earlier requests on this connection, so
// waiting for it brings their drawing into the measured time. The caller owns the reply, hence the
// free.
void syncXcb(xcb_connection_t* c) { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

// Entry r of both vectors has to come from the same round, because they are divided pairwise. Both
// hold rates, so a ratio above 1 means ours is faster.
void printRatio(const char* what, const std::vector<double>& ours, const std::vector<double>& theirs,
                const char* unit, double goal) {
    printf("  ratio by round:");
    for (size_t r = 0; r < ours.size(); r++) printf(" %.2f", ours[r] / theirs[r]);
    printf("\n  %-56s %8.2f %s\n", "reference", median(theirs), unit);
    printf("  %-56s %8.2f %s\n", what, median(ours), unit);
    // The verdict divides the two medians, which need not equal the median of the per-round ratios
    // printed above.
    const double ratio = median(ours) / median(theirs);
    printf("  ratio %.2f (goal >= %.1f: %s)\n", ratio, goal, ratio >= goal ? "met" : "not met");
}

void reorderFigures(int rounds) {
    const size_t bytes = size_t(4) * kW * kH;
    Bytes src(bytes), dst(bytes);
    // 131 is odd, so the low byte runs through all 256 values before it repeats; the shifted term
    // moves the pattern on by one every 4096 bytes.
    for (size_t i = 0; i < bytes; i++) src[i] = uint8_t(i * 131 + (i >> 12));
    const int perRound = 40;
    std::vector<double> ours, theirs;
    for (int r = 0; r < rounds; r++)
        for (int side = 0; side < 2; side++) {
            // Even rounds start with ours and odd rounds with the reference: for r = 1, side 0
            // compares true with false, so memcpy goes first. A slow drift of the machine then
            // falls on both sides.
            const bool doOurs = (side == 0) == (r % 2 == 0);
            const auto t0 = Clock::now();
            for (int i = 0; i < perRound; i++) {
                if (doOurs) {
                    (void)qorx::reorderVideoPixels(src.data(), dst.data(), kW, kH, 2);
                } else {
                    memcpy(dst.data(), src.data(), bytes);
                }
                src[size_t(i)] ^= dst[bytes - 1 - size_t(i)];  // keeps the work from being elided
            }
            (doOurs ? ours : theirs).push_back(double(bytes) * perRound / seconds(t0) / 1e9);
        }
    printf("reorder 1920x1080 (layout 2, %zu bytes a frame)\n", bytes);
    printRatio("qorcx: reorderVideoPixels (ARGBShuffle)", ours, theirs, "GB/s", 0.5);
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number; the lower bound of 1 leaves each side at least
    // one figure for the medians.
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    reorderFigures(rounds);

    qortest::TempDir dir;
    qortest::H264StreamOptions o;
    o.width = kW;
    o.height = kH;
    o.frames = 30;
    const std::string file = dir.file("s.h264");
    if (!qortest::makeH264Stream(file, o)) {
        fprintf(stderr, "ffmpeg did not make the stream\n");
        return 1;
    }
    // Each access unit becomes one frame packet for our side and one VideoDecodeFrame call for the
    // reference, so both decode identical bytes.
    const std::vector<std::string> units = qortest::splitAccessUnits(qortest::readFile(file));

    // Two 1920x1080 windows side by side, so that neither covers the other.
    qortest::XvfbServer xvfb;
    if (!startQorxBenchHost(xvfb, "3840x1080x24")) return 1;
    (void)qorx::chooseHostVisual(qorx::gpXio);
    qorx::ShadowScreenOps ops{};
    qorx::fillShadowScreenOps(&ops);
    // The global keeps the address of a local, so ops has to stay in scope until the resources are
    // freed at the end of main.
    qorx::shadowScreenOps = &ops;
    VideoInitDecodeSupport(nullptr, 0);
    // Set before either decoder exists: ours is made by the create packet below and the
    // reference's further down, so both are created under the same option.
    VideoCodecSetStringOption(VIDEO_STRING_OPTION_DECODER_HWTYPE, "nohw");
    qortest::RecordingPio pio;
    SharedPio = pio.pio();
    xdt.wm = 1;
    // The order matters, since packets name ids that earlier ones made: the window needs the root,
    // and the video stream needs the window.
    qortest::dispatchPackets(
        pio.pio(),
        {pl::Writer().u32(kRoot).u8(0).u16(0).u16(0).u16(3840).u16(1080).u8(24).packet(1),
         pl::createSubwindow(kWin, kRoot, 24, 0, 0, kW, kH),
         pl::Writer().u32(kWin).packet(59), pl::Writer().u32(kGC).u8(24).u32(0).packet(3),
         pl::proxyVideoCreate(kWin, VIDEO_CODEC_FFMPEG, SUBSAMP_420, kW, kH)});
    if (qortest::lastErrorResult(pio.requests) != 0) {
        // Prints bytes 5 and 6 of the matching recorded requests; the size test comes first so
        // that those reads stay in bounds.
        for (const auto& r : pio.requests)
            if (r.size() > 6 && r[1] == 89) fprintf(stderr, "slot %d refused with %d\n", r[5], r[6]);
        return 1;
    }
    // Packets are built ahead of the clock, so assembling them costs our side no measured time.
    std::vector<pl::Packet> frames;
    for (const std::string& u : units) frames.push_back(pl::proxyVideoFrame(kWin, kGC, Bytes(u.begin(), u.end())));

    xcb_connection_t* xc = xcb_connect(xvfb.display().c_str(), nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(xc)).data;
    const uint32_t theirs = xcb_generate_id(xc), gc = xcb_generate_id(xc);
    xcb_create_window(xc, 24, theirs, screen->root, kW, 0, kW, kH, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    xcb_map_window(xc, theirs);
    xcb_create_gc(xc, gc, theirs, 0, nullptr);
    // The two sides use separate connections and a round trip settles just its own, so both are
    // needed before the timing starts.
    syncXcb(xc);
    hostRoundTrip();
    VideoDecodeContextPtr ref = VideoCreateDecodeContext(VIDEO_CODEC_FFMPEG, kW, kH, SUBSAMP_420);
    if (!ref) return 1;

    // Kept for the restore at the end and for the label. The reference branch does not read
    // pixel_layout, so forcing it leaves that side's own steps as they were.
    const uint32_t nativeLayout = qorx::gpXio->pixel_layout;
    for (uint32_t layout : {nativeLayout, 2u}) {
        qorx::gpXio->pixel_layout = layout;
        std::vector<double> ours, ref_;
        int failures = 0;
        for (int r = 0; r < rounds; r++)
            for (int side = 0; side < 2; side++) {
                const bool doOurs = (side == 0) == (r % 2 == 0);
                const auto t0 = Clock::now();
                for (size_t i = 0; i < frames.size(); i++) {
                    if (doOurs) {
                        qortest::dispatchPackets(pio.pio(), {frames[i]});
                        hostRoundTrip();
                        // The record is cleared after each frame, so one refusal is counted once
                        // and the list does not grow over the rounds.
                        failures += qortest::lastErrorResult(pio.requests) != 0;
                        pio.requests.clear();
                    } else {
                        VideoDecodeFrameRec f{};
                        if (VideoDecodeFrame(ref, reinterpret_cast<const uint8_t*>(units[i].data()),
                                             uint32_t(units[i].size()), &f, 0) != VDEC_SUCCESS) {
                            failures++;
                            continue;
                        }
                        // Bands of rows within the core request size (no BIG-REQUESTS in xcb_put_image).
                        const uint32_t rowsPerBand = (262140 - 24) / (4u * f.width);
                        // At 1920 pixels a row takes 7680 bytes, so a band holds 262116 / 7680 =
                        // 34 rows. A 1080-row frame goes out as 31 full bands and a last one of 26
                        // rows, which the min below cuts to size.
                        for (uint32_t y = 0; y < f.height; y += rowsPerBand) {
                            const uint32_t rows = std::min<uint32_t>(rowsPerBand, f.height - y);
                            xcb_put_image(xc, XCB_IMAGE_FORMAT_Z_PIXMAP, theirs, gc, f.width, uint16_t(rows), 0,
                                          int16_t(y), 0, 24, 4 * f.width * rows, f.rgbbuf + size_t(4) * f.width * y);
                        }
                        // The pixels belong to the caller after a successful decode. xcb has
                        // copied or written the data when xcb_put_image returns, so they can go
                        // before the round trip.
                        free(f.rgbbuf);
                        syncXcb(xc);
                    }
                }
                (doOurs ? ours : ref_).push_back(double(frames.size()) / seconds(t0));
            }
        printf("frames 1920x1080 H.264, %zu frames a round, host layout %u%s%s\n", frames.size(), layout,
               layout == nativeLayout ? " (Xvfb's own: no reorder)" : " (forced: reordered)",
               failures ? ", SOME FRAMES FAILED" : "");
        printRatio("qorcx: VideoFrame packets (decode, reorder, put)", ours, ref_, "frames/s", 0.9);
    }
    printLoadAverage();

    VideoDestroyDecodeContext(ref);
    // The native layout goes back and SharedPio lets go of the local recorder before the resources
    // are freed; the host display is released last.
    qorx::gpXio->pixel_layout = nativeLayout;
    SharedPio = nullptr;
    qorx::FreeAllResources();
    xcb_disconnect(xc);
    qorx::releaseHostDisplay();
    return 0;
}

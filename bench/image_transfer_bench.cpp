// Image transfer figures, each set beside its reference in the same run, rounds
// interleaved (median and range of the rounds, and the per-round ratio):
//   PutImage of a depth-24 image (plain and zlib-deflated tight payloads, 500 x 500
//   and 1920 x 1080) into a pixmap through plovaDispatchBatch over the device screen
//   (decode, cache, draw; no socket), against an Xvfb this program starts executing
//   xcb_put_image of the same raster (timed to the reply of a final round trip), and
//   against memcpy of the raster, and beside the tight decoder alone (its share of
//   the handler's time) and, for zlib payloads, beside zlib's inflate alone of the same
//   payload into a buffer it keeps (the floor of any decoder of that payload): images/s;
//   GetImage of 500 x 500 pixels answered tight-encoded (read, row packing, encoding,
//   the answer built and handed to a send step that drops it), against tightImage
//   alone on the same packed rows.
//
//   bench_image_transfer_bench [rounds]
// With QOR_BENCH_NO_CACHE set the image memory cache is off, which shows what keeping
// every decoded image costs (each image then lands in memory that is not in cache);
// with QOR_BENCH_NO_AHEAD set no image is decoded ahead on worker threads, which shows
// the handler on one thread.
// bench-libs: qor_ddx qor_engine_x qor_engine qor_test_support PkgConfig::XCB PkgConfig::ZLIB
#include <xcb/xcb.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "handler_server.h"
#include "ddx/handlers/client.h"
#include "ddx/handlers/image_ahead.h"
#include "ddx/handlers/images.h"
#include "ddx/handlers/plova_vector.h"
#include "ddx/screen.h"
#include "engine/engine_display.h"
#include "engine/plova_handlers.h"
#include "engine/read_thread.h"
#include "engine/xstart/xstart.h"
#include "foundation/cpu_support.h"
#include "foundation/image_cache.h"
#include "media/tight_image.h"
#include "plova_batches.h"
#include "round_timer.h"
#include "support/plova_dispatch.h"
#include "support/plova_twin.h"
#include "support/xvfb_server.h"
#include "support/zlib_payload.h"
#include "xserver/include/ddx_hooks.h"
#include "xserver/include/dixstruct.h"
#include "xserver/include/resource.h"
#include "xserver/include/scrnintstr.h"
#include "xvfb_figures.h"

namespace {

namespace pl = qortest::plova;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kBase = 1u << 21;
constexpr uint32_t kRoot = kBase + 1, kPix = kBase + 2, kGC = kBase + 3, kRead = kBase + 4;

// Desktop-like content: flat panels, gradients and some fine detail.
Bytes picture(int w, int h) {
    Bytes rgb(size_t(w) * size_t(h) * 3);
    uint32_t seed = 1;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t* p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
            if ((x / 64 + y / 48) % 3 == 0) {
                p[0] = 0xee, p[1] = 0xee, p[2] = 0xec;
            } else if ((x / 64 + y / 48) % 3 == 1) {
                p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t(x + y);
            } else {
                seed = seed * 1664525u + 1013904223u;
                const uint8_t v = (seed >> 28) ? 0x20 : 0xd0;
                p[0] = p[1] = p[2] = v;
            }
        }
    return rgb;
}

// The raster Xvfb gets: 32-bit pixels, blue, green, red, x.
Bytes bgrx(const Bytes& rgb) {
    Bytes out(rgb.size() / 3 * 4);
    for (size_t i = 0; i < rgb.size() / 3; i++) {
        out[4 * i] = rgb[3 * i + 2];
        out[4 * i + 1] = rgb[3 * i + 1];
        out[4 * i + 2] = rgb[3 * i];
        out[4 * i + 3] = 0;
    }
    return out;
}

int32_t dropSend(PioPtr, const uint8_t*, int32_t length) { return length; }

void printRatio(const char* name, const std::vector<double>& mine, const std::vector<double>& theirs,
                const char* ref) {
    std::vector<double> ratio;
    for (size_t r = 0; r < mine.size(); r++) ratio.push_back(mine[r] / theirs[r]);
    const auto [lo, hi] = std::minmax_element(ratio.begin(), ratio.end());
    printf("  %-26s ours %9.1f /s  %-7s %9.1f /s  ratio median x%.2f (x%.2f .. x%.2f)\n", name, medianOf(mine), ref,
           medianOf(theirs), medianOf(ratio), *lo, *hi);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 5;
    qortest::XvfbServer xvfb;
    if (!xvfb.start({"-noreset", "-screen", "0", "1920x1080x24"})) {
        fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
    if (xcb_connection_has_error(c)) return 1;
    const xcb_window_t xroot = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;

    startHandlerServer(640, 480);
    tightInit(cpuSupport());
    InitializeClientImageCache(getenv("QOR_BENCH_NO_CACHE") ? 0 : 200, getenv("QOR_BENCH_NO_CACHE") ? 0 : 64);
    if (getenv("QOR_BENCH_NO_AHEAD")) imageAheadSetWorkers(0);
    qortest::RecordingPio pio;
    qortest::TwinScenario setup(kBase);
    setup.nameRoot(kRoot, 640, 480);
    setup.pixmap(kPix, 1920, 1080, 24);
    setup.pixmap(kRead, 500, 500, 24);
    setup.createGC(kGC, 24, qortest::TwinGC().set(0, 3));
    qortest::dispatchPackets(pio.pio(), setup.packets());
    setup.runXvfb(c, xroot);
    const uint32_t xpix = setup.xvfbSide().xid(kPix), xgc = setup.xvfbSide().xid(kGC);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

    printf("PutImage at depth 24: ours through plovaDispatchBatch (decode, cache, draw; no socket) against Xvfb\n"
           "through xcb_put_image of the same raster (to the reply of a final round trip) and against memcpy of\n"
           "the raster; %d rounds, interleaved\n",
           rounds);
    const struct {
        int w, h;
        bool zlib;
        int reps;
    } cases[] = {{500, 500, false, 40}, {500, 500, true, 40}, {1920, 1080, false, 10}, {1920, 1080, true, 10}};
    for (const auto& k : cases) {
        const Bytes rgb = picture(k.w, k.h), raster = bgrx(rgb);
        const Bytes payload = k.zlib ? qortest::zlibStream(rgb) : rgb;
        std::vector<pl::Packet> packets;
        for (int i = 0; i < k.reps; i++)
            packets.push_back(pl::Writer()
                                  .u32(kPix)
                                  .u32(i % 2 ? kGC : 0)
                                  .u16(0)
                                  .u16(0)
                                  .u16(uint16_t(k.w))
                                  .u16(uint16_t(k.h))
                                  .u8(24)
                                  .u8(k.zlib ? 0x20 : 0)
                                  .bytes(payload)
                                  .packet(20));
        Bytes sink(raster.size());
        std::vector<double> mine, theirs, copies, decodes, inflates;
        const int sides = k.zlib ? 5 : 4;
        for (int r = 0; r < rounds; r++) {
            for (int side = 0; side < sides; side++) {
                switch ((side + r) % sides) {
                    case 4: {
                        // zlib alone: the payload inflated in one call into a kept buffer.
                        Bytes out(rgb.size());
                        z_stream zs{};
                        if (inflateInit(&zs) != Z_OK) return 1;
                        inflateValidate(&zs, 0);  // as a decoder that leaves the check to the transport
                        const uint64_t t0 = GetTimeInMicros();
                        for (int i = 0; i < k.reps; i++) {
                            inflateReset(&zs);
                            zs.next_in = const_cast<Bytef*>(payload.data());
                            zs.avail_in = uInt(payload.size());
                            zs.next_out = out.data();
                            zs.avail_out = uInt(out.size());
                            if (inflate(&zs, Z_SYNC_FLUSH) != Z_STREAM_END) return 1;
                        }
                        const uint64_t t1 = GetTimeInMicros();
                        inflateEnd(&zs);
                        inflates.push_back(k.reps / (double(t1 - t0) / 1e6));
                        break;
                    }
                    case 3: {
                        // The tight decoder alone, into a raster of its caller's.
                        Bytes copy = payload;
                        const uint64_t t0 = GetTimeInMicros();
                        for (int i = 0; i < k.reps; i++) {
                            TIGHT t{};
                            t.width = uint32_t(k.w);
                            t.height = uint32_t(k.h);
                            t.depth = 24;
                            t.format = tightBGRX;
                            t.flag = k.zlib ? 0x20 : 0;
                            t.data = copy.data();
                            t.size = copy.size();
                            t.rdata = sink.data();
                            t.rsize = uint32_t(sink.size());
                            if (!untightImage(&t)) return 1;
                            tightReset(&t);
                        }
                        const uint64_t t1 = GetTimeInMicros();
                        decodes.push_back(k.reps / (double(t1 - t0) / 1e6));
                        break;
                    }
                    case 0: {
                        Plovabatch* b = batchOf(packets);
                        const uint64_t t0 = GetTimeInMicros();
                        plovaDispatchBatch(pio.pio(), b);
                        const uint64_t t1 = GetTimeInMicros();
                        delete b;
                        mine.push_back(k.reps / (double(t1 - t0) / 1e6));
                        break;
                    }
                    case 1: {
                        const uint64_t t0 = GetTimeInMicros();
                        for (int i = 0; i < k.reps; i++)
                            xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, xpix, xgc, uint16_t(k.w), uint16_t(k.h), 0, 0, 0,
                                          24, uint32_t(raster.size()), raster.data());
                        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
                        const uint64_t t1 = GetTimeInMicros();
                        theirs.push_back(k.reps / (double(t1 - t0) / 1e6));
                        break;
                    }
                    default: {
                        const uint64_t t0 = GetTimeInMicros();
                        for (int i = 0; i < k.reps; i++) {
                            memcpy(sink.data(), raster.data(), raster.size());
                            asm volatile("" : : "r"(sink.data()) : "memory");
                        }
                        const uint64_t t1 = GetTimeInMicros();
                        copies.push_back(k.reps / (double(t1 - t0) / 1e6));
                        break;
                    }
                }
            }
        }
        char name[64];
        snprintf(name, sizeof name, "%s %d x %d", k.zlib ? "zlib" : "plain", k.w, k.h);
        printRatio(name, mine, theirs, "Xvfb");
        printRatio(name, mine, copies, "memcpy");
        printRatio(name, mine, decodes, "decode");
        if (k.zlib) printRatio(name, mine, inflates, "inflate");
    }

    // GetImage 500 x 500 with its tight-encoded answer against tightImage alone.
    {
        const Bytes rgb = picture(500, 500);
        qortest::dispatchPackets(pio.pio(), {pl::Writer()
                                                 .u32(kRead)
                                                 .u32(0)
                                                 .u16(0)
                                                 .u16(0)
                                                 .u16(500)
                                                 .u16(500)
                                                 .u8(24)
                                                 .u8(0)
                                                 .bytes(rgb)
                                                 .packet(20)});
        _Pio quiet;
        memset(static_cast<void*>(&quiet), 0, sizeof quiet);
        quiet.state = PIO_STATE_PLOVA;
        quiet.send = dropSend;
        const Bytes request = pl::Writer().u32(kRead).u16(0).u16(0).u16(500).u16(500).u16(7).packet(21).payload;
        Bytes rows = rgb;
        std::vector<RoundSide> sides;
        sides.push_back({"tightImage alone", [&] {
                             TIGHT t{};
                             t.width = 500;
                             t.height = 500;
                             t.depth = 24;
                             t.format = tightRGB;
                             t.flag = 0x21;
                             t.rdata = rows.data();
                             t.rsize = uint32_t(rows.size());
                             t.canModifyBits = 1;
                             (void)tightImage(&t);
                             t.rdata = nullptr;
                             tightReset(&t);
                         }, {}});
        sides.push_back({"GetImage handler", [&] {
                             (void)plGetImage(&quiet, request.data(), uint32_t(request.size()), 0, 0);
                         }, {}});
        runRounds(sides, rounds, 20);
        printRounds("GetImage 500 x 500 at depth 24, tight-encoded answer, against tightImage on the same rows",
                    sides, 1e6, "ms");
    }
    printLoadAverage();
    if (!pio.requests.empty()) {
        fprintf(stderr, "our side answered with %zu reports\n", pio.requests.size());
        return 1;
    }
    InitializeClientImageCache(0, 0);
    xcb_disconnect(c);
    plovaInstallHandlerLayer(nullptr);
    return 0;
}

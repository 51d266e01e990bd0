// qorcx's image transfer against plain xcb on the same private Xvfb (640x480 would
// clip: the screen is 1920x1080x24), in interleaved rounds:
//   put 1920x1080   tight images of depth 24 (a desktop-like picture: flat areas,
//                   text-like strokes, a gradient; palette-free, zlib) dispatched
//                   as PutImage packets through plovaDispatchBatch (decode, cache,
//                   host PutImage), against xcb_put_image of the decoded raster;
//                   each image ended by a round trip; images/s, goal >= 0.8x.
//                   x11perf -putimage500 on the same Xvfb printed beside.
//   read 500x500    GetImage packets answered (host GetImage, conversion to red,
//                   green, blue, the tight encoder, the answer), against
//                   xcb_get_image of the same area and the bare tight encoder of its
//                   pixels; ms a read, goal at most 1.2x.
// Usage: bench_qorx_images_bench [rounds]
// bench-libs: qorx_engine qorx_translate qorx_display qor_engine qor_media qor_test_support qor_foundation PkgConfig::XCB

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cmdline.h"
#include "engine/desktop.h"
#include "engine/plova_handlers.h"
#include "foundation/image_cache.h"
#include "media/tight_image.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/visual_map.h"
#include "proxy/display/xio_connection.h"
#include "proxy/engine/host_prepare.h"
#include "proxy/engine/qorx_handlers.h"
#include "proxy/translate/images.h"
#include "support/plova_dispatch.h"
#include "support/xvfb_server.h"
#include "xvfb_figures.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kW = 1920, kH = 1080, kRW = 500, kRH = 500;

double seconds(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

// Works on its own copy, so the caller's samples stay in round order. An even count averages the
// two middle values: 1, 2, 3, 10 gives 2.5. No samples give 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// A desktop-like picture in red, green, blue; `flat` leaves out the gradient, so
// that the picture has few colours (the palette form).
Bytes picture(int seed, bool flat) {
    Bytes rgb(size_t(kW) * kH * 3);
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++) {
            uint8_t* p = rgb.data() + (size_t(y) * kW + x) * 3;
            if (x < 600 && !flat) {  // a gradient
                // The casts wrap modulo 256: with seed 120 and x 599 the red sum is 319, stored as
                // 63. Green and blue stay within a byte, at most 215 and 239.
                p[0] = uint8_t(x / 3 + seed), p[1] = uint8_t(y / 5), p[2] = uint8_t((x + y) / 7);
            } else if ((y % 16 < 11) && ((x * 7 + y * 3 + seed) % 13 < 3)) {  // strokes
                p[0] = p[1] = p[2] = 0x20;
            } else {
                // Blue drops by 4 every 90 rows, from 240 down to 196 at the bottom. That makes 12
                // backgrounds, so a flat picture has 13 colours with the stroke grey.
                p[0] = 0xF0, p[1] = 0xF0, p[2] = uint8_t(0xF0 - (y / 90) * 4);
            }
        }
    return rgb;
}

// The flag has to stay with its payload: both decodeForHost and the PutImage packet hand it on
// together with the bytes.
struct Encoded {
    uint8_t flag;
    Bytes payload;
};
// Takes the picture by value because canModifyBits is set: whatever the encoder does to the raster
// happens to this copy.
Encoded encode(Bytes rgb) {
    TIGHT t{};
    t.width = kW, t.height = kH, t.depth = 24, t.format = tightRGB, t.flag = 0x21;
    t.rdata = rgb.data();
    t.rsize = uint32_t(rgb.size());
    t.canModifyBits = 1;
    (void)tightImage(&t);
    // The flag is read back from t after encoding, not assumed to be still 0x21, and the bytes are
    // copied out before tightReset.
    Encoded e{uint8_t(t.flag), Bytes(t.data, t.data + t.size)};
    tightReset(&t);
    return e;
}

// The payload decoded as the reference draws it: 32-bit pixels of the host's layout.
Bytes decodeForHost(const Encoded& e) {
    Bytes payload = e.payload;
    TIGHT t{};
    t.width = kW, t.height = kH, t.depth = 24, t.format = tightBGRX, t.flag = e.flag;
    t.data = payload.data();
    t.size = payload.size();
    Bytes out;
    // A payload that does not decode leaves the raster empty. A full one, at 4 bytes a pixel, is
    // 1920 * 1080 * 4 = 8294400 bytes.
    if (untightImage(&t)) out.assign(t.rdata, t.rdata + t.rsize);
    tightReset(&t);
    return out;
}

qortest::plova::Packet putPacket(uint32_t drawable, const Encoded& e) {
    return qortest::plova::Writer().u32(drawable).u32(0).u16(0).u16(0).u16(kW).u16(kH).u8(24).u8(e.flag).bytes(e.payload).packet(20);
}

void syncXio() {
    // GetInputFocus written out by hand: opcode 43, an unused byte, then the length 1 (in units of
    // 4 bytes) in little-endian order. The server answers a connection's requests in order, so its
    // reply means the earlier ones were processed.
    static const uint8_t req[4] = {43, 0, 1, 0};
    (void)qorx::gpXio->sendWait(qorx::gpXio, req, 4);
}
// The same barrier on the reference's connection. Each side needs its own, as a reply on one
// connection says nothing about requests queued on the other.
void syncXcb(xcb_connection_t* c) { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

// The delete function for pixmap records. The host id is read before the record is freed, since it
// is the return value; no request goes to the server from here.
uint32_t freeRecord(void* value, uint32_t) {
    const uint32_t host = static_cast<qorx::ShadowResource*>(value)->host_id;
    free(value);
    return host;
}

}  // namespace

// Prepares both clients, times the puts of both picture kinds, then the reads from the pixmaps
// those puts filled. Status 1 means that the setup failed; a missed goal is only printed.
int main(int argc, char** argv) {
    // Text that is not a number gives 0 from atoi and is raised to 1 round. The default is odd, so
    // the median is a round that was really measured.
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    // The pixel kernels the programs install when they load their settings.
    tightInit(kpzCpuSupport(nullptr));
    qortest::XvfbServer xvfb;
    if (!xvfb.start({"-noreset", "-screen", "0", "1920x1080x24"})) {
        fprintf(stderr, "Xvfb did not start\n%s", xvfb.log().c_str());
        return 1;
    }
    // Set before prepareHostDisplay, which is passed no display name, only a place for its error
    // text.
    pszDisplay = strdup(xvfb.display().c_str());
    std::string error;
    if (qorx::prepareHostDisplay(&error) != 1) {
        fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    (void)qorx::chooseHostVisual(qorx::gpXio);
    // The mask covers the low 21 bits; the pixmap id 0x200001 used below has the next bit set as
    // well.
    qorx::setRemoteIdMask(0x1FFFFF);
    qorx::setDeleteType(qorx::RES_PIXMAP, freeRecord);
    qorx::qorxInstallHandlerLayer();
    InitializeClientImageCache(1000, 500);
    qortest::RecordingPio pio;
    SharedPio = pio.pio();

    if (!qorx::createHostPixmap(0x200001, kW, kH, 24)) return 1;
    xcb_connection_t* xc = xcb_connect(xvfb.display().c_str(), nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(xc)).data;
    const uint32_t theirs = xcb_generate_id(xc), gc = xcb_generate_id(xc);
    xcb_create_pixmap(xc, 24, theirs, screen->root, kW, kH);
    xcb_create_gc(xc, gc, theirs, 0, nullptr);
    // Both connections are brought up to date here, so that making the pixmaps is not counted in
    // the first timed run.
    syncXcb(xc);
    syncXio();

    // Eight puts go twice through the four images, so the second half of each turn repeats
    // payloads already sent in the first.
    const int perRound = 8;
    for (bool flat : {false, true}) {
        std::vector<Encoded> images;
        std::vector<Bytes> rasters;
        for (int i = 0; i < 4; i++) {
            images.push_back(encode(picture(i * 40, flat)));
            rasters.push_back(decodeForHost(images.back()));
        }
        printf("put 1920x1080 depth 24, %s: %zu-byte tight payloads (flag 0x%02x), %zu-byte rasters\n",
               flat ? "few colours" : "with a gradient", images[0].payload.size(), images[0].flag, rasters[0].size());
        // The decoding alone, for the reading of the put figures.
        std::vector<double> decodeMs, oursRate, theirsRate;
        for (int r = 0; r < rounds; r++) {
            const auto t0 = Clock::now();
            for (const Encoded& e : images) (void)decodeForHost(e);
            decodeMs.push_back(seconds(t0) * 1000 / double(images.size()));
        }
        for (int r = 0; r < rounds; r++) {
            for (int side = 0; side < 2; side++) {
                // Even rounds start with our side, odd ones with the reference, so a drift of the
                // machine's speed does not always favour the same side.
                const bool doOurs = (side == 0) == (r % 2 == 0);
                const auto t0 = Clock::now();
                for (int i = 0; i < perRound; i++) {
                    if (doOurs) {
                        // The packet is built inside the timed span, so copying the payload into
                        // it counts towards our time.
                        qortest::dispatchPackets(pio.pio(), {putPacket(0x200001, images[size_t(i) % images.size()])});
                        syncXio();
                    } else {
                        const Bytes& b = rasters[size_t(i) % rasters.size()];
                        // The raster is far beyond the 262140 bytes of a core request, so xcb has
                        // to send it with the longer length field of BIG-REQUESTS.
                        xcb_put_image(xc, XCB_IMAGE_FORMAT_Z_PIXMAP, theirs, gc, kW, kH, 0, 0, 0, 24,
                                      uint32_t(b.size()), b.data());
                        syncXcb(xc);
                    }
                }
                (doOurs ? oursRate : theirsRate).push_back(perRound / seconds(t0));
            }
            // Emptied outside both timed spans. The reads below take the last entry of this list
            // as their answer, so nothing from the puts may remain.
            pio.requests.clear();
        }
        printf("  ratio by round:");
        // Each round adds one rate to either list, so the same index pairs two runs made next to
        // each other.
        for (size_t r = 0; r < oursRate.size(); r++) printf(" %.2f", oursRate[r] / theirsRate[r]);
        printf("\n");
        // A ratio of medians, not the median of the ratios printed above. These are rates, so
        // higher is better: 40 against 50 images/s gives 0.80 and meets the goal.
        const double putRatio = median(oursRate) / median(theirsRate);
        printf("  %-52s %8.1f images/s\n", "reference: xcb_put_image of the decoded raster", median(theirsRate));
        printf("  %-52s %8.1f images/s\n", "qorcx: PutImage packets (decode, cache, put)", median(oursRate));
        printf("  ratio %.2f (goal >= 0.8: %s)\n", putRatio, putRatio >= 0.8 ? "met" : "not met");
        printf("  %-52s %8.2f ms an image\n", "of which the bare decoder (untightImage, a copy out)", median(decodeMs));
    }
    const std::string rate = x11perfRate(xvfb.display(), "-putimage500");
    printf("  x11perf -putimage500 on the same Xvfb: %s\n", rate.empty() ? "(not run)" : rate.c_str());

    // Both pixmaps now hold the last image put, the fourth of the few-colours set, so the two
    // sides read and encode the same pixels.
    std::vector<double> oursRead, theirsRead;
    // Reads: a 500 x 500 area of the drawn picture.
    const int reads = 16;
    uint16_t seq = 0;
    size_t answerBytes = 0;
    for (int r = 0; r < rounds; r++) {
        for (int side = 0; side < 2; side++) {
            const bool doOurs = (side == 0) == (r % 2 == 0);
            const auto t0 = Clock::now();
            for (int i = 0; i < reads; i++) {
                // The area moves with each read but stays inside the pixmap: at i = 15 it starts
                // at 1055, 265 and ends at 1555, 765.
                const int16_t x = int16_t(500 + 37 * i), y = int16_t(100 + 11 * i);
                if (doOurs) {
                    const qortest::plova::Packet p =
                        qortest::plova::Writer().u32(0x200001).u16(uint16_t(x)).u16(uint16_t(y)).u16(kRW).u16(kRH).u16(++seq).u8(0).packet(21);
                    qortest::dispatchPackets(pio.pio(), {p});
                    syncXio();
                    // Only the size of the latest answer is kept for the printout; 0 there means
                    // that the last read recorded none.
                    answerBytes = pio.requests.empty() ? 0 : pio.requests.back().size();
                    pio.requests.clear();
                } else {
                    xcb_get_image_reply_t* rep = xcb_get_image_reply(
                        xc, xcb_get_image(xc, XCB_IMAGE_FORMAT_Z_PIXMAP, theirs, x, y, kRW, kRH, ~0u), nullptr);
                    if (!rep) continue;
                    const uint8_t* d = xcb_get_image_data(rep);
                    Bytes rgb(size_t(kRW) * kRH * 3);
                    for (size_t k = 0; k < size_t(kRW) * kRH; k++) {
                        // The server's pixels are 4 bytes in the order blue, green, red, unused,
                        // so rows have no padding and one index serves the whole area. Pixel 1
                        // takes its red from d[6] and stores it in rgb[3].
                        rgb[3 * k] = d[4 * k + 2];
                        rgb[3 * k + 1] = d[4 * k + 1];
                        rgb[3 * k + 2] = d[4 * k];
                    }
                    free(rep);
                    TIGHT t{};
                    t.width = kRW, t.height = kRH, t.depth = 24, t.format = tightRGB, t.flag = 0x21;
                    t.rdata = rgb.data();
                    t.rsize = uint32_t(rgb.size());
                    t.canModifyBits = 1;
                    (void)tightImage(&t, TightEncoderForm::HostImage);
                    tightReset(&t);
                }
            }
            (doOurs ? oursRead : theirsRead).push_back(seconds(t0) * 1000 / reads);
        }
    }

    // These are times, so lower is better and the goal is an upper bound, the reverse of the put
    // ratio.
    const double readRatio = median(oursRead) / median(theirsRead);
    printf("read 500x500 depth 24 (answers of %zu bytes)\n", answerBytes);
    printf("  %-52s %8.2f ms a read\n", "reference: xcb_get_image and the bare tight encoder", median(theirsRead));
    printf("  %-52s %8.2f ms a read\n", "qorcx: GetImage packets answered", median(oursRead));
    printf("  ratio %.2f (goal <= 1.2: %s)\n", readRatio, readRatio <= 1.2 ? "met" : "not met");
    printLoadAverage();

    // The global pointer is cleared while pio still exists, and our resources are freed before the
    // host connection is released.
    SharedPio = nullptr;
    qorx::freeImageReads();
    qorx::FreeAllResources();
    InitializeClientImageCache(0, 0);
    xcb_disconnect(xc);
    qorx::releaseHostDisplay();
    return 0;
}

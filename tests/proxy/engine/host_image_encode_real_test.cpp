// The tight encoder in its host-image form over rasters read back from Xvfb with
// GetImage: a window with a flat background and text (the palette forms) and one
// with a photo-like gradient (the packed red, green, blue form), at depth 24 in the
// server's 4-byte pixels and converted to 3-byte pixels.  Each payload decodes with
// our decoder to the colours read, its zlib layer inflates with Python's zlib to the
// same bytes as with ours, and it is never larger than the raster.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/dyna_buf.h"
#include "foundation/zlib_block.h"
#include "media/tight_image.h"
#include "support/test_util.h"
#include "support/xvfb_server.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kW = 160, kH = 96;

// The window's pixels as the server holds them (Z format, 32 bits a pixel).
Bytes readWindow(xcb_connection_t* c, xcb_window_t w) {
    xcb_get_image_reply_t* r =
        xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, kW, kH, 0xFFFFFFFF), nullptr);
    if (!r) return {};
    const uint8_t* d = xcb_get_image_data(r);
    Bytes out(d, d + xcb_get_image_data_length(r));
    free(r);
    return out;
}

// A mapped window on the root filled by `draw`, read back.
template <typename Draw>
Bytes windowRaster(xcb_connection_t* c, xcb_screen_t* s, Draw draw) {
    const xcb_window_t w = xcb_generate_id(c);
    const uint32_t bg = 0xF0F0F0;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, s->root, 0, 0, kW, kH, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      s->root_visual, XCB_CW_BACK_PIXEL, &bg);
    xcb_map_window(c, w);
    xcb_clear_area(c, 0, w, 0, 0, 0, 0);
    draw(w);
    Bytes raster = readWindow(c, w);
    xcb_destroy_window(c, w);
    xcb_flush(c);
    return raster;
}

struct Encoded {
    uint32_t flag = 0;
    Bytes payload;
};

Encoded encode(Bytes raster, uint32_t depth, tightFormat fmt) {
    TIGHT t{};
    t.width = kW, t.height = kH, t.depth = depth, t.format = fmt, t.flag = 0x21;
    t.rdata = raster.data();
    t.rsize = static_cast<uint32_t>(raster.size());
    t.canModifyBits = 1;
    EXPECT_EQ(tightImage(&t, TightEncoderForm::HostImage), 1);
    Encoded e{t.flag, Bytes(t.data, t.data + t.size)};
    tightReset(&t);
    return e;
}

bool decode(const Encoded& e, uint32_t depth, tightFormat fmt, Bytes* out) {
    TIGHT t{};
    t.width = kW, t.height = kH, t.depth = depth, t.format = fmt, t.flag = e.flag;
    Bytes payload = e.payload;
    t.data = payload.data();
    t.size = static_cast<uint32_t>(payload.size());
    const int ok = untightImage(&t);
    if (ok) out->assign(t.rdata, t.rdata + t.rsize);
    tightReset(&t);
    return ok == 1;
}

// Red, green, blue of each pixel of a raster in BGRX (4 bytes) or RGB (3 bytes).
Bytes colours(const Bytes& r, tightFormat fmt) {
    Bytes out;
    const unsigned bpp = fmt == tightRGB ? 3 : 4;
    for (size_t i = 0; i + bpp <= r.size(); i += bpp) {
        if (fmt == tightRGB) out.insert(out.end(), {r[i], r[i + 1], r[i + 2]});
        else out.insert(out.end(), {r[i + 2], r[i + 1], r[i]});
    }
    return out;
}

Bytes toRgb(const Bytes& bgrx) { return colours(bgrx, tightBGRX); }

TEST(HostImageEncode, RastersReadFromXvfbComeBack) {
    qortest::XvfbServer xvfb;
    ASSERT_TRUE(xvfb.start({"-noreset", "-screen", "0", "640x480x24"})) << xvfb.log();
    xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    ASSERT_EQ(s->root_depth, 24);

    const xcb_gcontext_t gc = xcb_generate_id(c);
    const xcb_font_t font = xcb_generate_id(c);
    xcb_open_font(c, font, 5, "fixed");
    const uint32_t values[3] = {0x202080, 0xF0F0F0, font};
    xcb_create_gc(c, gc, s->root, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND | XCB_GC_FONT, values);

    const Bytes text = windowRaster(c, s, [&](xcb_window_t w) {
        const std::string lines[] = {"File  Edit  View", "The quick brown fox", "jumps over 13 lazy dogs"};
        for (int i = 0; i < 3; i++)
            xcb_image_text_8(c, static_cast<uint8_t>(lines[i].size()), w, gc, 6, int16_t(18 + 22 * i), lines[i].c_str());
        const xcb_rectangle_t bar{0, 84, kW, 12};
        xcb_poly_fill_rectangle(c, w, gc, 1, &bar);
    });
    const Bytes photo = windowRaster(c, s, [&](xcb_window_t w) {
        Bytes img(size_t(kW) * kH * 4);
        uint32_t seed = 7;
        for (uint32_t y = 0; y < kH; y++)
            for (uint32_t x = 0; x < kW; x++) {
                seed = seed * 1103515245u + 12345u;
                uint8_t* p = &img[(size_t(y) * kW + x) * 4];
                p[0] = uint8_t(x * 255 / kW + (seed >> 28));
                p[1] = uint8_t(y * 255 / kH + (seed >> 26 & 7));
                p[2] = uint8_t((x + y) + (seed >> 24 & 15));
                p[3] = 0;
            }
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, gc, kW, kH, 0, 0, 0, 24, uint32_t(img.size()), img.data());
    });
    ASSERT_EQ(text.size(), size_t(kW) * kH * 4);
    ASSERT_EQ(photo.size(), size_t(kW) * kH * 4);

    qortest::TempDir dir;
    const struct {
        const char* name;
        const Bytes& raster;
        uint32_t wantPalette;  // the palette bit expected
    } rows[] = {{"text", text, 0x01}, {"photo", photo, 0x00}};
    for (const auto& row : rows) {
        for (tightFormat fmt : {tightBGRX, tightRGB}) {
            SCOPED_TRACE(std::string(row.name) + (fmt == tightRGB ? " rgb" : " bgrx"));
            const Bytes raster = fmt == tightRGB ? toRgb(row.raster) : row.raster;
            const Encoded e = encode(raster, 24, fmt);
            EXPECT_EQ(e.flag & 0x01, row.wantPalette);
            EXPECT_LE(e.payload.size(), raster.size());
            Bytes back;
            ASSERT_TRUE(decode(e, 24, fmt, &back));
            EXPECT_EQ(colours(back, fmt), toRgb(row.raster));
            if (e.flag & 0x20) {
                // The zlib layer is a standard stream (sync-flushed, as the decoder takes
                // it): Python inflates it to the same bytes as ours.
                const std::string in = dir.file("payload"), out = dir.file("inflated");
                ASSERT_TRUE(qortest::writeFile(in, std::string(e.payload.begin(), e.payload.end())));
                ASSERT_EQ(qortest::runCommand("python3 -c \"import sys,zlib; open(sys.argv[2],'wb').write("
                                              "zlib.decompressobj().decompress(open(sys.argv[1],'rb').read()))\" " + in + " " + out),
                          0);
                DynaBuf ours = kpzUnzip(e.payload.data(), uint32_t(e.payload.size()), uint32_t(kW) * kH * 4 + 2048);
                ASSERT_NE(ours, nullptr);
                EXPECT_EQ(qortest::readFile(out), std::string(reinterpret_cast<char*>(ours->buf), ours->len));
                kpzZipDone(ours);
            }
        }
    }
    xcb_disconnect(c);
}

}  // namespace

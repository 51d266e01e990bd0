// The watermark: its spacing, font and colour tables, the grid drawn in parts (the
// cells outside the clip skipped) equal to the grid drawn whole, and what a session
// window shows with it: the configured colour at full opacity, the server's text in
// place of the configured one once GUI_UPDATE_WATERMARK arrives, laid out as plain
// text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/session_calls.h"
#include "gui/watermark.h"
#include "window_fixture.h"

namespace {

using qortest::WindowTest;

TEST(Watermark, StepFontAndColourTables) {
    struct StepRow {
        int w, h;
        const char* size;
        int step, points;
    };
    const StepRow steps[] = {
        {1920, 1080, "xlarge", 960, 24}, {1920, 1080, "small", 240, 8},  {1920, 1080, "medium", 320, 8},
        {1920, 1080, "large", 480, 12},  {1920, 1080, nullptr, 320, 8},  {1920, 1080, "huge", 320, 8},
        {1080, 1920, "xlarge", 960, 24}, {3840, 2160, "xlarge", 1920, 48}, {3, 2, "small", 1, 8},
        {0, 0, "xlarge", 1, 8},
    };
    for (const StepRow& r : steps) {
        SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h) + " " + (r.size ? r.size : "(none)"));
        const int step = watermarkStep(r.w, r.h, r.size);
        EXPECT_EQ(step, r.step);
        EXPECT_EQ(watermarkFontPoints(0, step), r.points);
    }
    EXPECT_EQ(watermarkFontPoints(12, 960), 12);
    EXPECT_EQ(watermarkFontPoints(5, 960), 8);

    struct ColourRow {
        const char* name;
        int r, g, b;
    };
    const ColourRow colours[] = {
        {"orange", 255, 165, 0}, {"pink", 0, 0, 0},           {"", 0, 0, 0},          {nullptr, 0, 0, 0},
        {"white", 255, 255, 255}, {"light gray", 211, 211, 211}, {"dark grey", 169, 169, 169},
        {"grey", 190, 190, 190}, {"purple", 160, 32, 240},     {"brown", 165, 42, 42},
    };
    for (const ColourRow& c : colours) {
        int r = -1, g = -1, b = -1;
        watermarkColour(c.name, &r, &g, &b);
        EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{c.r, c.g, c.b})) << (c.name ? c.name : "(null)");
    }
}

// The style read from the configuration: defaults, then every key set.
TEST(Watermark, StyleFromTheConfiguration) {
    guiCfgRootSet(nullptr);
    XCONFIGsetRoot(cJSON_Parse("{}"));
    XCONFIGload();
    guiSessionCalls = GuiSessionCalls{};
    WatermarkStyle s = watermarkStyleFor(1920, 1080);
    EXPECT_DOUBLE_EQ(s.opacity, 0.3);
    EXPECT_EQ(s.text, "");
    EXPECT_EQ(s.step, 320);
    EXPECT_EQ(s.font, "Arial 8");
    EXPECT_EQ((std::vector<double>{s.red, s.green, s.blue}), (std::vector<double>{0, 0, 0}));

    guiCfgRootSet(cJSON_Parse("{\"watermarkopacity\":\"55\",\"WatermarkText\":\"Confidential\","
                              "\"WatermarkSize\":\"xlarge\",\"WatermarkFontName\":\"DejaVu Sans\"}"));
    XCONFIGsetRoot(cJSON_Parse("{\"WatermarkColor\":\"orange\"}"));
    XCONFIGload();
    s = watermarkStyleFor(1920, 1080);
    EXPECT_DOUBLE_EQ(s.opacity, 0.55);
    EXPECT_EQ(s.text, "Confidential");
    EXPECT_EQ(s.step, 960);
    EXPECT_EQ(s.font, "DejaVu Sans 24");
    EXPECT_DOUBLE_EQ(s.red, 1.0);
    EXPECT_DOUBLE_EQ(s.green, 165 / 255.0);
    EXPECT_DOUBLE_EQ(s.blue, 0.0);

    // The server's text wins over the configured one unless it is empty.
    static const char* serverText = "";
    guiSessionCalls.watermarkText = [] { return serverText; };
    EXPECT_EQ(watermarkStyleFor(1920, 1080).text, "Confidential");
    serverText = "From the server";
    EXPECT_EQ(watermarkStyleFor(1920, 1080).text, "From the server");
    guiSessionCalls = GuiSessionCalls{};
    guiCfgRootShutdown();
    XCONFIGshutdown();
}

// Drawing the grid clipped to tiles gives the same pixels as drawing it whole: the
// cells that are skipped would have drawn nothing inside the clip.
TEST(Watermark, ClippedDrawingEqualsTheWholeGrid) {
    constexpr int W = 420, H = 300;
    WatermarkStyle style;
    style.opacity = 0.8;
    style.text = "Quillo Dravel · WWW";
    style.step = 70;
    style.font = "DejaVu Sans 14";
    style.red = 0.2;
    style.green = 0.4;
    style.blue = 0.9;
    auto render = [&](int tile) {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H);
        cairo_t* cr = cairo_create(s);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        for (int y = 0; y < H; y += tile)
            for (int x = 0; x < W; x += tile) {
                cairo_save(cr);
                cairo_rectangle(cr, x, y, tile, tile);
                cairo_clip(cr);
                watermarkDraw(cr, style, W, H);
                cairo_restore(cr);
            }
        cairo_destroy(cr);
        cairo_surface_flush(s);
        std::vector<uint8_t> out(cairo_image_surface_get_data(s),
                                 cairo_image_surface_get_data(s) + size_t(cairo_image_surface_get_stride(s)) * H);
        cairo_surface_destroy(s);
        return out;
    };
    const std::vector<uint8_t> whole = render(std::max(W, H));
    const std::vector<uint8_t> tiled = render(60);
    auto nonWhite = [&](const std::vector<uint8_t>& px) {
        long n = 0;
        for (size_t i = 0; i + 3 < px.size(); i += 4) {
            uint32_t v;
            memcpy(&v, &px[i], 4);
            n += (v & 0xffffff) != 0xffffff;
        }
        return n;
    };
    // Something was drawn, and drawn the same way.
    EXPECT_GT(nonWhite(whole), 1000);
    EXPECT_TRUE(whole == tiled);
    // A step of 0 is taken as 1 and an empty text draws nothing.
    style.step = 0;
    style.text = "";
    const std::vector<uint8_t> blank = render(W);
    EXPECT_EQ(nonWhite(blank), 0);
    style.text = "W";
    EXPECT_GT(nonWhite(render(W)), 0);
}

class WatermarkWindow : public WindowTest {
protected:
    void TearDown() override {
        guiSessionCalls = GuiSessionCalls{};
        XWindowController::showwatermark = 0;
        WindowTest::TearDown();
    }

    // A white session window of W x H with the watermark configured by json (the GUI's
    // copy) and the colour name (the session configuration).
    uint64_t whiteWindow(uint64_t wid, const char* json, const char* colour) {
        guiCfgRootSet(cJSON_Parse(json));
        qortest::setEngineConfig((std::string("{\"WatermarkColor\":\"") + colour + "\"}").c_str());
        create(wid, 0, 0, W, H);
        EXPECT_TRUE(waitViewable(wid));
        qorImageData* image = qorImageDataAlloc(W, H, 0, 0, W, H);
        for (int i = 0; i < W * H; i++) qorImageDataPixels(image)[i] = 0xffffff;
        raise_signal_image(static_cast<uint32_t>(wid), image);
        tick();
        return wid;
    }

    // Waits until the window's screenshot satisfies pred; the shot's path.
    bool waitShot(uint64_t wid, const std::function<bool(const std::string&)>& pred) {
        return qortest::gtkWaitFor(
            [&] {
                qortest::gtkDrain();
                gdk_display_sync(gdk_display_get_default());
                return qortest::screenshotWindow(qortest::xidOfWid(wid), shot_) && pred(shot_);
            },
            std::chrono::seconds(20));
    }

    static constexpr int W = 400, H = 300;
    qortest::TempDir dir_;
    const std::string shot_ = dir_.file("shot.png");
};

TEST_F(WatermarkWindow, ConfiguredColourAtFullOpacityAndUnknownColoursAsBlack) {
    const char* json =
        "{\"WatermarkShow\":1,\"WatermarkOpacity\":100,\"WatermarkText\":\"MMMM\",\"WatermarkFontSize\":40}";
    const qortest::Rgb orange{255, 165, 0}, black{0, 0, 0};
    const uint64_t a = whiteWindow(0x600001, json, "orange");
    EXPECT_TRUE(waitShot(a, [&](const std::string& p) { return qortest::countColour(p, orange) > 100; }));
    EXPECT_EQ(qortest::countColour(shot_, black), 0);
    qorgtkDestroyWindow(a);

    const uint64_t b = whiteWindow(0x600002, json, "pink");
    EXPECT_TRUE(waitShot(b, [&](const std::string& p) { return qortest::countColour(p, black) > 100; }));
    EXPECT_EQ(qortest::countColour(shot_, orange), 0);
    qorgtkDestroyWindow(b);

    // Without "WatermarkShow" nothing is drawn over the window's pixels.
    const uint64_t c = whiteWindow(0x600003, "{\"WatermarkOpacity\":100,\"WatermarkText\":\"MMMM\"}", "orange");
    EXPECT_TRUE(waitShot(c, [&](const std::string& p) { return qortest::countColour(p, {255, 255, 255}) == W * H; }));
}

TEST_F(WatermarkWindow, TheServersTextReplacesTheConfiguredOneAsPlainText) {
    static std::string serverText;
    serverText.clear();
    guiSessionCalls.watermarkText = [] { return serverText.c_str(); };
    const qortest::Rgb orange{255, 165, 0};
    const uint64_t wid =
        whiteWindow(0x600004, "{\"WatermarkShow\":1,\"WatermarkOpacity\":100,\"WatermarkFontSize\":30}", "orange");
    // No text anywhere: the window stays white.
    ASSERT_TRUE(waitShot(wid, [&](const std::string& p) { return qortest::countColour(p, {255, 255, 255}) == W * H; }));

    // The server's text, once the pump carries out GUI_UPDATE_WATERMARK.
    serverText = "<b>x</b>";
    raise_signal(GUI_UPDATE_WATERMARK);
    tick();
    ASSERT_TRUE(waitShot(wid, [&](const std::string& p) { return qortest::countColour(p, orange) > 50; }));
    const std::string fromServer = dir_.file("server.png");
    ASSERT_EQ(rename(shot_.c_str(), fromServer.c_str()), 0);

    // The same text configured draws the same pixels; the markup's bare text does not
    // (the text is never taken as markup).
    struct Row {
        const char* text;
        bool same;
    };
    for (const Row& r : {Row{"<b>x</b>", true}, Row{"x", false}}) {
        serverText.clear();
        const std::string json = std::string("{\"WatermarkShow\":1,\"WatermarkOpacity\":100,\"WatermarkFontSize\":30,"
                                             "\"WatermarkText\":\"") + r.text + "\"}";
        guiCfgRootSet(cJSON_Parse(json.c_str()));
        UpdateWatermarkText();
        EXPECT_TRUE(waitShot(wid, [&](const std::string& p) {
            const long ae = qortest::compareAE(p, fromServer);
            return r.same ? ae == 0 : ae > 0;
        })) << r.text;
    }
}

}  // namespace

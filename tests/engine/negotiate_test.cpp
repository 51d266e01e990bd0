// The QueryDesktop request and the reading of its reply: the configuration block's
// length rules, deflated blocks, and blocks that cannot be used.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/desktop.h"
#include "engine/gui_calls.h"
#include "engine/negotiate.h"
#include "engine/window_cfg.h"
#include "engine/xconfig.h"
#include "foundation/log.h"
#include "media/video_codec.h"

namespace {

std::vector<uint8_t> deflate(const std::string& text) {
    uLongf n = compressBound(text.size());
    std::vector<uint8_t> out(n);
    EXPECT_EQ(compress2(out.data(), &n, reinterpret_cast<const Bytef*>(text.data()), text.size(), 6), Z_OK);
    out.resize(n);
    return out;
}

// A reply frame: header with status, flags and J, then the block padded to L words
// (L given, or the block's padded length).
std::vector<uint8_t> frame(uint8_t status, uint32_t flags, const std::vector<uint8_t>& block, int64_t j = -1,
                           int64_t words = -1) {
    const uint32_t l = words >= 0 ? uint32_t(words) : uint32_t((block.size() + 3) / 4);
    const uint32_t jj = j >= 0 ? uint32_t(j) : uint32_t(block.size());
    std::vector<uint8_t> f(32, 0);
    f[0] = 1;
    f[1] = status;
    memcpy(&f[4], &l, 4);
    memcpy(&f[8], &flags, 4);
    memcpy(&f[16], &jj, 4);
    // Grown and copied rather than inserted: GCC 12 misreads the bounds of an insert at -O2.
    f.resize(32 + size_t{l} * 4, 0);
    if (!block.empty()) memcpy(f.data() + 32, block.data(), std::min(block.size(), size_t{l} * 4));
    return f;
}

std::vector<uint8_t> bytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST(QueryDesktop, RequestBytes) {
    uint8_t out[NEGOTIATE_QUERY_DESKTOP_LEN];
    memset(out, 0xAA, sizeof out);
    queryDesktopBuildRequest(out);
    const uint8_t want[] = {128, 1, 2, 0, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(out, want, sizeof want), 0);
}

TEST(QueryDesktop, ConfigurationFromTheReply) {
    const std::string json = R"({"Width": 1280, "Height": 800, "ConnectionTimeout": 7})";
    struct Case {
        const char* what;
        std::vector<uint8_t> f;
        bool accepted;
        int width;  // 0: no configuration
    };
    std::vector<uint8_t> padded = bytesOf(json + "   garbage");
    const Case cases[] = {
        {"plain", frame(1, 0, bytesOf(json)), true, 1280},
        {"deflated", frame(7, QUERY_DESKTOP_DEFLATED, deflate(json)), true, 1280},
        // J past 4L: only the 4L bytes count (here the object stays cut: no configuration).
        {"J beyond the block", frame(1, 0, bytesOf(json), 4000, 4), true, 0},
        // J under the block: what follows the object is not read.
        {"J cuts the padding", frame(1, 0, padded, json.size()), true, 1280},
        {"refused", frame(0, 0, bytesOf(json)), false, 1280},
        {"not JSON", frame(1, 0, bytesOf("{nope")), true, 0},
        {"not an object", frame(1, 0, bytesOf("[1,2]")), true, 0},
        {"corrupt deflate", frame(1, QUERY_DESKTOP_DEFLATED, bytesOf("\x78\x9c\xff\xff garbage")), true, 0},
        {"L of 0", frame(1, 0, {}, 50, 0), true, 0},
    };
    for (const Case& c : cases) {
        QueryDesktopReply r;
        ASSERT_TRUE(queryDesktopReadReply(WireCursor(c.f.data(), c.f.size()), &r)) << c.what;
        EXPECT_EQ(r.accepted, c.accepted) << c.what;
        cJSON* cfg = queryDesktopConfig(r);
        if (c.width) {
            ASSERT_NE(cfg, nullptr) << c.what;
            EXPECT_EQ(cJSON_GetObjectItem(cfg, "Width")->valueint, c.width) << c.what;
        } else {
            EXPECT_EQ(cfg, nullptr) << c.what;
        }
        cJSON_Delete(cfg);
    }
    // A frame shorter than its extra length says is refused.
    std::vector<uint8_t> f = frame(1, 0, bytesOf(json));
    f.resize(f.size() - 4);
    QueryDesktopReply r;
    EXPECT_FALSE(queryDesktopReadReply(WireCursor(f.data(), f.size()), &r));
    EXPECT_FALSE(queryDesktopReadReply(WireCursor(f.data(), 31), &r));
}

TEST(QueryDesktop, InflatedConfigurationIsCapped) {
    // 70 MiB of spaces inside a valid object deflate to a small block; the inflated
    // text passes the cap, so no configuration is made.
    std::string big = "{\"Width\": 1," + std::string(70u << 20, ' ') + "\"Height\": 2}";
    std::vector<uint8_t> f = frame(1, QUERY_DESKTOP_DEFLATED, deflate(big));
    QueryDesktopReply r;
    ASSERT_TRUE(queryDesktopReadReply(WireCursor(f.data(), f.size()), &r));
    EXPECT_EQ(queryDesktopConfig(r), nullptr);
    // Under the cap the same shape is read.
    std::string fits = "{\"Width\": 1," + std::string(1u << 20, ' ') + "\"Height\": 2}";
    f = frame(1, QUERY_DESKTOP_DEFLATED, deflate(fits));
    ASSERT_TRUE(queryDesktopReadReply(WireCursor(f.data(), f.size()), &r));
    cJSON* cfg = queryDesktopConfig(r);
    ASSERT_NE(cfg, nullptr);
    EXPECT_EQ(cJSON_GetObjectItem(cfg, "Height")->valueint, 2);
    cJSON_Delete(cfg);
}

TEST(RegisterDevice, RequestFormsAroundThePayload) {
    struct Case {
        uint32_t payload;
        bool big;
        uint32_t words;
    };
    // Words of the whole request: 4 header bytes (8 in the big form) and the padded
    // payload.  0xFFFF words is the last of the short form.
    const Case cases[] = {
        {0, false, 1}, {1, false, 2}, {4, false, 2}, {5, false, 3},
        {0xFFFE * 4, false, 0xFFFF}, {0xFFFE * 4 + 1, true, 0x10001}, {0xFFFF * 4, true, 0x10001},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> payload(c.payload, 0x5A);
        DynaBuf b = registerDeviceBuildRequest(payload.data(), c.payload);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(b->len, c.words * 4) << c.payload;
        EXPECT_EQ(b->buf[0], 128);
        EXPECT_EQ(b->buf[1], 2);
        uint16_t shortLen = 0;
        memcpy(&shortLen, b->buf + 2, 2);
        size_t at = 4;
        if (c.big) {
            uint32_t longLen = 0;
            memcpy(&longLen, b->buf + 4, 4);
            EXPECT_EQ(shortLen, 0) << c.payload;
            EXPECT_EQ(longLen, c.words) << c.payload;
            at = 8;
        } else {
            EXPECT_EQ(shortLen, c.words) << c.payload;
        }
        if (c.payload) {
            EXPECT_EQ(b->buf[at], 0x5A);
            EXPECT_EQ(b->buf[at + c.payload - 1], 0x5A);
        }
        for (size_t i = at + c.payload; i < b->len; i++) ASSERT_EQ(b->buf[i], 0) << "padding of " << c.payload;
        free(b);
    }
}

TEST(RegisterDevice, ReplyReading) {
    auto reply = [](uint8_t status, uint32_t unmatch, uint32_t textLen, const std::string& text) {
        std::vector<uint8_t> f(32, 0);
        f[0] = 1;
        f[1] = status;
        const uint32_t extra = uint32_t((text.size() + 3) / 4);
        memcpy(&f[4], &extra, 4);
        memcpy(&f[8], &unmatch, 4);
        memcpy(&f[12], &textLen, 4);
        f.resize(32 + extra * 4, 0);
        if (!text.empty()) memcpy(f.data() + 32, text.data(), text.size());
        return f;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> f;
        bool accepted;
        uint32_t unmatch;
        std::string message;
    };
    const Case cases[] = {
        {"accepted", reply(1, 0, 0, ""), true, 0, ""},
        {"confirm", reply(0, 6, 5, "Hello"), false, 6, "Hello"},
        {"status 2 asks too", reply(2, 1, 2, "ok"), false, 1, "ok"},
        // A length past the frame is cut at the frame (8 bytes of text and padding).
        {"length past the frame", reply(0, 3, 4000, "Session!"), false, 3, "Session!"},
    };
    for (const Case& c : cases) {
        RegisterDeviceReply r;
        ASSERT_TRUE(registerDeviceReadReply(WireCursor(c.f.data(), c.f.size()), &r)) << c.what;
        EXPECT_EQ(r.accepted, c.accepted) << c.what;
        EXPECT_EQ(r.unmatch, c.unmatch) << c.what;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.message.data()), r.message.remaining()), c.message)
            << c.what;
    }
    RegisterDeviceReply r;
    const std::vector<uint8_t> shortFrame(31, 1);
    EXPECT_FALSE(registerDeviceReadReply(WireCursor(shortFrame.data(), shortFrame.size()), &r));
}

TEST(AcceptDevice, RequestBytes) {
    uint8_t out[8];
    ASSERT_EQ(acceptDeviceBuildRequest(0, out), 4u);
    const uint8_t zero[] = {128, 3, 1, 0};
    EXPECT_EQ(memcmp(out, zero, 4), 0);
    ASSERT_EQ(acceptDeviceBuildRequest(7, out), 8u);
    const uint8_t seven[] = {0x80, 0x03, 0x02, 0x00, 0x07, 0x00, 0x00, 0x00};
    EXPECT_EQ(memcmp(out, seven, 8), 0);
}

TEST(ReloadProfile, WindowManagerModeAndValues) {
    struct Case {
        const char* json;
        int wm, wmCfg;
    };
    // wm_cfg keeps its value where the mode is 0 (99 before each case).
    const Case cases[] = {
        {R"({})", 1, 3},  // multiple-window, "passive", "DefaultToNative"
        {R"({"MultipleWindowModeWManager": "x"})", 2, 2},
        {R"({"MultipleWindowModeWManager": "NATIVE"})", 1, 1},
        {R"({"MultipleWindowModeWManager": "Other"})", 1, 3},
        {R"({"Mode": "PASSIVE", "MultipleWindowModeWManager": "X"})", 2, 2},
        {R"({"Mode": "active", "MultipleWindowModeWManager": "X"})", 0, 99},
        {R"({"MultipleWindowMode": 0, "MultipleWindowModeWManager": "X"})", 0, 99},
    };
    const int level = KpzUtilGetLogLevel();
    for (const Case& c : cases) {
        xdt.wm_cfg = 99;
        XCONFIGsetRoot(cJSON_Parse(c.json));
        XCONFIGload();
        EXPECT_EQ(reloadProfile(), 1);
        EXPECT_EQ(xdt.wm, c.wm) << c.json;
        EXPECT_EQ(xdt.wm_cfg, c.wmCfg) << c.json;
    }
    XCONFIGsetRoot(cJSON_Parse(R"({"OverlaySupport": 3, "SWMUseAllMonitors": 0, "UseAllMonitors": 5,
        "keepAliveTimeout": 9, "PromptOwnerToJoin": 1, "LogLevel": 4})"));
    XCONFIGload();
    xdt.slave = 0;
    bPromptOwnerToJoin = 0;
    xdt.engine_started = 0;
    reloadProfile();
    EXPECT_EQ(xdt.requestOverlay, 1u);
    EXPECT_EQ(cfg.mode[CFG_MODE_SINGLE].UseAllMonitors, 0);
    EXPECT_EQ(cfg.mode[CFG_MODE_MULTIPLE].UseAllMonitors, 5);
    EXPECT_EQ(keepAliveTimeout, 9);
    EXPECT_EQ(bPromptOwnerToJoin, 0);  // only in a joined session
    EXPECT_EQ(xdt.engine_started, 1u);
    EXPECT_EQ(KpzUtilGetLogLevel(), 4);
    xdt.slave = 1;
    reloadProfile();
    EXPECT_EQ(bPromptOwnerToJoin, 1);
    // Defaults.
    XCONFIGsetRoot(nullptr);
    XCONFIGload();
    reloadProfile();
    EXPECT_EQ(keepAliveTimeout, 60);
    EXPECT_EQ(cfg.mode[CFG_MODE_SINGLE].UseAllMonitors, 2);
    EXPECT_EQ(cfg.mode[CFG_MODE_MULTIPLE].UseAllMonitors, 1);
    EXPECT_EQ(KpzUtilGetLogLevel(), 2);
    xdt.slave = 0;
    bPromptOwnerToJoin = 0;
    xdt.engine_started = 0;
    KpzUtilSetLogLevel(level);
    XCONFIGshutdown();
}

tagRootSize guiSizes;
const cJSON* guiSawConfig = nullptr;

TEST(Negotiation, RootSizesFromTheSessionWindowOrTheConfiguration) {
    XCONFIGsetRoot(cJSON_Parse(R"({"Width": 1920, "Height": 1080})"));
    XCONFIGload();
    engineGuiCalls = EngineGuiCalls{};
    xdt.delta_x = xdt.delta_y = 9;
    // Headless: every mode has the configured size, millimetres at 100 dpi.
    negotiateRootSizes();
    EXPECT_EQ(xdt.width.wm_multiple, 1920);
    EXPECT_EQ(xdt.height.wm_fullscreen, 1080);
    EXPECT_EQ(xdt.mmwidth.wm_single, 488);
    EXPECT_EQ(xdt.mmheight.wm_single, 274);
    EXPECT_EQ(xdt.delta_x, 0);
    EXPECT_EQ(xdt.delta_y, 0);
    // The session window computes them from the configuration it is handed.
    guiSizes = tagRootSize{};
    guiSizes.widthMultiple = 3000;
    guiSizes.heightSingle = 700;
    guiSizes.widthFullScreenMM = 510;
    engineGuiCalls.qorgtkSetRootSize = [](const cJSON* c) { guiSawConfig = c; };
    engineGuiCalls.qorgtkGetRootSize = [] { return guiSizes; };
    negotiateRootSizes();
    EXPECT_EQ(guiSawConfig, XCONFIGroot().get());
    EXPECT_EQ(xdt.width.wm_multiple, 3000);
    EXPECT_EQ(xdt.height.wm_single, 700);
    EXPECT_EQ(xdt.mmwidth.wm_fullscreen, 510);
    EXPECT_EQ(xdt.width.wm_single, 0);
    engineGuiCalls = EngineGuiCalls{};
    XCONFIGshutdown();
}

TEST(Negotiation, VideoOptionsFromTheConfiguration) {
    struct Case {
        const char* json;
        int threads, hardware, failureLimit;
        const char* hwType;
    };
    const Case cases[] = {
        {"{}", 0, 1, 5, "auto"},
        {R"({"VideoDecoderThreads": 3, "VideoDecoderAllowHardware": 0, "VideoHardwareFailureLimit": 2})", 3, 0, 2,
         "auto"},
        {R"({"VideoDecoderHardware": "cuda", "AllowHardwareDecoding": 0})", 0, 1, 5, "nohw"},
        {R"({"VideoDecoderHardware": "cuda"})", 0, 1, 5, "cuda"},
    };
    for (const Case& c : cases) {
        XCONFIGsetRoot(cJSON_Parse(c.json));
        negotiateVideoOptions();
        EXPECT_EQ(VideoCodecGetOption(VIDEO_OPTION_THREADS), c.threads) << c.json;
        EXPECT_EQ(VideoCodecGetOption(VIDEO_OPTION_HARDWARE), c.hardware) << c.json;
        EXPECT_EQ(VideoCodecGetOption(VIDEO_OPTION_HARDWARE_FAILURE_LIMIT), c.failureLimit) << c.json;
        EXPECT_STREQ(VideoCodecGetStringOption(VIDEO_STRING_OPTION_DECODER_HWTYPE), c.hwType) << c.json;
        EXPECT_EQ(VideoCodecGetOption(VIDEO_OPTION_DEVICEID), -1) << c.json;
    }
    // Allowed hardware types, then the disallowed ones taken away.
    XCONFIGsetRoot(cJSON_Parse(
        R"({"VideoDecoderAllowHardwareTypes": "cuda,vulkan", "VideoDecoderDisallowHardwareTypes": "vulkan"})"));
    negotiateVideoOptions();
    EXPECT_EQ(uint32_t(VideoCodecGetOption(VIDEO_OPTION_DECODER_ALLOW_HWTYPES)), VideoGetHardwareTypes("cuda"));
    XCONFIGshutdown();
}

}  // namespace

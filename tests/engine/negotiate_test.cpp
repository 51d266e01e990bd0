// The QueryDesktop request and the reading of its reply: the configuration block's
// length rules, deflated blocks, and blocks that cannot be used.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/negotiate.h"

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
    std::vector<uint8_t> body = block;
    body.resize(size_t{l} * 4, 0);
    f.insert(f.end(), body.begin(), body.end());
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

}  // namespace

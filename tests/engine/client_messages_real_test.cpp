// The client messages the engine builds from plain fields (input, mappings, the
// keymap frame, window-manager and configure reports, the desktop description, image
// answers), sent through the engine's send step over a real session connection and
// decoded by the scripted server with its own decoders, which follow the protocol's
// layout and not our encoder.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/image_messages.h"
#include "engine/input_requests.h"
#include "engine/session_messages.h"
#include "support/fake_server.h"
#include "support/notify_session.h"
#include "support/plova_requests.h"

namespace {

// Gives a builder's result the one type that a row stores, by copying it from begin to end.
// Builders that already return a vector go into the table without it.
template <typename Bytes>
std::vector<uint8_t> bytesOf(const Bytes& b) {
    return {b.begin(), b.end()};
}

std::vector<uint8_t> configureNotify(const ConfigureNotifyFields& f) {
    uint8_t out[32];
    configureNotifyMessage(f, out);
    // The two pointers select the vector's range constructor, so all 32 bytes are copied before
    // the local buffer goes away.
    return {out, out + 32};
}

// Takes ownership of the object: it is deleted as soon as its text is printed, so a caller must
// not use or delete it afterwards. The text is a separate allocation and has to live until the
// message has been built from it.
std::vector<uint8_t> desktopOf(cJSON* object) {
    char* text = cJSON_PrintUnformatted(object);
    cJSON_Delete(object);
    std::vector<uint8_t> msg = desktopDescriptionMessage(text);
    cJSON_free(text);
    return msg;
}

// A names message through the keymap frame: one key type with two levels, its name
// and level names, no key names.
std::vector<uint8_t> namesMessage() {
    const uint32_t n = 1 + 1 + 2;  // type name, level counts (padded), two level names
    size_t total = 0;
    // A null frame gives an empty vector, which the test reports under the row's name before
    // anything is sent.
    uint8_t* msg = keymapMessageFrame("key names", 32, n, &total);
    if (!msg) return {};
    // Offsets from here on are relative to message byte 8; the first 8 bytes stay as the frame
    // function left them. The last fixed field, p + 20 to p + 23, ends at byte 31, right before
    // the data at 32.
    uint8_t* p = msg + 8;
    const uint32_t which = (1u << 6) | (1u << 7);
    memcpy(p, &which, 4);
    p[4] = 8;    // min key code
    p[5] = 255;  // max key code
    p[6] = 1;    // key types
    p[7] = 0;
    memset(p + 8, 0, 2);
    // First key code and number of keys, matching the range above: 8 + 248 - 1 = 255.
    p[10] = 8;
    p[11] = 248;
    memset(p + 12, 0, 6);
    // Must agree with the level count in the data below, since the level names are read by it. It
    // is copied as two bytes in host order.
    const uint16_t levels = 2;
    memcpy(p + 18, &levels, 2);
    memset(p + 20, 0, 4);
    // One word each for the type name (4660 in decimal), the level count and the two level names
    // (85 and 102). Writing the count as a 32-bit 2 yields the count byte followed by three zero
    // padding bytes on a little-endian host.
    const uint32_t data[4] = {0x1234, 2, 0x55, 0x66};
    memcpy(msg + 32, data, sizeof data);
    std::vector<uint8_t> out(msg, msg + total);
    free(msg);
    return out;
}

// Renders a decoded value as compact JSON so that numbers, arrays, booleans and strings all
// compare as text. Strings therefore keep their quotes in the expected values, and an absent key
// reads "(none)", which lets a row require that a field is missing.
std::string field(const cJSON* request, const char* key) {
    const cJSON* v = cJSON_GetObjectItem(request, key);
    if (!v) return "(none)";
    char* text = cJSON_PrintUnformatted(v);
    std::string out = text ? text : "";
    free(text);
    return out;
}

struct Row {
    const char* name;
    std::vector<uint8_t> bytes;
    int minor;
    // Just the keys listed here are compared; other decoded fields of the request are not looked
    // at.
    std::vector<std::pair<const char*, std::string>> decoded;
};

// A predictable pattern that wraps at 256: five bytes give 03 0a 11 18 1f, the hex text the short
// image row expects.
std::vector<uint8_t> imageData(size_t n) {
    std::vector<uint8_t> d(n);
    for (size_t i = 0; i < n; i++) d[i] = uint8_t(i * 7 + 3);
    return d;
}

// Large image data is compared by its CRC-32 in decimal instead of by its full hex text.
std::string crcOf(const std::vector<uint8_t>& d) { return std::to_string(crc32(0, d.data(), uInt(d.size()))); }

TEST(ClientMessagesReal, ServerDecodesEveryBuilder) {
    // The sizes sit on both sides of the switch to the long form. The edge image has 0xfffb data
    // words, and with 4 header words that makes 65535, the most a 16-bit length can hold. One byte
    // more rounds up to 0xfffc words with 3 bytes of padding, and the long form has 5 header
    // words.
    const std::vector<uint8_t> small = imageData(5), edge = imageData(0xfffb * 4), wide = imageData(0xfffb * 4 + 1);
    // The fourth entry is left out by the three-button row, which then needs one byte of padding.
    const uint8_t buttons[4] = {3, 2, 1, 9};
    const uint32_t syms[4] = {0x61, 0x41, 0xff0d, 0};
    // Eight modifiers with two key codes each; zero fills an unused place.
    const uint8_t modifiers[16] = {50, 62, 66, 0, 37, 105, 64, 108, 0, 0, 133, 134, 0, 0, 0, 0};
    ConfigureNotifyFields shown;
    shown.window = 0x200001;
    shown.sibling = 0x200005;
    shown.x = -10;
    shown.y = 40;
    shown.width = 300;
    shown.height = 200;
    shown.captionHeight = 24;
    shown.mapped = true;
    // The mapped bit is left out on purpose: the expected flags contain it because the mapped
    // field is true. The expected frame adds the caption above the window, so y is 40 - 24 = 16
    // and the height 200 + 24 = 224.
    shown.flags = kConfRestacked;
    ConfigureNotifyFields minimised = shown;
    minimised.sibling = 0xFFFFFFFFu;
    // A minimised window is expected at -32000,-32000 with its frame size unchanged.
    minimised.minimised = true;
    minimised.mapped = false;
    minimised.flags = kConfMapped;  // cleared: the window is not mapped
    cJSON* desktop = cJSON_CreateObject();
    cJSON_AddItemToObject(desktop, "root single", jsonWH(1024, 768));
    cJSON_AddItemToObject(desktop, "root full screen", jsonWH(1920, 1080));

    // Some inputs are wider than their fields: key 0x126 keeps its low byte, 38; 0x1FFFF becomes
    // -1 as a signed 16-bit value; 70000 - 65536 leaves 4464. Building the table also consumes the
    // desktop object.
    const std::vector<Row> rows = {
        {"key press", bytesOf(keyRequestBytes(KEY_PRESS_MINOR, 38, -5, 7, 1)), 57,
         {{"key", "38"}, {"x", "-5"}, {"y", "7"}, {"state", "1"}}},
        {"key release, fields cut to their widths", bytesOf(keyRequestBytes(KEY_RELEASE_MINOR, 0x126, -1, 0x1FFFF, 0x10004)),
         58, {{"key", "38"}, {"x", "-1"}, {"y", "-1"}, {"state", "4"}}},
        {"pointer motion", bytesOf(pointerRequestBytes(POINTER_MOTION_MINOR, 70000, 3)), 9,
         {{"x", "4464"}, {"y", "3"}}},
        {"button 3 press", bytesOf(pointerRequestBytes(BUTTON_PRESS_BASE + 3, -3, 4)), 21,
         {{"button", "3"}, {"pressed", "true"}, {"x", "-3"}, {"y", "4"}}},
        {"button 5 release", bytesOf(pointerRequestBytes(BUTTON_RELEASE_BASE + 5, 0, 0)), 28,
         {{"button", "5"}, {"pressed", "false"}}},
        {"close a window", bytesOf(closeWindowRequestBytes(0xdeadbeef)), 45, {{"window", "3735928559"}}},
        {"session control", bytesOf(sessionControlRequestBytes(8, 0)), 38, {{"code", "8"}, {"value", "0"}}},
        {"session control with a value", bytesOf(sessionControlRequestBytes(33, 0xfffe)), 38,
         {{"code", "33"}, {"value", "65534"}}},
        {"pointer mapping, padded", pointerMappingMessage(buttons, 3), 61,
         {{"n", "3"}, {"map", "[3,2,1]"}, {"short", "false"}, {"zero_pad", "true"}, {"extra", "1"}}},
        {"pointer mapping, a word of buttons", pointerMappingMessage(buttons, 4), 61,
         {{"n", "4"}, {"map", "[3,2,1,9]"}, {"zero_pad", "true"}, {"extra", "0"}}},
        {"pointer mapping without buttons", pointerMappingMessage(nullptr, 0), 61,
         {{"n", "0"}, {"map", "[]"}, {"extra", "0"}}},
        {"pointer control", pointerControlMessage(2, 1, 4), 62,
         {{"num", "2"}, {"den", "1"}, {"threshold", "4"}, {"zero_pad", "true"}, {"extra", "0"}}},
        {"keyboard mapping", keyboardMappingMessage(8, 2, syms, 4), 59,
         {{"first", "8"}, {"width", "2"}, {"m", "4"}, {"syms", "[97,65,65293,0]"}, {"short", "false"},
          {"zero_pad", "true"}, {"extra", "0"}}},
        {"keyboard mapping without symbols", keyboardMappingMessage(8, 0, nullptr, 0), 59,
         {{"m", "0"}, {"syms", "[]"}, {"extra", "0"}}},
        {"modifier mapping", modifierMappingMessage(2, modifiers), 60,
         {{"k", "2"}, {"rows", "[[50,62],[66,0],[37,105],[64,108],[0,0],[133,134],[0,0],[0,0]]"},
          {"short", "false"}, {"zero_pad", "true"}, {"extra", "0"}}},
        {"modifier mapping without modifiers", modifierMappingMessage(0, nullptr), 60,
         {{"k", "0"}, {"extra", "0"}}},
        {"key names through the keymap frame", namesMessage(), 84,
         {{"kind", "\"names\""}, {"n", "4"}, {"nTypes", "1"}, {"nKTLevels", "2"}, {"typeNames", "[4660]"},
          {"levels", "[2]"}, {"levelNames", "[85,102]"}, {"decoded", "16"}, {"n_bytes", "16"}}},
        {"window-manager notification", bytesOf(wmNotifyMessage(3, 0x400001)), 50,
         {{"code", "3"}, {"window", "4194305"}}},
        {"window-manager notification without a window", bytesOf(wmNotifyMessage(7, 0)), 50,
         {{"code", "7"}, {"window", "0"}}},
        {"configure notification", configureNotify(shown), 40,
         {{"window", "2097153"}, {"sibling", "2097157"}, {"x", "-10"}, {"y", "40"}, {"width", "300"},
          {"height", "200"}, {"frame", "[-10,16,300,224]"}, {"flags", std::to_string(kConfRestacked | kConfMapped)}}},
        {"configure notification of a minimised window", configureNotify(minimised), 40,
         {{"sibling", "4294967295"}, {"frame", "[-32000,-32000,300,224]"}, {"flags", "0"}}},
        {"desktop description", desktopOf(desktop), 85,
         {{"desktop",
           "{\"root single\":{\"width\":1024,\"height\":768},\"root full screen\":{\"width\":1920,\"height\":1080}}"}}},
        {"image answer, short", getImageAnswer(0x1234, 0, 7, small.data(), small.size()), 14,
         {{"zero", "0"}, {"flag", "0"}, {"tag", "4660"}, {"bit_offset", "7"}, {"length", "5"},
          {"data", "\"030a11181f\""}, {"padding", "3"}, {"long_length", "(none)"}}},
        {"image answer, 0xfffb words: still short", getImageAnswer(9, 0x21, 0, edge.data(), edge.size()), 14,
         {{"words", std::to_string(0xfffb + 4)}, {"flag", "33"}, {"tag", "9"}, {"length", std::to_string(edge.size())},
          {"data_crc", crcOf(edge)}, {"padding", "0"}, {"long_length", "(none)"}}},
        {"image answer, long", getImageAnswer(0xfffe, 0x21, 33, wide.data(), wide.size()), 14,
         {{"words", std::to_string(0xfffc + 5)}, {"long_length", "true"}, {"flag", "33"}, {"tag", "65534"},
          {"bit_offset", "33"}, {"length", std::to_string(wide.size())}, {"data_crc", crcOf(wide)},
          {"padding", "3"}, {"short", "false"}}},
        {"image answer without data", getImageAnswer(1, 0, 0, nullptr, 0), 14,
         {{"length", "0"}, {"padding", "0"}, {"words", "4"}}},
        {"dummy image answer", bytesOf(dummyImageAnswer(0xabcd)), 14,
         {{"words", "6"}, {"flag", "1"}, {"tag", "43981"}, {"bit_offset", "0"}, {"length", "5"},
          {"data", "\"0101000000\""}, {"padding", "3"}}},
    };

    // The request count comes from the table, so a new row needs no change here.
    qortest::FakeSessionServer server("[{\"op\":\"requests\",\"count\":" + std::to_string(rows.size()) +
                                      ",\"timeout\":20}]");
    ASSERT_GT(server.port(), 0);
    qortest::NotifySession session(server.port());
    ASSERT_TRUE(session.ok());
    PioPtr pio = session.pio();
    for (const Row& r : rows) {
        ASSERT_FALSE(r.bytes.empty()) << r.name;
        ASSERT_EQ(pio->send(pio, r.bytes.data(), int32_t(r.bytes.size())), int32_t(r.bytes.size())) << r.name;
    }
    // Pushes out whatever the send step may still hold, because the server finishes only after
    // receiving the full count.
    pio->sio.flush(&pio->sio);
    ASSERT_EQ(server.wait(std::chrono::seconds(30)), 0);
    qortest::LoggedRequests log(server);
    // Requests are matched to rows by position, so a different count must stop the test before the
    // loop indexes the log.
    ASSERT_EQ(log.size(), rows.size());
    for (size_t i = 0; i < rows.size(); i++) {
        const Row& r = rows[i];
        SCOPED_TRACE(r.name);
        EXPECT_EQ(log.minor(i), r.minor);
        // Checks that the bytes arrived exactly as built, which separates a transport fault from a
        // wrong field below.
        EXPECT_EQ(log.hex(i), qortest::plova::hex(r.bytes));
        for (const auto& [key, value] : r.decoded) EXPECT_EQ(field(log.at(i), key), value) << key;
    }
}

}  // namespace

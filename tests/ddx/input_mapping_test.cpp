// The keyboard and pointer description's messages from devices made here: the
// pointer mapping for a few button classes (and none), the pointer control, the
// keyboard mapping of key codes 8 to 255 from core tables of several shapes, the
// modifier rows from XKB modifier maps, and the order of the whole set-up on a
// connection whose send step is recorded, including a keyboard mapping the
// connection did not take.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <vector>

#include "ddx/handlers/input_mapping.h"
#include "input/inputstr.h"
#include "input/xkb/xkb_alloc.h"
#include "input/xkb/xkb_getmap.h"
#include "input/xkb_keyboard.h"
#include "support/captured_log.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Modifier bits of the modifier map.
enum : uint8_t { kShift = 1, kLock = 2, kControl = 4, kMod1 = 8, kMod2 = 16, kMod3 = 32, kMod4 = 64, kMod5 = 128 };

// A pointer with a button class of `n` buttons and the given logical buttons
// (1..n; empty: the identity).
struct TestPointer {
    DeviceIntRec dev = {};
    explicit TestPointer(int n, const std::vector<CARD8>& logical = {}) {
        std::vector<CARD8> map(size_t(n) + 1, 0);
        for (int b = 1; b <= n; b++) map[size_t(b)] = logical.empty() ? CARD8(b) : logical[size_t(b - 1)];
        EXPECT_TRUE(InitButtonClassDeviceStruct(&dev, n, nullptr, map.data()));
    }
    ~TestPointer() { free(dev.button); }
    TestPointer(const TestPointer&) = delete;
    TestPointer& operator=(const TestPointer&) = delete;
};

TEST(InputMapping, PointerMappingOfEachButtonClass) {
    struct Case {
        int buttons;  // -1: no button class
        std::vector<CARD8> logical;
        Bytes expected;
    };
    const Case cases[] = {
        {5, {}, {128, 61, 4, 0, 5, 0, 0, 0, 1, 2, 3, 4, 5, 0, 0, 0}},
        {10, {}, {128, 61, 5, 0, 10, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0}},
        {3, {3, 2, 1}, {128, 61, 3, 0, 3, 0, 0, 0, 3, 2, 1, 0}},
        {4, {1, 1, 2, 2}, {128, 61, 3, 0, 4, 0, 0, 0, 1, 1, 2, 2}},
        {-1, {}, {128, 61, 2, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.buttons);
        if (c.buttons < 0) {
            DeviceIntRec bare = {};
            EXPECT_EQ(plPointerMappingMessage(&bare), c.expected);
            EXPECT_EQ(plPointerMappingMessage(nullptr), c.expected);
            continue;
        }
        TestPointer p(c.buttons, c.logical);
        const Bytes msg = plPointerMappingMessage(&p.dev);
        EXPECT_EQ(msg, c.expected);
        EXPECT_EQ(msg.size(), size_t(msg[2]) * 4) << "the length field counts the whole message";
    }
}

TEST(InputMapping, PointerControlIsTheDefaultOne) {
    TestPointer p(10);
    const Bytes expected = {128, 62, 3, 0, 2, 0, 1, 0, 4, 0, 0, 0};
    EXPECT_EQ(plPointerControlMessage(&p.dev), expected);
    EXPECT_EQ(plPointerControlMessage(nullptr), expected);
}

uint32_t word(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// The key symbols of key code `kc` in a keyboard-mapping message.
std::vector<uint32_t> symsOf(const Bytes& msg, unsigned kc) {
    const unsigned w = msg[5];
    std::vector<uint32_t> out;
    for (unsigned i = 0; i < w; i++) out.push_back(word(msg, 12 + 4 * ((kc - 8) * w + i)));
    return out;
}

TEST(InputMapping, KeyboardMappingCoversKeyCodes8To255) {
    // A table from 8 to 255, two symbols a key: symbol 1000 * key code + level.
    std::vector<KeySym> full(248 * 2);
    for (unsigned kc = 8; kc <= 255; kc++)
        for (unsigned l = 0; l < 2; l++) full[(kc - 8) * 2 + l] = KeySym(1000 * kc + l);
    const Bytes msg = plKeyboardMappingMessage(KeySymsRec{full.data(), 8, 255, 2});
    ASSERT_EQ(msg.size(), 12u + 248 * 2 * 4);
    EXPECT_EQ(Bytes(msg.begin(), msg.begin() + 8), (Bytes{128, 59, 0xF3, 0x01, 8, 2, 0, 0}));  // 496 + 3 words
    EXPECT_EQ(word(msg, 8), 496u);
    EXPECT_EQ(symsOf(msg, 8), (std::vector<uint32_t>{8000, 8001}));
    EXPECT_EQ(symsOf(msg, 255), (std::vector<uint32_t>{255000, 255001}));

    // A table of key codes 10 to 12 only: every other key code has no symbols.
    std::vector<KeySym> part = {10, 11, 12};
    const Bytes partial = plKeyboardMappingMessage(KeySymsRec{part.data(), 10, 12, 1});
    ASSERT_EQ(partial.size(), 12u + 248 * 4);
    for (unsigned kc = 8; kc <= 255; kc++)
        EXPECT_EQ(symsOf(partial, kc), std::vector<uint32_t>{kc >= 10 && kc <= 12 ? kc : 0u}) << kc;

    // The width is one byte on the wire: a wider table cannot be told.
    std::vector<KeySym> wide(256 * 248);
    qortest::CapturedLog log;
    EXPECT_TRUE(plKeyboardMappingMessage(KeySymsRec{wide.data(), 8, 255, 256}).empty());
    EXPECT_EQ(plKeyboardMappingMessage(KeySymsRec{wide.data(), 8, 255, 255}).size(), 12u + 255 * 248 * 4);
}

// A description of key codes 8 to 255 with a modifier map (and one one-level symbol
// for each key, so that it has a core map); `mods` gives key code and modifier bits.
XkbDescPtr modifierDesc(const std::vector<std::pair<unsigned, uint8_t>>& mods) {
    const unsigned min = 8;
    auto* xkb = static_cast<XkbDescPtr>(calloc(1, sizeof(XkbDescRec)));
    xkb->min_key_code = uint8_t(min);
    xkb->max_key_code = 255;
    SrvXkbAllocClientMap(xkb, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, 4);
    XkbClientMapPtr map = xkb->map;
    map->num_types = 1;
    map->types[0].num_levels = 1;
    free(map->syms);
    map->size_syms = 256;
    map->syms = static_cast<KeySym*>(calloc(256, sizeof(KeySym)));
    for (unsigned kc = min; kc <= 255; kc++) {
        map->key_sym_map[kc] = {{0, 0, 0, 0}, 1, 1, uint16_t(kc)};
        map->syms[kc] = 0x1000 + kc;
    }
    map->num_syms = 256;
    for (const auto& [kc, bits] : mods) map->modmap[kc] = bits;
    return xkb;
}

TEST(InputMapping, ModifierRowsInModifierOrderWithTheWidestRowsLength) {
    xkbtest::TestKeyboard kbd;
    SrvXkbFreeKeyboard(kbd.info.desc, 0);
    // Shift 50 and 62, Lock 66, Control 37 and 105, Mod1 64 and 108, Mod2 77,
    // Mod4 133 and 134; 92 is both Mod3 and Mod5.
    kbd.info.desc = modifierDesc({{62, kShift},
                                     {50, kShift},
                                     {66, kLock},
                                     {105, kControl},
                                     {37, kControl},
                                     {64, kMod1},
                                     {108, kMod1},
                                     {77, kMod2},
                                     {134, kMod4},
                                     {133, kMod4},
                                     {92, kMod3 | kMod5}});
    const Bytes expected = {128, 60, 6, 0, 2, 0, 0, 0,  //
                            50, 62, 66, 0, 37, 105, 64, 108, 77, 0, 92, 0, 133, 134, 92, 0};
    EXPECT_EQ(plModifierMappingMessage(&kbd.dev), expected);

    // The short form: no modifier keys, no modifier map, no key class, no keyboard.
    const Bytes shortForm = {128, 60, 2, 0, 0, 0, 0, 0};
    SrvXkbFreeKeyboard(kbd.info.desc, 0);
    kbd.info.desc = modifierDesc({});
    EXPECT_EQ(plModifierMappingMessage(&kbd.dev), shortForm);
    free(kbd.info.desc->map->modmap);
    kbd.info.desc->map->modmap = nullptr;
    EXPECT_EQ(plModifierMappingMessage(&kbd.dev), shortForm);
    kbd.dev.key = nullptr;
    EXPECT_EQ(plModifierMappingMessage(&kbd.dev), shortForm);
    kbd.dev.key = &kbd.key;
    EXPECT_EQ(plModifierMappingMessage(nullptr), shortForm);
}

// ---- the whole set-up on a recorded connection ----

struct Recorder {
    std::vector<Bytes> sent;
    int refuseMinor = -1;  // a send of this minor reports no bytes (and is not kept)
};
Recorder* recorder = nullptr;

int32_t recordSend(PioPtr, const uint8_t* bytes, int32_t length) {
    if (bytes[1] == recorder->refuseMinor) return 0;
    recorder->sent.emplace_back(bytes, bytes + length);
    return length;
}

// The minors of what went out; the code for a code-and-value request ("38/8").
std::vector<std::string> minors(const std::vector<Bytes>& sent) {
    std::vector<std::string> out;
    for (const Bytes& b : sent) {
        std::string m = std::to_string(b[1]);
        if (b[1] == QOR_SESSION_CONTROL_MINOR) m += "/" + std::to_string(b[4] | b[5] << 8);
        out.push_back(m);
    }
    return out;
}

class InputDescription : public testing::Test {
protected:
    void SetUp() override {
        recorder = &rec_;
        pio_.send = recordSend;
        savedPointer_ = inputInfo.pointer;
        savedClient_ = serverClient;
        if (!serverClient) serverClient = &client_;
        SrvXkbFreeKeyboard(kbd_.info.desc, 0);
        kbd_.info.desc = modifierDesc({{50, kShift}, {37, kControl}});
        inputInfo.pointer = &pointer_.dev;
        pthread_rwlock_wrlock(&pioLock);
        savedShared_ = SharedPio;
        SharedPio = &pio_;
        pthread_rwlock_unlock(&pioLock);
    }
    void TearDown() override {
        pthread_rwlock_wrlock(&pioLock);
        SharedPio = savedShared_;
        pthread_rwlock_unlock(&pioLock);
        inputInfo.pointer = savedPointer_;
        serverClient = savedClient_;
        recorder = nullptr;
    }

    Recorder rec_;
    Pio pio_ = {};
    xkbtest::TestKeyboard kbd_;
    TestPointer pointer_{5};
    ClientRec client_ = {};
    PioPtr savedShared_ = nullptr;
    DeviceIntPtr savedPointer_ = nullptr;
    ClientPtr savedClient_ = nullptr;
};

TEST_F(InputDescription, MessagesGoOutInOrder) {
    plSendInputDescription(&pio_);
    EXPECT_EQ(minors(rec_.sent), (std::vector<std::string>{"38/8", "84", "84", "61", "62", "59", "60", "38/9"}));
    ASSERT_EQ(rec_.sent.size(), 8u);
    EXPECT_EQ(rec_.sent[0], (Bytes{128, 38, 2, 0, 8, 0, 0, 0}));
    EXPECT_EQ(rec_.sent[7], (Bytes{128, 38, 2, 0, 9, 0, 0, 0}));
    EXPECT_EQ(word(rec_.sent[1], 8), XkbMapMessageWord) << "the keyboard map comes before the names";
    EXPECT_EQ(rec_.sent[3].size(), 16u) << "five buttons";
    EXPECT_EQ(rec_.sent[6], (Bytes{128, 60, 4, 0, 1, 0, 0, 0, 50, 0, 37, 0, 0, 0, 0, 0}));
}

TEST_F(InputDescription, NoModifierMappingAfterAKeyboardMappingTheConnectionDidNotTake) {
    rec_.refuseMinor = QOR_KEYBOARD_MAPPING_MINOR;
    plSendInputDescription(&pio_);
    EXPECT_EQ(minors(rec_.sent), (std::vector<std::string>{"38/8", "84", "84", "61", "62", "38/9"}));
}

TEST_F(InputDescription, WithoutKeyboardOrPointerTheShortFormsAndNoKeyboardMapping) {
    // No core keyboard: no XKB messages and no keyboard mapping (so no modifier
    // mapping either); a pointer without buttons: the short pointer mapping.
    inputInfo.keyboard = nullptr;
    DeviceIntRec bare = {};
    inputInfo.pointer = &bare;
    plSendInputDescription(&pio_);
    EXPECT_EQ(minors(rec_.sent), (std::vector<std::string>{"38/8", "61", "62", "38/9"}));
    ASSERT_EQ(rec_.sent.size(), 4u);
    EXPECT_EQ(rec_.sent[1], (Bytes{128, 61, 2, 0, 0, 0, 0, 0}));
}

}  // namespace

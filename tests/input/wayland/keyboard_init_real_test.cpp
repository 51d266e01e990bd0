// The seat keyboard's initialisation without a compositor: the keymap cache (a
// stand-in compiler around the real one counts the runs), the controls and feedback
// every keyboard starts with, the completion of a description that defines nothing,
// the rules names on the root window, and the refusal of a device that has a key
// class already.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <string>

#include "input/wayland/seat_rig.h"
#include "support/captured_log.h"

namespace {

// Drives the two driver callbacks, xwl_keyboard_proc and xwl_pointer_proc, through device
// activation inside an in-process server and reads the resulting device records directly. Tests
// add a device, change what its initialisation will see (seat, default names, cached map or
// compiler), and only then activate it, so that order matters. The XKB names and the cached map
// are process globals that pass from one activation to the next, which makes the sequence within a
// test part of what it checks. A wrapper script appends a line for each compiler run, and counting
// those lines tells a reused keymap from a compiled one.
class KeyboardInit : public ::testing::Test {
protected:
    void SetUp() override {
        // A compiler that counts its runs, then is the real one.
        counter_ = server_.dir.file("runs");
        const std::string path = server_.dir.file("xkbcomp");
        // The temporary stream closes at the end of this statement, so the script is complete on
        // disk before anything executes it. The exec hands the arguments, standard streams and
        // exit status over to the real compiler, so the caller sees its result and not the
        // shell's.
        std::ofstream(path) << "#!/bin/sh\necho run >> '" << counter_ << "'\nexec /usr/bin/xkbcomp \"$@\"\n";
        chmod(path.c_str(), 0700);
        XkbSetCompilerProgram(path.c_str());
    }
    void TearDown() override { XkbSetCompilerProgram(nullptr); }

    // A missing file yields no lines and so 0, which is the state before the first run;
    // EmptyDescriptionIsCompleted relies on that.
    int runs() const {
        std::ifstream in(counter_);
        int n = 0;
        for (std::string l; std::getline(in, l);) n++;
        return n;
    }
    // Adds the device without initialising it, leaving room to set it up before ActivateDevice.
    // The check is EXPECT because ASSERT cannot be used in a function that returns a value.
    static DeviceIntPtr keyboard() {
        DeviceIntPtr dev = AddInputDevice(serverClient, xwl_keyboard_proc, TRUE);
        EXPECT_NE(dev, nullptr);
        return dev;
    }

    seattest::SeatServer server_{"qor-keyboard-init"};
    std::string counter_;
};

TEST_F(KeyboardInit, SameNamesCompileOnceAndTheRootNamesThem) {
    DeviceIntPtr a = keyboard(), b = keyboard();
    ASSERT_EQ(ActivateDevice(a, FALSE), Success);
    EXPECT_EQ(runs(), 1);
    ASSERT_EQ(ActivateDevice(b, FALSE), Success);
    EXPECT_EQ(runs(), 1) << "the second keyboard reuses the cached keymap";
    // Key code 29 tells the layouts apart: it gives 0x79 ("y") on the us layout and 0x7a ("z") on
    // the German one.
    EXPECT_EQ(seattest::coreSym(a, 29), 0x79u);
    EXPECT_EQ(seattest::coreSym(b, 29), 0x79u);
    // Each device has a description of its own.
    EXPECT_NE(a->key->xkbInfo->desc, b->key->xkbInfo->desc);
    // The cached map must not be a device's own description either, or a change to that keyboard
    // would alter what later keyboards start from.
    EXPECT_NE(a->key->xkbInfo->desc, xkb_cached_map);

    // The length is explicit because the value holds NULs. The five names each end in one: 6 for
    // evdev, 6 for pc105, 3 for us, and 1 each for the empty variant and options make 17.
    EXPECT_EQ(seattest::rulesProperty(server_.screen()), std::string("evdev\0pc105\0us\0\0\0", 17));
    EXPECT_STREQ(XkbRulesUsed, "evdev");
    EXPECT_STREQ(XkbLayoutDflt, "us");

    // Other names compile again and become the defaults and the root's names.
    free(XkbLayoutDflt);
    // The name has to be on the heap, since it is released with free, as the previous one was just
    // above.
    XkbLayoutDflt = strdup("de");
    DeviceIntPtr c = keyboard();
    ASSERT_EQ(ActivateDevice(c, FALSE), Success);
    EXPECT_EQ(runs(), 2);
    EXPECT_EQ(seattest::coreSym(c, 29), 0x7au);
    EXPECT_EQ(seattest::rulesProperty(server_.screen()), std::string("evdev\0pc105\0de\0\0\0", 17));
    EXPECT_STREQ(XkbLayoutUsed, "de");
}

// A seat that already holds the compositor's keymap: the keyboard is made from that
// text (up to the size, no terminator needed), the rules names stay unrecorded, and
// the cache no longer serves the rules names.
TEST_F(KeyboardInit, KeymapOfTheSeatIsCompiled) {
    std::string text = seattest::germanKeymap();
    struct xwl_seat seat = {};
    seat.keymap = text.data();
    seat.keymap_size = uint32_t(text.size());
    DeviceIntPtr dev = keyboard();
    // Must come before ActivateDevice, as initialisation is where the seat's keymap is picked up.
    dev->public_.devicePrivate = &seat;
    ASSERT_EQ(ActivateDevice(dev, FALSE), Success);
    EXPECT_EQ(runs(), 1);
    EXPECT_EQ(seattest::coreSym(dev, 29), 0x7au);
    EXPECT_EQ(seattest::rulesProperty(server_.screen()), "absent");
    EXPECT_EQ(XkbRulesUsed, nullptr);

    // This keyboard is given no seat, so it takes the rules names. The second run and the "y" show
    // that the German map just compiled was not handed out for them.
    DeviceIntPtr rules = keyboard();
    ASSERT_EQ(ActivateDevice(rules, FALSE), Success);
    EXPECT_EQ(runs(), 2);
    EXPECT_EQ(seattest::coreSym(rules, 29), 0x79u);
}

TEST_F(KeyboardInit, ControlsAndFeedbackOfANewKeyboard) {
    DeviceIntPtr dev = keyboard();
    ASSERT_EQ(ActivateDevice(dev, FALSE), Success);
    ASSERT_NE(dev->key, nullptr);
    ASSERT_NE(dev->kbdfeed, nullptr);
    XkbSrvInfoPtr xkbi = dev->key->xkbInfo;
    const XkbControlsRec& c = *xkbi->desc->ctrls;
    struct {
        const char* name;
        // Both columns are long so that fields of different widths and signedness fit one table.
        long got, want;
    } const table[] = {
        {"groups_wrap", c.groups_wrap, 1},
        {"internal.mask", c.internal.mask, 0},
        {"internal.vmods", c.internal.vmods, 0},
        {"ignore_lock.mask", c.ignore_lock.mask, 0},
        {"ignore_lock.vmods", c.ignore_lock.vmods, 0},
        {"enabled_ctrls", long(c.enabled_ctrls), 0x12A1 | 0x180 | 0x1},
        {"mk_dflt_btn", c.mk_dflt_btn, 1},
        {"repeat_delay", c.repeat_delay, 660},
        {"repeat_interval", c.repeat_interval, 40},
        {"slow_keys_delay", c.slow_keys_delay, 300},
        {"debounce_delay", c.debounce_delay, 300},
        {"mk_delay", c.mk_delay, 160},
        {"mk_interval", c.mk_interval, 40},
        {"mk_time_to_max", c.mk_time_to_max, 30},
        {"mk_max_speed", c.mk_max_speed, 30},
        {"mk_curve", c.mk_curve, 500},
        {"ax_options", c.ax_options, 0x0CEF},
        {"ax_timeout", c.ax_timeout, 120},
        {"axt_opts_mask", c.axt_opts_mask, 0x10},
        {"axt_opts_values", c.axt_opts_values, 0},
        {"axt_ctrls_mask", long(c.axt_ctrls_mask), 30},
        {"axt_ctrls_values", long(c.axt_ctrls_values), 0},
        {"feedback click", dev->kbdfeed->ctrl.click, 0},
        {"feedback bell", dev->kbdfeed->ctrl.bell, 50},
        {"feedback bell_pitch", dev->kbdfeed->ctrl.bell_pitch, 400},
        {"feedback bell_duration", dev->kbdfeed->ctrl.bell_duration, 100},
        {"feedback autoRepeat", dev->kbdfeed->ctrl.autoRepeat, TRUE},
        {"key class source", dev->key->sourceid, dev->id},
        {"on after init", dev->public_.on, FALSE},
    };
    for (const auto& row : table) EXPECT_EQ(row.got, row.want) << row.name;
    // The curve follows from mk_curve: 1 + 500/1000 = 1.5. The factor is the top speed over the
    // time to reach it raised to that curve: 30 / 30^1.5 = 0.18257...
    EXPECT_DOUBLE_EQ(xkbi->mouseKeysCurve, 1.5);
    EXPECT_DOUBLE_EQ(xkbi->mouseKeysCurveFactor, 0.18257418583505536);
    EXPECT_EQ(memcmp(dev->kbdfeed->ctrl.autoRepeats, c.per_key_repeat, sizeof c.per_key_repeat), 0);
    EXPECT_EQ(dev->kbdfeed->CtrlProc, XkbDDXKeybdCtrlProc);
    EXPECT_EQ(xkbi->kbdProc, xwl_keyboard_control);
    // A compiled keymap keeps its own groups (symbols defined).
    EXPECT_EQ(c.num_groups, 1);

    // The driver's other requests.
    const struct {
        int what, status;
        Bool on;
    } codes[] = {{DEVICE_ON, Success, TRUE}, {DEVICE_OFF, Success, FALSE}, {DEVICE_ON, Success, TRUE},
                 {DEVICE_CLOSE, Success, FALSE}, {7, BadMatch, FALSE}};
    // The rows run in order on one device. The second DEVICE_ON makes DEVICE_CLOSE start from a
    // keyboard that is on, and the unknown code 7 must be refused with the device still off.
    for (const auto& r : codes) {
        EXPECT_EQ(xwl_keyboard_proc(dev, r.what), r.status) << r.what;
        EXPECT_EQ(dev->public_.on, r.on) << r.what;
    }
}

// A cached description that defines nothing, reused for the default names: the
// keyboard gets the server's own types, compatibility entry, names and indicators.
TEST_F(KeyboardInit, EmptyDescriptionIsCompleted) {
    // Zeroed memory leaves each pointer null and each count 0, so whatever the checks below find
    // was filled in during activation. The three names set next must equal the defaults, or the
    // keymap would be compiled and runs() would not stay 0.
    xkb_cached_map = static_cast<XkbDescPtr>(calloc(1, sizeof(XkbDescRec)));
    XkbRulesUsed = strdup("evdev");
    XkbModelUsed = strdup("pc105");
    XkbLayoutUsed = strdup("us");
    // Variant and options stay missing: they count as empty.
    DeviceIntPtr dev = keyboard();
    ASSERT_EQ(ActivateDevice(dev, FALSE), Success);
    EXPECT_EQ(runs(), 0);
    XkbDescPtr xkb = dev->key->xkbInfo->desc;
    EXPECT_EQ(xkb->min_key_code, 8);
    EXPECT_EQ(xkb->max_key_code, 255);

    ASSERT_NE(xkb->map, nullptr);
    std::vector<std::string> types;
    for (unsigned t = 0; t < xkb->map->num_types; t++) {
        const XkbKeyTypeRec& type = xkb->map->types[t];
        std::string line = NameForAtom(type.name);
        // Each type becomes one line, its name followed by its level names, so one comparison
        // covers names, levels and order.
        for (unsigned l = 0; l < type.num_levels; l++) line += std::string(" ") + NameForAtom(type.level_names[l]);
        types.push_back(line);
    }
    const std::vector<std::string> wantTypes = {
        "ONE_LEVEL Any",           "TWO_LEVEL Base Shift",        "ALPHABETIC Base Caps",
        "KEYPAD Base Number",      "PC_BREAK Base Control",       "PC_SYSRQ Base Alt",
        "CTRL+ALT Base Ctrl+Alt",  "THREE_LEVEL Base Shift Level3", "SHIFT+ALT Base Shift+Alt"};
    EXPECT_EQ(types, wantTypes);

    ASSERT_NE(xkb->compat, nullptr);
    EXPECT_EQ(xkb->compat->num_si, 1);
    ASSERT_NE(xkb->names, nullptr);
    for (Atom a : {xkb->names->keycodes, xkb->names->geometry, xkb->names->symbols, xkb->names->types,
                   xkb->names->compat})
        EXPECT_STREQ(NameForAtom(a), "unknown");
    EXPECT_STREQ(NameForAtom(xkb->names->vmods[0]), "NumLock");
    EXPECT_STREQ(NameForAtom(xkb->names->vmods[1]), "Alt");
    EXPECT_STREQ(NameForAtom(xkb->names->vmods[2]), "ModeSwitch");
    std::vector<std::string> leds;
    // Reads one slot past the six named indicators; an unset atom is 0 and shows as "-", proving
    // that the names stop there.
    for (unsigned i = 0; i < 7; i++) leds.push_back(xkb->names->indicators[i] ? NameForAtom(xkb->names->indicators[i]) : "-");
    EXPECT_EQ(leds, (std::vector<std::string>{"Caps Lock", "Num Lock", "Shift Lock", "Mouse Keys", "Scroll Lock",
                                              "Group 2", "-"}));
    ASSERT_NE(xkb->indicators, nullptr);
    // 7 is binary 111, the first three indicators, although six have names.
    EXPECT_EQ(xkb->indicators->phys_indicators, 7u);
    EXPECT_EQ(xkb->ctrls->num_groups, 1) << "no symbols defined: one group";
    // The indicator check saw the three default maps.
    ASSERT_NE(dev->kbdfeed->xkb_sli, nullptr);
    EXPECT_EQ(dev->kbdfeed->xkb_sli->mapsPresent, 7u);
}

TEST_F(KeyboardInit, DeviceWithAKeyClassIsRefused) {
    DeviceIntPtr dev = keyboard();
    ASSERT_EQ(ActivateDevice(dev, FALSE), Success);
    // Created after the successful activation, so the log holds only what the refused calls write.
    qortest::CapturedLog log;
    KeyClassPtr key = dev->key;
    EXPECT_EQ(xwl_keyboard_proc(dev, DEVICE_INIT), BadValue);
    EXPECT_TRUE(log.contains("BUG: triggered 'if (dev->key != ((void *)0))'\n"));
    EXPECT_TRUE(log.contains("BUG: Client/linux2/engine/xkb/xkbInit:"));
    EXPECT_TRUE(log.contains(" in InitKeyboardDeviceStructInternal()\n"));
    EXPECT_EQ(dev->key, key) << "the device keeps what it had";

    // A feedback without a key class: the second check.
    dev->key = nullptr;
    log.clear();
    EXPECT_EQ(xwl_keyboard_proc(dev, DEVICE_INIT), BadValue);
    EXPECT_TRUE(log.contains("BUG: triggered 'if (dev->kbdfeed != ((void *)0))'\n"));
    // Puts the key class back so that the device is whole again when the server is torn down.
    dev->key = key;
}

TEST_F(KeyboardInit, NoKeymapAtAllFails) {
    // Replaces the counting script with a program that fails and writes nothing, so no keymap
    // comes out of it.
    XkbSetCompilerProgram("/bin/false");
    qortest::CapturedLog log;
    DeviceIntPtr dev = keyboard();
    EXPECT_EQ(ActivateDevice(dev, FALSE), BadValue);
    EXPECT_TRUE(log.contains("XKB: Failed to compile keymap\n"));
    // A failed initialisation must leave no half-built keyboard: neither class is attached and the
    // device is not marked initialised.
    EXPECT_EQ(dev->key, nullptr);
    EXPECT_EQ(dev->kbdfeed, nullptr);
    EXPECT_FALSE(dev->inited);
}

TEST(PointerProc, TenButtonsIdentityMap) {
    seattest::SeatServer server("qor-pointer");
    DeviceIntPtr dev = AddInputDevice(serverClient, xwl_pointer_proc, TRUE);
    ASSERT_NE(dev, nullptr);
    ASSERT_EQ(ActivateDevice(dev, FALSE), Success);
    ASSERT_NE(dev->button, nullptr);
    EXPECT_EQ(dev->button->numButtons, 10);
    // Buttons count from 1 but labels from 0, hence map[i] beside labels[i - 1].
    for (int i = 1; i <= 10; i++) {
        EXPECT_EQ(dev->button->map[i], i);
        EXPECT_EQ(dev->button->labels[i - 1], Atom(None));
    }
    EXPECT_EQ(xwl_pointer_proc(dev, DEVICE_INIT), BadValue) << "a second button class is refused";
    EXPECT_EQ(xwl_pointer_proc(dev, DEVICE_ON), Success);
    EXPECT_TRUE(dev->public_.on);
    EXPECT_EQ(xwl_pointer_proc(dev, DEVICE_CLOSE), Success);
    EXPECT_FALSE(dev->public_.on);
    EXPECT_EQ(xwl_pointer_proc(dev, 9), BadMatch);
}

}  // namespace

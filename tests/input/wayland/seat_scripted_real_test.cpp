// The seat back end against a scripted compositor: seat versions, two seats,
// capabilities lost and regained, keymaps through a memfd (valid, larger than the
// file, empty), the connection closed or a seat removed while the back end waits,
// and no compositor at all.  The keymaps compile with the real keymap compiler.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "input/wayland/seat_rig.h"
#include "support/captured_log.h"
#include "support/wayland/scripted_compositor.h"

namespace {

using qortest::CompositorScript;
using qortest::ScriptedSeat;
using seattest::deviceLines;
using seattest::nameOf;

// Runs the Wayland seat back end against a compositor that follows a script, and compares what the
// back end asked for, which devices it left behind and what it logged with a table of expected
// results. Each scenario first builds a SeatServer, because that sets the environment and owns the
// directory in which the socket is made. Then come xwl_screen_init, which connects, and
// XWL_InitInput, which binds the seats and returns once its loop has ended. The parameterized test
// reads the results from inputInfo and the compositor's record. Two separate tests cover a missing
// socket and a socket on which nobody answers.
constexpr KeySym XK_y = 0x79, XK_z = 0x7a;

// `caps` is the sequence of capability masks the seat announces, one after the other: 1 is a
// pointer, 2 a keyboard, 3 both. So {3, 2, 3} means both devices, then the pointer lost, then the
// pointer back.
ScriptedSeat seat(uint32_t version, std::vector<uint32_t> caps = {3},
                  ScriptedSeat::Keymap keymap = ScriptedSeat::NoKeymap) {
    ScriptedSeat s;
    s.version = version;
    s.capabilities = std::move(caps);
    s.keymap = keymap;
    return s;
}

// The rows below fill this by position, so a new or moved field has to be followed in all of them.
struct Row {
    const char* name;
    std::vector<ScriptedSeat> seats;
    std::vector<std::string> record;   // the compositor's record of our requests
    std::vector<std::string> devices;  // enabled devices first, then disabled ones
    // "none" here and in coreKeyboard means a null core device, as nameOf spells it.
    const char* corePointer;
    const char* coreKeyboard;
    KeySym key29;                      // first level of key code 29; 0: not checked
    std::vector<std::string> logged;   // texts that must be in the log
    std::vector<std::string> notLogged;
};

class SeatScenario : public ::testing::TestWithParam<Row> {};

TEST_P(SeatScenario, DevicesCoreDevicesAndLog) {
    const Row& row = GetParam();
    // Has to come before the compositor starts: it sets WAYLAND_DISPLAY, which start() is given
    // below, and the runtime directory where both sides look for the socket.
    seattest::SeatServer server("qor-seat-" + std::to_string(getpid()));
    ASSERT_NE(server.screen(), nullptr);
    CompositorScript script;
    script.seats = row.seats;
    script.keymapText = seattest::germanKeymap();
    qortest::ScriptedCompositor compositor;
    ASSERT_TRUE(compositor.start(script, server.dir.path(), getenv("WAYLAND_DISPLAY")));

    // Created before the back end is first called, so that the texts of both the connection and
    // the input loop are caught.
    qortest::CapturedLog log;
    ASSERT_TRUE(xwl_screen_init(server.screen()));
    // SeatServer set the resolution to 0, so 96 can only come from the initialisation.
    EXPECT_EQ(monitorResolution, 96);
    XWL_InitInput();  // returns: the loop ended
    // Stopped only after the loop has ended, since the record is compared as a whole and a late
    // request would be missing from it.
    const std::vector<std::string> record = compositor.stop();

    EXPECT_EQ(record, row.record);
    EXPECT_EQ(deviceLines(), row.devices);
    EXPECT_EQ(nameOf(inputInfo.pointer), row.corePointer);
    EXPECT_EQ(nameOf(inputInfo.keyboard), row.coreKeyboard);
    // Key code 29 tells the two layouts apart: y with the default US rules, z with the
    // compositor's German keymap.
    if (row.key29) {
        EXPECT_EQ(seattest::coreSym(inputInfo.keyboard, 29), row.key29);
    }
    for (const std::string& text : row.logged) EXPECT_TRUE(log.contains(text)) << text;
    for (const std::string& text : row.notLogged) EXPECT_FALSE(log.contains(text)) << text;

    // Every device is of the type named after the driver of the first device made
    // (the lowest id).
    DeviceIntPtr first = nullptr;
    // Both lists are searched because the first device made may be disabled by now, like the
    // pointer in PointerLost.
    for (DeviceIntPtr list : {inputInfo.devices, inputInfo.off_devices})
        for (DeviceIntPtr d = list; d; d = d->next)
            if (!first || d->id < first->id) first = d;
    // `first` is null when no device was made, but then both lists are empty and the body that
    // reads it is not entered.
    for (DeviceIntPtr list : {inputInfo.devices, inputInfo.off_devices})
        for (DeviceIntPtr d = list; d; d = d->next) {
            // If the lowest id belongs to "xwayland-pointer:1", the driver is "xwayland-pointer",
            // and the keyboards are expected to carry that type name too.
            const std::string driver = std::string(first->name).substr(0, std::string(first->name).find(':'));
            EXPECT_STREQ(NameForAtom(d->xinput_type), driver.c_str()) << d->name;
            EXPECT_EQ(d->type, SLAVE) << d->name;
        }
}

// Stops before the byte count, so it matches a refusal of any size. KeymapSizeBeyondFile requires
// it, while Version7 and KeymapOfTheCompositor forbid it.
const char* const kIgnored = "keymap of ";

// The record counts seats from 0, while device names carry the registry name, which starts at 1
// here: seat 0 owns "xwayland-pointer:1". A seat of version 7 is bound at 7, one of version 9 at
// 8, and one of version 2 not at all. With two seats, the pointer made last becomes the core
// pointer. A refused keymap leaves the default one in force, hence y for key 29.
INSTANTIATE_TEST_SUITE_P(
    Rows, SeatScenario,
    ::testing::Values(
        Row{"Version7",
            {seat(7)},
            {"bind 0 7", "get_pointer 0", "get_keyboard 0"},
            {"xwayland-pointer:1 on", "xwayland-keyboard:1 on"},
            "xwayland-pointer:1",
            "xwayland-keyboard:1",
            XK_y,
            {},
            {kIgnored, "round trip"}},
        Row{"Version9BoundAt8",
            {seat(9)},
            {"bind 0 8", "get_pointer 0", "get_keyboard 0"},
            {"xwayland-pointer:1 on", "xwayland-keyboard:1 on"},
            "xwayland-pointer:1",
            "xwayland-keyboard:1",
            0,
            {},
            {}},
        Row{"Version2Ignored", {seat(2)}, {}, {}, "none", "none", 0, {}, {}},
        Row{"TwoSeats",
            {seat(7), seat(7, {1})},
            {"bind 0 7", "bind 1 7", "get_pointer 0", "get_keyboard 0", "get_pointer 1"},
            {"xwayland-pointer:1 on", "xwayland-keyboard:1 on", "xwayland-pointer:2 on"},
            "xwayland-pointer:2",
            "xwayland-keyboard:1",
            0,
            {},
            {}},
        Row{"PointerLost",
            {seat(7, {3, 2})},
            {"bind 0 7", "get_pointer 0", "get_keyboard 0", "release pointer 0"},
            {"xwayland-keyboard:1 on", "xwayland-pointer:1 off"},
            "none",
            "xwayland-keyboard:1",
            0,
            {},
            {}},
        Row{"PointerLostAndRegained",
            {seat(7, {3, 2, 3})},
            {"bind 0 7", "get_pointer 0", "get_keyboard 0", "release pointer 0", "get_pointer 0"},
            {"xwayland-keyboard:1 on", "xwayland-pointer:1 on"},
            "xwayland-pointer:1",
            "xwayland-keyboard:1",
            0,
            {},
            {}},
        Row{"KeyboardLost",
            {seat(7, {3, 1})},
            // No keyboard left: no round trip after the loop, and nothing more is sent.
            {"bind 0 7"},
            {"xwayland-pointer:1 on", "xwayland-keyboard:1 off"},
            "xwayland-pointer:1",
            "none",
            0,
            {},
            {}},
        // With one seat the keymap arrives after the capabilities' round trip.
        Row{"KeymapOfTheCompositor",
            {seat(7, {3}, ScriptedSeat::Valid)},
            {"bind 0 7", "get_pointer 0", "get_keyboard 0"},
            {"xwayland-pointer:1 on", "xwayland-keyboard:1 on"},
            "xwayland-pointer:1",
            "xwayland-keyboard:1",
            XK_z,
            {},
            {kIgnored}},
        Row{"KeymapSizeBeyondFile",
            {seat(7, {2}, ScriptedSeat::SizeBeyondFile)},
            {"bind 0 7", "get_keyboard 0"},
            {"xwayland-keyboard:1 on"},
            "none",
            "xwayland-keyboard:1",
            XK_y,
            {kIgnored},
            {}},
        Row{"KeymapSizeZero",
            {seat(7, {2}, ScriptedSeat::SizeZero)},
            {"bind 0 7", "get_keyboard 0"},
            {"xwayland-keyboard:1 on"},
            "none",
            "xwayland-keyboard:1",
            XK_y,
            {"keymap of 0 bytes ignored"},
            {}},
        Row{"ConnectionClosedInTheLoop",
            {[] {
                ScriptedSeat s = seat(7);
                // The connection goes while the back end waits for the seat's capabilities; the
                // loop must still return, with no device made.
                s.closeOnBind = true;
                return s;
            }()},
            {"bind 0 7"},
            {},
            "none",
            "none",
            0,
            {"round trip failed, 1 seat(s) counted as absent"},
            {}},
        Row{"SeatRemovedBeforeAnswering",
            {[] {
                ScriptedSeat s = seat(7);
                // The removed seat must not hold up the wait or count as a failed round trip, and
                // the second seat still gets its keyboard.
                s.removeOnBind = true;
                return s;
            }(),
             seat(7, {2})},
            {"bind 0 7", "bind 1 7", "get_keyboard 1"},
            {"xwayland-keyboard:2 on"},
            "none",
            "xwayland-keyboard:2",
            0,
            {},
            {"round trip failed"}}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST(SeatNoCompositor, LoggedAndNoSeats) {
    seattest::SeatServer server("qor-no-compositor");
    qortest::CapturedLog log;
    EXPECT_FALSE(xwl_screen_init(server.screen()));
    EXPECT_TRUE(log.contains("could not connect to wayland server\n"));
    // A failed connection still leaves an xwl_screen behind, with a null display.
    struct xwl_screen* s = xwl_screen_get(server.screen());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->display, nullptr);
    EXPECT_EQ(monitorResolution, 96);
    EXPECT_EQ(inputInfo.devices, nullptr);
    EXPECT_EQ(inputInfo.off_devices, nullptr);
}

// A compositor that takes the connection and never answers: the first round trip
// ends at its deadline with one log line, the connection is closed again and the
// screen works on without seats.
TEST(SeatSilentCompositor, TheFirstRoundTripEndsAtItsDeadline) {
    seattest::SeatServer server("qor-silent-" + std::to_string(getpid()));
    ASSERT_NE(server.screen(), nullptr);
    // Must equal the runtime directory plus the name given to SeatServer, since the client library
    // joins these two to find the socket.
    const std::string path = server.dir.path() + "/qor-silent-" + std::to_string(getpid());
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // Strictly less, because the copy below also takes the terminating null.
    ASSERT_LT(path.size(), sizeof sa.sun_path);
    memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    // There is no accept(): the kernel completes a connection while the backlog has room, so
    // connecting succeeds and only the answer is lacking.
    ASSERT_EQ(listen(listener, 4), 0);

    const int saved = xwlRoundtripTimeoutMs;
    // Keeps the wait short and fixes the number in the expected log line. It is put back after
    // both calls, as later tests share this variable.
    xwlRoundtripTimeoutMs = 300;
    qortest::CapturedLog log;
    EXPECT_FALSE(xwl_screen_init(server.screen()));
    XWL_InitInput();  // nothing to bind: no second wait
    xwlRoundtripTimeoutMs = saved;
    close(listener);

    // Counted after both calls, so a second wait in XWL_InitInput would show up as 2.
    EXPECT_EQ(log.count("did not answer"), 1u);
    EXPECT_TRUE(log.contains("wayland: the compositor did not answer within 300 ms\n"));
    struct xwl_screen* s = xwl_screen_get(server.screen());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->display, nullptr);
    EXPECT_EQ(inputInfo.devices, nullptr);
}

}  // namespace

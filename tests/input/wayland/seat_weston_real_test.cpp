// The seat back end against weston, nested in a private Xvfb whose keyboard layout
// is German: the seat is bound at weston's version, both devices are named from the
// seat's registry name, the keyboard ends up with weston's (German) keymap, and the
// root window names the rules the keyboard was first set up with.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "input/wayland/seat_rig.h"
#include "support/captured_log.h"
#include "support/nested_weston.h"
#include "support/xvfb_server.h"

namespace {

using qortest::NestedWeston;

TEST(SeatWeston, GermanDesktopKeymapReachesTheKeyboard) {
    qortest::XvfbServer xvfb;
    ASSERT_TRUE(xvfb.start({"-noreset"})) << xvfb.log();
    ASSERT_EQ(system(("setxkbmap -display " + xvfb.display() + " -layout de").c_str()), 0);

    const std::string socket = "qor-weston-seat-" + std::to_string(getpid());
    seattest::SeatServer server(socket);
    NestedWeston weston;
    ASSERT_TRUE(weston.start(xvfb.display(), server.dir.path(), socket)) << weston.log();

    qortest::CapturedLog log;
    ASSERT_TRUE(xwl_screen_init(server.screen())) << weston.log();
    XWL_InitInput();

    struct xwl_screen* s = xwl_screen_get(server.screen());
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->seat_list, nullptr) << weston.log();
    struct xwl_seat* seat = s->seat_list;
    EXPECT_EQ(seat->next, nullptr) << "one seat";
    EXPECT_EQ(wl_proxy_get_version(reinterpret_cast<struct wl_proxy*>(seat->seat)), 7u);
    ASSERT_NE(seat->keyboard, nullptr);
    ASSERT_NE(seat->pointer, nullptr);
    const std::string id = std::to_string(seat->id);
    EXPECT_EQ(seattest::nameOf(seat->pointer), "xwayland-pointer:" + id);
    EXPECT_EQ(seattest::nameOf(seat->keyboard), "xwayland-keyboard:" + id);
    EXPECT_EQ(inputInfo.keyboard, seat->keyboard);
    EXPECT_EQ(inputInfo.pointer, seat->pointer);
    EXPECT_EQ(seat->keyboard->xinput_type, seat->pointer->xinput_type);

    // The compositor's keymap is German: <AD06> (key code 29) is z.
    EXPECT_NE(seat->keymap, nullptr) << "the compositor's keymap was not received";
    EXPECT_EQ(seattest::coreSym(seat->keyboard, 29), 0x7au);
    // The root names the rules of the keyboard's first set-up.
    EXPECT_EQ(seattest::rulesProperty(server.screen()), std::string("evdev\0pc105\0us\0\0\0", 17));
    EXPECT_FALSE(log.contains("round trip failed"));
}

}  // namespace

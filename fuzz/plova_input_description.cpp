// The server's visual list (opcode 101) and the server reset (18) over the device
// screen on a Wayland desktop without a reachable compositor: every visual list also
// sends the keyboard and pointer description of the core devices made here (a seat
// pointer of ten buttons and a seat keyboard with the rules defaults' keymap).  The
// harness checks that every request the handlers write is one of the mapping
// requests and that its length field matches its bytes.
//   Input: Plova packets (opcode, length byte, 255 = a 32-bit length follows,
//   payload); the opcode byte picks an entry of the list below by its remainder.
//   101's payload is a list of 48-byte visual records.
// fuzz-libs: qor_ddx qor_engine_x qor_test_xscreen
#include <cstdlib>
#include <cstring>

#include "ddx/screen.h"
#include "engine/cmdline.h"
#include "input/inputstr.h"
#include "input/wayland/xwayland.h"
#include "plova_harness.h"

namespace {

// A device of the seat back end's driver, switched on and made the core device.
DeviceIntPtr seatDevice(DeviceProc proc) {
    DeviceIntPtr dev = AddInputDevice(serverClient, proc, TRUE);
    if (!dev) abort();
    if (ActivateDevice(dev, TRUE) == Success) EnableDevice(dev, TRUE);
    return dev;
}

bool setUp() {
    // Never a compositor of the machine: the screen set-up finds none.
    setenv("WAYLAND_DISPLAY", "qor-fuzz-no-compositor", 1);
    unsetenv("WAYLAND_SOCKET");
    // A runtime folder without that socket, so that the connection fails where it
    // looks and the client library does not complain of a missing folder on every
    // screen set-up.
    setenv("XDG_RUNTIME_DIR", "/tmp", 0);
    iPadScreen.width = 64;
    iPadScreen.height = 48;
    bIsWaylandBackend = 1;
    if (!pszDisplay) pszDisplay = strdup(":0");
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = setUp();
    (void)ready;
    static plovafuzz::Harness harness({101, 18}, {59, 60, 61, 62}, linuxScreenInit);
    static const bool devices = (inputInfo.pointer = seatDevice(xwl_pointer_proc),
                                 inputInfo.keyboard = seatDevice(xwl_keyboard_proc), true);
    (void)devices;
    harness.run(data, size);
    return 0;
}

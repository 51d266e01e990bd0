// Our half of the comparison with libX11 (see wm_hints_compare.h): no tests here.
#include "wm_hints_compare.h"
#include "wm_hooks_fixture.h"

namespace qortest {

// The members are built in declaration order, so the server runs before the initialiser of window
// calls server.window(), and it is destroyed after the pointer into it is gone.
struct OurPropertyWindow::Impl {
    WmHooksServer server;
    WindowPtr window = server.window("w", 0, 0, 20, 20);
};

OurPropertyWindow::OurPropertyWindow() : impl_(std::make_unique<Impl>()) {}
OurPropertyWindow::~OurPropertyWindow() = default;

void OurPropertyWindow::set(uint32_t name, uint32_t type, int format, const std::vector<uint8_t>& bytes) {
    // The property call counts units, not bytes: 36 bytes at format 32 are 36 / 4 = 9 units. A
    // format below 8 would divide by zero, and leftover bytes that fill no whole unit are dropped.
    const size_t units = bytes.size() / size_t(format / 8);
    EXPECT_EQ(dixChangeWindowProperty(serverClient, impl_->window, name, type, format, PropModeReplace, units,
                                      bytes.data(), FALSE),
              Success);
}

OurReading OurPropertyWindow::read() {
    WindowPtr w = impl_->window;
    OurReading r{};
    r.input = GetWindowHint(w, WmInputHint);
    r.state = GetWindowHint(w, WmStateHint);
    r.iconPixmap = GetWindowHint(w, WmIconPixmapHint);
    r.iconWindow = GetWindowHint(w, WmIconWindowHint);
    r.iconMask = GetWindowHint(w, WmIconMaskHint);
    r.group = GetWindowHint(w, WmWindowGroupHint);
    const WmSizeHints h = wmGetSizeHints(w);
    r.hasMin = h.hasMin;
    r.hasMax = h.hasMax;
    r.hasInc = h.hasInc;
    r.minWidth = h.minWidth;
    r.minHeight = h.minHeight;
    r.maxWidth = h.maxWidth;
    r.maxHeight = h.maxHeight;
    r.widthInc = h.widthInc;
    r.heightInc = h.heightInc;
    // Starts at 0 so that transientFor holds a defined value when the reader reports no property
    // and leaves the variable unwritten.
    CARD32 owner = 0;
    r.hasTransientFor = wmGetTransientFor(w, &owner);
    r.transientFor = owner;
    return r;
}

}  // namespace qortest

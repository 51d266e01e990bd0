// The two halves of the comparison of our property readers with libX11's: libX11's
// headers and the X server's records cannot share a translation unit, so our side
// is reached through these plain records (wm_hints_ours_real_test.cpp), and the
// tests with libX11 live in wm_hints_libx11_real_test.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace qortest {

// What our readers give for a property.
struct OurReading {
    uint32_t input, state, iconPixmap, iconWindow, iconMask, group;  // WM_HINTS fields
    bool hasMin, hasMax, hasInc;                                       // WM_NORMAL_HINTS
    int32_t minWidth, minHeight, maxWidth, maxHeight, widthInc, heightInc;
    bool hasTransientFor;                                              // WM_TRANSIENT_FOR
    uint32_t transientFor;
};

// One window of our embedded server (a server generation of its own).
class OurPropertyWindow {
public:
    OurPropertyWindow();
    ~OurPropertyWindow();
    // Stores a property as the property requests do: units of the format (8, 16
    // or 32), bytes in the host's order.
    void set(uint32_t name, uint32_t type, int format, const std::vector<uint8_t>& bytes);
    OurReading read();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qortest

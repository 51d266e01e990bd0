// Window properties and colormaps: the properties the server mirrors into the
// embedded server (and the device-layer changes some of them cause: titles, the
// icon window, minimising, window levels, backdrops), and the colormaps its clients
// make.  Engine thread only.
#pragma once

#include "ddx/handlers/plova_vector.h"
#include "xserver/include/misc.h"

// The predefined atoms the property side effects key on, beside those of
// ddx/wm_props.h.
inline constexpr Atom XA_WM_CLASS = 67;
inline constexpr Atom XA_KPZ_BACKDROP = 70;
inline constexpr Atom XA_XDND_ACTION = 138;

// Slot 64: a property replaced, with its side effects.
PLOVA_HANDLER(plSetProperty);
// Slot 61.
PLOVA_HANDLER(plCreateColormap);
// Slot 63: a default colormap is kept (no error).
PLOVA_HANDLER(plDestroyColormap);

// The window id a backdrop property names: the decimal digits at the start of its
// first 31 bytes; 0 when it does not start with a digit or does not fit 32 bits.
uint32_t backdropIdFromText(const uint8_t* text, uint64_t length);

// Keysym case classes used when a key's type is chosen from its symbols.
#pragma once

#include "input/xkb/xkbstr.h"

#define _XkbKSLower (1 << 0)
#define _XkbKSUpper (1 << 1)

// _XkbKSLower, _XkbKSUpper or 0 for keysyms that have no case (or none we know of).
unsigned _XkbKSCheckCase(KeySym ks);

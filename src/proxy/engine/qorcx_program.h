// What qorcx's process entry and client main do differently from qorc's: the GTK back
// end is always X11 (qorcx draws through the X display's own protocol), and the
// Kerberos library names come from the local settings file.
#pragma once

#include "engine/client/client_program.h"

namespace qorx {

inline constexpr ClientProgram kQorcxProgram{true, true};

}  // namespace qorx

// The engine's desktop state record for the input tests, until the engine defines it
// itself; remove this file once the engine library holds the definition.
#include "engine/desktop.h"

QorDesktop xdt = {};

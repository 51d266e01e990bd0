#include "engine/gui_calls.h"

EngineGuiCalls engineGuiCalls = {};

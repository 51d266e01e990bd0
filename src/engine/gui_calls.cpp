#include "engine/gui_calls.h"
#include "engine/session_calls.h"

EngineGuiCalls engineGuiCalls = {};
GuiSessionCalls guiSessionCalls = {};

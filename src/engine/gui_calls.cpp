/*
 * Storage for the call records and dialog state shared by engine and GUI.
 */
#include "engine/gui_calls.h"
#include "engine/session_calls.h"

EngineGuiCalls engineGuiCalls = {};
GuiSessionCalls guiSessionCalls = {};

bstring username = nullptr;
bstring password = nullptr;
int bPrepareStr = 0;
// Static storage is zeroed, so this reads as an empty string until written.
char auto_reconnect_message[AUTO_RECONNECT_MESSAGE_SIZE];

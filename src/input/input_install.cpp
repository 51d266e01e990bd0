/*
 * Fills the GUI's call table with the key, button and motion entries and the engine's
 * Control-Alt-Delete call. A GUI call made through the table before this runs would not reach
 * these functions.
 */
#include "input/input_install.h"

#include "engine/session_calls.h"
#include "input/injection.h"

void inputInstall() {
    GuiSessionCalls& calls = guiSessionCalls;
    calls.engineSendKeyPress = engineSendKeyPress;
    calls.engineSendKeyRelease = engineSendKeyRelease;
    calls.engineSendButtonPress = engineSendButtonPress;
    calls.engineSendButtonRelease = engineSendButtonRelease;
    calls.engineSendMouseMove = engineSendMouseMove;
    calls.qorSendControlAltDelete = qorSendControlAltDelete;
}

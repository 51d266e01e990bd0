// The device layer's state that the engine's local window events share (declared
// with the device-layer hooks).
#include "xserver/include/ddx_hooks.h"

WindowManager fWindowManager = WindowManager::SINGLE;
int bMultipleWindowMode = 0;
int bDownCalling = 0;
CARD32 LastFocusID = 0;
mifamPtr syncOwnerHead = nullptr;
mifamPtr syncOwnerTail = nullptr;
CARD8 bOwnerFound = 0;
iPadScreenInfo iPadScreen = {};

// The reconnect window: shown by the client main's reconnect loop while it tries to
// get a broken session back.  It tells the reason of the interruption (as the network
// manager sees it), the server with its address and the attempt number, offers
// Cancel, and at the end turns into a final message with Close.  The loop pumps it.
//
// Threads: GUI thread only.
#pragma once

#include <cstdint>

void AutoReconnectDlgCreate();
// Refreshes the message (seconds non-zero: with the current attempt, then counts
// one more) and handles GTK events for the given time or until the window is gone.
void AutoReconnectDlgYield(int seconds);
// The final state: the message with a Close button (the message is logged in any case).
void AutoReconnectDlgSetButtonClose(const char* message);
void AutoReconnectDlgWaitClose();
int AutoReconnectDlgClosed();
void AutoReconnectDlgDestroy();

// Finds the reason of the interruption and the server's address, and starts the
// attempt count at 1 (the window's first step; tests call it alone).
void getDisconnectReason();
// The reason found ("Reason: ..." or empty) and the server's address text.
const char* autoReconnectReason();
const char* autoReconnectProxyIpAddr();
// The open window, or null.
void* autoReconnectWindow();

// Test seam: the clock (milliseconds) and the sleep of the waits; null restores each.
void autoReconnectSetClockForTest(uint64_t (*nowMs)(), void (*sleepMs)(unsigned ms));

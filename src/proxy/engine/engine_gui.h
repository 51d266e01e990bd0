// The hooks that keep qorcx's two connections moving together: what a receive on
// the host display produced for the session leaves at once, and a broken host
// display ends the session.
//
// Threads: the engine thread, which holds the read side of pioLock for its whole
// life; nothing here takes that lock again.
#pragma once

#include "foundation/sio.h"

namespace qorx {

// The host connection's post-receive step: hands the events held back while a reply
// was pending to their handlers, then flushes the host connection and the session
// connection.  Returns 1.
int hostRecvPostFlush(SioPtr s);
// The host connection's broken hook: ends the session (reason 0) unless an abort or
// the end of dispatch is under way.  On the engine thread the abort runs at once;
// from another thread it is handed to the engine's loop.
void onbroken_hostx(SioPtr s);
// EngineDisplayOps::flush: writes out what is collected for the host display.
void hostDisplayFlush();
// EngineDisplayOps::displayAlive: flushes the host connection; 1 while it has not
// ended (a hang-up of the host waiting in the socket counts as its end).
int hostDisplayAlive();

}  // namespace qorx

// The client log goes to the server: the logging core's one sink sends every text as
// a client-log request.  While no engine runs nothing can be sent, so the texts are
// kept in memory (newest kept within a cap) and go out, in order, ahead of the first
// text logged after the engine has started; what is still kept when the process ends
// is written to standard error.  Beside it: the queries of the
// automatic-reconnect state that the connection set-up words its messages by (the
// reconnect loop of the process entry sets the state).
#pragma once

#include <cstddef>

// Reconnect states.
#define AR_UNUSED 0
#define AR_FIRST_LOSS 1
#define AR_RECONNECTING 2
#define AR_STOP 3
// The reconnect loop's names of the two middle states.
#define AR_TRY_FIRST AR_FIRST_LOSS
#define AR_TRY_NEXT AR_RECONNECTING

// -1 before any decision, then one of the AR_ states.
extern int auto_reconnect;
// Set once a lost connection has been handled by the reconnect loop (its first
// attempt started); never cleared.
extern int auto_reconnect_attempted;

// True when auto_reconnect is AR_UNUSED (the initial -1 does not count).
bool CONNmngrAutoReconnectCheckUnused();
// True when auto_reconnect is AR_STOP.
bool CONNmngrAutoReconnectCheckStop();
// The value of auto_reconnect_attempted.
int CONNmngrAutoReconnectAttempted();

// Installs cached_send_to_proxy as the logging core's sink, and (once per process)
// the exit handler that writes the texts still kept, which no server has received,
// to standard error and to the "-d" file when one is named.
void InitProxyLog();
// The file named with "-d" (null or "" for none).
void proxyLogSetDebugFile(const char* path);
// Writes the kept texts as the exit handler does, and forgets them.
void proxyLogWriteUnsent();
// The sink (any thread): keeps the text while no engine runs, else sends the kept
// texts and then this one.
void cached_send_to_proxy(const char* text, int len);
// Sends the kept texts at once (an empty text through the logging core).
void FlushCachedProxyLog();
// A time-stamped line through the sink ("%04d-%02d-%02d %02d:%02d:%02d " and the
// message, at most 16383 characters; no newline is added).  GUI thread only.
// Returns the length of the message sent, 0 when the message is empty.
int LOGlogInfo(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// One client-log notification per at most NOTIFY_MAX_LOG_BYTES of the text (one
// empty request for an empty text).  False when the session lock could not be taken
// at once (nothing was sent).
bool send_to_proxy(const char* text, size_t len);

// The most bytes kept while no engine runs; older texts are dropped beyond it.
#define PROXY_LOG_CACHE_CAP (8u * 1024u * 1024u)

// For tests: the bytes kept now, and forgetting them.
size_t proxyLogCachedBytes();
void proxyLogResetForTest();

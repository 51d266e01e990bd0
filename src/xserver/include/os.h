// Operating-system services of the embedded X server: message functions, the bounded
// copy, allocation that never fails, time, signals, child commands through a pipe and
// the work queue.
#pragma once

#include <signal.h>

#include <cstdio>

#include "foundation/server_log.h"
#include "xserver/include/misc.h"

struct _Client;

// malloc, or FatalError "Out of memory".
void* XNFalloc(unsigned long amount);
// A copy of s, null for null or when out of memory.
char* Xstrdup(const char* s);
// A copy of s, null for null, FatalError "XNFstrdup: Out of memory" when out of memory.
char* XNFstrdup(const char* s);
// realloc to count * size bytes; null with errno ENOMEM when the product overflows.
void* xreallocarray(void* ptr, size_t count, size_t size);

// Wall-clock milliseconds in 32 bits (wraps after about 49.7 days).
CARD32 GetTimeInMillis(void);

typedef void (*OsSigHandlerPtr)(int);
// Installs handler for sig with sigaction (sig itself blocked while the handler runs
// unless the handler is SIG_IGN) and returns the previous handler.  A failing
// sigaction ends the process with status 1.
OsSigHandlerPtr OsSignal(int sig, OsSigHandlerPtr handler);

// Blocks SIGIO, then SIGALRM, SIGVTALRM, SIGWINCH, SIGTSTP, SIGTTIN, SIGTTOU and
// SIGCHLD on the calling thread (nested: only the outermost call changes the mask);
// OsReleaseSignals undoes it.
void OsBlockSignals(void);
void OsReleaseSignals(void);
void OsBlockSIGIO(void);
void OsReleaseSIGIO(void);

// Runs "/bin/sh -c command" in a child with the real user and group ids, its standard
// output ("r") or input ("w") connected to the returned stream; null for a bad type or
// when the pipe or the fork fails.  Signals stay blocked on the calling thread while
// the stream is open.  Popen and Pclose keep process-wide state without a lock: two
// threads must not run them at once.
FILE* Popen(const char* command, const char* type);
// Closes the stream, waits for its child and releases the signals; the wait status,
// or -1 when the stream is not one of Popen's or the wait failed.
int Pclose(FILE* iop);

// Does nothing: the embedded server prints no back traces.
void xorg_backtrace(void);

// The work queue: procedures run later on behalf of a client.  ProcessWorkQueue calls
// each queued procedure (client, closure) in the order queued; one that returns TRUE
// is done and leaves the queue, one that returns FALSE stays for the next run.
typedef Bool (*WorkProcPtr)(struct _Client* client, void* closure);
Bool QueueWorkProc(WorkProcPtr function, struct _Client* client, void* closure);
void ProcessWorkQueue(void);
// Drops every queued item of the client without running it: a closing client runs
// the queue first (ProcessWorkQueue), then drops what is left with this.
void WorkQueueDropClient(struct _Client* client);
// Runs once every queued item whose client is being closed (clientGone), then
// unlinks and frees it, whatever the procedure returned; other items stay queued.
void ProcessWorkQueueZombies(void);

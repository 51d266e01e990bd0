// The embedded X server's message functions and its bounded copy.  They live in the
// foundation so that code outside the server (the engine, the device layer, a program
// without the server) can report through them without linking it.
#pragma once

#include <cstddef>

// Formats like printf into the shared 1 MiB message buffer (at most 1,048,575
// characters; longer text is cut) and logs it at error level, when the log level is 0
// or more.  Safe to call from several threads: the buffer is used under a mutex.
void ErrorF(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// ErrorF, then exit(1).  With a log level below 0 it ends the process silently.
[[noreturn]] void FatalError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Writes the formatted text straight to standard output: no buffer, no level test,
// no prefix.  Understands %s, %d, %i, %u, %x, %X, %p, %c, %% and the l, ll, z
// length modifiers; uses no allocation and no stdio, so a signal handler may call
// it.  Returns the number of characters written.
int ErrorFSigSafe(const char* fmt, ...);

// BSD strlcpy: copies at most size - 1 bytes, terminates whenever size > 0, and
// returns strlen(src); a result >= size means the copy was cut.  The same copy as
// PFSstrlcpy (foundation/utils.h).
size_t strlcpy(char* dst, const char* src, size_t size);

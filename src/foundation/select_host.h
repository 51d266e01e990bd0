// Host-and-port texts, the parallel choice among candidate servers, the scope ids of
// IPv6 addresses, and the address texts of a connected socket.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>

// One candidate of a selection.  The candidate's thread writes bconnected and fd of its
// own slot; the selecting thread reads them.
struct TRY_TO_CONNECT {
    std::atomic<int32_t> bconnected;  // 0 running, 1 connected, -1 failed
    std::atomic<int32_t> fd;          // descriptor of the attempt while open, else -1
    char szhost[256];                 // candidate text, at most 255 characters
    int32_t index;                    // the slot's own position
};

#define SELECT_HOST_SLOTS 16
// The slots of the selection in progress (one selection at a time per process).
extern TRY_TO_CONNECT ConnectableleHosts[SELECT_HOST_SLOTS];

// Parses "host", "host:port", "[v6]" or "[v6]:port" and resolves the host for stream
// sockets.  *port holds the default on entry and receives a port given in the text
// (its low 16 bits).  The first IPv4 or IPv6 result goes to *addr with the port set;
// an IPv6 result without scope gets one from FillScope.  1 on success, else 0.
int get_addr_and_port(const char* host, struct sockaddr_storage* addr, uint16_t* port);

// Sets the scope id of a link-local, site-local, global or IPv4-mapped IPv6 address
// to the interface index that the system's interface table gives for that scope.
// The table is read on first use, once per process.
void FillScope(struct sockaddr_in6* addr);
// Test seam: forgets the table and reads it from `path` (null: the system's file)
// on the next FillScope.
void FillScopeTableFile(const char* path);

// Tries the comma-separated candidates of `list` at once (at most 16, default port
// 5510) and keeps the first that accepts a TCP connection: its text replaces the
// list (cut to capacity - 1) and the result is 1.  Otherwise, when `fallback` is a
// non-empty text it replaces the list, and the result is 0.  A list without a comma
// returns 0 at once and is left as it is.  Waits at most timeout seconds.
int SelectHost(char* list, int capacity, const char* fallback, int timeout);

// Numeric text of the peer's / the local address of a connected socket: dotted IPv4,
// or "[" IPv6 "]"; "???" on any failure.  The text lives in a static area that the
// next call of the same function overwrites.
const char* getIPstring(int fd);
const char* getLocalIPstring(int fd);

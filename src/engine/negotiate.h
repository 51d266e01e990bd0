// Negotiation of the session after the connection set-up: QueryDesktop and its reply,
// which carries the session configuration as JSON (zlib-deflated when flag bit 0 is
// set).
//
// QueryDesktop request: 128, 1, CARD16 2 (length in 4-byte units), CARD32 0.
// QueryDesktop reply (a 32-byte negotiation reply header, little-endian):
//   0  1  1                 1  1  status: 0 refused, else accepted
//   4  4  extra length L    8  4  flags: bit 0 = the configuration is deflated
//   16 4  length J of the configuration in bytes
//   32 4L the configuration block (its first min(J, 4L) bytes), then padding
//
// Threads: the reply is read on the engine thread.
#pragma once

#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>

#include "foundation/wire_cursor.h"

#define NEGOTIATE_MAJOR 128
#define NEGOTIATE_QUERY_DESKTOP 1
#define NEGOTIATE_QUERY_DESKTOP_LEN 8
#define QUERY_DESKTOP_DEFLATED 0x1u
// The inflated configuration may not pass 64 MiB.
#define QUERY_DESKTOP_MAX_CONFIG (64ull << 20)

// Writes the 8-byte QueryDesktop request.
void queryDesktopBuildRequest(uint8_t out[NEGOTIATE_QUERY_DESKTOP_LEN]);

struct QueryDesktopReply {
    bool accepted = false;
    bool deflated = false;
    uint32_t extraWords = 0;    // L
    uint32_t configLength = 0;  // J as sent
    WireCursor config;          // the first min(J, 4L) bytes of the block
};

// Reads one whole reply frame (32 + 4L bytes, as the negotiation reader hands it
// over).  False when the frame is shorter than its header says.
[[nodiscard]] bool queryDesktopReadReply(WireCursor frame, QueryDesktopReply* out);

// The configuration of an accepted reply with L > 0 as a new JSON tree (the caller
// deletes it): inflated first when deflated (at most QUERY_DESKTOP_MAX_CONFIG bytes),
// then parsed.  Null when it cannot be inflated or parsed, or is not a JSON object.
cJSON* queryDesktopConfig(const QueryDesktopReply& reply);

typedef struct _Sio* SioPtr;
// The QueryDesktop reply handler, the connection's input callback from engine start
// on (engine thread): a refusal aborts the session with reason 3; an accepted reply
// with a configuration replaces the session configuration, loads it and applies its
// connection time-out.  Returns 0.
int on_negotiate_query_desktop(SioPtr s, const void* data, int length);

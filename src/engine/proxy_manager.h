// The pre-handshake with the server's proxy manager, run on the engine's socket
// before the connection set-up: the HTTP proxy tunnel (step 256, proxy_tunnel.h),
// a bare probe (step 27), and the connection cookie sent over a temporary TLS layer
// (step 18), whose reply also says whether the session itself runs over TLS.
//
// Every message starts with the 12-byte header pmsg_hdr:
//   magic  2  0x5154 "TQ" in a request, 0x5054 "TP" in a reply (little-endian)
//   opcode 1  request: the step; reply: the result code (0 success)
//   val    1  0
//   reqid  4  a random number in the machine's byte order, repeated by the reply
//   len    4  length of the whole message with the header, big-endian
// A reply carries len - 12 bytes of extra data after its header.
//
// Threads: runs on the GUI thread during engine start, before the engine thread exists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/sio.h"
#include "foundation/wire_cursor.h"

#define PM_MAGIC_REQUEST 0x5154
#define PM_MAGIC_REPLY 0x5054
#define PM_HEADER_SIZE 12
// Largest reply accepted (header and extra data).
#define PM_MAX_REPLY_LENGTH 65536

#define PM_STEP_TUNNEL 256
#define PM_STEP_PROBE 27
#define PM_STEP_COOKIE 18

// Reply codes with a meaning of their own.
#define PM_REPLY_SUCCESS 0
#define PM_REPLY_NO_SESSION 9
#define PM_REPLY_EXCLUSIVE_USER 43
#define PM_REPLY_EXCLUSIVE_LOGIN 44

struct pmsg_hdr {
    uint16_t magic;
    uint8_t opcode;
    uint8_t val;
    uint32_t reqid;
    uint32_t len;  // big-endian on the wire; host order here
};

// Results of the pre-handshake.
extern int bUseSSLDesktop;         // the low two bits of the step-18 reply: the session runs over TLS when non-zero
extern int DirectExclusiveFailed;  // refused because of exclusive access (codes 43, 44)
extern int LibcurlFailed;          // the last tunnel attempt failed inside libcurl
extern char pm_error_buf[256];     // message of the last failure

// Runs one step on the connection: PM_STEP_TUNNEL (nothing without a proxy),
// PM_STEP_PROBE or PM_STEP_COOKIE (with the cookie; server is "host:port", its host
// names the TLS peer).  0 on success, -1 with pm_error_buf filled.  Each wait for a
// reply is bounded by the socket layer's get deadline (SetProxyConnectionTimeout).
// After step 18 the connection is a plain socket again, whatever the outcome.
int openPM(SioPtr s, const char* cookie, int step, const char* server);

// The 12 request header bytes of a step.
void pmBuildHeader(uint8_t out[PM_HEADER_SIZE], int step, uint32_t reqid, uint32_t len);

// Reads a reply header.  False (cursor unchanged) when fewer than 12 bytes are
// there, the magic is not a reply's, the request id differs, or len is outside
// 12 .. PM_MAX_REPLY_LENGTH.
[[nodiscard]] bool pmReadReplyHeader(WireCursor* c, uint32_t reqid, pmsg_hdr* out);

// What a reply says.
struct PmReply {
    int code = -1;
    int tlsChoice = 0;     // step 18 success: first extra byte AND 3
    std::string user;      // code 43: the user who holds exclusive access
};

// Interprets a reply of the step from its header and its extra data (exactly
// len - 12 bytes).  False when the extra data does not match the header, or a
// step-18 success lacks its TLS byte.  The user name of code 43 starts at offset 4
// of the extra data and ends at a zero byte or with the data.
[[nodiscard]] bool pmReadReply(const pmsg_hdr& h, int step, WireCursor extra, PmReply* out);

// Puts a message into pm_error_buf (cut to 255 bytes at a character boundary) and,
// when asked, writes it as a debug trace line.
void pmSetError(const char* text, bool trace);

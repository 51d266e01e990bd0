// Engine start: the road from the server address to a running session.  The socket
// is opened (to the first HTTP proxy when one is configured), the proxy tunnel and
// the proxy-manager pre-handshake run when a cookie is given, the connection
// switches to TLS when the proxy manager asked for it, and the X11-style connection
// set-up is exchanged; then QueryDesktop goes out and the engine thread takes over
// the negotiation (negotiate.h).
//
// The connection set-up request (little-endian):
//   0x6C 'l', 0x42 'B', CARD16 11, CARD16 0, CARD16 0 (no authorisation name),
//   CARD16 9 + length of the extra key, CARD16 0, then "MAMUWKPFA" followed by the
//   extra key (the resume or join token), zero-padded to a multiple of 4.
// Its reply: byte 0 = 1 success, byte 1 = length of a refusal's reason, CARD16 at
// offset 6 = n, then 4 * n bytes: a refusal's reason text, or the rest of an X11
// set-up reply whose resource-id mask (offset 16 of the reply) sets the client limit.
//
// Threads: everything here runs on the GUI thread, before the engine thread exists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/wire_cursor.h"

#define SETUP_AUTH_MAGIC "MAMUWKPFA"
#define SETUP_AUTH_MAGIC_LEN 9
// The request buffer: 12 header bytes and at most 244 bytes of padded data, so the
// extra key may have at most 234 bytes.
#define SETUP_REQUEST_MAX 256
#define SETUP_MAX_EXTRA_KEY 234
#define SETUP_REPLY_HEADER 8
// Refusal reasons are kept in a 256-byte buffer: at most 255 bytes of text.
#define SETUP_REASON_MAX 255
// A success must carry the resource-id mask at offset 16: at least 3 words.
#define SETUP_SUCCESS_MIN_WORDS 3
// Bits of the resource-id mask that give a client limit of 2048 (18) down to 1 (29).
#define SETUP_MASK_MIN_BITS 18
#define SETUP_MASK_MAX_BITS 29
#define SETUP_NO_REASON "XXX: Server gave no reason why connection failed"

// Result codes of engine_start.
#define ENGINE_START_OK 0
#define ENGINE_START_PREHANDSHAKE 1  // the message has been shown
#define ENGINE_START_UNREACHABLE 2   // nothing has been shown
#define ENGINE_START_NO_ADDRESS 4
#define ENGINE_START_NOT_SUSPENDED 5  // the reason began with "5", or QueryDesktop not built
#define ENGINE_START_SETUP_FAILED 6   // the message has been shown

// Writes the set-up request for the extra key (null or "" for none) into out and
// returns its length (a multiple of 4, 24 without a key); 0 when the key is longer
// than SETUP_MAX_EXTRA_KEY bytes.
size_t setupBuildRequest(const char* extraKey, uint8_t out[SETUP_REQUEST_MAX]);

struct SetupReplyHead {
    uint8_t status = 0;        // 1: success
    uint8_t reasonLength = 0;  // a refusal's reason length
    uint16_t words = 0;        // n: 4-byte units that follow the header
};

// Reads the 8-byte header.  False when fewer than 8 bytes are there.
[[nodiscard]] bool setupReadReplyHead(WireCursor* c, SetupReplyHead* out);

// What a whole reply says.
struct SetupOutcome {
    // 1 accepted; 0 refused (reason holds the server's reason, or SETUP_NO_REASON
    // for a refusal without text); -1 unusable (a success too short to carry the
    // mask, or a mask outside 18..29 bits): a failure without a reason.
    int accepted = -1;
    uint32_t mask = 0;
    int limitClients = 0;  // 1 << (29 - bits set in the mask) when accepted
    std::string reason;    // cut at its first zero byte
};

// Interprets the reply from its header and the 4 * words bytes behind it (rest must
// hold exactly that many bytes; fewer is unusable).
SetupOutcome setupReadReply(const SetupReplyHead& head, WireCursor rest);

// The failure message and result for a refused or broken set-up (reason "" when the
// server gave none or the exchange broke): the text goes to `text`, the result is
// 5 or 6.  `resuming`: an extra key was given.  `reconnectIdle`:
// the automatic-reconnect state is unused or stopped, so the reason is appended to
// the plain message instead of being worded as a failed reconnect.
int setupFailureMessage(const std::string& reason, bool resuming, bool reconnectIdle, std::string* text);

typedef struct _Pio* PioPtr;
typedef struct _Sio* SioPtr;
// Sends the set-up request and reads the whole reply (each wait bounded by the
// socket layer's get deadline, SetProxyConnectionTimeout); the reply is consumed.
// 1 when accepted.  Otherwise 0 with out->reason the server's reason ("" when the
// request could not be sent, a wait failed or the reply was unusable).
int setupExchange(PioPtr pio, const char* extraKey, SetupOutcome* out);

// Switches the connected session socket to TLS for the server name (the client
// context and the server check of tls_wrap.h): false when the handshake or the check
// of the server fails.
bool startSessionTls(SioPtr s, const char* serverName);

// The text of the last failure of engine_start.
const char* engine_start_error_string();
// The 512-byte buffer behind it.
extern char error_buf[512];
// Set when engine_start has shown the message of a failed pre-handshake itself.
extern int bDontShowFailedConnDlg;

// Copies a text into error_buf, cut at 511 bytes on a character boundary.
void engineSetError(const std::string& text);

// Starts the engine (GUI thread, once per connection attempt): server "host:port",
// the connection cookie (enables the pre-handshake; null or "" for none), the extra
// key (resume or join token) and the join flag.  Returns an ENGINE_START_ result;
// every failure after the socket was opened has shut the engine down again.  A
// failed TLS set-up ends the process with status 0 after its message.
int engine_start(const char* server, const char* cookie, const char* extraKey, int join);
// The engine thread's body (argument: the engine's event-loop context): holds
// pioLock for reading and runs the loop until engine shutdown breaks it.
void* engine_draw_thread(void* ctx);

// Pending replies and their relay to the session server.  A request whose answer is
// not waited for registers a callback for the next request written; answers are
// matched in order by the connection's reader.  An answer that belongs to a remote
// client (GLX) goes back to the server in the reply-forwarding message, byte-swapped
// for clients of the other byte order and deflated when large.
#pragma once

#include <cstdint>

#include "proxy/display/xio_connection.h"

namespace qorx {

// Rewrites a relayed reply for a client of the other byte order: (header, data,
// data length in bytes).  Only the values the data holds are touched.
typedef void (*ReplyConvertProc)(uint8_t* header, uint8_t* data, uint32_t length);

// What travels with a relayed answer; malloc'd by the registering code and freed by
// sendReplyToProxy.
struct ReplyRelay {
    uint32_t client;               // remote client number (the message carries 16 bits)
    uint8_t request_context[12];   // the registering code's own
    uint32_t swapped;              // non-zero: the client uses the other byte order
    uint32_t sequence;             // the client's request sequence number
    ReplyConvertProc convert;      // none for answers that need no rewriting
};

// Data longer than this is deflated before it is relayed.
#define REPLY_RELAY_PLAIN_MAX 1460

// The host GLX extension's first error code (engine start records it); relayed
// errors are lowered by it.
extern uint8_t hostGlxFirstError;

// Arms a registration for the next request written on the connection: 1, or 0 with
// the trace "BadAlloc: Fail to register reply" when no node could be had (a Plova
// handler then answers BadAlloc).  A second registration before that write replaces
// the first.
int xioRegisterReply(XioConnection* conn, XioReplyProc callback, void* context);

// Relays one answer: the 32-byte header and the data after it (a private copy, which
// is rewritten in place), then frees the relay.  Sent through SharedPio; nothing is
// sent without a session.
void sendReplyToProxy(uint8_t* header, uint8_t* data, uint32_t length, ReplyRelay* relay);

// Conversion callbacks for the GLX replies of clients of the other byte order.
void glxSwapReply8and12(uint8_t* header, uint8_t* data, uint32_t length);
void glxSwapReplyShorts(uint8_t* header, uint8_t* data, uint32_t length);
void glxSwapReplyInts(uint8_t* header, uint8_t* data, uint32_t length);
void glxSwapReplyDoubles(uint8_t* header, uint8_t* data, uint32_t length);
void glxSwapReplyWords(uint8_t* header, uint8_t* data, uint32_t length);
void glxSwapReply16to27(uint8_t* header, uint8_t* data, uint32_t length);
void glxSwapReply16to23(uint8_t* header, uint8_t* data, uint32_t length);
void glxSwapReply16(uint8_t* header, uint8_t* data, uint32_t length);

}  // namespace qorx

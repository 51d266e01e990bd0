// The HTTP proxy chain: the proxy list and its credentials, the tunnel through the
// chain to the session server (CONNECT requests made by libcurl in connect-only mode
// on the engine's own socket), the choice among candidate servers through the chain,
// and the address look-up of a host.
//
// Threads: everything runs on the GUI thread before the engine thread exists
// (command line and engine start); the process-wide chain has no lock.
#pragma once

#include "foundation/sio.h"

// Entries of the chain: up to 15 proxies, then the target of the walk.
#define HTTP_PROXY_CHAIN_ENTRIES 16
#define HTTP_PROXY_MAX_PROXIES 15
#define HTTP_PROXY_TEXT_SIZE 256

// Error numbers of a failed tunnel: a hop failed, or a 407 prompt was cancelled.
#define HTTP_PROXY_ERR_FAILED 50504
#define HTTP_PROXY_ERR_AUTH_CANCELLED 50407

// The chain (kept for the life of the process, across reconnects).  Entries 0 to
// nChainedHTTPProxyServer - 1 are the proxies in order; the entry after the last
// proxy is the target of a walk (the session server, or a candidate of the
// selection), written by the tunnel and the selection.
extern char ChainedHTTPProxyServer[HTTP_PROXY_CHAIN_ENTRIES][HTTP_PROXY_TEXT_SIZE];
// "user:password" to present to the proxy of the same index (empty: none).
extern char ChainedHTTPProxyCredential[HTTP_PROXY_CHAIN_ENTRIES][HTTP_PROXY_TEXT_SIZE];
extern int nChainedHTTPProxyServer;
// The first proxy (the socket is opened to it); empty when no proxy is configured.
extern char HTTPProxyServer[HTTP_PROXY_TEXT_SIZE];
// The first proxy's credential from the list or setHTTPProxyCredential.  The tunnel
// presents the per-entry credentials only (and what the prompt answers).
extern char HTTPProxyCredential[HTTP_PROXY_TEXT_SIZE];

// Configures the chain from a comma-separated proxy list (the text is not changed).
// Null, empty, or beginning with "direct" (any case): nothing happens.  Otherwise
// QOR_PROXY is set to the list, and each non-empty entry (at most 15, up to one
// beginning with "direct") is taken: a "scheme://" prefix is dropped, the part
// before the last "@" is the entry's credential, the rest its host.  The first
// entry also sets HTTPProxyServer (cut at its last "/") and, when it has one,
// HTTPProxyCredential.
void setHTTPProxyServer(const char* list);
// Copies a non-empty credential (at most 255 bytes) into HTTPProxyCredential.
void setHTTPProxyCredential(const char* credential);
// Forgets the whole chain, its credentials and what was learnt about the proxies.
void HTTPProxyChainReset();

// The tunnel (pre-handshake step 256): with a proxy configured, walks the chain hop
// by hop over the connection's socket (already connected to the first proxy) until
// the server is reached, then puts the socket back into blocking mode; 0.  A proxy
// that answers 407 is asked for through the credential prompt, and the tunnel is
// built again from the first hop on a fresh socket, whose descriptor takes the old
// one's number.  Failure: -1 with LibcurlFailed set and pm_error_buf filled
// ("Failed to negotiate with HTTP Proxy (50504)", or 50407 after a cancelled
// prompt).  Without a proxy: 0 at once.
int HTTPProxyTunnel(SioPtr s, const char* server);
// The host that the failing hop of the last failed tunnel tried to reach (to name in
// a message), or "" .  HTTPProxyServer itself is left as it is, so that the next
// attempt still starts at the first proxy.
const char* HTTPProxyFailedHost();

// Chooses the server among the comma-separated candidates of host (a buffer of
// size bytes) through the chain: each candidate in turn is reached through every
// proxy (10-second time-out a candidate); the first one reached is written into
// host and the result is 1.  A candidate that cannot be reached is replaced by the
// next; a 407 asks for the credential and tries the candidate again.  When the
// chain itself is broken (an intermediate proxy cannot be reached), the prompt is
// cancelled or no candidate is left, the chain is forgotten and the result is that
// of the direct choice (SelectHost) over the candidates.  Without a proxy: the
// direct choice at once.  A null, empty or single-candidate host: 0, unchanged.
// When the first proxy cannot be reached, fallback (when not empty) is written into
// host and the result is 0.
int HTTPSelectHost(char* host, int size, const char* fallback, int timeout);

// The address of a host name as text in a static buffer: the first IPv4 or IPv6
// result (an IPv6 address without scope gets one from FillScope); "0.0.0.0" when the
// name cannot be resolved.
const char* getProxyIpAddr(const char* host);

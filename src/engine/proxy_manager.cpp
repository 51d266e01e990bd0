/*
 * Carries out one step of the dialogue with Proxy Manager over a stream. openPM picks the route:
 * the tunnel step goes to HTTPProxyTunnel, the cookie step runs inside a temporary TLS layer, and
 * other steps use the stream as it is. The last two share exchange, which sends the request,
 * checks the reply in two stages (header, then extra data) and maps its code to 0 or -1. Results
 * beyond that travel through globals: the error text, the TLS choice and the exclusive-access
 * flag.
 */
#include "engine/proxy_manager.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/client_log.h"
#include "engine/msg_texts.h"
#include "engine/proxy_tunnel.h"
#include "foundation/log.h"
#include "foundation/tls_transport.h"
#include "foundation/utils.h"

// Written only when the cookie step succeeds, with the low two bits of the reply's choice byte; a
// failed attempt leaves the former value.
int bUseSSLDesktop = 0;
// Raised by both exclusive-access refusals; openPM does not clear it at the start, as it does
// LibcurlFailed.
int DirectExclusiveFailed = 0;
int LibcurlFailed = 0;
char pm_error_buf[256];

namespace {

void setErrorFormat(const char* text, std::initializer_list<MsgArg> args, bool trace = true) {
    pmSetError(MsgFormat(MsgTranslate(text), args).c_str(), trace);
}

// A short send or a closed peer can fail without setting errno; EIO then stands in, so the message
// does not report success as its cause.
const char* systemError() { return strerror(errno ? errno : EIO); }

// The host part of "host", "host:port", "[v6]" or "[v6]:port": the name the TLS
// peer is checked against.
std::string hostOf(const char* server) {
    std::string s = server ? server : "";
    if (!s.empty() && s[0] == '[') {
        size_t close = s.find(']');
        return close == std::string::npos ? s.substr(1) : s.substr(1, close - 1);
    }
    size_t colon = s.find(':');
    // Only a lone colon marks a port: "host:22" becomes "host", while a bare IPv6 address such as
    // "fe80::1" has several and is kept whole.
    if (colon != std::string::npos && s.find(':', colon + 1) == std::string::npos) s.erase(colon);
    return s;
}

// Makes a single call and does not retry, so a partial send counts as a failure.
bool sendAll(SioPtr s, const void* data, int n) { return s->send(s, data, n) == n; }

// The TLS layer of step 18 ends without a close-notify; the socket stays open and the
// connection is plain again, in the blocking mode it had before.
void dropTls(SioPtr s, tagSSLIO_OBJ* t, int fd) {
    SSLIOShutdownSSLOnly(t);
    _sioUnClone(s, "proxy", fd);
    setNonBlocking(fd, 0);
}

// Sends the request of step 27 or 18 and reads and judges the reply.  0 or -1.
int exchange(SioPtr s, int step, const char* cookie) {
    uint32_t reqid = static_cast<uint32_t>(rand());
    // The terminating zero is sent too: "abc" takes 4 bytes, and a null cookie in this step goes
    // out as one zero byte.
    size_t cookieLen = step == PM_STEP_COOKIE ? strlen(cookie ? cookie : "") + 1 : 0;
    uint8_t header[PM_HEADER_SIZE];
    pmBuildHeader(header, step, reqid, static_cast<uint32_t>(PM_HEADER_SIZE + cookieLen));
    // Cleared so that systemError cannot report a stale code from earlier work.
    errno = 0;
    if (!sendAll(s, header, PM_HEADER_SIZE)) {
        setErrorFormat("Failed to write a request header to Proxy Manager: %s", {systemError()});
        return -1;
    }
    if (cookieLen && !sendAll(s, cookie ? cookie : "", static_cast<int>(cookieLen))) {
        setErrorFormat("Failed to write a cookie string to Proxy Manager: %s", {systemError()});
        return -1;
    }
    if (s->flush(s) < 0) {
        setErrorFormat("Failed to flush connection data to Proxy Manager: %s", {systemError()});
        return -1;
    }
    errno = 0;
    if (!s->get(s, PM_HEADER_SIZE)) {
        setErrorFormat("Failed to read a reply header from Proxy Manager: %s", {systemError()});
        return -1;
    }
    WireCursor hc(s->data, PM_HEADER_SIZE);
    pmsg_hdr h;
    if (!pmReadReplyHeader(&hc, reqid, &h)) {
        setErrorFormat("Received unknown reply from Proxy Manager", {});
        return -1;
    }
    sioRemove(s, PM_HEADER_SIZE);
    // Not negative, because pmReadReplyHeader refuses a length below the header size; its upper
    // limit also bounds what is awaited here.
    int extraLen = static_cast<int>(h.len) - PM_HEADER_SIZE;
    errno = 0;
    if (extraLen > 0 && !s->get(s, extraLen)) {
        setErrorFormat("Failed to read extra data from Proxy Manager: %s", {systemError()});
        return -1;
    }
    PmReply reply;
    // Must come before sioRemove, as the cursor reads the stream's own buffer; the user name is
    // copied into `reply` and so outlives it.
    bool ok = pmReadReply(h, step, WireCursor(s->data, static_cast<size_t>(extraLen)), &reply);
    sioRemove(s, extraLen);
    if (!ok) {
        setErrorFormat("Received unknown reply from Proxy Manager", {});
        return -1;
    }
    switch (reply.code) {
    case PM_REPLY_SUCCESS:
        if (step == PM_STEP_COOKIE) bUseSSLDesktop = reply.tlsChoice;
        return 0;
    case PM_REPLY_NO_SESSION:
        setErrorFormat(CONNmngrAutoReconnectAttempted() ? "The session no longer exists. Failed to reconnect"
                                                        : "The session you are trying to connect does not exist.",
                       {}, false);
        return -1;
    case PM_REPLY_EXCLUSIVE_USER:
        DirectExclusiveFailed = 1;
        setErrorFormat("User %s is logged in to this node with exclusive access. You may not connect to this node "
                       "with exclusive access unless user %s terminates their session.",
                       {reply.user, reply.user});
        return -1;
    case PM_REPLY_EXCLUSIVE_LOGIN:
        DirectExclusiveFailed = 1;
        setErrorFormat("Cannot login to the system. Please use a valid username and password.", {});
        return -1;
    default:
        setErrorFormat("Failed to negotiate with Proxy Manager (%d)", {reply.code});
        return -1;
    }
}

}  // namespace

void pmSetError(const char* text, bool trace) {
    size_t n = PFSstrlcpy(pm_error_buf, text ? text : "", sizeof pm_error_buf);
    // PFSstrlcpy returns the full length of the source, so a result of 256 or more means the text
    // was cut to 255 bytes.
    if (n >= sizeof pm_error_buf) {
        // Cut at a character boundary: drop a partial UTF-8 sequence at the end.
        size_t end = sizeof pm_error_buf - 1;
        size_t i = end;
        while (i > 0 && (static_cast<unsigned char>(pm_error_buf[i - 1]) & 0xC0) == 0x80) i--;
        if (i > 0 && static_cast<unsigned char>(pm_error_buf[i - 1]) >= 0xC0) {
            unsigned char lead = static_cast<unsigned char>(pm_error_buf[i - 1]);
            size_t want = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
            // If the buffer ends in E2 82, the lead wants 3 bytes but only 2 are there, so the
            // text now ends before E2. A complete sequence is kept.
            if (end - (i - 1) < want) pm_error_buf[i - 1] = 0;
        }
    }
    if (trace) _debug("%s\n", pm_error_buf);
}

void pmBuildHeader(uint8_t out[PM_HEADER_SIZE], int step, uint32_t reqid, uint32_t len) {
    uint16_t magic = PM_MAGIC_REQUEST;
    memcpy(out, &magic, 2);  // little-endian: "TQ"
    out[2] = static_cast<uint8_t>(step);
    out[3] = 0;
    memcpy(out + 4, &reqid, 4);
    // Unlike the other fields, the length travels in network byte order: 20 is sent as 00 00 00
    // 14. It counts the header as well as the data after it.
    uint32_t be = htonl(len);
    memcpy(out + 8, &be, 4);
}

bool pmReadReplyHeader(WireCursor* c, uint32_t reqid, pmsg_hdr* out) {
    // Parsed on a copy, so a refused header moves neither the caller's cursor nor `out`.
    WireCursor r = *c;
    pmsg_hdr h;
    uint32_t lenBe;
    if (!r.u16(&h.magic) || !r.u8(&h.opcode) || !r.u8(&h.val) || !r.u32(&h.reqid) || !r.u32(&lenBe)) return false;
    h.len = ntohl(lenBe);
    if (h.magic != PM_MAGIC_REPLY || h.reqid != reqid) return false;
    if (h.len < PM_HEADER_SIZE || h.len > PM_MAX_REPLY_LENGTH) return false;
    *out = h;
    *c = r;
    return true;
}

bool pmReadReply(const pmsg_hdr& h, int step, WireCursor extra, PmReply* out) {
    // The extra data must match the announced length exactly, neither short nor long.
    if (h.len < PM_HEADER_SIZE || extra.remaining() != h.len - PM_HEADER_SIZE) return false;
    PmReply r;
    r.code = h.opcode;
    if (r.code == PM_REPLY_SUCCESS && step == PM_STEP_COOKIE) {
        uint8_t choice;
        // A success reply to the cookie step must carry this byte; in other steps success needs no
        // data.
        if (!extra.u8(&choice)) return false;
        r.tlsChoice = choice & 3;
    } else if (r.code == PM_REPLY_EXCLUSIVE_USER && extra.skip(4)) {
        const uint8_t* name = extra.data();
        size_t n = 0;
        while (n < extra.remaining() && name[n]) n++;
        r.user.assign(reinterpret_cast<const char*>(name), n);
    }
    *out = std::move(r);
    return true;
}

int openPM(SioPtr s, const char* cookie, int step, const char* server) {
    LibcurlFailed = 0;
    if (step == PM_STEP_TUNNEL) return HTTPProxyTunnel(s, server);
    if (!s || s->sock < 0) {
        setErrorFormat("Failed to write a request header to Proxy Manager: %s", {strerror(EBADF)});
        return -1;
    }
    if (step != PM_STEP_COOKIE) return exchange(s, step, cookie);

    const std::string peerName = hostOf(server);  // lives as long as the TLS layer
    const int fd = s->sock;
    tagSSLIO_OBJ* t = doSSLSetup(fd, peerName.c_str());
    if (!t) {
        setErrorFormat("Connection could not be established.\nFailed to initialize SSL/TLS connection to %s.",
                       {server ? server : ""});
        // Puts the socket back in blocking mode, as dropTls does after a completed exchange.
        setNonBlocking(fd, 0);
        return -1;
    }
    // Reads wait no longer than the get deadline.
    int limit = GetProxyConnectionTimeout();
    // The limit can only shorten the wait: 10 against 30 gives 10, 60 against 30 stays 30, and 0
    // or less changes nothing.
    if (limit > 0 && limit < t->m_nIOTimeout) t->m_nIOTimeout = limit;
    // Once this succeeds, the stream's traffic runs through the TLS functions, so exchange works
    // the same with or without TLS.
    if (!_sioClone(s, "proxy", t, SSLIOGetSocket, SSLIORecv, SSLIOWrite, SSLIOFree, SSLIOWait)) {
        SSLIOShutdownSSLOnly(t);
        setErrorFormat("Connection could not be established.\nFailed to initialize SSL/TLS connection to %s.",
                       {server ? server : ""});
        return -1;
    }
    // The result is held while the TLS layer comes off, which happens after a refusal as well as
    // after a success.
    int r = exchange(s, step, cookie);
    dropTls(s, t, fd);
    return r;
}

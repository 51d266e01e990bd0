#include "engine/proxy_tunnel.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/gui_calls.h"
#include "engine/msg_texts.h"
#include "engine/proxy_manager.h"
#include "foundation/log.h"
#include "foundation/select_host.h"
#include "foundation/utils.h"

char ChainedHTTPProxyServer[HTTP_PROXY_CHAIN_ENTRIES][HTTP_PROXY_TEXT_SIZE];
char ChainedHTTPProxyCredential[HTTP_PROXY_CHAIN_ENTRIES][HTTP_PROXY_TEXT_SIZE];
int nChainedHTTPProxyServer = 0;
char HTTPProxyServer[HTTP_PROXY_TEXT_SIZE];
char HTTPProxyCredential[HTTP_PROXY_TEXT_SIZE];

namespace {

// What each proxy asked for in its last 407: the authentication methods to offer up
// front (0: not learnt yet).  A proxy such as tinyproxy closes the connection after
// its 407, so the method cannot be negotiated on the connection itself.
long learntAuth[HTTP_PROXY_CHAIN_ENTRIES];

char failedHost[HTTP_PROXY_TEXT_SIZE];

// ---- The one descriptor that libcurl must not connect ----------------------------
//
// The chain is walked over a socket that is already connected (to the first proxy,
// then through each tunnel built so far).  libcurl before 8.0 calls connect() on it
// although the socket-option callback reports it as connected, gets EISCONN and
// fails.  The connect() below stands in for the system's: for the descriptor of the
// walk in progress it reports success once per transfer (a second connect in the
// same transfer, after the proxy closed the connection, fails cleanly); every other
// call goes to the system.
std::atomic<int> walkFd{-1};
std::atomic<int> walkConnects{0};

void markWalkFd(int fd) {
    walkConnects.store(0);
    walkFd.store(fd);
}

}  // namespace

#if LIBCURL_VERSION_NUM < 0x080000
extern "C" int connect(int fd, const struct sockaddr* addr, socklen_t len) {
    using ConnectFn = int (*)(int, const struct sockaddr*, socklen_t);
    static ConnectFn real = reinterpret_cast<ConnectFn>(dlsym(RTLD_NEXT, "connect"));
    if (fd >= 0 && fd == walkFd.load()) {
        if (walkConnects.fetch_add(1) == 0) return 0;
        errno = ECONNABORTED;
        return -1;
    }
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    return real(fd, addr, len);
}
#endif

namespace {

void copyText(char* out, const char* in) { PFSstrlcpy(out, in ? in : "", HTTP_PROXY_TEXT_SIZE); }

// ---- libcurl callbacks ------------------------------------------------------------

struct WalkSocket {
    int fd;
    int opened;  // opensocket has handed the descriptor out in this transfer
};

// Hands libcurl the walk's socket instead of opening one; once per transfer.
curl_socket_t opensocket(void* clientp, curlsocktype purpose, struct curl_sockaddr*) {
    auto* ws = static_cast<WalkSocket*>(clientp);
    if (purpose != CURLSOCKTYPE_IPCXN || ws->opened) return CURL_SOCKET_BAD;
    ws->opened = 1;
    return ws->fd;
}

int sockopt_callback(void*, curl_socket_t, curlsocktype) { return CURL_SOCKOPT_ALREADY_CONNECTED; }

// The socket must outlive the library's clean-up.
int closecb(void*, curl_socket_t item) {
    printf("libcurl wants to close %d now\n", static_cast<int>(item));
    fflush(stdout);
    return 0;
}

void curlInitOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The single method to offer once a proxy has named what it accepts, strongest first.
long pickAuth(long avail) {
    static const long order[] = {CURLAUTH_NEGOTIATE, CURLAUTH_NTLM, CURLAUTH_DIGEST, CURLAUTH_BASIC};
    for (long m : order) {
        if (avail & m) return m;
    }
    return CURLAUTH_ANY;  // the proxy named none: let the library choose
}

struct HopFailure {
    int hop = -1;             // index of the proxy whose CONNECT failed
    bool auth = false;        // it answered 407
    bool retryAsIs = false;   // the 407 only taught the method: try again, no prompt
    char error[CURL_ERROR_SIZE] = "";
};

// Sets the options every transfer of a walk shares.
CURL* newWalkHandle(WalkSocket* ws, char* errorBuffer, long timeoutSeconds) {
    curlInitOnce();
    CURL* h = curl_easy_init();
    if (!h) return nullptr;
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, opensocket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, ws);
    curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, sockopt_callback);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, closecb);
    curl_easy_setopt(h, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
    curl_easy_setopt(h, CURLOPT_PROXY, HTTPProxyServer);
    curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPPROXYTUNNEL, 1L);
    curl_easy_setopt(h, CURLOPT_DEFAULT_PROTOCOL, "http");
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    if (timeoutSeconds > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT, timeoutSeconds);
    // The library resolves the first proxy's name only to "connect" the socket it is
    // handed; one address family keeps it from trying a second socket.
    sockaddr_storage peer{};
    socklen_t plen = sizeof peer;
    if (getpeername(ws->fd, reinterpret_cast<sockaddr*>(&peer), &plen) == 0)
        curl_easy_setopt(h, CURLOPT_IPRESOLVE, peer.ss_family == AF_INET6 ? CURL_IPRESOLVE_V6 : CURL_IPRESOLVE_V4);
    return h;
}

// Walks hops 0 .. last - 1 over fd: hop i asks (through the tunnel built so far)
// for a tunnel to entry i + 1 with credential i.  True when entry `last` has been
// reached.
bool walkChain(int fd, int last, long timeoutSeconds, HopFailure* f) {
    WalkSocket ws{fd, 0};
    char errorBuffer[CURL_ERROR_SIZE] = "";
    CURL* h = newWalkHandle(&ws, errorBuffer, timeoutSeconds);
    if (!h) {
        f->hop = 0;
        snprintf(f->error, sizeof f->error, "cannot create a libcurl handle");
        return false;
    }
    bool ok = true;
    for (int i = 0; i < last; i++) {
        const char* cred = ChainedHTTPProxyCredential[i];
        // A credential is sent only once the proxy's method is known: sending it on
        // the library's probe makes the library retry on a connection that the
        // proxy may have closed.
        bool offer = cred[0] && learntAuth[i];
        curl_easy_setopt(h, CURLOPT_URL, ChainedHTTPProxyServer[i + 1]);
        curl_easy_setopt(h, CURLOPT_PROXYUSERPWD, offer ? cred : nullptr);
        curl_easy_setopt(h, CURLOPT_PROXYAUTH, offer ? learntAuth[i] : CURLAUTH_ANY);
        errorBuffer[0] = 0;
        ws.opened = 0;
        markWalkFd(fd);
        CURLcode rc = curl_easy_perform(h);
        walkFd.store(-1);
        if (rc == CURLE_OK) continue;
        long code = 0;
        curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &code);
        f->hop = i;
        snprintf(f->error, sizeof f->error, "%s", errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc));
        // Some proxies (tinyproxy) answer rejected credentials with 401 rather than
        // 407; either way the user is asked again.
        f->auth = code == 407 || strstr(f->error, " 407") != nullptr || (offer && code == 401);
        if (f->auth) {
            long avail = 0;
            curl_easy_getinfo(h, CURLINFO_PROXYAUTH_AVAIL, &avail);
            f->retryAsIs = cred[0] && !offer;
            // A 401 names no proxy method: what was learnt before stays.
            if (avail || !learntAuth[i]) learntAuth[i] = pickAuth(avail);
        }
        KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "HTTP proxy %s: CONNECT %s failed: %s\n", ChainedHTTPProxyServer[i],
                             ChainedHTTPProxyServer[i + 1], f->error);
        ok = false;
        break;
    }
    curl_easy_cleanup(h);
    return ok;
}

// A new TCP connection to the first proxy: its descriptor, or -1.
int openToFirstProxy() {
    SioPtr t = sioOpen("proxy", HTTPProxyServer);
    if (!t) {
        KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "Failed to connect to HTTP proxy %s\n", HTTPProxyServer);
        return -1;
    }
    int fd = t->sock;
    t->sock = -1;
    t->closed = 1;
    sioClose(t);
    return fd;
}

// Asks for the credential of the proxy at index hop; stores an answer.
bool promptCredential(int hop) {
    if (!engineGuiCalls.getUsernameAndPassword) return false;
    const char* previous = ChainedHTTPProxyCredential[hop][0] ? ChainedHTTPProxyCredential[hop] : nullptr;
    char* answer = engineGuiCalls.getUsernameAndPassword(ChainedHTTPProxyServer[hop], previous);
    if (!answer) return false;
    copyText(ChainedHTTPProxyCredential[hop], answer);
    memset(answer, 0, strlen(answer));
    free(answer);
    return true;
}

void clearEntry(int i) {
    ChainedHTTPProxyServer[i][0] = 0;
    ChainedHTTPProxyCredential[i][0] = 0;
    learntAuth[i] = 0;
}

}  // namespace

// ---- The chain ---------------------------------------------------------------------

void HTTPProxyChainReset() {
    for (int i = 0; i < HTTP_PROXY_CHAIN_ENTRIES; i++) clearEntry(i);
    nChainedHTTPProxyServer = 0;
    HTTPProxyServer[0] = 0;
    HTTPProxyCredential[0] = 0;
    failedHost[0] = 0;
}

void setHTTPProxyServer(const char* list) {
    if (!list || !*list || strncasecmp(list, "direct", 6) == 0) return;
    setenv("QOR_PROXY", list, 1);
    std::string copy(list);
    int n = 0;
    size_t pos = 0;
    while (pos <= copy.size() && n < HTTP_PROXY_MAX_PROXIES) {
        size_t comma = copy.find(',', pos);
        std::string entry = copy.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        pos = comma == std::string::npos ? copy.size() + 1 : comma + 1;
        if (entry.empty()) continue;
        if (strncasecmp(entry.c_str(), "direct", 6) == 0) break;
        size_t scheme = entry.find("://");
        if (scheme != std::string::npos) entry.erase(0, scheme + 3);
        std::string cred;
        size_t at = entry.rfind('@');
        if (at != std::string::npos) {
            cred = entry.substr(0, at);
            entry.erase(0, at + 1);
        }
        // A prompt's answer stays with its proxy while the list keeps naming it.
        if (strcmp(ChainedHTTPProxyServer[n], entry.c_str()) != 0) clearEntry(n);
        copyText(ChainedHTTPProxyServer[n], entry.c_str());
        if (!cred.empty()) copyText(ChainedHTTPProxyCredential[n], cred.c_str());
        if (n == 0) {
            if (!cred.empty()) copyText(HTTPProxyCredential, cred.c_str());
            copyText(HTTPProxyServer, entry.c_str());
            char* slash = strrchr(HTTPProxyServer, '/');
            if (slash) *slash = 0;
        }
        n++;
    }
    for (int i = n; i < HTTP_PROXY_CHAIN_ENTRIES; i++) clearEntry(i);
    nChainedHTTPProxyServer = n;
}

void setHTTPProxyCredential(const char* credential) {
    if (credential && *credential) copyText(HTTPProxyCredential, credential);
}

const char* HTTPProxyFailedHost() { return failedHost; }

// ---- The tunnel --------------------------------------------------------------------

int HTTPProxyTunnel(SioPtr s, const char* server) {
    if (!HTTPProxyServer[0]) return 0;
    failedHost[0] = 0;
    int n = nChainedHTTPProxyServer;
    int errorNumber = HTTP_PROXY_ERR_FAILED;
    HopFailure f;
    if (!s || s->sock < 0 || !server || !*server || n <= 0) {
        LibcurlFailed = 1;
        copyText(failedHost, server);
    } else {
        // The walk's target is the server of this run (written on every attempt, so
        // that a later run with another server, or a selection that used the entry
        // meanwhile, still tunnels to the right one).
        copyText(ChainedHTTPProxyServer[n], server);
        long timeout = (GetProxyConnectionTimeout() + 999) / 1000;
        for (;;) {
            f = HopFailure{};
            if (walkChain(s->sock, n, timeout, &f)) {
                LibcurlFailed = 0;
                setNonBlocking(s->sock, 0);
                return 0;
            }
            LibcurlFailed = 1;
            errorNumber = HTTP_PROXY_ERR_FAILED;
            if (!f.auth) break;
            if (!f.retryAsIs && !promptCredential(f.hop)) {
                errorNumber = HTTP_PROXY_ERR_AUTH_CANCELLED;
                break;
            }
            // The proxy may have closed the connection after its 407: build the
            // tunnel again on a fresh socket under the same descriptor number.
            int fd = openToFirstProxy();
            if (fd < 0) {
                f.hop = -1;
                break;
            }
            if (dup3(fd, s->sock, O_CLOEXEC) < 0) {
                close(fd);
                f.hop = -1;
                break;
            }
            close(fd);
        }
        copyText(failedHost, f.hop >= 0 ? ChainedHTTPProxyServer[f.hop + 1] : HTTPProxyServer);
    }
    std::string msg = MsgFormat(MsgTranslate("Failed to negotiate with HTTP Proxy (%d)"), {errorNumber});
    pmSetError(msg.c_str(), true);
    return -1;
}

// ---- Selection through the chain ----------------------------------------------------

int HTTPSelectHost(char* host, int size, const char* fallback, int timeout) {
    if (nChainedHTTPProxyServer <= 0 || !HTTPProxyServer[0]) return SelectHost(host, size, fallback, timeout);
    if (!host || !*host || !strchr(host, ',') || size <= 0) return 0;
    const std::string passed(host);
    std::vector<std::string> candidates;
    for (size_t pos = 0; pos <= passed.size();) {
        size_t comma = passed.find(',', pos);
        std::string c = passed.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        pos = comma == std::string::npos ? passed.size() + 1 : comma + 1;
        if (!c.empty()) candidates.push_back(c);
    }
    const int n = nChainedHTTPProxyServer;
    size_t k = 0;
    bool fallBack = candidates.empty();
    while (!fallBack) {
        int fd = openToFirstProxy();
        if (fd < 0) {
            clearEntry(n);
            if (fallback && *fallback) PFSstrlcpy(host, fallback, static_cast<size_t>(size));
            return 0;
        }
        setNonBlocking(fd, 1);
        copyText(ChainedHTTPProxyServer[n], candidates[k].c_str());
        HopFailure f;
        bool reached = walkChain(fd, n, 10, &f);
        close(fd);
        if (reached) {
            PFSstrlcpy(host, candidates[k].c_str(), static_cast<size_t>(size));
            clearEntry(n);
            return 1;
        }
        if (f.auth) {
            if (f.retryAsIs || promptCredential(f.hop)) continue;
            fallBack = true;
        } else if (f.hop + 1 == n) {
            // The candidate itself cannot be reached: the next one.
            if (++k >= candidates.size()) fallBack = true;
        } else {
            KpzUtilLogWriteTyped(KPZ_LOG_ERROR,
                                 "The HTTP proxy chain is broken: %s cannot be reached through %s\n",
                                 ChainedHTTPProxyServer[f.hop + 1], ChainedHTTPProxyServer[f.hop]);
            fallBack = true;
        }
    }
    clearEntry(n);
    nChainedHTTPProxyServer = 0;
    HTTPProxyServer[0] = 0;
    clearEntry(0);
    PFSstrlcpy(host, passed.c_str(), static_cast<size_t>(size));
    return SelectHost(host, size, fallback, timeout);
}

// ---- Address look-up ----------------------------------------------------------------

const char* getProxyIpAddr(const char* host) {
    static char text[INET6_ADDRSTRLEN];  // 46 bytes
    snprintf(text, sizeof text, "0.0.0.0");
    if (!host || !*host) return text;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return text;
    for (addrinfo* a = res; a; a = a->ai_next) {
        if (a->ai_family == AF_INET) {
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof text);
            break;
        }
        if (a->ai_family == AF_INET6) {
            sockaddr_in6 sin6;
            memcpy(&sin6, a->ai_addr, sizeof sin6);
            if (sin6.sin6_scope_id == 0) FillScope(&sin6);
            inet_ntop(AF_INET6, &sin6.sin6_addr, text, sizeof text);
            break;
        }
    }
    freeaddrinfo(res);
    return text;
}

/*
 * Turns one run's argument list into args, whose strings are heap copies replaced by each parse,
 * and into the fixed pszRemember_ buffers, from which the reconnect loop builds its next list.
 * Once the options are read, the proxy is set from the environment, if need be by asking a system
 * library opened at run time, and only then is the host selected. The proxy lookup therefore works
 * on the server text as it stood before the selection.
 */
#include "engine/cmdline.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/client_log.h"
#include "engine/gui_calls.h"
#include "engine/proxy_tunnel.h"
#include "foundation/log.h"
#include "foundation/tls_transport.h"
#include "foundation/utils.h"

// Each text field is either null or a heap copy owned by this record, so new values must go in
// through setText.
XARG args = {};
// freeArgs does not clear these buffers: an option absent from a later list keeps the value of an
// earlier run.
char pszRemember_CommandlineHost[REMEMBER_SIZE];
char pszRemember_AutoServer[REMEMBER_SIZE];
char pszRemember_Cookie[REMEMBER_SIZE];
char pszRemember_Certfp[REMEMBER_SIZE];
char pszRemember_Username[REMEMBER_SIZE];
char pszRemember_Host[REMEMBER_SIZE];
int bSessionResuming = 0;
char* pszDisplay = nullptr;
int bIsWaylandBackend = 0;

const char* const kQorUsage =
    "Usage: qorc [-options ...]\n\nwhere options include:\n"
    "    --display displayspec     X display to connect to\n"
    "    -server host:port         IP address or hostname and port of Server\n"
    "    -cookie cookie            connection cookie\n"
    "    -url dashboard            dashboard url\n"
    "    -helpurl help             help url\n"
    "    -lang lang                locale\n"
    "    -d filename               dump/trace file\n"
    "    -m                        dump packet\n"
    "    -h                        print this message\n";

namespace {

// ---- The system proxy library ---------------------------------------------------------

typedef void* (*px_proxy_factory_new_t)();
typedef char** (*px_proxy_factory_get_proxies_t)(void* factory, const char* url);
typedef void (*px_proxy_factory_free_t)(void* factory);

const char* const kProxyLibNames[] = {"libproxy.so", "libproxy.so.0", "libproxy.so.1", nullptr};
const char* const* proxyLibNames = kProxyLibNames;
// Set on the first attempt whatever its outcome, so a missing library is searched for and reported
// once until loadPROXYLibReset.
bool proxyLibTried = false;
bool proxyLibLoaded = false;
px_proxy_factory_new_t px_proxy_factory_new = nullptr;
px_proxy_factory_get_proxies_t px_proxy_factory_get_proxies = nullptr;
px_proxy_factory_free_t px_proxy_factory_free = nullptr;

void setText(char** field, const char* value) {
    // The copy is made before the old text is freed: when memory runs out the field keeps its old
    // value, and a value that points into the old text is still readable.
    char* copy = strdup(value);
    if (!copy) {
        KpzUtilLogWriteOOM("Out of memory for a command-line value\n");
        return;
    }
    free(*field);
    *field = copy;
}

void remember(char* text, const char* value) { PFSstrlcpy(text, value, REMEMBER_SIZE); }

// The first proxy the desktop names for the address, with its last blank turned
// into ':'; empty for none.
std::string systemProxyFor(const char* address) {
    if (!loadPROXYLib()) return "";
    void* factory = px_proxy_factory_new();
    if (!factory) return "";
    std::string found;
    char** proxies = px_proxy_factory_get_proxies(factory, address);
    if (proxies) {
        if (proxies[0]) {
            found.assign(proxies[0], strnlen(proxies[0], 1022));
            // Only the last blank changes: "proxyhost 8080" becomes "proxyhost:8080".
            size_t blank = found.rfind(' ');
            if (blank != std::string::npos) found[blank] = ':';
        }
        // libproxy hands both the array and its strings to the caller, so each string is freed
        // first and then the array.
        for (char** p = proxies; *p; p++) free(*p);
        free(proxies);
    }
    px_proxy_factory_free(factory);
    return found;
}

void applyCredential() {
    const char* cred = getenv("QOR_PROXY_CRED");
    if (cred) setHTTPProxyCredential(cred);
}

void readProxyEnvironment() {
    const char* value = getenv("QOR_PROXY");
    if (!value) return;
    std::string proxy(value);  // setHTTPProxyServer rewrites the variable
    if (proxy.find("direct://") != std::string::npos) return;
    if (proxy.find("system://") != std::string::npos) {
        char list[1023];
        GetHttpProxyServerForUrl(proxy.c_str(), list, sizeof list);
        setHTTPProxyServer(list);
    } else {
        setHTTPProxyServer(proxy.c_str());
    }
    applyCredential();
}

}  // namespace

int loadPROXYLib() {
    if (proxyLibTried) return proxyLibLoaded;
    proxyLibTried = true;
    for (const char* const* name = proxyLibNames; *name; name++) {
        void* lib = dlopen(*name, RTLD_LAZY | RTLD_GLOBAL);
        // The first name that opens ends the search, even if it lacks a function. The handle is
        // not closed, because the function pointers taken from it are used for later lookups.
        if (!lib) continue;
        px_proxy_factory_new = reinterpret_cast<px_proxy_factory_new_t>(dlsym(lib, "px_proxy_factory_new"));
        px_proxy_factory_get_proxies =
            reinterpret_cast<px_proxy_factory_get_proxies_t>(dlsym(lib, "px_proxy_factory_get_proxies"));
        px_proxy_factory_free = reinterpret_cast<px_proxy_factory_free_t>(dlsym(lib, "px_proxy_factory_free"));
        break;
    }
    // All three are required, since systemProxyFor calls them without testing them one by one.
    proxyLibLoaded = px_proxy_factory_new && px_proxy_factory_get_proxies && px_proxy_factory_free;
    if (!proxyLibLoaded) KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "The system proxy library is not available\n");
    return proxyLibLoaded;
}

void loadPROXYLibReset(const char* const* names) {
    // Only the pointer is kept, so a given list must stay alive, and end with null, as long as
    // lookups may use it.
    proxyLibNames = names ? names : kProxyLibNames;
    proxyLibTried = false;
    proxyLibLoaded = false;
    px_proxy_factory_new = nullptr;
    px_proxy_factory_get_proxies = nullptr;
    px_proxy_factory_free = nullptr;
}

void GetHttpProxyServerForUrl(const char* qorProxy, char* out, int size) {
    if (!out || size <= 0) return;
    out[0] = 0;
    if (!pszRemember_AutoServer[0]) return;  // no server to ask for: no proxy
    std::string found;
    {
        std::string candidates(pszRemember_AutoServer);
        // Setting pos past the end finishes the loop after the last piece. Empty pieces are
        // skipped, so "a,,b" asks for a and then b.
        for (size_t pos = 0; pos <= candidates.size();) {
            size_t comma = candidates.find(',', pos);
            std::string c = candidates.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
            pos = comma == std::string::npos ? candidates.size() + 1 : comma + 1;
            if (c.empty()) continue;
            char address[255];
            snprintf(address, sizeof address, "https://%s", c.c_str());
            std::string answer = systemProxyFor(address);
            // A direct answer stops the search with nothing found, and the servers behind it are
            // not asked. An empty answer moves on to the next server.
            if (answer.compare(0, 9, "direct://") == 0) break;
            if (!answer.empty()) {
                found = answer;
                break;
            }
        }
    }
    std::string rest = qorProxy && strlen(qorProxy) > 9 ? std::string(qorProxy + 9) : std::string();
    if (found.empty() && !rest.empty() && rest[0] == ',') rest.erase(0, 1);
    std::string result = found + rest;
    PFSstrlcpy(out, result.c_str(), static_cast<size_t>(size < 1023 ? size : 1023));
}

void freeArgs() {
    // A text field added to args must be listed here as well, or its value leaks and carries over
    // into the next run.
    char** texts[] = {&args.server, &args.cookie, &args.extrakey,  &args.url,       &args.helpurl,
                      &args.lang,   &args.Certfp, &args.Username, &args.autoserver};
    for (char** t : texts) {
        free(*t);
        *t = nullptr;
    }
    args.isJoin = 0;
}

void parseCommandLine(int argc, char** argv) {
    // Every run parses its own list: nothing of a previous run's record (a resume
    // token, say) is carried into this one.
    freeArgs();
    for (int i = 1; i < argc && argv && argv[i]; i++) {
        const char* a = argv[i];
        if (strcmp(a, "-d") == 0) {
            set_trace_mask("error,warning,connection,resource");
            // "-d filename": the file also gets the log texts no server received.
            if (i + 1 < argc && argv[i + 1] && argv[i + 1][0] && argv[i + 1][0] != '-')
                proxyLogSetDebugFile(argv[++i]);
            continue;
        }
        if (strcmp(a, "-m") == 0) {
            set_trace_mask("socket");
            continue;
        }
        if (strcmp(a, "-h") == 0) {
            printf("%s\n", kQorUsage);
            fflush(stdout);
            exit(1);
        }
        // This list and the chain below must agree: an option missing here is skipped before the
        // chain sees it, and one missing there loses its value silently.
        static const char* const valued[] = {"-server", "-autoserver", "-cookie", "-resume",  "-join",    "-url",
                                              "-helpurl", "-lang",     "-certfp", "-username", nullptr};
        bool takesValue = false;
        for (const char* const* v = valued; *v; v++) takesValue = takesValue || strcmp(a, *v) == 0;
        if (!takesValue) continue;  // unknown: skipped on its own
        // An option without its value (last, or before the end of a rebuilt list)
        // is ignored.
        if (i + 1 >= argc || !argv[i + 1]) break;
        // The value is taken as it stands, even with a leading dash: "-cookie -m" makes "-m" the
        // cookie and does not turn on the packet trace.
        const char* v = argv[++i];
        if (strcmp(a, "-server") == 0) {
            remember(pszRemember_CommandlineHost, v);
            // Resets the server text to what was given, so a host selected in an earlier run does
            // not reach the proxy lookup.
            remember(pszRemember_AutoServer, pszRemember_CommandlineHost);
        } else if (strcmp(a, "-autoserver") == 0) {
            setText(&args.autoserver, v);
        } else if (strcmp(a, "-cookie") == 0) {
            remember(pszRemember_Cookie, v);
            setText(&args.cookie, v);
        } else if (strcmp(a, "-resume") == 0) {
            setText(&args.extrakey, v);
            bSessionResuming = 1;
        } else if (strcmp(a, "-join") == 0) {
            // Shares its field with "-resume": when both are given the later one supplies the key,
            // and isJoin tells that a join was asked for.
            setText(&args.extrakey, v);
            args.isJoin = 1;
            if (engineGuiCalls.setShareStatus) engineGuiCalls.setShareStatus(1);
        } else if (strcmp(a, "-url") == 0) {
            setText(&args.url, v);
        } else if (strcmp(a, "-helpurl") == 0) {
            setText(&args.helpurl, v);
        } else if (strcmp(a, "-lang") == 0) {
            setText(&args.lang, v);
        } else if (strcmp(a, "-certfp") == 0) {
            remember(pszRemember_Certfp, v);
            SSLIOSetFingerPrint(pszRemember_Certfp);
            setText(&args.Certfp, v);
        } else if (strcmp(a, "-username") == 0) {
            remember(pszRemember_Username, v);
            setText(&args.Username, v);
        }
    }

    readProxyEnvironment();

    // args.autoserver is null when the option was not given. args.server and pszRemember_Host are
    // copied after the call, so both carry the text it leaves in the buffer.
    HTTPSelectHost(pszRemember_AutoServer, REMEMBER_SIZE, args.autoserver, 30);
    setText(&args.server, pszRemember_AutoServer);
    remember(pszRemember_Host, pszRemember_AutoServer);
}

// These getters lend pointers into args: null when the option was not given, and no longer valid
// once the next parse or freeArgs runs.
const char* QORgetDashboard() { return args.url; }
const char* QORgetHelp() { return args.helpurl; }
const char* QORgetLang() { return args.lang; }
const char* QORgetCookie() { return args.cookie; }
const char* QORgetExtraKey() { return args.extrakey; }

/*
 * Picks a reachable server out of a comma-separated host list by connecting to all candidates at
 * once, and turns host texts and sockets into addresses and printable address texts. SelectHost
 * spreads the list over the shared slots, starts one detached thread per slot and polls the slot
 * states until one connects, all fail or time runs out. Each thread resolves its text through
 * get_addr_and_port, which asks FillScope for a missing IPv6 scope id. Selections must not
 * overlap, because they share one slot array and one round number.
 */
#include "foundation/select_host.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "foundation/log.h"

// In bconnected, 0 means pending, 1 connected and -1 failed. The states are atomic loads for the
// polling loop, while writers hold slotLock.
TRY_TO_CONNECT ConnectableleHosts[SELECT_HOST_SLOTS];

namespace {

// ---- Scope table ----------------------------------------------------------------

constexpr unsigned kScopeGlobal = 0x00;
constexpr unsigned kScopeLink = 0x20;
constexpr unsigned kScopeSite = 0x40;
constexpr unsigned kScopeMapped = 0x1000;

// Interface index per address scope, filled on first use; an index of 0 means no interface of that
// scope was found.
struct ScopeTable {
    bool read = false;
    std::string path = "/proc/net/if_inet6";
    uint32_t global = 0, link = 0, site = 0, mapped = 0;
};

// Candidate threads resolve at the same time, so the table is filled under a lock.
std::mutex scopeLock;
ScopeTable scopes;

void readScopeTable(ScopeTable& t) {
    // Set before the open, so a file that cannot be opened is not tried again on every lookup; the
    // indexes then stay 0.
    t.read = true;
    FILE* f = fopen(t.path.c_str(), "r");
    if (!f) return;
    char line[256];
    while (fgets(line, sizeof line, f)) {
        char g[8][5];
        unsigned index, prefix, scope, flags;
        char dev[21];
        // Eight groups of four characters take up the 32 hex digits of the address, then come four
        // hex numbers and the device name: 13 fields. A line that yields fewer is skipped.
        int n = sscanf(line, "%4s%4s%4s%4s%4s%4s%4s%4s %02x %02x %02x %02x %20s\n", g[0], g[1], g[2], g[3],
                       g[4], g[5], g[6], g[7], &index, &prefix, &scope, &flags, dev);
        if (n != 13) continue;
        // When several interfaces share a scope, the last line read wins.
        switch (scope) {
            case kScopeGlobal: t.global = index; break;
            case kScopeLink: t.link = index; break;
            case kScopeSite: t.site = index; break;
            case kScopeMapped: t.mapped = index; break;
            default: break;
        }
    }
    fclose(f);
}

// ---- Selection ------------------------------------------------------------------

// Slot writes are made under slotLock and only by threads of the selection in
// progress: a thread whose connect is still pending when its selection returns finds
// the round changed and leaves the slots alone.
std::mutex slotLock;
// Raised when a selection starts and again when it ends, so a thread holding round 1 finds 2 once
// its selection is over and can no longer write.
uint64_t selectionRound = 0;

// Owned by its thread once that has started. It holds its own copy of the host text, since a later
// selection may refill the slot while this thread is still resolving.
struct Candidate {
    uint64_t round;
    int index;
    char text[256];
};

void slotWrite(const Candidate& c, int fd, int state) {
    std::lock_guard<std::mutex> g(slotLock);
    // Compared under the same lock that guards the increments, so a write lands either wholly
    // before the round changes or not at all.
    if (c.round != selectionRound) return;
    TRY_TO_CONNECT& slot = ConnectableleHosts[c.index];
    slot.fd.store(fd);
    // State 0 publishes only the descriptor and leaves the result pending.
    if (state) slot.bconnected.store(state);
}

void* candidateMain(void* arg) {
    auto* c = static_cast<Candidate*>(arg);
    sockaddr_storage ss{};
    // Default used when the text names no port.
    uint16_t port = 5510;
    int state = -1;
    if (get_addr_and_port(c->text, &ss, &port)) {
        int fd = socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0) {
            slotWrite(*c, fd, 0);
            socklen_t len = ss.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
            if (connect(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0) state = 1;
            // The connection serves only as a reachability test; the outcome is the state, not an
            // open socket.
            close(fd);
        }
    }
    slotWrite(*c, -1, state);
    delete c;
    return nullptr;
}

// Returns false when memory or the thread is unavailable, and then nothing will ever report for
// this slot, so the caller has to mark it failed.
bool startCandidate(uint64_t round, int index, const char* text) {
    auto* c = new (std::nothrow) Candidate{round, index, {}};
    if (!c) return false;
    snprintf(c->text, sizeof c->text, "%s", text);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Nobody joins these threads: a blocking connect may outlast the selection that started it.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t t;
    int r = pthread_create(&t, &attr, candidateMain, c);
    pthread_attr_destroy(&attr);
    if (r != 0) {
        delete c;
        return false;
    }
    return true;
}

// Copies text into the caller's buffer, cut to capacity - 1; nothing when the
// capacity is 0.  The text may be (part of) the buffer itself.
void replaceList(char* list, int capacity, const char* text) {
    if (capacity <= 0) return;
    size_t n = strlen(text);
    if (n > static_cast<size_t>(capacity) - 1) n = static_cast<size_t>(capacity) - 1;
    memmove(list, text, n);
    list[n] = 0;
}

const char* addressText(char* area, size_t areaSize, const sockaddr_storage& ss) {
    if (ss.ss_family == AF_INET) {
        auto* sin = reinterpret_cast<const sockaddr_in*>(&ss);
        if (inet_ntop(AF_INET, &sin->sin_addr, area, static_cast<socklen_t>(areaSize))) return area;
    } else if (ss.ss_family == AF_INET6) {
        auto* sin6 = reinterpret_cast<const sockaddr_in6*>(&ss);
        char text[INET6_ADDRSTRLEN];
        if (inet_ntop(AF_INET6, &sin6->sin6_addr, text, sizeof text)) {
            // IPv6 texts are bracketed, so ::1 becomes [::1].
            snprintf(area, areaSize, "[%s]", text);
            return area;
        }
    }
    snprintf(area, areaSize, "???");
    return area;
}

}  // namespace

// ---- Host and port ------------------------------------------------------------------

int get_addr_and_port(const char* host, sockaddr_storage* addr, uint16_t* port) {
    if (!host || !*host || !addr || !port) return 0;
    char copy[256];
    snprintf(copy, sizeof copy, "%s", host);
    memset(addr, 0, sizeof *addr);
    char* name = copy;
    // For "[fe80::1]:80" the bracket is cut off, the port becomes 80 and the name starts after
    // "[". Looking for "]" first keeps the colons inside the address from being taken for the port
    // separator.
    if (char* rb = strrchr(copy, ']')) {
        *rb = 0;
        if (rb[1] == ':') *port = static_cast<uint16_t>(strtol(rb + 2, nullptr, 10));
        if (copy[0] == '[') name = copy + 1;
    } else if (char* colon = strrchr(copy, ':')) {
        *colon = 0;
        *port = static_cast<uint16_t>(strtol(colon + 1, nullptr, 10));
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &res) != 0) return 0;
    int ok = 0;
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
            memcpy(addr, ai->ai_addr, sizeof(sockaddr_in));
            reinterpret_cast<sockaddr_in*>(addr)->sin_port = htons(*port);
            ok = 1;
            break;
        }
        if (ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(sockaddr_in6)) {
            memcpy(addr, ai->ai_addr, sizeof(sockaddr_in6));
            auto* sin6 = reinterpret_cast<sockaddr_in6*>(addr);
            sin6->sin6_port = htons(*port);
            // A scope already given by the resolver is kept.
            if (sin6->sin6_scope_id == 0) FillScope(sin6);
            ok = 1;
            break;
        }
    }
    freeaddrinfo(res);
    return ok;
}

// ---- Scopes -------------------------------------------------------------------------

void FillScopeTableFile(const char* path) {
    std::lock_guard<std::mutex> g(scopeLock);
    // Clearing the table also clears its read mark, so the next FillScope reads the new path; null
    // restores the default path.
    scopes = ScopeTable{};
    if (path) scopes.path = path;
}

void FillScope(sockaddr_in6* addr) {
    if (!addr) return;
    std::lock_guard<std::mutex> g(scopeLock);
    if (!scopes.read) readScopeTable(scopes);
    const uint8_t* a = addr->sin6_addr.s6_addr;
    // The second byte separates link-local from site-local: fe80::1 has 0x80 and takes the link
    // index, fec0::1 has 0xC0 and takes the site index. Addresses matching no branch, such as ::1,
    // keep their scope id.
    if (a[0] == 0xFE && a[1] >= 0x80 && a[1] <= 0xBF) {
        addr->sin6_scope_id = scopes.link;
    } else if (a[0] == 0xFE && a[1] >= 0xC0) {
        addr->sin6_scope_id = scopes.site;
    } else if (a[0] >= 0x10 && a[0] <= 0xEF) {
        addr->sin6_scope_id = scopes.global;
    } else if (IN6_IS_ADDR_V4MAPPED(&addr->sin6_addr)) {
        addr->sin6_scope_id = scopes.mapped;
    }
}

// ---- Selection ----------------------------------------------------------------------

int SelectHost(char* list, int capacity, const char* fallback, int timeout) {
    // A list without a comma offers no choice, so it is left as it is and the fallback is not
    // applied either.
    if (!list || !*list || !strchr(list, ',')) return 0;
    char* copy = strdup(list);
    if (!copy) return 0;

    uint64_t round;
    int count = 0;
    {
        std::lock_guard<std::mutex> g(slotLock);
        round = ++selectionRound;
        char* save = nullptr;
        // strtok_r skips empty entries, so "a,,b" fills two slots. Entries beyond
        // SELECT_HOST_SLOTS are ignored.
        for (char* tok = strtok_r(copy, ",", &save); tok && count < SELECT_HOST_SLOTS;
             tok = strtok_r(nullptr, ",", &save)) {
            TRY_TO_CONNECT& slot = ConnectableleHosts[count];
            snprintf(slot.szhost, sizeof slot.szhost, "%s", tok);
            slot.index = count;
            slot.bconnected.store(0);
            slot.fd.store(-1);
            ++count;
        }
    }
    free(copy);
    if (count == 0) return 0;  // only commas
    for (int i = 0; i < count; ++i) {
        if (!startCandidate(round, i, ConnectableleHosts[i].szhost)) {
            std::lock_guard<std::mutex> g(slotLock);
            // Without this mark the count of failures could never reach the number of candidates,
            // and the loop would always wait for the deadline.
            ConnectableleHosts[i].bconnected.store(-1);
        }
    }

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout < 0 ? 0 : timeout);
    int winner = -1;
    for (;;) {
        int failed = 0;
        // Slots are scanned in list order, so of several hosts found connected in one pass the
        // earliest listed wins. The scan runs before the time check, so even a timeout of 0 looks
        // once.
        for (int i = 0; i < count; ++i) {
            int state = ConnectableleHosts[i].bconnected.load();
            if (state == 1) {
                winner = i;
                break;
            }
            if (state == -1) ++failed;
        }
        if (winner >= 0 || failed == count || std::chrono::steady_clock::now() >= deadline) break;
        usleep(250);
    }

    {
        // Late candidate threads leave the slots alone from here on.
        std::lock_guard<std::mutex> g(slotLock);
        ++selectionRound;
    }
    if (winner >= 0) {
        // The list shrinks to the winning entry, including any port it names.
        replaceList(list, capacity, ConnectableleHosts[winner].szhost);
        usleep(250);
        return 1;
    }
    if (fallback && *fallback) {
        char* fb = strdup(fallback);  // the fallback may point into the list
        if (fb) replaceList(list, capacity, fb);
        free(fb);
    }
    return 0;
}

// ---- Address texts ------------------------------------------------------------------

const char* getIPstring(int fd) {
    static char area[256];
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (fd < 0 || getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) ss.ss_family = AF_UNSPEC;
    return addressText(area, sizeof area, ss);
}

const char* getLocalIPstring(int fd) {
    // Separate from the buffer of getIPstring, so one peer text and one local text can be used
    // together.
    static char area[256];
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) ss.ss_family = AF_UNSPEC;
    return addressText(area, sizeof area, ss);
}

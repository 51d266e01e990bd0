// 16 MiB of text across the selection bridge by INCR, both ways, against xclip
// serving xclip on the same Xvfb (the reference: one xclip -i owns PRIMARY, one
// xclip -o reads it).  Host to session: an xclip -i owns PRIMARY and the bridge
// fetches it, until the last selection-data message to the server has been built.
// Session to host: the bridge owns PRIMARY with the session's data and xclip -o
// reads it.  Each side's figure is MB/s over the time xclip -o, or the bridge's fetch,
// takes; xclip -o writes to /dev/null on both sides (the bridge's answer is compared
// whole once, before the rounds).  Rounds alternate the sides (the machine may be
// shared) and the table gives the median and the range.
// bench-libs: qorx_bridge qorx_translate qorx_display qor_engine qor_media qor_foundation qor_test_support PkgConfig::CJSON PkgConfig::LIBEVENT
#include <event2/event.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/pio.h"
#include "engine/xconfig.h"
#include "foundation/log.h"
#include "proxy/bridge/selection.h"
#include "proxy/display/host_requests.h"
#include "proxy/display/xio_connection.h"
#include "support/test_util.h"
#include "support/xvfb_server.h"

namespace {

constexpr size_t kBytes = size_t(16) << 20;
constexpr int kRounds = 5;

// The server side of the bridge: counts the selection data sent to it.
_Pio session;
size_t pastedBytes = 0;
bool pastedLast = false;
int32_t countingSend(PioPtr, const uint8_t* data, int32_t length) {
    if (length >= 8 && data[0] == 128 && data[1] == 34) {
        pastedBytes += size_t(data[6]) | size_t(data[7]) << 8;
        if (data[5] == 1) pastedLast = true;
    }
    return length;
}

qorx::XioConnection* host = nullptr;
SioContext ctx = nullptr;

void pumpOnce(int ms) {
    qorx::XioConnection* c = host;
    c->sio.flush(&c->sio);
    pollfd p{c->sio.sock, POLLIN, 0};
    if (poll(&p, 1, ms) > 0) c->sio.readable = 1;
    while (c->sio.more_data(&c->sio) && c->sio.onrecv && c->sio.onrecv(&c->sio)) {
    }
    c->dispatchQueued(c);
    event_base_loop(ctx->evBase, EVLOOP_NONBLOCK);
    c->sio.flush(&c->sio);
}

uint32_t ownerOf(uint32_t selection) {
    uint8_t req[8] = {23, 0, 2, 0};
    qorx::xioPut32(req + 4, selection);
    const uint8_t* r = host->sendWait(host, req, 8);
    return r && r[0] == 1 ? qorx::xioGet32(r + 8) : 0;
}

double seconds(std::chrono::steady_clock::time_point a) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

// The bridge owns PRIMARY with `text` as the session's data (slot 70 chunks).
void offerSessionData(const std::string& text) {
    const uint8_t own[3] = {1, 4, 0};
    qorx::plXSelectionData(&session, own, 3);
    std::string chunk;
    for (size_t at = 0; at < text.size(); at += 65000) {
        chunk.assign({1, 1, static_cast<char>(at + 65000 >= text.size() ? 1 : 0)});
        chunk.append(text, at, 65000);
        qorx::plXSelectionData(&session, reinterpret_cast<const uint8_t*>(chunk.data()),
                               static_cast<uint32_t>(chunk.size()));
    }
    pumpOnce(0);
}

// Runs xclip -o, its output to `out`, while the bridge answers it; seconds until it
// exited, or 0 when it failed or took over two minutes.  Its fd 3 is a pipe it holds
// until it exits, so the end is seen in the same poll as the host connection's input.
double readByXclip(const std::string& env, const std::string& out) {
    // The clock starts before the start of xclip -o, as the reference's does.
    const auto t0 = std::chrono::steady_clock::now();
    FILE* reader = popen((env + "xclip -o -selection primary 3>&1 >" + out).c_str(), "r");
    if (!reader) return 0;
    const int fd = fileno(reader);
    bool done = false;
    while (!done && seconds(t0) < 120) {
        pollfd p[2] = {{host->sio.sock, POLLIN, 0}, {fd, POLLIN, 0}};
        if (poll(p, 2, 100) <= 0) continue;
        if (p[0].revents) pumpOnce(0);
        if (p[1].revents) {
            char b[64];
            done = read(fd, b, sizeof b) <= 0;
        }
    }
    const double s = seconds(t0);
    return pclose(reader) == 0 && done ? s : 0;
}

struct Figures {
    std::vector<double> mbs;
    void add(double s) { mbs.push_back(s > 0 ? double(kBytes) / 1e6 / s : 0); }
    void print(const char* name) {
        std::sort(mbs.begin(), mbs.end());
        printf("%-34s %8.1f MB/s   (%.1f .. %.1f)\n", name, mbs[mbs.size() / 2], mbs.front(), mbs.back());
    }
};

int fail(const char* why) {
    fprintf(stderr, "selection_incr_bench: %s\n", why);
    return 1;
}

}  // namespace

int main() {
    KpzUtilSetLogLevel(0);
    qortest::XvfbServer xvfb;
    if (!xvfb.start({"-noreset"})) return fail("Xvfb did not start");
    qortest::TempDir tmp;
    const std::string file = tmp.file("text");
    std::string text(kBytes, 'a');
    for (size_t i = 0; i < kBytes; i++) text[i] = static_cast<char>('a' + (i * 7919 + i / 97) % 26);
    if (!qortest::writeFile(file, text)) return fail("cannot write the text");
    const std::string env = "DISPLAY=" + xvfb.display() + " ";

    host = static_cast<qorx::XioConnection*>(calloc(1, sizeof(qorx::XioConnection)));
    host->replies = &host->reply_state;
    if (qorx::xioOpen(host, xvfb.display().c_str()) != 1) return fail("no host connection");
    qorx::gpXio = host;
    ctx = sioContext_init();
    host->sio.sc = ctx;
    const uint32_t window = static_cast<uint32_t>(host->setup->resource_id_base) | 0x77;
    {
        uint8_t req[36] = {1, 0, 9, 0};
        qorx::xioPut32(req + 4, window);
        qorx::xioPut32(req + 8, static_cast<uint32_t>(host->setup->screens[0].root));
        qorx::xioPut16(req + 16, 100);
        qorx::xioPut16(req + 18, 100);
        qorx::xioPut16(req + 22, 1);
        qorx::xioPut32(req + 28, 0x800);
        qorx::xioPut32(req + 32, 0x420040);
        host->send(host, req, 36);
    }
    memset(static_cast<void*>(&session), 0, sizeof session);
    session.state = PIO_STATE_PLOVA;
    session.send = countingSend;
    SharedPio = &session;
    qorx::initSelectionBridge(host, window);
    qorx::xioSetEventHandler(host, 28, [](qorx::XioConnection* c, uint8_t* e) { (void)qorx::selectionPropertyNotify(c, e); });

    // Session to host once, written to a file and compared: the rounds below only time.
    {
        offerSessionData(text);
        const std::string out = tmp.file("out");
        if (readByXclip(env, out) <= 0 || qortest::readFile(out) != text)
            return fail("the session's data did not reach xclip -o whole");
    }

    Figures reference, toSession, toHost;
    for (int round = 0; round < kRounds; round++) {
        // The reference: xclip serving xclip.
        if (qortest::runCommand(env + "xclip -selection primary -i " + file + " >/dev/null 2>&1") != 0)
            return fail("xclip -i failed");
        auto t0 = std::chrono::steady_clock::now();
        if (qortest::runCommand(env + "xclip -o -selection primary > /dev/null") != 0) return fail("xclip -o failed");
        reference.add(seconds(t0));

        // Host to session: the bridge fetches what xclip -i offers.
        const uint32_t before = ownerOf(1);
        if (qortest::runCommand(env + "xclip -selection primary -i " + file + " >/dev/null 2>&1") != 0)
            return fail("xclip -i failed");
        while (ownerOf(1) == before) pumpOnce(5);
        qorx::releaseSelectionBridge();
        qorx::initSelectionBridge(host, window);
        pastedBytes = 0;
        pastedLast = false;
        t0 = std::chrono::steady_clock::now();
        qorx::_convertSelection(1, qorx::selectionTargets[1], 0);
        while (!pastedLast && seconds(t0) < 120) pumpOnce(5);
        toSession.add(pastedBytes == kBytes ? seconds(t0) : 0);

        // Session to host: xclip -o reads the bridge's PRIMARY, to /dev/null as the
        // reference's does (the bytes are checked once before the rounds).
        offerSessionData(text);
        const double s = readByXclip(env, "/dev/null");
        toHost.add(s > 0 ? s : 0);
    }
    printf("16 MiB of text by INCR on one Xvfb, %d rounds\n", kRounds);
    reference.print("xclip -i to xclip -o (reference)");
    toSession.print("host to session (bridge fetch)");
    toHost.print("session to host (xclip -o)");
    qorx::releaseSelectionBridge();
    SharedPio = nullptr;
    qorx::gpXio = nullptr;
    qorx::xioRelease(host);
    sioContext_destroy(ctx, nullptr, nullptr);
    return 0;
}

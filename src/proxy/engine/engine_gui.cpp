#include "proxy/engine/engine_gui.h"

#include <event2/event.h>
#include <poll.h>
#include <sys/socket.h>

#include "engine/desktop.h"
#include "engine/pio.h"
#include "foundation/log.h"
#include "proxy/display/xio_connection.h"

namespace qorx {

namespace {

void abortOnEngine() {
    // An abort (bit 1) or an ended dispatch (bit 0) is already under way.
    if (xdt.dispatchException & 3) return;
    _AbortDDX(SharedPio, QOR_ABORT_CLOSED);
}

void abortTask(evutil_socket_t, short, void*) { abortOnEngine(); }

}  // namespace

int hostRecvPostFlush(SioPtr s) {
    auto* c = reinterpret_cast<XioConnection*>(s);
    if (c->dispatchQueued) c->dispatchQueued(c);
    if (s->flush) s->flush(s);
    // The engine thread's own read hold covers SharedPio.
    if (PioPtr pio = SharedPio; pio && pio->sio.flush) pio->sio.flush(&pio->sio);
    return 1;
}

void onbroken_hostx(SioPtr s) {
    if (__trace__ & TRACE_CONNECTION)
        KpzUtilLogWriteTyped(KPZ_LOG_DEBUG, "connection is broken: %s\n", s && s->name ? s->name : "");
    if (xdt.dispatchException & 3) return;
    SioContext ctx = xdt.context;
    const bool onEngine = ctx && ctx->thread && pthread_equal(ctx->thread, pthread_self());
    static const timeval now{0, 0};
    if (!onEngine && ctx && ctx->thread && event_base_once(ctx->evBase, -1, EV_TIMEOUT, abortTask, nullptr, &now) == 0)
        return;
    abortOnEngine();
}

void hostDisplayFlush() {
    if (gpXio && gpXio->sio.flush) gpXio->sio.flush(&gpXio->sio);
}

int hostDisplayAlive() {
    if (!gpXio) return 0;
    hostDisplayFlush();
    SioPtr s = &gpXio->sio;
    if (sioEof(s) || s->closed || s->sock < 0) return 0;
    // Nothing is read from the host before the engine thread runs: a server that
    // went away meanwhile shows as a hang-up or an end of stream waiting in the
    // socket (the bytes of a live server stay there for the loop).
    pollfd p{s->sock, POLLIN, 0};
    if (poll(&p, 1, 0) > 0) {
        if (p.revents & (POLLHUP | POLLERR)) return 0;
        char byte;
        if ((p.revents & POLLIN) && recv(s->sock, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0) return 0;
    }
    return 1;
}

}  // namespace qorx

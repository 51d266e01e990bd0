#include "engine/pio.h"

#include <cstdlib>
#include <cstring>

#include "engine/engine_display.h"
#include "foundation/log.h"
#include "foundation/wire_cursor.h"

PioPtr SharedPio = nullptr;
pthread_rwlock_t pioLock = PTHREAD_RWLOCK_INITIALIZER;

PioPtr pioGet() {
    pthread_rwlock_rdlock(&pioLock);
    return SharedPio;
}

void pioCleanupRelease(PioPtr*) { pthread_rwlock_unlock(&pioLock); }

PioPtr pioCreate(SioPtr s) {
    if (!s) return nullptr;
    auto* pio = static_cast<PioPtr>(calloc(1, sizeof(Pio) + sizeof(PioPrivate)));
    if (!pio) {
        KpzUtilLogWriteOOM("out of memory for the session connection\n");
        return nullptr;
    }
    // The read event points at the old record: it is dropped before the copy and
    // made again for the new one in the same loop.
    SioContext registeredIn = s->ev ? s->sc : nullptr;
    if (registeredIn) _sioUnregister(s);
    // The record is plain data; the end-of-stream flag is read atomically before the
    // copy, since another thread may set it.
    const bool ended = sioEof(s);
    memcpy(&pio->sio, s, sizeof(Sio));
    sioSetEof(&pio->sio, ended);
    pio->sio.ev = nullptr;
    if (registeredIn) _sioRegister(registeredIn, &pio->sio);
    pio->priv = reinterpret_cast<PioPrivate*>(pio + 1);
    pio->send = _send;
    pio->get = _pget;
    free(s);  // its name and buffers now belong to the copy
    return pio;
}

void pioStartNegotiation(PioPtr pio) {
    if (!pio) return;
    SioPtr s = &pio->sio;
    pio->state = PIO_STATE_NEGOTIATING;
    s->expect = PIO_REPLY_HEADER;
    s->onrecv = _pinput;
    if (s->close != _pioClose) {
        pio->priv->close = s->close;
        s->close = _pioClose;
    }
    s->type = PIO_TYPE_TAG;
    s->trace_tag = 2;
    s->last_contact_from_proxy = getClick();
    s->onrecv_post = nullptr;
    pio->client = nullptr;
}

int32_t _send(PioPtr pio, const uint8_t* data, int32_t length) {
    if (!data || length <= 0 || !pio || sioEof(&pio->sio)) return 0;
    return pio->sio.send(&pio->sio, data, length);
}

int32_t _pget(PioPtr pio, uint8_t** out, int32_t length) {
    if (!pio || !pio->sio.getdata) return 0;
    return pio->sio.getdata(&pio->sio, out, length) ? 1 : 0;
}

int _pinput(SioPtr s) {
    int r = s->input(s);
    if (r < 0) return 0;  // the connection failed and has reported itself broken
    if (r == 0) return 1;  // fewer than expect bytes so far
    WireCursor in(s->data, static_cast<size_t>(s->length));
    uint8_t kind = 0;
    uint32_t extra = 0;
    // The input step has buffered expect (at least 32) bytes; the reads are
    // checked all the same, and a short header waits for more.
    if (!in.u8(&kind)) return 1;
    if (kind != 1) {
        if (s->onerror) {
            if (__trace__ & (TRACE_X | TRACE_PLOVA)) dumpbin("====Negotiation Err==== ", s->data, s->length);
            s->onerror(s, s->data, s->expect);
        }
        sioSetEof(s, true);
        return 0;
    }
    if (!in.skip(3) || !in.u32(&extra)) return 1;
    if (extra > PIO_MAX_EXTRA_LENGTH) {
        sioSetEof(s, true);
        if (s->onbroken) s->onbroken(s);
        return 0;
    }
    const int32_t length = static_cast<int32_t>(PIO_REPLY_HEADER + 4 * extra);
    WireCursor all(s->data, static_cast<size_t>(s->length));
    const uint8_t* frame = nullptr;
    if (s->expect != length || !all.bytes(&frame, static_cast<size_t>(length))) {
        s->expect = length;  // the input step now waits for the whole frame
        return 1;
    }
    // Consumed before the callback; the bytes stay where they are until the next read.
    sioRemove(s, length);
    s->expect = PIO_REPLY_HEADER;
    if (__trace__ & (TRACE_X | TRACE_PLOVA)) dumpbin("====Negotiation response==== ", frame, length);
    if (s->oninput) s->oninput(s, frame, length);
    return 1;
}

int sessionRecvPostFlush(SioPtr s) {
    if (s && s->flush) s->flush(s);
    if (engineDisplayOps.flush) engineDisplayOps.flush();
    return 1;
}

void _pioClose(SioPtr s) {
    if (!s || s->closed) return;
    auto* pio = reinterpret_cast<PioPtr>(s);
    if (s->onclose) {
        void (*onclose)(SioPtr) = s->onclose;
        s->onclose = nullptr;
        onclose(s);
    }
    sioSetEof(s, true);
    if (pio->client) {
        if (pio->free_client)
            pio->free_client(pio->client);
        else
            free(pio->client);
        pio->client = nullptr;
    }
    if (pio->priv && pio->priv->close) {
        void (*close)(SioPtr) = pio->priv->close;
        pio->priv->close = nullptr;
        close(s);
    }
    s->closed = 1;
}

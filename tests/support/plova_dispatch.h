// Dispatch of Plova packets without a socket, for tests, fuzz targets and
// benchmarks of the handlers: a session connection record whose send step keeps
// every client request, batches made of packets, and the engine-to-GUI queue drained
// into plain records.  Header-only because it calls into the engine library, which
// the support library does not link.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/pio.h"
#include "engine/plova_handlers.h"
#include "engine/plova_batch.h"
#include "engine/read_thread.h"
#include "engine/signals.h"
#include "support/plova_requests.h"

namespace qortest {

// A handler layer with the slots of one list (opcode, proc) and no repaint: a table
// of the engine's own handlers, without the device layer's.
template <typename Slots>
PlovaHandlerLayer layerOfSlots(const Slots& slots) {
    PlovaHandlerLayer l{};
    for (const auto& s : slots) l.plovaVector[s.opcode] = s.proc;
    return l;
}

// A connection record with no socket.  Its send step keeps each call's bytes (at end
// of stream it keeps nothing and answers 0, as the real step does).  One live at a
// time.
class RecordingPio {
public:
    RecordingPio() {
        memset(static_cast<void*>(&pio_), 0, sizeof pio_);
        pio_.state = PIO_STATE_PLOVA;
        pio_.send = sendStep;
        active() = this;
    }
    // A notification queue the handlers made on the connection goes with it.
    ~RecordingPio() {
        engineNotifyRelease(&pio_);
        active() = nullptr;
    }
    RecordingPio(const RecordingPio&) = delete;
    RecordingPio& operator=(const RecordingPio&) = delete;

    PioPtr pio() { return &pio_; }
    bool ended() const { return sioEof(&pio_.sio); }
    void reopen() { (void)sioExchangeEof(&pio_.sio, false); }
    std::vector<plova::Bytes> requests;

private:
    static RecordingPio*& active() {
        static RecordingPio* p = nullptr;
        return p;
    }
    static int32_t sendStep(PioPtr pio, const uint8_t* data, int32_t length) {
        RecordingPio* self = active();
        if (!self || pio != &self->pio_ || !data || length <= 0 || sioEof(&pio->sio)) return 0;
        self->requests.emplace_back(data, data + length);
        return length;
    }
    _Pio pio_;
};

// The packets as one batch (the payloads copied into the batch's own buffer) with the
// batch's receive and cut times; the caller deletes it.
inline Plovabatch* batchOfPackets(const std::vector<plova::Packet>& packets, uint64_t start = 1,
                                  uint64_t end = 2) {
    size_t total = 0;
    for (const auto& p : packets) total += p.payload.size();
    DynaBuf buf = bufReserve(nullptr, static_cast<uint32_t>(total + 1));
    auto* batch = new Plovabatch(buf, static_cast<int>(packets.size()), start, end);
    uint32_t at = 0;
    for (const auto& p : packets) {
        const uint32_t n = static_cast<uint32_t>(p.payload.size());
        if (n) memcpy(buf->buf + at, p.payload.data(), n);
        batch->add(Plova(p.opcode, n, buf->buf + at));
        at += n;
    }
    buf->len = at;
    return batch;
}

// That batch, dispatched with plovaDispatchBatch.
inline void dispatchPackets(PioPtr pio, const std::vector<plova::Packet>& packets, uint64_t start = 1,
                            uint64_t end = 2) {
    Plovabatch* batch = batchOfPackets(packets, start, end);
    plovaDispatchBatch(pio, batch);
    delete batch;
}

// An error report of the dispatcher as the server reads it.
struct ErrorReport {
    int kind = -1, opcode = -1, result = -1;
    uint64_t sequence = 0;
    plova::Bytes payload;
};
inline bool parseErrorReport(const plova::Bytes& r, ErrorReport* out) {
    if (r.size() != 80 || r[0] != 128 || r[1] != 89 || r[2] != 20 || r[3] != 0) return false;
    out->kind = r[4];
    out->opcode = r[5];
    out->result = r[6];
    uint64_t seq = 0;
    for (int i = 0; i < 8; i++) seq |= uint64_t{r[static_cast<size_t>(8 + i)]} << (8 * i);
    out->sequence = seq;
    out->payload.assign(r.begin() + 16, r.begin() + 16 + r[7]);
    return true;
}

// The result of the last error report among the requests (0: none).
inline int lastErrorResult(const std::vector<plova::Bytes>& requests) {
    int result = 0;
    for (const auto& r : requests) {
        ErrorReport e;
        if (parseErrorReport(r, &e)) result = e.result;
    }
    return result;
}

// The requests but the error reports, as hex.
inline std::vector<std::string> answersHex(const std::vector<plova::Bytes>& requests) {
    std::vector<std::string> out;
    for (const auto& r : requests)
        if (r.size() < 2 || r[1] != 89) out.push_back(plova::hex(r));
    return out;
}

// One record of the engine-to-GUI queue, copied out of its union.
struct Signal {
    int type = -1;
    int a = 0, b = 0, c = 0, d = 0;  // the integers of the record's family
    std::string first, second;       // its texts or bytes
};

inline std::string textOf(const char* s) { return s ? std::string(s) : std::string(); }

inline Signal copySignal(EngineSignal s) {
    Signal out;
    out.type = s->type;
    switch (s->type) {
    case GUI_QUIT:
        out.a = s->u.geometry.code;
        break;
    case GUI_XDMCP: case GUI_PROXY_HOSTNAME: case GUI_TARGET_HOST_INFO: case GUI_EXISTING_TRACE_FILE:
    case GUI_FILE_NAME: case GUI_TOKEN_OWNER:
        out.first = textOf(s->u.hostName);
        break;
    case GUI_LOG_FILE_READ: case GUI_TRANSFER_FILE: case GUI_GET_REMOTE_LIST: case GUI_FT_STATUS_REPORT:
    case GUI_PRINT_LIST: case GUI_FILE_READ:
        out.first.assign(reinterpret_cast<const char*>(s->u.data.value), s->u.data.len);
        out.a = static_cast<int>(s->u.data.len);
        break;
    case GUI_PROMPT:
        out.first.assign(reinterpret_cast<const char*>(s->u.prompt.buf), s->u.prompt.buflen);
        break;
    case GUI_TOKEN: case GUI_SHARING_STATUS:
        out.a = s->u.sharing.code;
        out.b = static_cast<int>(s->u.sharing.slave);
        out.c = s->u.sharing.paused;
        out.d = static_cast<int>(s->u.sharing.input_enabled);
        break;
    case GUI_MSG:
        out.a = s->u.msg.code;
        out.b = s->u.msg.severity;
        out.first = textOf(s->u.msg.msg);
        break;
    case GUI_SESSION_STATUS:
        out.a = s->u.status.code;
        out.b = s->u.status.progress;
        out.first = textOf(s->u.status.msg);
        break;
    case GUI_SHADOW_CONFIRM: case GUI_SHARE_CONFIRM:
        out.first = textOf(s->u.shareConfirm.user);
        out.second = textOf(s->u.shareConfirm.token);
        break;
    case GUI_IS_TRACING:
        out.a = s->u.code;
        break;
    default:
        break;
    }
    return out;
}

// Empties the engine-to-GUI queue, freeing each record.
inline std::vector<Signal> drainSignals() {
    std::vector<Signal> out;
    while (EngineSignal s = engine2gui_signal()) {
        out.push_back(copySignal(s));
        engineSignalFree(s);
    }
    return out;
}

}  // namespace qortest

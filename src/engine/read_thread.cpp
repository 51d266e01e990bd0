#include "engine/read_thread.h"

#include <pthread.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>

#include "engine/engine_display.h"
#include "engine/plova_handlers.h"
#include "engine/plova_names.h"
#include "engine/plova_request.h"
#include "foundation/cpu_support.h"
#include "foundation/log.h"
#include "foundation/mt_queue.h"

// Opcodes 2, 10-18, 20, 22-25, 32-37, 57-60, 73-75, 84, 91, 100, 120, 121, 125, 126.
const uint32_t maydraw[8] = {0x03D7FC04u, 0x1E00003Fu, 0x08100E00u, 0x63000010u, 0, 0, 0, 0};

void (*plovaFlowHook)(int queue) = nullptr;

uint64_t GetTimeInMicros() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

namespace {

// Producers of a queue, as bits of BatchQueue::suspended: raw_queue has only the
// read thread; read_queue has the decompress thread and, for batches that skip the
// decompress stage, the read thread.
constexpr uint32_t kReadProducer = 1;
constexpr uint32_t kDecompressProducer = 2;

// A queue of batches with the flow-control state kept under the same mutex as the
// put and fetch, so that a suspension and the matching resume cannot miss each
// other.  The consumer is woken only when it waits: it counts as waiting from the
// fetch that found the queue empty until a put wakes it.  A consumer that is still
// working through earlier batches fetches the new one without a wake-up, so a
// steady stream costs one wake-up per burst instead of one per batch.  A consumer
// may instead linger when it finds the queue empty: it does not wait but looks
// again by itself within a bounded time, so a producer that knows more is coming
// need not wake it at all.
struct BatchQueue {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    mtQueue q = nullptr;
    uint32_t suspended = 0;     // producers (bits) suspended by this queue
    bool consumerIdle = true;   // the consumer found the queue empty and waits
    bool consumerLingers = false;  // it found the queue empty and looks again soon
    std::atomic<uint32_t> queued{0}, peak{0};

    // The number queued after the put (0: failed, the batch is still the caller's).
    // producer: the putting producer's bit, 0 for the end-of-stream batch, which
    // never suspends.  *suspend: the put reached the limit and the producer now
    // counts as suspended.  *wake: the consumer waits and must be activated.
    // *lingers (when given): the consumer lingers and will fetch the batch by itself
    // within the linger time; activating it is the producer's choice.
    uint32_t put(Plovabatch* b, uint32_t producer, bool* suspend, bool* wake, bool* lingers = nullptr) {
        pthread_mutex_lock(&lock);
        uint32_t n = mtqPut(q, b);
        bool stop = producer && n >= PLOVA_QUEUE_SUSPEND;
        if (stop) suspended |= producer;
        bool w = n && consumerIdle;
        if (w) consumerIdle = false;
        const bool l = n && consumerLingers;
        pthread_mutex_unlock(&lock);
        if (lingers) *lingers = l;
        if (n) {
            queued.store(n, std::memory_order_relaxed);
            uint32_t p = peak.load(std::memory_order_relaxed);
            while (n > p && !peak.compare_exchange_weak(p, n, std::memory_order_relaxed)) {
            }
        }
        if (suspend) *suspend = stop;
        if (wake) *wake = w;
        return n;
    }
    // The oldest batch or null (the consumer then counts as waiting, or as lingering
    // when `linger`: it promises to fetch again within the linger time).  *resume: the
    // producers (bits) that were suspended and are to be resumed now that the queue
    // is down to the resume level (their bits are cleared).
    Plovabatch* fetch(uint32_t* resume, bool linger = false) {
        void* p = nullptr;
        pthread_mutex_lock(&lock);
        uint32_t left = mtqFetch(q, &p);
        uint32_t go = left <= PLOVA_QUEUE_RESUME ? suspended : 0;
        suspended &= ~go;
        consumerLingers = !p && linger;
        if (!p && !linger) consumerIdle = true;
        pthread_mutex_unlock(&lock);
        queued.store(left, std::memory_order_relaxed);
        *resume = go;
        return static_cast<Plovabatch*>(p);
    }
    bool isSuspended(uint32_t producer) {
        pthread_mutex_lock(&lock);
        bool s = (suspended & producer) != 0;
        pthread_mutex_unlock(&lock);
        return s;
    }
    bool init() {
        q = mtqInit();
        suspended = 0;
        consumerIdle = true;
        consumerLingers = false;
        queued = 0;
        peak = 0;
        return q != nullptr;
    }
    void destroy() {
        if (!q) return;
        void* p = nullptr;
        while (mtqFetch(q, &p), p) {
            delete static_cast<Plovabatch*>(p);
            p = nullptr;
        }
        mtqDestroy(q);
        q = nullptr;
        queued = 0;
    }
};

// Read buffers recycled between the threads.  The read thread takes one to read
// into (and one for a packet it moves out of a full buffer); whoever lets go of a
// buffer's last batch (the engine thread after dispatch, the decompress thread
// after expanding a bundle) hands the buffer back, so that
// the steady state allocates nothing and the allocator does not return pages to the
// system between batches.  Bounded: a buffer beyond the slots, or one grown past the
// standard size for a large packet, is freed.  The slots cover a full read_queue,
// the most batches that can be out at once without a bundle between them, so a
// stream that keeps the queue full does not free and allocate a buffer per batch;
// what the pool keeps is never more than the flow control let be in flight.
class BufferPool {
public:
    static constexpr int kSlots = PLOVA_QUEUE_SUSPEND + 8;
    BufferPool() = default;
    BufferPool(const BufferPool&) = delete;
    BufferPool& operator=(const BufferPool&) = delete;
    ~BufferPool() {
        for (int i = 0; i < count_; i++) free(slots_[i]);
    }
    // An empty buffer of at least PLOVA_BUFFER_SIZE bytes; null when memory runs out.
    DynaBuf take() {
        if (DynaBuf b = takeKept()) return b;
        fresh.fetch_add(1, std::memory_order_relaxed);
        return bufReserve(nullptr, PLOVA_BUFFER_SIZE);
    }
    // A kept buffer (emptied) or null.
    DynaBuf takeKept() {
        std::lock_guard<std::mutex> g(lock_);
        if (count_ == 0) return nullptr;
        DynaBuf b = slots_[--count_];
        b->len = 0;
        return b;
    }
    // Keeps the buffer when it is of the standard size and a slot is free.
    bool give(DynaBuf b) {
        if (!b || b->size != standardSize()) return false;
        std::lock_guard<std::mutex> g(lock_);
        if (count_ >= kSlots) return false;
        slots_[count_++] = b;
        return true;
    }
    // The capacity that bufReserve gives a fresh buffer of PLOVA_BUFFER_SIZE bytes.
    static uint32_t standardSize() {
        static const uint32_t size = [] {
            DynaBuf b = bufReserve(nullptr, PLOVA_BUFFER_SIZE);
            uint32_t n = bufSize(b);
            free(b);
            return n;
        }();
        return size;
    }

    std::atomic<uint32_t> fresh{0};  // buffers allocated, not taken from the pool

private:
    std::mutex lock_;
    DynaBuf slots_[kSlots] = {};
    int count_ = 0;
};

// Bundle outputs recycled the same way: the decompress thread expands the next
// bundle into a buffer that an earlier expansion used, already grown to a bundle's
// size, instead of allocating one and growing it while zstd writes.  Any buffer
// that is not a standard read buffer and not larger than kMaxKept is kept.
class OutputPool {
public:
    static constexpr int kSlots = 8;
    static constexpr uint32_t kMaxKept = 4u << 20;
    OutputPool() = default;
    OutputPool(const OutputPool&) = delete;
    OutputPool& operator=(const OutputPool&) = delete;
    ~OutputPool() {
        for (int i = 0; i < count_; i++) free(slots_[i]);
    }
    DynaBuf take() {
        std::lock_guard<std::mutex> g(lock_);
        if (count_ == 0) return nullptr;
        DynaBuf b = slots_[--count_];
        b->len = 0;
        return b;
    }
    bool give(DynaBuf b) {
        if (!b || b->size > kMaxKept) return false;
        std::lock_guard<std::mutex> g(lock_);
        if (count_ >= kSlots) return false;
        slots_[count_++] = b;
        return true;
    }

private:
    std::mutex lock_;
    DynaBuf slots_[kSlots] = {};
    int count_ = 0;
};

// Batch records recycled between the threads, with their entry vectors: cutting a
// batch then allocates nothing.  A record whose vector grew past kMaxEntries (a
// batch of thousands of tiny packets) is deleted rather than kept.
class RecordPool {
public:
    static constexpr int kSlots = 2 * PLOVA_QUEUE_SUSPEND + 8;
    static constexpr size_t kMaxEntries = 4096;
    RecordPool() = default;
    RecordPool(const RecordPool&) = delete;
    RecordPool& operator=(const RecordPool&) = delete;
    ~RecordPool() {
        for (int i = 0; i < count_; i++) delete slots_[i];
    }
    // A record over the buffer (which it then owns); null when memory runs out (the
    // buffer is then still the caller's).
    Plovabatch* make(DynaBuf buffer, int expected, uint64_t start, uint64_t end) {
        Plovabatch* b = nullptr;
        {
            std::lock_guard<std::mutex> g(lock_);
            if (count_ > 0) b = slots_[--count_];
        }
        try {
            if (!b) return new Plovabatch(buffer, expected, start, end);
            b->reuse(buffer, expected, start, end);
            return b;
        } catch (const std::bad_alloc&) {
            if (b) {
                b->takeBuffer();
                delete b;
            }
            return nullptr;
        }
    }
    // Takes a record whose buffer has been taken.
    void give(Plovabatch* b) {
        if (b->capacity() <= kMaxEntries) {
            std::lock_guard<std::mutex> g(lock_);
            if (count_ < kSlots) {
                slots_[count_++] = b;
                return;
            }
        }
        delete b;
    }

private:
    std::mutex lock_;
    Plovabatch* slots_[kSlots] = {};
    int count_ = 0;
};

}  // namespace

// One pipeline: everything the three stages share.
struct PlovaStages {
    BatchQueue raw_queue;   // read thread -> decompress thread
    BatchQueue read_queue;  // decompress thread -> engine thread
    SioContext read_pump = nullptr;
    SioContext decompress_pump = nullptr;
    SioContext engine_pump = nullptr;
    struct event* read_event = nullptr;
    struct event* read_resume_event = nullptr;
    struct event* decompress_event = nullptr;
    struct event* draw_event = nullptr;  // a task of the engine's loop
    struct event* draw_resume_event = nullptr;  // zero-delay timer: the draw goes on
    // The draw task's linger: a timer file on the engine's loop (the loop's own timers
    // count in milliseconds), -1 and null when it cannot be made or the process runs
    // on one processor (the draw task then never lingers).
    int lingerFd = -1;
    struct event* linger_event = nullptr;
    Plovabatch* current = nullptr;  // a batch the draw left part-way (engine thread)
    int currentIndex = 0;           // its next packet
    read_state* readState = nullptr;
    decompress_state* decompressState = nullptr;
    BufferPool pool;
    OutputPool outputs;
    RecordPool records;
    // Batches put on raw_queue that the decompress thread has not yet passed on
    // (or dropped).  At 0 the decompress stage holds nothing, so a batch without a
    // bundle may go from the read thread straight to read_queue without passing a
    // batch that came before it.  Raised only by the read thread.
    std::atomic<uint32_t> inFlight{0};
    std::atomic<uint32_t> readSuspensions{0}, decompressSuspensions{0};
    PioPtr pio = nullptr;
    uint64_t plSequence = 0;  // last dispatched packet (engine thread)
};

namespace {

// Deletes a batch whose packets are done with; its buffer goes back to a pool,
// the record to the record pool.
void recycle(PlovaStages* ps, Plovabatch* b) {
    if (b->isEndOfStream()) {
        delete b;
        return;
    }
    DynaBuf buf = b->takeBuffer();
    if (!ps->pool.give(buf) && !ps->outputs.give(buf)) free(buf);
    ps->records.give(b);
}

// The session's pipeline (engine start and shutdown).  Atomic: the stages' own
// threads start inside plovaStagesStart and may ask for it (the flow hook, the
// statistics) while the engine thread is still storing it.
std::atomic<PlovaStages*> sessionStages{nullptr};

// Batches are made where an exception must not escape (event callbacks).
Plovabatch* newBatch(PlovaStages* ps, DynaBuf buffer, int expected, uint64_t start, uint64_t end) {
    return ps->records.make(buffer, expected, start, end);
}

bool isBundleBatch(const Plovabatch* b) { return b->size() == 1 && b->get(0).type() == PLOVA_BUNDLE; }

bool collect(Plovabatch* b, const uint8_t* data, uint64_t size) {
    try {
        Plovabatch::info added;
        add_packets(&added, data, size, b);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void activate(struct event* ev) {
    if (ev) event_active(ev, EV_READ, 0);
}

// Hands a buffer that holds no batch back for reuse, or frees it.
void dropBuffer(PlovaStages* ps, DynaBuf b) {
    if (!ps->pool.give(b) && !ps->outputs.give(b)) free(b);
}

// What the read stage carries from one receive to the next: a buffer whose bytes
// from `start` on are not cut yet, the share through which batches cut earlier hold
// the bytes before `start` (null when none do), and the receive time of the uncut
// bytes.
struct Carry {
    DynaBuf buf = nullptr;
    uint32_t start = 0;
    PlovaSharedBuf* share = nullptr;
    uint64_t time = 0;
    uint32_t uncut() const { return buf ? buf->len - start : 0; }
};

Carry takeCarry(read_state* st) {
    Carry c{st->partial, st->partialStart, st->partialShare, st->partialTime};
    st->partial = nullptr;
    st->partialStart = 0;
    st->partialShare = nullptr;
    st->partialTime = 0;
    return c;
}

void putBack(read_state* st, const Carry& c) {
    st->partial = c.buf;
    st->partialStart = c.start;
    st->partialShare = c.share;
    st->partialTime = c.time;
}

// Lets go of the carried buffer: the stage's reference when batches share it.
void releaseCarry(PlovaStages* ps, const Carry& c) {
    if (c.share) {
        if (DynaBuf last = plovaReleaseShared(c.share)) dropBuffer(ps, last);
    } else if (c.buf) {
        dropBuffer(ps, c.buf);
    }
}

// Expands a bundle batch into a batch of its packets; null when nothing is left
// to pass on.  The old batch is deleted.  The output goes into a recycled buffer
// when one is kept, so that a bundle costs no allocation and no growth copy.
Plovabatch* expandBundle(decompress_state* st, Plovabatch* b) {
    PlovaStages* ps = st->stages;
    const Plova& p = b->get(0);
    if (!st->unbundler->buf) st->unbundler->buf = ps->outputs.take();
    Unbundle(st->unbundler, p.data(), p.size());
    DynaBuf out = takeBundleBuf(st->unbundler);
    uint64_t start = b->startTime(), end = b->endTime();
    recycle(ps, b);
    if (bufLen(out) == 0) {
        // An empty bundle is a fault of that bundle, not the end of the session.
        KpzUtilLogWrite("Empty bundle dropped in handle_decompress\n");
        dropBuffer(ps, out);
        return nullptr;
    }
    // One walk makes the batch: the packets are added as they are found (a recycled
    // record already has room for them), and what could not be added is reported.
    Plovabatch* nb = newBatch(ps, out, 0, start, end);
    if (!nb) {
        free(out);
        KpzUtilLogWriteOOM("Out of memory expanding a bundle in handle_decompress\n");
        return nullptr;
    }
    Plovabatch::info n;
    uint32_t res = 0;
    try {
        res = add_packets(&n, out->buf, out->len, nb);
    } catch (const std::bad_alloc&) {
        delete nb;
        KpzUtilLogWriteOOM("Out of memory expanding a bundle in handle_decompress\n");
        return nullptr;
    }
    if (n.size < out->len) {
        uint32_t left = out->len - static_cast<uint32_t>(n.size);
        if (res == 0)
            KpzUtilLogWrite("Protocol error: a bundle holds a nested bundle; %u bytes after it dropped\n", left);
        else
            KpzUtilLogWrite("Protocol error: a bundle ends inside a packet; %u bytes dropped\n", left);
    }
    if (n.number == 0) {
        recycle(ps, nb);
        return nullptr;
    }
    return nb;
}

// Refused packets are named in the log at information level (an error reply is the
// normal answer to a request the server should not have sent); past the first
// kLoggedRefusals of the process only at debug level, so that a flood of them does not
// fill the log.
constexpr uint64_t kLoggedRefusals = 200;
// Counted per process: every session's engine thread shares the one log.
std::atomic<uint64_t> refusalsLogged{0};

void reportFailure(PioPtr pio, uint64_t sequence, uint8_t op, int result, const Plova& p) {
    const uint64_t logged = refusalsLogged.fetch_add(1, std::memory_order_relaxed);
    const int level = logged < kLoggedRefusals ? KPZ_LOG_INFO : KPZ_LOG_DEBUG;
    if (logged == kLoggedRefusals)
        KpzUtilLogWriteTyped(KPZ_LOG_INFO, "Further refused packets are logged at debug level\n");
    KpzUtilLogWriteTyped(level, "Packet %llu (opcode %u, %u bytes) refused with error %d\n",
                         static_cast<unsigned long long>(sequence), unsigned(op), unsigned(p.size()), result);
    (void)plovaErrorReport(pio, kPlovaErrorPacket, op, result, sequence, p.data(), p.size());
    if (__trace__ & TRACE_ERROR) _debug("%32s_%s(%d)=%s\n", "", plovaRequestName(op), op, plovaErrorName(result));
}

}  // namespace

int32_t plovaErrorReport(PioPtr pio, uint8_t kind, uint8_t opcode, int code, uint64_t sequence,
                         const uint8_t* bytes, uint32_t n) {
    uint8_t r[PLOVA_ERROR_SIZE] = {};
    if (!bytes) n = 0;
    n = std::min<uint32_t>(n, PLOVA_ERROR_PAYLOAD);
    r[0] = 128;
    r[1] = PLOVA_ERROR_MINOR;
    putLeCARD16(r + 2, PLOVA_ERROR_SIZE / 4);
    r[4] = kind;
    r[5] = opcode;
    r[6] = static_cast<uint8_t>(code);
    r[7] = static_cast<uint8_t>(n);
    putLeCARD64(r + 8, sequence);
    if (n) memcpy(r + 16, bytes, n);
    return plovaSend(pio, r, PLOVA_ERROR_SIZE, false);
}

namespace {

struct ThreadArg {
    PlovaStages* stages;
    struct event_base* base;
};

void* stageThreadMain(void* arg) {
    auto* a = static_cast<ThreadArg*>(arg);
    mainLoop(a->stages, a->base);
    delete a;
    return nullptr;
}

bool startThread(PlovaStages* ps, SioContext pump, const char* name) {
    auto* a = new (std::nothrow) ThreadArg{ps, pump->evBase};
    if (!a) return false;
    if (pthread_create(&pump->thread, nullptr, stageThreadMain, a) != 0) {
        pump->thread = 0;
        delete a;
        return false;
    }
    // Named for thread listings (top -H, debuggers).
    pthread_setname_np(pump->thread, name);
    return true;
}

// At most this many receives per read event, each made while the one before filled
// the buffer's room (the socket then may hold more).  Bounded so that the read
// thread's other events (the resume) still run between them.
constexpr int kReceivesPerEvent = 4;

// Queues a cut batch.  A batch without a bundle goes straight to read_queue while
// the decompress stage holds nothing (nothing it could overtake), which saves a
// hand-over and a wake-up per batch; the read thread then counts as read_queue's
// producer for flow control.  Anything else goes on raw_queue.  False when reading
// is now suspended.
bool queueBatch(PlovaStages* ps, Plovabatch* batch) {
    bool suspend = false, wake = false, lingers = false;
    const bool direct = !isBundleBatch(batch) && ps->inFlight.load(std::memory_order_acquire) == 0;
    if (!direct) ps->inFlight.fetch_add(1, std::memory_order_relaxed);
    BatchQueue& q = direct ? ps->read_queue : ps->raw_queue;
    if (q.put(batch, kReadProducer, &suspend, &wake, &lingers) == 0) {
        if (!direct) ps->inFlight.fetch_sub(1, std::memory_order_release);
        delete batch;
        KpzUtilLogWriteOOM("Out of memory sending batch in handle_read\n");
        return true;
    }
    // A batch put straight for the engine thread wakes it also while it lingers:
    // nothing is known to follow it, so it should not wait for the engine's look.
    if (direct && (wake || lingers))
        sioTaskActivate(ps->engine_pump, ps->draw_event);
    else if (wake)
        activate(ps->decompress_event);
    if (!suspend) return true;
    ps->readSuspensions.fetch_add(1, std::memory_order_relaxed);
    if (plovaFlowHook) plovaFlowHook(direct ? 1 : 0);
    // Reading stops; the carried-over bytes wait in the state until the consumer
    // of that queue resumes it (resume_read).
    event_del(ps->read_event);
    return false;
}

// A packet that starts behind batches already cut from the buffer stays there when
// the room after it holds what it still lacks and at least this much: the next
// receive goes on into the same buffer.  Otherwise its bytes move to a buffer of
// their own.
constexpr uint32_t kMinSharedRoom = 16384;

// Cuts and queues every whole batch of the carried buffer; what is left over waits
// in the state.  A batch followed by more bytes holds the buffer together with the
// stage (and the batches after it) instead of the rest being copied out, so each
// byte received is copied only when a packet is left incomplete at the end of a
// full buffer.  False when the stage has ended or reading is suspended.
bool cutAll(read_state* st, Carry c) {
    PlovaStages* ps = st->stages;
    while (c.uncut() > 0) {
        const uint8_t* data = c.buf->buf + c.start;
        const uint32_t uncut = c.uncut();
        Plovabatch::info n;
        uint32_t res = count_packets(&n, data, uncut);
        if (n.number == 0) {
            if (c.start > 0) {
                // Header incomplete: at most 5 more bytes; else the payload bytes missing.
                const uint32_t lacking = res == PLOVA_NEED_HEADER ? 5 : res;
                const uint32_t room = c.buf->size - c.buf->len;
                if (room >= lacking && room >= kMinSharedRoom) {
                    putBack(st, c);
                    return true;
                }
                DynaBuf own = ps->pool.take();
                if (own && own->size < uncut) own = bufReserve(own, uncut);
                if (!own) {
                    KpzUtilLogWriteOOM("Out of memory for the read buffer in handle_read\n");
                    releaseCarry(ps, c);
                    read_done(ps);
                    return false;
                }
                memcpy(own->buf, data, uncut);
                own->len = uncut;
                releaseCarry(ps, c);
                c = Carry{own, 0, nullptr, c.time};
            }
            DynaBuf buf = c.buf;
            if (res != 0 && res != PLOVA_NEED_HEADER) {
                const uint64_t need = uint64_t{buf->len} + res;
                if (need > PLOVA_MAX_BUFFERED) {
                    // Beyond what a buffer can hold: the stream cannot go on.
                    KpzUtilLogWrite("Cannot buffer a packet of %llu bytes in handle_read\n",
                                    static_cast<unsigned long long>(need));
                    putBack(st, c);
                    read_done(ps);
                    return false;
                }
                // The room grows with what has arrived (at most as much again as is
                // buffered, at least one read), never to the announced length at once.
                const uint32_t step = std::min<uint32_t>(res, std::max<uint32_t>(buf->len, PLOVA_READ_SIZE));
                if (buf->size - buf->len < step) {
                    DynaBuf grown = bufReserve(buf, step);
                    if (!grown) {
                        KpzUtilLogWriteOOM("Out of memory for a packet of %llu bytes in handle_read\n",
                                           static_cast<unsigned long long>(need));
                        read_done(ps);
                        return false;
                    }
                    c.buf = grown;
                }
            }
            putBack(st, c);
            return true;
        }
        uint64_t cut = GetTimeInMicros();
        const bool rest = n.size < uncut;
        if (rest && !c.share) {
            c.share = plovaShareBuf(c.buf);
            if (!c.share) {
                KpzUtilLogWriteOOM("Out of memory sending batch in handle_read\n");
                releaseCarry(ps, c);
                read_done(ps);
                return false;
            }
        }
        // The batch takes the buffer when nothing follows it and nothing shares it;
        // otherwise a reference to the share: one more when the stage keeps its own
        // for the bytes after the batch, the stage's own when none follow.
        Plovabatch* batch = newBatch(ps, c.share ? nullptr : c.buf, n.number, c.time, cut);
        if (!batch) {
            KpzUtilLogWriteOOM("Out of memory sending batch in handle_read\n");
            releaseCarry(ps, c);
            read_done(ps);
            return false;
        }
        if (c.share) {
            if (rest) c.share->refs.fetch_add(1, std::memory_order_relaxed);
            batch->share(c.share);
        }
        putBack(st, rest ? Carry{c.buf, c.start + static_cast<uint32_t>(n.size), c.share, cut} : Carry{});
        if (!collect(batch, data, n.size)) {
            delete batch;
            KpzUtilLogWriteOOM("Out of memory sending batch in handle_read\n");
            read_done(ps);
            return false;
        }
        if (!queueBatch(ps, batch)) return false;
        c = takeCarry(st);
    }
    // Everything was cut: the buffer went with the last batch, or holds nothing.
    if (c.buf) putBack(st, c);
    return true;
}

// The read stage: receives into the carried-over buffer (when `receive`), then cuts
// and queues every whole batch.  Over a plain socket a receive that filled the
// buffer's room is followed by another in the same event (up to kReceivesPerEvent):
// what the socket holds is taken in one wake-up of the read thread.
void readAndCut(read_state* st, bool receive) {
    PlovaStages* ps = st->stages;
    PioPtr pio = st->pio;
    int receives = !receive ? 0 : pio && !pio->sio.provider ? kReceivesPerEvent : 1;
    for (;;) {
        Carry c = takeCarry(st);
        if (!pio || sioEof(&pio->sio)) {
            putBack(st, c);
            read_done(ps);
            return;
        }
        if (!c.buf) {
            c.buf = ps->pool.take();
            if (!c.buf) {
                KpzUtilLogWriteOOM("Out of memory for the read buffer in handle_read\n");
                read_done(ps);
                return;
            }
        }
        DynaBuf buf = c.buf;
        bool filled = false;
        uint32_t room = buf->size - buf->len;
        if (receives > 0 && room > 0) {
            receives--;
            const int want = static_cast<int>(std::min<uint32_t>(room, INT_MAX));
            int r = pio->sio.recv(&pio->sio, buf->buf + buf->len, want);
            if (r < 0 || sioEof(&pio->sio)) {
                putBack(st, c);
                read_done(ps);
                return;
            }
            buf->len += static_cast<uint32_t>(r);
            if (c.time == 0 && r > 0) c.time = GetTimeInMicros();
            filled = r == want;
        }
        // Records a transport has read ahead wake no read event: they are read
        // in this one, one receive after the other, while any are held.
        const bool held = receive && sioPending(&pio->sio) > 0;
        if (!cutAll(st, c)) return;
        if (held) {
            if (receives == 0) receives = 1;
            continue;
        }
        if (!filled || receives == 0) return;
    }
}

// Runs on the read thread when the queue that suspended reading has drained (and
// at the start): reading starts again, and bytes already carried over are cut at
// once, since they may hold whole packets that the server waits on while the
// socket stays quiet.  They are cut without a receive: a transport may block in its
// receive when the socket has nothing.
void resume_read(evutil_socket_t, short, void* arg) {
    auto* st = static_cast<read_state*>(arg);
    event_add(st->stages->read_event, nullptr);
    if (bufLen(st->partial) > st->partialStart) readAndCut(st, false);
    // Records the transport read ahead while reading was suspended: the socket will
    // not announce them.
    if (st->pio && sioPending(&st->pio->sio) > 0 && !sioEof(&st->pio->sio) &&
        event_pending(st->stages->read_event, EV_READ, nullptr))
        readAndCut(st, true);
}

}  // namespace

void handle_read(evutil_socket_t, short, void* arg) { readAndCut(static_cast<read_state*>(arg), true); }

void read_done(PlovaStages* ps) {
    Plovabatch* end = nullptr;
    try {
        end = Plovabatch::endOfStream();
    } catch (const std::bad_alloc&) {
    }
    // The end of the stream always passes the decompress stage, behind whatever it
    // still holds.
    ps->inFlight.fetch_add(1, std::memory_order_relaxed);
    if (!end || ps->raw_queue.put(end, 0, nullptr, nullptr) == 0) {
        ps->inFlight.fetch_sub(1, std::memory_order_release);
        delete end;
        KpzUtilLogWriteOOM("Out of memory attempting to shut down thread in read_done\n");
    }
    activate(ps->decompress_event);
    if (ps->read_pump) event_base_loopbreak(ps->read_pump->evBase);
}

namespace {
// Resumes the producers a fetch released (bits from BatchQueue::fetch).
void resumeProducers(PlovaStages* ps, uint32_t producers) {
    if (producers & kReadProducer) activate(ps->read_resume_event);
    if (producers & kDecompressProducer) activate(ps->decompress_event);
}
}  // namespace

namespace {

// While more batches wait on raw_queue, the engine thread, when it waits, is woken
// once for up to this many batches put behind each other instead of once per
// batch: on a busy stream the wake-up (an eventfd write and the interrupt that
// wakes the other processor) is a sizeable share of expanding a bundle.
constexpr int kBatchesPerWake = 4;
// ... and never later than this many microseconds after the first of them was put
// (checked before each expansion), so that a slow bundle does not hold back the
// packets of the one before it.
constexpr uint64_t kMaxWakeDelay = 500;
// An activation of the draw task that dispatched batches and then finds read_queue
// empty while the decompress stage holds bundles lingers this long before it waits: it looks again from the draw resume
// timer, and only when that look finds nothing does the engine thread count as
// waiting.  While bundles flow, their batches are then fetched without a wake-up
// from the decompress thread (an eventfd write and an interrupt to the engine's
// processor, a sizeable share of expanding a bundle); the thread sleeps meanwhile,
// so a loaded or single-processor machine loses nothing to it.  Shorter than
// kMaxWakeDelay, so a batch still reaches the engine within that bound.
constexpr int64_t kDrawLingerUs = 250;
static_assert(kDrawLingerUs < int64_t(kMaxWakeDelay), "a lingering engine looks again within the wake bound");

// Whether the process may run on more than one processor.  On one, the engine
// thread's looks would take the processor from the decompress thread that is to
// fill the queue, and a wake-up costs no interrupt to another processor anyway.
bool severalProcessors() { return cpuUsableCount() > 1; }

// Arms the linger timer once (a later arming replaces it).  False when the draw
// task cannot linger.
bool armLinger(PlovaStages* ps) {
    if (ps->lingerFd < 0) return false;
    itimerspec t{};
    t.it_value.tv_nsec = kDrawLingerUs * 1000;
    return timerfd_settime(ps->lingerFd, 0, &t, nullptr) == 0;
}

// The linger timer expired: the draw task looks again.
void handle_linger(evutil_socket_t fd, short, void* arg) {
    uint64_t expirations = 0;
    if (::read(fd, &expirations, sizeof expirations) < 0) {
        // Nothing to read: a re-arming overtook this expiry; the look is harmless.
    }
    handle_draw(-1, 0, arg);
}

// A wake-up of the engine thread that the decompress thread owes: the put that
// found the engine waiting made the decompress thread responsible for waking it;
// later puts before the wake-up find it no longer waiting.
struct OwedWake {
    int batches = 0;
    uint64_t since = 0;
    void pay(PlovaStages* ps) {
        if (batches == 0) return;
        batches = 0;
        sioTaskActivate(ps->engine_pump, ps->draw_event);
    }
};

}  // namespace

void handle_decompress(evutil_socket_t, short, void* arg) {
    auto* st = static_cast<decompress_state*>(arg);
    PlovaStages* ps = st->stages;
    // Suspended: the engine thread activates this event again when it has drained
    // read_queue.
    if (ps->read_queue.isSuspended(kDecompressProducer)) return;
    OwedWake owed;
    for (;;) {
        uint32_t resume = 0;
        Plovabatch* b = ps->raw_queue.fetch(&resume);
        resumeProducers(ps, resume);
        if (!b) {
            owed.pay(ps);
            return;
        }
        if (b->isEndOfStream()) {
            if (ps->read_queue.put(b, 0, nullptr, nullptr) == 0) {
                delete b;
                KpzUtilLogWriteOOM("Out of memory passing empty bundle in handle_decompress\n");
            }
            ps->inFlight.fetch_sub(1, std::memory_order_release);
            owed.batches = 0;
            sioTaskActivate(ps->engine_pump, ps->draw_event);
            event_base_loopbreak(ps->decompress_pump->evBase);
            return;
        }
        if (isBundleBatch(b)) {
            if (owed.batches && GetTimeInMicros() - owed.since >= kMaxWakeDelay) owed.pay(ps);
            b = expandBundle(st, b);
            if (!b) {
                ps->inFlight.fetch_sub(1, std::memory_order_release);
                continue;
            }
        }
        bool suspend = false, wake = false, lingers = false;
        uint32_t queued = ps->read_queue.put(b, kDecompressProducer, &suspend, &wake, &lingers);
        // Passed on (or dropped): the read thread may now queue past this stage.
        ps->inFlight.fetch_sub(1, std::memory_order_release);
        if (queued == 0) {
            delete b;
            KpzUtilLogWriteOOM("Out of memory passing bundle in handle_decompress\n");
            continue;
        }
        const bool more = ps->raw_queue.queued.load(std::memory_order_relaxed) != 0;
        if (wake) {
            owed.batches = 1;
            owed.since = GetTimeInMicros();
        } else if (owed.batches) {
            owed.batches++;
        } else if (lingers && (!more || suspend)) {
            // The engine thread lingers and fetches this batch by itself within
            // kDrawLingerUs while more bundles keep this stage busy; when nothing
            // more waits (or this stage now stops) it is woken at once, as a waiting
            // one would be.
            sioTaskActivate(ps->engine_pump, ps->draw_event);
        }
        // Paid at once when nothing more waits (the common case of a quiet stream),
        // when enough batches are ready, or when this stage now stops.
        if (suspend || owed.batches >= kBatchesPerWake || !more) owed.pay(ps);
        if (suspend) {
            ps->decompressSuspensions.fetch_add(1, std::memory_order_relaxed);
            if (plovaFlowHook) plovaFlowHook(1);
            return;
        }
    }
}

namespace {
// The sequence of the dispatch in progress on this thread (null outside one).
thread_local uint64_t* dispatchingSequence = nullptr;
// The batch in dispatch on this thread, the packet in hand, and the number of the
// batch's dispatch (a new number each time a batch is begun at its first packet).
struct DispatchPosition {
    const Plovabatch* batch = nullptr;
    int index = 0;
    uint64_t serial = 0;
};
thread_local DispatchPosition dispatchPosition;
// The batch begun last on this thread and the number of that dispatch, which a
// resumption of the same batch keeps.
thread_local const Plovabatch* lastBegun = nullptr;
thread_local uint64_t lastSerial = 0;
}  // namespace

const Plovabatch* plovaDispatchingBatch(int* index, uint64_t* serial) {
    *index = dispatchPosition.index;
    *serial = dispatchPosition.serial;
    return dispatchPosition.batch;
}

void plovaSetSequence(uint64_t value) {
    if (dispatchingSequence) *dispatchingSequence = value;
}

bool plovaDispatchBatch(PioPtr pio, Plovabatch* b, PlovaDispatch* d, uint64_t deadline) {
    uint64_t* const outer = dispatchingSequence;
    dispatchingSequence = d->sequence;
    const PlovaHandlerLayer* layer = plovaHandlerLayer();
    // The layer's end of the dispatch runs before the position of an outer one comes
    // back, also when the batch pauses at its deadline.
    struct Restore {
        uint64_t* outer;
        DispatchPosition position;
        void (*batchEnd)(bool finished);
        bool finished = false;
        ~Restore() {
            if (batchEnd) batchEnd(finished);
            dispatchingSequence = outer;
            dispatchPosition = position;
        }
    } restore{outer, dispatchPosition, layer ? layer->batchEnd : nullptr};
    dispatchPosition.batch = b;
    if (d->next == 0 || b != lastBegun) {
        lastBegun = b;
        ++lastSerial;
    }
    dispatchPosition.serial = lastSerial;
    const PlovaSessionHooks* hooks = plovaSessionHooks();
    void (*keepAliveReset)() = hooks ? hooks->keepAliveReset : nullptr;
    const uint64_t start = b->startTime(), end = b->endTime();
    for (int i = d->next, count = b->size(); i < count; i++) {
        const Plova& p = b->get(i);
        dispatchPosition.index = i;
        const uint8_t op = p.type();
        ++*d->sequence;
        int result = 1;
        if (layer && op < PLOVA_VECTOR_SIZE && layer->plovaVector[op])
            result = layer->plovaVector[op](pio, p.data(), p.size(), start, end);
        if (result != 0) reportFailure(pio, *d->sequence, op, result, p);
        if (keepAliveReset) keepAliveReset();
        if (maydraw[op >> 5] & (1u << (op & 31))) d->drew = true;
        // The clock is read every 16 packets, and not at all without a deadline.
        if (deadline != UINT64_MAX && i + 1 < count && ((i + 1) & 15) == 0 && GetTimeInMicros() >= deadline) {
            d->next = i + 1;
            return false;
        }
    }
    d->next = b->size();
    restore.finished = true;
    return true;
}

namespace {
uint64_t directSequence = 0;
}  // namespace

uint64_t& plovaDispatchSequence() { return directSequence; }

uint64_t plovaCurrentSequence() {
    if (dispatchingSequence) return *dispatchingSequence;
    if (PlovaStages* ps = sessionStages.load(std::memory_order_acquire)) return ps->plSequence;
    return directSequence;
}

void plovaDispatchBatch(PioPtr pio, Plovabatch* b) {
    if (!b) return;
    PlovaDispatch d;
    d.sequence = &directSequence;
    plovaDispatchBatch(pio, b, &d, UINT64_MAX);
    const PlovaHandlerLayer* layer = plovaHandlerLayer();
    if (d.drew && layer && layer->RefreshMarkDirty) layer->RefreshMarkDirty();
}

void handle_draw(evutil_socket_t, short, void* arg) {
    auto* ps = static_cast<PlovaStages*>(arg);
    PioPtr pio = ps->pio;
    const PlovaHandlerLayer* layer = plovaHandlerLayer();
    // One activation works for a bounded time, then hands the thread back to the
    // loop (timers, GUI requests) and resumes at once through the zero-delay timer:
    // under a flood the queue would otherwise never run dry and nothing else would
    // run on the engine thread.
    const uint64_t deadline = GetTimeInMicros() + PLOVA_DRAW_SLICE_US;
    bool dispatched = false;  // a batch was taken in this activation
    auto yield = [&](bool drew) {
        if (drew && layer && layer->RefreshMarkDirty) layer->RefreshMarkDirty();
        if (pio->sio.flush) pio->sio.flush(&pio->sio);
        if (engineDisplayOps.flush) engineDisplayOps.flush();
        static const timeval now{0, 0};
        event_add(ps->draw_resume_event, &now);
    };
    for (;;) {
        Plovabatch* b = ps->current;
        int first = ps->currentIndex;
        ps->current = nullptr;
        ps->currentIndex = 0;
        bool linger = false;
        if (!b) {
            uint32_t resume = 0;
            // Only while the decompress stage holds bundles: its batches are the
            // ones that need no wake-up then.  A batch the read thread puts
            // straight on read_queue wakes a lingering engine anyway.
            linger = dispatched && ps->lingerFd >= 0 && ps->inFlight.load(std::memory_order_relaxed) > 0;
            b = ps->read_queue.fetch(&resume, linger);
            resumeProducers(ps, resume);
            first = 0;
        }
        if (!b) {
            // Replies and reports written meanwhile leave in one write; so do the
            // requests the batch queued for the display.
            if (pio->sio.flush) pio->sio.flush(&pio->sio);
            if (engineDisplayOps.flush) engineDisplayOps.flush();
            if (linger && !armLinger(ps)) {
                // The timer cannot be armed: look again at once rather than linger
                // with nobody to wake the thread.
                static const timeval now{0, 0};
                event_add(ps->draw_resume_event, &now);
            }
            return;
        }
        dispatched = true;
        if (b->isEndOfStream()) {
            if (!sioExchangeEof(&pio->sio, true) && pio->sio.onbroken) pio->sio.onbroken(&pio->sio);
            delete b;
            return;
        }
        PlovaDispatch d;
        d.sequence = &ps->plSequence;
        d.next = first;
        const bool done = plovaDispatchBatch(pio, b, &d, deadline);
        if (!done) {
            // The rest of the batch waits for the next activation.
            ps->current = b;
            ps->currentIndex = d.next;
            yield(d.drew);
            return;
        }
        recycle(ps, b);
        if (d.drew && layer && layer->RefreshMarkDirty) layer->RefreshMarkDirty();
        if (GetTimeInMicros() >= deadline) {
            yield(false);
            return;
        }
    }
}

int mainLoop(PlovaStages* ps, struct event_base* base) {
    PioPtr shared = pioGet();
    // The lock is held for the whole run, so engine start and shutdown cannot
    // replace the connection under the stage.
    if (ps && ps->pio) {
        if (ps->read_pump && base == ps->read_pump->evBase)
            ps->readState->pio = ps->pio;
        else if (ps->decompress_pump && base == ps->decompress_pump->evBase)
            ps->decompressState->pio = ps->pio;
        event_base_loop(base, EVLOOP_NO_EXIT_ON_EMPTY);
    }
    pioCleanupRelease(&shared);
    return 0;
}

PlovaStages* plovaStagesStart(PioPtr pio, SioContext engine) {
    if (!pio || !engine) return nullptr;
    auto* ps = new (std::nothrow) PlovaStages;
    if (!ps) return nullptr;
    ps->pio = pio;
    ps->engine_pump = engine;
    bool ok = ps->raw_queue.init() && ps->read_queue.init();
    if (ok) {
        ps->read_pump = sioContext_init();
        ps->decompress_pump = sioContext_init();
        ps->readState = new (std::nothrow) read_state{pio, nullptr, 0, ps};
        ps->decompressState = new (std::nothrow) decompress_state{pio, newBundle(), ps};
        ok = ps->read_pump && ps->decompress_pump && ps->readState && ps->decompressState &&
             ps->decompressState->unbundler;
    }
    if (ok && pio->sio.length > 0) {
        // Bytes that came in behind the last negotiation reply are cut first.
        ps->readState->partial = bufSet(nullptr, pio->sio.data, static_cast<uint32_t>(pio->sio.length));
        sioRemove(&pio->sio, -1);
    }
    if (ok) {
        event_base* rb = ps->read_pump->evBase;
        ps->read_event = event_new(rb, pio->sio.sock, EV_READ | EV_PERSIST, handle_read, ps->readState);
        ps->read_resume_event = event_new(rb, -1, EV_PERSIST, resume_read, ps->readState);
        ps->decompress_event =
            event_new(ps->decompress_pump->evBase, -1, EV_PERSIST, handle_decompress, ps->decompressState);
        ok = ps->read_event && ps->read_resume_event && ps->decompress_event &&
             event_add(ps->read_event, nullptr) == 0 && event_add(ps->read_resume_event, nullptr) == 0 &&
             event_add(ps->decompress_event, nullptr) == 0;
    }
    if (ok) {
        // Bytes carried over, or records the transport already holds: neither wakes
        // the read event, so the stage is run at once.
        if (ps->readState->partial || sioPending(&pio->sio) > 0) activate(ps->read_resume_event);
        ps->draw_event = sioTaskAdd(engine, handle_draw, ps);
        ps->draw_resume_event = evtimer_new(engine->evBase, handle_draw, ps);
        ok = ps->draw_resume_event != nullptr;
        if (severalProcessors()) ps->lingerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        if (ps->lingerFd >= 0) {
            ps->linger_event = event_new(engine->evBase, ps->lingerFd, EV_READ | EV_PERSIST, handle_linger, ps);
            if (!ps->linger_event || event_add(ps->linger_event, nullptr) != 0) {
                if (ps->linger_event) event_free(ps->linger_event);
                ps->linger_event = nullptr;
                close(ps->lingerFd);
                ps->lingerFd = -1;
            }
        }
    }
    if (ok) {
        ok = startThread(ps, ps->read_pump, "qor-read") && startThread(ps, ps->decompress_pump, "qor-decompress");
    }
    if (!ok) {
        KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "Cannot start the read and decompress threads\n");
        plovaStagesStop(ps);
        return nullptr;
    }
    return ps;
}

void plovaStagesStop(PlovaStages* ps) {
    if (!ps) return;
    // Leave the loops and join: the read thread first, then the decompress thread.
    if (ps->read_pump) sioContext_stop(ps->read_pump);
    if (ps->decompress_pump) sioContext_stop(ps->decompress_pump);
    if (ps->read_event) event_free(ps->read_event);
    if (ps->read_resume_event) event_free(ps->read_resume_event);
    if (ps->readState) releaseCarry(ps, takeCarry(ps->readState));
    delete ps->readState;
    if (ps->decompress_event) event_free(ps->decompress_event);
    delete ps->decompressState;
    if (ps->draw_event) sioTaskKill(ps->engine_pump, ps->draw_event);
    if (ps->draw_resume_event) event_free(ps->draw_resume_event);
    if (ps->linger_event) event_free(ps->linger_event);
    if (ps->lingerFd >= 0) close(ps->lingerFd);
    delete ps->current;
    sioContext_destroy(ps->read_pump, nullptr, nullptr);
    sioContext_destroy(ps->decompress_pump, nullptr, nullptr);
    ps->raw_queue.destroy();
    ps->read_queue.destroy();
    delete ps;
}

uint64_t plovaSequence(const PlovaStages* ps) { return ps ? ps->plSequence : 0; }

bool plovaStartStages(PioPtr pio, SioContext engine) {
    if (sessionStages.load(std::memory_order_acquire)) return false;
    PlovaStages* ps = plovaStagesStart(pio, engine);
    sessionStages.store(ps, std::memory_order_release);
    return ps != nullptr;
}

void plovaStopStages() {
    plovaStagesStop(sessionStages.exchange(nullptr, std::memory_order_acq_rel));
}

PlovaStages* plovaSessionStages() { return sessionStages.load(std::memory_order_acquire); }

PlovaStageStats plovaStageStats(const PlovaStages* ps) {
    PlovaStageStats s{};
    if (!ps) return s;
    auto& raw = const_cast<BatchQueue&>(ps->raw_queue);
    auto& rd = const_cast<BatchQueue&>(ps->read_queue);
    s.rawQueued = raw.queued.load(std::memory_order_relaxed);
    s.readQueued = rd.queued.load(std::memory_order_relaxed);
    s.rawPeak = raw.peak.load(std::memory_order_relaxed);
    s.readPeak = rd.peak.load(std::memory_order_relaxed);
    s.readSuspensions = ps->readSuspensions.load(std::memory_order_relaxed);
    s.decompressSuspensions = ps->decompressSuspensions.load(std::memory_order_relaxed);
    s.readSuspended = (raw.q && raw.isSuspended(kReadProducer)) || (rd.q && rd.isSuspended(kReadProducer));
    s.decompressSuspended = rd.q && rd.isSuspended(kDecompressProducer);
    s.freshBuffers = ps->pool.fresh.load(std::memory_order_relaxed);
    return s;
}

PlovaStageStats plovaStageStats() { return plovaStageStats(sessionStages.load(std::memory_order_acquire)); }

#include "proxy/bridge/smart_card.h"

#include <errno.h>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/thread.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "engine/cfg_lookup.h"
#include "engine/notify.h"
#include "engine/xconfig.h"
#include "foundation/byte_order.h"
#include "foundation/dyna_buf.h"
#include "foundation/log.h"
#include "foundation/x_error_codes.h"

namespace qorx {

std::unique_ptr<DeviceRedirectTable> deviceRedirectTable;

namespace {

constexpr const char* kDefaultPcscSocket = "/var/run/pcscd/pcscd.comm";
// sun_path holds 108 bytes with its terminating zero.
constexpr size_t kSunPathMax = sizeof(sockaddr_un{}.sun_path);

// The buffered event is shared by two threads: libevent's locks must be in place
// before the first base and buffered event are made.  The program's start does this
// already; the call is repeated here for every other user of the bridge.
void ensureEventThreads() {
    static std::once_flag once;
    std::call_once(once, [] { (void)evthread_use_pthreads(); });
}

const char* errorName(int code) {
    switch (code) {
    case BadLength: return "BadLength";
    case BadValue: return "BadValue";
    default: return "BadRequest";
    }
}

int fail(int code, uint8_t op, uint32_t size) {
    KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "%s: %s: op=%d, len=%u\n", "Dispatch", errorName(code), op, size);
    return code;
}

DeviceRedirectTable& table() {
    if (!deviceRedirectTable) deviceRedirectTable = std::make_unique<DeviceRedirectTable>();
    return *deviceRedirectTable;
}

bool redirectionEnabled() {
    XconfigTree tree = XCONFIGroot();
    if (!tree) return false;
    return CfgGetInt(tree.get(), "DevicesSmartCardRedirect", 0) != 0;
}

void sendCreateReply(PioPtr pio, uint32_t id, uint32_t status) {
    uint8_t reply[16] = {128, kDeviceRedirectMinor, 4, 0, DEVICE_OP_CREATE, 0, 0, 0};
    putLeCARD32(reply + 8, id);
    putLeCARD32(reply + 12, status);
    (void)plovaSend(pio, reply, sizeof reply, true);
}

int create(PioPtr pio, const uint8_t* data, uint32_t size) {
    if (size <= 9) return fail(BadLength, DEVICE_OP_CREATE, size);
    const uint8_t* p = data + 1;
    const uint32_t id = getLeCARD32(&p);
    const uint8_t type = getLeCARD8(&p);
    const uint32_t n = getLeCARD32(&p);
    if (uint64_t{size} < uint64_t{n} + 10) return fail(BadLength, DEVICE_OP_CREATE, size);
    Bstrlib::CBString name;
    if (n && n <= static_cast<uint32_t>(INT_MAX)) (void)bassignblk(&name, data + 10, static_cast<int>(n));
    _debug("%s 0x%x %s\n", "Create", id, reinterpret_cast<const char*>(name.data));
    std::unique_ptr<DeviceRedirect> device;
    uint32_t status = kDeviceRefused;
    if (type == SMARTCARD_PCSC && redirectionEnabled() && !table().count(id))
        device = std::make_unique<SmartCardPcscDevice>(id, name);
    if (device) {
        if (device->start()) {
            status = kDeviceCreated;
        } else {
            device.reset();
            status = kDeviceNotStarted;
        }
    }
    DeviceRedirect* created = device.get();
    if (device) table()[id] = std::move(device);
    sendCreateReply(pio, id, status);
    if (created) (void)created->onCreated();
    return Success;
}

int destroy(const uint8_t* data, uint32_t size) {
    if (size != 5) return fail(BadLength, DEVICE_OP_DESTROY, size);
    const uint8_t* p = data + 1;
    const uint32_t id = getLeCARD32(&p);
    auto it = deviceRedirectTable ? deviceRedirectTable->find(id) : DeviceRedirectTable::iterator{};
    if (!deviceRedirectTable || it == deviceRedirectTable->end()) return fail(BadValue, DEVICE_OP_DESTROY, size);
    // The device is stopped and freed before its entry goes.
    it->second.reset();
    deviceRedirectTable->erase(it);
    return Success;
}

int deviceData(const uint8_t* data, uint32_t size) {
    if (size <= 8) return fail(BadLength, DEVICE_OP_DATA, size);
    const uint8_t* p = data + 1;
    const uint32_t id = getLeCARD32(&p);
    const uint32_t n = getLeCARD32(&p);
    if (uint64_t{size} != uint64_t{n} + 9) return fail(BadLength, DEVICE_OP_DATA, size);
    if (!deviceRedirectTable) return fail(BadRequest, DEVICE_OP_DATA, size);
    auto it = deviceRedirectTable->find(id);
    if (it == deviceRedirectTable->end()) return fail(BadRequest, DEVICE_OP_DATA, size);
    DeviceRedirect* device = it->second.get();
    // The length only: the bytes are the card's commands, PINs among them.
    KpzUtilLogWriteTyped(KPZ_LOG_TRACE2, "%s in_len: %u\n", deviceRedirectTypeName(device->type()), n);
    (void)device->write(data + 9, n);
    return Success;
}

}  // namespace

const char* deviceRedirectTypeName(uint32_t type) {
    switch (type) {
    case SMARTCARD: return "SMARTCARD";
    case SMARTCARD_RAW: return "SMARTCARD_RAW";
    case USBDEVICES: return "USBDEVICES";
    case VIRTUAL_CHANNEL: return "VIRTUAL_CHANNEL";
    case SMARTCARD_PCSC: return "SMARTCARD_PCSC";
    default: return "UNKNOWN";
    }
}

// ---- DeviceRedirect ---------------------------------------------------------------------

DeviceRedirect::DeviceRedirect(uint32_t id, uint32_t type, const tagbstring& name) : id_(id), type_(type) {
    name_ += name;
}

DeviceRedirect::~DeviceRedirect() = default;

// ---- SmartCardPcscDevice ----------------------------------------------------------------

SmartCardPcscDevice::SmartCardPcscDevice(uint32_t id, const tagbstring& name)
    : DeviceRedirect(id, SMARTCARD_PCSC, name) {}

SmartCardPcscDevice::~SmartCardPcscDevice() {
    stopWorker();
    if (bev_) bufferevent_free(bev_);
    if (stop_) event_free(stop_);
    if (base_) event_base_free(base_);
}

void SmartCardPcscDevice::stopWorker() {
    if (!worker_.joinable()) return;
    stopping_.store(true, std::memory_order_release);
    // A break issued before the loop has begun would be cleared by its start: the
    // stop event stays active until the loop runs it, and it breaks the loop there.
    event_active(stop_, EV_READ, 0);
    worker_.join();
}

void SmartCardPcscDevice::onStop(int, short, void* base) { event_base_loopbreak(static_cast<event_base*>(base)); }

bool SmartCardPcscDevice::openPcscSocket() {
    ensureEventThreads();
    base_ = event_base_new();
    if (!base_) {
        KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "Failed to create event base for PCSCD socket\n");
        return false;
    }
    const char* env = getenv("PCSCLITE_CSOCK_NAME");
    (void)bassigncstr(&socketPath_, env ? env : kDefaultPcscSocket);
    const size_t pathLength = static_cast<size_t>(socketPath_.slen);
    if (pathLength >= kSunPathMax) {
        KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "Socket path too long: '%s' %lu\n",
                             reinterpret_cast<const char*>(socketPath_.data), static_cast<unsigned long>(pathLength));
        return false;
    }
    bev_ = bufferevent_socket_new(base_, -1, BEV_OPT_CLOSE_ON_FREE | BEV_OPT_THREADSAFE);
    stop_ = event_new(base_, -1, 0, onStop, base_);
    if (!bev_ || !stop_) {
        KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "Failed to create event buffer for PCSCD socket\n");
        return false;
    }
    bufferevent_setcb(bev_, onPcscRead, nullptr, onPcscEvent, this);

    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "Failed to connect event for PCSCD socket\n");
        return false;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, socketPath_.data, pathLength);
    // Only a connect under way counts as started: a refused or missing daemon can
    // never serve the device, and the server is told so.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS &&
        errno != EAGAIN) {
        KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "Failed to connect event for PCSCD socket\n");
        close(fd);
        return false;
    }
    // The buffered event owns the descriptor from here (closed when it is freed).
    if (bufferevent_setfd(bev_, fd) != 0) {
        close(fd);
        KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "Failed to connect event for PCSCD socket\n");
        return false;
    }
    if (bufferevent_enable(bev_, EV_READ | EV_WRITE) != 0) {
        KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "Failed to connect event for PCSCD socket\n");
        return false;
    }
    worker_ = std::thread(smartCardThreadRun, base_);
    return true;
}

uint32_t SmartCardPcscDevice::writePcscSocket(const uint8_t* bytes, uint32_t length) {
    // A connection that failed after its start takes nothing more.
    if (failed()) return kDeviceNotStarted;
    if (!bev_ || bufferevent_write(bev_, bytes, length) != 0) {
        KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "Failed to write to PCSCD socket at '%s': %d\n",
                             reinterpret_cast<const char*>(socketPath_.data), errno);
        return kDeviceNotStarted;
    }
    return 0;
}

bool SmartCardPcscDevice::sendDeviceData(const uint8_t* bytes, uint32_t n) {
    const uint32_t total = (n + 19u) & ~3u;
    for (;;) {
        DynaBuf b = bufAlloc(nullptr, total);
        if (!b) {
            KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "%s oom %u\n", "SendDeviceDataRawReply", total);
            return true;
        }
        uint8_t* p = b->buf;
        p = putCARD8(p, 128);
        p = putCARD8(p, kDeviceRedirectMinor);
        p = putLeCARD16(p, static_cast<uint16_t>((n + 19u) / 4u));
        p = putCARD8(p, DEVICE_OP_DATA);
        memset(p, 0, 3);
        p = putLeCARD32(p + 3, id());
        p = putLeCARD32(p, n);
        memcpy(p, bytes, n);
        memset(p + n, 0, total - 16u - n);
        b->len = total;
        EngineNotify record;
        memset(&record, 0, sizeof record);
        record.type = DATA_BUF;
        record.u.dataBuf = b;
        // Never waits for the session lock: a shutdown that holds its write side joins
        // this thread.  The lock is refused only while the engine starts or ends.
        if (engine_notify_try(&record)) return true;
        if (stopping_.load(std::memory_order_acquire)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void SmartCardPcscDevice::onPcscRead(struct bufferevent* bev, void* arg) {
    auto* self = static_cast<SmartCardPcscDevice*>(arg);
    evbuffer* in = bufferevent_get_input(bev);
    size_t left = evbuffer_get_length(in);
    while (left > 0) {
        const uint32_t n = static_cast<uint32_t>(left < kDeviceDataMax ? left : kDeviceDataMax);
        const uint8_t* bytes = evbuffer_pullup(in, n);
        // The length only: the bytes are the card's answers.
        KpzUtilLogWriteTyped(KPZ_LOG_TRACE2, "0x%x out_len: %u\n", self->id(), n);
        const bool more = bytes && self->sendDeviceData(bytes, n);
        evbuffer_drain(in, n);
        left -= n;
        if (!more) {
            evbuffer_drain(in, left);
            break;
        }
    }
}

void SmartCardPcscDevice::onPcscEvent(struct bufferevent*, short what, void* arg) {
    auto* self = static_cast<SmartCardPcscDevice*>(arg);
    if (!(what & (BEV_EVENT_ERROR | BEV_EVENT_EOF))) return;
    const int code = EVUTIL_SOCKET_ERROR();
    // The line is written before the device counts as failed, so that whoever sees
    // the failure also finds its reason in the log.
    if (what & BEV_EVENT_ERROR)
        KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "PCSCD socket at '%s' failed: %s\n",
                             reinterpret_cast<const char*>(self->socketPath_.data), strerror(code));
    else
        KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "PCSCD socket at '%s' closed by the daemon\n",
                             reinterpret_cast<const char*>(self->socketPath_.data));
    self->failed_.store(true, std::memory_order_release);
}

void smartCardThreadRun(struct event_base* base) {
    // The loop writes to the daemon's socket: a daemon that went away must fail the
    // write (EPIPE, the buffered event's error), not end the process with SIGPIPE.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    (void)event_base_loop(base, 0);
}

// ---- Slot 131 ---------------------------------------------------------------------------

PLOVA_HANDLER(plDeviceRedirect) {
    if (size == 0 || !data) {
        KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "%s: Bad length %u\n", "Dispatch", size);
        return BadLength;
    }
    // Each op checks its size rule before it reads a field.
    const uint8_t op = data[0];
    switch (op) {
    case DEVICE_OP_CREATE: return create(pio, data, size);
    case DEVICE_OP_DESTROY: return destroy(data, size);
    case DEVICE_OP_DATA: return deviceData(data, size);
    default: return fail(BadRequest, op, size);
    }
}

void releaseDeviceRedirects() {
    if (!deviceRedirectTable) return;
    for (auto& entry : *deviceRedirectTable) entry.second.reset();
    deviceRedirectTable->clear();
}

}  // namespace qorx

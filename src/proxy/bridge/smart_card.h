// Device redirection, Plova slot 131: the server asks for a device with a create
// message and qorcx opens, for a PC/SC smart-card channel, a connection to the local
// PC/SC daemon's Unix socket; from then on the bytes go both ways unchanged.  The
// session's data messages are written to the socket; what the daemon writes back is
// framed as a device-data message (major 128, minor 96, op 5) and queued for the
// engine thread, which sends it.
//
// Threads: plDeviceRedirect and releaseDeviceRedirects run on the engine thread (or,
// at shutdown, on the thread that ended it), which alone touches deviceRedirectTable.
// Each device runs its own event base on a worker thread (smartCardThreadRun); its read
// callback reaches the engine only through engine_notify with DATA_BUF.  The buffered
// event is appended to by the engine thread while the worker's loop sends it, so it is
// made thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <unordered_map>

#include "engine/plova_request.h"
#include "foundation/cbstring.h"

struct event;
struct event_base;
struct bufferevent;

namespace qorx {

enum DeviceRedirectType : uint32_t {
    SMARTCARD = 1,
    SMARTCARD_RAW = 2,
    USBDEVICES = 3,
    VIRTUAL_CHANNEL = 4,
    SMARTCARD_PCSC = 5,
};
// "SMARTCARD" ... "SMARTCARD_PCSC", "UNKNOWN" for any other value.
const char* deviceRedirectTypeName(uint32_t type);

// Statuses of the create reply.
constexpr uint32_t kDeviceCreated = 0;
constexpr uint32_t kDeviceRefused = 0xC000000Du;
constexpr uint32_t kDeviceNotStarted = 0xC0000183u;

// Plova slot 131 and the client message that answers it.
constexpr int kDeviceRedirectSlot = 131;
constexpr uint8_t kDeviceRedirectMinor = 96;
enum : uint8_t { DEVICE_OP_CREATE = 1, DEVICE_OP_DESTROY = 2, DEVICE_OP_DATA = 5 };
// The longest run of daemon bytes one op-5 message carries: its 16-bit length counts
// 4-byte units, header included.
constexpr uint32_t kDeviceDataMax = 0xFFFFu * 4u - 16u;

// A redirected device.  The virtual operations in slot order: the destructors, an
// operation that answers 0, write, start and the on-created hook.
class DeviceRedirect {
public:
    DeviceRedirect(uint32_t id, uint32_t type, const tagbstring& name);
    virtual ~DeviceRedirect();
    DeviceRedirect(const DeviceRedirect&) = delete;
    DeviceRedirect& operator=(const DeviceRedirect&) = delete;

    virtual uint32_t reserved() { return 0; }
    // The session's bytes for the device; 0 or a failure status (reported nowhere).
    virtual uint32_t write(const uint8_t*, uint32_t) { return 0; }
    virtual bool start() { return true; }
    virtual bool onCreated() { return true; }

    uint32_t id() const { return id_; }
    uint32_t type() const { return type_; }
    const Bstrlib::CBString& name() const { return name_; }

private:
    uint32_t id_;
    uint32_t type_;
    Bstrlib::CBString name_;
};

// A PC/SC channel: one connection to the daemon's socket on an event base of its own.
class SmartCardPcscDevice : public DeviceRedirect {
public:
    SmartCardPcscDevice(uint32_t id, const tagbstring& name);
    // Stops the worker's loop, joins it, then frees the buffered event (closing the
    // socket) and the event base.
    ~SmartCardPcscDevice() override;

    uint32_t write(const uint8_t* bytes, uint32_t length) override { return writePcscSocket(bytes, length); }
    bool start() override { return openPcscSocket(); }

    // The socket path: "PCSCLITE_CSOCK_NAME" when set, else the daemon's default.
    const Bstrlib::CBString& socketPath() const { return socketPath_; }
    // True once the connection failed or the daemon closed it: data is dropped then.
    bool failed() const { return failed_.load(std::memory_order_acquire); }

private:
    bool openPcscSocket();
    uint32_t writePcscSocket(const uint8_t* bytes, uint32_t length);
    void stopWorker();
    static void onPcscRead(struct bufferevent* bev, void* device);
    static void onPcscEvent(struct bufferevent* bev, short what, void* device);
    static void onStop(int, short, void* base);
    // Hands one op-5 message to the engine; false when the device is stopping.
    bool sendDeviceData(const uint8_t* bytes, uint32_t n);

    struct event_base* base_ = nullptr;
    struct bufferevent* bev_ = nullptr;
    struct event* stop_ = nullptr;
    Bstrlib::CBString socketPath_;
    std::thread worker_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> failed_{false};
};

// Device id to device; made on first use, owns the devices.
using DeviceRedirectTable = std::unordered_map<uint32_t, std::unique_ptr<DeviceRedirect>>;
extern std::unique_ptr<DeviceRedirectTable> deviceRedirectTable;

// The body of a device's worker: the device base's loop (flags 0) until told to end.
void smartCardThreadRun(struct event_base* base);

// Plova slot 131: ops 1 (create, always answered), 2 (destroy) and 5 (data).
PLOVA_HANDLER(plDeviceRedirect);

// Destroys every device still in the table, as a destroy message would (shutdown).
void releaseDeviceRedirects();

}  // namespace qorx

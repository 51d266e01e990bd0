// Smart-card redirection in process: slot 131 against Unix sockets of the test's own
// standing in for the PC/SC daemon (listening, missing, without a listener, a path
// too long).  The create statuses and their replies, the configuration switch, an
// id in use, the size rules with their log lines, the daemon's bytes arriving at the
// socket's far end unchanged, a destroy in the middle of a stream of data both ways,
// and create-destroy cycles that leave no thread and no descriptor behind.
#include <cjson/cJSON.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/xconfig.h"
#include "proxy/bridge/smart_card.h"
#include "support/captured_log.h"
#include "support/device_redirect.h"
#include "support/plova_dispatch.h"
#include "support/test_util.h"

namespace {

namespace dev = qortest::device;
using qortest::plova::Bytes;


// A listening Unix socket at `path` (-1 on failure).
int listenAt(const std::string& path) {
    // SOCK_CLOEXEC keeps the descriptor out of any child process a test may start.
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // snprintf cuts a path that does not fit sun_path and still ends it with a null, so a longer
    // path would be bound under a shortened name.
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    // bind fails with EADDRINUSE when a file already sits at the path. A missing file makes unlink
    // fail, which does not matter here.
    unlink(path.c_str());
    // The backlog lets a client's connect succeed before anyone accepts. The tests depend on that:
    // one thread dispatches the create and takes the connection afterwards.
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 16) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// The next connection on the listener within 10 s (-1 when none came).
int acceptOne(int listener) {
    // Polling first bounds the wait. A plain accept would hang the test if the device never
    // connected.
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) return -1;
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

// Reads exactly n bytes within 10 s.
Bytes readBytes(int fd, size_t n) {
    Bytes out;
    // A stream may hand over n bytes in several pieces, so reads are gathered. A timeout, the end
    // of the stream or an error ends the loop early, and the caller sees a result shorter than n.
    while (out.size() < n) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1) break;
        uint8_t buf[4096];
        // The cap at what is still wanted leaves bytes past n in the socket for the next call.
        const ssize_t got = read(fd, buf, std::min(sizeof buf, n - out.size()));
        if (got <= 0) break;
        out.insert(out.end(), buf, buf + got);
    }
    return out;
}

// A null argument sets a null root, which is how a test runs without configuration. Text that does
// not parse gives a null root too, since cJSON_Parse returns null for it.
void setConfig(const char* json) { XCONFIGsetRoot(json ? cJSON_Parse(json) : nullptr); }

// The table pointer may be null, which counts as no devices.
size_t deviceCount() { return qorx::deviceRedirectTable ? qorx::deviceRedirectTable->size() : 0; }

// Each test plays both ends on one thread: it dispatches a create, reads the reply recorded in
// pio_, then accepts the connection as the daemon. The device table, the environment variable and
// the configuration belong to the whole process, so TearDown has to put them back for the next
// test.
class SmartCard : public ::testing::Test {
protected:
    void SetUp() override {
        socketPath_ = dir_.file("pcscd.comm");
        setenv("PCSCLITE_CSOCK_NAME", socketPath_.c_str(), 1);
        setConfig(R"({"DevicesSmartCardRedirect": 1})");
        listener_ = listenAt(socketPath_);
        // A failure here skips the test body but still runs TearDown, which is why that checks
        // listener_ before closing it.
        ASSERT_GE(listener_, 0);
    }
    void TearDown() override {
        // Also covers a test that stopped at a failed ASSERT with devices still open; left in the
        // table they would upset the next test's deviceCount.
        qorx::releaseDeviceRedirects();
        if (listener_ >= 0) close(listener_);
        unsetenv("PCSCLITE_CSOCK_NAME");
        setConfig(nullptr);
    }
    // Returns the request's own result, 0 or an error code. Whether a create worked is not in it:
    // that status travels in the reply read by lastStatus.
    int dispatch(const qortest::plova::Packet& p) {
        return qorx::plDeviceRedirect(pio_.pio(), p.payload.data(), static_cast<uint32_t>(p.payload.size()), 0, 0);
    }
    // The status of the one create reply sent since the last call.
    uint32_t lastStatus(uint32_t id) {
        EXPECT_EQ(pio_.requests.size(), 1u);
        // ASSERT cannot be used in a function that returns a value, so this return keeps back()
        // from being called on an empty vector.
        if (pio_.requests.size() != 1) return 0xFFFFFFFFu;
        const auto m = dev::decode(pio_.requests.back());
        // Clearing makes the next call count from zero. A test that skips lastStatus after a
        // create has to clear the requests itself.
        pio_.requests.clear();
        EXPECT_TRUE(m && m->op == 1 && m->words == 4 && m->id == id && m->zeroes);
        return m ? m->status : 0xFFFFFFFFu;
    }

    qortest::TempDir dir_;
    std::string socketPath_;
    int listener_ = -1;
    qortest::RecordingPio pio_;
};

TEST_F(SmartCard, CreateAnswersByTypeConfigurationAndSocket) {
    // 5 + 103 = 108 characters, the whole of sun_path on Linux, which leaves no room for the
    // terminating null: too long by one.
    const std::string longPath = "/tmp/" + std::string(103, 'p');  // 108 characters
    const std::string missingPath = dir_.file("absent.comm");
    const std::string deadPath = dir_.file("dead.comm");
    // A socket file whose listener is gone: connect is refused.
    close(listenAt(deadPath));
    const struct {
        const char* what;
        const char* config;  // null: no configuration at all
        uint8_t type;
        std::string socket;  // "" the listening one
        uint32_t status;
        // Null means that the log is not checked for the row.
        const char* logged;
    } rows[] = {
        {"type SMARTCARD", R"({"DevicesSmartCardRedirect": 1})", 1, "", dev::kRefused, nullptr},
        {"type UNKNOWN", R"({"DevicesSmartCardRedirect": 1})", 9, "", dev::kRefused, nullptr},
        {"text 0", R"({"DevicesSmartCardRedirect": "0"})", 5, "", dev::kRefused, nullptr},
        {"text 1", R"({"DevicesSmartCardRedirect": "1"})", 5, "", dev::kCreated, nullptr},
        {"true", R"({"DevicesSmartCardRedirect": true})", 5, "", dev::kCreated, nullptr},
        {"false", R"({"DevicesSmartCardRedirect": false})", 5, "", dev::kRefused, nullptr},
        {"number 1", R"({"DevicesSmartCardRedirect": 1})", 5, "", dev::kCreated, nullptr},
        {"absent", R"({"Other": 1})", 5, "", dev::kRefused, nullptr},
        {"an object", R"({"DevicesSmartCardRedirect": {"on": 1}})", 5, "", dev::kRefused, nullptr},
        {"no configuration", nullptr, 5, "", dev::kRefused, nullptr},
        {"path of 108", R"({"DevicesSmartCardRedirect": 1})", 5, longPath, dev::kNotStarted, "Socket path too long: '"},
        {"missing socket", R"({"DevicesSmartCardRedirect": 1})", 5, missingPath, dev::kNotStarted,
         "Failed to connect event for PCSCD socket"},
        {"no listener", R"({"DevicesSmartCardRedirect": 1})", 5, deadPath, dev::kNotStarted,
         "Failed to connect event for PCSCD socket"},
    };
    // Incremented before use, so the rows run with ids 101, 102 and so on, and a reply carrying
    // another row's id is noticed.
    uint32_t id = 100;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        setConfig(r.config);
        setenv("PCSCLITE_CSOCK_NAME", r.socket.empty() ? socketPath_.c_str() : r.socket.c_str(), 1);
        qortest::CapturedLog log;
        // A refused or failed create is still a handled request: the result stays 0 and the reply
        // carries the refusal.
        ASSERT_EQ(dispatch(dev::create(++id, r.type)), 0);
        EXPECT_EQ(lastStatus(id), r.status);
        EXPECT_EQ(deviceCount(), r.status == dev::kCreated ? 1u : 0u);
        if (r.logged) {
            EXPECT_TRUE(log.contains(r.logged));
        }
        if (r.socket == longPath) {
            // The logged line ends with the length of the path, matched here with its leading
            // space and newline.
            EXPECT_TRUE(log.contains(" 108\n"));
        }
        qorx::releaseDeviceRedirects();
        // The connection stays queued on the listener although the device is already gone. It has
        // to be taken, or the next row's acceptOne would get this one.
        if (r.status == dev::kCreated) {
            const int c = acceptOne(listener_);
            EXPECT_GE(c, 0);
            if (c >= 0) close(c);
        }
    }
}

TEST_F(SmartCard, AnIdInUseIsRefusedAndTheFirstDeviceKeepsWorking) {
    ASSERT_EQ(dispatch(dev::create(7)), 0);
    EXPECT_EQ(lastStatus(7), dev::kCreated);
    const int daemon = acceptOne(listener_);
    ASSERT_GE(daemon, 0);
    ASSERT_EQ(dispatch(dev::create(7, 5, "second")), 0);
    EXPECT_EQ(lastStatus(7), dev::kRefused);
    EXPECT_EQ(deviceCount(), 1u);
    EXPECT_EQ(qorx::deviceRedirectTable->at(7)->name().slen, 6);  // "reader", the first one's
    // No second connection reached the daemon; the first still carries data.
    pollfd p{listener_, POLLIN, 0};
    // A zero timeout is enough: create reports a failed connect in its reply, so a connection made
    // by the second create would already be queued.
    EXPECT_EQ(poll(&p, 1, 0), 0);
    const Bytes apdu{0x00, 0xA4, 0x04, 0x00, 0x00};
    ASSERT_EQ(dispatch(dev::data(7, apdu)), 0);
    EXPECT_EQ(readBytes(daemon, apdu.size()), apdu);
    close(daemon);
}

TEST_F(SmartCard, SizeRulesAndUnknownIdsGiveTheirErrorsAndLogLines) {
    ASSERT_EQ(dispatch(dev::create(1)), 0);
    // The create's reply is dropped unread because the loop below expects no recorded requests at
    // all.
    pio_.requests.clear();
    const int daemon = acceptOne(listener_);
    ASSERT_GE(daemon, 0);
    const Bytes four{1, 2, 3, 4};
    // Data is op (1), id (4), n (4) and n bytes, and must fit exactly: four bytes make 13, so a
    // stated 5 or 3 fails. Destroy is exactly 5 bytes. Create has a 10-byte header with the type
    // and may be longer than needed, not shorter: "abc" makes 13, and a stated 4 would need 14. In
    // the wrapping row 0xFFFFFFF9 + 10 is 3 in 32 bits, which would pass a check done in 32-bit
    // arithmetic.
    const struct {
        const char* what;
        Bytes payload;
        // The X error codes: 1 BadRequest, 2 BadValue, 16 BadLength.
        int result;
        std::string logged;
    } rows[] = {
        {"empty payload", {}, 16, "Dispatch: Bad length 0\n"},
        {"data n + 8", dev::data(1, four, 5).payload, 16, "Dispatch: BadLength: op=5, len=13\n"},
        {"data n + 10", dev::data(1, four, 3).payload, 16, "Dispatch: BadLength: op=5, len=13\n"},
        {"data header cut", Bytes{5, 1, 0, 0, 0, 0, 0, 0}, 16, "Dispatch: BadLength: op=5, len=8\n"},
        {"data n near 2^32", dev::data(1, four, 0xFFFFFFFFu).payload, 16, "Dispatch: BadLength: op=5, len=13\n"},
        {"data unknown id", dev::data(2, four).payload, 1, "Dispatch: BadRequest: op=5, len=13\n"},
        {"destroy of 6", Bytes{2, 1, 0, 0, 0, 0}, 16, "Dispatch: BadLength: op=2, len=6\n"},
        {"destroy of 4", Bytes{2, 1, 0, 0}, 16, "Dispatch: BadLength: op=2, len=4\n"},
        {"destroy unknown id", dev::destroy(2).payload, 2, "Dispatch: BadValue: op=2, len=5\n"},
        {"create of 9", Bytes{1, 3, 0, 0, 0, 5, 0, 0, 0}, 16, "Dispatch: BadLength: op=1, len=9\n"},
        {"create name cut", dev::create(3, 5, "abc", 4).payload, 16, "Dispatch: BadLength: op=1, len=13\n"},
        {"create n near 2^32", dev::create(3, 5, "abc", 0xFFFFFFFFu).payload, 16,
         "Dispatch: BadLength: op=1, len=13\n"},
        {"create n + 10 wraps", dev::create(3, 5, "abc", 0xFFFFFFF9u).payload, 16,
         "Dispatch: BadLength: op=1, len=13\n"},
        {"op 3", Bytes{3, 1, 0, 0, 0}, 1, "Dispatch: BadRequest: op=3, len=5\n"},
        {"op 0", Bytes{0}, 1, "Dispatch: BadRequest: op=0, len=1\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        qortest::CapturedLog log;
        // Called directly so that the empty payload arrives as a null pointer with length 0.
        EXPECT_EQ(qorx::plDeviceRedirect(pio_.pio(), r.payload.empty() ? nullptr : r.payload.data(),
                                         static_cast<uint32_t>(r.payload.size()), 0, 0),
                  r.result);
        EXPECT_EQ(log.count(r.logged), 1u);
        EXPECT_TRUE(pio_.requests.empty());  // errors are not answered
        EXPECT_EQ(deviceCount(), 1u);
    }
    // A longer name than the payload holds is refused before the name is read; a
    // create whose payload has bytes past the name is taken.
    ASSERT_EQ(dispatch(dev::create(4, 5, "abcdef", 3)), 0);
    EXPECT_EQ(lastStatus(4), dev::kCreated);
    close(acceptOne(listener_));
    // The device still relays, unchanged, after all of that.
    ASSERT_EQ(dispatch(dev::data(1, four)), 0);
    EXPECT_EQ(readBytes(daemon, 4), four);
    ASSERT_EQ(dispatch(dev::destroy(1)), 0);
    // Device 4 is the one that remains; its daemon hung up, but that does not take it out of the
    // table.
    EXPECT_EQ(deviceCount(), 1u);
    EXPECT_EQ(readBytes(daemon, 1), Bytes{});  // the device's end closed
    close(daemon);
}

TEST_F(SmartCard, ADaemonThatHangsUpLeavesADeviceThatDropsItsData) {
    ASSERT_EQ(dispatch(dev::create(5)), 0);
    EXPECT_EQ(lastStatus(5), dev::kCreated);
    // Capture starts before the hang-up, since the device may log it at any moment after the
    // close.
    qortest::CapturedLog log;
    close(acceptOne(listener_));
    // A borrowed pointer into the table, valid until the destroy of id 5.
    auto* device = static_cast<qorx::SmartCardPcscDevice*>(qorx::deviceRedirectTable->at(5).get());
    ASSERT_TRUE(qortest::waitUntil([&] { return device->failed(); }, std::chrono::seconds(10)));
    EXPECT_TRUE(log.contains("PCSCD socket at '" + socketPath_ + "' closed by the daemon"));
    // The failed device keeps its id, so data for it gives 0, where an unknown id would give
    // BadRequest.
    EXPECT_EQ(dispatch(dev::data(5, {1, 2, 3})), 0);  // dropped, not reported
    EXPECT_EQ(dispatch(dev::destroy(5)), 0);
}

TEST_F(SmartCard, ADaemonThatStopsReadingFailsTheWriteAndNotTheProcess) {
    ASSERT_EQ(dispatch(dev::create(6)), 0);
    EXPECT_EQ(lastStatus(6), dev::kCreated);
    const int daemon = acceptOne(listener_);
    ASSERT_GE(daemon, 0);
    // The device's writes meet a closed reader: EPIPE, and SIGPIPE for the writer.
    ASSERT_EQ(shutdown(daemon, SHUT_RD), 0);
    qortest::CapturedLog log;
    auto* device = static_cast<qorx::SmartCardPcscDevice*>(qorx::deviceRedirectTable->at(6).get());
    EXPECT_TRUE(qortest::waitUntil(
        [&] {
            // Dispatch does not report a failed write, so data is sent again on each try until the
            // device has noticed. Once it has failed, nothing more is sent.
            if (!device->failed()) (void)dispatch(dev::data(6, {0x00, 0x84, 0x00, 0x00, 0x08}));
            return device->failed();
        },
        std::chrono::seconds(10)));
    EXPECT_TRUE(log.contains("PCSCD socket at '" + socketPath_ + "' failed: "));
    EXPECT_EQ(dispatch(dev::destroy(6)), 0);
    close(daemon);
}

// The daemon's side of a stream: writes bursts to the device and reads what it is
// sent, until the device's end closes.
void chattyDaemon(int fd, std::atomic<size_t>* received) {
    uint8_t burst[97];
    // The cast keeps the low eight bits: index 20 gives 260, stored as 4.
    for (size_t i = 0; i < sizeof burst; i++) burst[i] = static_cast<uint8_t>(i * 13);
    // Without O_NONBLOCK a send into a full buffer would block this thread, which would then stop
    // reading while the device is writing to it.
    fcntl(fd, F_SETFL, O_NONBLOCK);
    for (;;) {
        pollfd p{fd, POLLIN | POLLOUT, 0};
        if (poll(&p, 1, 10000) != 1) break;
        // Checked before the input, so bytes still unread when the device closes are dropped.
        if (p.revents & (POLLHUP | POLLERR)) break;
        if (p.revents & POLLIN) {
            uint8_t buf[4096];
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n == 0) break;
            if (n > 0) *received += static_cast<size_t>(n);
        }
        // The device may close between the poll and the send; MSG_NOSIGNAL turns the SIGPIPE that
        // would end the process into an error. Short or failed sends are ignored.
        if (p.revents & POLLOUT) (void)!send(fd, burst, sizeof burst, MSG_NOSIGNAL);
    }
    // The thread owns the descriptor, so the test that started it does not close it.
    close(fd);
}

TEST_F(SmartCard, DestroyInTheMiddleOfAStreamBothWays) {
    for (int round = 0; round < 20; round++) {
        SCOPED_TRACE(round);
        ASSERT_EQ(dispatch(dev::create(9)), 0);
        EXPECT_EQ(lastStatus(9), dev::kCreated);
        const int fd = acceptOne(listener_);
        ASSERT_GE(fd, 0);
        std::atomic<size_t> received{0};
        std::thread daemon(chattyDaemon, fd, &received);
        const Bytes apdu(261, static_cast<uint8_t>(round));
        // The count grows from 50 in round 0 to 183 in round 19, so that the destroy meets the
        // stream at different points.
        for (int i = 0; i < 50 + round * 7; i++) ASSERT_EQ(dispatch(dev::data(9, apdu)), 0);
        ASSERT_EQ(dispatch(dev::destroy(9)), 0);
        // The daemon's loop ends once the destroy has closed the device's end. The join must come
        // before received goes out of scope, as the thread writes to it.
        daemon.join();
        EXPECT_EQ(deviceCount(), 0u);
    }
}

TEST_F(SmartCard, CreateAndDestroyCyclesLeaveNoThreadAndNoDescriptor) {
    // One device first, so that what lives once per process (libevent's locks, the
    // table) is made before the counts are taken.
    ASSERT_EQ(dispatch(dev::create(1)), 0);
    close(acceptOne(listener_));
    ASSERT_EQ(dispatch(dev::destroy(1)), 0);
    pio_.requests.clear();
    const int threads = qortest::countDirEntries("/proc/self/task");
    const int fds = qortest::countDirEntries("/proc/self/fd");
    for (uint32_t i = 0; i < 100; i++) {
        ASSERT_EQ(dispatch(dev::create(1000 + i)), 0);
        ASSERT_EQ(lastStatus(1000 + i), dev::kCreated);
        const int c = acceptOne(listener_);
        ASSERT_GE(c, 0);
        // Odd cycles destroy a device that was just given data, even ones an idle device.
        if (i % 2) {
            ASSERT_EQ(dispatch(dev::data(1000 + i, {0x00, 0x84, 0x00, 0x00, 0x08})), 0);
        }
        // The device goes first, with the daemon's end still open, so its cleanup cannot rely on a
        // hang-up from the other side.
        ASSERT_EQ(dispatch(dev::destroy(1000 + i)), 0);
        close(c);
    }
    EXPECT_EQ(deviceCount(), 0u);
    // A finished thread can stay listed in /proc for a moment, so this count is given time to
    // settle, while the descriptors are compared at once.
    EXPECT_TRUE(qortest::settlesAt("/proc/self/task", threads)) << qortest::countDirEntries("/proc/self/task");
    EXPECT_EQ(qortest::countDirEntries("/proc/self/fd"), fds);
}

TEST_F(SmartCard, ReleaseDestroysEveryOpenDeviceAndFreesTheirIds) {
    std::vector<int> daemons;
    for (uint32_t id : {21u, 22u, 23u}) {
        ASSERT_EQ(dispatch(dev::create(id)), 0);
        EXPECT_EQ(lastStatus(id), dev::kCreated);
        daemons.push_back(acceptOne(listener_));
    }
    // Counted with all three devices open; the expected drop of three after the release means one
    // thread per device.
    const int threads = qortest::countDirEntries("/proc/self/task");
    qorx::releaseDeviceRedirects();
    EXPECT_EQ(deviceCount(), 0u);
    EXPECT_TRUE(qortest::settlesAt("/proc/self/task", threads - 3)) << qortest::countDirEntries("/proc/self/task");
    for (int d : daemons) {
        EXPECT_EQ(readBytes(d, 1), Bytes{});  // each connection closed
        close(d);
    }
    // An id still held after the release would be refused here, as a create with an id in use is.
    ASSERT_EQ(dispatch(dev::create(21)), 0);
    EXPECT_EQ(lastStatus(21), dev::kCreated);
    close(acceptOne(listener_));
}

}  // namespace

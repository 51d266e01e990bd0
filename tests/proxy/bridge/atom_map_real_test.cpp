// Atom numbers from the server (slot 111) and host property changes to it, on Xvfb:
// the atom map's growth and its refusals, the properties that waited for an atom
// transferred once it is numbered (a window destroyed meanwhile skipped), and the
// name table that decides which host property changes of session windows and of
// the root reach the server, set with xprop as any host client would.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../translate/translate_fixture.h"
#include "engine/desktop.h"
#include "proxy/bridge/atom_map.h"
#include "proxy/display/host_profile.h"
#include "proxy/display/host_requests.h"
#include "proxy/display/host_state.h"
#include "proxy/display/host_structure.h"
#include "proxy/translate/shadow_hooks.h"

namespace {

using namespace qorxtest;
using qortest::plova::atomMapping;
using qortest::plova::Bytes;
using qorx::RES_WINDOW;

// Both are session window numbers. The host has its own ids for the same windows, so anything
// passed to xprop needs host_, while uploads are checked against these.
constexpr uint32_t kRoot = 0x200001;
constexpr uint32_t kWin = 0x200002;

// Runs each test with a session root and one child window, and with a recorder in place of the
// session connection. The tests change process-wide state (wm, hostProfile, shadowScreenOps,
// SharedPio, the atom wait list), so whatever SetUp replaces must be put back in TearDown or it
// carries over into the next test.
class AtomMapReal : public TranslateTest {
protected:
    // With -noreset the X server keeps its atoms and properties when its last client disconnects;
    // otherwise it could reset between tests, as each one sets up afresh.
    static void SetUpTestSuite() { startServers({"-noreset", "-screen", "0", "640x480x24"}); }
    static void TearDownTestSuite() { stopServers(); }
    void SetUp() override {
        TranslateTest::SetUp();
        savedWm_ = xdt.wm;
        savedProfile_ = qorx::hostProfile;
        qorx::fillShadowScreenOps(&ops_);
        savedOps_ = qorx::shadowScreenOps;
        // The global points into this fixture object from here on, so it has to be set back before
        // the object is gone.
        qorx::shadowScreenOps = &ops_;
        // Messages the code under test sends to the session now land in pio.requests, which
        // ofMinor() and uploadsOf() search.
        SharedPio = pio.pio();
        // Event 28 is the X protocol's PropertyNotify. Without this handler an xprop change would
        // reach the connection but start no upload.
        qorx::xioSetEventHandler(qorx::gpXio, 28, qorx::onPropertyNotify);
        xdt.wm = 1;
        // The root must exist first, since the next packet names kRoot as the parent of kWin.
        ASSERT_EQ(dispatch(Writer().u32(kRoot).u8(0).u16(0).u16(0).u16(400).u16(300).u8(24).packet(1)), 0);
        ASSERT_EQ(dispatch(Writer()
                               .u32(kWin)
                               .u32(kRoot)
                               .u8(0)
                               .u16(10)
                               .u16(10)
                               .u16(50)
                               .u16(40)
                               .u16(0)
                               .u32(0)
                               .u32(0)
                               .u32(0)
                               .packet(72)),
                  0);
        host_ = hostIdOf(RES_WINDOW, kWin);
        ASSERT_NE(host_, 0u);
        // Events caused by creating the windows are handled here, so that they don't mix with
        // those a test provokes.
        pump();
    }
    void TearDown() override {
        SharedPio = nullptr;
        // The wait list is global and a test may end with pairs still on it, as the
        // destroyed-window test does.
        qorx::atomWaitRelease();
        TranslateTest::TearDown();
        qorx::shadowScreenOps = savedOps_;
        xdt.wm = savedWm_;
        qorx::hostProfile = savedProfile_;
    }
    // The host events that came meanwhile handed to their handlers.
    void pump() {
        sync();
        qorx::gpXio->dispatchQueued(qorx::gpXio);
    }
    // Runs xprop as a separate client through the shell, so arguments are subject to shell
    // quoting. Its stderr is joined to the output, which makes the reason visible when the exit
    // status isn't 0.
    std::string xprop(const std::string& args) {
        std::string out;
        EXPECT_EQ(qortest::runCommand("DISPLAY=" + xvfb->display() + " xprop " + args + " 2>&1", &out), 0) << out;
        return out;
    }
    // The session messages of one minor since the last clear.
    std::vector<Bytes> ofMinor(uint8_t minor) const {
        // Byte 0 is 128 for these messages and byte 1 is the minor; the size test keeps shorter
        // records from being read past their end. The result holds copies, so it doesn't follow
        // later changes to pio.requests.
        std::vector<Bytes> out;
        for (const Bytes& r : pio.requests)
            if (r.size() >= 4 && r[0] == 128 && r[1] == minor) out.push_back(r);
        return out;
    }
    // Uploads (minor 65) of a session property number.
    size_t uploadsOf(uint32_t property) const {
        // The property number is at byte 8 and the data starts at byte 24, so a record under 24
        // bytes has no full header and isn't counted.
        size_t n = 0;
        for (const Bytes& r : ofMinor(65))
            if (r.size() >= 24 && qorx::xioGet32(r.data() + 8) == property) n++;
        return n;
    }
    static std::string hexOf(uint32_t id) {
        char t[16];
        snprintf(t, sizeof t, "0x%x", id);
        return t;
    }

    uint32_t host_ = 0;
    qorx::ShadowScreenOps ops_{};
    qorx::ShadowScreenOps* savedOps_ = nullptr;
    int savedWm_ = 0;
    qorx::HostProfile savedProfile_;
};

TEST_F(AtomMapReal, TheMapGrowsToANumberAndRefusesShortPayloadsAndFarNumbers) {
    const uint32_t before = qorx::atomMapCount;
    // 144 entries means numbers 0 to 143 are present, so 300 below forces growth and the gap to
    // check starts at 144.
    ASSERT_EQ(before, 144u);
    struct Row {
        const char* name;
        Packet p;
        int want;
    };
    // The first payload has 4 + 2 + 1 = 7 bytes, one short of two 32-bit fields, and gives 16
    // rather than 2. The number 0xFFFFFFFF matters because adding one to it for a count would wrap
    // to 0 in 32 bits.
    const std::vector<Row> refused = {
        {"7 bytes", Writer().u32(0x1234).u16(300).u8(0).packet(111), 16},
        {"number 0xFFFFFFFF", atomMapping(0x1234, 0xFFFFFFFFu), 2},
        {"number 2^20", atomMapping(0x1234, 1u << 20), 2},
    };
    for (const Row& r : refused) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(dispatch(r.p), r.want);
        EXPECT_EQ(qorx::atomMapCount, before);
    }
    ASSERT_EQ(dispatch(atomMapping(0x4321, 300)), 0);
    // The count is the highest number plus one: 300 needs entries 0 to 300. The skipped entries
    // must read 0, not leftover memory.
    ASSERT_EQ(qorx::atomMapCount, 301u);
    EXPECT_EQ(qorx::atomMap[300], 0x4321u);
    for (uint32_t i = 144; i < 300; i++) ASSERT_EQ(qorx::atomMap[i], 0u) << i;
    // An earlier number changes its entry only; the engine's atoms stay.
    const uint32_t utf8 = qorx::atomMap[135];
    ASSERT_EQ(dispatch(atomMapping(0x5555, 200)), 0);
    EXPECT_EQ(qorx::atomMapCount, 301u);
    EXPECT_EQ(qorx::atomMap[200], 0x5555u);
    EXPECT_EQ(qorx::atomMap[135], utf8);
    // The last number below the limit is taken.
    ASSERT_EQ(dispatch(atomMapping(0x6666, (1u << 20) - 1)), 0);
    // 2^20 - 1 = 1048575 is accepted while 2^20 was refused above, which pins the limit from both
    // sides.
    EXPECT_EQ(qorx::atomMap[(1u << 20) - 1], 0x6666u);
}

TEST_F(AtomMapReal, AnUnknownHostAtomIsAskedForAndItsPropertyFollowsTheAnswer) {
    // The property's name is made up for the test, so it relies on allProps to be forwarded, like
    // the unmatched names in the last test.
    qorx::hostProfile.allProps = true;
    pio.requests.clear();
    xprop("-id " + hexOf(host_) + " -f _QOR_T 8s -set _QOR_T x");
    pump();
    // Atoms are shared by all clients of an X server, so interning the name here yields the same
    // number that xprop's change carried.
    const uint32_t hostAtom = qorx::xioInternAtom(qorx::gpXio, "_QOR_T");
    const std::vector<Bytes> asks = ofMinor(78);
    ASSERT_EQ(asks.size(), 1u);
    EXPECT_EQ(qorx::xioGet32(asks[0].data() + 4), hostAtom);
    // The name follows a 12-byte header; bytes 12 to 17 are its six characters.
    EXPECT_EQ(std::string(asks[0].begin() + 12, asks[0].begin() + 18), "_QOR_T");
    EXPECT_TRUE(ofMinor(65).empty());
    ASSERT_NE(qorx::atomWaitList, nullptr);

    // The server's number: the property goes up under it.
    ASSERT_EQ(dispatch(atomMapping(hostAtom, 400)), 0);
    const std::vector<Bytes> up = ofMinor(65);
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(qorx::xioGet32(up[0].data() + 4), kWin);
    EXPECT_EQ(qorx::xioGet32(up[0].data() + 8), 400u);
    // 31 is the predefined X atom STRING, the type behind xprop's 8s format. The checks after it
    // cover the format of 8 bits, the count of one element and the data itself.
    EXPECT_EQ(qorx::xioGet32(up[0].data() + 12), 31u);
    EXPECT_EQ(up[0][16], 8);
    EXPECT_EQ(qorx::xioGet32(up[0].data() + 20), 1u);
    EXPECT_EQ(up[0][24], 'x');
    EXPECT_EQ(qorx::atomWaitList, nullptr);
    // A mapping nothing waits for only sets the entry.
    ASSERT_EQ(dispatch(atomMapping(hostAtom + 1, 401)), 0);
    EXPECT_TRUE(ofMinor(65).empty());
}

TEST_F(AtomMapReal, AWaitingWindowDestroyedFirstIsSkippedAndItsEntryStillRemoved) {
    const uint32_t hostAtom = qorx::xioInternAtom(qorx::gpXio, "_QOR_GONE");
    // No window 0x2000AA is created in this test, so the lookup fails just as it would for one
    // destroyed while waiting.
    ASSERT_TRUE(qorx::atomWaitAdd(hostAtom, 0x2000AA, hostAtom));
    // This pair waits for a different atom, to show that an answer removes only the pairs of its
    // own atom.
    ASSERT_TRUE(qorx::atomWaitAdd(hostAtom + 7, kWin, hostAtom + 7));
    ASSERT_EQ(dispatch(atomMapping(hostAtom, 402)), 0);
    EXPECT_TRUE(ofMinor(65).empty());
    // Only the other atom's pair is left.
    ASSERT_NE(qorx::atomWaitList, nullptr);
    EXPECT_EQ(qorx::atomWaitList->atom, hostAtom + 7);
    EXPECT_EQ(qorx::atomWaitList->next, nullptr);
}

TEST_F(AtomMapReal, TheNameTableDecidesWhatReachesTheServer) {
    const std::string win = "-id " + hexOf(host_);
    const std::string root = "-root";
    // Each row sets one property and gives the uploads expected. The names _NET_WM_ICON and
    // _NET_WM_ALLOWED_ACTIONS also begin with _NET_WM_, so their own rules must win over the
    // prefix. WM_COMMAND matches nothing: 0 uploads alone, 1 with allProps, and 0 again on the
    // root even with allProps.
    struct Row {
        const char* label;
        std::string where;
        const char* name;
        const char* format;
        const char* value;
        uint32_t property;  // session number
        bool allProps;
        size_t uploads;
    } rows[] = {
        {"_NET_WM_ prefix", win, "_NET_WM_PID", "32c", "42", 128, false, 1},
        {"_NET_WM_ prefix, a list", win, "_NET_WM_STRUT", "32c", "1,2,3,4", 125, false, 1},
        {"XKLAVIER_STATE exact", win, "XKLAVIER_STATE", "32c", "3", 133, false, 1},
        {"_DT_WORKSPACE_ prefix", win, "_DT_WORKSPACE_PRESENCE", "32c", "1", 132, false, 1},
        {"_NET_WM_ICON never", win, "_NET_WM_ICON", "32c", "1,1,255", 85, true, 0},
        {"_NET_WM_ALLOWED_ACTIONS alone", win, "_NET_WM_ALLOWED_ACTIONS", "32a", "_NET_WM_ACTION_MOVE", 114, false,
         0},
        {"_NET_WM_ALLOWED_ACTIONS with AllProps", win, "_NET_WM_ALLOWED_ACTIONS", "32a", "_NET_WM_ACTION_MOVE", 114,
         true, 1},
        {"unmatched alone", win, "WM_COMMAND", "8s", "xterm", 34, false, 0},
        {"unmatched with AllProps", win, "WM_COMMAND", "8s", "xterm", 34, true, 1},
        {"unmatched on the root", root, "WM_COMMAND", "8s", "xterm", 34, true, 0},
        {"matched on the root", root, "XKLAVIER_STATE", "32c", "5", 133, false, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        qorx::hostProfile.allProps = r.allProps;
        // Events left from the row before are handled before the clear, so their uploads can't be
        // counted for this row.
        pump();
        pio.requests.clear();
        // The -f option gives xprop the format to use when it encodes the value, for example 32c
        // for a 32-bit cardinal.
        xprop(r.where + " -f " + r.name + " " + r.format + " -set " + r.name + " " + r.value);
        pump();
        EXPECT_EQ(uploadsOf(r.property), r.uploads);
        // A failed EXPECT doesn't stop the test, so the second condition prevents taking element 0
        // of an empty list.
        if (r.uploads && !ofMinor(65).empty()) {
            const Bytes m = ofMinor(65)[0];
            EXPECT_EQ(qorx::xioGet32(m.data() + 4), r.where == root ? kRoot : kWin);
        }
    }
    // The ATOM values went up as session numbers.
    qorx::hostProfile.allProps = true;
    pio.requests.clear();
    xprop(win + " -f _NET_WM_ALLOWED_ACTIONS 32a -set _NET_WM_ALLOWED_ACTIONS _NET_WM_ACTION_CLOSE");
    pump();
    ASSERT_EQ(ofMinor(65).size(), 1u);
    // The first value sits at byte 24. It must be the session's number 124 for
    // _NET_WM_ACTION_CLOSE, as the host's own atom number would mean nothing to the server.
    EXPECT_EQ(qorx::xioGet32(ofMinor(65)[0].data() + 24), 124u);
}

}  // namespace

// Local window events from the GUI applied to a real window tree on the stand-in
// screen.  The device layer is a set of recording doubles: its senders also build the
// protocol's records when given a connection, so that over a session the requests
// reach the scripted server; its owner walk fills the owner list the way the device
// layer does.  The screen's move and restack procedures are wrapped to see whether
// the engine's own changes run with bDownCalling set.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/engine_display.h"
#include "engine/gui_calls.h"
#include "engine/notify.h"
#include "engine/xstart/xstart.h"
#include "support/captured_log.h"
#include "support/fake_server.h"
#include "support/notify_session.h"
#include "xserver/include/ddx_hooks.h"
#include "xserver/include/dix.h"
#include "xserver/include/windowstr.h"
#include "xserver/tree_fixture.h"

namespace {

// Lower-case hex without leading zeros. The same text serves for unnamed windows, for configure
// flags (0x40000000 is recorded as "40000000") and for the ids that World::expand puts into the
// expected trace lines, so all of these must keep one format.
std::string hexId(XID id) {
    char b[16];
    snprintf(b, sizeof b, "%x", id);
    return b;
}

// What reached the device layer and the screen, in order, windows by their test names.
struct Recorder {
    // Guards seen alone, because over a session the doubles run on the engine thread. names and
    // owned are read without it, so they have to be filled before any event is carried out.
    std::mutex m;
    std::vector<std::string> seen;
    std::map<XID, std::string> names;
    // Windows owned by a window, for the owner walk: (window, is transient).
    std::map<WindowPtr, std::vector<std::pair<WindowPtr, bool>>> owned;

    // A null window gives "none". An id with no test name falls back to hex, so an unexpected
    // window still shows up in a failed comparison.
    std::string name(WindowPtr w) {
        if (!w) return "none";
        auto it = names.find(w->drawable.id);
        return it == names.end() ? hexId(w->drawable.id) : it->second;
    }
    void add(const std::string& what) {
        std::lock_guard<std::mutex> g(m);
        seen.push_back(what);
    }
    // Swapping under the lock hands over the calls and leaves the list empty, so the next take()
    // returns only what came after this one.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> g(m);
        std::vector<std::string> out;
        out.swap(seen);
        return out;
    }
} rec;

// The call is recorded before the connection is looked at. With a null conn, as in the table test,
// the record is the only effect; with a session the request is sent as well.
void sendWm(void* conn, WindowPtr w, unsigned code) {
    rec.add("wm " + std::to_string(code) + " " + rec.name(w));
    if (!conn) return;
    // Major opcode 128, minor 50, then the length 3 in units of four bytes: 3 * 4 = 12, the size
    // of the array. The code goes at offset 4 and the window id at 8, with id 0 standing for no
    // window.
    uint8_t r[12] = {128, 50, 3, 0};
    const uint32_t id = w ? w->drawable.id : 0;
    memcpy(r + 4, &code, 4);
    memcpy(r + 8, &id, 4);
    auto* pio = static_cast<PioPtr>(conn);
    pio->send(pio, r, sizeof r);
}

// Unlike sendWm, this needs a real window once conn is given, since the geometry is read straight
// from w.
void sendConfigure(void* conn, WindowPtr w, unsigned flags) {
    rec.add("configure " + rec.name(w) + " " + hexId(flags));
    if (!conn) return;
    // Length 8 means 8 * 4 = 32 bytes. Position and size are 16-bit fields at offsets 12 to 18,
    // and the flags sit at 28; bytes that are not filled stay zero. x and y come from the
    // drawable, so they give the inside of the border in screen coordinates: W with its corner at
    // 100 and a border of 2 is sent as x 102.
    uint8_t r[32] = {128, 40, 8, 0};
    memcpy(r + 4, &w->drawable.id, 4);
    memcpy(r + 12, &w->drawable.x, 2);
    memcpy(r + 14, &w->drawable.y, 2);
    memcpy(r + 16, &w->drawable.width, 2);
    memcpy(r + 18, &w->drawable.height, 2);
    memcpy(r + 28, &flags, 4);
    auto* pio = static_cast<PioPtr>(conn);
    pio->send(pio, r, sizeof r);
}

// This hook gets an id instead of a window pointer and records it in decimal, so expected texts
// are built with std::to_string and not with test names.
int resized(void*, XID w, int x, int y, int width, int height) {
    rec.add("resized " + std::to_string(w) + " " + std::to_string(x) + " " + std::to_string(y) + " " +
            std::to_string(width) + " " + std::to_string(height));
    return 0;
}
void minimized(void*, XID w) { rec.add("minimized " + std::to_string(w)); }
void screenChanged(void*, int fromServer) { rec.add("screen " + std::to_string(fromServer)); }
void docks(WindowPtr w) { rec.add("docks " + rec.name(w)); }
// The device layer's focus does nothing while the engine itself configures.
void setFocus(WindowPtr w) { rec.add(std::string(bDownCalling ? "focus while down " : "focus ") + rec.name(w)); }

// The device layer's walk, over the test's ownership table: transients are queued
// (their own transients after them), a non-transient owned window ends the walk.
bool collectOwned(WindowPtr owner) {
    // A window without an entry gets an empty one here, and the loop body does not run. The
    // recursive call below may insert into the map during this loop; std::map keeps references to
    // its other elements valid, so the list being walked stays in place.
    for (auto [w, transient] : rec.owned[owner]) {
        // Set before the transient test, so a non-transient owned window counts as found too. For
        // P, which owns only N, the walk ends with bOwnerFound 1 and an empty list, and the engine
        // then neither focuses nor raises anything.
        bOwnerFound = 1;
        if (!transient) return false;
        // The zeroed memory leaves next null, so a newly appended node ends the list.
        auto* node = static_cast<mifamPtr>(calloc(1, sizeof(mifamRec)));
        node->pWin = w;
        // A null tail means an empty list, in which case the node becomes the head. Appending at
        // the tail keeps the order of discovery, which the focus calls then follow.
        if (syncOwnerTail)
            syncOwnerTail->next = node;
        else
            syncOwnerHead = node;
        syncOwnerTail = node;
        // Depth first: starting from W, T1 is queued and then T1's own transient T2. A false
        // result is passed up through all levels and stops the whole walk, but nodes queued before
        // that stay in the list.
        if (!collectOwned(w)) return false;
    }
    return true;
}
// start is recorded but does not steer this walk. The rows expect it to be the sibling directly
// above the window: T1 for W, W for Q, and none for O, which is on top.
void ownerWalk(WindowPtr w, WindowPtr start) {
    rec.add("owners " + rec.name(w) + " from " + rec.name(start));
    collectOwned(w);
}

// The screen's own procedures, filled in by World's constructor. The wrappers below call through
// them, so the tree really changes and the rows can check positions and stacking.
void (*savedMove)(WindowPtr, int, int, WindowPtr, VTKind) = nullptr;
void (*savedRestack)(WindowPtr, WindowPtr) = nullptr;
// Recorded before the real move runs, so calls made during the move come after this entry. The
// suffix gives bDownCalling at the moment of entry.
void recordMove(WindowPtr w, int x, int y, WindowPtr sib, VTKind kind) {
    rec.add(std::string("move ") + rec.name(w) + (bDownCalling ? " down" : " up"));
    savedMove(w, x, y, sib, kind);
}
void recordRestack(WindowPtr w, WindowPtr oldNext) {
    rec.add(std::string("restack ") + rec.name(w) + (bDownCalling ? " down" : " up"));
    savedRestack(w, oldNext);
}

// The caption height the GUI hook reports to the engine. The engine adds it to the reported y and
// takes off the border: for W, a report of y = 52 - 20 = 32 becomes 32 + 20 - 2 = 50, the y of its
// outer corner.
constexpr int kCaption = 20;

// A fresh tree, the doubles installed, qorc's display side in force.  Root children
// from the top: O (override-redirect), N, P, T2, T1, W (with child C), Q.  T1 is a
// transient of W, T2 a transient of T1, N a non-transient window owned by P.
struct World {
    DdxHooks hooks{};  // outlives the tree, whose teardown may still call it
    qortest::TreeServer tree;
    // Both tables are copied by the member initialisers, before the constructor body changes them,
    // so the destructor can put the earlier contents back for other tests.
    EngineDisplayOps savedOps = engineDisplayOps;
    EngineGuiCalls savedGui = engineGuiCalls;
    std::map<std::string, WindowPtr> win;

    World() {
        hooks.plSendWmNotify = sendWm;
        hooks.plSendConfigureNotify = sendConfigure;
        hooks.linuxWindowResized = resized;
        hooks.linuxWindowMinimized = minimized;
        hooks.linuxScreenParametersChanged = screenChanged;
        hooks.beNiceToDocks = docks;
        hooks.linuxSetFocus = setFocus;
        hooks.linuxOwnerWindowsSetFocus = ownerWalk;
        ddxInstallHooks(&hooks);
        xstartInstall();
        // Set after xstartInstall, so the fixed height holds whatever the installer does. Without
        // a known height the positions in the rows could not be computed.
        engineGuiCalls.qorgtkGetWindowCaptionHeight = [] { return kCaption; };
        // The originals must be saved before the wrappers go in; otherwise recordMove and
        // recordRestack would call themselves without end.
        savedMove = tree.screen->MoveWindow;
        savedRestack = tree.screen->RestackWindow;
        tree.screen->MoveWindow = recordMove;
        tree.screen->RestackWindow = recordRestack;

        rec.names.clear();
        rec.owned.clear();
        // Drops calls left from an earlier World. The windows are created after this, so a call
        // recorded during creation would appear at the front of the row's list and fail the
        // comparison.
        rec.take();
        // A new X window goes on top of its siblings, so this runs from the bottom of the stack to
        // the top, giving the order in kStack. W has to exist before its child C is made.
        make("Q", tree.root, 400, 300, 100, 100, 0);
        make("W", tree.root, 100, 50, 300, 200, 2);
        make("C", win["W"], 5, 5, 20, 20, 0);
        make("T1", tree.root, 120, 70, 50, 50, 1);
        make("T2", tree.root, 130, 80, 50, 50, 1);
        make("P", tree.root, 600, 400, 80, 80, 0);
        make("N", tree.root, 610, 410, 40, 40, 0);
        make("O", tree.root, 10, 10, 50, 50, 1, CWOverrideRedirect, {1});
        rec.owned[win["W"]] = {{win["T1"], true}};
        rec.owned[win["T1"]] = {{win["T2"], true}};
        rec.owned[win["P"]] = {{win["N"], false}};

        // The starting state of each row; a row that needs another mode sets it in act.
        // LastFocusID 0 keeps the first focus event from counting as a repeat, and a clear dirty
        // flag lets the checks see the engine set it.
        fWindowManager = WindowManager::NATIVE;
        bDownCalling = 0;
        LastFocusID = 0;
        bOwnerFound = 0;
        iPadScreen.dirty = 0;
    }
    ~World() {
        // The destructor body runs before the tree member is destroyed, so the teardown of the
        // windows uses the screen's own procedures and records no moves or restacks.
        tree.screen->MoveWindow = savedMove;
        tree.screen->RestackWindow = savedRestack;
        engineDisplayOps = savedOps;
        engineGuiCalls = savedGui;
        fWindowManager = WindowManager::SINGLE;
        LastFocusID = 0;
    }
    void make(const std::string& name, WindowPtr parent, int x, int y, unsigned w, unsigned h, unsigned bw,
              Mask mask = 0, std::vector<XID> values = {}) {
        WindowPtr p = tree.window(parent, x, y, w, h, bw, InputOutput, mask, values);
        // A failed ASSERT leaves only this function, not the constructor that called it. It also
        // requires the function to return void, which is why the window is stored in win and not
        // returned.
        ASSERT_NE(p, nullptr) << name;
        win[name] = p;
        rec.names[p->drawable.id] = name;
    }
    // at() throws for a name that was never made, so a misspelt name fails at once instead of
    // adding a null window to the map.
    uint32_t id(const std::string& name) { return win.at(name)->drawable.id; }
    // "{W}" in a text becomes W's id in hex.
    std::string expand(std::string text) {
        for (auto& [name, w] : win) {
            const std::string key = "{" + name + "}";
            // Replaces each occurrence of the key. The loop ends because the inserted hex digits
            // never contain a brace.
            for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), hexId(w->drawable.id));
        }
        return text;
    }
    // The outer corner relative to the parent, as the window requests give it.
    std::pair<int, int> corner(const std::string& name) {
        WindowPtr w = win.at(name);
        // drawable.x is the inside of the border in screen coordinates, so the parent's inside and
        // the window's own border are taken off. W gives 102 - 0 - 2 = 100; C, inside W without a
        // border, gives 107 - 102 - 0 = 5.
        return {w->drawable.x - w->parent->drawable.x - w->borderWidth,
                w->drawable.y - w->parent->drawable.y - w->borderWidth};
    }
    std::vector<std::string> topDown() {
        std::vector<std::string> out;
        // firstChild is the topmost window and nextSib leads downwards. Only children of the root
        // are listed, so C never appears.
        for (WindowPtr w = tree.root->firstChild; w; w = w->nextSib) out.push_back(rec.name(w));
        return out;
    }
};

// Returns the live table by reference, so a row calls whatever World's constructor has just
// installed.
const EngineDisplayOps& ops() { return engineDisplayOps; }
const std::vector<std::string> kStack = {"O", "N", "P", "T2", "T1", "W", "Q"};

struct Row {
    const char* what;
    std::function<void(World&)> act;  // sets up and sends the event
    std::vector<std::string> want;    // device-layer and screen calls, in order
    const char* log;                  // the one trace line written ("" none)
    // Optional, and run after the recorded calls and the trace have been compared.
    std::function<void(World&)> check = nullptr;
};

}  // namespace

TEST(LocalEvents, TableOnARealTree) {
    // An id that no window in the tree has. The handlers must look ids up and leave everything
    // alone when the lookup fails.
    const uint32_t unknown = 0x7777;
    const Row rows[] = {
        // ---- 8 moved ------------------------------------------------------------------
        {"move of window 0", [](World&) { ops().windowMoved(nullptr, 0, 5, 5); }, {}, ""},
        {"move of an unknown window", [&](World&) { ops().windowMoved(nullptr, unknown, 5, 5); }, {}, ""},
        {"move while the session's window manager runs",
         [](World& w) {
             fWindowManager = WindowManager::X;
             ops().windowMoved(nullptr, w.id("W"), 302, 132);
         },
         {}, "", [](World& w) { EXPECT_EQ(w.corner("W"), std::make_pair(100, 50)); }},
        // The GUI reports the inside: border's corner at x - 2, y - 2 + caption.
        {"move to the current position with xyDirty clear",
         [](World& w) { ops().windowMoved(nullptr, w.id("W"), 102, 52 - kCaption); }, {}, "",
         [](World& w) {
             EXPECT_EQ(w.corner("W"), std::make_pair(100, 50));
             EXPECT_EQ(iPadScreen.dirty, 0);
         }},
        {"move to the current position with xyDirty set confirms it",
         [](World& w) {
             // With xyDirty set, even an unchanged position has to be confirmed to the server: a
             // configure without a move, after which the flag is clear.
             w.win["W"]->devPriv.xyDirty = 1;
             ops().windowMoved(nullptr, w.id("W"), 102, 52 - kCaption);
         },
         {"configure W 0"}, "didMove {W}:+100+50\n",
         [](World& w) {
             EXPECT_EQ(w.win["W"]->devPriv.xyDirty, 0u);
             EXPECT_EQ(iPadScreen.dirty, 1);
         }},
        {"move to a new position",
         [](World& w) {
             w.win["W"]->devPriv.xyDirty = 1;
             // The report (202, 132) becomes the corner (202 - 2, 132 + 20 - 2) = (200, 150). The
             // move comes first, so the configure that follows carries the new position.
             ops().windowMoved(nullptr, w.id("W"), 202, 152 - kCaption);
         },
         {"move W down", "configure W 0"}, "didMove {W}:+200+150\n",
         [](World& w) {
             EXPECT_EQ(w.corner("W"), std::make_pair(200, 150));
             EXPECT_EQ(w.win["C"]->drawable.x, 202 + 5);  // the child moved with it
             EXPECT_EQ(w.win["W"]->devPriv.xyDirty, 0u);
             EXPECT_EQ(iPadScreen.dirty, 1);
         }},
        {"move in single-window mode applies too",
         [](World& w) {
             fWindowManager = WindowManager::SINGLE;
             // The reported y is -18, which gives -18 + 20 - 2 = 0. A negative report is therefore
             // valid for a window at the top edge.
             ops().windowMoved(nullptr, w.id("W"), 2, 2 - kCaption);
         },
         {"move W down", "configure W 0"}, "didMove {W}:+0+0\n",
         [](World& w) { EXPECT_EQ(w.corner("W"), std::make_pair(0, 0)); }},
        {"move of an override-redirect window takes the position as given",
         [](World& w) { ops().windowMoved(nullptr, w.id("O"), 40, 30); }, {"move O down", "configure O 0"},
         "didMove {O}:+40+30\n", [](World& w) { EXPECT_EQ(w.corner("O"), std::make_pair(40, 30)); }},
        {"move of a child window takes the position relative to its parent",
         [](World& w) { ops().windowMoved(nullptr, w.id("C"), 7, 9); }, {"move C down", "configure C 0"},
         "didMove {C}:+7+9\n", [](World& w) { EXPECT_EQ(w.corner("C"), std::make_pair(7, 9)); }},

        // ---- 9 got focus --------------------------------------------------------------
        {"focus of the last focused window with the session's window manager",
         [](World& w) {
             fWindowManager = WindowManager::X;
             LastFocusID = w.id("W");
             ops().windowGotFocus(nullptr, w.id("W"));
         },
         {"docks W"}, "Same Focus {W}\n"},
        {"focus of the last focused window with the local window manager",
         [](World& w) {
             LastFocusID = w.id("W");
             ops().windowGotFocus(nullptr, w.id("W"));
         },
         {}, "Same Focus {W}\n", [](World& w) { EXPECT_EQ(w.topDown(), kStack); }},
        {"focus in single-window mode runs the dock rule",
         [](World& w) {
             fWindowManager = WindowManager::SINGLE;
             ops().windowGotFocus(nullptr, w.id("W"));
         },
         {"docks W"}, "", [](World& w) { EXPECT_EQ(LastFocusID, w.id("W")); }},
        {"focus with the local window manager walks the owners",
         [](World& w) { ops().windowGotFocus(nullptr, w.id("W")); }, {"owners W from T1", "focus T1", "focus T2"},
         "",
         [](World& w) {
             EXPECT_EQ(LastFocusID, w.id("W"));
             // The engine has to use up the list it was given. Leftover nodes would be taken for
             // owners at the next focus event.
             EXPECT_EQ(syncOwnerHead, nullptr);
             EXPECT_EQ(syncOwnerTail, nullptr);
             EXPECT_EQ(w.topDown(), kStack);  // an owner found: nothing raised
         }},
        {"an owned window that is not transient ends the walk, nothing raised",
         [](World& w) { ops().windowGotFocus(nullptr, w.id("P")); }, {"owners P from N"}, "",
         [](World& w) { EXPECT_EQ(w.topDown(), kStack); }},
        {"focus without owners raises and restores a minimised window",
         [](World& w) {
             // State 3 is minimised and 1 is normal. Because Q is minimised and owns nothing, its
             // focus event takes the longest path: raise, restore (wm 5), configure with the raise
             // flag, then the focus notification (wm 1).
             w.win["Q"]->devPriv.state = 3;
             ops().windowGotFocus(nullptr, w.id("Q"));
         },
         {"owners Q from W", "restack Q down", "wm 5 Q", "configure Q 40000000", "wm 1 Q"}, "Wm_Focus {Q}\n",
         [](World& w) {
             EXPECT_EQ(w.topDown(), (std::vector<std::string>{"Q", "O", "N", "P", "T2", "T1", "W"}));
             EXPECT_EQ(w.win["Q"]->devPriv.state, 1u);
         }},
        {"an override-redirect window without owners: no focus notification",
         [](World& w) { ops().windowGotFocus(nullptr, w.id("O")); },
         // O is on top already: the raise moves nothing.
         {"owners O from none", "configure O 40000000"}, "",
         [](World& w) { EXPECT_EQ(w.topDown(), kStack); }},
        {"focus of an unknown window", [&](World&) { ops().windowGotFocus(nullptr, unknown); }, {}, "",
         [](World&) { EXPECT_EQ(LastFocusID, 0u); }},

        // ---- 10 clicked -----------------------------------------------------------------
        {"a click changes nothing",
         [](World& w) {
             fWindowManager = WindowManager::X;
             ops().windowClicked(nullptr, w.id("W"), 150, 100);
         },
         {}, "", [](World& w) { EXPECT_EQ(w.topDown(), kStack); }},

        // ---- 13 restored ----------------------------------------------------------------
        {"restore of a minimised window",
         [](World& w) {
             w.win["W"]->devPriv.state = 3;
             ops().windowRestored(nullptr, w.id("W"));
         },
         {"wm 5 W"}, "",
         [](World& w) {
             EXPECT_EQ(w.win["W"]->devPriv.state, 1u);
             EXPECT_EQ(iPadScreen.dirty, 1);
         }},
        {"restore of a normal window only marks the screen",
         [](World& w) {
             w.win["W"]->devPriv.state = 1;
             ops().windowRestored(nullptr, w.id("W"));
         },
         {}, "", [](World&) { EXPECT_EQ(iPadScreen.dirty, 1); }},
        {"restore of an unknown window", [&](World&) { ops().windowRestored(nullptr, unknown); }, {}, "",
         [](World&) { EXPECT_EQ(iPadScreen.dirty, 0); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A fresh tree for each row, so changed positions, stacking and window states cannot reach
        // the next one.
        World w;
        qortest::CapturedLog log;
        qortest::CapturedTrace trace;
        row.act(w);
        EXPECT_EQ(rec.take(), row.want);
        // The flag must be clear again after every event; while it is set, the device layer
        // ignores focus requests.
        EXPECT_EQ(bDownCalling, 0);
        // Routine lines go to the debug trace; the user's log never sees them.
        for (const char* text : {"didMove", "Same Focus", "Wm_Focus"}) {
            // rfind with position 0 is a starts-with test. A row whose log begins with "didMove"
            // expects that text once and the other two not at all; an empty log expects none of
            // the three.
            const bool expected = std::string(row.log).rfind(text, 0) == 0;
            EXPECT_EQ(trace.count(text), expected ? 1u : 0u) << text;
            EXPECT_EQ(log.count(text), 0u) << text;
        }
        if (*row.log) {
            EXPECT_TRUE(trace.contains(w.expand(row.log))) << w.expand(row.log);
        }
        if (row.check) row.check(w);
    }
}

namespace {

EngineNotify window(SignalType t, uint32_t id) {
    EngineNotify n;
    // Clears the whole record first, so union members this event does not use are zero and not
    // left over from the stack.
    memset(&n, 0, sizeof n);
    n.type = t;
    n.u.handle = id;
    return n;
}

EngineNotify moved(uint32_t id, int x, int y) {
    EngineNotify n;
    memset(&n, 0, sizeof n);
    n.type = GUI_WINDOW_MOVED;
    // The order is window id, x, y, width, height; a move leaves the size at zero.
    n.u.geometry = {static_cast<int>(id), x, y, 0, 0, 0};
    return n;
}

}  // namespace

// The events queued by the GUI, carried out by the engine task on the engine thread:
// the server gets exactly the requests they call for, in order.
TEST(LocalEvents, RequestsOverASession) {
    // Declared outside the session's block, so the windows and hooks outlive the engine thread
    // that uses them.
    World w;
    const uint32_t unknown = 0x99;
    w.win["Q"]->devPriv.state = 3;

    // The count has to equal the number of entries in want below. The sixteen queued events lead
    // to eleven requests, as some are carried out locally or change nothing.
    qortest::FakeSessionServer server("[{\"op\":\"requests\",\"count\":11,\"timeout\":20}]");
    ASSERT_GT(server.port(), 0);
    {
        qortest::NotifySession session(server.port());
        ASSERT_TRUE(session.ok());
        const uint32_t W = w.id("W");
        EngineNotify resize;
        memset(&resize, 0, sizeof resize);
        resize.type = GUI_WINDOW_RESIZED;
        resize.u.geometry = {static_cast<int>(W), -10, 20, 640, 480, 0};
        EngineNotify queue[] = {
            window(GUI_CLOSE_WINDOW, W),
            window(GUI_MOVERESIZEDONE, W),
            window(GUI_MOVERESIZEDONE, unknown),
            window(GUI_WINDOW_DESTROYED, W),
            window(GUI_WINDOW_DESTROYED, unknown),
            window(GUI_COPY_X_SEL, W),
            window(GUI_WINDOW_LOST_FOCUS, 0),
            window(GUI_WINDOW_LOST_FOCUS, unknown),
            window(GUI_WINDOW_MINIMIZED, W),
            window(GUI_SCREEN_PARAMETERS_CHANGED, 0),
            resize,
            moved(W, 102, 52 - kCaption),  // where it is, xyDirty clear: nothing
            moved(W, 252, 82 - kCaption),
            window(GUI_WINDOW_GOT_FOCUS, W),  // owners: focus goes to them, nothing sent
            window(GUI_WINDOW_GOT_FOCUS, w.id("Q")),
            window(GUI_WINDOW_DEMINIMIZED, w.id("Q")),  // no longer minimised: nothing
        };
        // All events are queued before the session starts, so their order is fixed and does not
        // depend on timing between the threads.
        for (EngineNotify& n : queue) engine_notify(&n);
        session.start();
        ASSERT_EQ(server.wait(std::chrono::seconds(30)), 0);
    }
    // The session's end joined the engine thread.
    const std::vector<std::string> calls = rec.take();
    // Only calls through the doubles appear here. Requests 45 and 49 are sent by another route, so
    // they show up only in the server's log below.
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "configure W 0", "wm 7 W", "wm 7 none", "wm 10 W", "wm 2 none",
                         "minimized " + std::to_string(w.id("W")), "screen 0",
                         "resized " + std::to_string(w.id("W")) + " -10 20 640 480", "move W down", "configure W 0",
                         "owners W from T1", "focus T1", "focus T2", "owners Q from W", "restack Q down", "wm 5 Q",
                         "configure Q 40000000", "wm 1 Q"}));

    qortest::LoggedRequests log(server);
    // Stops the test on a wrong count, as the loop below indexes the log by position.
    ASSERT_EQ(log.size(), 11u);
    struct Want {
        int minor;
        const char* key;
        int value;
    };
    const int W = int(w.id("W")), Q = int(w.id("Q"));
    // One entry per request, in sending order, each listing the fields to compare. The move to
    // (252, 62) puts the corner at (250, 80), and the request carries the inside position (252,
    // 82).
    const std::vector<std::vector<Want>> want = {
        {{45, "window", W}},
        {{40, "window", W}, {40, "x", 102}, {40, "flags", 0}},
        {{50, "code", 7}, {50, "window", W}},
        {{50, "code", 7}, {50, "window", 0}},
        {{50, "code", 10}, {50, "window", W}},
        {{49, "flag", 1}},
        {{50, "code", 2}, {50, "window", 0}},
        {{40, "window", W}, {40, "x", 252}, {40, "y", 82}, {40, "flags", 0}},
        {{50, "code", 5}, {50, "window", Q}},
        {{40, "window", Q}, {40, "flags", 0x40000000}},
        {{50, "code", 1}, {50, "window", Q}},
    };
    for (size_t i = 0; i < want.size(); i++) {
        for (const Want& f : want[i]) {
            EXPECT_EQ(log.minor(i), f.minor) << "request " << i;
            EXPECT_EQ(log.num(i, f.key), f.value) << "request " << i << " " << f.key;
        }
    }
    EXPECT_EQ(w.win["Q"]->devPriv.state, 1u);
    EXPECT_EQ(w.topDown().front(), "Q");
}

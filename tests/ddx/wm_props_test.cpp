// The window-manager property readers over properties stored as the property
// requests store them: each property's data is an allocation of exactly its size,
// so a reader that looks past it is caught by the address sanitizer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "wm_hooks_fixture.h"
#include "xserver/include/atom.h"

namespace qortest {
namespace {

using Log = std::vector<std::string>;

// The readers compare against compile-time numbers, which is right only if the server gives these
// names the same atoms. FALSE makes MakeAtom look up without creating, so a name the server lacks
// fails the comparison and is not added.
TEST(WmProps, AtomNumbersAreThePredefinedOnes) {
    WmHooksServer s;
    const std::pair<const char*, Atom> atoms[] = {
        {"WM_HINTS", XA_WM_HINTS},
        {"WM_ICON_NAME", XA_WM_ICON_NAME},
        {"WM_NAME", XA_WM_NAME},
        {"WM_NORMAL_HINTS", XA_WM_NORMAL_HINTS},
        {"WM_TRANSIENT_FOR", XA_WM_TRANSIENT_FOR},
        {"WM_STATE", XA_WM_STATE},
        {"_NET_WM_WINDOW_TYPE", XA_NET_WM_WINDOW_TYPE},
        {"_NET_WM_WINDOW_TYPE_DESKTOP", XA_NET_WM_WINDOW_TYPE_DESKTOP},
        {"_NET_WM_WINDOW_TYPE_DOCK", XA_NET_WM_WINDOW_TYPE_DOCK},
        {"_NET_WM_STATE", XA_NET_WM_STATE},
        {"_NET_WM_STATE_MAXIMIZED_VERT", XA_NET_WM_STATE_MAXIMIZED_VERT},
        {"_NET_WM_STATE_MAXIMIZED_HORZ", XA_NET_WM_STATE_MAXIMIZED_HORZ},
        {"_NET_WM_NAME", XA_NET_WM_NAME},
        {"_NET_WM_ICON_NAME", XA_NET_WM_ICON_NAME},
    };
    for (const auto& [name, atom] : atoms) EXPECT_EQ(MakeAtom(name, unsigned(strlen(name)), FALSE), atom) << name;
}

// One WM_HINTS property (or none) and the fields read from it.
struct HintCase {
    const char* name;
    int format;                  // 0: no property
    std::vector<uint8_t> bytes;  // the property's data
    // The expected result of each GetWindowHint call. A field that cannot be read gives its
    // default: 1 for input, 0 for the other three.
    CARD32 input, state, iconWindow, group;
};

// Lays 32-bit words out as bytes in the machine's own order, as a property of format 32 holds
// them. The result can also be stored under format 8 or 16 to test a wrong format with otherwise
// good data. The empty check keeps memcpy from being given the null pointers that empty vectors
// may return.
std::vector<uint8_t> words(std::vector<CARD32> w) {
    std::vector<uint8_t> b(w.size() * 4);
    if (!w.empty()) memcpy(b.data(), w.data(), b.size());
    return b;
}

class Hints : public testing::TestWithParam<HintCase> {};

TEST_P(Hints, Fields) {
    const HintCase& c = GetParam();
    WmHooksServer s;
    WindowPtr w = s.window("w", 0, 0, 10, 10);
    // Format 0 leaves the property off altogether, which is a different case from "Empty", where
    // it exists with no units.
    if (c.format) s.propRaw(w, XA_WM_HINTS, c.format, c.bytes);
    EXPECT_EQ(GetWindowHint(w, WmInputHint), c.input);
    EXPECT_EQ(GetWindowHint(w, WmStateHint), c.state);
    EXPECT_EQ(GetWindowHint(w, WmIconWindowHint), c.iconWindow);
    EXPECT_EQ(GetWindowHint(w, WmWindowGroupHint), c.group);
    // Flags that select no field give the default.
    EXPECT_EQ(GetWindowHint(w, 16), 0u);
    EXPECT_EQ(GetWindowHint(w, 3), 0u);
}

// With all four flags set, a default in a result comes from the length or the format and not from
// a cleared flag.
constexpr CARD32 kAll = WmInputHint | WmStateHint | WmIconWindowHint | WmWindowGroupHint;

// Word 0 holds the flags, word 1 the input, word 2 the state, word 4 the icon window and word 8
// the group. NineWords therefore gives 0, 3, 0x55 and 0x77, while eight words end before the
// group, which falls back to 0 although its flag is set. Three words still reach input and state.
// The same nine words under format 8 or 16 give the four defaults, since the unit count is then no
// count of words.
INSTANTIATE_TEST_SUITE_P(
    WmProps, Hints,
    testing::Values(HintCase{"Missing", 0, {}, 1, 0, 0, 0},
                    HintCase{"NineWords", 32, words({kAll, 0, 3, 0, 0x55, 0, 0, 0, 0x77}), 0, 3, 0x55, 0x77},
                    HintCase{"EightWordsWithTheGroupFlag", 32, words({kAll, 0, 3, 0, 0x55, 0, 0, 0}), 0, 3, 0x55, 0},
                    HintCase{"FlagsClear", 32, words({0, 0, 3, 0, 0x55, 0, 0, 0, 0x77}), 1, 0, 0, 0},
                    HintCase{"ThreeWords", 32, words({kAll, 0, 3}), 0, 3, 0, 0},
                    HintCase{"FlagsOnly", 32, words({kAll}), 1, 0, 0, 0},
                    HintCase{"Empty", 32, {}, 1, 0, 0, 0},
                    HintCase{"OneByteOfFormat8", 8, {0xFF}, 1, 0, 0, 0},
                    // Counted in bytes, three units would reach the state field.
                    HintCase{"ThreeBytesOfFormat8", 8, {0xFF, 0xFF, 0xFF}, 1, 0, 0, 0},
                    HintCase{"NineWordsOfFormat8", 8, words({kAll, 0, 3, 0, 0x55, 0, 0, 0, 0x77}), 1, 0, 0, 0},
                    HintCase{"NineWordsOfFormat16", 16, words({kAll, 0, 3, 0, 0x55, 0, 0, 0, 0x77}), 1, 0, 0, 0}),
    [](const testing::TestParamInfo<HintCase>& i) { return std::string(i.param.name); });

struct StateCase {
    const char* name;
    bool overrideRedirect, mapped;
    int stateFormat;
    std::vector<uint8_t> state;     // WM_STATE (format 0: none)
    int netFormat;
    std::vector<uint8_t> netState;  // _NET_WM_STATE (format 0: none)
    // 0 is expected for an unmapped window, 1 for a mapped one, 2 when maximised both ways and 3
    // for the iconic value stored in WM_STATE.
    int expected;
};

class WindowState : public testing::TestWithParam<StateCase> {};

TEST_P(WindowState, Value) {
    const StateCase& c = GetParam();
    WmHooksServer s;
    WindowPtr w = s.window("w", 0, 0, 10, 10, 0, c.overrideRedirect);
    // Both properties are stored before the window is mapped, so they are already there for
    // whatever the map hooks read.
    if (c.stateFormat) s.propRaw(w, XA_WM_STATE, c.stateFormat, c.state);
    if (c.netFormat) s.propRaw(w, XA_NET_WM_STATE, c.netFormat, c.netState);
    if (c.mapped) s.map(w);
    EXPECT_EQ(wmGetWindowState(w), c.expected);
}

const CARD32 V = XA_NET_WM_STATE_MAXIMIZED_VERT, H = XA_NET_WM_STATE_MAXIMIZED_HORZ;

// Both maximised atoms must be present, in any order and among unrelated ones: {99999, H, 7, V}
// gives 2 and outranks the 3 in WM_STATE, while V alone leaves that 3 standing. An empty or format
// 8 property counts as missing, so the result comes from the mapped state, and so it does for an
// override-redirect window even with a 3 in WM_STATE.
INSTANTIATE_TEST_SUITE_P(
    WmProps, WindowState,
    testing::Values(StateCase{"UnmappedWithout", false, false, 0, {}, 0, {}, 0},
                    StateCase{"MappedWithout", false, true, 0, {}, 0, {}, 1},
                    StateCase{"Iconic", false, true, 32, words({3, 0}), 0, {}, 3},
                    StateCase{"OverrideRedirectIgnoresWmState", true, true, 32, words({3, 0}), 0, {}, 1},
                    StateCase{"EmptyWmState", false, true, 32, {}, 0, {}, 1},
                    StateCase{"WmStateOfFormat8", false, false, 8, {3}, 0, {}, 0},
                    StateCase{"MaximisedBothWays", false, true, 32, words({3}), 32, words({99999, H, 7, V}), 2},
                    StateCase{"MaximisedVerticallyOnly", false, true, 32, words({3}), 32, words({V}), 3},
                    StateCase{"NetStateOfFormat8", false, true, 0, {}, 8, {uint8_t(V)}, 1}),
    [](const testing::TestParamInfo<StateCase>& i) { return std::string(i.param.name); });

// Titles: which property wins for a change of which atom.
struct CaptionCase {
    const char* name;
    std::string netName, wmName, netIconName, wmIconName;  // empty: no property
    // The atom passed to UpdateCaption as the one that changed; 0 names no particular property.
    Atom changed;
    Log expected;
};

class Caption : public testing::TestWithParam<CaptionCase> {};

// Stores the titles a case lists, then checks the signals of one UpdateCaption call. The value "0"
// stands for a zero byte followed by more text, which a reader must take as an empty name.
TEST_P(Caption, Title) {
    const CaptionCase& c = GetParam();
    WmHooksServer s;
    WindowPtr w = s.window("w", 0, 0, 10, 10);
    // A "-" stands for an empty property.
    auto set = [&](Atom a, const std::string& v) {
        if (v == "-") s.prop8(w, a, "");
        else if (v == "0")
            s.prop8(w, a, std::string(1, '\0') + "hidden");
        else if (!v.empty())
            s.prop8(w, a, v);
    };
    set(XA_NET_WM_NAME, c.netName);
    set(XA_WM_NAME, c.wmName);
    set(XA_NET_WM_ICON_NAME, c.netIconName);
    set(XA_WM_ICON_NAME, c.wmIconName);
    // Drops the signals from creating the window and storing the names, so that the next take()
    // shows only what UpdateCaption sends.
    s.take();
    UpdateCaption(w, c.changed);
    EXPECT_EQ(s.take(), c.expected);
}

// With no particular change the first usable name wins: _NET_WM_NAME, then WM_NAME, then the icon
// name. A change of WM_NAME still sends "net" when _NET_WM_NAME is set. A change of _NET_WM_NAME
// to an empty value does not fall back to "wm" but sends nothing, and neither does a change of the
// icon name.
INSTANTIATE_TEST_SUITE_P(
    WmProps, Caption,
    testing::Values(CaptionCase{"NetNameFirst", "net", "wm", "", "", 0, {"title w \"net\""}},
                    CaptionCase{"EmptyNetNameFallsBack", "-", "wm", "", "", 0, {"title w \"wm\""}},
                    CaptionCase{"ZeroFirstByteFallsBack", "0", "wm", "", "", 0, {"title w \"wm\""}},
                    CaptionCase{"IconNameLast", "", "", "", "icon", 0, {"title w \"icon\""}},
                    CaptionCase{"ChangedWmNameKeepsNetName", "net", "wm", "", "", XA_WM_NAME, {"title w \"net\""}},
                    CaptionCase{"ChangedNetNameAlone", "-", "wm", "", "", XA_NET_WM_NAME, {}},
                    CaptionCase{"ChangedIconNameSendsNothing", "net", "", "", "icon", XA_WM_ICON_NAME, {}},
                    CaptionCase{"NoName", "", "", "", "", 0, {}}),
    [](const testing::TestParamInfo<CaptionCase>& i) { return std::string(i.param.name); });

TEST(WmProps, CaptionOfANameOfOtherFormatIsNotTaken) {
    WmHooksServer s;
    WindowPtr w = s.window("w", 0, 0, 10, 10);
    // Read as bytes, this word would be the text "AAAA" in either byte order, so a reader that
    // ignored the format would send that title and not "wm".
    s.propRaw(w, XA_NET_WM_NAME, 32, words({0x41414141}));
    s.prop8(w, XA_WM_NAME, "wm");
    s.take();
    UpdateCaption(w, 0);
    EXPECT_EQ(s.take(), Log({"title w \"wm\""}));
    // Not for a window below a top-level one, nor while the GUI's change is applied.
    WindowPtr child = s.window("child", 0, 0, 5, 5, 0, false, w);
    s.prop8(child, XA_WM_NAME, "inner");
    UpdateCaption(child, 0);
    // The flag is a global that UpdateCaption checks. It is cleared straight after the call so
    // that the rest of the test runs as usual.
    bDownCalling = 1;
    UpdateCaption(w, 0);
    bDownCalling = 0;
    EXPECT_EQ(s.take(), Log({}));
}

// Each new window goes on top of its siblings, so the order from the top is w, owner, mate. The
// expectations about the topmost other window depend on this order of creation.
TEST(WmProps, TransientOwner) {
    WmHooksServer s;
    WindowPtr groupMate = s.window("mate", 0, 0, 10, 10);
    WindowPtr owner = s.window("owner", 0, 0, 10, 10);
    WindowPtr w = s.window("w", 0, 0, 10, 10);
    WindowPtr child = s.window("child", 0, 0, 5, 5, 0, false, owner);
    const CARD32 rootId = 0x300;
    // A WM_TRANSIENT_FOR that names the root can only be resolved if the root has a nonzero id and
    // is in the resource table, so the test gives it both and undoes them at the end.
    s.screen->root->drawable.id = rootId;
    ASSERT_TRUE(AddResource(rootId, RT_WINDOW, s.screen->root));

    EXPECT_EQ(GetOwner(w), nullptr) << "no property";
    s.prop32(w, XA_WM_TRANSIENT_FOR, 33, {CARD32(owner->drawable.id)});
    EXPECT_EQ(GetOwner(w), owner);
    s.prop32(w, XA_WM_TRANSIENT_FOR, 33, {CARD32(child->drawable.id)});
    EXPECT_EQ(GetOwner(w), nullptr) << "not a child of the root";
    s.prop32(w, XA_WM_TRANSIENT_FOR, 33, {CARD32(w->drawable.id)});
    EXPECT_EQ(GetOwner(w), nullptr) << "itself";
    s.prop32(w, XA_WM_TRANSIENT_FOR, 33, {0x7777777});
    EXPECT_EQ(GetOwner(w), nullptr) << "unknown id";
    s.propRaw(w, XA_WM_TRANSIENT_FOR, 8, {1});
    EXPECT_EQ(GetOwner(w), nullptr) << "format 8";

    // A transient for the root: the topmost other window of its group.
    s.prop32(w, XA_WM_TRANSIENT_FOR, 33, {rootId});
    // The group is word 8, so eight words have to come before 0x99.
    s.prop32(w, XA_WM_HINTS, XA_WM_HINTS, {WmWindowGroupHint, 0, 0, 0, 0, 0, 0, 0, 0x99});
    EXPECT_EQ(GetOwner(w), nullptr) << "no other window of the group";
    s.prop32(groupMate, XA_WM_HINTS, XA_WM_HINTS, {WmWindowGroupHint, 0, 0, 0, 0, 0, 0, 0, 0x99});
    // The owner window is higher in the stack but has no group hint, so mate is chosen by its
    // matching group and not by its position.
    EXPECT_EQ(GetOwner(w), groupMate);
    // Without a group hint every other window without one matches: the topmost.
    s.prop32(w, XA_WM_HINTS, XA_WM_HINTS, {0});
    // Now w and owner both lack a group while mate still has 0x99, so mate no longer matches
    // although it did a step earlier.
    EXPECT_EQ(GetOwner(w), owner);

    // Override-redirect windows have no owner.
    WindowPtr menu = s.window("menu", 0, 0, 10, 10, 0, true);
    s.prop32(menu, XA_WM_TRANSIENT_FOR, 33, {CARD32(owner->drawable.id)});
    EXPECT_EQ(GetOwner(menu), nullptr);

    // The second argument names the type whose delete function is skipped, so only the table entry
    // goes and the root window itself stays alive for the server's shutdown.
    FreeResource(rootId, RT_WINDOW);
    s.screen->root->drawable.id = 0;
}

// The backdrop list is global and is cleared by the fixture's destructor, which is why the counts
// here can start from nothing.
TEST(WmProps, DesktopWindowEntersTheBackdropListOnce) {
    WmHooksServer s;
    WindowPtr w = s.window("w", 0, 0, 10, 10);
    WindowPtr other = s.window("other", 0, 0, 10, 10);
    // The two windows list the same types in opposite order, so only the position of the desktop
    // type tells them apart.
    s.prop32(w, XA_NET_WM_WINDOW_TYPE, 4, {XA_NET_WM_WINDOW_TYPE_DESKTOP, XA_NET_WM_WINDOW_TYPE_DOCK});
    s.prop32(other, XA_NET_WM_WINDOW_TYPE, 4, {XA_NET_WM_WINDOW_TYPE_DOCK, XA_NET_WM_WINDOW_TYPE_DESKTOP});
    s.take();
    EXPECT_TRUE(wmIsBackdrop(w));
    EXPECT_EQ(BackdropCount, 1);
    EXPECT_TRUE(w->devPriv.bottommost);
    // One entry into the list sends the style signal twice, so two equal lines do not mean two
    // entries.
    EXPECT_EQ(s.take(), Log({"style w BACKDROP", "style w BACKDROP"}));
    // Found in the list from now on, without reading the property again.
    s.prop32(w, XA_NET_WM_WINDOW_TYPE, 4, {XA_NET_WM_WINDOW_TYPE_DOCK});
    EXPECT_TRUE(wmIsBackdrop(w));
    EXPECT_EQ(BackdropCount, 1);
    EXPECT_EQ(s.take(), Log({}));
    // Only the first listed type counts.
    EXPECT_FALSE(wmIsBackdrop(other));
    EXPECT_EQ(BackdropCount, 1);

    // Adding an id twice keeps one entry; an id without a window only enters the list.
    wmAddToBackdropList(nullptr, CARD32(other->drawable.id));
    wmAddToBackdropList(other, CARD32(other->drawable.id));
    wmAddToBackdropList(nullptr, 0x5555);
    EXPECT_EQ(BackdropCount, 3);
    EXPECT_TRUE(other->devPriv.bottommost);
    EXPECT_EQ(s.take(), Log({"style other BACKDROP", "style other BACKDROP"}));
    EXPECT_TRUE(wmIsInBackdropList(nullptr, 0x5555));
    EXPECT_FALSE(wmIsInBackdropList(nullptr, 0x5556));
}

// The search goes from the given window through firstChild, here frame, first, deeper. A window
// beside that chain, such as second, does not count for frame.
TEST(WmProps, DockTypeOnTheChainOfFirstChildren) {
    WmHooksServer s;
    WindowPtr frame = s.window("frame", 0, 0, 50, 50);
    WindowPtr second = s.window("second", 0, 0, 10, 10, 0, false, frame);
    WindowPtr first = s.window("first", 0, 0, 10, 10, 0, false, frame);  // on top: the first child
    WindowPtr deeper = s.window("deeper", 0, 0, 5, 5, 0, false, first);
    ASSERT_EQ(frame->firstChild, first);
    EXPECT_FALSE(IsDockType(frame));
    s.prop32(second, XA_NET_WM_WINDOW_TYPE, 4, {XA_NET_WM_WINDOW_TYPE_DOCK});
    EXPECT_FALSE(IsDockType(frame)) << "not a first child";
    s.propRaw(deeper, XA_NET_WM_WINDOW_TYPE, 8, {uint8_t(XA_NET_WM_WINDOW_TYPE_DOCK)});
    EXPECT_FALSE(IsDockType(frame)) << "format 8";
    // The dock type is found although it is second in the list, unlike the desktop type of a
    // backdrop, which has to be first.
    s.prop32(deeper, XA_NET_WM_WINDOW_TYPE, 4, {94, XA_NET_WM_WINDOW_TYPE_DOCK});
    EXPECT_TRUE(IsDockType(frame));
    // The starting window is checked too: deeper and second have no children and match by their
    // own property.
    EXPECT_TRUE(IsDockType(deeper));
    EXPECT_TRUE(IsDockType(second));
}

TEST(WmProps, SizeHintsAndTransientForReadOnlyFormat32) {
    WmHooksServer s;
    WindowPtr w = s.window("w", 0, 0, 10, 10);
    // Eleven words are 44 bytes, or 22 units at format 16. The data would be long enough if read
    // as words, so only the format keeps the three flags false.
    s.propRaw(w, XA_WM_NORMAL_HINTS, 16, words({0x70, 0, 0, 0, 0, 30, 40, 300, 400, 7, 9}));
    const WmSizeHints h = wmGetSizeHints(w);
    EXPECT_FALSE(h.hasMin || h.hasMax || h.hasInc);
    CARD32 id = 0;
    s.propRaw(w, XA_WM_TRANSIENT_FOR, 16, {1, 2});
    EXPECT_FALSE(wmGetTransientFor(w, &id));
    // Here the format is right but there is no unit to read, so the length has to be checked as
    // well.
    s.prop32(w, XA_WM_TRANSIENT_FOR, 33, {});
    EXPECT_FALSE(wmGetTransientFor(w, &id));
    // No window has the id 0x42. wmGetTransientFor hands back the stored number as it is; turning
    // it into a window and checking that window is left to GetOwner.
    s.prop32(w, XA_WM_TRANSIENT_FOR, 33, {0x42});
    EXPECT_TRUE(wmGetTransientFor(w, &id));
    EXPECT_EQ(id, 0x42u);
}

}  // namespace
}  // namespace qortest

// The derived keymap against the X.Org server as an oracle: setxkbmap makes a private
// Xvfb (-noreset) compile and load a keymap from rules names; we compile the same
// names with xkbcomp, load the file, copy it into a keyboard device's description and
// run the action update over all keys, as the seat back end does.  Then our core
// key-symbol table must equal the server's GetKeyboardMapping, our keyboard-map
// message must carry the bytes of the server's GetMap reply (all components), the
// per-key repeat bits and the internal and ignore-lock masks must equal GetControls,
// and our names message must equal the server's GetNames reply for key type names,
// level names and key names (atoms compared by their names).
#include <gtest/gtest.h>
#include <xcb/xcb.h>
// The xcb header names a struct field explicit, which is a C++ keyword. The rename covers that one
// include and is undone at once, because C++ headers that follow may use the real keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "input/xkb/xkb_actions.h"
#include "input/xkb/xkb_alloc.h"
#include "input/xkb/xkb_copy.h"
#include "input/xkb/xkb_getmap.h"
#include "input/xkb/xkb_outdir.h"
#include "input/xkb/xkm_load.h"
#include "input/xkb_equal.h"
#include "input/xkb_keyboard.h"
#include "support/captured_log.h"
#include "support/xvfb_server.h"
#include "xserver/include/atom.h"

namespace {

using namespace xkbtest;

// model comes last and has a default, so a list entry with three strings is a pc105 and a fourth
// string replaces the model.
struct Names {
    std::string layout, variant, option;
    std::string model = "pc105";
};

std::string setxkbmapArgs(const std::string& display, const Names& n) {
    std::string args = "setxkbmap -display " + display + " -rules evdev -model '" + n.model + "' -layout '" + n.layout + "'";
    // setxkbmap adds options to those already set on the display. The empty -option clears them
    // first, so options of the previous keymap do not leak into this one on the shared server. The
    // values are wrapped in single quotes for the shell and so must not contain any.
    args += " -variant '" + n.variant + "' -option ''";
    if (!n.option.empty()) args += " -option '" + n.option + "'";
    return args;
}

// True means exit status 0. For a pipeline the shell reports the status of its last command.
bool run(const std::string& cmd) { return system(cmd.c_str()) == 0; }

// Returns a connection ready for XKB requests, which the caller must disconnect, or null. The
// extension has to be negotiated on each new connection before its other requests are used.
xcb_connection_t* connectXkb(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        // xcb_connect returns an object even when it fails, and that object still has to be
        // released.
        xcb_disconnect(c);
        return nullptr;
    }
    auto* r = xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, 1, 0), nullptr);
    bool ok = r && r->supported;
    free(r);
    if (!ok) {
        xcb_disconnect(c);
        return nullptr;
    }
    return c;
}

std::string serverAtom(xcb_connection_t* c, uint32_t a) {
    // Atom 0 means no name and needs no request; "?" stands for a lookup that failed. Other atoms
    // cost a round trip each.
    if (a == 0) return "-";
    std::string name = "?";
    if (auto* r = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, a), nullptr)) {
        // The name in the reply has no terminating zero, so its length must be passed.
        name.assign(xcb_get_atom_name_name(r), size_t(xcb_get_atom_name_name_length(r)));
        free(r);
    }
    return name;
}

// Reports at most one failure per part, at its first differing line, so that one early shift does
// not flood the output. Parts found just on the server's side are appended to ours, so neither
// side can hide an extra one.
void expectSameParts(const Dump& ours, const Dump& server, const std::string& what) {
    std::vector<std::string> parts;
    for (const auto& [p, l] : ours) parts.push_back(p);
    for (const auto& [p, l] : server)
        if (!ours.count(p)) parts.push_back(p);
    for (const std::string& part : parts) {
        auto a = ours.find(part), b = server.find(part);
        // A missing part is treated as one without lines, so absent and empty compare equal.
        Lines la = a == ours.end() ? Lines{} : a->second, lb = b == server.end() ? Lines{} : b->second;
        if (la == lb) continue;
        size_t i = 0;
        while (i < la.size() && i < lb.size() && la[i] == lb[i]) ++i;
        ADD_FAILURE() << what << ": " << part << " differs at line " << i << " (" << la.size() << " ours, "
                      << lb.size() << " the server's)\n  ours:   " << (i < la.size() ? la[i] : "<end>")
                      << "\n  server: " << (i < lb.size() ? lb[i] : "<end>");
    }
}

// The order has an effect: each keymap is loaded over the one before, both in the server, which
// may keep repeat bits, and in the description the test reuses.
std::vector<Names> layouts() {
    std::vector<Names> list;
    for (const char* l : {"us", "de", "fr", "gb", "ru", "es", "it", "br", "jp", "kr", "ara", "il", "gr", "th", "in",
                          "se", "pl", "cz", "ch", "ua", "tr", "hu", "ca", "latam", "be"})
        list.push_back({l, "", ""});
    // Four layouts fill the four groups XKB allows.
    list.push_back({"us,ru,de,fr", "", "grp:alt_shift_toggle"});
    list.push_back({"de", "nodeadkeys", ""});
    list.push_back({"us", "", "ctrl:nocaps"});
    list.push_back({"us", "", "caps:swapescape,compose:ralt,lv3:ralt_switch"});
    list.push_back({"us", "dvorak", "keypad:pointerkeys"});
    list.push_back({"us,il", "", "grp:caps_toggle,grp_led:scroll"});
    list.push_back({"us", "", "", "macintosh"});
    list.push_back({"us", "", "", "kinesis"});
    list.push_back({"us", "", "", "everex"});
    return list;
}

// One server serves the whole suite, so its keymap state carries over from one load to the next.
class KeymapOracle : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        InitAtoms();
        server_ = new qortest::XvfbServer;
        // Each setxkbmap run is a client that disconnects when done. Without -noreset the server
        // would reset after its last client left and lose the keymap just loaded.
        ASSERT_TRUE(server_->start({"-noreset"})) << server_->log();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
        FreeAllAtoms();
    }
    static qortest::XvfbServer* server_;
};
qortest::XvfbServer* KeymapOracle::server_ = nullptr;

void compareCoreMap(xcb_connection_t* c, TestKeyboard& kbd, const std::string& what) {
    XkbDescPtr xkb = kbd.desc();
    const unsigned count = unsigned(XkbNumKeys(xkb));
    auto* r = xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, xkb->min_key_code, uint8_t(count)),
                                             nullptr);
    ASSERT_NE(r, nullptr);
    KeySymsPtr ours = XkbGetCoreMap(&kbd.dev);
    ASSERT_NE(ours, nullptr) << what;
    EXPECT_EQ(ours->minKeyCode, xkb->min_key_code);
    EXPECT_EQ(ours->maxKeyCode, xkb->max_key_code);
    EXPECT_EQ(ours->mapWidth, int(r->keysyms_per_keycode)) << what;
    const xcb_keysym_t* theirs = xcb_get_keyboard_mapping_keysyms(r);
    // The flat index means the same key and position on both sides only if the widths agree.
    // Otherwise the failed width check above is the whole report.
    if (ours->mapWidth == int(r->keysyms_per_keycode)) {
        ASSERT_EQ(size_t(xcb_get_keyboard_mapping_keysyms_length(r)), size_t(ours->mapWidth) * count);
        int shown = 0;
        // Rows are keys and columns are positions: with width 7 and first key code 8, index 16 is
        // key 8 + 16 / 7 = 10, position 2. Counting in shown happens just on a mismatch, and after
        // five the rest go unprinted.
        for (size_t i = 0; i < size_t(ours->mapWidth) * count; ++i)
            if (ours->map[i] != theirs[i] && shown++ < 5)
                ADD_FAILURE() << what << ": core map key " << xkb->min_key_code + i / ours->mapWidth << " position "
                              << i % ours->mapWidth << ": ours " << std::hex << ours->map[i] << ", server's "
                              << theirs[i];
    }
    // The table and its record are separate allocations, both owned by the caller.
    free(ours->map);
    free(ours);
    free(r);
}

void compareMapMessage(xcb_connection_t* c, const XkbDescRec* xkb, const std::string& what) {
    // 0xff asks for the eight map components in full, so the partial ranges that follow stay zero.
    auto* r = xcb_xkb_get_map_reply(
        c, xcb_xkb_get_map(c, XCB_XKB_ID_USE_CORE_KBD, 0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), nullptr);
    ASSERT_NE(r, nullptr);
    const auto* raw = reinterpret_cast<const uint8_t*>(r);
    // An X reply is 32 bytes plus its length field in four-byte units. The fixed part of GetMap
    // takes 40 bytes, so 8 of those counted bytes belong to it and the data blocks start at 40.
    const size_t replyLen = 32 + size_t(r->length) * 4;
    uint8_t* msg = nullptr;
    int32_t len = 0;
    ASSERT_EQ(XkbBuildMapMessage(xkb, &msg, &len), Success);
    ASSERT_GE(len, XkbMapMessageHeader);
    EXPECT_EQ(msg[0], 128);
    EXPECT_EQ(msg[1], QOR_KEYMAP_MINOR);
    // The data size in four-byte words; the header's 16-bit length must be 11 more than this, and
    // the 32-bit field at byte 4 must equal it.
    const uint32_t n = uint32_t(len - XkbMapMessageHeader) / 4;
    EXPECT_EQ(rd16(msg + 2), n + 11);
    uint32_t word = 0, nField = 0;
    memcpy(&nField, msg + 4, 4);
    memcpy(&word, msg + 8, 4);
    EXPECT_EQ(nField, n);
    EXPECT_EQ(word, XkbMapMessageWord);
    // The counts and ranges: bytes 12..41 against the reply's 10..39.
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(int(msg[12 + i]), int(raw[10 + i])) << what << ": header byte " << 12 + i;
    EXPECT_EQ(size_t(len) - XkbMapMessageHeader, replyLen - 40) << what;
    // Sizes are tested first so that memcmp cannot run past the shorter buffer.
    const bool same = size_t(len) - XkbMapMessageHeader == replyLen - 40 &&
                      memcmp(msg + XkbMapMessageHeader, raw + 40, replyLen - 40) == 0;
    EXPECT_TRUE(same) << what << ": data blocks differ";
    // A byte mismatch says little by itself, so both sides are decoded to find the component and
    // line. The decoder takes the counts and the data separately, which lets it read both formats
    // although their headers start at different offsets.
    if (!same)
        expectSameParts(decodeMapData(msg + 12, msg + XkbMapMessageHeader, size_t(len) - XkbMapMessageHeader),
                        decodeMapData(raw + 10, raw + 40, replyLen - 40), what);
    free(msg);
    free(r);
}

std::vector<uint8_t> serverRepeat(xcb_connection_t* c) {
    // The vector starts zeroed, so a failed request yields no repeating keys.
    std::vector<uint8_t> bits(XkbPerKeyBitArraySize);
    if (auto* r = xcb_xkb_get_controls_reply(c, xcb_xkb_get_controls(c, XCB_XKB_ID_USE_CORE_KBD), nullptr)) {
        memcpy(bits.data(), r->perKeyRepeat, bits.size());
        free(r);
    }
    return bits;
}

// The server keeps its per-key repeat bits when a keymap is loaded by name and
// changes only those of keys whose repeat the keymap sets explicitly; we derive the
// bit of every other key from the interpretations.  So a key may differ only when
// its repeat is not explicit and the server's bit is the one it had before.
void compareControls(xcb_connection_t* c, const XkbDescRec* xkb, const std::vector<uint8_t>& before,
                     const std::string& what, unsigned* inherited) {
    auto* r = xcb_xkb_get_controls_reply(c, xcb_xkb_get_controls(c, XCB_XKB_ID_USE_CORE_KBD), nullptr);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(xkb->ctrls, nullptr);
    for (unsigned k = xkb->min_key_code; k <= xkb->max_key_code; ++k) {
        // One bit per key code: key 38 is in byte 38 / 8 = 4, bit 38 % 8 = 6, mask 0x40.
        const uint8_t bit = uint8_t(1u << (k % 8));
        const bool ours = xkb->ctrls->per_key_repeat[k / 8] & bit;
        const bool theirs = r->perKeyRepeat[k / 8] & bit;
        if (ours == theirs) continue;
        const bool explicitRepeat = xkb->server->explicit_[k] & XkbExplicitAutoRepeatMask;
        EXPECT_FALSE(explicitRepeat) << what << ": repeat of key " << k;
        EXPECT_EQ(theirs, bool(before[k / 8] & bit)) << what << ": the server changed the repeat of key " << k;
        // Counted for the summary line at the end, not as a failure.
        ++*inherited;
    }
    EXPECT_EQ(xkb->ctrls->internal.mask, r->internalModsMask) << what;
    EXPECT_EQ(xkb->ctrls->internal.real_mods, r->internalModsRealMods) << what;
    EXPECT_EQ(xkb->ctrls->internal.vmods, r->internalModsVmods) << what;
    EXPECT_EQ(xkb->ctrls->ignore_lock.mask, r->ignoreLockModsMask) << what;
    EXPECT_EQ(xkb->ctrls->ignore_lock.vmods, r->ignoreLockModsVmods) << what;
    free(r);
}

// Atoms of both sides by name; every other byte as it is.
void compareNamesMessage(xcb_connection_t* c, const XkbDescRec* xkb, const std::string& what) {
    // The message carries these three kinds of names, so the same three are requested; another set
    // would change the header and the length.
    const uint32_t which = XkbKeyTypeNamesMask | XkbKTLevelNamesMask | XkbKeyNamesMask;
    auto* r = xcb_xkb_get_names_reply(c, xcb_xkb_get_names(c, XCB_XKB_ID_USE_CORE_KBD, which), nullptr);
    ASSERT_NE(r, nullptr);
    const auto* raw = reinterpret_cast<const uint8_t*>(r);
    const size_t replyLen = 32 + size_t(r->length) * 4;
    uint8_t* msg = nullptr;
    int32_t len = 0;
    ASSERT_EQ(XkbBuildNamesMessage(xkb, &msg, &len), Success);
    ASSERT_GE(len, XkbNamesMessageHeader);
    const uint32_t n = uint32_t(len - XkbNamesMessageHeader) / 4;
    EXPECT_EQ(msg[0], 128);
    EXPECT_EQ(msg[1], QOR_KEYMAP_MINOR);
    EXPECT_EQ(rd16(msg + 2), n + 8);
    // Unlike the map message, this one keeps the reply's offsets, so headers compare in place. The
    // first four bytes are left out, as a reply holds its own type and sequence number there.
    EXPECT_EQ(memcmp(msg + 4, raw + 4, 4), 0) << what << ": data length";
    for (int i = 8; i < 32; ++i) EXPECT_EQ(int(msg[i]), int(raw[i])) << what << ": header byte " << i;
    // Fatal on purpose: the walk below moves through both buffers with one offset and needs equal
    // lengths.
    ASSERT_EQ(size_t(len), replyLen) << what;
    // Type count, key count and total number of level names, read from our header; the loop above
    // has compared these bytes with the server's.
    const unsigned nTypes = msg[14], nKeys = msg[19], nKTLevels = rd16(msg + 26);
    const uint8_t* a = msg + 32;
    const uint8_t* b = raw + 32;
    // Copying the four bytes avoids reading a uint32_t through a byte pointer that may not be
    // aligned for it.
    auto atomAt = [](const uint8_t* p, size_t i) {
        uint32_t v;
        memcpy(&v, p + 4 * i, 4);
        return v;
    };
    size_t at = 0;
    // The two sides number their atoms independently, so the names are resolved before comparing.
    for (unsigned t = 0; t < nTypes; ++t, at += 4)
        EXPECT_EQ(ourAtom(atomAt(a + at, 0)), serverAtom(c, atomAt(b + at, 0))) << what << ": type name " << t;
    // One byte per type, padded to a multiple of four: 25 types occupy 28 bytes. The padding is
    // compared as well.
    const size_t levels = (nTypes + 3) & ~3u;
    EXPECT_EQ(memcmp(a + at, b + at, levels), 0) << what << ": levels per type";
    at += levels;
    for (unsigned l = 0; l < nKTLevels; ++l, at += 4)
        EXPECT_EQ(ourAtom(atomAt(a + at, 0)), serverAtom(c, atomAt(b + at, 0))) << what << ": level name " << l;
    // Key names are four raw characters each, not atoms, so they compare directly.
    EXPECT_EQ(memcmp(a + at, b + at, 4 * size_t(nKeys)), 0) << what << ": key names";
    at += 4 * size_t(nKeys);
    // The blocks walked must use up the message exactly, which shows that no further data follows.
    EXPECT_EQ(32 + at, size_t(len));
    free(msg);
    free(r);
}

TEST_F(KeymapOracle, DerivedKeymapsAndMessagesEqualTheServers) {
    char dir[4096];
    ASSERT_TRUE(OutputDirectory(dir, sizeof dir));
    const std::string display = server_->display();
    qortest::CapturedLog log;
    unsigned swept = 0, inherited = 0;
    // Kept across the loop and zeroed at the start, so the first copy fills an empty description
    // and later ones must resize what the previous keymap left.
    XkbDescPtr reused = static_cast<XkbDescPtr>(calloc(1, sizeof(XkbDescRec)));
    for (const Names& n : layouts()) {
        const std::string what = n.model + "/" + n.layout + "(" + n.variant + ")" + n.option;
        SCOPED_TRACE(what);
        std::vector<uint8_t> before;
        if (xcb_connection_t* c = connectXkb(display)) {
            // This has to be read before setxkbmap runs, since compareControls needs the bits from
            // before the new keymap was loaded.
            before = serverRepeat(c);
            xcb_disconnect(c);
        }
        if (!run(setxkbmapArgs(display, n) + " 2>/dev/null")) {
            ADD_FAILURE() << what << ": setxkbmap failed";
            continue;
        }
        const std::string file = std::string(dir) + "derived.xkm";
        // The same arguments with -print write the keymap description instead of loading it, and
        // xkbcomp compiles that. The file goes to the output directory because LoadXKM below is
        // given just the base name.
        ASSERT_TRUE(run(setxkbmapArgs(display, n) + " -print | xkbcomp -w 0 -R/usr/share/X11/xkb -xkm - '" + file +
                        "'"));
        XkbDescPtr loaded = nullptr;
        ASSERT_EQ(LoadXKM(XkmAllIndicesMask, "derived", &loaded), unsigned(XkmAllIndicesMask));
        TestKeyboard kbd;
        XkbDeviceApplyKeymap(&kbd.dev, loaded);
        // Both comparisons must come before the action update, which changes the device's
        // description, and before loaded is freed.
        EXPECT_EQ(descDiff(kbd.desc(), loaded), "");
        // The same keymap over the previous one (larger or smaller, another geometry).
        ASSERT_TRUE(XkbCopyKeymap(reused, loaded));
        EXPECT_EQ(descDiff(reused, loaded), "");
        SrvXkbFreeKeyboard(loaded, 0);
        XkbDescPtr xkb = kbd.desc();
        // A loaded keymap has no controls; the device's description starts with its own.
        if (!xkb->ctrls) xkb->ctrls = static_cast<XkbControlsPtr>(calloc(1, sizeof(XkbControlsRec)));
        XkbChangesRec changes = {};
        // The range starts at the first key code and spans the full key count, so no key keeps
        // underived actions.
        XkbUpdateDescActions(xkb, xkb->min_key_code, uint8_t(XkbNumKeys(xkb)), &changes);
        EXPECT_TRUE(changes.map.changed & XkbKeyActionsMask);

        // A new connection, opened after the server has taken the keymap, so the replies describe
        // the new one.
        xcb_connection_t* c = connectXkb(display);
        ASSERT_NE(c, nullptr);
        // A fatal assertion inside a helper ends that helper alone, so the other comparisons still
        // run for this keymap.
        compareCoreMap(c, kbd, what);
        compareMapMessage(c, xkb, what);
        compareControls(c, xkb, before, what, &inherited);
        compareNamesMessage(c, xkb, what);
        xcb_disconnect(c);
        ++swept;
    }
    SrvXkbFreeKeyboard(reused, 0);
    // The log has been captured since before the first keymap, so one such message from any of the
    // loads fails the test.
    EXPECT_EQ(log.count("BOGUS LENGTH"), 0u);
    printf("compared %u keymaps; %u repeat bits the server kept from the keymap before\n", swept, inherited);
}

}  // namespace

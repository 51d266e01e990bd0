// The atom table: the core protocol's predefined atoms against Xvfb's, the fixed
// numbers of the session's own atoms, copies of new names.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "support/xvfb_server.h"
#include "xserver/core_fixture.h"
#include "xserver/include/atom.h"

namespace {

using qortest::CoreServer;

std::string xvfbAtomName(xcb_connection_t* c, xcb_atom_t atom) {
    xcb_get_atom_name_reply_t* r = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr);
    if (!r) return "<error>";
    std::string name(xcb_get_atom_name_name(r), size_t(xcb_get_atom_name_name_length(r)));
    free(r);
    return name;
}

TEST(Atoms, CoreAtomsEqualXvfbs) {
    qortest::XvfbServer xvfb;
    ASSERT_TRUE(xvfb.start({"-noreset"})) << xvfb.log();
    xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    CoreServer server;
    for (Atom a = 1; a <= XA_LAST_PREDEFINED; a++) {
        const std::string theirs = xvfbAtomName(c, a);
        ASSERT_NE(NameForAtom(a), nullptr) << a;
        EXPECT_EQ(std::string(NameForAtom(a)), theirs) << a;
        EXPECT_EQ(MakeAtom(theirs.c_str(), unsigned(theirs.size()), FALSE), a) << theirs;
    }
    xcb_disconnect(c);
}

TEST(Atoms, SessionAtomsKeepTheirNumbers) {
    CoreServer server;
    struct Row {
        const char* name;
        Atom atom;
    } rows[] = {
        {"PRIMARY", 1},           {"WM_TRANSIENT_FOR", 68}, {"_MOTIF_WM_HINTS", 69},
        {"WM_STATE", 73},         {"UTF8_STRING", 135},     {"NET_WM_STATE_FULLSCREEN_MONITORS", 136},
        {"KPZ_QORRDP_SIGNAL", 142},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(MakeAtom(r.name, unsigned(strlen(r.name)), FALSE), r.atom) << r.name;
        EXPECT_STREQ(NameForAtom(r.atom), r.name);
    }
    EXPECT_EQ(NameForAtom(0), nullptr);
    EXPECT_EQ(NameForAtom(143), nullptr);
}

TEST(Atoms, NewNamesAreCopiedAndMatchedByTheirWholeLength) {
    CoreServer server;
    char* name = strdup("QOR_TEST_ATOM");
    EXPECT_EQ(MakeAtom(name, 13, FALSE), 0u);
    EXPECT_EQ(MakeAtom(name, 13, TRUE), 143u);
    memset(name, 'x', 13);
    free(name);  // the table holds its own copy
    EXPECT_STREQ(NameForAtom(143), "QOR_TEST_ATOM");
    EXPECT_EQ(MakeAtom("QOR_TEST_ATOM", 13, TRUE), 143u);
    // A prefix of a stored name, and a length that stops short, are other names.
    EXPECT_EQ(MakeAtom("WM_STATE", 5, FALSE), 0u);
    EXPECT_EQ(MakeAtom("WM_STATEX", 8, FALSE), 73u);
    EXPECT_EQ(MakeAtom("QOR_TEST", 8, TRUE), 144u);
    // Many names: the table grows past its first 100 slots.
    for (int i = 0; i < 300; i++) {
        const std::string n = "grow_" + std::to_string(i);
        EXPECT_EQ(MakeAtom(n.c_str(), unsigned(n.size()), TRUE), Atom(145 + i));
    }
    EXPECT_STREQ(NameForAtom(444), "grow_299");
    // A new generation starts again from the predefined atoms.
    InitAtoms();
    EXPECT_EQ(NameForAtom(143), nullptr);
    EXPECT_EQ(MakeAtom("QOR_TEST_ATOM", 13, FALSE), 0u);
}

}  // namespace

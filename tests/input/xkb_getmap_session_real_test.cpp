// The keymap messages on a session connection: the scripted server receives the
// keyboard map and then the names, each once, and decodes them with its own reader of
// the protocol's layout; the decoded blocks must hold what the description holds.
// The edge-case description goes the same way; one past the length limit sends
// nothing.  The keymap is compiled by xkbcomp and loaded, copied onto the device and
// updated as the seat back end does it.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/pio.h"
#include "input/xkb/xkb_actions.h"
#include "input/xkb/xkb_alloc.h"
#include "input/xkb/xkb_copy.h"
#include "input/xkb/xkb_getmap.h"
#include "input/xkb/xkb_outdir.h"
#include "input/xkb/xkm_load.h"
#include "input/xkb_keyboard.h"
#include "support/captured_log.h"
#include "support/notify_session.h"
#include "xserver/include/atom.h"

namespace {

using namespace xkbtest;

// Compiles a real keymap, puts it on a test keyboard, sends its map and names over a session to a
// scripted server, and compares what the server decoded with the description. The small readers
// below turn the server's JSON into plain values for the two expect helpers, which handle the real
// keymap; the test itself checks the edge-case messages. Descriptions are swapped through the
// keyboard's info.desc between calls, so the order of the calls decides which request holds what.
const cJSON* item(const cJSON* o, const char* key) { return cJSON_GetObjectItem(o, key); }
// A missing or non-numeric field gives -1, which no count or mask in a valid message can equal, so
// an absent field fails a comparison with a real value.
int num(const cJSON* o, const char* key) {
    const cJSON* v = item(o, key);
    return cJSON_IsNumber(v) ? v->valueint : -1;
}
bool flag(const cJSON* o, const char* key) { return cJSON_IsTrue(item(o, key)); }
std::string kind(const cJSON* o) {
    const cJSON* v = item(o, "kind");
    return cJSON_IsString(v) ? v->valuestring : "";
}

// Returns a description the caller must free, or null when any step fails. xkbcomp has to write
// into OutputDirectory(), because LoadXKM is given only the bare name "session" and looks for the
// file there.
XkbDescPtr compiledKeymap() {
    char dir[4096];
    if (!OutputDirectory(dir, sizeof dir)) return nullptr;
    const std::string src = std::string(dir) + "session.xkb", out = std::string(dir) + "session.xkm";
    FILE* f = fopen(src.c_str(), "w");
    if (!f) return nullptr;
    fputs("xkb_keymap {\n xkb_keycodes { include \"evdev+aliases(qwerty)\" };\n xkb_types { include \"complete\" };\n"
          " xkb_compat { include \"complete\" };\n xkb_symbols { include \"pc+us+ru:2+inet(evdev)\" };\n"
          " xkb_geometry { include \"pc(pc105)\" };\n};\n",
          f);
    // Closing writes out the buffered text; xkbcomp, a separate process, would otherwise read an
    // empty or cut-off source.
    fclose(f);
    if (system(("xkbcomp -w 0 -R/usr/share/X11/xkb -xkm '" + src + "' '" + out + "'").c_str()) != 0) return nullptr;
    remove(src.c_str());
    XkbDescPtr xkb = nullptr;
    // Anything less than the full mask counts as failure, and a partly filled description is freed
    // here, not returned.
    if (LoadXKM(XkmAllIndicesMask, "session", &xkb) != XkmAllIndicesMask) {
        SrvXkbFreeKeyboard(xkb, 0);
        return nullptr;
    }
    return xkb;
}

// The map message's decoded symbols and key names against the description.
void expectMapHolds(const cJSON* r, const XkbDescRec* xkb) {
    EXPECT_EQ(kind(r), "map");
    EXPECT_EQ(num(r, "min"), xkb->min_key_code);
    EXPECT_EQ(num(r, "max"), xkb->max_key_code);
    EXPECT_EQ(num(r, "present"), 0xff);
    EXPECT_EQ(num(r, "nTypes"), xkb->map->num_types);
    // The decoder must end exactly at the message's last byte: a wrong block size or padding would
    // leave bytes over or run short.
    EXPECT_EQ(num(r, "decoded"), num(r, "n_bytes"));
    EXPECT_FALSE(flag(r, "short"));
    const cJSON* syms = item(r, "syms");
    // A failed ASSERT leaves only this helper; the test goes on with its later checks.
    ASSERT_EQ(cJSON_GetArraySize(syms), XkbNumKeys(xkb));
    unsigned total = 0;
    for (int i = 0; i < cJSON_GetArraySize(syms); ++i) {
        const cJSON* s = cJSON_GetArrayItem(syms, i);
        const unsigned k = unsigned(num(s, "key"));
        // Entries come in key code order without gaps, so entry i is key min + i; with a minimum
        // of 8, entry 0 is key 8.
        ASSERT_EQ(k, xkb->min_key_code + unsigned(i));
        const cJSON* list = item(s, "syms");
        ASSERT_EQ(cJSON_GetArraySize(list), XkbKeyNumSyms(xkb, k)) << k;
        for (int j = 0; j < cJSON_GetArraySize(list); ++j)
            EXPECT_EQ(cJSON_GetArrayItem(list, j)->valuedouble, double(XkbKeySymsPtr(xkb, k)[j])) << k;
        total += unsigned(XkbKeyNumSyms(xkb, k));
    }
    // The header's total must equal the sum of the per-key counts just checked against the
    // description.
    EXPECT_EQ(num(r, "totalSyms"), int(total));
    int acts = 0;
    for (int i = 0; i < cJSON_GetArraySize(item(r, "acts")); ++i) acts += num(cJSON_GetArrayItem(item(r, "acts"), i), "count");
    EXPECT_EQ(acts, num(r, "totalActs"));
    EXPECT_GT(acts, 0);
    EXPECT_EQ(cJSON_GetArraySize(item(r, "vmods")), 16);
    EXPECT_GT(cJSON_GetArraySize(item(r, "modmap")), 0);
    EXPECT_GT(cJSON_GetArraySize(item(r, "vmodmap")), 0);
}

// Checks type names by atom number and key names by text, both in the description's order. As a
// double, a 32-bit atom is compared exactly.
void expectNamesHold(const cJSON* r, const XkbDescRec* xkb) {
    EXPECT_EQ(kind(r), "names");
    EXPECT_EQ(num(r, "which"), 0x2c0);
    EXPECT_EQ(num(r, "nKeys"), XkbNumKeys(xkb));
    EXPECT_EQ(num(r, "decoded"), num(r, "n_bytes"));
    EXPECT_FALSE(flag(r, "short"));
    const cJSON* types = item(r, "typeNames");
    ASSERT_EQ(cJSON_GetArraySize(types), xkb->map->num_types);
    for (int t = 0; t < cJSON_GetArraySize(types); ++t)
        EXPECT_EQ(cJSON_GetArrayItem(types, t)->valuedouble, double(xkb->map->types[t].name)) << t;
    const cJSON* keys = item(r, "keyNames");
    ASSERT_EQ(cJSON_GetArraySize(keys), XkbNumKeys(xkb));
    for (int i = 0; i < cJSON_GetArraySize(keys); ++i)
        EXPECT_EQ(std::string(cJSON_GetArrayItem(keys, i)->valuestring),
                  keyName(xkb->names->keys[xkb->min_key_code + i].name))
            << i;
}

TEST(KeymapSession, ServerReceivesMapThenNamesAndTheEdgeCases) {
    // The atom table must exist before the keymap is loaded, since type names are kept as atoms.
    InitAtoms();
    XkbDescPtr loaded = compiledKeymap();
    ASSERT_NE(loaded, nullptr);
    TestKeyboard kbd;
    XkbDeviceApplyKeymap(&kbd.dev, loaded);
    // The device has its own copy by now, so the loaded description can go; everything below uses
    // kbd.info.desc.
    SrvXkbFreeKeyboard(loaded, 0);
    XkbDescPtr real = kbd.info.desc;
    XkbChangesRec changes = {};
    // Covers every key from the lowest code. Codes 8 to 255 make 248 keys, which still fits the
    // uint8_t count.
    XkbUpdateDescActions(real, real->min_key_code, uint8_t(XkbNumKeys(real)), &changes);
    XkbDescPtr edge = edgeCaseDesc();
    // Past the length limit: many key types with many map entries.
    XkbDescPtr tooLong = edgeCaseDesc();
    free(tooLong->map->types);
    tooLong->map->types = static_cast<XkbKeyTypePtr>(calloc(255, sizeof(XkbKeyTypeRec)));
    tooLong->map->size_types = tooLong->map->num_types = 255;
    for (unsigned t = 0; t < 255; ++t) {
        // Each type takes 8 bytes plus 8 for each entry: 255 * (8 + 255 * 8) = 522240 bytes for
        // the types alone.
        tooLong->map->types[t].map_count = 255;
        tooLong->map->types[t].map = static_cast<XkbKTMapEntryPtr>(calloc(255, sizeof(XkbKTMapEntryRec)));
    }

    // Four requests are expected from the five calls below, as the overlong map is refused before
    // anything is sent.
    qortest::FakeSessionServer server("[{\"op\":\"requests\",\"count\":4,\"timeout\":20},{\"op\":\"drain\",\"timeout\":2}]");
    ASSERT_GT(server.port(), 0);
    qortest::CapturedLog log;
    ClientRec client = {};
    {
        qortest::NotifySession session(server.port());
        ASSERT_TRUE(session.ok());
        EXPECT_EQ(ProcXkbGetMap(&client), Success);
        EXPECT_EQ(ProcXkbGetNames(&client), Success);
        kbd.info.desc = tooLong;
        EXPECT_EQ(ProcXkbGetMap(&client), BadAlloc);
        kbd.info.desc = edge;
        EXPECT_EQ(ProcXkbGetMap(&client), Success);
        // Succeeds even though its length self-check logs a message, and arrives as the fourth
        // request.
        EXPECT_EQ(ProcXkbGetNames(&client), Success);
        // The keyboard's destructor frees whatever info.desc points to, so its own description
        // goes back; the other two are freed by hand.
        kbd.info.desc = real;
        PioPtr pio = session.pio();
        // Requests still buffered must reach the socket before it is closed, or the server would
        // wait for them in vain.
        pio->sio.flush(&pio->sio);
        session.closeSocket();
        ASSERT_EQ(server.wait(std::chrono::seconds(30)), 0);
    }
    EXPECT_EQ(log.count("longer than a request can carry"), 1u);
    // Only the edge case's names (it has no names record) fail the self-check.
    EXPECT_EQ(log.count("BOGUS LENGTH in write names"), 1u);
    EXPECT_EQ(log.count("BOGUS LENGTH in write keyboard desc"), 0u);

    qortest::LoggedRequests got(server);
    ASSERT_EQ(got.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(got.minor(i), QOR_KEYMAP_MINOR);
    expectMapHolds(got.at(0), real);
    expectNamesHold(got.at(1), real);

    const cJSON* m = got.at(2);
    EXPECT_EQ(kind(m), "map");
    EXPECT_EQ(num(m, "nKeySyms"), 248);
    // The part is announced as present although no key has explicit bits, so its mask bit is set
    // while its total is 0.
    EXPECT_EQ(num(m, "present") & XkbExplicitComponentsMask, XkbExplicitComponentsMask);
    EXPECT_EQ(num(m, "totalKeyExplicit"), 0);
    EXPECT_EQ(cJSON_GetArraySize(item(m, "explicit")), 0);
    EXPECT_EQ(num(m, "totalKeyBehaviors"), 0);
    EXPECT_EQ(num(m, "totalModMapKeys"), 0);
    EXPECT_EQ(num(m, "totalVModMapKeys"), 0);
    const cJSON* key8 = cJSON_GetArrayItem(item(m, "syms"), 0);
    EXPECT_EQ(num(key8, "key"), 8);
    EXPECT_EQ(num(key8, "nSyms"), 0);
    // Key 8 has action index 1 but no groups, hence no symbols, and so must be sent with no
    // actions.
    EXPECT_EQ(num(cJSON_GetArrayItem(item(m, "acts"), 0), "count"), 0);
    // All 16 are sent, even virtual modifier 0, which is bound to no real modifier.
    EXPECT_EQ(cJSON_GetArraySize(item(m, "vmods")), 16);
    EXPECT_EQ(num(m, "decoded"), num(m, "n_bytes"));
    const cJSON* n = got.at(3);
    EXPECT_EQ(kind(n), "names");
    // This is the 0x2c0 of the real keymap without 0x200, the key names, which a description with
    // no names record cannot supply.
    EXPECT_EQ(num(n, "which"), 0xc0);
    EXPECT_EQ(num(n, "decoded"), num(n, "n_bytes"));

    kbd.info.desc = real;
    SrvXkbFreeKeyboard(edge, 0);
    SrvXkbFreeKeyboard(tooLong, 0);
    FreeAllAtoms();
}

}  // namespace

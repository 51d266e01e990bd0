// Keymap-language texts: names, masks, geometry values, behaviours and every action
// type, the action text's 256-byte budget, the buffer ring, the key code look-up by
// name and alias, and the keysym case classes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "input/xkb/xkb_alloc.h"
#include "input/xkb/xkb_text.h"
#include "xserver/include/atom.h"

namespace {

// Compares the texts made from raw values, behaviours and action bytes with exact expected
// strings. The fixture's small description names some keys and virtual modifiers and leaves others
// unnamed, so both a name and its numeric fallback can be seen. Returned texts live in a ring of
// eight buffers that later calls reuse, which is why the tables copy them into std::string before
// comparing. Key code look-up uses the same fixture, while the keysym case classes need no
// description at all.
Atom atom(const char* s) { return MakeAtom(s, unsigned(strlen(s)), TRUE); }

// Lays the bytes over the action from its first byte, the type; bytes not listed stay 0, so
// act({17, 9}) is a redirect to key 9 without modifiers. The list must not be longer than an
// XkbAction, as nothing checks it.
XkbAction act(std::initializer_list<uint8_t> bytes) {
    XkbAction a{};
    unsigned i = 0;
    for (uint8_t b : bytes) reinterpret_cast<uint8_t*>(&a)[i++] = b;
    return a;
}

class XkbText : public ::testing::Test {
protected:
    // The atom table must exist before SetUp runs, because SetUp makes atoms for the virtual
    // modifier names.
    static void SetUpTestSuite() { InitAtoms(); }
    void SetUp() override {
        xkb = static_cast<XkbDescPtr>(calloc(1, sizeof(XkbDescRec)));
        xkb->min_key_code = 8;
        xkb->max_key_code = 30;
        xkb->names = static_cast<XkbNamesPtr>(calloc(1, sizeof(XkbNamesRec)));
        // One entry per key code from 0 to max_key_code, so code 30 is the last in the table and
        // 31 is the first past it.
        xkb->names->keys = static_cast<XkbKeyNamePtr>(calloc(xkb->max_key_code + 1, sizeof(XkbKeyNameRec)));
        // Three bytes are copied and the fourth stays 0 from calloc; names of four characters fill
        // the field and have no terminator.
        memcpy(xkb->names->keys[9].name, "ESC", 3);
        memcpy(xkb->names->keys[10].name, "AE01", 4);
        memcpy(xkb->names->keys[11].name, "AE01", 4);  // a second key of the same name
        memcpy(xkb->names->keys[12].name, "LFSH", 4);
        // Virtual modifier 1 is left without a name on purpose, so a mask of 0x0003 reads
        // "NumLock+1".
        xkb->names->vmods[0] = atom("NumLock");
        xkb->names->vmods[2] = atom("LevelThree");
    }
    // Also releases the aliases and the geometry a test attaches, so these have to come from the
    // heap.
    void TearDown() override { SrvXkbFreeKeyboard(xkb, 0); }
    XkbDescPtr xkb = nullptr;
};

TEST_F(XkbText, NamesAndMasks) {
    // got is a std::string because the table makes far more than eight texts before the first
    // comparison. Masks are read bit by bit: 0x05 is bit 0 and bit 2, "Shift+Control". Geometry
    // values are in tenths, so 15 reads "1.5" and 150 reads "15".
    struct Case {
        std::string got, want;
    } cases[] = {
        {XkbModMaskText(0x05), "Shift+Control"},
        {XkbModMaskText(0xff), "all"},
        {XkbModMaskText(0), "none"},
        {XkbModMaskText(0x80), "Mod5"},
        {XkbModIndexText(3), "Mod1"},
        {XkbModIndexText(8), "illegal"},
        {XkbVModMaskText(xkb, 0x01, 0x0003), "Shift+NumLock+1"},
        {XkbVModMaskText(xkb, 0, 0), "none"},
        {XkbVModMaskText(xkb, 0, 0x0004), "LevelThree"},
        {XkbVModMaskText(xkb, 0xff, 0x8000), "all+15"},
        {XkbVModMaskText(nullptr, 0, 0x0001), "0"},
        {XkbVModIndexText(xkb, 0), "NumLock"},
        {XkbVModIndexText(xkb, 1), "1"},
        {XkbVModIndexText(xkb, 16), "illegal"},
        {XkbKeyNameText("AE01"), "<AE01>"},
        {XkbKeyNameText("ESC"), "<ESC>"},
        {XkbKeysymText(0), "NoSymbol"},
        {XkbKeysymText(0xff1b), "0xff1b"},
        {XkbKeysymText(0x1000041), "0x1000041"},
        {XkbSIMatchText(0), "NoneOf"},
        {XkbSIMatchText(0x84), "Exactly"},
        {XkbSIMatchText(0x82), "AnyOf"},
        {XkbSIMatchText(0x07), "0x7"},
        {XkbIMWhichStateMaskText(0x11), "base+compat"},
        {XkbIMWhichStateMaskText(0xe0), ""},
        {XkbControlsMaskText(0x1001), "repeatKeys+ignoreGroupLock"},
        {XkbControlsMaskText(0x2000), ""},
        {XkbGeomFPText(150), "15"},
        {XkbGeomFPText(15), "1.5"},
        {XkbGeomFPText(-15), "-1.5"},
        {XkbGeomFPText(-5), "-0.5"},
        {XkbGeomFPText(-30), "-3"},
        {XkbGeomFPText(0), "0"},
        {XkbDoodadTypeText(1), "outline"},
        {XkbDoodadTypeText(5), "logo"},
        {XkbDoodadTypeText(9), "unknown9"},
        {XkbStringText("plain text"), "plain text"},
        {XkbStringText("a\b\t\n\v\f\rz"), "a\\b\\t\\n\\v\\f\\rz"},
        {XkbStringText("\033x\001\377"), "\\033x\\01\\0377"},
        {XkbAtomText(atom("Group 2")), "Group 2"},
        {XkbAtomText(0), ""},
        {XkbAtomText(atom("tab\there")), "tab\\there"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
    // A printable string is given back as it is, without a copy.
    const char* s = "no escapes";
    // Compares addresses, not contents.
    EXPECT_EQ(XkbStringText(s), s);
    // Four letters and two angle brackets: reading must stop after four bytes even without a
    // terminator.
    EXPECT_EQ(strlen(XkbKeyNameText("AE01")), 6u);
}

TEST_F(XkbText, Behaviors) {
    // Bit 0x80 of the type marks the permanent form, so 0x81 is a permanent lock. Radio groups are
    // stored from 0 and written from 1: data 0x02 reads 3, and 0x7f reads 128. In the data of a
    // radio group, bit 0x80 means allowNone instead. Key 30 lies in the table but has no name,
    // hence "<>".
    struct Case {
        uint8_t type, data;
        const char* want;
    } cases[] = {
        {0, 0, ""},
        {1, 0, "lock= TRUE"},
        {0x81, 0, "lock= Permanent"},
        {2, 0x02, "radioGroup= 3"},
        {2, 0x80, "allowNone,radioGroup= 1"},
        {0x82, 0x7f, "permanentRadioGroup= 128"},
        {3, 9, "overlay1= <ESC>"},
        {0x84, 12, "permanentOverlay2= <LFSH>"},
        {3, 30, "overlay1= <>"},
        // Codes past the key name table are written as numbers, not read from past its end.
        {3, 31, "overlay1= 31"},
        {4, 255, "overlay2= 255"},
        {5, 1, ""},
    };
    for (const Case& c : cases) {
        const XkbBehavior b{c.type, c.data};
        EXPECT_EQ(std::string(XkbBehaviorText(xkb, &b)), c.want) << int(c.type) << " " << int(c.data);
    }
    const XkbBehavior overlay{3, 9};
    // With no names record at all, even key 9 is written as a number.
    XkbDescRec bare{};
    EXPECT_STREQ(XkbBehaviorText(&bare, &overlay), "overlay1= 9");
}

TEST_F(XkbText, EveryActionType) {
    // Group and pointer values are signed: 0xff is -1, and the bytes 0x00 0x0a make +10. Relative
    // values carry a sign, while absolute groups are stored from 0, so 1 reads "group=2". The byte
    // order of virtual modifiers differs by action: modifier actions put the high byte first, so
    // 0x80 0x00 is modifier 15, whereas RedirectKey puts the low byte first, so 0x04 0x00 is
    // modifier 2, LevelThree. RedirectKey lists modifiers in its mask but not in its value under
    // clearMods.
    struct Case {
        XkbAction a;
        const char* want;
    } cases[] = {
        {act({0}), "NoAction()"},
        {act({1, 0x01, 0, 0x04, 0, 0}), "SetMods(modifiers=Control,clearLocks)"},
        {act({3, 0x01, 0, 0x04, 0, 0}), "LockMods(modifiers=Control)"},
        {act({2, 0x03, 0, 0x01, 0x00, 0x05}), "LatchMods(modifiers=Shift+NumLock+LevelThree,clearLocks,latchToLock)"},
        {act({1, 0x04, 0, 0x01, 0, 0}), "SetMods(modifiers=modMapMods)"},
        {act({3, 0, 0, 0, 0x80, 0}), "LockMods(modifiers=15)"},
        {act({1, 0, 0, 0, 0, 0}), "SetMods(modifiers=none)"},
        {act({5, 0, 0xff}), "LatchGroup(group=-1)"},
        {act({5, 0x04, 1}), "LatchGroup(group=2)"},
        {act({4, 0x01, 1}), "SetGroup(group=+1,clearLocks)"},
        {act({6, 0x03, 0}), "LockGroup(group=+0)"},
        {act({7, 0, 0xff, 0xff, 0x00, 0x0a}), "MovePtr(x=-1,y=+10)"},
        {act({7, 0x07, 0x01, 0x00, 0x00, 0x00}), "MovePtr(x=256,y=0,!accel)"},
        {act({8, 0, 0, 1}), "PtrBtn(button=1)"},
        {act({8, 0, 2, 6}), "PtrBtn(button=default,count=2)"},
        {act({9, 0, 0, 3}), "LockPtrBtn(button=3,affect=both)"},
        {act({9, 0x01, 0, 3}), "LockPtrBtn(button=3,affect=unlock)"},
        {act({9, 0x02, 0, 3}), "LockPtrBtn(button=3,affect=lock)"},
        {act({9, 0x03, 0, 0}), "LockPtrBtn(button=default,affect=neither)"},
        {act({10, 0, 1, 1}), "SetPtrDflt(affect=button,button=+1)"},
        {act({10, 0x04, 1, 0xfe}), "SetPtrDflt(affect=button,button=-2)"},
        {act({10, 0, 0, 1}), "SetPtrDflt()"},
        {act({11, 0x80, 0, 0, 1, 0, 0, 0}), "ISOLock(group=+1,affect=all)"},
        {act({11, 0x84, 0, 0, 1, 0, 0, 0}), "ISOLock(group=2,affect=all)"},
        {act({11, 0, 0, 0x01, 0, 0x40, 0x00, 0x01}), "ISOLock(modifiers=Shift+NumLock,affect=groups+pointer+controls)"},
        {act({11, 0x04, 0, 0, 0, 0x78, 0, 0}), "ISOLock(modifiers=modMapMods,affect=)"},
        {act({11, 0, 0, 0, 0, 0x08, 0, 0}), "ISOLock(modifiers=none,affect=mods+groups+pointer)"},
        {act({12}), "Terminate()"},
        {act({13, 0, 1}), "SwitchScreen(screen=+1,same)"},
        {act({13, 0x01, 0xff}), "SwitchScreen(screen=-1,!same)"},
        {act({13, 0x05, 2}), "SwitchScreen(screen=2,!same)"},
        {act({14, 0, 0, 0, 0, 0}), "SetControls(controls=none)"},
        {act({15, 0, 0, 0, 0x1f, 0xff}), "LockControls(controls=all)"},
        {act({14, 0, 0x80, 0, 0x10, 0x01}), "SetControls(controls=RepeatKeys+IgnoreGroupLock)"},
        {act({16, 0x03, 1, 2, 3, 4, 5, 0xff}),
         "ActionMessage(report=all,data[0]=0x01,data[1]=0x02,data[2]=0x03,data[3]=0x04,data[4]=0x05,"
         "data[5]=0xff)"},
        {act({16, 0x01}),
         "ActionMessage(report=KeyPress,data[0]=0x00,data[1]=0x00,data[2]=0x00,data[3]=0x00,data[4]=0x00,"
         "data[5]=0x00)"},
        {act({17, 9, 0, 0, 0, 0, 0, 0}), "RedirectKey(key=<ESC>)"},
        {act({17, 31, 0, 0, 0, 0, 0, 0}), "RedirectKey(key=31)"},
        {act({17, 13, 0, 0, 0, 0, 0, 0}), "RedirectKey(key=13)"},
        {act({17, 9, 0xff, 0x01, 0xff, 0xff, 0x01, 0x00}), "RedirectKey(key=<ESC>,mods=Shift+NumLock)"},
        {act({17, 9, 0x05, 0x01, 0x04, 0x00, 0x00, 0x00}),
         "RedirectKey(key=<ESC>,mods= Shift,clearMods= Control+LevelThree)"},
        {act({17, 9, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}), "RedirectKey(key=<ESC>,clearMods= Control)"},
        {act({18, 0, 0, 4, 2}), "DeviceBtn(device= 2,button=4)"},
        {act({19, 0x02, 3, 1, 0}), "LockDeviceBtn(device= 0,button=1,count=3,affect=lock)"},
        {act({20, 1, 2, 3, 4, 5, 6, 7}),
         "DeviceValuator(device=1,valuator1=3,what1=2,value1=4,valuator2=6,what2=5,value2=7)"},
        {act({21, 1, 2, 3, 4, 5, 6, 7}),
         "Private(type=0x15,data[0]=0x01,data[1]=0x02,data[2]=0x03,data[3]=0x04,data[4]=0x05,data[5]=0x06,"
         "data[6]=0x07)"},
        {act({0x2a, 0xff, 0, 0x10, 0, 0, 0, 0x80}),
         "Private(type=0x2a,data[0]=0xff,data[1]=0x00,data[2]=0x10,data[3]=0x00,data[4]=0x00,data[5]=0x00,"
         "data[6]=0x80)"},
    };
    // The action type is printed on failure to tell the rows apart.
    for (const Case& c : cases) EXPECT_EQ(std::string(XkbActionText(xkb, &c.a)), c.want) << int(c.a.type);
    // Key names without a names record: numbers.
    XkbDescRec bare{};
    const XkbAction redirect = act({17, 9});
    EXPECT_STREQ(XkbActionText(&bare, &redirect), "RedirectKey(key=9)");
}

TEST_F(XkbText, ActionTextBudget) {
    // Sixteen long virtual modifier names make a modifier text far past the budget: it is
    // left out and the text has no closing parenthesis.
    for (unsigned v = 0; v < XkbNumVirtualMods; ++v)
        xkb->names->vmods[v] = atom((std::string(40, char('A' + v))).c_str());
    // Sixteen names of 40 characters come to 640 before any separators. The modifier text is
    // dropped as a whole, not cut, and nothing is written after it.
    const XkbAction all = act({1, 0x01, 0, 0xff, 0xff, 0xff});
    EXPECT_STREQ(XkbActionText(xkb, &all), "SetMods(modifiers=");

    // Pieces that fit one by one until the budget runs out part-way: no ")" either,
    // and the text stays inside 256 bytes.
    for (unsigned v = 0; v < XkbNumVirtualMods; ++v) {
        // Two names of 115 characters: one fits the budget, both together do not. The rest are
        // short and take no part in the action below.
        std::string name(v < 2 ? 115 : 5, char('a' + v));
        xkb->names->vmods[v] = atom(name.c_str());
    }
    // The mask holds virtual modifiers 0 and 1 and the value only 0, so the "a" name is set and
    // the "b" name cleared. Up to "clearMods= " the text has 161 characters; another 115 would
    // make 276, so the second name is left out.
    const XkbAction redirect = act({17, 9, 0x01, 0x01, 0x03, 0x00, 0x01, 0x00});
    const std::string text = XkbActionText(xkb, &redirect);
    EXPECT_EQ(text, "RedirectKey(key=<ESC>,mods= Shift+" + std::string(115, 'a') + ",clearMods= ");
    EXPECT_LE(text.size(), 255u);
    EXPECT_NE(text.back(), ')');

    // The longest text with its ")" holds 254 characters; one more character in the
    // modifier name and the ")" no longer fits; one more and the name is left out too.
    for (unsigned v = 0; v < XkbNumVirtualMods; ++v) xkb->names->vmods[v] = 0;
    // Only virtual modifier 0 is selected, so its name is the whole modifier text.
    // "SetMods(modifiers=" takes 18 characters: 18 + 235 + 1 is 254 and fits, 18 + 236 leaves no
    // room for the parenthesis, and 18 + 237 is already 255.
    const XkbAction fits = act({1, 0, 0, 0, 0x00, 0x01});
    xkb->names->vmods[0] = atom(std::string(235, 'x').c_str());
    EXPECT_EQ(std::string(XkbActionText(xkb, &fits)), "SetMods(modifiers=" + std::string(235, 'x') + ")");
    xkb->names->vmods[0] = atom(std::string(236, 'y').c_str());
    EXPECT_EQ(std::string(XkbActionText(xkb, &fits)), "SetMods(modifiers=" + std::string(236, 'y'));
    xkb->names->vmods[0] = atom(std::string(237, 'z').c_str());
    EXPECT_STREQ(XkbActionText(xkb, &fits), "SetMods(modifiers=");
}

TEST_F(XkbText, RingOfEightBuffers) {
    const char* held[8];
    // Eight calls take eight different buffers, so the pointers all stay valid until the ring
    // comes round.
    for (unsigned i = 0; i < 8; ++i) held[i] = XkbKeysymText(0x100 + i);
    // Decimal 100 + i has the same digits as hexadecimal 0x100 + i while i is below 8.
    for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(std::string(held[i]), "0x" + std::to_string(100 + i)) << i;
    // The ninth text goes into the first buffer again, so held[0] now shows the new text.
    const char* ninth = XkbKeysymText(0xabc);
    EXPECT_EQ(ninth, held[0]);
    EXPECT_STREQ(held[0], "0xabc");
    EXPECT_STREQ(held[1], "0x101");
    // A longer text grows the buffer it takes; the others stay.
    const char* longer = XkbVModMaskText(xkb, 0xfe, 0x0005);
    // This text takes the second buffer, the one held[1] pointed to; held[1] is not read again,
    // since growing may have moved it.
    EXPECT_STREQ(longer, "Lock+Control+Mod1+Mod2+Mod3+Mod4+Mod5+NumLock+LevelThree");
    EXPECT_STREQ(held[2], "0x102");
    EXPECT_STREQ(held[7], "0x107");
    // A composite text takes one buffer, whatever it is made of.
    const char* mark = XkbKeysymText(0x1);
    const XkbAction a = act({2, 0x03, 0, 0x01, 0x00, 0x05});
    // mark sits in the third buffer, and six texts of one buffer each stop short of it. If the
    // inner modifier text took a buffer as well, twelve would be used and mark would be
    // overwritten.
    for (int i = 0; i < 6; ++i) XkbActionText(xkb, &a);
    EXPECT_STREQ(mark, "0x1");
}

TEST_F(XkbText, KeycodeByName) {
    EXPECT_EQ(XkbFindKeycodeByName(xkb, "ESC"), 9);
    EXPECT_EQ(XkbFindKeycodeByName(xkb, "AE01"), 10);  // the lower of two keys of the name
    // 0 stands for not found; it cannot be mistaken for a key here, as codes start at min_key_code
    // 8.
    EXPECT_EQ(XkbFindKeycodeByName(xkb, "NONE"), 0);
    EXPECT_EQ(XkbFindKeycodeByName(nullptr, "ESC"), 0);

    xkb->names->num_key_aliases = 2;
    xkb->names->key_aliases = static_cast<XkbKeyAliasPtr>(calloc(2, sizeof(XkbKeyAliasRec)));
    memcpy(xkb->names->key_aliases[0].alias, "LSHF", 4);
    memcpy(xkb->names->key_aliases[0].real, "LFSH", 4);
    memcpy(xkb->names->key_aliases[1].alias, "GONE", 4);
    memcpy(xkb->names->key_aliases[1].real, "XXXX", 4);
    // The alias is replaced by its real name, LFSH, which is key 12.
    EXPECT_EQ(XkbFindKeycodeByName(xkb, "LSHF"), 12);
    // The alias exists, but no key bears its real name.
    EXPECT_EQ(XkbFindKeycodeByName(xkb, "GONE"), 0);

    // The geometry's aliases are asked first; one that matches nothing there passes on.
    xkb->geom = static_cast<XkbGeometryPtr>(calloc(1, sizeof(XkbGeometryRec)));
    ASSERT_EQ(SrvXkbAllocGeomKeyAliases(xkb->geom, 2), Success);
    xkb->geom->num_key_aliases = 2;
    memcpy(xkb->geom->key_aliases[0].alias, "LSHF", 4);
    memcpy(xkb->geom->key_aliases[0].real, "ESC", 3);
    memcpy(xkb->geom->key_aliases[1].alias, "FRST", 4);
    memcpy(xkb->geom->key_aliases[1].real, "AE01", 4);
    // LSHF is an alias in both tables. The geometry's version leads to ESC, key 9, and wins over
    // key 12 from the names record.
    EXPECT_EQ(XkbFindKeycodeByName(xkb, "LSHF"), 9);
    EXPECT_EQ(XkbFindKeycodeByName(xkb, "FRST"), 10);
    // The geometry has no such alias yet, so the names record is asked, where the real name still
    // matches no key.
    EXPECT_EQ(XkbFindKeycodeByName(xkb, "GONE"), 0);
    // Now both tables know GONE, the geometry as AE01 and the names record as ESC, so the result
    // tells which one was used: 10 or 9.
    memcpy(xkb->geom->key_aliases[1].alias, "GONE", 4);
    memcpy(xkb->names->key_aliases[1].real, "ESC", 3);
    EXPECT_EQ(XkbFindKeycodeByName(xkb, "GONE"), 10);  // the geometry's alias decides
}

TEST(XkbKSCheckCase, Ranges) {
    const unsigned U = _XkbKSUpper, L = _XkbKSLower;
    // Values are chosen at the edges of the ranges, such as 0x40 and 0x41 or 0x5a and 0x5b, and at
    // gaps within them, such as 0xd7 and 0xf7, the Latin-1 multiplication and division signs. 0
    // means neither case, which is also the answer for 0x1000041, although that is the Unicode
    // keysym of a capital A.
    struct Case {
        KeySym ks;
        unsigned want;
    } cases[] = {
        {0x40, 0},    {0x41, U},     {0x5a, U},     {0x5b, 0},     {0x60, 0},     {0x61, L},     {0x7a, L},
        {0x7b, 0},    {0xbf, 0},     {0xc0, U},     {0xd7, 0},     {0xde, U},     {0xdf, L},     {0xf7, 0},
        {0xff, L},    {0x1a0, 0},    {0x1a1, U},    {0x1a2, 0},    {0x1af, U},    {0x1b0, 0},    {0x1b1, L},
        {0x1b2, 0},   {0x1b7, 0},    {0x1bd, 0},    {0x1bf, L},    {0x1c0, U},    {0x1de, U},    {0x1df, 0},
        {0x1e0, L},   {0x1fe, L},    {0x1ff, 0},    {0x2a1, U},    {0x2ac, U},    {0x2ad, 0},    {0x2b1, L},
        {0x2bc, L},   {0x2c5, U},    {0x2de, U},    {0x2e5, L},    {0x2fe, L},    {0x3a2, L},    {0x3a3, U},
        {0x3ac, U},   {0x3b3, L},    {0x3bc, L},    {0x3bd, U},    {0x3be, 0},    {0x3bf, L},    {0x3c0, U},
        {0x3de, U},   {0x3e0, L},    {0x3fe, L},    {0x13bc, U},   {0x13bd, L},   {0x13be, U},   {0x13bf, 0},
        {0x1400, 0},  {0x6c1, 0},    {0xff80, 0},   {0x1000041, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(_XkbKSCheckCase(c.ks), c.want) << std::hex << c.ks;
}

}  // namespace

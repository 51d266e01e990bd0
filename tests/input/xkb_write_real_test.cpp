// The keymap source writer with xkbcomp and xkb-data: the include document of a
// rules-based compile, the header and refusal rules, sections written from a loaded
// description in place of their include statement, and the section layouts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "input/xkb/xkb_alloc.h"
#include "input/xkb/xkb_text.h"
#include "input/xkb/xkb_write.h"
#include "input/xkb/xkm_load.h"
#include "input/xkb_dump.h"
#include "xserver/include/atom.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Component names that own their strings, as the writer expects.
struct Names {
    // Value-initialised, so a pointer that the constructor leaves alone stays null; the writer
    // reads null as a component without a name.
    XkbComponentNamesRec rec{};
    // Each name is copied with strdup because the writer may store a name of its own in rec
    // (DocumentRules checks this), and the destructor frees whatever is there at the end. A null
    // argument stays null.
    Names(const char* kc, const char* t, const char* c, const char* s, const char* g) {
        rec.keycodes = kc ? strdup(kc) : nullptr;
        rec.types = t ? strdup(t) : nullptr;
        rec.compat = c ? strdup(c) : nullptr;
        rec.symbols = s ? strdup(s) : nullptr;
        rec.geometry = g ? strdup(g) : nullptr;
    }
    // Releases the strings rec holds now, which may differ from those it was built with. free
    // accepts null, so absent components need no test.
    ~Names() {
        free(rec.keycodes);
        free(rec.types);
        free(rec.compat);
        free(rec.symbols);
        free(rec.geometry);
    }
    // A copy would share the pointers and free them twice. This also rules out moving, so arrays
    // of Names have to be built in place from braced argument lists, as the sweep test does.
    Names(const Names&) = delete;
};

// What a writer puts on a stream.
std::string written(const std::function<void(FILE*)>& write) {
    // open_memstream sets buf and len only when the stream is flushed or closed, so both are
    // meaningless until the fclose below.
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    write(f);
    fclose(f);
    // Built from pointer and length, so a zero byte put out by a writer would show up in a
    // comparison instead of cutting the text short.
    std::string s(buf, len);
    free(buf);
    return s;
}

// A file that can't be opened yields an empty vector, not an error, so a compile that produced
// nothing is noticed by its exit status or by the later load.
Bytes readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Feeds the text to the compiler on its standard input, as the keymap compile does.
// Returns the exit status; *xkm gets the compiled file.
int compileText(const std::string& text, Bytes* xkm = nullptr, int warn = 1) {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char dir[] = "/tmp/xkb-write-XXXXXX";
    if (!mkdtemp(dir)) return -1;
    const std::string out = std::string(dir) + "/out.xkm";
    // The lone "-" makes the compiler read the source from its standard input. Its messages go to
    // a log inside the temporary directory, which is deleted unread, so callers judge by the exit
    // status and print the source text themselves.
    const std::string cmd = "xkbcomp -w " + std::to_string(warn) + " -R/usr/share/X11/xkb -xkm - " + out +
                            " 2>" + dir + "/log";
    FILE* p = popen(cmd.c_str(), "w");
    if (!p) return -1;
    fwrite(text.data(), 1, text.size(), p);
    // pclose closes the pipe, which gives the compiler its end of input, and waits for it to
    // finish. Only after that is the output file complete, so the read has to come later.
    const int status = pclose(p);
    if (xkm) *xkm = readAll(out);
    // rmdir removes only an empty directory, so both files go first. unlink on a file that was
    // never created just fails, which is harmless here.
    unlink(out.c_str());
    unlink((std::string(dir) + "/log").c_str());
    rmdir(dir);
    // A compiler killed by a signal gives -1, the same as a failed setup, so a caller comparing
    // with 0 sees every kind of failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Owns one loaded description together with the mask the loader returned for it. The tests take
// all seven low bits set (0x7f) as a complete load.
struct Desc {
    XkbDescPtr xkb = nullptr;
    unsigned mask = 0;
    Desc() = default;
    Desc(const Desc&) = delete;
    // The source still runs its destructor after the move, so its pointer is cleared to keep the
    // description from being released twice.
    Desc(Desc&& o) noexcept : xkb(o.xkb), mask(o.mask) { o.xkb = nullptr; }
    ~Desc() { SrvXkbFreeKeyboard(xkb, 0); }
};

// Loads a compiled keymap straight from memory. If no stream can be opened, the result has a null
// description and mask 0, which the callers' checks of the mask turn into a test failure.
Desc load(const Bytes& bytes) {
    Desc d;
    // fmemopen takes a non-const pointer, but mode "rb" only reads, so the cast does not lead to a
    // change of the caller's bytes.
    FILE* f = fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "rb");
    if (!f) return d;
    d.mask = XkmReadStream(f, 0, &d.xkb);
    fclose(f);
    return d;
}

// A description compiled from component names.
Desc compileNames(const char* kc, const char* t, const char* c, const char* s, const char* g) {
    // Passes no description and a need of 0, so the document can only consist of include
    // statements and the result depends on the installed keyboard data alone.
    Names n(kc, t, c, s, g);
    const std::string doc = written([&](FILE* f) { XkbWriteXKBKeymapForNames(f, &n.rec, nullptr, 0x7f, 0); });
    Bytes xkm;
    // EXPECT does not stop the helper: after a failed compile the bytes are still handed to load,
    // so callers assert on the mask before they use the description.
    EXPECT_EQ(compileText(doc, &xkm), 0) << doc;
    return load(xkm);
}

// Compared byte for byte, so the padding counts: each section keyword fills 25 columns before the
// brace. xkb_types has 9 letters and gets 16 spaces; xkb_compatibility has 17 and gets 8.
const char kRulesDocument[] =
    "xkb_keymap \"default\" {\n"
    "    xkb_keycodes             { include \"evdev+aliases(qwerty)\" };\n"
    "    xkb_types                { include \"complete\" };\n"
    "    xkb_compatibility        { include \"complete\" };\n"
    "    xkb_symbols              { include \"pc+us+inet(evdev)\" };\n"
    "    xkb_geometry             { include \"pc(pc105)\" };\n"
    "};\n";

// Shared set-up for every test here. The atom table is initialised and one complete keymap is
// compiled and loaded once for the whole suite, since each compile starts a process. Tests that
// don't look at full still rely on the fixture for the atoms. Treat full as read-only: a test that
// wants to alter a description loads its own.
class XkbWrite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Has to come before the first load or MakeAtom call, because the names inside a
        // description are atoms.
        InitAtoms();
        full = new Desc(compileNames("evdev+aliases(qwerty)", "complete", "complete", "pc+us+inet(evdev)", "pc(pc105)"));
    }
    static void TearDownTestSuite() {
        // Freed here and not at program exit, and cleared so that nothing can reach the old
        // pointer.
        delete full;
        full = nullptr;
    }
    static Desc* full;
};
Desc* XkbWrite::full = nullptr;

// When all five names are complete, the description must not influence the text: a full one, a
// zeroed one and none at all have to give the same bytes.
TEST_F(XkbWrite, RulesPathDocumentIsFiveIncludes) {
    ASSERT_NE(full->xkb, nullptr);
    ASSERT_EQ(full->mask & 0x7f, 0x7fu);
    // Zeroed memory, so every part pointer is null: a description that exists but has nothing to
    // write from.
    XkbDescPtr empty = static_cast<XkbDescPtr>(calloc(1, sizeof(XkbDescRec)));
    struct {
        const char* what;
        XkbDescPtr xkb;
    } cases[] = {{"full description", full->xkb}, {"empty description", empty}, {"no description", nullptr}};
    for (const auto& c : cases) {
        // Built anew for each case because the writer may change the names it is given.
        Names n("evdev+aliases(qwerty)", "complete", "complete", "pc+us+inet(evdev)", "pc(pc105)");
        Bool ok = FALSE;
        const std::string doc = written([&](FILE* f) { ok = XkbWriteXKBKeymapForNames(f, &n.rec, c.xkb, 0x7f, 0x57); });
        EXPECT_TRUE(ok) << c.what;
        EXPECT_EQ(doc, kRulesDocument) << c.what;
    }
    SrvXkbFreeKeyboard(empty, 0);
    // Shows that the expected text is valid input for the real compiler and not merely what the
    // writer happens to print.
    EXPECT_EQ(compileText(kRulesDocument), 0);
}

// Runs a table of calls through the writer and checks three results of each: the return value, the
// exact text and the exact messages on stderr. Refusals expect an empty document, so the decision
// has to be taken before the first byte goes out.
TEST_F(XkbWrite, DocumentRules) {
    // A description whose names record holds recorded names but nothing else.
    XkbDescPtr named = static_cast<XkbDescPtr>(calloc(1, sizeof(XkbDescRec)));
    named->names = static_cast<XkbNamesPtr>(calloc(1, sizeof(XkbNamesRec)));
    // The second argument is the length of the text, 5 for both names, and TRUE creates the atom
    // if it does not exist yet.
    named->names->types = MakeAtom("basic", 5, TRUE);
    named->names->symbols = MakeAtom("pc+de", 5, TRUE);

    // want asks for parts to be taken from the description when their name is missing or
    // incomplete; need lists parts without which the call must refuse. As the rows use the bits,
    // 0x01 is types, 0x04 symbols and 0x20 geometry. With one section the include stands alone,
    // while several get an enclosing header chosen by which sections are present.
    struct Case {
        const char* what;
        const char *kc, *t, *c, *s, *g;
        XkbDescPtr xkb;
        unsigned want, need;
        Bool ok;
        std::string doc;
        std::string err;
    } cases[] = {
        {"one complete name: its include alone", nullptr, "complete", nullptr, nullptr, nullptr, nullptr, 0, 0x01,
         TRUE, "    xkb_types                { include \"complete\" };\n", ""},
        {"a need nothing provides: refused before anything is written", nullptr, "complete", nullptr, nullptr,
         nullptr, nullptr, 0, 0x02, FALSE, "", ""},
        {"nothing wanted", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, FALSE, "", ""},
        {"symbols without key names", nullptr, "complete", nullptr, "us", nullptr, nullptr, 0, 0, FALSE, "", ""},
        {"two sections that make no unit", "evdev", nullptr, nullptr, nullptr, "pc", nullptr, 0, 0, FALSE, "", ""},
        {"semantics", nullptr, "complete", "complete", nullptr, nullptr, nullptr, 0, 0, TRUE,
         "xkb_semantics \"default\" {\n"
         "    xkb_types                { include \"complete\" };\n"
         "    xkb_compatibility        { include \"complete\" };\n"
         "};\n",
         ""},
        {"layout", "evdev", "complete", nullptr, "pc+us", "pc(pc105)", nullptr, 0, 0, TRUE,
         "xkb_layout \"default\" {\n"
         "    xkb_keycodes             { include \"evdev\" };\n"
         "    xkb_types                { include \"complete\" };\n"
         "    xkb_symbols              { include \"pc+us\" };\n"
         "    xkb_geometry             { include \"pc(pc105)\" };\n"
         "};\n",
         ""},
        {"a name with a variable is not complete", nullptr, "%t", nullptr, nullptr, nullptr, nullptr, 0, 0x01, FALSE,
         "", ""},
        {"recorded names stand in for wanted components", nullptr, nullptr, nullptr, nullptr, nullptr, named, 0x01,
         0x01, TRUE, "    xkb_types                { include \"basic\" };\n", ""},
        {"symbols take the recorded name; key names have none", nullptr, "complete", nullptr, "+us", nullptr, named,
         0x04, 0, TRUE,
         "xkb_layout \"default\" {\n"
         "    xkb_types                { include \"complete\" };\n"
         "    xkb_symbols              { include \"pc+de\" };\n"
         "};\n",
         "Default symbols not implemented yet!\n"},
        {"a wanted geometry without a recorded name refuses", "evdev", "complete", "complete", "us", nullptr, named,
         0x20, 0, FALSE, "", ""},
    };
    for (const Case& c : cases) {
        // New names for every row, so a name the writer filled in for one row can't complete the
        // next.
        Names n(c.kc, c.t, c.c, c.s, c.g);
        // Starts as the opposite of the expected result, so the check below passes only if the
        // call itself delivered the value.
        Bool ok = !c.ok;
        // Capturing starts before the call and ends right after it. Rows with an empty err
        // therefore also prove that the writer stayed silent.
        testing::internal::CaptureStderr();
        const std::string doc =
            written([&](FILE* f) { ok = XkbWriteXKBKeymapForNames(f, &n.rec, c.xkb, c.want, c.need); });
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, c.ok) << c.what;
        EXPECT_EQ(doc, c.doc) << c.what;
        EXPECT_EQ(err, c.err) << c.what;
    }
    // The recorded name was copied into the component names.
    Names n(nullptr, nullptr, nullptr, nullptr, nullptr);
    // Only the side effect on n matters here; the returned text is dropped. The stored name
    // belongs to n afterwards and is freed by its destructor.
    written([&](FILE* f) { XkbWriteXKBKeymapForNames(f, &n.rec, named, 0x01, 0x01); });
    ASSERT_NE(n.rec.types, nullptr);
    EXPECT_STREQ(n.rec.types, "basic");
    // Every default that is not implemented says so.
    Names d(nullptr, nullptr, nullptr, nullptr, nullptr);
    // Atom 0 means no recorded name, so types now has to fall back on a default as well.
    named->names->types = 0;
    testing::internal::CaptureStderr();
    // 0x17 is 0x01, 0x02, 0x04 and 0x10 together, yet three messages are expected, in the order
    // symbols, types, interps. The symbols message appears although named still records "pc+de",
    // just as in the table row where that name is then used.
    written([&](FILE* f) { XkbWriteXKBKeymapForNames(f, &d.rec, named, 0x17, 0); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Default symbols not implemented yet!\nDefault types not implemented yet!\n"
              "Default interps not implemented yet!\n");
    SrvXkbFreeKeyboard(named, 0);
}

// "+us" starts with a merge operator, so it names an addition and not a whole component. The
// writer then spells out the symbols section from the description, under its recorded name, and
// puts the addition as an include at the end of that section. The other four names are complete
// and stay includes.
TEST_F(XkbWrite, IncompleteSymbolsAreWrittenFromTheDescription) {
    Names n("evdev+aliases(qwerty)", "complete", "complete", "+us", "pc(pc105)");
    Bool ok = FALSE;
    const std::string doc = written([&](FILE* f) { ok = XkbWriteXKBKeymapForNames(f, &n.rec, full->xkb, 0x7f, 0x57); });
    ASSERT_TRUE(ok);
    // The padded keyword followed directly by a brace is the include form; a written section has
    // its name before the brace instead.
    EXPECT_EQ(doc.find("xkb_symbols              {"), std::string::npos);
    const size_t at = doc.find("xkb_symbols \"pc+us+inet(evdev)\" {\n\n");
    ASSERT_NE(at, std::string::npos) << doc;
    // The search starts at the section head, so the closing lines found belong to this section or
    // a later one, never to an earlier one.
    const size_t end = doc.find("    include \"+us\"\n};\n\n", at);
    EXPECT_NE(end, std::string::npos);
    // A simple key: one line, each symbol right-aligned in 15 columns.
    const std::string simple = "    key <AE01> {         [ " + std::string(11, ' ') + "0x31, " + std::string(11, ' ') + "0x21 ] };\n";
    // Symbols are written as numbers: 0x31 is the digit 1 and 0x21 the exclamation mark. Each
    // takes 4 characters, hence the 11 spaces that fill 15 columns.
    EXPECT_NE(doc.find(simple, at), std::string::npos);
    // Section order counts as well: compatibility comes before the written symbols and geometry
    // after them.
    EXPECT_LT(doc.find("    xkb_compatibility        { include \"complete\" };\n"), at);
    EXPECT_GT(doc.find("    xkb_geometry             { include \"pc(pc105)\" };\n"), end);
    // A document mixing includes with a written section must still compile as a whole.
    EXPECT_EQ(compileText(doc), 0) << doc;
}

// A section writer called without the part it needs must return FALSE and leave the stream
// untouched, since a header without a body would spoil the document around it.
TEST_F(XkbWrite, SectionWritersNeedTheirParts) {
    // All members are zero, so none of the five writers finds its part.
    XkbDescRec bare{};
    const struct {
        const char* what;
        Bool (*write)(FILE*, XkbDescPtr, const char*);
    } writers[] = {{"keycodes", XkbWriteXKBKeycodes},
                   {"types", XkbWriteXKBKeyTypes},
                   {"compat", XkbWriteXKBCompatMap},
                   {"symbols", XkbWriteXKBSymbols},
                   {"geometry", XkbWriteXKBGeometry}};
    for (const auto& w : writers) {
        // Starts as TRUE, so the FALSE checked below has to come from the writer.
        Bool ok = TRUE;
        EXPECT_EQ(written([&](FILE* f) { ok = w.write(f, &bare, "x"); }), "") << w.what;
        EXPECT_FALSE(ok) << w.what;
        EXPECT_EQ(written([&](FILE* f) { ok = w.write(f, nullptr, "x"); }), "") << w.what;
    }
    // A lone "%" and a null name add nothing to a section, while a name with a merge operator
    // becomes an include line of its own. That line is what closes the symbols section in the test
    // for incomplete symbols.
    EXPECT_EQ(written([](FILE* f) { _AddIncl(f, "%"); }), "");
    EXPECT_EQ(written([](FILE* f) { _AddIncl(f, nullptr); }), "");
    EXPECT_EQ(written([](FILE* f) { _AddIncl(f, "+us"); }), "    include \"+us\"\n");
    // The section word is passed without its "xkb_" prefix; the function adds the prefix and the
    // padding up to the brace.
    EXPECT_EQ(written([](FILE* f) { XkbWriteSectionFromName(f, "compatibility", "complete"); }),
              "    xkb_compatibility        { include \"complete\" };\n");
}

// A small keymap with one of each thing the section writers spell: explicit type and
// repeat, locks, an overlay, clamp and redirect, actions, two groups, aliases,
// physical and virtual indicators, preserve, a geometry with every doodad kind used.
const char kSmallKeymap[] = R"(xkb_keymap {
  xkb_keycodes "small" {
    minimum = 8; maximum = 20;
    <ESC> = 9; <AE01> = 10; <AE02> = 11; <LFSH> = 12; <CAPS> = 13; <RALT> = 14; <KP1> = 15; <DUP> = 16;
    alternate <AE01> = 17;
    indicator 1 = "Caps Lock";
    virtual indicator 4 = "Extra";
    alias <ESCP> = <ESC>;
  };
  xkb_types "small" {
    virtual_modifiers NumLock, LevelThree;
    type "ONE_LEVEL" { modifiers = none; level_name[Level1] = "Any"; };
    type "TWO_LEVEL" { modifiers = Shift; map[Shift] = Level2; level_name[Level1] = "Base"; level_name[Level2] = "Shift"; };
    type "ALPHABETIC" { modifiers = Shift+Lock; map[Shift] = Level2; map[Lock] = Level2; preserve[Lock] = Lock; level_name[Level1] = "Base"; level_name[Level2] = "Caps"; };
    type "KEYPAD" { modifiers = Shift+NumLock; map[None] = Level1; map[Shift] = Level2; map[NumLock] = Level2; map[Shift+NumLock] = Level1; level_name[Level1] = "Base"; level_name[Level2] = "Number"; };
  };
  xkb_compatibility "small" {
    virtual_modifiers NumLock, LevelThree;
    interpret Shift_L+AnyOf(all) { useModMapMods = level1; action = SetMods(modifiers=modMapMods,clearLocks); };
    interpret Caps_Lock+AnyOfOrNone(all) { repeat = False; locking = True; action = LockMods(modifiers=Lock); };
    interpret ISO_Level3_Shift+Any { virtualModifier = LevelThree; action = SetMods(modifiers=LevelThree); };
    interpret Num_Lock+Any { virtualModifier = NumLock; action = LockMods(modifiers=NumLock); };
    group 2 = LevelThree+Mod5;
    indicator "Caps Lock" { !allowExplicit; whichModState = Locked; modifiers = Lock; };
    indicator "Extra" { groups = 0x02; controls = MouseKeys+RepeatKeys; };
  };
  xkb_symbols "small" {
    name[group1] = "English";
    name[group2] = "Second";
    key <ESC> { [ Escape ] };
    key <AE01> { [ 1, exclam ], [ 2, at ] };
    key <AE02> { type = "ALPHABETIC", repeat = No, [ q, Q ] };
    key <LFSH> { [ Shift_L ] };
    key <CAPS> { locks = yes, [ Caps_Lock ] };
    key <RALT> { virtualMods = LevelThree, groupsClamp, [ ISO_Level3_Shift ] };
    key <KP1> { groupsRedirect = Group1, type = "TWO_LEVEL", symbols[Group1] = [ KP_End, KP_1 ], actions[Group1] = [ RedirectKey(key=<ESC>,clearMods=Shift), MovePtr(x=-1,y=+2) ] };
    key <DUP> { overlay1 = <ESC>, [ a ] };
    modifier_map Shift { <LFSH> };
    modifier_map Lock { <CAPS> };
    modifier_map Mod5 { <RALT> };
  };
  xkb_geometry "small" {
    width = 100; height = 50.5;
    baseColor = "white"; labelColor = "black";
    shape "NORM" { cornerRadius = 1, { [18, 18] }, { [2, 1], [16, 16] } };
    shape "ONE" { { [10, 10] } };
    section "Keys" { top = 2; left = 3; row { top = 1; keys { <ESC>, { <AE01>, "ONE", 2 }, { <AE02>, color = "red" }, <LFSH> }; }; 
       overlay "O" { <ESC> = <AE02> }; };
    solid "Panel" { shape = "ONE"; color = "red"; left = 1; top = 2; };
    text "Label" { left = 5; top = 3.5; text = "hi\tthere"; };
  };
};
)";

// Cuts one written section out of a document, from its head to its closing line, or returns "" if
// the head is not there.
std::string section(const std::string& doc, const std::string& head) {
    const size_t at = doc.find(head);
    if (at == std::string::npos) return "";
    // The closing pattern is 4 characters long, hence the + 4. It demands the brace right after a
    // newline, so the indented "    };" of a nested block does not end the section early.
    return doc.substr(at, doc.find("\n};\n", at) + 4 - at);
}

// The first line where two dumps of a part differ, or "" when they are equal.
std::string firstDifference(const xkbtest::Lines& a, const xkbtest::Lines& b) {
    // Runs to the end of the longer dump and puts "(none)" for a missing line, so a difference in
    // length alone is reported too.
    for (size_t i = 0; i < a.size() || i < b.size(); ++i) {
        const std::string x = i < a.size() ? a[i] : "(none)", y = i < b.size() ? b[i] : "(none)";
        if (x != y) return "line " + std::to_string(i) + ": " + x + " | " + y;
    }
    return "";
}

// What the compiler itself normalises when it reads keymap source, applied to both
// sides: section names lose "+" and ":" (both become "_"); the map entries of a type
// are a set, in whatever order the compiler keeps them, and one that selects the
// first level and preserves nothing may be dropped; a key whose groups all hold
// the same type and symbols is kept with one group.
xkbtest::Dump normalised(xkbtest::Dump d) {
    // For example, "pc+us+inet(evdev)" becomes "pc_us_inet(evdev)" and "ru:2" becomes "ru_2".
    // Lines for group names are skipped because their text is kept as it is.
    for (std::string& l : d["names"])
        if (l.rfind("group ", 0) != 0)
            for (char& c : l)
                if (c == '+' || c == ':') c = '_';
    xkbtest::Lines types, entries;
    // Sorts the entries gathered for the current type and appends them. It has to run before each
    // line that is not an entry, or entries would move into the next type.
    auto flush = [&] {
        std::sort(entries.begin(), entries.end());
        types.insert(types.end(), entries.begin(), entries.end());
        entries.clear();
    };
    // This refers to the list inside d, so the new list is built apart and assigned only after the
    // loop.
    const xkbtest::Lines& in = d["types"];
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i].rfind("  entry", 0) == 0) {
            std::string e = in[i];
            // A preserve line belongs to the entry just before it. Both are joined into one string
            // and the second is skipped, so that sorting can't part them.
            if (i + 1 < in.size() && in[i + 1].rfind("  preserve", 0) == 0) e += " /" + in[++i];
            // An entry that selects the first level and preserves nothing changes nothing.
            const bool noop = e.rfind("  entry level=0 ", 0) == 0 &&
                              (e.find(" /") == std::string::npos || e.find("preserve real=00 vmods=0000") != std::string::npos);
            // Levels count from 0 here, so level=0 is Level1. In the small keymap, KEYPAD maps
            // Shift+NumLock to Level1 and that entry is left out; ALPHABETIC maps Lock to Level2
            // and preserves Lock, so it stays.
            if (!noop) entries.push_back(e);
            continue;
        }
        flush();
        types.push_back(in[i]);
    }
    // The last type has no line after it to trigger this, so its entries are flushed by hand.
    flush();
    d["types"] = types;
    for (std::string& l : d["symbols"]) {
        unsigned key, gi, width;
        int used = 0;
        // %n stores how far the text was read but does not count as a conversion, so a full match
        // returns 3. The low four bits of gi are the number of groups; with fewer than two there
        // is nothing to fold.
        if (sscanf(l.c_str(), "key %u gi=%x w=%u kt=%n", &key, &gi, &width, &used) != 3 || (gi & 0x0f) < 2) continue;
        const size_t symsAt = l.find(" syms:");
        std::vector<std::string> kt, syms;
        std::string item;
        for (char c : l.substr(size_t(used), symsAt - size_t(used))) {
            // Only a comma completes an item, which fits the dump: every type name, the last
            // included, is followed by one.
            if (c == ',') { kt.push_back(item); item.clear(); } else { item += c; }
        }
        // Skips the 6 characters of " syms:"; the symbols after it are separated by blanks.
        std::istringstream rest(l.substr(symsAt + 6));
        while (rest >> item) syms.push_back(item);
        const unsigned groups = gi & 0x0f;
        // The symbols form one flat list in which group g starts at g * width. Checking both
        // counts first keeps the comparisons below inside the lists, and a line of another form is
        // left unchanged. With 2 groups of width 2, symbols a A a A fold to a A, provided that
        // both types match.
        bool same = kt.size() == groups && syms.size() == groups * width;
        for (unsigned g = 1; same && g < groups; ++g)
            same = kt[g] == kt[0] && std::equal(syms.begin(), syms.begin() + width, syms.begin() + g * width);
        if (!same) continue;
        // The group count becomes 1 while the upper four bits of gi are kept, so 82 turns into 81.
        // The rest repeats the dump's own format, because the line is compared as text with one
        // that may never have been folded.
        std::string one = xkbtest::fmt("key %u gi=%02x w=%u kt=%s, syms:", key, (gi & 0xf0) | 1, width, kt[0].c_str());
        for (unsigned s = 0; s < width; ++s) one += " " + syms[s];
        l = one;
    }
    return d;
}

// Compares two dumps part by part and reports only the first differing line of each part.
void expectSameDump(const xkbtest::Dump& want, const xkbtest::Dump& got, const std::string& what) {
    for (const auto& [part, lines] : want) {
        // Two empty parts would be equal without proving anything, so an empty one counts as a
        // failure.
        EXPECT_FALSE(lines.empty()) << what << ": " << part;
        EXPECT_EQ(firstDifference(lines, got.count(part) ? got.at(part) : xkbtest::Lines{}), "") << what << ": " << part;
    }
    // The loop visits only the parts of want; comparing the sizes catches a part that exists in
    // got alone.
    EXPECT_EQ(got.size(), want.size()) << what;
}

// Every section of the description written from it (no names), compiled again and
// loaded: the same description comes back.
void expectRoundTrip(const XkbDescPtr xkb, const std::string& what) {
    // Without any names, each section has to come from the description.
    Names n(nullptr, nullptr, nullptr, nullptr, nullptr);
    Bool ok = FALSE;
    const std::string doc = written([&](FILE* f) { ok = XkbWriteXKBKeymapForNames(f, &n.rec, xkb, 0x7f, 0x57); });
    // ASSERT leaves only this helper, so a calling test goes on with its next step after a
    // failure.
    ASSERT_TRUE(ok) << what;
    // The newline in front means the keyword stands in the first column, as in a written section.
    // Include statements are indented by four spaces and would not match.
    for (const char* head : {"xkb_keycodes ", "xkb_types ", "xkb_compatibility ", "xkb_symbols ", "xkb_geometry "})
        EXPECT_NE(doc.find(std::string("\n") + head), std::string::npos) << what << ": " << head;
    Bytes again;
    ASSERT_EQ(compileText(doc, &again, 0), 0) << what << "\n" << doc;
    Desc d = load(again);
    ASSERT_EQ(d.mask & 0x7f, 0x7fu) << what;
    // Both sides are normalised, because the compiler may have changed the text when it read it
    // the second time.
    expectSameDump(normalised(xkbtest::dumpDesc(xkb)), normalised(xkbtest::dumpDesc(d.xkb)), what);
}

// Checks the exact spelling and spacing of each section with a keymap small enough to predict,
// then sends the same description through the full round trip.
TEST_F(XkbWrite, SectionLayouts) {
    Bytes xkm;
    ASSERT_EQ(compileText(kSmallKeymap, &xkm), 0);
    Desc d = load(xkm);
    ASSERT_EQ(d.mask & 0x7f, 0x7fu);
    Names n(nullptr, nullptr, nullptr, nullptr, nullptr);
    const std::string doc = written([&](FILE* f) { XkbWriteXKBKeymapForNames(f, &n.rec, d.xkb, 0x7f, 0x57); });
    // Each fragment is looked up on its own, so their order is not checked, but within a fragment
    // every space counts. Key names are filled to four characters in front, which is why <ESC> has
    // one more space than <AE01>. Symbols given by name in the source come back as numbers:
    // Shift_L is expected as 0xffe1.
    const struct {
        const char* head;
        std::vector<std::string> lines;
    } expected[] = {
        {"xkb_keycodes \"small\" {\n",
         {"    minimum = 8;\n    maximum = 20;\n     <ESC> = 9;\n    <AE01> = 10;\n",
          "    alternate <AE01> = 17;\n    indicator 1 = \"Caps Lock\";\n    virtual indicator 4 = \"Extra\";\n    alias <ESCP> =  <ESC>;\n};\n"}},
        {"xkb_types \"small\" {\n\n",
         {"    virtual_modifiers NumLock,LevelThree;\n\n",
          "    type \"ALPHABETIC\" {\n        modifiers= Shift+Lock;\n        map[Shift]= Level2;\n"
          "        map[Lock]= Level2;\n        preserve[Lock]= Lock;\n        level_name[Level1]= \"Base\";\n"
          "        level_name[Level2]= \"Caps\";\n    };\n"}},
        {"xkb_compatibility \"small\" {\n\n",
         {"    interpret.useModMapMods= AnyLevel;\n    interpret.repeat= FALSE;\n    interpret.locking= FALSE;\n",
          "    interpret 0xffe1+AnyOf(all) {\n        useModMapMods=level1;\n"
          "        action= SetMods(modifiers=modMapMods,clearLocks);\n    };\n",
          "    interpret 0xfe03+AnyOf(all) {\n        virtualModifier= LevelThree;\n",
          "    interpret 0xffe5+AnyOfOrNone(all) {\n        locking= TRUE;\n",
          "    group 2 = Mod5+LevelThree;\n",
          "    indicator \"Caps Lock\" {\n        !allowExplicit;\n        whichModState= locked;\n"
          "        modifiers= Lock;\n    };\n",
          "    indicator \"Extra\" {\n        groups= 0x02;\n        controls= repeatKeys+mouseKeys;\n    };\n"}},
        {"xkb_symbols \"small\" {\n\n",
         {"    name[group1]=\"English\";\n    name[group2]=\"Second\";\n\n",
          "    key  <ESC> {         [          0xff1b ] };\n",
          "    key <AE01> {\n        symbols[Group1]= [            0x31,            0x21 ],\n"
          "        symbols[Group2]= [            0x32,            0x40 ]\n    };\n",
          "    key <AE02> {\n        type= \"ALPHABETIC\",\n        repeat= No,\n",
          "    key <CAPS> {\n        lock= TRUE,\n",
          "    key <RALT> {\n        groupsClamp,         [          0xfe03 ] };\n",
          "    key  <KP1> {\n        type= \"TWO_LEVEL\",\n        groupsRedirect= Group1,\n"
          "        symbols[Group1]= [          0xff9c,          0xffb1 ],\n"
          "        actions[Group1]= [ RedirectKey(key=<ESC>,clearMods= Shift), MovePtr(x=-1,y=+2) ]\n    };\n",
          "    key  <DUP> {\n        overlay1= <ESC>,\n",
          "    modifier_map Shift { <LFSH> };\n    modifier_map Lock { <CAPS> };\n    modifier_map Mod5 { <RALT> };\n"
          "};\n"}},
        {"xkb_geometry \"small\" {\n\n",
         {"    width=       100;\n    height=      50.5;\n\n    baseColor=   \"white\";\n    labelColor=  \"black\";\n",
          "    shape \"NORM\" {\n        corner= 1,\n        { [  18,  18 ] },\n        { [   2,   1 ], [  16,  16 ] }\n"
          "    };\n    shape \"ONE\" { { [  10,  10 ] } };\n",
          "    section \"Keys\" {\n        key.color= \"white\";\n        priority=  0;\n        top=       2;\n",
          "            keys {\n                {  <ESC>, \"NORM\",   0 }, { <AE01>, \"ONE\",   2 },\n"
          "                { <AE02>, \"NORM\",   0, color=\"red\" },\n                { <LFSH>, \"NORM\",   0 }\n"
          "            };\n",
          "        overlay \"O\" {\n             <ESC>=<AE02>\n        };\n    }; // End of \"Keys\" section\n\n",
          "    solid \"Panel\" {\n        top=      2;\n        left=     1;\n        priority= 1;\n"
          "        color= \"red\";\n        shape= \"ONE\";\n    };\n",
          "        text=  \"hi\\tthere\";\n    };\n};\n"}},
    };
    for (const auto& e : expected) {
        // Searching only within the one section keeps a fragment from being satisfied by similar
        // text elsewhere in the document.
        const std::string text = section(doc, e.head);
        ASSERT_FALSE(text.empty()) << e.head << "\n" << doc;
        for (const std::string& l : e.lines) EXPECT_NE(text.find(l), std::string::npos) << l << "\nin\n" << text;
    }
    expectRoundTrip(d.xkb, "small keymap");
}

// Colour and shape indexes are set beyond the tables they point into. The writer must leave out
// the attribute it can't look up and still write the rest of the key or doodad.
TEST_F(XkbWrite, GeometryIndexesPastTheirTables) {
    Bytes xkm;
    ASSERT_EQ(compileText(kSmallKeymap, &xkm), 0);
    // A private copy, since the geometry is altered below and the suite's shared description must
    // stay as it was.
    Desc d = load(xkm);
    XkbGeometryPtr geom = d.xkb->geom;
    ASSERT_NE(geom, nullptr);
    // The checks on the counts come before the direct indexing, so a keymap edited later fails
    // here and does not send the test past an array.
    ASSERT_EQ(geom->num_sections, 1);
    XkbRowRec& row = geom->sections[0].rows[0];
    ASSERT_EQ(row.num_keys, 4);
    row.keys[0].color_ndx = 200;  // also the section's default key colour
    // Key 1 is <AE01>: without a known shape its name is left out, and the gap of 2 follows the
    // key directly.
    row.keys[1].shape_ndx = 200;
    // 201 differs from the section default of 200, so the colour would normally be written. It has
    // no table entry either, so <AE02> is expected without one.
    row.keys[2].color_ndx = 201;
    ASSERT_EQ(geom->num_doodads, 2);
    // The first doodad is the solid "Panel"; with both indexes unknown, only its top, left and
    // priority remain in the expected text.
    geom->doodads[0].shape.color_ndx = 99;
    geom->doodads[0].shape.shape_ndx = 99;
    const std::string text = written([&](FILE* f) { XkbWriteXKBGeometry(f, d.xkb, nullptr); });
    // The default key colour is taken from the first key, whose index is now unknown, so the whole
    // line is left out.
    EXPECT_EQ(text.find("key.color"), std::string::npos) << text;
    // The other keys' colour (index 0) now differs from the unknown default and is written.
    EXPECT_NE(text.find("                {  <ESC>, \"NORM\",   0 },\n                { <AE01>,   2, color=\"white\" },\n"
                        "                { <AE02>, \"NORM\",   0 },\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("    solid \"Panel\" {\n        top=      2;\n        left=     1;\n        priority= 1;\n    };\n"),
              std::string::npos)
        << text;
}

// Component names as the evdev rules give them for the loader tests' sweep: layouts
// with dead keys, four groups with a group switch, an option, another compat map and
// geometries with overlays and every doodad kind.
struct Components {
    // There is no field for the types component because the tests using this table always pass
    // "complete" for it.
    const char *keycodes, *compat, *symbols, *geometry;
};
// In a symbols name, ":2" puts that layout into group 2, so the row with four layouts fills groups
// 1 to 4. It also brings in the ":" that normalised has to replace in section names.
const Components kSweep[] = {
    {"evdev+aliases(qwerty)", "complete", "pc+us+inet(evdev)", "pc(pc105)"},
    {"evdev+aliases(qwertz)", "complete", "pc+de(nodeadkeys)+inet(evdev)", "pc(pc105)"},
    {"evdev+aliases(azerty)", "complete", "pc+fr+inet(evdev)", "pc(pc105)"},
    {"evdev+aliases(qwerty)", "complete", "pc+ru+inet(evdev)", "pc(pc104)"},
    {"evdev+aliases(qwerty)", "complete", "pc+us+ru:2+de:3+fr:4+inet(evdev)+group(alt_shift_toggle)", "pc(pc105)"},
    {"evdev+aliases(qwerty)", "complete", "pc+us+inet(evdev)+ctrl(nocaps)", "pc(pc105)"},
    {"evdev+aliases(qwerty)", "complete+japan", "pc+jp+inet(evdev)", "pc(pc86)"},
    {"evdev+aliases(qwerty)", "complete", "pc+us+inet(evdev)", "kinesis(model100)"},
    {"evdev+aliases(qwerty)", "complete", "pc+us+inet(evdev)", "everex(STEPnote)"},
    {"evdev+aliases(qwerty)", "complete", "pc+gb+inet(evdev)", "teck(teck227)"},
    {"evdev+aliases(qwerty)", "complete", "pc+us+inet(evdev)", "winbook(XP5)"},
};

// Every combination goes through two kinds of check: all five sections written from the
// description at once, then each section alone among four includes. The second kind shows which
// writer is at fault, and that its output fits beside the installed data.
TEST_F(XkbWrite, SweepKeymapsSurviveTheCompiler) {
    for (const Components& c : kSweep) {
        const std::string what = std::string(c.symbols) + " " + c.geometry;
        Desc d = compileNames(c.keycodes, "complete", c.compat, c.symbols, c.geometry);
        ASSERT_EQ(d.mask & 0x7f, 0x7fu) << what;
        expectRoundTrip(d.xkb, what);
        // Each section alone, from the description, in place of its include.
        const struct {
            const char* head;
            Names names;
        } one[] = {
            {"xkb_keycodes ", {nullptr, "complete", c.compat, c.symbols, c.geometry}},
            {"xkb_types ", {c.keycodes, nullptr, c.compat, c.symbols, c.geometry}},
            {"xkb_compatibility ", {c.keycodes, "complete", nullptr, c.symbols, c.geometry}},
            {"xkb_symbols ", {c.keycodes, "complete", c.compat, nullptr, c.geometry}},
            {"xkb_geometry ", {c.keycodes, "complete", c.compat, c.symbols, nullptr}},
        };
        // Computed once per keymap, since each of the five documents has to lead back to the same
        // description.
        const xkbtest::Dump want = normalised(xkbtest::dumpDesc(d.xkb));
        for (const auto& o : one) {
            // The loop variable is const and the writer wants a pointer it can write through, so
            // it gets a shallow copy. The strings still belong to o.names and must outlive the
            // call.
            XkbComponentNamesRec rec = o.names.rec;
            const std::string doc = written([&](FILE* f) { XkbWriteXKBKeymapForNames(f, &rec, d.xkb, 0x7f, 0x57); });
            EXPECT_NE(doc.find(std::string("\n") + o.head), std::string::npos) << what << " " << o.head;
            Bytes again;
            ASSERT_EQ(compileText(doc, &again, 0), 0) << what << " " << o.head;
            Desc back = load(again);
            expectSameDump(want, normalised(xkbtest::dumpDesc(back.xkb)), what + " " + o.head);
        }
    }
}

// ---- against the compiler's own writer ----

// Lines with white space collapsed, grouped by section word ("types", "symbols", ...).
// Keysym names in the symbols section and in interpretations become their values,
// as we write them.
std::map<std::string, xkbtest::Lines> sectionLines(const std::string& text) {
    // Keyed by the section word without its "xkb_" prefix, with the lines in the order they were
    // read, which the caller compares too.
    std::map<std::string, xkbtest::Lines> out;
    std::istringstream in(text);
    std::string raw, current;
    // Numbers and NoSymbol pass unchanged, and "exclam" becomes "0x21". A name the library does
    // not know gives 0 and is kept as it is, so it shows up as a difference and is not lost.
    auto keysym = [](const std::string& name) {
        if (name == "NoSymbol" || name.rfind("0x", 0) == 0) return name;
        const xkb_keysym_t ks = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS);
        return ks ? xkbtest::fmt("0x%x", ks) : name;
    };
    while (std::getline(in, raw)) {
        std::string line;
        std::istringstream words(raw);
        // Reading word by word drops the indentation and turns each run of blanks into one space,
        // so column widths don't matter in this comparison.
        for (std::string w; words >> w;) line += (line.empty() ? "" : " ") + w;
        if (line.empty()) continue;
        // A section head sets the current word: in `xkb_types "small" {` the first space is at 9,
        // so 5 characters from position 4 give "types". The outer xkb_keymap line is not a
        // section.
        if (line.rfind("xkb_", 0) == 0 && line != "xkb_keymap \"default\" {" && line.rfind("xkb_keymap", 0) != 0) {
            current = line.substr(4, line.find(' ') - 4);
            continue;
        }
        // Text outside the sections, such as the keymap's own opening and closing lines, is
        // ignored.
        if (current.empty()) continue;
        // Collapsing has removed the indentation, so the raw line decides: a "};" in the first
        // column ends the section, an indented one is content and is kept.
        if (line == "};" && raw.rfind("};", 0) == 0) {
            current.clear();
            continue;
        }
        if (current == "compatibility" && line.rfind("interpret ", 0) == 0 && line.find('+') != std::string::npos) {
            // 10 is the length of "interpret ", so the text up to the plus sign is the symbol:
            // "Shift_L+AnyOf(all)" becomes "0xffe1+AnyOf(all)". "Any" stands for every symbol and
            // is not a keysym name.
            const size_t plus = line.find('+', 10);
            const std::string sym = line.substr(10, plus - 10);
            if (sym != "Any") line = "interpret " + keysym(sym) + line.substr(plus);
        }
        if (current == "symbols") {
            // Symbol lists only: action lists hold commas inside their texts.
            for (size_t open = line.find("[ "); open != std::string::npos && line.find("actions[") == std::string::npos;
                 open = line.find("[ ", open + 1)) {
                // The opening pattern includes a space, so "[Group1]" is not taken for a list. "[
                // 1, exclam ]" becomes "[ 0x31, 0x21 ]", and the search then goes on behind this
                // bracket, since one line may hold several lists.
                const size_t close = line.find(" ]", open);
                if (close == std::string::npos) break;
                std::string list = line.substr(open + 2, close - open - 2), conv;
                std::istringstream items(list);
                for (std::string item; std::getline(items, item, ',');) {
                    while (!item.empty() && item.front() == ' ') item.erase(0, 1);
                    conv += (conv.empty() ? "" : ", ") + keysym(item);
                }
                line = line.substr(0, open + 2) + conv + line.substr(close);
            }
        }
        out[current].push_back(line);
    }
    return out;
}

std::string writeTemp(const Bytes& bytes) {
    // mkstemps fills in the X's and is told that the last 4 characters, ".xkm", are a fixed
    // ending. The two have to change together.
    char path[] = "/tmp/xkb-write-XXXXXX.xkm";
    const int fd = mkstemps(path, 4);
    if (fd < 0) return "";
    // After a short write the path is turned into an empty string, which tells the caller that
    // there is no usable file; the descriptor is closed either way.
    if (write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) path[0] = '\0';
    close(fd);
    return path;
}

// Has the compiler turn a compiled keymap back into source. Any failure gives an empty string,
// which the caller notices through its check on the number of lines.
std::string compilerText(const Bytes& xkm) {
    const std::string in = writeTemp(xkm);
    const std::string out = in + ".xkb";
    std::string text;
    // The test for an empty path comes first, so no command is run without an input file.
    if (!in.empty() && system(("xkbcomp -w 0 -xkb " + in + " " + out).c_str()) == 0) {
        std::ifstream f(out);
        text.assign(std::istreambuf_iterator<char>(f), {});
    }
    unlink(in.c_str());
    unlink(out.c_str());
    return text;
}

// Where our spelling differs from the compiler's own writer, ours holds; these are
// the only differences.
std::string inOurSpelling(std::string line) {
    // The entry for "lock" is separate because that line ends in a comma, while the general ones
    // expect a semicolon. Each entry is replaced at its first place in a line only.
    const struct {
        const char *theirs, *ours;
    } spellings[] = {
        {"= False;", "= FALSE;"},
        {"= True;", "= TRUE;"},
        {"lock= True,", "lock= TRUE,"},
    };
    for (const auto& s : spellings) {
        const size_t at = line.find(s.theirs);
        if (at != std::string::npos) line.replace(at, strlen(s.theirs), s.ours);
    }
    return line;
}

// Writes each compiled keymap as source twice, once by our writer from the loaded description and
// once by the compiler, and requires the same lines in the same order in all five sections.
TEST_F(XkbWrite, SameLinesAsTheCompilersWriter) {
    // The small keymap (behaviours, explicit parts, actions, every doodad kind used) and the sweep.
    std::vector<std::pair<std::string, Bytes>> keymaps(1);
    keymaps[0].first = "small keymap";
    ASSERT_EQ(compileText(kSmallKeymap, &keymaps[0].second), 0);
    for (const Components& c : kSweep) {
        Names n(c.keycodes, "complete", c.compat, c.symbols, c.geometry);
        // The includes serve only to obtain the compiled bytes; both texts compared below start
        // from those bytes.
        const std::string doc = written([&](FILE* f) { XkbWriteXKBKeymapForNames(f, &n.rec, nullptr, 0x7f, 0); });
        keymaps.emplace_back(std::string(c.symbols) + " " + c.geometry, Bytes{});
        ASSERT_EQ(compileText(doc, &keymaps.back().second), 0);
    }
    for (const auto& [what, xkm] : keymaps) {
        Desc d = load(xkm);
        Names none(nullptr, nullptr, nullptr, nullptr, nullptr);
        // No names are given, so all sections come from the description and can be set against the
        // compiler's full text.
        const auto ours = sectionLines(written([&](FILE* f) { XkbWriteXKBKeymapForNames(f, &none.rec, d.xkb, 0x7f, 0); }));
        auto theirs = sectionLines(compilerText(xkm));
        for (auto& [word, lines] : theirs)
            for (std::string& l : lines) l = inOurSpelling(l);
        for (const char* word : {"keycodes", "types", "compatibility", "symbols", "geometry"}) {
            ASSERT_TRUE(ours.count(word)) << what << " " << word;
            const xkbtest::Lines& a = ours.at(word);
            const xkbtest::Lines& b = theirs.count(word) ? theirs.at(word) : xkbtest::Lines{};
            // A section with hardly any lines means that the conversion or the splitting failed,
            // which this reports more plainly than a long list of differences.
            EXPECT_GT(b.size(), 5u) << what << " " << word;
            // Multisets keep how often a line occurs, which matters for repeated lines such as
            // "};". The loops go over plain sets so that each differing line is listed once per
            // side. A line found twice in ours and once in theirs appears under both headings.
            std::multiset<std::string> sa(a.begin(), a.end()), sb(b.begin(), b.end());
            std::string msg;
            for (const auto& l : std::set<std::string>(a.begin(), a.end()))
                if (sb.count(l) != sa.count(l)) msg += "  ours:   " + l + "\n";
            for (const auto& l : std::set<std::string>(b.begin(), b.end()))
                if (sa.count(l) != sb.count(l)) msg += "  theirs: " + l + "\n";
            EXPECT_EQ(msg, "") << what << " " << word;
            // And in the same order.
            if (msg.empty()) {
                // Checked only when both sides hold the same lines; otherwise the first difference
                // would just repeat what msg already says.
                EXPECT_EQ(firstDifference(a, b), "") << what << " " << word;
            }
        }
    }
}

}  // namespace

// The keymap source writer with xkbcomp and xkb-data: the include document of a
// rules-based compile, the header and refusal rules, sections written from a loaded
// description in place of their include statement, and the section layouts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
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
    XkbComponentNamesRec rec{};
    Names(const char* kc, const char* t, const char* c, const char* s, const char* g) {
        rec.keycodes = kc ? strdup(kc) : nullptr;
        rec.types = t ? strdup(t) : nullptr;
        rec.compat = c ? strdup(c) : nullptr;
        rec.symbols = s ? strdup(s) : nullptr;
        rec.geometry = g ? strdup(g) : nullptr;
    }
    ~Names() {
        free(rec.keycodes);
        free(rec.types);
        free(rec.compat);
        free(rec.symbols);
        free(rec.geometry);
    }
    Names(const Names&) = delete;
};

// What a writer puts on a stream.
std::string written(const std::function<void(FILE*)>& write) {
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    write(f);
    fclose(f);
    std::string s(buf, len);
    free(buf);
    return s;
}

Bytes readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Feeds the text to the compiler on its standard input, as the keymap compile does.
// Returns the exit status; *xkm gets the compiled file.
int compileText(const std::string& text, Bytes* xkm = nullptr, int warn = 1) {
    char dir[] = "/tmp/xkb-write-XXXXXX";
    if (!mkdtemp(dir)) return -1;
    const std::string out = std::string(dir) + "/out.xkm";
    const std::string cmd = "xkbcomp -w " + std::to_string(warn) + " -R/usr/share/X11/xkb -xkm - " + out +
                            " 2>" + dir + "/log";
    FILE* p = popen(cmd.c_str(), "w");
    if (!p) return -1;
    fwrite(text.data(), 1, text.size(), p);
    const int status = pclose(p);
    if (xkm) *xkm = readAll(out);
    unlink(out.c_str());
    unlink((std::string(dir) + "/log").c_str());
    rmdir(dir);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Desc {
    XkbDescPtr xkb = nullptr;
    unsigned mask = 0;
    Desc() = default;
    Desc(const Desc&) = delete;
    Desc(Desc&& o) noexcept : xkb(o.xkb), mask(o.mask) { o.xkb = nullptr; }
    ~Desc() { SrvXkbFreeKeyboard(xkb, 0); }
};

Desc load(const Bytes& bytes) {
    Desc d;
    FILE* f = fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "rb");
    if (!f) return d;
    d.mask = XkmReadStream(f, 0, &d.xkb);
    fclose(f);
    return d;
}

// A description compiled from component names.
Desc compileNames(const char* kc, const char* t, const char* c, const char* s, const char* g) {
    Names n(kc, t, c, s, g);
    const std::string doc = written([&](FILE* f) { XkbWriteXKBKeymapForNames(f, &n.rec, nullptr, 0x7f, 0); });
    Bytes xkm;
    EXPECT_EQ(compileText(doc, &xkm), 0) << doc;
    return load(xkm);
}

const char kRulesDocument[] =
    "xkb_keymap \"default\" {\n"
    "    xkb_keycodes             { include \"evdev+aliases(qwerty)\" };\n"
    "    xkb_types                { include \"complete\" };\n"
    "    xkb_compatibility        { include \"complete\" };\n"
    "    xkb_symbols              { include \"pc+us+inet(evdev)\" };\n"
    "    xkb_geometry             { include \"pc(pc105)\" };\n"
    "};\n";

class XkbWrite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        InitAtoms();
        full = new Desc(compileNames("evdev+aliases(qwerty)", "complete", "complete", "pc+us+inet(evdev)", "pc(pc105)"));
    }
    static void TearDownTestSuite() {
        delete full;
        full = nullptr;
    }
    static Desc* full;
};
Desc* XkbWrite::full = nullptr;

TEST_F(XkbWrite, RulesPathDocumentIsFiveIncludes) {
    ASSERT_NE(full->xkb, nullptr);
    ASSERT_EQ(full->mask & 0x7f, 0x7fu);
    XkbDescPtr empty = static_cast<XkbDescPtr>(calloc(1, sizeof(XkbDescRec)));
    struct {
        const char* what;
        XkbDescPtr xkb;
    } cases[] = {{"full description", full->xkb}, {"empty description", empty}, {"no description", nullptr}};
    for (const auto& c : cases) {
        Names n("evdev+aliases(qwerty)", "complete", "complete", "pc+us+inet(evdev)", "pc(pc105)");
        Bool ok = FALSE;
        const std::string doc = written([&](FILE* f) { ok = XkbWriteXKBKeymapForNames(f, &n.rec, c.xkb, 0x7f, 0x57); });
        EXPECT_TRUE(ok) << c.what;
        EXPECT_EQ(doc, kRulesDocument) << c.what;
    }
    SrvXkbFreeKeyboard(empty, 0);
    EXPECT_EQ(compileText(kRulesDocument), 0);
}

TEST_F(XkbWrite, DocumentRules) {
    // A description whose names record holds recorded names but nothing else.
    XkbDescPtr named = static_cast<XkbDescPtr>(calloc(1, sizeof(XkbDescRec)));
    named->names = static_cast<XkbNamesPtr>(calloc(1, sizeof(XkbNamesRec)));
    named->names->types = MakeAtom("basic", 5, TRUE);
    named->names->symbols = MakeAtom("pc+de", 5, TRUE);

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
        Names n(c.kc, c.t, c.c, c.s, c.g);
        Bool ok = !c.ok;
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
    written([&](FILE* f) { XkbWriteXKBKeymapForNames(f, &n.rec, named, 0x01, 0x01); });
    ASSERT_NE(n.rec.types, nullptr);
    EXPECT_STREQ(n.rec.types, "basic");
    // Every default that is not implemented says so.
    Names d(nullptr, nullptr, nullptr, nullptr, nullptr);
    named->names->types = 0;
    testing::internal::CaptureStderr();
    written([&](FILE* f) { XkbWriteXKBKeymapForNames(f, &d.rec, named, 0x17, 0); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Default symbols not implemented yet!\nDefault types not implemented yet!\n"
              "Default interps not implemented yet!\n");
    SrvXkbFreeKeyboard(named, 0);
}

TEST_F(XkbWrite, IncompleteSymbolsAreWrittenFromTheDescription) {
    Names n("evdev+aliases(qwerty)", "complete", "complete", "+us", "pc(pc105)");
    Bool ok = FALSE;
    const std::string doc = written([&](FILE* f) { ok = XkbWriteXKBKeymapForNames(f, &n.rec, full->xkb, 0x7f, 0x57); });
    ASSERT_TRUE(ok);
    EXPECT_EQ(doc.find("xkb_symbols              {"), std::string::npos);
    const size_t at = doc.find("xkb_symbols \"pc+us+inet(evdev)\" {\n\n");
    ASSERT_NE(at, std::string::npos) << doc;
    const size_t end = doc.find("    include \"+us\"\n};\n\n", at);
    EXPECT_NE(end, std::string::npos);
    // A simple key: one line, each symbol right-aligned in 15 columns.
    const std::string simple = "    key <AE01> {         [ " + std::string(11, ' ') + "0x31, " + std::string(11, ' ') + "0x21 ] };\n";
    EXPECT_NE(doc.find(simple, at), std::string::npos);
    EXPECT_LT(doc.find("    xkb_compatibility        { include \"complete\" };\n"), at);
    EXPECT_GT(doc.find("    xkb_geometry             { include \"pc(pc105)\" };\n"), end);
    EXPECT_EQ(compileText(doc), 0) << doc;
}

TEST_F(XkbWrite, SectionWritersNeedTheirParts) {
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
        Bool ok = TRUE;
        EXPECT_EQ(written([&](FILE* f) { ok = w.write(f, &bare, "x"); }), "") << w.what;
        EXPECT_FALSE(ok) << w.what;
        EXPECT_EQ(written([&](FILE* f) { ok = w.write(f, nullptr, "x"); }), "") << w.what;
    }
    EXPECT_EQ(written([](FILE* f) { _AddIncl(f, "%"); }), "");
    EXPECT_EQ(written([](FILE* f) { _AddIncl(f, nullptr); }), "");
    EXPECT_EQ(written([](FILE* f) { _AddIncl(f, "+us"); }), "    include \"+us\"\n");
    EXPECT_EQ(written([](FILE* f) { XkbWriteSectionFromName(f, "compatibility", "complete"); }),
              "    xkb_compatibility        { include \"complete\" };\n");
}

}  // namespace

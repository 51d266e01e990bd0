// The compiled keymap loader over files made by editing xkbcomp's output: the table
// of contents and section header rules, each section reader's edge cases, files that
// would make an inconsistent description (more than four groups, type choices without
// the canonical types, types with more levels than a key's width, a symbol table past
// its 16-bit counts), and truncation at every section boundary.  Every loaded
// description is read through like its users do (fuzz/xkb_walk.h) under ASan.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "../../fuzz/xkb_walk.h"
#include "input/xkb/xkb_alloc.h"
#include "input/xkb/xkb_outdir.h"
#include "input/xkb/xkm_load.h"
#include "support/captured_log.h"
#include "xserver/include/atom.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kLongType(100, 'T');

// A small keymap: four canonical types and one with a 100-character name, an
// interpretation with a redirect action, one key per automatic type choice, a
// geometry with a section doodad and a keyboard doodad.
std::string keymapText() {
    return R"(xkb_keymap {
  xkb_keycodes "t" { minimum = 8; maximum = 255; <AAAA> = 38; <BBBB> = 56; <CCCC> = 255; <LFSH> = 50;
    <KP1> = 87; alias <ALIA> = <AAAA>; indicator 1 = "Caps Lock"; };
  xkb_types "t" { virtual_modifiers NumLock;
    type "ONE_LEVEL" { modifiers = none; level_name[Level1] = "Any"; };
    type "TWO_LEVEL" { modifiers = Shift; map[Shift] = Level2; level_name[Level1]="Base"; level_name[Level2]="Shift"; };
    type "ALPHABETIC" { modifiers = Shift+Lock; map[Shift] = Level2; map[Lock] = Level2; level_name[Level1]="Base"; level_name[Level2]="Caps"; };
    type "KEYPAD" { modifiers = Shift+NumLock; map[Shift] = Level2; map[NumLock] = Level2; level_name[Level1]="Base"; level_name[Level2]="Number"; };
    type ")" + kLongType + R"(" { modifiers = Shift+Lock; map[Shift]=Level2; map[Lock]=Level2; preserve[Lock] = Lock; level_name[Level1]="A"; level_name[Level2]="B"; };
  };
  xkb_compat "t" { virtual_modifiers NumLock;
    interpret Any+AnyOf(all) { action = SetMods(modifiers=modMapMods); };
    interpret a { action = RedirectKey(key=<BBBB>, mods=Shift); };
    group 2 = Shift;
    indicator "Caps Lock" { modifiers = Lock; };
  };
  xkb_symbols "t" { name[Group1] = "Test";
    key <AAAA> { [ a, A ] }; key <BBBB> { [ b ] }; key <CCCC> { type = ")" + kLongType + R"(", [ c, C ] };
    key <KP1> { [ KP_End, KP_1 ] }; key <LFSH> { [ Shift_L, Shift_L ] }; modifier_map Shift { <LFSH> };
  };
  xkb_geometry "t" { width = 100; height = 50; description = "Test"; baseColor = "white"; labelColor = "black";
    shape "NORM" { { [18,18] }, { [2,1], [16,16] } };
    section "S" { key.shape = "NORM"; row { keys { <AAAA>, <BBBB> }; };
      text "Label" { left = 5; top = 3; text = "hi"; }; };
    solid "Panel" { shape = "NORM"; color = "grey"; left = 1; top = 2; };
  };
};
)";
}

// The walk's sum goes here, so that its reads are not optimised away.
volatile unsigned walked;

Bytes readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes compile(const std::string& text) {
    char dir[] = "/tmp/xkm-fixture-XXXXXX";
    if (!mkdtemp(dir)) return {};
    const std::string src = std::string(dir) + "/k.xkb", out = std::string(dir) + "/k.xkm";
    std::ofstream(src) << text;
    const std::string cmd = "xkbcomp -w 0 -R/usr/share/X11/xkb -xkm " + src + " " + out;
    Bytes bytes = system(cmd.c_str()) == 0 ? readAll(out) : Bytes{};
    unlink(src.c_str());
    unlink(out.c_str());
    rmdir(dir);
    return bytes;
}

// ---- the file as sections, and back ----

struct Section {
    uint16_t type, format;
    Bytes body;  // after the 8-byte header
};

struct Xkm {
    uint8_t fileType = 0, minKC = 0, maxKC = 0;
    std::vector<Section> sections;  // in table-of-contents order

    Section& of(unsigned type) {
        for (Section& s : sections)
            if (s.type == type) return s;
        ADD_FAILURE() << "no section " << type;
        return sections.front();
    }
};

uint16_t get16(const Bytes& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
void put16(Bytes& b, size_t at, unsigned v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void add16(Bytes& b, unsigned v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void add32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void addCounted(Bytes& b, const std::string& s) {
    add16(b, unsigned(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    while ((2 + s.size()) % 4 != 0 && (b.size() % 4) != 0) b.push_back(0);
}
// Where the counted string at `at` ends.
size_t skipCounted(const Bytes& b, size_t at) {
    size_t len = get16(b, at);
    return at + 2 + len + (4 - (2 + len) % 4) % 4;
}

// Where key type `n`'s 8-byte record starts in a types section body.
size_t typeRecord(const Bytes& body, unsigned n) {
    size_t at = skipCounted(body, 0) + 4;
    for (unsigned i = 0; i < n; ++i) {
        const unsigned entries = body[at + 4], levelNames = body[at + 5], preserve = body[at + 6];
        at = skipCounted(body, at + 8 + 4 * entries);
        if (preserve) at += 4 * entries;
        for (unsigned l = 0; l < levelNames; ++l) at = skipCounted(body, at);
    }
    return at;
}

Xkm parse(const Bytes& f) {
    Xkm x;
    x.fileType = f[4];
    x.minKC = f[5];
    x.maxKC = f[6];
    for (unsigned i = 0; i < f[7]; ++i) {
        size_t e = 12 + 8 * i;
        uint16_t size = get16(f, e + 4), offset = get16(f, e + 6);
        x.sections.push_back({get16(f, e), get16(f, e + 2), Bytes(f.begin() + offset + 8, f.begin() + offset + size)});
    }
    return x;
}

// Writes the sections; `toc` lists the table entries as section indexes (all, in
// order, by default).  `present` of -1 is made from the sections.
Bytes build(const Xkm& x, std::vector<unsigned> toc = {}, int present = -1) {
    if (toc.empty())
        for (unsigned i = 0; i < x.sections.size(); ++i) toc.push_back(i);
    unsigned bits = 0;
    for (const Section& s : x.sections) bits |= 1u << s.type;
    Bytes f;
    add32(f, XkmMagic);
    f.push_back(x.fileType);
    f.push_back(x.minKC);
    f.push_back(x.maxKC);
    f.push_back(uint8_t(toc.size()));
    add16(f, present < 0 ? bits : unsigned(present));
    add16(f, 0);
    std::vector<size_t> offsets;
    size_t at = f.size() + 8 * toc.size();
    for (const Section& s : x.sections) {
        offsets.push_back(at);
        at += 8 + s.body.size();
    }
    auto header = [&](Bytes& to, unsigned i) {
        add16(to, x.sections[i].type);
        add16(to, x.sections[i].format);
        add16(to, unsigned(8 + x.sections[i].body.size()));
        add16(to, unsigned(offsets[i]));
    };
    for (unsigned i : toc) header(f, i);
    for (unsigned i = 0; i < x.sections.size(); ++i) {
        header(f, i);
        f.insert(f.end(), x.sections[i].body.begin(), x.sections[i].body.end());
    }
    return f;
}

// ---- loading ----

struct Loaded {
    unsigned mask = 0;
    XkbDescPtr xkb = nullptr;
    Loaded() = default;
    Loaded(const Loaded&) = delete;
    Loaded(Loaded&& o) noexcept : mask(o.mask), xkb(o.xkb) { o.xkb = nullptr; }
    ~Loaded() { SrvXkbFreeKeyboard(xkb, 0); }
    XkbDescRec* operator->() const { return xkb; }
};

// What every user of a description relies on: each group of a key names a type that
// exists and has no more levels than the key's width, and the key's symbols lie
// inside the used part of the table.
void expectConsistent(const XkbDescRec* xkb) {
    const XkbClientMapRec* map = xkb->map;
    if (!map || !map->key_sym_map) return;
    for (unsigned k = xkb->min_key_code; k <= xkb->max_key_code; ++k) {
        const int groups = XkbKeyNumGroups(xkb, k);
        ASSERT_LE(groups, XkbNumKbdGroups) << k;
        if (groups == 0) continue;
        EXPECT_LE(map->key_sym_map[k].offset + XkbKeyNumSyms(xkb, k), int(map->num_syms)) << k;
        for (int g = 0; g < groups; ++g) {
            ASSERT_LT(map->key_sym_map[k].kt_index[g], map->num_types) << k;
            EXPECT_LE(XkbKeyKeyType(xkb, k, g)->num_levels, XkbKeyGroupsWidth(xkb, k)) << k;
        }
    }
}

// Through the stream reader, as the fuzz target does.
Loaded loadBytes(const Bytes& bytes, unsigned need = 0) {
    Loaded l;
    FILE* f = fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "rb");
    if (!f) return l;
    l.mask = XkmReadStream(f, need, &l.xkb);
    fclose(f);
    if (l.xkb) {
        expectConsistent(l.xkb);
        walked = xkbWalk(l.xkb);
    }
    return l;
}

// Through LoadXKM and a file in the output directory, which must be gone after.
Loaded loadFile(const Bytes& bytes, unsigned need = 0) {
    char dir[4096];
    EXPECT_TRUE(OutputDirectory(dir, sizeof dir));
    const std::string path = std::string(dir) + "fixture.xkm";
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    Loaded l;
    l.mask = LoadXKM(need, "fixture", &l.xkb);
    struct stat st;
    EXPECT_NE(lstat(path.c_str(), &st), 0) << "the compiled file is still there";
    if (l.xkb) {
        expectConsistent(l.xkb);
        walked = xkbWalk(l.xkb);
    }
    return l;
}

std::string atomName(Atom a) {
    const char* n = a ? NameForAtom(a) : nullptr;
    return n ? n : "";
}

const unsigned kAll = XkmAllIndicesMask;
constexpr unsigned bit(unsigned type) { return 1u << type; }

class XkmFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        InitAtoms();
        small_ = new Bytes(compile(keymapText()));
        full_ = new Bytes(compile(R"K(xkb_keymap {
	xkb_keycodes  { include "evdev+aliases(qwerty)"	};
	xkb_types     { include "complete"	};
	xkb_compat    { include "complete"	};
	xkb_symbols   { include "pc+us+inet(evdev)"	};
	xkb_geometry  { include "pc(pc105)"	};
};)K"));
    }
    static void TearDownTestSuite() {
        delete small_;
        delete full_;
        FreeAllAtoms();
    }
    void SetUp() override {
        ASSERT_FALSE(small_->empty());
        ASSERT_FALSE(full_->empty());
    }
    static Bytes* small_;
    static Bytes* full_;
};
Bytes* XkmFixture::small_ = nullptr;
Bytes* XkmFixture::full_ = nullptr;

// The symbols section of the small keymap rebuilt from key records.
struct Key {
    unsigned code, width, groupInfo, flags;
    std::vector<std::string> types;  // one per set bit 0..3 of flags
    std::vector<uint32_t> syms;
};
Bytes symbolsBody(unsigned minKC, unsigned maxKC, const std::vector<Key>& keys) {
    Bytes b;
    addCounted(b, "built");
    b.push_back(uint8_t(minKC));
    b.push_back(uint8_t(maxKC));
    b.push_back(0);
    b.push_back(0);
    for (unsigned k = minKC; k <= maxKC; ++k) {
        const Key* key = nullptr;
        for (const Key& c : keys)
            if (c.code == k) key = &c;
        if (!key) {
            add32(b, 0);
            continue;
        }
        b.push_back(uint8_t(key->width));
        b.push_back(uint8_t(key->groupInfo));
        b.push_back(0);
        b.push_back(uint8_t(key->flags));
        for (const std::string& t : key->types) addCounted(b, t);
        for (uint32_t s : key->syms) add32(b, s);
    }
    return b;
}

// Keys 8..254 with one symbol each, so that key 255's symbols come last in the table.
std::vector<Key> fillerKeys() {
    std::vector<Key> keys;
    for (unsigned k = 8; k < 255; ++k) keys.push_back({k, 1, 1, 0, {}, {0x61}});
    return keys;
}

TEST_F(XkmFixture, CompilerOutputLoadsWhole) {
    Loaded l = loadFile(*small_, kAll);
    ASSERT_EQ(l.mask, kAll);
    EXPECT_EQ(l->defined, kAll);
    EXPECT_EQ(l->device_spec, XkbUseCoreKbd);
    EXPECT_EQ(l->map->num_types, 5);
    // A 100-character name keeps its first 99.
    EXPECT_EQ(atomName(l->map->types[4].name), kLongType.substr(0, 99));
    ASSERT_NE(l->map->types[4].preserve, nullptr);
    EXPECT_EQ(l->map->types[4].preserve[1].real_mods, 0x02);
    // Automatic types: one symbol, lower/upper pair, keypad pair; an explicit type.
    EXPECT_EQ(l->map->key_sym_map[56].kt_index[0], 0);  // [ b ] -> ONE_LEVEL
    EXPECT_EQ(l->map->key_sym_map[38].kt_index[0], 2);  // [ a, A ] -> ALPHABETIC
    EXPECT_EQ(l->map->key_sym_map[87].kt_index[0], 3);  // [ KP_End, KP_1 ] -> KEYPAD
    EXPECT_EQ(l->map->key_sym_map[50].kt_index[0], 1);  // [ Shift_L, Shift_L ] -> TWO_LEVEL
    EXPECT_EQ(l->map->key_sym_map[255].kt_index[0], 4);
    EXPECT_EQ(l->server->explicit_[255] & 0x01, 0x01);
    EXPECT_EQ(l->server->explicit_[56] & 0x0f, 0);
    EXPECT_EQ(l->map->modmap[50], 0x01);
    EXPECT_EQ(atomName(l->names->groups[0]), "Test");
    EXPECT_EQ(std::string(l->names->keys[38].name, 4), "AAAA");
    ASSERT_EQ(l->names->num_key_aliases, 1);
    EXPECT_EQ(std::string(l->names->key_aliases[0].alias, 4), "ALIA");
    EXPECT_EQ(atomName(l->names->indicators[0]), "Caps Lock");
    EXPECT_EQ(l->indicators->maps[0].mods.real_mods, 0x02);
    EXPECT_EQ(l->compat->groups[1].real_mods, 0x01);
    // The geometry: its text doodad in the section, its solid doodad on the keyboard.
    ASSERT_NE(l->geom, nullptr);
    ASSERT_EQ(l->geom->num_sections, 1);
    ASSERT_EQ(l->geom->sections[0].num_doodads, 1);
    const XkbDoodadRec& text = l->geom->sections[0].doodads[0];
    EXPECT_EQ(text.any.type, XkbTextDoodad);
    EXPECT_STREQ(text.text.text, "hi");
    ASSERT_NE(text.text.font, nullptr);
    ASSERT_EQ(l->geom->num_doodads, 1);
    EXPECT_EQ(l->geom->doodads[0].any.type, XkbSolidDoodad);
}

TEST_F(XkmFixture, CompatInterpretationsKeepTheirArgumentBytes) {
    struct Case {
        uint8_t type;
        unsigned copied;
    } cases[] = {{1, 5}, {3, 5}, {4, 2}, {7, 5}, {8, 3}, {10, 3}, {11, 7}, {12, 0}, {13, 2}, {14, 5},
                 {16, 0}, {17, 7}, {18, 4}, {19, 4}, {20, 7}, {0x86, 7}, {0x40, 0}};
    for (const Case& c : cases) {
        Xkm x = parse(*small_);
        Bytes& body = x.of(XkmCompatMapIndex).body;
        size_t rec = skipCounted(body, 0) + 4;  // first interpretation
        body[rec + 8] = c.type;
        for (int i = 0; i < 7; ++i) body[rec + 9 + i] = uint8_t(0xa1 + i);
        Loaded l = loadBytes(build(x));
        ASSERT_TRUE(l.mask & bit(XkmCompatMapIndex)) << int(c.type);
        const XkbSymInterpretRec& si = l->compat->sym_interpret[0];
        EXPECT_EQ(si.act.type, c.type);
        for (unsigned i = 0; i < 7; ++i) EXPECT_EQ(si.act.data[i], i < c.copied ? 0xa1 + i : 0) << int(c.type) << " " << i;
    }
}

TEST_F(XkmFixture, BrokenPrivateInterpretationIsSkipped) {
    Xkm x = parse(*small_);
    Bytes& body = x.of(XkmCompatMapIndex).body;
    size_t rec = skipCounted(body, 0) + 4;
    const unsigned count = get16(body, rec - 4);
    memset(&body[rec], 0, 4);                      // any symbol
    body[rec + 4] = 0xff;                          // all modifiers
    body[rec + 5] = 1;                             // any of or none
    body[rec + 8] = 0x86;                          // private action
    qortest::CapturedLog log;
    Loaded l = loadBytes(build(x));
    EXPECT_TRUE(l.mask & bit(XkmCompatMapIndex));
    EXPECT_EQ(l->compat->num_si, count - 1);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0],
              "Error: XKB: Skipping broken Any+AnyOfOrNone(All) -> Private action from compiled keymap\n");
}

// The table of contents, the section headers and the wanted set.
TEST_F(XkmFixture, TableOfContentsRules) {
    const Xkm x = parse(*small_);
    unsigned geomIndex = 0, vmodsIndex = 0;
    for (unsigned i = 0; i < x.sections.size(); ++i) {
        if (x.sections[i].type == XkmGeometryIndex) geomIndex = i;
        if (x.sections[i].type == XkmVirtualModsIndex) vmodsIndex = i;
    }
    std::vector<unsigned> noGeom;
    for (unsigned i = 0; i < x.sections.size(); ++i)
        if (i != geomIndex) noGeom.push_back(i);

    {  // 20 entries: the geometry listed only past the 16th is not loaded.
        std::vector<unsigned> toc = noGeom;
        while (toc.size() < 16) toc.push_back(noGeom.front());
        for (int i = 0; i < 4; ++i) toc.push_back(geomIndex);
        Loaded l = loadFile(build(x, toc));
        EXPECT_EQ(l.mask, kAll & ~bit(XkmGeometryIndex));
        EXPECT_EQ(l->geom, nullptr);
    }
    {  // A header that disagrees with its entry stops the load; what was read stays.
        Bytes f = build(x);
        size_t entry = 12 + 8 * 2;
        size_t offset = get16(f, entry + 6);
        f[offset + 2] ^= 1;  // the section's own copy of `format`
        Loaded l = loadFile(f);
        unsigned before = bit(x.sections[0].type) | bit(x.sections[1].type);
        EXPECT_EQ(l.mask, before);
        EXPECT_EQ(l->defined, before);
    }
    {  // Listed twice: read once.  The second copy names the virtual modifier otherwise.
        Xkm twice = x;
        Section copy = twice.sections[vmodsIndex];
        const std::string numLock = "NumLock";
        auto at = std::search(copy.body.begin(), copy.body.end(), numLock.begin(), numLock.end());
        ASSERT_NE(at, copy.body.end());
        *at = 'X';
        twice.sections.push_back(copy);
        Loaded l = loadFile(build(twice));
        EXPECT_EQ(l.mask, kAll);
        bool hasNumLock = false, hasXumLock = false;
        for (Atom a : l->names->vmods) {
            hasNumLock |= atomName(a) == "NumLock";
            hasXumLock |= atomName(a) == "XumLock";
        }
        EXPECT_TRUE(hasNumLock);
        EXPECT_FALSE(hasXumLock);
    }
    {  // A section that fails stays wanted: its second copy is read.
        Xkm again = x;
        auto types = std::find_if(again.sections.begin(), again.sections.end(),
                                  [](const Section& s) { return s.type == XkmTypesIndex; });
        Section bad = *types;
        put16(bad.body, skipCounted(bad.body, 0), 2);
        again.sections.insert(types, bad);
        Loaded l = loadFile(build(again));
        EXPECT_EQ(l.mask, kAll);
        EXPECT_EQ(l->map->num_types, 5);
    }
    {  // Required sections missing from `present`; a wrong magic; an empty file.
        EXPECT_EQ(loadFile(build(x), kAll).mask, kAll);
        EXPECT_EQ(loadFile(build(x, {}, int(kAll & ~bit(XkmSymbolsIndex))), bit(XkmSymbolsIndex)).mask, 0u);
        Bytes bad = build(x);
        bad[0] ^= 0xff;
        EXPECT_EQ(loadFile(bad).mask, 0u);
        EXPECT_EQ(loadFile(Bytes{}).mask, 0u);
    }
    {  // A section type above 6 is skipped.
        Xkm extra = x;
        extra.sections.insert(extra.sections.begin(), Section{9, 0, Bytes(8, 0)});
        EXPECT_EQ(loadFile(build(extra, {}, int(kAll))).mask, kAll);
    }
}

TEST_F(XkmFixture, KeyTypeCounts) {
    struct Case {
        unsigned count;
        bool loads;
    } cases[] = {{0, true}, {1, false}, {2, false}, {3, false}, {256, false}};
    for (const Case& c : cases) {
        Xkm x = parse(*small_);
        Bytes& body = x.of(XkmTypesIndex).body;
        put16(body, skipCounted(body, 0), c.count);
        // Without the symbols: they need the canonical types (below).
        x.sections.erase(std::remove_if(x.sections.begin(), x.sections.end(),
                                        [](const Section& s) { return s.type == XkmSymbolsIndex; }),
                         x.sections.end());
        Loaded l = loadBytes(build(x));
        EXPECT_EQ(bool(l.mask & bit(XkmTypesIndex)), c.loads) << c.count;
        if (c.count == 0) {
            EXPECT_TRUE(!l->map || l->map->num_types == 0);
        }
    }
}

// Files that would leave keys pointing past their symbols or types: each fails the
// symbols section, and what it stored is still safe to read.
TEST_F(XkmFixture, SymbolsThatDoNotFitFail) {
    const uint32_t a = 0x61, A = 0x41;
    struct Case {
        const char* what;
        std::function<void(Xkm&)> edit;
    } cases[] = {
        {"five groups", [&](Xkm& x) {
             x.of(XkmSymbolsIndex).body = symbolsBody(8, 255, {{255, 2, 5, 0, {}, std::vector<uint32_t>(10, a)}});
         }},
        {"fifteen groups", [&](Xkm& x) {
             x.of(XkmSymbolsIndex).body = symbolsBody(8, 255, {{255, 1, 0x0f, 0, {}, std::vector<uint32_t>(15, a)}});
         }},
        {"automatic type without key types", [&](Xkm& x) {
             Bytes& body = x.of(XkmTypesIndex).body;
             put16(body, skipCounted(body, 0), 0);
             x.of(XkmSymbolsIndex).body = symbolsBody(8, 255, {{255, 2, 1, 0, {}, {a, A}}});
         }},
        {"explicit type without key types", [&](Xkm& x) {
             Bytes& body = x.of(XkmTypesIndex).body;
             put16(body, skipCounted(body, 0), 0);
             x.of(XkmSymbolsIndex).body = symbolsBody(8, 255, {{255, 2, 1, 1, {"TWO_LEVEL"}, {a, A}}});
         }},
        {"explicit type wider than the key", [&](Xkm& x) {
             Bytes& types = x.of(XkmTypesIndex).body;
             types[typeRecord(types, 4) + 1] = 255;  // levels
             std::vector<Key> keys = fillerKeys();
             keys.push_back({255, 1, 1, 1, {kLongType.substr(0, 99)}, {a}});
             x.of(XkmSymbolsIndex).body = symbolsBody(8, 255, keys);
         }},
        {"automatic type wider than the key", [&](Xkm& x) {
             x.of(XkmSymbolsIndex).body = symbolsBody(8, 255, {{255, 0, 1, 0, {}, {}}});
         }},
        {"symbol table past 65535 entries", [&](Xkm& x) {
             std::vector<Key> keys;
             for (unsigned k = 8; k <= 255; ++k) keys.push_back({k, 255, 2, 0, {}, std::vector<uint32_t>(510, a)});
             x.of(XkmSymbolsIndex).body = symbolsBody(8, 255, keys);
             // Past what 16-bit offsets reach, so it goes last.
             auto s = std::find_if(x.sections.begin(), x.sections.end(),
                                   [](const Section& s) { return s.type == XkmSymbolsIndex; });
             std::rotate(s, s + 1, x.sections.end());
         }},
    };
    for (const Case& c : cases) {
        Xkm x = parse(*small_);
        c.edit(x);
        Loaded l = loadBytes(build(x));
        const unsigned failed = bit(XkmSymbolsIndex);
        EXPECT_EQ(l.mask & failed, 0u) << c.what;
        EXPECT_EQ(l.mask | failed, kAll) << c.what;
    }
}

// Types read once keys use them could give a type more levels than its keys have:
// a types section that failed part-way, the symbols over what it left, and the
// types once more, with more levels.
TEST_F(XkmFixture, TypesAfterTheSymbolsFail) {
    Xkm x = parse(*small_);
    std::vector<Key> keys = fillerKeys();
    keys.push_back({255, 2, 1, 1, {kLongType.substr(0, 99)}, {0x63, 0x43}});
    x.of(XkmSymbolsIndex).body = symbolsBody(8, 255, keys);
    Section types = x.of(XkmTypesIndex);
    Bytes& first = x.of(XkmTypesIndex).body;
    first[typeRecord(first, 4) + 5] = 3;  // more level names than levels
    Section& second = x.sections.emplace_back(types);
    second.body[typeRecord(second.body, 4) + 1] = 255;
    Loaded l = loadBytes(build(x));
    EXPECT_TRUE(l.mask & bit(XkmSymbolsIndex));
    EXPECT_EQ(l.mask & bit(XkmTypesIndex), 0u);
    EXPECT_LE(l->map->types[4].num_levels, 2);
}

// A key range that per-key arrays made earlier cannot hold is refused: a description
// whose range was reset to 0..20 (a failed load) with its 21 key names.
TEST_F(XkmFixture, KeyRangeNeverOutgrowsPerKeyArrays) {
    Loaded l;
    l.xkb = static_cast<XkbDescPtr>(calloc(1, sizeof(XkbDescRec)));
    l->max_key_code = 20;
    l->names = static_cast<XkbNamesPtr>(calloc(1, sizeof(XkbNamesRec)));
    l->names->keys = static_cast<XkbKeyNamePtr>(calloc(21, sizeof(XkbKeyNameRec)));
    const Bytes f = build(parse(*small_));
    FILE* file = fmemopen(const_cast<uint8_t*>(f.data()), f.size(), "rb");
    ASSERT_NE(file, nullptr);
    l.mask = XkmReadStream(file, 0, &l.xkb);
    fclose(file);
    EXPECT_EQ(l.mask & (bit(XkmKeyNamesIndex) | bit(XkmSymbolsIndex)), 0u);
    EXPECT_EQ(l->max_key_code, 20);
    walked = xkbWalk(l.xkb);
}

TEST_F(XkmFixture, GeometryEdgeCases) {
    Xkm base = parse(*small_);
    auto header = [](Bytes& body) { return skipCounted(body, 0); };
    {  // A label colour index past the colours leaves no label colour.
        Xkm x = base;
        Bytes& body = x.of(XkmGeometryIndex).body;
        body[header(body) + 5] = 5;
        Loaded l = loadBytes(build(x));
        ASSERT_TRUE(l.mask & bit(XkmGeometryIndex));
        EXPECT_LT(l->geom->num_colors, 5);
        EXPECT_EQ(l->geom->label_color, nullptr);
        EXPECT_NE(l->geom->base_color, nullptr);
    }
    // The shape: after the font, the property and the colours.
    auto shapeDesc = [&](Bytes& body) {
        size_t at = header(body) + 20;
        const unsigned nProps = get16(body, header(body) + 6), nColors = get16(body, header(body) + 8);
        at = skipCounted(body, at);
        for (unsigned i = 0; i < 2 * nProps + nColors; ++i) at = skipCounted(body, at);
        return skipCounted(body, at);
    };
    for (unsigned primary : {0u, 1u, 2u, 255u}) {
        Xkm x = base;
        Bytes& body = x.of(XkmGeometryIndex).body;
        body[shapeDesc(body) + 1] = uint8_t(primary);
        Loaded l = loadBytes(build(x));
        const XkbShapeRec& shape = l->geom->shapes[0];
        ASSERT_EQ(shape.num_outlines, 2);
        EXPECT_EQ(shape.primary, primary < 2 ? &shape.outlines[primary] : nullptr) << primary;
        // Outlines of [18,18] and [2,1],[16,16] in tenths of millimetres.
        EXPECT_EQ(shape.bounds.x1, 0);
        EXPECT_EQ(shape.bounds.x2, 180);
        EXPECT_EQ(shape.bounds.y2, 180);
    }
    {  // Two properties of one name: one property with the second value.
        Xkm x = base;
        Bytes& body = x.of(XkmGeometryIndex).body;
        size_t at = skipCounted(body, header(body) + 20);
        put16(body, header(body) + 6, 2);
        Bytes extra;
        addCounted(extra, "description");
        addCounted(extra, std::string(1500, 'v'));
        body.insert(body.begin() + long(skipCounted(body, skipCounted(body, at))), extra.begin(), extra.end());
        Loaded l = loadBytes(build(x));
        ASSERT_TRUE(l.mask & bit(XkmGeometryIndex));
        ASSERT_EQ(l->geom->num_properties, 1);
        EXPECT_EQ(std::string(l->geom->properties[0].value), std::string(1023, 'v'));
    }
    // The keyboard doodad: the last record before the key aliases (none here).
    auto keyboardDoodad = [&](Bytes& body) {
        const std::string name = "Panel";
        auto at = std::search(body.begin(), body.end(), name.begin(), name.end());
        return size_t(at - body.begin()) - 2;
    };
    {  // A doodad of an unknown type keeps its common fields and consumes its record.
        Xkm x = base;
        Bytes& body = x.of(XkmGeometryIndex).body;
        size_t d = skipCounted(body, keyboardDoodad(body));
        body[d] = 9;
        Loaded l = loadBytes(build(x));
        ASSERT_TRUE(l.mask & bit(XkmGeometryIndex));
        ASSERT_EQ(l->geom->num_doodads, 1);
        EXPECT_EQ(l->geom->doodads[0].any.type, 9);
        EXPECT_EQ(l->geom->doodads[0].any.top, 20);
        EXPECT_EQ(l->geom->doodads[0].any.left, 10);
        EXPECT_EQ(l->geom->doodads[0].any.angle, 0);
    }
    {  // A keyboard doodad named like the section's: two doodads, each its own.
        Xkm x = base;
        Bytes& body = x.of(XkmGeometryIndex).body;
        size_t d = keyboardDoodad(body);
        memcpy(&body[d + 2], "Label", 5);
        Loaded l = loadBytes(build(x));
        ASSERT_EQ(l->geom->num_doodads, 1);
        EXPECT_EQ(atomName(l->geom->doodads[0].any.name), "Label");
        EXPECT_EQ(l->geom->doodads[0].any.type, XkbSolidDoodad);
        EXPECT_EQ(l->geom->sections[0].doodads[0].any.type, XkbTextDoodad);
        EXPECT_STREQ(l->geom->sections[0].doodads[0].text.text, "hi");
    }
}

// Cut at every section's start, after every section header, and every 16 bytes.
TEST_F(XkmFixture, TruncatedFilesLoadWhatIsWhole) {
    for (const Bytes* file : {small_, full_}) {
        const Bytes& f = *file;
        std::vector<size_t> cuts;
        for (unsigned i = 0; i < f[7]; ++i) {
            const size_t offset = get16(f, 12 + 8 * i + 6);
            cuts.push_back(offset);
            cuts.push_back(offset + 8);
            cuts.push_back(offset + 9);
        }
        for (size_t c = 0; c < f.size(); c += 16) cuts.push_back(c);
        for (size_t cut : cuts) {
            Bytes part(f.begin(), f.begin() + long(cut));
            Loaded l = loadBytes(part, 0);
            unsigned whole = 0;
            // A section is reported only when it lies wholly inside the cut.
            for (unsigned i = 0; i < f[7]; ++i) {
                size_t end = size_t(get16(f, 12 + 8 * i + 6)) + get16(f, 12 + 8 * i + 4);
                if (end > cut) EXPECT_EQ(l.mask & bit(get16(f, 12 + 8 * i)), 0u) << "cut at " << cut;
                else whole |= bit(get16(f, 12 + 8 * i));
            }
            EXPECT_EQ(l.mask & whole, whole) << "cut at " << cut;
        }
    }
}

}  // namespace

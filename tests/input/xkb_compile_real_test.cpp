// Keymap compilation with the real xkbcomp and xkb-data: rules names and keymap texts
// (the compiler's own and libxkbcommon's) compile and load, failures fall back to the
// default names, the base name holds the display name in a form the compiler and the
// shell cannot misread, and two processes compiling at once keep their own keymaps.
// Stand-in compilers (shell scripts honouring the same words) record what they are
// given.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cmdline.h"
#include "input/inputstr.h"
#include "input/xkb/xkb_alloc.h"
#include "input/xkb/xkb_compile.h"
#include "input/xkb/xkb_outdir.h"
#include "input/xkb/xkm_load.h"
#include "xserver/include/atom.h"

namespace {

// Compiles keymaps through XkbCompileKeymapForDevice and XkbCompileKeymapFromString, using either
// the installed xkbcomp or a shell script set with XkbSetCompilerProgram. Loaded keymaps are told
// apart mainly by the first symbol on key kAD06, which shows whether a text was really used or the
// default names took its place. The XkbCompile fixture gives each test its own directory, runtime
// directory and display name and puts the process-wide settings back afterwards. RMLVO owns the
// names going in, and Desc owns the description coming out. Tests that set XkbLayoutDflt or
// XkbOptionsDflt have to clear them again themselves.
constexpr unsigned kKeyboard =
    XkmTypesMask | XkmCompatMapMask | XkmSymbolsMask | XkmKeyNamesMask | XkmVirtualModsMask;
// Key code of <AD06>: 'y' in us, 'z' in de.
constexpr unsigned kAD06 = 29;

// A missing file and an empty one both give an empty string, so callers check runs() before they
// read a recording.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& text, mode_t mode = 0600) {
    // The stream is a temporary, closed at the end of this statement. That matters for scripts, as
    // Linux refuses to run a file that is still open for writing.
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), mode);
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    // A final newline adds no empty element, so back() is the last word recorded; blank lines in
    // between are kept.
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Owned rules names.
struct RMLVO {
    XkbRMLVOSet set{};
    // Null stays null and an empty string stays empty, and the two differ: null rules make a
    // compile fail, while an empty variant is accepted. The names are strdup copies because the
    // destructor frees them, along with those that XkbGetRulesDflts fills in.
    RMLVO(const char* r, const char* m, const char* l, const char* v, const char* o) {
        set.rules = r ? strdup(r) : nullptr;
        set.model = m ? strdup(m) : nullptr;
        set.layout = l ? strdup(l) : nullptr;
        set.variant = v ? strdup(v) : nullptr;
        set.options = o ? strdup(o) : nullptr;
    }
    ~RMLVO() {
        free(set.rules);
        free(set.model);
        free(set.layout);
        free(set.variant);
        free(set.options);
    }
};

struct Desc {
    XkbDescPtr xkb;
    // Takes ownership of the result of a compile, which may be null.
    explicit Desc(XkbDescPtr x) : xkb(x) {}
    ~Desc() {
        if (xkb) SrvXkbFreeKeyboard(xkb, 0);
    }
    // Gives the first-level symbol of a group, or 0 when there is no keymap, the key is past the
    // range or the group does not exist. A key with 1 group gives 0 for group 1. A failed compile
    // thus shows up as a wrong symbol and not as a crash.
    KeySym sym(unsigned key, int group = 0) const {
        if (!xkb || !xkb->map || key > xkb->max_key_code || XkbKeyNumGroups(xkb, key) <= group) return 0;
        return XkbKeySym(xkb, key, group, 0);
    }
};

// The text libxkbcommon makes for rules names (key codes above 255 included).
std::string xkbcommonText(const char* layout) {
    // The flag keeps default names set in the environment from changing the text.
    xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    xkb_rule_names names = {"evdev", "pc105", layout, "", ""};
    xkb_keymap* km = xkb_keymap_new_from_names(ctx, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    std::string text;
    // If libxkbcommon cannot build the keymap, the text returned is empty.
    if (km) {
        char* s = xkb_keymap_get_as_string(km, XKB_KEYMAP_FORMAT_TEXT_V1);
        text = s;
        free(s);
        xkb_keymap_unref(km);
    }
    xkb_context_unref(ctx);
    return text;
}

class XkbCompile : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitAtoms(); }
    static void TearDownTestSuite() { FreeAllAtoms(); }

    void SetUp() override {
        // mkdtemp writes the final name into its argument, so this has to be a writable array.
        char tmpl[] = "/tmp/qor-compile-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        ASSERT_NE(getcwd(oldCwd_, sizeof oldCwd_), nullptr);
        ASSERT_EQ(chdir(root_.c_str()), 0);  // no "compiled/" here
        const char* x = getenv("XDG_RUNTIME_DIR");
        hadXdg_ = x != nullptr;
        // Copies the value, because the setenv below may invalidate the pointer that getenv
        // returned.
        if (x) oldXdg_ = x;
        xdg_ = root_ + "/run";
        ASSERT_EQ(mkdir(xdg_.c_str(), 0700), 0);
        setenv("XDG_RUNTIME_DIR", xdg_.c_str(), 1);
        oldDisplay_ = pszDisplay;
        // The old pointer is set aside and not freed. The replacement comes from strdup, since
        // both setDisplay and TearDown free it.
        pszDisplay = strdup(":0");
    }
    void TearDown() override {
        XkbSetCompilerProgram(nullptr);
        free(pszDisplay);
        pszDisplay = oldDisplay_;
        // Leaves the test's directory before it is deleted below.
        ASSERT_EQ(chdir(oldCwd_), 0);
        // A variable that was unset is unset again, which is not the same as setting it to an
        // empty string.
        if (hadXdg_)
            setenv("XDG_RUNTIME_DIR", oldXdg_.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        ASSERT_EQ(system(("rm -rf '" + root_ + "'").c_str()), 0);
    }

    void setDisplay(const char* name) {
        // The old name is freed first, so pszDisplay itself must not be passed in.
        free(pszDisplay);
        pszDisplay = strdup(name);
    }

    // A stand-in compiler: records its words and its input as argv.N and stdin.N
    // (N counting its runs), then runs `tail` (shell text).
    std::string standIn(const std::string& tail) {
        const std::string rec = root_ + "/rec";
        // Fails harmlessly when a test calls standIn again: the earlier recordings stay and the
        // numbering goes on from them.
        mkdir(rec.c_str(), 0700);
        const std::string path = root_ + "/stand-in";
        // The program's own path is recorded first, then one word to a line. The script reads its
        // input to the end before it runs the tail, so the side that writes the text does not meet
        // a closed pipe even when the tail fails.
        writeFile(path,
                  "#!/bin/sh\n"
                  "d='" + rec + "'\n"
                  "n=$(ls \"$d\" | grep -c '^argv')\n"
                  "for a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > \"$d/argv.$n\"\n"
                  "cat > \"$d/stdin.$n\"\n" +
                      tail + "\n",
                  0700);
        XkbSetCompilerProgram(path.c_str());
        return rec;
    }
    // Counts recordings from argv.0 up to the first number missing, which works because the script
    // numbers its runs without gaps.
    int runs(const std::string& rec) const {
        int n = 0;
        while (access((rec + "/argv." + std::to_string(n)).c_str(), F_OK) == 0) n++;
        return n;
    }

    std::string root_, xdg_, oldXdg_;
    char oldCwd_[4096];
    bool hadXdg_ = false;
    char* oldDisplay_ = nullptr;
    DeviceIntRec dev_{};
};

TEST_F(XkbCompile, DefaultNames) {
    RMLVO none(nullptr, nullptr, nullptr, nullptr, nullptr);
    // All five names are null here, so each one has to be filled in; variant and options become
    // empty strings and not null.
    XkbGetRulesDflts(&none.set);
    EXPECT_STREQ(none.set.rules, "evdev");
    EXPECT_STREQ(none.set.model, "pc105");
    EXPECT_STREQ(none.set.layout, "us");
    EXPECT_STREQ(none.set.variant, "");
    EXPECT_STREQ(none.set.options, "");

    XkbLayoutDflt = strdup("de");
    XkbOptionsDflt = strdup("ctrl:nocaps");
    RMLVO recorded(nullptr, nullptr, nullptr, nullptr, nullptr);
    XkbGetRulesDflts(&recorded.set);
    EXPECT_STREQ(recorded.set.layout, "de");
    // The name must be a separate copy, because both the RMLVO destructor and this test free their
    // own.
    EXPECT_NE(recorded.set.layout, XkbLayoutDflt);  // a copy
    EXPECT_STREQ(recorded.set.options, "ctrl:nocaps");
    EXPECT_STREQ(recorded.set.rules, "evdev");
    free(XkbLayoutDflt);
    free(XkbOptionsDflt);
    // Cleared after the free, or later tests would take their defaults from freed memory.
    XkbLayoutDflt = XkbOptionsDflt = nullptr;

    Desc d(XkbCompileKeymapForDevice(&dev_, &none.set, kKeyboard));
    ASSERT_NE(d.xkb, nullptr);
    EXPECT_EQ(d.sym(kAD06), 'y');
    EXPECT_NE(d.xkb->geom, nullptr);
    // The loader removed the compiled file; nothing else is left in the directory.
    EXPECT_EQ(system(("test -z \"$(ls -A '" + xdg_ + "')\"").c_str()), 0);
}

TEST_F(XkbCompile, FourGroupsAndOptions) {
    // Variants match layouts by position: nodeadkeys belongs to de, phonetic to ru, and us and fr
    // have none. The space after the comma in the options is deliberate input, and the second
    // option must still take effect.
    RMLVO names("evdev", "pc105", "us,de,fr,ru", ",nodeadkeys,,phonetic", "grp:alt_shift_toggle, ctrl:nocaps");
    Desc d(XkbCompileKeymapForDevice(&dev_, &names.set, kKeyboard));
    ASSERT_NE(d.xkb, nullptr);
    ASSERT_EQ(XkbKeyNumGroups(d.xkb, kAD06), 4);
    EXPECT_EQ(d.sym(kAD06, 0), 'y');
    EXPECT_EQ(d.sym(kAD06, 1), 'z');
    EXPECT_EQ(d.sym(kAD06, 2), 'y');
    EXPECT_EQ(d.sym(kAD06, 3), 0x6d9u);  // Cyrillic_ya: the phonetic variant
    EXPECT_EQ(d.sym(66), 0xffe3u);       // <CAPS> is Control_L with ctrl:nocaps
}

TEST_F(XkbCompile, KeymapTextsLoadWhole) {
    // What the compiler itself writes for a keymap.
    const std::string doc = "xkb_keymap {\n"
                            "  xkb_keycodes { include \"evdev+aliases(qwertz)\" };\n"
                            "  xkb_types { include \"complete\" };\n"
                            "  xkb_compat { include \"complete\" };\n"
                            "  xkb_symbols { include \"pc+de+inet(evdev)\" };\n"
                            "  xkb_geometry { include \"pc(pc105)\" };\n"
                            "};\n";
    writeFile(root_ + "/doc.xkb", doc);
    // Runs the compiler directly, outside the code under test, to turn the includes into a full
    // keymap text.
    ASSERT_EQ(system(("xkbcomp -w 0 -R/usr/share/X11/xkb -xkb '" + root_ + "/doc.xkb' '" + root_ + "/out.xkb'")
                         .c_str()),
              0);
    const std::string own = readFile(root_ + "/out.xkb");
    // What a compositor sends: libxkbcommon's text, with key codes past 255.
    const std::string wayland = xkbcommonText("de");
    // Makes sure the text really has a key code past 255; without one the second case would not
    // test what it is meant to.
    ASSERT_NE(wayland.find("= 372;"), std::string::npos);
    for (const std::string* text : {&own, &wayland}) {
        Desc d(XkbCompileKeymapFromString(&dev_, text->data(), static_cast<int>(text->size())));
        ASSERT_NE(d.xkb, nullptr);
        // The text is for de and the default layout is us, so 'y' here would mean that the text
        // was given up.
        EXPECT_EQ(d.sym(kAD06), 'z') << "fell back to the default names";
        EXPECT_LE(d.xkb->max_key_code, 255);
    }
}

TEST_F(XkbCompile, FailedTextsFallBackToTheDefaults) {
    // One text does not parse at all; the other is well formed but has no symbols section. Both
    // must end in the same fall-back.
    const std::string invalid = "xkb_keymap { this is not a keymap";
    const std::string noSymbols = "xkb_keymap {\n"
                                  "  xkb_keycodes { include \"evdev\" };\n"
                                  "  xkb_types { include \"complete\" };\n"
                                  "  xkb_compat { include \"complete\" };\n"
                                  "};\n";
    XkbLayoutDflt = strdup("de");  // recorded defaults take part in the fall-back
    for (const std::string* text : {&invalid, &noSymbols}) {
        Desc d(XkbCompileKeymapFromString(&dev_, text->data(), static_cast<int>(text->size())));
        ASSERT_NE(d.xkb, nullptr);
        EXPECT_EQ(d.sym(kAD06), 'z');
    }
    // Only part of a good text: the length counts, not the terminator.
    const std::string good = xkbcommonText("us");
    // The rest of the text still follows in memory. Reading on to the terminator would compile the
    // whole us keymap and give 'y', while the cut text fails and the recorded de gives 'z'.
    Desc cut(XkbCompileKeymapFromString(&dev_, good.data(), static_cast<int>(good.size() / 2)));
    ASSERT_NE(cut.xkb, nullptr);
    EXPECT_EQ(cut.sym(kAD06), 'z');
    free(XkbLayoutDflt);
    XkbLayoutDflt = nullptr;

    // A null device or null text gives null at once, with no fall-back to the default names.
    EXPECT_EQ(XkbCompileKeymapFromString(nullptr, good.data(), 10), nullptr);
    EXPECT_EQ(XkbCompileKeymapFromString(&dev_, nullptr, 10), nullptr);
}

TEST_F(XkbCompile, RulesFailures) {
    const std::string rec = standIn("exit 1");
    // No geometry from the rules: the compile fails before any compiler run.
    writeFile(root_ + "/nogeom", "! model = keycodes types compat symbols\n * = evdev complete complete pc+us\n");
    // Five steps up from /usr/share/X11/xkb/rules reach the root, so this rules name leads to the
    // file in the test's directory.
    const std::string viaRules = "../../../../.." + root_ + "/nogeom";
    RMLVO noGeometry(viaRules.c_str(), "pc105", "us", "", "");
    EXPECT_EQ(XkbCompileKeymapForDevice(&dev_, &noGeometry.set, 0), nullptr);
    RMLVO noRules(nullptr, "pc105", "us", "", "");
    EXPECT_EQ(XkbCompileKeymapForDevice(&dev_, &noRules.set, 0), nullptr);
    RMLVO missing("no-such-rules", "pc105", "us", "", "");
    EXPECT_EQ(XkbCompileKeymapForDevice(&dev_, &missing.set, 0), nullptr);
    // The 5000-character temporary lives until the end of this statement, by which time RMLVO has
    // made its copy.
    RMLVO tooLong(std::string(5000, 'r').c_str(), "pc105", "us", "", "");
    EXPECT_EQ(XkbCompileKeymapForDevice(&dev_, &tooLong.set, 0), nullptr);
    EXPECT_EQ(runs(rec), 0);
    // A compiler that fails: null, with need 0 too.
    RMLVO good("evdev", "pc105", "us", "", "");
    EXPECT_EQ(XkbCompileKeymapForDevice(&dev_, &good.set, 0), nullptr);
    // Only the complete names got through to the compiler; the four failures above stopped
    // earlier.
    EXPECT_EQ(runs(rec), 1);
}

TEST_F(XkbCompile, StandInSeesTheWordsAndTheInput) {
    const std::string rec = standIn("exit 0");  // exits 0 and writes nothing
    RMLVO names("evdev", "pc105", "us", "", "");
    // An exit status of 0 is not enough: with no compiled file to load, the result is still null.
    EXPECT_EQ(XkbCompileKeymapForDevice(&dev_, &names.set, 0), nullptr);
    ASSERT_EQ(runs(rec), 1);
    // The colon of ":0" becomes an underscore, and the process id keeps servers with the same
    // display name apart.
    const std::string out = xdg_ + "/server-_0-" + std::to_string(getpid()) + ".xkm";
    const std::vector<std::string> want = {root_ + "/stand-in",
                                           "-w",
                                           "1",
                                           "-R/usr/share/X11/xkb",
                                           "-xkm",
                                           "-",
                                           "-em1",
                                           "The XKEYBOARD keymap compiler (xkbcomp) reports:",
                                           "-emp",
                                           "> ",
                                           "-eml",
                                           "Errors from xkbcomp are not fatal to the X server",
                                           out};
    // Compares words in order. The messages with spaces in them must each arrive as a single word,
    // and the lone "-" tells the compiler to read standard input.
    EXPECT_EQ(lines(readFile(rec + "/argv.0")), want);
    EXPECT_EQ(readFile(rec + "/stdin.0"),
              "xkb_keymap \"default\" {\n"
              "    xkb_keycodes             { include \"evdev+aliases(qwerty)\" };\n"
              "    xkb_types                { include \"complete\" };\n"
              "    xkb_compatibility        { include \"complete\" };\n"
              "    xkb_symbols              { include \"pc+us+inet(evdev)\" };\n"
              "    xkb_geometry             { include \"pc(pc105)\" };\n"
              "};\n");

    // The text entry point hands over exactly the bytes given, then (nothing loaded)
    // falls back to the default names through the same compiler.
    const char text[] = "xkb_keymap { exactly this }trailing";
    // 27 is the length up to and including the closing brace, so "trailing" must not reach the
    // compiler.
    EXPECT_EQ(XkbCompileKeymapFromString(&dev_, text, 27), nullptr);
    // One run for the text and one for the fall-back, on top of the first. The default names are
    // the same as those given above, hence the same input in stdin.2 and stdin.0.
    ASSERT_EQ(runs(rec), 3);
    EXPECT_EQ(readFile(rec + "/stdin.1"), "xkb_keymap { exactly this }");
    EXPECT_EQ(readFile(rec + "/stdin.2"), readFile(rec + "/stdin.0"));
    // A length of 0 is not refused early: the compiler gets an empty input, and the fall-back
    // follows as the fifth run.
    EXPECT_EQ(XkbCompileKeymapFromString(&dev_, text, 0), nullptr);
    ASSERT_EQ(runs(rec), 5);
    EXPECT_EQ(readFile(rec + "/stdin.3"), "");
}

TEST_F(XkbCompile, CompilerThatStopsReadingIsAFailure) {
    // Exits at once: the rest of a large text meets a closed pipe.
    writeFile(root_ + "/quit", "#!/bin/sh\nexit 0\n", 0700);
    XkbSetCompilerProgram((root_ + "/quit").c_str());
    // 4 MiB is far more than a pipe buffers by default, so the writer is bound to notice that the
    // reader has gone.
    const std::string big(4 << 20, ' ');
    EXPECT_EQ(XkbCompileKeymapFromString(&dev_, big.data(), static_cast<int>(big.size())), nullptr);
    sigset_t pending;
    // A SIGPIPE left pending would be delivered as soon as it was unblocked, and by default it
    // ends the process. The failed write must therefore leave none behind.
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST_F(XkbCompile, DisplayNamesAndOutputPaths) {
    // A runtime directory whose name the shell would interpret unquoted.
    xdg_ = root_ + "/it's a \"run\" $HOME `id` \\dir";
    ASSERT_EQ(mkdir(xdg_.c_str(), 0700), 0);
    setenv("XDG_RUNTIME_DIR", xdg_.c_str(), 1);
    char outdir[4096];
    ASSERT_TRUE(OutputDirectory(outdir, sizeof outdir));
    // Confirms that the odd directory is the one in use, with a slash added, so that the compiles
    // below really go through it.
    ASSERT_EQ(std::string(outdir), xdg_ + "/");

    const std::string pid = std::to_string(getpid());
    // Letters, digits and dashes are kept, while the colon, slash, space and quotes each become
    // one underscore. A space next to a quote therefore gives two, as in "my__disp__it_s".
    const struct {
        const char* display;
        std::string base;
    } cases[] = {
        {":0", "server-_0-" + pid},
        {"wayland-0", "server-wayland-0-" + pid},
        {"/run/user/1000/wayland-0", "server-_run_user_1000_wayland-0-" + pid},
        {"my \"disp\" it's", "server-my__disp__it_s-" + pid},
        {"", "server--" + pid},
    };
    RMLVO names("evdev", "pc105", "de", "", "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        setDisplay(c.display);
        char base[4096];
        ASSERT_TRUE(XkbKeymapBaseName(base, sizeof base, c.display));
        EXPECT_EQ(base, c.base);

        XkbSetCompilerProgram(nullptr);
        Desc d(XkbCompileKeymapForDevice(&dev_, &names.set, kKeyboard));
        ASSERT_NE(d.xkb, nullptr);
        EXPECT_EQ(d.sym(kAD06), 'z');

        const std::string rec = standIn("exit 1");
        // Recordings from earlier turns are still there, so the new run is found by this count.
        const int before = runs(rec);
        EXPECT_EQ(XkbCompileKeymapForDevice(&dev_, &names.set, 0), nullptr);
        ASSERT_EQ(runs(rec), before + 1);
        // The output path is the last word and must arrive whole, with its quotes, dollar sign,
        // backquotes and backslash untouched.
        EXPECT_EQ(lines(readFile(rec + "/argv." + std::to_string(before))).back(), xdg_ + "/" + c.base + ".xkm");
    }
    char small[16];
    // "server-wayland-0-" alone is 17 characters, too long for 16 bytes, so the call reports
    // failure and does not cut the name short.
    EXPECT_FALSE(XkbKeymapBaseName(small, sizeof small, "wayland-0"));
}

TEST_F(XkbCompile, TwoProcessesOneDisplayName) {
    // Both compiles finish before either loads: a wrapper around the real compiler
    // waits (bounded) until both have written their file.
    const std::string bar = root_ + "/barrier";
    mkdir(bar.c_str(), 0700);
    // Each process leaves a marker named after its shell's process id, then waits for the second
    // one. The wait ends after 1000 turns of 0.01 seconds, about ten seconds, so a lost partner
    // cannot hang the test. A failed compile passes its status on and leaves no marker.
    writeFile(root_ + "/wrap",
              "#!/bin/sh\n"
              "/usr/bin/xkbcomp \"$@\" || exit $?\n"
              "touch '" + bar + "/done.'$$\n"
              "i=0\n"
              "while [ \"$(ls '" + bar + "' | wc -l)\" -lt 2 ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done\n"
              "exit 0\n",
              0700);
    XkbSetCompilerProgram((root_ + "/wrap").c_str());
    setDisplay("wayland-0");
    // The layouts differ, so a process that loaded the other one's file would see the wrong symbol
    // on the key.
    const char* layouts[2] = {"de", "us"};
    const KeySym expect[2] = {'z', 'y'};
    pid_t kids[2];
    for (int i = 0; i < 2; i++) {
        kids[i] = fork();
        ASSERT_GE(kids[i], 0);
        if (kids[i] == 0) {
            RMLVO names("evdev", "pc105", layouts[i], "", "");
            Desc d(XkbCompileKeymapForDevice(&dev_, &names.set, kKeyboard));
            // _exit skips the test framework and TearDown in the child, which would otherwise
            // delete the directory the other process is still using.
            _exit(d.xkb && d.sym(kAD06) == expect[i] ? 0 : 1);
        }
    }
    for (int i = 0; i < 2; i++) {
        int status = 0;
        ASSERT_EQ(waitpid(kids[i], &status, 0), kids[i]);
        // A child killed by a signal counts as a failure too, not just one with a nonzero status.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << layouts[i];
    }
    // Two markers mean that the real compiler succeeded in both processes.
    EXPECT_EQ(system(("test \"$(ls '" + bar + "' | wc -l)\" -eq 2").c_str()), 0);
}

}  // namespace

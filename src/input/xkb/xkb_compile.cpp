/*
 * Turns rules names or keymap text into a keyboard description by piping XKB source through the
 * external compiler and loading the binary it writes. Both routes meet in Compile, which derives
 * the output name, builds the shell command, lets a callback write the source and waits for the
 * exit status; LoadXKM then finds the result by its base name. The rules route first has
 * ResolveNames turn the names into five components, and the text route falls back to it with the
 * recorded defaults. Those defaults and the compiler program are process-wide state.
 */
#include "input/xkb/xkb_compile.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "engine/cmdline.h"
#include "input/inputstr.h"
#include "input/xkb/xkb_alloc.h"
#include "input/xkb/xkb_outdir.h"
#include "input/xkb/xkb_rules.h"
#include "input/xkb/xkm_load.h"
#include "xserver/include/os.h"

char* XkbRulesDflt = nullptr;
char* XkbModelDflt = nullptr;
char* XkbLayoutDflt = nullptr;
char* XkbVariantDflt = nullptr;
char* XkbOptionsDflt = nullptr;

namespace {

constexpr const char* kXkbBaseDirectory = "/usr/share/X11/xkb";
constexpr const char* kXkbBinDirectory = "/usr/bin";
constexpr int kWarningLevel = 1;
constexpr size_t kPathMax = 4096;
// Components a usable keyboard keymap must provide.
constexpr unsigned kNeedForKeyboard =
    XkmTypesMask | XkmCompatMapMask | XkmSymbolsMask | XkmKeyNamesMask | XkmVirtualModsMask;

std::string compilerProgram;  // empty: the installed compiler

// A word the shell hands over unchanged whatever it holds: single quotes, each single
// quote inside closed, escaped and reopened.
std::string ShellQuote(const char* word) {
    // For example, it's becomes 'it'\''s', which the shell joins back into one word; an empty word
    // becomes '' and still counts as an argument.
    std::string out = "'";
    for (const char* p = word; *p; p++) {
        if (*p == '\'')
            out += "'\\''";
        else
            out += *p;
    }
    out += "'";
    return out;
}

// The command line that compiles standard input into `output`; empty when it cannot
// be built.
std::string CompilerCommand(const char* output) {
    std::string cmd;
    // A program set at run time can hold any character and goes through ShellQuote; the installed
    // path is a constant for which double quotes are enough.
    if (compilerProgram.empty())
        cmd = std::string("\"") + kXkbBinDirectory + "/xkbcomp\"";
    else
        cmd = ShellQuote(compilerProgram.c_str());
    char level[16];
    snprintf(level, sizeof level, "%d", kWarningLevel);
    cmd += std::string(" \"-w\" \"") + level + "\"";
    char root[kPathMax];
    const int n = snprintf(root, sizeof root, "-R%s", kXkbBaseDirectory);
    // A root word that would be cut off is left out altogether, so the compiler gets the full
    // directory or none.
    if (n >= 0 && static_cast<size_t>(n) < sizeof root) cmd += std::string(" \"") + root + "\"";
    // The lone - makes the compiler read standard input, the pipe Compile opens. Quoting keeps the
    // shell from taking > as a redirection.
    cmd += " \"-xkm\" \"-\""
           " \"-em1\" \"The XKEYBOARD keymap compiler (xkbcomp) reports:\""
           " \"-emp\" \"> \""
           " \"-eml\" \"Errors from xkbcomp are not fatal to the X server\" ";
    cmd += ShellQuote(output);
    return cmd;
}

// Writing into the compiler's input while it may already have exited: SIGPIPE is held
// off for the calling thread and a SIGPIPE raised by these writes is taken away before
// the old mask comes back, so a compiler that stops reading is only a failed compile.
class PipeSignalGuard {
public:
    // Whether SIGPIPE was already pending is noted before it is blocked, so that the destructor
    // can tell a signal raised by the pipe from an earlier one.
    PipeSignalGuard() {
        sigset_t pipeOnly;
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipeOnly, &old_);
    }
    ~PipeSignalGuard() {
        sigset_t pending;
        sigpending(&pending);
        // A SIGPIPE pending on entry is left alone. A new one has to be consumed while still
        // blocked, because restoring the old mask first would deliver it.
        if (!wasPending_ && sigismember(&pending, SIGPIPE) == 1) {
            sigset_t pipeOnly;
            sigemptyset(&pipeOnly);
            sigaddset(&pipeOnly, SIGPIPE);
            // The zero timeout makes sigtimedwait poll instead of wait; only an interruption by
            // another signal repeats the call.
            const struct timespec zero = {0, 0};
            while (sigtimedwait(&pipeOnly, nullptr, &zero) == -1 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    PipeSignalGuard(const PipeSignalGuard&) = delete;
    PipeSignalGuard& operator=(const PipeSignalGuard&) = delete;

private:
    sigset_t old_;
    bool wasPending_ = false;
};

// Runs the compiler into "<output directory><base name>.xkm".  True when it exited
// with 0; `keymap` then holds the base name.
bool Compile(xkbcomp_buffer_callback callback, void* userdata, char (&keymap)[kPathMax]) {
    if (!XkbKeymapBaseName(keymap, sizeof keymap, pszDisplay)) return false;
    char outdir[kPathMax];
    if (!OutputDirectory(outdir, sizeof outdir)) return false;
    // The parts are joined without a separator, so the directory has to come with its trailing
    // slash.
    std::string output = std::string(outdir) + keymap + ".xkm";
    if (output.size() >= kPathMax) return false;
    const std::string cmd = CompilerCommand(output.c_str());
    char* line = Xstrdup(cmd.c_str());
    if (!line) return false;
    int status;
    {
        // The guard has to outlive Pclose, not just the callback: stdio may hold the source in its
        // buffer and write it only when the stream is closed.
        PipeSignalGuard guard;
        FILE* out = Popen(line, "w");
        if (!out) {
            free(line);
            return false;
        }
        callback(out, userdata);
        status = Pclose(out);
    }
    free(line);
    return status == 0;
}

// Carries the writer's arguments through the single userdata pointer. The pointers are borrowed
// and have to stay valid until Compile returns.
struct NamesSource {
    XkbComponentNamesPtr names;
    XkbDescPtr xkb;
    unsigned need;
};

void WriteNamesDocument(FILE* out, void* userdata) {
    auto* src = static_cast<NamesSource*>(userdata);
    XkbWriteXKBKeymapForNames(out, src->names, src->xkb, XkmAllIndicesMask, src->need);
}

void FreeNames(XkbComponentNamesRec* names) {
    free(names->keycodes);
    free(names->types);
    free(names->compat);
    free(names->symbols);
    free(names->geometry);
    memset(names, 0, sizeof *names);
}

void FreeRMLVO(XkbRMLVOSet* rmlvo) {
    free(rmlvo->rules);
    free(rmlvo->model);
    free(rmlvo->layout);
    free(rmlvo->variant);
    free(rmlvo->options);
    memset(rmlvo, 0, sizeof *rmlvo);
}

// The five component names the rules file gives for `rmlvo`; false (nothing left
// allocated) when any cannot be had.
bool ResolveNames(const XkbRMLVOSet* rmlvo, XkbComponentNamesRec* names) {
    // Zeroed first, so that the check after parsing can tell a component the rules did not supply,
    // and FreeNames meets no stray pointers.
    memset(names, 0, sizeof *names);
    if (!rmlvo->rules) return false;
    char path[kPathMax];
    const int n = snprintf(path, sizeof path, "%s/rules/%s", kXkbBaseDirectory, rmlvo->rules);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) return false;
    FILE* file = fopen(path, "r");
    if (!file) return false;
    auto* rules = static_cast<XkbRF_RulesPtr>(calloc(1, sizeof(XkbRF_RulesRec)));
    if (!rules) {
        fclose(file);
        return false;
    }
    XkbRF_VarDefsRec defs = {rmlvo->model, rmlvo->layout, rmlvo->variant, rmlvo->options};
    const bool loaded = XkbRF_LoadRules(file, rules);
    if (loaded) XkbRF_GetComponents(rules, &defs, names);
    fclose(file);
    XkbRF_Free(rules);
    if (!loaded || !names->keycodes || !names->types || !names->compat || !names->symbols || !names->geometry) {
        FreeNames(names);
        return false;
    }
    return true;
}

bool KeymapChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

}  // namespace

Bool XkbKeymapBaseName(char* buf, size_t size, const char* display) {
    std::string safe = display ? display : "";
    for (char& c : safe)
        if (!KeymapChar(c)) c = '_';
    // Display ":0" in process 1234 gives "server-_0-1234". The process id keeps servers running at
    // the same time from sharing an output file.
    const int n = snprintf(buf, size, "server-%s-%d", safe.c_str(), static_cast<int>(getpid()));
    if (n < 0 || static_cast<size_t>(n) >= size) {
        if (size) buf[0] = '\0';
        return FALSE;
    }
    return TRUE;
}

void XkbSetCompilerProgram(const char* path) { compilerProgram = path ? path : ""; }

void XkbGetRulesDflts(XkbRMLVOSet* rmlvo) {
    rmlvo->rules = XNFstrdup(XkbRulesDflt ? XkbRulesDflt : "evdev");
    rmlvo->model = XNFstrdup(XkbModelDflt ? XkbModelDflt : "pc105");
    rmlvo->layout = XNFstrdup(XkbLayoutDflt ? XkbLayoutDflt : "us");
    rmlvo->variant = XNFstrdup(XkbVariantDflt ? XkbVariantDflt : "");
    rmlvo->options = XNFstrdup(XkbOptionsDflt ? XkbOptionsDflt : "");
}

void xkb_write_keymap_string_cb(FILE* out, void* userdata) {
    auto* s = static_cast<XkbKeymapString*>(userdata);
    if (s->len) fwrite(s->keymap, 1, s->len, out);
}

char* RunXkbComp(xkbcomp_buffer_callback callback, void* userdata) {
    char keymap[kPathMax];
    if (!Compile(callback, userdata, keymap)) return nullptr;
    return XNFstrdup(keymap);
}

XkbDescPtr XkbCompileKeymapForDevice(DeviceIntPtr dev, XkbRMLVOSet* rmlvo, int need) {
    if (!rmlvo) return nullptr;
    XkbComponentNamesRec names;
    if (!ResolveNames(rmlvo, &names)) return nullptr;

    XkbDescPtr current = nullptr;
    if (dev && dev->key && dev->key->xkbInfo) current = dev->key->xkbInfo->desc;
    NamesSource source = {&names, current, static_cast<unsigned>(need)};
    char keymap[kPathMax];
    XkbDescPtr xkb = nullptr;
    // Masked with `need` below, so extra components do not spoil the comparison. With need 0 both
    // sides are 0, and whatever LoadXKM produced, even null, is returned.
    unsigned provided = 0;
    if (Compile(WriteNamesDocument, &source, keymap))
        provided = LoadXKM(static_cast<unsigned>(need), keymap, &xkb) & static_cast<unsigned>(need);
    // The names can go only now, since the callback reads them through `source` while Compile
    // runs.
    FreeNames(&names);
    if (provided != static_cast<unsigned>(need) && xkb) {
        SrvXkbFreeKeyboard(xkb, 0);
        return nullptr;
    }
    return xkb;
}

XkbDescPtr XkbCompileKeymapFromString(DeviceIntPtr dev, const char* keymap, int keymap_length) {
    if (!dev || !keymap) return nullptr;
    XkbKeymapString source = {keymap, static_cast<size_t>(keymap_length)};
    XkbDescPtr xkb = nullptr;
    bool good = false;
    if (char* name = RunXkbComp(xkb_write_keymap_string_cb, &source)) {
        good = (LoadXKM(kNeedForKeyboard, name, &xkb) & kNeedForKeyboard) == kNeedForKeyboard;
        free(name);
    }
    if (good && xkb) return xkb;
    if (xkb) SrvXkbFreeKeyboard(xkb, 0);
    // Text that fails to compile and text that lacks a required part both end up here. Need 0 lets
    // even an incomplete default keymap through.
    XkbRMLVOSet dflts;
    XkbGetRulesDflts(&dflts);
    xkb = XkbCompileKeymapForDevice(dev, &dflts, 0);
    FreeRMLVO(&dflts);
    return xkb;
}

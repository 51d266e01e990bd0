#include "support/gtk/gtk_rig.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dirent.h>
#include <elf.h>
#include <link.h>
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// The allocator's queries (in the sanitizer's runtime; this compiler ships no header).
extern "C" int __sanitizer_get_ownership(const volatile void* p);
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);
#endif

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

// GTK's font set-up keeps about 18 KB of fontconfig allocations for the life of the
// process; LeakSanitizer would report them at the exit of every GUI test program.
// WebKitGTK and its JavaScript engine (the performance panel) keep their tables in
// thread-local storage that the leak check does not see (below): theirs too.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libjavascriptcoregtk-4.1.so\nleak:libwebkit2gtk-4.1.so\n"
           "leak:libgio-2.0.so\n";
}
#if defined(__SANITIZE_ADDRESS__)
// GLib's quark table starts as one block made by GLib's constructor; when the table
// grows (the save chooser and the print dialog register many types), GLib lets that
// block go unfreed by design, as readers take the table without a lock.  The leak
// check would report it at exit.  At start-up, before any growth, the block is the
// heap block of exactly its size (the ownership query is true only for a block's
// start) that GLib's static data points at: the leak check is
// told to ignore that one block (and any other of that size GLib keeps there, all of
// them GLib's own tables).
namespace {
int ignoreGlibStartupTables(struct dl_phdr_info* info, size_t, void*) {
    if (!info->dlpi_name || !strstr(info->dlpi_name, "libglib-2.0.so")) return 0;
    constexpr size_t kQuarkBlock = 2048 * sizeof(char*);
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_W)) continue;
        auto* word = reinterpret_cast<void* const*>(info->dlpi_addr + ph.p_vaddr);
        for (size_t k = 0; k < ph.p_memsz / sizeof(void*); k++) {
            void* p = word[k];
            if (p && __sanitizer_get_ownership(p) && __sanitizer_get_allocated_size(p) == kQuarkBlock)
                __lsan_ignore_object(p);
        }
    }
    return 1;
}
__attribute__((constructor)) void ignoreGlibStartupTablesAtStart() { dl_iterate_phdr(ignoreGlibStartupTables, nullptr); }
}  // namespace
#endif

// Once a program has loaded WebKitGTK, the sanitizer's record of dynamic TLS blocks
// (taken from __tls_get_addr) holds bogus ranges and the leak check's walk over them
// crashes at exit; without the interception the check scans static TLS and the heap
// as usual.
extern "C" const char* __lsan_default_options() { return "intercept_tls_get_addr=0"; }

namespace qortest {

namespace {

GtkRig* current = nullptr;

gboolean wakeUp(gpointer flag) {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
}

std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string displayEnv() {
    const char* d = getenv("DISPLAY");
    return d ? std::string("DISPLAY=") + quote(d) + " " : std::string();
}

// Waits for the child to end within the time-out: on its pidfd when the kernel has
// them, else by polling waitpid.  True when it was reaped.
bool reapWithin(pid_t pid, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    for (;;) {
        int status;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) {
            if (fd >= 0) close(fd);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        if (fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, static_cast<int>(left.count()));
        } else {
            usleep(2000);  // no pidfd: there is no descriptor to wait on
        }
    }
    if (fd >= 0) close(fd);
    return false;
}

// The window a property of `w` names (None when there is none or `w` is gone).
Window windowProperty(Display* d, Window w, const char* name) {
    GdkDisplay* gd = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gd);
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    const int st = XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1, False, XA_WINDOW, &type, &format, &n,
                                      &after, &data);
    Window named = None;
    if (st == Success && type == XA_WINDOW && format == 32 && n == 1) named = *reinterpret_cast<Window*>(data);
    if (data) XFree(data);
    return gdk_x11_display_error_trap_pop(gd) == 0 ? named : None;
}

// A window manager runs: the root's check window exists and names itself.  A window
// manager that has ended leaves the root property behind, naming a window that is
// gone, so the property alone would announce the next one before it runs.
bool windowManagerAnnounced() {
    Display* d = gdk_x11_get_default_xdisplay();
    const Window check = windowProperty(d, DefaultRootWindow(d), "_NET_SUPPORTING_WM_CHECK");
    return check != None && windowProperty(d, check, "_NET_SUPPORTING_WM_CHECK") == check;
}

bool selectionOwned(const char* name) {
    Display* d = gdk_x11_get_default_xdisplay();
    return XGetSelectionOwner(d, XInternAtom(d, name, False)) != None;
}


}  // namespace

bool gtkWaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        // One event, or the short cap, whichever comes first.
        bool woken = false;
        const guint id = g_timeout_add(5, wakeUp, &woken);
        g_main_context_iteration(nullptr, TRUE);
        if (!woken) g_source_remove(id);
    }
}

void gtkDrain() {
    for (int i = 0; i < 10000 && g_main_context_iteration(nullptr, FALSE); i++) {
    }
}

GtkRig::GtkRig(std::vector<std::string> xvfbArgs) : args_(std::move(xvfbArgs)) {}

void GtkRig::SetUp() {
    std::vector<std::string> args = args_;
    args.push_back("-noreset");
    ASSERT_TRUE(xvfb_.start(args)) << xvfb_.log();
    setenv("DISPLAY", xvfb_.display().c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GTK_THEME", "Adwaita", 1);
    setenv("GDK_BACKEND", "x11", 1);
    // GTK's settings (the file chooser keeps some) stay in this process.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    unsetenv("WAYLAND_DISPLAY");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "GTK could not open " << xvfb_.display();
    current = this;
}

void GtkRig::TearDown() {
    gtkDrain();
    current = nullptr;
    xvfb_.stop();
}

GtkRig* GtkRig::instance() { return current; }

bool BackgroundProgram::start(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    stop();
    status_ = -1;
    const std::string logPath = dir_.file("log");
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        setpgid(0, 0);
        applyEnvironment(env);
        const int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, STDIN_FILENO);
        const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (log >= 0) {
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
        }
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    pid_ = pid;
    return true;
}

bool BackgroundProgram::running() {
    if (pid_ <= 0) return false;
    int status;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == 0) return true;
    if (r == pid_ && WIFEXITED(status)) status_ = WEXITSTATUS(status);
    pid_ = -1;
    return false;
}

void BackgroundProgram::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (!reapWithin(pid_, std::chrono::seconds(10))) {
        kill(pid_, SIGKILL);
        reapWithin(pid_, std::chrono::seconds(10));
    }
    pid_ = -1;
}

std::string BackgroundProgram::log() const { return readFile(dir_.file("log")); }

// A window manager announces itself before it has finished starting: a MapRequest
// that reaches it in between can be dropped, and that window is never framed.  A
// probe window of a connection of its own, mapped again every half second until the
// manager frames it (sets its WM_STATE), shows that new windows are managed.
bool managesNewWindows(BackgroundProgram& wm, std::chrono::milliseconds timeout) {
    Display* d = XOpenDisplay(gdk_display_get_name(gdk_display_get_default()));
    if (!d) return false;
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 8, 8, 0, 0, 0);
    const Atom wmState = XInternAtom(d, "WM_STATE", False);
    const auto until = std::chrono::steady_clock::now() + timeout;
    bool managed = false;
    while (!managed && wm.running() && std::chrono::steady_clock::now() < until) {
        XUnmapWindow(d, w);
        XMapWindow(d, w);
        XSync(d, False);
        const auto retry = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (!managed && std::chrono::steady_clock::now() < retry) {
            Atom type = None;
            int format = 0;
            unsigned long n = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(d, w, wmState, 0, 2, False, AnyPropertyType, &type, &format, &n, &after, &data) ==
                    Success &&
                type != None)
                managed = true;
            if (data) XFree(data);
            if (!managed) usleep(5000);
        }
    }
    XDestroyWindow(d, w);
    XSync(d, False);
    XCloseDisplay(d);
    return managed;
}

bool startOpenbox(BackgroundProgram& wm, std::chrono::milliseconds timeout) {
    if (!wm.start({"openbox", "--sm-disable"})) return false;
    const auto begun = std::chrono::steady_clock::now();
    if (!gtkWaitFor([&] { return !wm.running() ? true : windowManagerAnnounced(); }, timeout) || !wm.running())
        return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(timeout - (std::chrono::steady_clock::now() - begun));
    return managesNewWindows(wm, std::max(left, std::chrono::milliseconds(1000)));
}

bool requestOnAWindowAnotherClientDestroyed() {
    Display* other = XOpenDisplay(gdk_display_get_name(gdk_display_get_default()));
    if (!other) return false;
    const Window w = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 10, 10, 0, 0, 0);
    XSync(other, False);
    XDestroyWindow(other, w);
    XSync(other, False);
    XCloseDisplay(other);
    Display* ours = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    XMapWindow(ours, w);
    XSync(ours, False);
    return true;
}

bool startTrayer(BackgroundProgram& tray, std::chrono::milliseconds timeout) {
    if (!tray.start({"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "64",
                     "--height", "24", "--SetDockType", "true"}))
        return false;
    return gtkWaitFor([&] { return !tray.running() ? true : selectionOwned("_NET_SYSTEM_TRAY_S0"); }, timeout) &&
           tray.running();
}

unsigned long xidOf(GtkWidget* window) {
    GdkWindow* w = gtk_widget_get_window(window);
    return w ? gdk_x11_window_get_xid(w) : 0;
}

bool screenshotWindow(unsigned long xid, const std::string& png) {
    unlink(png.c_str());
    const std::string cmd = "xwd -silent " + std::string(getenv("DISPLAY") ? "-display " + quote(getenv("DISPLAY")) : "") +
                            " -id " + std::to_string(xid) + " > " + quote(png + ".xwd") + " && convert xwd:" +
                            quote(png + ".xwd") + " " + quote(png);
    const int rc = runCommand(cmd);
    unlink((png + ".xwd").c_str());
    struct stat st;
    return rc == 0 && stat(png.c_str(), &st) == 0 && st.st_size > 0;
}

Rgb pixelAt(const std::string& png, int x, int y) {
    const std::string p = "p{" + std::to_string(x) + "," + std::to_string(y) + "}";
    std::string out;
    Rgb c;
    if (runCommand("convert " + quote(png) + " -format '%[fx:int(255*" + p + ".r+0.5)],%[fx:int(255*" + p +
                       ".g+0.5)],%[fx:int(255*" + p + ".b+0.5)]' info:",
                   &out) != 0)
        return c;
    if (sscanf(out.c_str(), "%d,%d,%d", &c.r, &c.g, &c.b) != 3) c = Rgb();
    return c;
}

std::pair<int, int> imageSize(const std::string& png) {
    std::string out;
    int w = 0, h = 0;
    if (runCommand("convert " + quote(png) + " -format '%w %h' info:", &out) != 0) return {0, 0};
    if (sscanf(out.c_str(), "%d %d", &w, &h) != 2) return {0, 0};
    return {w, h};
}

std::pair<int, int> windowSize(unsigned long xid) {
    std::string out;
    if (runCommand("xwininfo -id " + std::to_string(xid), &out) != 0) return {0, 0};
    int w = 0, h = 0;
    if (size_t at = out.find("Width:"); at != std::string::npos) w = atoi(out.c_str() + at + 6);
    if (size_t at = out.find("Height:"); at != std::string::npos) h = atoi(out.c_str() + at + 7);
    return {w, h};
}

long countColour(const std::string& png, const Rgb& colour) {
    std::string out;
    if (runCommand("convert " + quote(png) + " -alpha off -format %c histogram:info:-", &out) != 0) return -1;
    // Lines like "  30000: (255,0,0) #FF0000 red".
    std::istringstream in(out);
    std::string line;
    long total = 0;
    while (std::getline(in, line)) {
        long n = 0;
        int r = -1, g = -1, b = -1;
        const char* open = strchr(line.c_str(), '(');
        if (sscanf(line.c_str(), "%ld:", &n) != 1 || !open) continue;
        if (sscanf(open, "(%d,%d,%d", &r, &g, &b) != 3) continue;
        if (Rgb{r, g, b} == colour) total += n;
    }
    return total;
}

long compareAE(const std::string& a, const std::string& b) {
    std::string out;
    // compare prints the count on standard error and exits with 1 when they differ.
    runCommand("compare -metric AE " + quote(a) + " " + quote(b) + " null: 2>&1", &out);
    char* end = nullptr;
    const double v = strtod(out.c_str(), &end);
    if (end == out.c_str()) return -1;
    return static_cast<long>(v);
}

int xdotool(const std::string& args, std::string* out) {
    // Bounded even when a "search --sync" finds nothing.
    return runCommand(displayEnv() + "timeout 60 xdotool " + args, out);
}

bool WestonHeadless::start(int width, int height, std::chrono::milliseconds timeout) {
    static std::atomic<int> serial{0};
    chmod(dir_.path().c_str(), 0700);
    socket_ = "qor-weston-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
    if (!weston_.start({"weston", "--backend=headless-backend.so", "--use-pixman",
                        "--socket=" + socket_, "--idle-time=0", "--debug", "--no-config",
                        "--width=" + std::to_string(width), "--height=" + std::to_string(height)},
                       {"XDG_RUNTIME_DIR=" + dir_.path(), "WAYLAND_DISPLAY", "DISPLAY"}))
        return false;
    const std::string path = dir_.file(socket_);
    struct stat st;
    return gtkWaitFor([&] { return !weston_.running() || stat(path.c_str(), &st) == 0; }, timeout) &&
           weston_.running();
}

std::vector<std::string> WestonHeadless::clientEnv() const {
    return {"XDG_RUNTIME_DIR=" + dir_.path(), "WAYLAND_DISPLAY=" + socket_, "GDK_BACKEND=wayland", "DISPLAY"};
}

bool WestonHeadless::screenshot(const std::string& png) {
    TempDir shot;
    const int rc = runCommand("cd " + quote(shot.path()) + " && env XDG_RUNTIME_DIR=" + quote(dir_.path()) +
                              " WAYLAND_DISPLAY=" + quote(socket_) + " weston-screenshooter >/dev/null 2>&1");
    if (rc != 0) return false;
    DIR* d = opendir(shot.path().c_str());
    if (!d) return false;
    std::string found;
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".png") == 0) found = shot.file(n);
    }
    closedir(d);
    return !found.empty() && rename(found.c_str(), png.c_str()) == 0;
}

std::string redWindowProgram() { return std::string(QOR_BINARY_DIR) + "/tests/qor_test_red_window"; }

}  // namespace qortest

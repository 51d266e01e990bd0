// The scripted compositor's child: a wayland-server display with one global per
// scripted seat.
#include "support/wayland/scripted_compositor.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wayland-server.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace qortest {

namespace {

// State of the forked process, kept global because the libwayland callbacks below are plain
// functions. The vectors run parallel to script->seats, and each global refers to its element of
// interfaces, so that vector must not be resized once globals exist.
struct Child {
    const CompositorScript* script = nullptr;
    struct wl_display* display = nullptr;
    int record = -1;
    std::vector<struct wl_interface> interfaces;  // per seat: wl_seat at the advertised version
    std::vector<struct wl_global*> globals;
};
Child child;

// The user data of a seat's global and of its seat, pointer and keyboard resources; it leads a
// callback back to the scripted seat.
struct SeatRef {
    unsigned index;
};
// Sized once before the first global is made, since libwayland holds pointers to the elements.
std::vector<SeatRef> seatRefs;

// Writes straight to the descriptor, without a stdio buffer, so lines already noted survive the
// SIGKILL that stop() sends.
void note(const std::string& line) {
    const std::string l = line + "\n";
    if (write(child.record, l.data(), l.size()) < 0) _exit(3);
}

// Not for touch resources: getTouch() gives them null user data.
unsigned indexOf(struct wl_resource* resource) { return static_cast<SeatRef*>(wl_resource_get_user_data(resource))->index; }

void destroyResource(struct wl_client*, struct wl_resource* resource) { wl_resource_destroy(resource); }

void pointerRelease(struct wl_client*, struct wl_resource* resource) {
    note("release pointer " + std::to_string(indexOf(resource)));
    wl_resource_destroy(resource);
}
// Does nothing, but the table needs the entry: libwayland aborts when a request meets a null
// handler.
void pointerSetCursor(struct wl_client*, struct wl_resource*, uint32_t, struct wl_resource*, int32_t, int32_t) {}
const struct wl_pointer_interface pointerImpl = {pointerSetCursor, pointerRelease};

void keyboardRelease(struct wl_client*, struct wl_resource* resource) {
    note("release keyboard " + std::to_string(indexOf(resource)));
    wl_resource_destroy(resource);
}
const struct wl_keyboard_interface keyboardImpl = {keyboardRelease};
const struct wl_touch_interface touchImpl = {destroyResource};

// Sends the keymap as a memory file whose announced size is right, too large or zero, depending on
// the kind. The valid size counts the terminating zero byte.
void sendKeymap(struct wl_resource* keyboard, ScriptedSeat::Keymap kind) {
    const std::string& text = child.script->keymapText;
    const int fd = memfd_create("keymap", MFD_CLOEXEC);
    if (fd < 0) _exit(4);
    uint32_t size = 0;
    if (kind == ScriptedSeat::Valid) {
        if (write(fd, text.c_str(), text.size() + 1) < 0) _exit(4);
        size = uint32_t(text.size() + 1);
    } else if (kind == ScriptedSeat::SizeBeyondFile) {
        // Whole pages without a zero byte, announced as three pages longer: reading
        // the text up to its end runs into the pages past the end of the file.
        std::string padded = text;
        // Adds at least one newline even when the text fills its pages exactly. A text of 5000
        // bytes is padded to 8192 and announced as 8192 + 12288 = 20480.
        padded.resize((text.size() / 4096 + 1) * 4096, '\n');
        if (write(fd, padded.data(), padded.size()) < 0) _exit(4);
        size = uint32_t(padded.size() + 3 * 4096);
    } else {
        if (write(fd, text.c_str(), text.size() + 1) < 0) _exit(4);
        // The file holds the complete text here; only the announced size is wrong.
        size = 0;
    }
    wl_keyboard_send_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, size);
    // libwayland duplicates the descriptor when it queues the event, so this one can be closed at
    // once.
    close(fd);
}

void getPointer(struct wl_client* client, struct wl_resource* seat, uint32_t id) {
    note("get_pointer " + std::to_string(indexOf(seat)));
    // The new object takes the version of its seat, as the protocol asks, and shares the seat's
    // user data so that its release can be noted under the same index.
    struct wl_resource* r = wl_resource_create(client, &wl_pointer_interface, wl_resource_get_version(seat), id);
    wl_resource_set_implementation(r, &pointerImpl, wl_resource_get_user_data(seat), nullptr);
}

void getKeyboard(struct wl_client* client, struct wl_resource* seat, uint32_t id) {
    const unsigned i = indexOf(seat);
    note("get_keyboard " + std::to_string(i));
    struct wl_resource* r = wl_resource_create(client, &wl_keyboard_interface, wl_resource_get_version(seat), id);
    wl_resource_set_implementation(r, &keyboardImpl, wl_resource_get_user_data(seat), nullptr);
    const ScriptedSeat::Keymap kind = child.script->seats[i].keymap;
    if (kind != ScriptedSeat::NoKeymap) sendKeymap(r, kind);
}

void getTouch(struct wl_client* client, struct wl_resource* seat, uint32_t id) {
    struct wl_resource* r = wl_resource_create(client, &wl_touch_interface, wl_resource_get_version(seat), id);
    wl_resource_set_implementation(r, &touchImpl, nullptr, nullptr);
}

// Entries stand in the order of the protocol's requests; the last one is the seat's release, which
// leaves no line in the record.
const struct wl_seat_interface seatImpl = {getPointer, getKeyboard, getTouch, destroyResource};

void closeClient(void* data) { wl_client_destroy(static_cast<struct wl_client*>(data)); }

void removeGlobal(void* data) {
    const unsigned i = static_cast<SeatRef*>(data)->index;
    if (child.globals[i]) wl_global_destroy(child.globals[i]);
    // Cleared because a seat bound twice before the idle callback runs queues two removals; the
    // second then finds nothing to destroy.
    child.globals[i] = nullptr;
}

void bindSeat(struct wl_client* client, void* data, uint32_t version, uint32_t id) {
    auto* ref = static_cast<SeatRef*>(data);
    const ScriptedSeat& seat = child.script->seats[ref->index];
    note("bind " + std::to_string(ref->index) + " " + std::to_string(version));
    struct wl_resource* r = wl_resource_create(client, &child.interfaces[ref->index], int(version), id);
    wl_resource_set_implementation(r, &seatImpl, ref, nullptr);
    struct wl_event_loop* loop = wl_display_get_event_loop(child.display);
    if (seat.closeOnBind) {
        // Deferred to an idle callback because libwayland is still dispatching this client's bind
        // request; destroying the client here would pull it away underneath. closeOnBind wins over
        // removeOnBind, and neither path sends capabilities.
        wl_event_loop_add_idle(loop, closeClient, client);
        return;
    }
    if (seat.removeOnBind) {
        wl_event_loop_add_idle(loop, removeGlobal, ref);
        return;
    }
    // One event per entry in script order, so {3, 1} announces pointer and keyboard, then takes
    // the keyboard away. An empty list sends nothing.
    for (uint32_t caps : seat.capabilities) wl_seat_send_capabilities(r, caps);
}

// Leaves only through _exit, so the exit handlers and stdio buffers copied from the test process
// by fork are not run or flushed a second time. The references stay valid for the same reason: the
// caller's frame never unwinds in this process.
[[noreturn]] void runChild(const CompositorScript& script, const std::string& runtimeDir, const std::string& socket,
                           const std::string& recordPath, int ready) {
    // Must come before wl_display_add_socket, which creates the socket in this folder.
    setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
    child.script = &script;
    child.record = open(recordPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    child.display = wl_display_create();
    if (child.record < 0 || !child.display || wl_display_add_socket(child.display, socket.c_str()) != 0) _exit(2);
    seatRefs.resize(script.seats.size());
    child.interfaces.resize(script.seats.size());
    child.globals.resize(script.seats.size());
    for (unsigned i = 0; i < script.seats.size(); i++) {
        seatRefs[i].index = i;
        // A copy of the seat interface that admits the scripted version.
        child.interfaces[i] = wl_seat_interface;
        // wl_global_create refuses a version above that of its interface. With a library interface
        // of version 9, a scripted 12 raises the copy to 12, while a scripted 5 leaves it at 9 and
        // is advertised as 5.
        if (int(script.seats[i].version) > child.interfaces[i].version)
            child.interfaces[i].version = int(script.seats[i].version);
        child.globals[i] = wl_global_create(child.display, &child.interfaces[i], int(script.seats[i].version),
                                            &seatRefs[i], bindSeat);
        if (!child.globals[i]) _exit(2);
    }
    // Sent only once the socket and all globals exist, so a client that connects after start()
    // returns finds each seat.
    if (write(ready, "r", 1) != 1) _exit(2);
    close(ready);
    wl_display_run(child.display);
    _exit(0);
}

}  // namespace

bool ScriptedCompositor::start(const CompositorScript& script, const std::string& runtimeDir,
                               const std::string& socket) {
    recordPath_ = runtimeDir + "/" + socket + ".record";
    // The child opens the record for appending, so lines of an earlier run on the same socket name
    // would otherwise show up in this one.
    unlink(recordPath_.c_str());
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        // The compositor does not outlive a test process that dies.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(fds[0]);
        runChild(script, runtimeDir, socket, recordPath_, fds[1]);
    }
    // With the parent's write end closed, a child that exits during setup makes the read below
    // return 0 instead of blocking forever. pid_ stays set in that case, and stop() reaps the
    // child.
    close(fds[1]);
    char c = 0;
    const bool ok = read(fds[0], &c, 1) == 1;
    close(fds[0]);
    return ok;
}

std::vector<std::string> ScriptedCompositor::stop() {
    std::vector<std::string> lines;
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        // Waiting before the record is read ensures that no more lines can be added. With pid_
        // reset, a second call returns an empty list, so the lines have to be taken from the
        // first.
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        std::ifstream in(recordPath_);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
    }
    return lines;
}

ScriptedCompositor::~ScriptedCompositor() { stop(); }

}  // namespace qortest

// A scripted compositor over libwayland-server, run in a child process: it offers
// the seats of its script, answers each bind with the script's capability events and
// each keyboard request with the script's keymap (sent through a memfd), and records
// the requests it receives.  The socket is made before start() returns.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qortest {

struct ScriptedSeat {
    uint32_t version = 7;  // advertised; above libwayland's own seat version is allowed
    std::vector<uint32_t> capabilities = {3};  // sent in order on bind; empty: no answer
    enum Keymap { NoKeymap, Valid, SizeBeyondFile, SizeZero };
    Keymap keymap = NoKeymap;  // the answer to the keyboard request
    bool closeOnBind = false;  // the client's connection is closed once the seat is bound
    bool removeOnBind = false;  // the seat's global goes away once bound, before any answer
};

struct CompositorScript {
    std::vector<ScriptedSeat> seats;
    // The keymap text: Valid sends it with its terminating zero; SizeBeyondFile pads
    // it to whole pages without a zero and announces three pages more than the file
    // holds; SizeZero sends it announced as 0 bytes.
    std::string keymapText;
};

class ScriptedCompositor {
public:
    ScriptedCompositor() = default;
    ~ScriptedCompositor();
    ScriptedCompositor(const ScriptedCompositor&) = delete;
    ScriptedCompositor& operator=(const ScriptedCompositor&) = delete;

    // Forks the compositor, listening on `socket` under `runtimeDir`.  False when the
    // child could not make its socket.
    bool start(const CompositorScript& script, const std::string& runtimeDir, const std::string& socket);
    // Ends the child and returns the requests it recorded, one line each:
    // "bind <seat index> <version>", "get_pointer <i>", "get_keyboard <i>",
    // "release pointer <i>", "release keyboard <i>".
    std::vector<std::string> stop();

private:
    pid_t pid_ = -1;
    std::string recordPath_;
};

}  // namespace qortest

/*
 * Starts the Python session server as a child process and follows it through files in a temporary
 * folder: the script goes in, the port and the log come out. The constructor blocks until the port
 * file is readable or 20 seconds pass. pid_ and status_ record whether the child still has to be
 * reaped, which wait and the destructor both go by.
 */
#include "support/fake_server.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace qortest {

FakeSessionServer::FakeSessionServer(const std::string& script) {
    writeFile(dir_.file("script.json"), script);
    std::string server = sourcePath("tests/support/fake_server/fake_session_server.py");
    std::string portFile = dir_.file("port");
    std::string log = dir_.file("log.jsonl");
    std::string scriptFile = dir_.file("script.json");
    pid_ = fork();
    if (pid_ == 0) {
        execl(kPython, kPython, server.c_str(), "--script", scriptFile.c_str(), "--port-file", portFile.c_str(),
              "--log", log.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails; _exit ends the child without running the exit handlers
        // and stream flushes it inherited from the test.
        _exit(127);
    }
    if (pid_ < 0) return;
    waitUntil([&] { return access(portFile.c_str(), R_OK) == 0; }, std::chrono::seconds(20));
    port_ = atoi(readFile(portFile).c_str());
}

FakeSessionServer::~FakeSessionServer() {
    // Once wait has reaped the child its id may belong to another process, so it is not signalled
    // again.
    if (pid_ > 0 && status_ == -1) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

int FakeSessionServer::wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return -1;
    // A child can be reaped only once, so later calls get the stored status.
    if (status_ != -1) return status_;
    int st = 0;
    bool done = waitUntil([&] { return waitpid(pid_, &st, WNOHANG) == pid_; }, timeout);
    if (!done) return -1;
    // 128 stands for an end by signal, which keeps -1 free for "still running".
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
    return status_;
}

std::vector<std::string> FakeSessionServer::logLines() const {
    std::vector<std::string> lines;
    std::istringstream in(readFile(dir_.file("log.jsonl")));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

std::string queryDesktopReplyHex(const std::string& json) {
    // 32-byte header: accepted, 1, CARD32 words of the block at 4, CARD32 length of
    // the text at 16; then the text padded with blanks to whole words.
    std::string block = json + std::string((4 - json.size() % 4) % 4, ' ');
    // A 10-byte text gets 2 blanks, giving words = 3 and length = 10, and 88 hex digits for the 44
    // bytes. The length leaves the blanks out.
    const uint32_t words = uint32_t(block.size() / 4), length = uint32_t(json.size());
    std::string f(32, '\0');
    f[0] = 1;
    f[1] = 1;
    memcpy(&f[4], &words, 4);
    memcpy(&f[16], &length, 4);
    f += block;
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : f) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

}  // namespace qortest

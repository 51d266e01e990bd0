/*
 * Runs pulseaudio and parec as child processes through /bin/sh, and reports each one as started
 * only when its effect can be seen: the null sink listed by pactl, or bytes in the recording. The
 * server's directory holds its socket, configuration, state and log. The recorder takes the socket
 * and configuration paths from the server object, so the server has to be started first.
 */
#include "support/pulse_server.h"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>

#include "support/test_util.h"

namespace qortest {

namespace {

// Nothing is escaped, so s must not contain a single quote itself.
std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Environment that keeps a sound-server process to the test's directory.
std::string privateEnv(const std::string& dir) {
    return "env -u DBUS_SESSION_BUS_ADDRESS HOME=" + quoted(dir) + " XDG_RUNTIME_DIR=" + quoted(dir) +
           " XDG_CONFIG_HOME=" + quoted(dir + "/config") + " PULSE_RUNTIME_PATH=" + quoted(dir + "/run") +
           " PULSE_STATE_PATH=" + quoted(dir + "/state") + " PULSE_CLIENTCONFIG=" + quoted(dir + "/client.conf");
}

// The pid check matters because kill treats 0 and negative numbers as process groups, not as one
// process. SIGTERM gets five seconds before SIGKILL follows.
void stopByPid(PeerProcess& p) {
    if (p.pid() <= 0) return;
    kill(p.pid(), SIGTERM);
    if (p.wait(5000) == -1 && p.pid() > 0) {
        kill(p.pid(), SIGKILL);
        p.wait(5000);
    }
}

}  // namespace

bool PulseServer::start(const std::string& dir) {
    dir_ = dir;
    chmod(dir.c_str(), 0700);
    if (!writeFile(clientConfig(), "autospawn = no\n")) return false;
    // With exec the shell and then env are replaced in place, so the pid that stop() signals
    // belongs to pulseaudio itself.
    const std::string cmd = "exec " + privateEnv(dir) +
                            " pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no"
                            " --load='module-null-sink sink_name=" + sink() +
                            " rate=48000 format=s16le channels=2'"
                            " --load='module-native-protocol-unix auth-anonymous=1 socket=" + dir + "/native'"
                            " >" + quoted(dir + "/daemon.log") + " 2>&1 </dev/null";
    if (!proc_.start({"/bin/sh", "-c", cmd})) return false;
    const std::string probe = "PULSE_SERVER=" + quoted(server()) + " " + privateEnv(dir) +
                              " pactl list short sinks 2>/dev/null </dev/null";
    // A daemon that answers without listing the sink does not count as ready yet.
    return waitUntil(
        [&] {
            std::string out;
            return runCommand(probe, &out) == 0 && out.find(sink()) != std::string::npos;
        },
        std::chrono::seconds(15));
}

void PulseServer::stop() { stopByPid(proc_); }

std::string PulseServer::log() const { return readFile(dir_ + "/daemon.log"); }

bool PulseRecorder::start(const PulseServer& server, const std::string& file) {
    const std::string cmd = "PULSE_SERVER=" + quoted(server.server()) + " PULSE_CLIENTCONFIG=" +
                            quoted(server.clientConfig()) + " exec parec -d " + server.sink() +
                            ".monitor --format=s16le --rate=48000 --channels=2 --raw --latency-msec=20 >" +
                            quoted(file) + " 2>/dev/null </dev/null";
    if (!proc_.start({"/bin/sh", "-c", cmd})) return false;
    // The shell creates the file before parec runs, so only a size above zero shows that audio is
    // flowing.
    return waitUntil(
        [&] {
            struct stat st;
            return stat(file.c_str(), &st) == 0 && st.st_size > 0;
        },
        std::chrono::seconds(15));
}

void PulseRecorder::stop() { stopByPid(proc_); }

}  // namespace qortest

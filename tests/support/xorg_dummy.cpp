/*
 * Runs a private Xorg on the dummy driver out of a temporary folder that holds its configuration,
 * authority file and log. start() fills the folder and hands the command line to the XvfbServer
 * member, which runs the process and knows its display; setOutputs() then drives that display
 * through xrandr commands, so it needs a started server. stop() ends the process and deletes the
 * folder, and both start() and the destructor go through it.
 */
#include "support/xorg_dummy.h"

#include "support/test_util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qortest {

namespace {

const char* const kXorg = "/usr/lib/xorg/Xorg";
const char* const kDummyDriver = "/usr/lib/xorg/modules/drivers/dummy_drv.so";

// The device options keep the machine's own input devices out of this server. VendorName and
// ModelName have to stay equal to kVendor and kModel in the header.
const char* const kConfig = R"(Section "ServerFlags"
    Option "AutoAddDevices" "false"
    Option "AutoEnableDevices" "false"
    Option "DontVTSwitch" "true"
EndSection
Section "Monitor"
    Identifier "Monitor0"
    VendorName "VendorXYZ"
    ModelName "ModelQ"
    HorizSync 5.0 - 1000.0
    VertRefresh 5.0 - 200.0
EndSection
Section "Device"
    Identifier "Card0"
    Driver "dummy"
    VideoRam 256000
EndSection
Section "Screen"
    Identifier "Screen0"
    Device "Card0"
    Monitor "Monitor0"
    DefaultDepth 24
    SubSection "Display"
        Depth 24
        Virtual 4096 2160
    EndSubSection
EndSection
)";

void removeTree(const std::string& dir) {
    if (dir.empty()) return;
    // These names are all that start() and the server's log option put in the folder; a file added
    // there must be added here, or the last rmdir() fails. unlink() refuses conf.d as a directory,
    // which is then left to rmdir().
    for (const char* f : {"dummy.conf", "xorg.log", "auth", "conf.d"}) {
        const std::string p = dir + "/" + f;
        if (unlink(p.c_str()) != 0) rmdir(p.c_str());
    }
    rmdir(dir.c_str());
}

}  // namespace

XorgDummy::~XorgDummy() { stop(); }

std::string XorgDummy::unavailable() {
    if (access(kXorg, X_OK) != 0) return "Xorg is not installed (xserver-xorg-core)";
    if (access(kDummyDriver, R_OK) != 0) return "the dummy video driver is not installed (xserver-xorg-video-dummy)";
    return std::string();
}

bool XorgDummy::start(int timeoutMs) {
    stop();
    const char* tmp = getenv("TMPDIR");
    std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/xorg-dummy-XXXXXX";
    std::vector<char> name(t.begin(), t.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) return false;
    dir_ = name.data();
    const std::string conf = dir_ + "/dummy.conf", confDir = dir_ + "/conf.d";
    mkdir(confDir.c_str(), 0700);
    // The temporary stream is destroyed at the end of this statement, so the text is on file
    // before the server reads it.
    std::ofstream(conf) << kConfig;
    authFile_ = dir_ + "/auth";
    std::vector<uint8_t> cookie(16);
    std::ifstream random("/dev/urandom", std::ios::binary);
    random.read(reinterpret_cast<char*>(cookie.data()), 16);
    // On failure the folder stays until the next stop(), which the destructor calls too.
    if (!random || !XvfbServer::writeAuthority(authFile_, cookie)) return false;
    // -configdir points at an empty folder so that the system's snippets stay out.
    return server_.startProgram(kXorg,
                                {"-noreset", "-nolisten", "tcp", "-novtswitch", "-sharevts", "-auth", authFile_,
                                 "-config", conf, "-configdir", confDir, "-logfile", dir_ + "/xorg.log"},
                                timeoutMs);
}

void XorgDummy::stop() {
    // The server goes first because it still writes into the folder. Its log file is deleted with
    // the rest, so log() has to be read before this call.
    server_.stop();
    removeTree(dir_);
    dir_.clear();
    authFile_.clear();
}

bool XorgDummy::setOutputs(const std::vector<Output>& outputs) {
    const std::string xrandr = "XAUTHORITY=" + authFile_ + " xrandr -d " + display() + " ";
    std::string apply;
    for (const Output& o : outputs) {
        const std::string mode = "qor" + std::to_string(o.width) + "x" + std::to_string(o.height);
        const std::string output = "DUMMY" + std::to_string(o.index);
        // A 60 Hz line with fixed porches; the dummy driver takes any clock.
        const int htotal = o.width + 160, vtotal = o.height + 30;
        char line[160];
        // For 1920x1080 the totals are 2080 and 1110, so the clock is 2080 * 1110 * 60 / 1e6 =
        // 138.53 MHz, followed by 1920 1936 2016 2080 and 1080 1083 1089 1110.
        snprintf(line, sizeof line, "%.2f %d %d %d %d %d %d %d %d", htotal * vtotal * 60 / 1e6, o.width,
                 o.width + 16, o.width + 96, htotal, o.height, o.height + 3, o.height + 9, vtotal);
        // The mode may exist from an earlier call: only its addition must succeed.
        runCommand(xrandr + "--newmode " + mode + " " + line + " 2>/dev/null");
        if (runCommand(xrandr + "--addmode " + output + " " + mode + " 2>/dev/null") != 0 && o.index != 0)
            return false;
        // The outputs are collected and switched on by one xrandr command, so the layout is
        // applied as a whole.
        apply += " --output " + output + " --mode " + mode + " --pos " + std::to_string(o.x) + "x" +
                 std::to_string(o.y) + (o.primary ? " --primary" : "");
    }
    return runCommand(xrandr + apply) == 0;
}

std::string XorgDummy::log() const {
    std::stringstream s;
    s << server_.log();
    std::ifstream f(dir_ + "/xorg.log");
    s << f.rdbuf();
    return s.str();
}

}  // namespace qortest

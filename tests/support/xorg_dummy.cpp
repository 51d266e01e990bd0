#include "support/xorg_dummy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qortest {

namespace {

const char* const kXorg = "/usr/lib/xorg/Xorg";
const char* const kDummyDriver = "/usr/lib/xorg/modules/drivers/dummy_drv.so";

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
    std::ofstream(conf) << kConfig;
    authFile_ = dir_ + "/auth";
    std::vector<uint8_t> cookie(16);
    std::ifstream random("/dev/urandom", std::ios::binary);
    random.read(reinterpret_cast<char*>(cookie.data()), 16);
    if (!random || !XvfbServer::writeAuthority(authFile_, cookie)) return false;
    // -configdir points at an empty folder so that the system's snippets stay out.
    return server_.startProgram(kXorg,
                                {"-noreset", "-nolisten", "tcp", "-novtswitch", "-sharevts", "-auth", authFile_,
                                 "-config", conf, "-configdir", confDir, "-logfile", dir_ + "/xorg.log"},
                                timeoutMs);
}

void XorgDummy::stop() {
    server_.stop();
    removeTree(dir_);
    dir_.clear();
    authFile_.clear();
}

std::string XorgDummy::log() const {
    std::stringstream s;
    s << server_.log();
    std::ifstream f(dir_ + "/xorg.log");
    s << f.rdbuf();
    return s.str();
}

}  // namespace qortest

#include "gui/gui_state.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "engine/desktop.h"

GtkWidget* MainWnd = nullptr;

int bForceSingleWindowMode = 0;
int bWinSignOut = 1;
int bLastWindowTerminated = 0;
int bUnsecuredDesktop = 0;
int bToggleDesktop = 0;

FILE* fpProxyFile = nullptr;
uint64_t szProxyFile = 0;
uint64_t szProxyFileReceived = 0;
int bSpoolFile = 0;

namespace {

// The lock covers the copy or the swap of the pointer only; a replaced document is
// deleted after it, by whoever lets go of it last.
std::mutex cfgMutex;
GuiCfgTree cfgCurrent;

std::mutex hostMutex;
std::string pszProxy_Hostname, pszTargetHostName, pszTargetHostIP;

std::mutex ownerMutex;

std::string cut255(const char* s) {
    if (!s) return std::string();
    return std::string(s, strnlen(s, 255));
}

}  // namespace

GuiCfgTree guiCfgRoot() {
    std::lock_guard<std::mutex> g(cfgMutex);
    return cfgCurrent;
}

void guiCfgRootSet(cJSON* doc) {
    GuiCfgTree next = doc ? GuiCfgTree(doc, cJSON_Delete) : GuiCfgTree();
    {
        std::lock_guard<std::mutex> g(cfgMutex);
        cfgCurrent.swap(next);
    }
    // next holds the replaced document here, outside the lock.
}

void guiCfgRootShutdown() { guiCfgRootSet(nullptr); }

void guiSetProxyHostname(const char* name) {
    std::string v = cut255(name);
    std::lock_guard<std::mutex> g(hostMutex);
    pszProxy_Hostname.swap(v);
}

void guiSetTargetHost(const char* name, const char* address) {
    std::string n = cut255(name);
    std::string a = cut255(address);
    std::lock_guard<std::mutex> g(hostMutex);
    pszTargetHostName.swap(n);
    if (address) pszTargetHostIP.swap(a);
}

std::string guiProxyHostname() {
    std::lock_guard<std::mutex> g(hostMutex);
    return pszProxy_Hostname;
}

std::string guiTargetHostName() {
    std::lock_guard<std::mutex> g(hostMutex);
    return pszTargetHostName;
}

std::string guiTargetHostIP() {
    std::lock_guard<std::mutex> g(hostMutex);
    return pszTargetHostIP;
}

// The owner and user ids and the participant flag live in the engine's desktop state,
// where the engine's own checks (the joined filter of engine_notify, QORisMasterDesktop)
// read them.  The GUI writes them while it holds the connection (pioGet), as the engine
// writes its flags under the write side of the same lock; the mutex orders the GUI's own
// readers on other threads.
GuiOwnerUpdate guiSessionOwnerUpdate(const char* owner) {
    const char* o = owner ? owner : "";
    std::lock_guard<std::mutex> g(ownerMutex);
    if (!xdt.ownerID) xdt.ownerID = bfromcstr("");
    // The first configuration names this client's user as the owner.
    if (!xdt.userID) xdt.userID = strdup(o);
    GuiOwnerUpdate r{false, xdt.slave != 0};
    if (!xdt.ownerID || !biseqcstr(xdt.ownerID, o)) {
        if (xdt.ownerID)
            bassigncstr(xdt.ownerID, o);
        else
            xdt.ownerID = bfromcstr(o);
        xdt.slave = !xdt.userID || strcmp(o, xdt.userID) != 0;
        r = {true, xdt.slave != 0};
    }
    return r;
}

bool guiIsParticipant() {
    std::lock_guard<std::mutex> g(ownerMutex);
    return xdt.slave != 0;
}

std::string guiOwnerID() {
    std::lock_guard<std::mutex> g(ownerMutex);
    const char* o = bdata(xdt.ownerID);
    return o ? o : "";
}

std::string guiUserID() {
    std::lock_guard<std::mutex> g(ownerMutex);
    return xdt.userID ? xdt.userID : "";
}

void guiSessionOwnerReset() {
    std::lock_guard<std::mutex> g(ownerMutex);
    xdt.slave = 0;
    bdestroy(xdt.ownerID);
    xdt.ownerID = nullptr;
    free(xdt.userID);
    xdt.userID = nullptr;
}

bool guiDownloadReset() {
    bool ok = true;
    if (fpProxyFile) ok = fclose(fpProxyFile) == 0;
    fpProxyFile = nullptr;
    szProxyFile = 0;
    szProxyFileReceived = 0;
    return ok;
}

#include "gui/gui_state.h"

#include <cstring>
#include <mutex>

GtkWidget* MainWnd = nullptr;

int bForceSingleWindowMode = 0;
int bWinSignOut = 1;
int bLastWindowTerminated = 0;
int bUnsecuredDesktop = 0;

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
bool haveOwner = false, haveUser = false, slave = false;
std::string ownerId, userId;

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

GuiOwnerUpdate guiSessionOwnerUpdate(const char* owner) {
    const std::string o = owner ? owner : "";
    std::lock_guard<std::mutex> g(ownerMutex);
    if (!haveOwner) {
        haveOwner = true;
        ownerId.clear();
    }
    if (!haveUser) {
        // The first configuration names this client's user as the owner.
        haveUser = true;
        userId = o;
    }
    GuiOwnerUpdate r{false, slave};
    if (o != ownerId) {
        ownerId = o;
        slave = ownerId != userId;
        r = {true, slave};
    }
    return r;
}

bool guiIsParticipant() {
    std::lock_guard<std::mutex> g(ownerMutex);
    return slave;
}

std::string guiOwnerID() {
    std::lock_guard<std::mutex> g(ownerMutex);
    return ownerId;
}

std::string guiUserID() {
    std::lock_guard<std::mutex> g(ownerMutex);
    return userId;
}

void guiSessionOwnerReset() {
    std::lock_guard<std::mutex> g(ownerMutex);
    haveOwner = haveUser = slave = false;
    ownerId.clear();
    userId.clear();
}

bool guiDownloadReset() {
    bool ok = true;
    if (fpProxyFile) ok = fclose(fpProxyFile) == 0;
    fpProxyFile = nullptr;
    szProxyFile = 0;
    szProxyFileReceived = 0;
    return ok;
}

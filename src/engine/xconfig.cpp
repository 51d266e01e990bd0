#include "engine/xconfig.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "engine/cfg_lookup.h"
#include "media/tight_kernels.h"

int nActionOnShutdown = 1;
char cachedUserLoginName[256] = "user";

namespace {

std::atomic<cJSON*> cfgRoot{nullptr};
std::atomic<XconfigSettings*> gpXconfig{nullptr};
std::atomic<int (*)()> sharingQuery{nullptr};

// Replaced records and trees, freed at shutdown.  Guarded by retiredMutex.
std::mutex retiredMutex;
std::vector<XconfigSettings*> retiredRecords;
std::vector<cJSON*> retiredTrees;

int cfgGetInt(const cJSON* root, const char* key, int def) { return CfgGetInt(root, key, def); }

const char* cfgGetString(XconfigSettings* r, const cJSON* root, const char* key, const char* def) {
    r->texts.emplace_back(CfgGetString(root, key, def));
    return r->texts.back().c_str();
}

void fill(XconfigSettings* r, const cJSON* root, const XconfigSettings* prev) {
    r->m_szTitle = cfgGetString(r, root, "Title", "qorc");
    r->m_szDisplay = cfgGetString(r, root, "Display", "qorc");
    r->m_nDisplayNum = cfgGetInt(root, "DisplayNum", 1);
    r->m_szXAppName = cfgGetString(r, root, "XAppName", "default");
    r->m_szUserLoginName = cfgGetString(r, root, "UserLoginName", "user");
    r->m_nType = cfgGetInt(root, "Type", 0);
    r->m_szAutoReconnectToken = cfgGetString(r, root, "AutoReconnectToken", "");
    r->m_bSuspendResumeAllowed = cfgGetInt(root, "SuspendResumeAllowed", 1);
    r->m_bEnableSharing = cfgGetInt(root, "EnableSharing", 0);
    r->m_bCrashRecovery = cfgGetInt(root, "CrashRecovery", 1);
    r->m_bAutoReconnect = cfgGetInt(root, "AutoReconnect", 1);
    r->m_bTrace = cfgGetInt(root, "Trace", 1);
    r->m_bTraceInitOn = cfgGetInt(root, "TraceInitOn", 0);
    r->m_bMultipleWindowMode = cfgGetInt(root, "MultipleWindowMode", 1);
    r->m_bShowPrintingProgress = cfgGetInt(root, "ShowPrintingProgress", 1);
    r->m_bLimitWindowExposures = cfgGetInt(root, "LimitWindowExposures", 1);
    r->m_bOverlaySupport = cfgGetInt(root, "OverlaySupport", 0);
    r->m_bFullScreen = cfgGetInt(root, "FullScreen", 0);
    r->m_bShowFullScreenToolbar = cfgGetInt(root, "ShowFullScreenToolbar", 1);
    r->m_bAspectRatio = cfgGetInt(root, "AspectRatio", 0);
    r->m_bSaveGeometry = cfgGetInt(root, "SaveGeometry", 0);
    r->m_bSuspendDefaultOnExit = cfgGetInt(root, "SuspendDefaultOnExit", 1);
    r->m_bViewSessionLog = cfgGetInt(root, "ViewSessionLog", 1);
    r->m_bShareSession = cfgGetInt(root, "ShareSession", 1);
    r->m_bSuspendOnExit = cfgGetInt(root, "SuspendOnExit", 0);
    r->m_bCustomSize = cfgGetInt(root, "CustomSize", 0);
    r->m_bCloseWarn = cfgGetInt(root, "CloseWarn", 1);
    r->m_bSWQueryPointerAlways = cfgGetInt(root, "SWQueryPointerAlways", 0);
    r->m_bShowClientHelpMenu = cfgGetInt(root, "ShowClientHelpMenu", 1);
    r->m_bClientMenuShowLaunchDashboard = cfgGetInt(root, "ClientMenuShowLaunchDashboard", 1);
    r->m_bSendProxyHostnameToDesktop = cfgGetInt(root, "SendProxyHostnameToDesktop", 1);
    r->m_bEnableOPUS = cfgGetInt(root, "EnableOPUS", 1);
    r->m_bPingGraph = cfgGetInt(root, "PingGraph", 0);
    r->m_bSocketGraphs = cfgGetInt(root, "SocketGraphs", 0);
    r->m_bAllProps = cfgGetInt(root, "AllProps", 0);
    r->m_nPromptWhenDone = cfgGetInt(root, "PromptWhenDone", 2);
    r->m_nConnectionTimeout = cfgGetInt(root, "ConnectionTimeout", 30);
    r->m_nReconnectMaxTimeout = cfgGetInt(root, "ReconnectMaxTimeout", 86400);
    r->m_nXDMCPsortOrder = cfgGetInt(root, "XDMCPsortOrder", 0);
    r->m_nScreenToolBarPlace = cfgGetInt(root, "ScreenToolBarPlace", 2);
    r->m_nScreenToolBarTimer = cfgGetInt(root, "ScreenToolBarTimer", 2000);
    r->m_nMemoryImageCacheSize = cfgGetInt(root, "MemoryImageCacheSize", 500);
    r->m_nRefreshPeriod = cfgGetInt(root, "RefreshPeriod", 16);
    r->m_nWidth = cfgGetInt(root, "Width", 0);
    r->m_nHeight = cfgGetInt(root, "Height", 0);
    r->m_nCustomWidth = cfgGetInt(root, "CustomWidth", 1024);
    r->m_nCustomHeight = cfgGetInt(root, "CustomHeight", 768);
    r->m_nPanning = cfgGetInt(root, "Panning", 0);
    r->m_nRootMouseToX = cfgGetInt(root, "RootMouseToX", 0);
    r->m_nMidBtnEmul = cfgGetInt(root, "MidBtnEmul", 0);
    r->m_nMidBtnInt = cfgGetInt(root, "MidBtnInt", 100);
    r->m_nMouseWheelHandling = cfgGetInt(root, "MouseWheelHandling", 1);
    r->m_nEnableMiddle = cfgGetInt(root, "EnableMiddle", 0);
    r->m_nUseSystemTray = cfgGetInt(root, "UseSystemTray", 2);
    r->m_nShowIconInNotificationArea = cfgGetInt(root, "ShowIconInNotificationArea", 2);
    r->m_nKeepAboveMainWnd = cfgGetInt(root, "KeepAboveMainWnd", -1);
    r->m_nFSToolbarCreateDelay = cfgGetInt(root, "FSToolbarCreateDelay", 1);
    r->m_nActionOnClose = cfgGetInt(root, "ActionOnClose", 0);
    r->m_nSWMUseAllMonitors = cfgGetInt(root, "SWMUseAllMonitors", 2);
    r->m_nUseAllMonitors = cfgGetInt(root, "UseAllMonitors", 1);
    r->m_nEnableDownload = cfgGetInt(root, "EnableDownload", 1);
    r->m_nEnableUpload = cfgGetInt(root, "EnableUpload", 1);
    r->m_nEnableFileAndPrintManager = cfgGetInt(root, "EnableFileAndPrintManager", 1);
    r->m_nMaxPrintJob = cfgGetInt(root, "MaxPrintJob", 0);
    r->m_nAllowPrinting = cfgGetInt(root, "AllowPrinting", 1);
    r->m_nUseDefaultPrinter = cfgGetInt(root, "UseDefaultPrinter", 1);
    r->m_nEnableClientNodeFileTransfer = cfgGetInt(root, "EnableClientNodeFileTransfer", 1);
    r->m_nMaxFocusRequestDelay = cfgGetInt(root, "MaxFocusRequestDelay", 0);
    r->m_nClientDSCPValue = cfgGetInt(root, "ClientDSCPValue", 0);
    r->m_nDSCPValue = cfgGetInt(root, "DSCPValue", 0);
    r->m_nPerfPanel = cfgGetInt(root, "PerfPanel", 0);
    r->m_nPerformanceShowIcon = cfgGetInt(root, "PerformanceShowIcon", 1);
    r->m_nPerformancePanelShowInTray = cfgGetInt(root, "PerformancePanelShowInTray", 1);
    r->m_nPerformancePanelShowInMenu = cfgGetInt(root, "PerformancePanelShowInMenu", 1);
    r->m_nMinimumSize = cfgGetInt(root, "MinimumSize", 1);
    r->m_nWidthLimit = cfgGetInt(root, "WidthLimit", 800);
    r->m_nHeightLimit = cfgGetInt(root, "HeightLimit", 600);
    r->m_szMultipleWindowModeWManager = cfgGetString(r, root, "MultipleWindowModeWManager", "DefaultToNative");
    r->m_szMode = cfgGetString(r, root, "Mode", "passive");
    r->m_szCustomTitle = cfgGetString(r, root, "CustomTitle", DEF_DefaultCustmTitle);
    r->m_szKeyboardFile = cfgGetString(r, root, "KeyboardFile", "");
    r->m_szFullScreenToggleKeySym = cfgGetString(r, root, "FullScreenToggleKeySym", "ffffffff");
    r->m_szSuspendDescription = cfgGetString(r, root, "SuspendDescription", "");
    r->m_szStartMethod = cfgGetString(r, root, "StartMethod", "");
    r->m_szLaunchPromptTitle = cfgGetString(r, root, "LaunchPromptTitle", "");
    r->m_szLaunchPromptText = cfgGetString(r, root, "LaunchPromptText", "");
    r->m_szInitialLocalPath = cfgGetString(r, root, "InitialLocalPath", "");
    r->m_szInitialRemotePath = cfgGetString(r, root, "InitialRemotePath", "");
    r->m_szToolbarTitle = cfgGetString(r, root, "ToolbarTitle", "");

    // Left as the previous load had them: set elsewhere, not by the configuration.
    r->m_nFullscreenUseOverrideRedirect = prev ? prev->m_nFullscreenUseOverrideRedirect : 0;
    r->texts.emplace_back(prev && prev->m_szXdmHost ? prev->m_szXdmHost : "");
    r->m_szXdmHost = r->texts.back().c_str();
    // While the session is shared the scaling mode keeps its value.
    int (*shared)() = sharingQuery.load();
    if (shared && shared()) {
        r->m_bScalingMode = prev ? prev->m_bScalingMode : 0;
    } else {
        r->m_bScalingMode = cfgGetInt(root, "ScalingMode", 0);
    }
}

void retireRecord(XconfigSettings* r) {
    if (!r) return;
    std::lock_guard<std::mutex> l(retiredMutex);
    retiredRecords.push_back(r);
}

void retireTree(cJSON* t) {
    if (!t) return;
    std::lock_guard<std::mutex> l(retiredMutex);
    retiredTrees.push_back(t);
}

const XconfigSettings* defaults() {
    static const XconfigSettings* d = [] {
        auto* r = new XconfigSettings();
        fill(r, nullptr, nullptr);
        return r;
    }();
    return d;
}

}  // namespace

cJSON* XCONFIGroot() { return cfgRoot.load(std::memory_order_acquire); }

void XCONFIGsetRoot(cJSON* root) { retireTree(cfgRoot.exchange(root, std::memory_order_acq_rel)); }

void XCONFIGmergeRoot(cJSON* update) {
    cJSON* cur = XCONFIGroot();
    cJSON* next = cur ? cJSON_Duplicate(cur, 1) : cJSON_CreateObject();
    if (!next) {
        cJSON_Delete(update);
        return;
    }
    if (update && cJSON_IsObject(update)) {
        while (cJSON* m = update->child) {
            cJSON_DetachItemViaPointer(update, m);
            const char* key = m->string;
            while (cJSON_GetObjectItem(next, key)) cJSON_DeleteItemFromObject(next, key);
            cJSON_AddItemToObject(next, key, m);
        }
    }
    cJSON_Delete(update);
    XCONFIGsetRoot(next);
}

void XCONFIGload() {
    const cJSON* root = XCONFIGroot();
    auto* r = new XconfigSettings();
    fill(r, root, gpXconfig.load(std::memory_order_acquire));

    nActionOnShutdown = cfgGetInt(root, "ActionOnShutdown", 1);
    const char* cap = CfgGetString(root, "MaxCPUFeature", nullptr);
    tightInit(kpzCpuSupport(cap));
    strncpy(cachedUserLoginName, r->m_szUserLoginName, 255);
    cachedUserLoginName[255] = 0;

    retireRecord(gpXconfig.exchange(r, std::memory_order_acq_rel));
}

const XconfigSettings* XCONFIGget() {
    const XconfigSettings* r = gpXconfig.load(std::memory_order_acquire);
    return r ? r : defaults();
}

void XCONFIGshutdown() {
    retireRecord(gpXconfig.exchange(nullptr));
    retireTree(cfgRoot.exchange(nullptr));
    std::lock_guard<std::mutex> l(retiredMutex);
    for (auto* r : retiredRecords) delete r;
    for (auto* t : retiredTrees) cJSON_Delete(t);
    retiredRecords.clear();
    retiredTrees.clear();
}

void XCONFIGsetSharingQuery(int (*isShared)()) { sharingQuery.store(isShared); }

int XCONFIGConnectionTimeout() { return XCONFIGget()->m_nConnectionTimeout; }
int XCONFIGClientDSCPValue() { return XCONFIGget()->m_nClientDSCPValue; }
int XCONFIGDSCPValue() { return XCONFIGget()->m_nDSCPValue; }
const char* XCONFIGtitle() { return XCONFIGget()->m_szTitle; }
const char* XCONFIGdisplay() { return XCONFIGget()->m_szDisplay; }
int XCONFIGdisplayNumber() { return XCONFIGget()->m_nDisplayNum; }
const char* XCONFIGXAppName() { return XCONFIGget()->m_szXAppName; }
const char* XCONFIGXUserName() { return XCONFIGget()->m_szUserLoginName; }
int XCONFIGtype() { return XCONFIGget()->m_nType; }
const char* XCONFIGCustomTitle() { return XCONFIGget()->m_szCustomTitle; }
const char* XCONFIGSuspendDescription() { return XCONFIGget()->m_szSuspendDescription; }

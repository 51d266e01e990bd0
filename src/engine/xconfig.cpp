/*
 * Keeps the session configuration in two published generations, the JSON tree and a flat record
 * built from it. A new tree reaches the record only when a rebuild runs: XCONFIGload or one of the
 * two setters takes rebuildMutex, fills a fresh record from the current tree and the previous
 * record, and publishes it as the last step. Readers take a shared pointer through XCONFIGget or
 * XCONFIGroot and never see a record that is still being filled. Without a published record they
 * get a fixed set of defaults.
 */
#include "engine/xconfig.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "engine/cfg_lookup.h"
#include "media/tight_kernels.h"

int nActionOnShutdown = 1;
char cachedUserLoginName[256] = "user";

namespace {

// A published generation: readers copy the shared pointer and keep the generation
// alive while they hold the copy; the engine thread swaps in the next one.  The lock
// covers only the copy or the swap, never an allocation or a free (a replaced
// generation is released after the lock), so a reader waits at most for one pointer
// swap.  (libstdc++'s std::atomic<std::shared_ptr> is a spin lock too, and the one
// of GCC 12 releases it with a relaxed store, which ThreadSanitizer rightly reports.)
template <class T>
class Published {
public:
    // The copy raises the reference count before the lock is released, so a store on another
    // thread cannot free the object between the read and its use.
    std::shared_ptr<T> load() const {
        std::lock_guard<std::mutex> l(m_);
        return p_;
    }
    void store(std::shared_ptr<T> next) {
        {
            std::lock_guard<std::mutex> l(m_);
            p_.swap(next);
        }
        // next, now the old generation, is let go of here, outside the lock.
    }

private:
    mutable std::mutex m_;
    std::shared_ptr<T> p_;
};

// The two are published separately. Between XCONFIGsetRoot and the next rebuild a reader can see
// the new tree beside the old record, so code that needs both to agree must run after the rebuild.
Published<cJSON> cfgRoot;
Published<const XconfigSettings> gpXconfig;
// Serialises the rebuilds of the record (a load on the engine thread, the XDMCP query
// host set by the GUI), so that neither loses what the other put in.
std::mutex rebuildMutex;
// May be null. fill calls the function while a rebuild holds rebuildMutex, which is not recursive,
// so the function must not call XCONFIGload or the record setters.
std::atomic<int (*)()> sharingQuery{nullptr};

// The tree must be released with cJSON_Delete, which also frees its children, and not with the
// shared pointer's default delete. A null tree becomes an empty pointer.
XconfigTree ownTree(cJSON* t) { return t ? XconfigTree(t, cJSON_Delete) : XconfigTree(); }

int cfgGetInt(const cJSON* root, const char* key, int def) { return CfgGetInt(root, key, def); }

// Copies the text into the record, so that it outlives the tree it was looked up in. The returned
// address stays good while more texts are added, because appending to a deque does not move its
// elements; a vector would move short strings together with their characters.
const char* cfgGetString(XconfigSettings* r, const cJSON* root, const char* key, const char* def) {
    r->texts.emplace_back(CfgGetString(root, key, def));
    return r->texts.back().c_str();
}

// Fills every field of a new record that is not yet published. A null prev means there is no
// earlier generation, and the values normally carried over from it become 0 or an empty text. The
// caller must keep root and prev alive until this returns; afterwards the record depends on
// neither.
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
    // The host is copied and not pointed to, since prev may be freed as soon as the new record
    // replaces it.
    r->texts.emplace_back(prev && prev->m_szXdmHost ? prev->m_szXdmHost : "");
    r->m_szXdmHost = r->texts.back().c_str();
    // While the session is shared the scaling mode keeps its value.
    int (*shared)() = sharingQuery.load();
    // The pointer was loaded once into a local, so the test and the call use the same function
    // even if another one is installed in between.
    if (shared && shared()) {
        r->m_bScalingMode = prev ? prev->m_bScalingMode : 0;
    } else {
        r->m_bScalingMode = cfgGetInt(root, "ScalingMode", 0);
    }
}

// Built once, on first use, and kept until the process exits; C++ makes other threads wait for
// that first construction. This record is not put into gpXconfig, so the first rebuild still sees
// no previous record.
const XconfigRef& defaults() {
    static const XconfigRef d = [] {
        auto r = std::make_shared<XconfigSettings>();
        fill(r.get(), nullptr, nullptr);
        return XconfigRef(std::move(r));
    }();
    return d;
}

}  // namespace

XconfigTree XCONFIGroot() { return cfgRoot.load(); }

void XCONFIGsetRoot(cJSON* root) { cfgRoot.store(ownTree(root)); }

// Readers may hold the current tree, so it is never edited in place. The merge is one level deep:
// a nested object in update replaces the old one whole. If the copy cannot be made, update is
// freed and the current tree stays published.
void XCONFIGmergeRoot(cJSON* update) {
    const XconfigTree cur = XCONFIGroot();
    cJSON* next = cur ? cJSON_Duplicate(cur.get(), 1) : cJSON_CreateObject();
    if (!next) {
        cJSON_Delete(update);
        return;
    }
    if (update && cJSON_IsObject(update)) {
        // Detaching the first child on each pass is what ends the loop, and it gives the member a
        // single owner before it moves to next.
        while (cJSON* m = update->child) {
            cJSON_DetachItemViaPointer(update, m);
            // The key belongs to the detached member m, so it stays valid while entries of next
            // are deleted. cJSON_GetObjectItem ignores case: merging "title" into a tree with
            // "Title" removes the old entry, and the loop also removes repeated ones.
            const char* key = m->string;
            while (cJSON_GetObjectItem(next, key)) cJSON_DeleteItemFromObject(next, key);
            cJSON_AddItemToObject(next, key, m);
        }
    }
    // For an object only the empty shell is left here; an update of another type is freed with its
    // content, and next is then an unchanged copy.
    cJSON_Delete(update);
    XCONFIGsetRoot(next);
}

void XCONFIGload() {
    std::lock_guard<std::mutex> l(rebuildMutex);
    const XconfigTree tree = XCONFIGroot();
    const cJSON* root = tree.get();
    auto r = std::make_shared<XconfigSettings>();
    // The temporary pointer from load() lives until the end of this statement, which keeps the
    // previous record alive throughout fill.
    fill(r.get(), root, gpXconfig.load().get());

    nActionOnShutdown = cfgGetInt(root, "ActionOnShutdown", 1);
    // cap may point into the tree, which the local variable tree keeps alive until the function
    // ends.
    const char* cap = CfgGetString(root, "MaxCPUFeature", nullptr);
    tightInit(kpzCpuSupport(cap));
    // strncpy writes no terminator when the name has 255 or more characters, so the last byte is
    // set separately. A name of 300 characters keeps its first 255.
    strncpy(cachedUserLoginName, r->m_szUserLoginName, 255);
    cachedUserLoginName[255] = 0;

    // Comes last because the move empties r and the record must be complete, and no longer
    // changed, once readers can get it.
    gpXconfig.store(XconfigRef(std::move(r)));
}

// Refills the whole record, so tree changes made since the last load appear in it too, while
// nActionOnShutdown and cachedUserLoginName are left as they are.
void XCONFIGsetXdmHost(const char* host) {
    std::lock_guard<std::mutex> l(rebuildMutex);
    const XconfigTree tree = XCONFIGroot();
    auto r = std::make_shared<XconfigSettings>();
    fill(r.get(), tree.get(), gpXconfig.load().get());
    // Replaces the host that fill carried over. A null host is stored as an empty text.
    r->texts.emplace_back(host ? host : "");
    r->m_szXdmHost = r->texts.back().c_str();
    gpXconfig.store(XconfigRef(std::move(r)));
}

void XCONFIGsetScalingMode(int mode) {
    std::lock_guard<std::mutex> l(rebuildMutex);
    const XconfigTree tree = XCONFIGroot();
    const XconfigRef prev = gpXconfig.load();
    auto r = std::make_shared<XconfigSettings>();
    fill(r.get(), tree.get(), prev.get());
    // Has to follow fill, which sets this field itself from the tree or from the previous record.
    r->m_bScalingMode = mode;
    gpXconfig.store(XconfigRef(std::move(r)));
}

// Loads the pointer once, so the generation tested is also the one returned. It falls back to the
// defaults before the first record and again after XCONFIGshutdown.
XconfigRef XCONFIGget() {
    XconfigRef r = gpXconfig.load();
    return r ? r : defaults();
}

void XCONFIGshutdown() {
    gpXconfig.store(nullptr);
    cfgRoot.store(nullptr);
}

void XCONFIGsetSharingQuery(int (*isShared)()) { sharingQuery.store(isShared); }

// Each of these getters takes its own reference, so two calls in a row may read different
// generations. Code that needs several matching values should hold one XCONFIGget() result and
// read them all from it.
int XCONFIGConnectionTimeout() { return XCONFIGget()->m_nConnectionTimeout; }
int XCONFIGClientDSCPValue() { return XCONFIGget()->m_nClientDSCPValue; }
int XCONFIGDSCPValue() { return XCONFIGget()->m_nDSCPValue; }
std::string XCONFIGtitle() { return XCONFIGget()->m_szTitle; }
std::string XCONFIGdisplay() { return XCONFIGget()->m_szDisplay; }
int XCONFIGdisplayNumber() { return XCONFIGget()->m_nDisplayNum; }
std::string XCONFIGXAppName() { return XCONFIGget()->m_szXAppName; }
std::string XCONFIGXUserName() { return XCONFIGget()->m_szUserLoginName; }
int XCONFIGtype() { return XCONFIGget()->m_nType; }
std::string XCONFIGCustomTitle() { return XCONFIGget()->m_szCustomTitle; }
std::string XCONFIGSuspendDescription() { return XCONFIGget()->m_szSuspendDescription; }

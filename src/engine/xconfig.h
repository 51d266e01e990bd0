// The session configuration: the JSON object that the server sends (QueryDesktop
// reply and configuration messages), kept as the tree cfgRoot, and the record
// tagXconfigSettings with the keys the client reads often, each with its default.
//
// Threads: loads run on the engine thread; the GUI thread reads without a lock.
// A load builds a fresh record that owns copies of its texts and publishes it by
// swapping a shared pointer (readers wait at most for that swap, never for a load).
// A reader holds the record (or the tree) it got for as long as it keeps the shared
// pointer; a replaced generation is freed as soon as the last holder lets go, so a
// long session does not grow.
#pragma once

#include <cjson/cJSON.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#define DEF_DefaultCustmTitle "@s @d - @x - @u"

struct tagXconfigSettings {
    const char* m_szTitle;
    const char* m_szDisplay;
    int m_nDisplayNum;
    const char* m_szXAppName;
    const char* m_szUserLoginName;
    int m_nType;
    const char* m_szAutoReconnectToken;
    int m_bSuspendResumeAllowed;
    int m_bEnableSharing;
    int m_bCrashRecovery;
    int m_bAutoReconnect;
    int m_bTrace;
    int m_bTraceInitOn;
    int m_bMultipleWindowMode;
    int m_bShowPrintingProgress;
    int m_bLimitWindowExposures;
    int m_bOverlaySupport;
    int m_bFullScreen;
    int m_bShowFullScreenToolbar;
    int m_bScalingMode;
    int m_bAspectRatio;
    int m_bSaveGeometry;
    int m_bSuspendDefaultOnExit;
    int m_bViewSessionLog;
    int m_bShareSession;
    int m_bSuspendOnExit;
    int m_bCustomSize;
    int m_bCloseWarn;
    int m_bSWQueryPointerAlways;
    int m_bShowClientHelpMenu;
    int m_bClientMenuShowLaunchDashboard;
    int m_bSendProxyHostnameToDesktop;
    int m_bEnableOPUS;
    int m_bPingGraph;
    int m_bSocketGraphs;
    int m_bAllProps;
    int m_nPromptWhenDone;
    int m_nConnectionTimeout;
    int m_nReconnectMaxTimeout;
    int m_nXDMCPsortOrder;
    int m_nScreenToolBarPlace;
    int m_nScreenToolBarTimer;
    int m_nMemoryImageCacheSize;
    int m_nRefreshPeriod;
    int m_nFullscreenUseOverrideRedirect;
    int m_nWidth;
    int m_nHeight;
    int m_nCustomWidth;
    int m_nCustomHeight;
    int m_nPanning;
    int m_nRootMouseToX;
    int m_nMidBtnEmul;
    int m_nMidBtnInt;
    int m_nMouseWheelHandling;
    int m_nEnableMiddle;
    int m_nUseSystemTray;
    int m_nShowIconInNotificationArea;
    int m_nKeepAboveMainWnd;
    int m_nFSToolbarCreateDelay;
    int m_nActionOnClose;
    int m_nSWMUseAllMonitors;
    int m_nUseAllMonitors;
    int m_nEnableDownload;
    int m_nEnableUpload;
    int m_nEnableFileAndPrintManager;
    int m_nMaxPrintJob;
    int m_nAllowPrinting;
    int m_nUseDefaultPrinter;
    int m_nEnableClientNodeFileTransfer;
    int m_nMaxFocusRequestDelay;
    int m_nClientDSCPValue;
    int m_nDSCPValue;
    int m_nPerfPanel;
    int m_nPerformanceShowIcon;
    int m_nPerformancePanelShowInTray;
    int m_nPerformancePanelShowInMenu;
    int m_nMinimumSize;
    int m_nWidthLimit;
    int m_nHeightLimit;
    const char* m_szMultipleWindowModeWManager;
    const char* m_szMode;
    const char* m_szXdmHost;
    const char* m_szCustomTitle;
    const char* m_szKeyboardFile;
    const char* m_szFullScreenToggleKeySym;
    const char* m_szSuspendDescription;
    const char* m_szStartMethod;
    const char* m_szLaunchPromptTitle;
    const char* m_szLaunchPromptText;
    const char* m_szInitialLocalPath;
    const char* m_szInitialRemotePath;
    const char* m_szToolbarTitle;

    // Storage of the texts above (stable addresses).
    std::deque<std::string> texts;
};
typedef tagXconfigSettings XconfigSettings;

// Action on SIGTERM: 1 asks the server to suspend, 2 to terminate ("ActionOnShutdown").
extern int nActionOnShutdown;
// A copy of the login name, cut at 255 characters.
extern char cachedUserLoginName[256];

// A held generation of the record or of the tree.
using XconfigRef = std::shared_ptr<const XconfigSettings>;
using XconfigTree = std::shared_ptr<cJSON>;

// The current tree (null before the first negotiation).  Texts looked up in it stay
// valid while the returned pointer is kept.
XconfigTree XCONFIGroot();
// Replaces the tree (takes ownership); the old one is freed once no reader holds it.
void XCONFIGsetRoot(cJSON* root);
// Merges the members of `update` into a copy of the tree and publishes the copy
// (takes ownership of `update`).
void XCONFIGmergeRoot(cJSON* update);

// Loads the record from the tree (all defaults without one), sets
// nActionOnShutdown, kpzCPU and cachedUserLoginName, and installs the pixel kernels.
void XCONFIGload();
// The current record (never null: the defaults before the first load).  Its texts
// stay valid while the returned pointer is kept.
XconfigRef XCONFIGget();
// Publishes a record like the current one with m_szXdmHost, the host the XDMCP query
// dialog asks the server about (GUI thread; the engine thread reads the record).
void XCONFIGsetXdmHost(const char* host);
// Publishes a record like the current one with m_bScalingMode, the scaling mode the
// session window switched to (engine thread).
void XCONFIGsetScalingMode(int mode);
// Lets go of the current record and tree (engine shutdown); each is freed once its
// last holder lets go.
void XCONFIGshutdown();

// Tells the load whether the session is shared (then "ScalingMode" is not read);
// installed by the desktop state.
void XCONFIGsetSharingQuery(int (*isShared)());

// Fields of the current record.  Texts are returned as copies: the record they come
// from may be replaced and freed at any time.
int XCONFIGConnectionTimeout();
int XCONFIGClientDSCPValue();
int XCONFIGDSCPValue();
std::string XCONFIGtitle();
std::string XCONFIGdisplay();
int XCONFIGdisplayNumber();
std::string XCONFIGXAppName();
std::string XCONFIGXUserName();
int XCONFIGtype();
std::string XCONFIGCustomTitle();
std::string XCONFIGSuspendDescription();

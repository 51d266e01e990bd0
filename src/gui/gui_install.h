// The session window's installers: they fill the session window's entries of the
// engine's call records before the engine starts (the client main calls them once,
// with the other layers' installers).
//
// guiInstallCommon fills what every client program's GUI offers: the message boxes,
// the titles, the pictures, the sharing and notice entries, the main window, its
// session events, the sharing state, the tray and the full-screen toolbar.
// guiInstallWindows adds the session's windows on this display: the scale mode, the
// window registry, the window API, the root sizes, the window-mode queries and the
// local clipboard.  A program that shows the session's windows by other means
// installs the common part only.  Neither sets guiProxyBuild.
#pragma once

void guiInstallCommon();
void guiInstallWindows();
// Both parts: the session window of qorc.
void guiInstall();

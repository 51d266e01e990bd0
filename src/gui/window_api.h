// The GUI window API: what the signal pump (and, for a few entries, the engine
// thread) does with the GTK windows of the session's remote windows.  Every
// operation on one window finds its controller by remote id and does nothing (result
// 0) when there is none.
//
// Threads: the pump's operations run on the GUI thread.  The entries the engine
// thread calls (see gui_calls.h) make no GDK or GTK call there: queries read the
// controller under the registry lock, the deferred requests only raise signals, and
// SwitchScaleMode takes the mode at once and posts its window changes to the GUI
// thread.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <cstdint>

#include "engine/desktop.h"  // bInFullScreen
#include "foundation/window_records.h"

class XWindowController;

enum _scaleMode { sm_fixed = 0, sm_scaled = 1, sm_dynamic = 2 };
enum FocusPolicy { FPPermissive = 0, FPLax = 1, FPNormal = 2, FPStrict = 3, FPExtreme = 4 };

// ---- Globals (GUI thread unless stated) ---------------------------------------------
extern uint64_t rootWid;      // remote id of the root window
extern uint64_t widCreating;  // the top-level created last, until its first cascaded move
extern int cascadeX, cascadeY;
extern int noResizeNotify;    // 1 while qorgtkMoveWindow resizes and moves a window
// The root's scale mode (_scaleMode); -1 until the first configuration sets it.  Any
// thread.
extern std::atomic<int> scaling_mode;
extern GdkCursor* default_cursor;
// The joined-view state: non-zero while this client shows another user's session.
// Any thread.
extern std::atomic<int> fShareStatus;

// ---- Operations ------------------------------------------------------------------------
void qorgtkCreateWindow(uint64_t wid, int x, int y, int width, int height, int style);
void qorgtkDestroyWindow(uint64_t wid);
void qorgtkShowWindow(uint64_t wid, int show);
// Paints a window image into the window's backing surface and queues the redraw of
// its rectangle; the image stays the caller's.
void qorgtkUpdateWindow(uint64_t wid, const qorImageData* image);
void qorgtkSetWindowTitle(uint64_t wid, const char* title);
void qorgtkSetWindowStyle(uint64_t wid, int style);
void qorgtkSetWindowStyleEx(uint64_t wid, int style);
void qorgtkSetWindowStyleMask(uint64_t wid, int mask);
int qorgtkMoveWindow(uint64_t wid, int x, int y, int width, int height);
void qorgtkMoveWindowToTop(uint64_t wid);
void qorgtkMoveWindowToBottom(uint64_t wid);
void qorgtkMoveWindowAboveOtherWindow(uint64_t wid, uint64_t other);
void qorgtkMoveWindowBelowOtherWindow(uint64_t wid, uint64_t other);
void qorgtkSetFocusToWindow(uint64_t wid);
void qorgtkMinimizeWindow(uint64_t wid);
void qorgtkAddChildWindow(uint64_t parent, uint64_t child);
void qorgtkRemoveChildWindow(uint64_t parent, uint64_t child);
void qorgtkSetMaxContentSize(uint64_t wid, int w, int h);
void qorgtkSetMinContentSize(uint64_t wid, int w, int h);
void qorgtkSetContentResizeIncrements(uint64_t wid, int w, int h);
void qorgtkSetWindowScaleMode(uint64_t wid, int mode);
void qorgtkToggleFullScreen(uint64_t wid);

// Any thread (registry lock; no GTK call).
int qorgtkIsFullScreen(uint64_t wid);
int qorgtkGetWindowFrameXOrigin(uint64_t wid);
int qorgtkGetWindowFrameYOrigin(uint64_t wid);
int qorgtkGetWindowContentWidth(uint64_t wid);
int qorgtkGetWindowContentHeight(uint64_t wid);
int qorgtkWindowStyleToLinuxStyleMask(int style = 0);
int qorgtkGetWindowCaptionHeight(uint64_t wid = 0);

// The remote cursor: `number` frames (handed over: the frames' pixels and the array
// are freed here).
void qorgtkShowPointer(int number, cursorData* frames);
// The software-cursor move: asks the engine to show its software cursor.
void moveSoftCurs(int x, int y);

// Any thread: the mode is taken at once, the window changes wait for
// qorgtkApplyPendingScaleMode on the GUI thread (the signal pump's tick calls it).
void SwitchScaleMode(int mode);
void qorgtkApplyPendingScaleMode();
int engineIsMultipleWindowMode();
void delayToggleFullScreen(uint64_t wid);
void RestoreFromFullScreenAndDelayMoveWindow(uint64_t wid, int x, int y, int w, int h);

// Sets default_cursor (made on first need) on the root window of the default screen.
void qorgtkSetDefaultCursorOnRoot();

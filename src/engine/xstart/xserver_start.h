// Start-up and shutdown of the embedded X server's generations (qorc only).
//
// xserver_init opens a new server generation: the server client (made once, in
// the first generation), the client table, private storage, the resource table,
// atoms and callbacks.  finish_init builds the one screen through the device
// layer's screen set-up, its per-screen objects, the fixed-depth scratch pixmaps,
// the root cursor and the mapped root window.  Every failure of either ends the
// process with status 1 after its message (FatalError).  xserverShutdown undoes a
// generation; the server's reset request runs it, then xserver_init and
// finish_init again.
#pragma once

#include "engine/desktop.h"
#include "xserver/include/pixmapstr.h"
#include "xserver/include/scrnintstr.h"

// Scratch pixmaps of size 0 x 0, one for each depth 1 to 32 that the screen
// supports (slot 0 and the others stay null).
extern PixmapPtr scratchPixmap[QOR_MAX_DEPTH + 1];

void xserver_init();
void finish_init();

// The output set-up: resolution, byte orders, the five pixmap formats, then the
// screen through the device layer's screen-init.
void InitOutput();
// Adds the next screen with the screen-init procedure: the record, its private
// storage and padding rows (init_screen), its slot in screenInfo, then the
// procedure.  The screen's index, or -1 (nothing is left behind).
int AddScreen(Bool (*pfnInit)(ScreenPtr, int, char**), int argc, char** argv);
// Fills a fresh screen record for slot `index`; false when its private storage
// cannot be allocated.
bool init_screen(ScreenPtr pScreen, int index);

// Makes the scratch pixmap of depth n when the slot is empty and the screen lists
// the depth; frees it (and clears the slot).
void createFyxScratchObjects(int depth);
void freeFyxScratchObjects(int depth);

// Ends the generation: every client from slot 1 (close-down mode destroy-all),
// the extensions, all resources, the depth pixmaps, the root window and root
// cursor, the screen and the server client's private storage.
void xserverShutdown();

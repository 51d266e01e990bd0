// The calls the session window makes down into input and the device layer.  The GUI
// links neither of them, so their installers fill this record at start-up (qorc: the
// input and device-layer installers; qorcx: its own).  Every entry starts null; a
// null entry sends nothing and holds nothing, which is what a run without those
// layers (and a test of the GUI) needs.  GUI thread unless an entry says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

typedef struct _Pio* PioPtr;

struct GuiSessionCalls {
    // ---- Input ------------------------------------------------------------------------
    // The 12-byte key message (minor 57 press, 58 release): key code, x, y (-1 when
    // unknown), the low 16 bits of the modifier state.
    void (*engineSendKeyPress)(int key, int x, int y, int state);
    void (*engineSendKeyRelease)(int key, int x, int y, int state);
    // Pointer-event notifications: button + 18 press, button + 23 release, 9 motion.
    void (*engineSendButtonPress)(int button, int x, int y);
    void (*engineSendButtonRelease)(int button, int x, int y);
    void (*engineSendMouseMove)(int x, int y);
    // The Ctrl+Alt+Delete key sequence, queued for the engine thread to send; the
    // caller holds the read side of pioLock and passes the connection from pioGet.
    void (*qorSendControlAltDelete)(PioPtr pio);

    // ---- Device layer -----------------------------------------------------------------
    // Cursor update for a local pointer position, before engineSendMouseMove.
    void (*KpzDoMouseMove)(int x, int y);
    // The held selection (data ending with a zero byte, its length and format); the
    // outputs stay untouched when nothing is held.  Any thread: the data is the calling
    // thread's copy, valid until that thread calls again.
    void (*getSelection)(uint8_t** data, size_t* length, int* format);
    // Empties the selection store (1: only when data is held) and tells the server.
    void (*selectionClear)(int checkData);
    // Local clipboard text or image to the server in pieces of at most 65527 bytes.
    void (*_paste)(const char* text, size_t size, int type);
    void (*_pasteImage)(const uint8_t* data, size_t size, int format);
    // The watermark text last set by the server, or null.
    const char* (*watermarkText)();

    // ---- Host display (qorcx) ------------------------------------------------------------
    // How many monitors the host display has, as the engine thread last learnt them (0
    // while unknown).  Any thread.
    int (*hostMonitorCount)();
};

// The record in force (zero at start).
extern GuiSessionCalls guiSessionCalls;

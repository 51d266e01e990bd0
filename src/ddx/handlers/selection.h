// Copy and paste between the session and the local desktop.
//
// Server to desktop: the server sends the remote selection's content in chunks
// (opcode 70); the engine thread collects them, keeps the finished content as the
// held selection and asks the GUI to offer it locally (copyDataToDesktop); a local
// application's request is answered from getSelection.  Desktop to server: the GUI
// thread sends local text or images with _paste and _pasteImage and reports with
// selectionClear that the local content is gone; these only build GUI-to-engine
// notifications.
//
// Threads: the held selection is the one state both threads touch.  One mutex guards
// every access to it; getSelection hands out a copy of the content owned by the
// calling thread, so the engine thread may replace or empty the held selection at any
// time while the GUI still uses what it got.  The chunk accumulator is the engine
// thread's alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ddx/handlers/plova_vector.h"
#include "engine/notify.h"
#include "foundation/dyna_buf.h"

// The held selection.
struct PLSelection {
    DynaBuf data;         // the content
    uint32_t len;         // its length in bytes; 0: none held
    uint32_t dataFormat;  // the data format code the server sent
};

// The most bytes of one selection transfer the client gathers: past it the transfer
// is dropped (one log line) up to its last chunk, and the held selection stays as it
// was.
inline constexpr size_t kMaxSelectionBytes = size_t(256) << 20;

// 70: CARD8 data format, CARD8 destination, CARD8 last-chunk flag (1: last), the
// chunk.  Destinations 0 and 1 collect, 5 empties the held selection, others are
// ignored.
PLOVA_HANDLER(plXSelectionData);

// Any thread (the GUI's, and the engine's inside copyDataToDesktop): when a selection
// is held, its content followed by a zero byte, its length and its data format; the
// outputs stay untouched when none is held.  The content is the calling thread's copy
// and stays valid until that thread calls again.
void getSelection(uint8_t** data, size_t* length, int* format);
// GUI thread: the local content is gone.  checkData 1: only when a selection is held,
// which is then emptied; 0: always.  Tells the server (GUI_CLEAR_X_SEL).
void selectionClear(int checkData);
// GUI thread: local text to the server.  Types 1 and 10 send the bytes as they are;
// any other type converts UTF-8 to 16-bit units first (utf8ToUcs2).  Nothing is sent
// for an empty text or one that does not convert.
void _paste(const char* text, size_t size, int type);
// GUI thread: local image bytes to the server with their paste format (5: PNG).
void _pasteImage(const uint8_t* data, size_t size, int format);

// UTF-8 to 16-bit units in host order followed by a zero unit.  Sequences of 1 to 6
// bytes are decoded (the lead byte and, for the shortest forms, the second byte
// limited as the protocol's decoder has it); a character outside the Basic
// Multilingual Plane becomes U+FFFD, since one unit cannot hold it.  False for an
// invalid or truncated sequence (units then unspecified).  May throw bad_alloc.
bool utf8ToUcs2(const char* text, size_t size, std::vector<uint16_t>* units);

// Tests and fuzz targets: empties the held selection and the accumulator.
void selectionReset();

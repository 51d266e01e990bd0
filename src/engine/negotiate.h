// Negotiation of the session after the connection set-up: QueryDesktop and its reply,
// which carries the session configuration as JSON (zlib-deflated when flag bit 0 is
// set).
//
// QueryDesktop request: 128, 1, CARD16 2 (length in 4-byte units), CARD32 0.
// QueryDesktop reply (a 32-byte negotiation reply header, little-endian):
//   0  1  1                 1  1  status: 0 refused, else accepted
//   4  4  extra length L    8  4  flags: bit 0 = the configuration is deflated
//   16 4  length J of the configuration in bytes
//   32 4L the configuration block (its first min(J, 4L) bytes), then padding
//
// RegisterDevice request: 128, 2, CARD16 length in words of the whole request; when
// that would pass 0xFFFF, CARD16 0 and a CARD32 length that counts the extra word;
// then the deflated device document (its text when deflation fails), zero-padded.
// RegisterDevice reply (32-byte header): byte 1 = 1 accepted; otherwise the user is
// asked: CARD32 at 8 the mismatch flags, CARD32 at 12 the length of the message at 32.
// AcceptDevice: 128, 3, CARD16 1 for choice 0; 128, 3, CARD16 2, CARD32 choice for
// the others (choice 1 aborts and sends nothing).  ClientReady: 128, 12, CARD16 1.
//
// Threads: the replies are read on the engine thread; the accept with the user's
// choice also runs there (the GUI's answer is queued to it).
#pragma once

#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>

#include "foundation/dyna_buf.h"
#include "foundation/wire_cursor.h"

#define NEGOTIATE_MAJOR 128
#define NEGOTIATE_QUERY_DESKTOP 1
#define NEGOTIATE_QUERY_DESKTOP_LEN 8
#define QUERY_DESKTOP_DEFLATED 0x1u
// The inflated configuration may not pass 64 MiB.
#define QUERY_DESKTOP_MAX_CONFIG (64ull << 20)
#define NEGOTIATE_REGISTER_DEVICE 2
#define NEGOTIATE_ACCEPT_DEVICE 3
#define NEGOTIATE_CLIENT_READY 12
#define ACCEPT_DEVICE_ABORT 1
// Plova-mode flush margin of the session connection.
#define PLOVA_FLUSH_MARGIN 8192

// Writes the 8-byte QueryDesktop request.
void queryDesktopBuildRequest(uint8_t out[NEGOTIATE_QUERY_DESKTOP_LEN]);

struct QueryDesktopReply {
    bool accepted = false;
    bool deflated = false;
    uint32_t extraWords = 0;    // L
    uint32_t configLength = 0;  // J as sent
    WireCursor config;          // the first min(J, 4L) bytes of the block
};

// Reads one whole reply frame (32 + 4L bytes, as the negotiation reader hands it
// over).  False when the frame is shorter than its header says.
[[nodiscard]] bool queryDesktopReadReply(WireCursor frame, QueryDesktopReply* out);

// The configuration of an accepted reply with L > 0 as a new JSON tree (the caller
// deletes it): inflated first when deflated (at most QUERY_DESKTOP_MAX_CONFIG bytes),
// then parsed.  Null when it cannot be inflated or parsed, or is not a JSON object.
cJSON* queryDesktopConfig(const QueryDesktopReply& reply);

typedef struct _Sio* SioPtr;
typedef struct _Pio* PioPtr;

// The QueryDesktop reply handler, the connection's input callback from engine start
// on (engine thread): a refusal aborts the session with reason 3; an accepted reply
// with a configuration replaces the session configuration and applies it; then the
// window mode and root sizes are set up and RegisterDevice goes out, with the
// RegisterDevice reply handler installed.  Returns the bytes sent, 0 after an abort.
int on_negotiate_query_desktop(SioPtr s, const void* data, int length);
// The RegisterDevice reply handler: accepted goes straight to the accept with
// choice 0; otherwise the GUI asks the user (GUI_SESSION).  Returns 0.
int on_negotiate_register_device(SioPtr s, const void* data, int length);
// Sends AcceptDevice with the choice and ClientReady, then switches the connection
// to Plova mode (stages started, keep-alive on).  1 after the switch, else 0; choice
// 1 aborts with reason 3.  Engine thread, with pioLock held for reading.
int qorNegotiate_accept_device(PioPtr pio, int choice);

// The RegisterDevice request around a payload: a new buffer (the caller frees it),
// null when memory runs out.
DynaBuf registerDeviceBuildRequest(const uint8_t* payload, uint32_t length);
// What a RegisterDevice reply says.
struct RegisterDeviceReply {
    bool accepted = false;
    uint32_t unmatch = 0;
    WireCursor message;  // the confirmation text, never past the frame
};
[[nodiscard]] bool registerDeviceReadReply(WireCursor frame, RegisterDeviceReply* out);
// AcceptDevice for a choice other than 1 into out (8 bytes); returns its length.
size_t acceptDeviceBuildRequest(int choice, uint8_t out[8]);

// Applies the configuration to the engine: window-manager mode, overlay request,
// use-all-monitors, keep-alive time-out, owner prompt of a joined session, audio,
// log level; marks the engine started.  Also run for each configuration message.
// Returns 1.
int reloadProfile();
// Hands the configured window mode to the display side (EngineDisplayOps).
void linuxSetupWindowMode();
// The root sizes of the three window modes into the desktop state: from the
// session window (EngineGuiCalls) when it computes them, else the configuration's
// "Width" and "Height" for every mode (millimetres at 100 dots per inch).
void negotiateRootSizes();
// The video decoder options from the configuration (before the document is built).
void negotiateVideoOptions();
// Set at negotiation: the session is started on a Windows machine.
extern int bRDP;

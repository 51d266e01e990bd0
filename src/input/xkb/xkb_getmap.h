// The complete keymap of the core keyboard told to the session server: a
// keyboard-map message (key types, symbols, actions, behaviours, virtual modifiers,
// explicit components, modifier and virtual-modifier maps) and a names message (key
// type names, level names, key names).  Both are client requests (major 128, minor
// 84, host byte order, framed by keymapMessageFrame) whose body is laid out as the
// XKB protocol lays out the GetMap and GetNames replies.  Engine thread only.
#pragma once

#include <cstdint>

#include "engine/input_requests.h"
#include "input/xkb/xkbstr.h"
#include "xserver/include/dixstruct.h"

// Header bytes of the two messages before their data blocks.
#define XkbMapMessageHeader 44
#define XkbNamesMessageHeader 32
// The constant word at offset 8 of the keyboard-map message.
#define XkbMapMessageWord 0x00010000u
// `which` of the names message: key type names and level names, and key names.
#define XkbKeyTypeNamesMask (1u << 6)
#define XkbKTLevelNamesMask (1u << 7)
#define XkbKeyNamesMask (1u << 9)
// The error value of a failed keyboard look-up: detail 255, the core keyboard.
#define XkbCoreKbdLookupError 0xFF000100u

// The keyboard-map message of `xkb` in a new buffer (*msg, *len bytes; the caller
// frees it).  Success; BadAlloc when memory runs out or when the message would not
// fit its 16-bit length (logged); nothing is returned then.  A data block that does
// not come out at its computed size is logged and the message kept.
int XkbBuildMapMessage(const XkbDescRec* xkb, uint8_t** msg, int32_t* len);
// The names message of `xkb`, with the same rules.
int XkbBuildNamesMessage(const XkbDescRec* xkb, uint8_t** msg, int32_t* len);

// Builds the message of the core keyboard (picked for `client`, confirmed with a
// get-attribute look-up) and writes it to the session connection with one send.
// Success also when there is no session (nothing is written); BadAlloc; the
// look-up's status (errorValue set to XkbCoreKbdLookupError); BadMatch for a
// keyboard without key class or XKB state.
int ProcXkbGetMap(ClientPtr client);
int ProcXkbGetNames(ClientPtr client);

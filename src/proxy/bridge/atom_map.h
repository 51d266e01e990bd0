// The session's atom numbers of host atoms (Plova slot 111, which the server sends
// when it has numbered a host atom that qorcx asked about) and the host property
// changes of session windows that reach the server (host event PropertyNotify).
//
// Threads: the engine thread only; it holds the read side of pioLock for its whole
// life, so the server is written on SharedPio and nothing here is locked.
#pragma once

#include <cstdint>

#include "engine/pio.h"

namespace qorx {

struct XioConnection;

// Session atom numbers from this one up are refused (2): a far number would make
// the atom map reserve up to 16 GiB.
constexpr uint32_t kAtomNumberLimit = 1u << 20;

// Slot 111: CARD32 host atom, CARD32 session atom number.  Grows the atom map to
// the number (new entries 0), sets the entry and transfers the properties that
// waited for the atom.  16 for fewer than 8 bytes, 2 for a number from
// kAtomNumberLimit up, 11 when the map cannot grow; 0 otherwise.
int plSetAtomMapping(PioPtr pio, const uint8_t* data, uint32_t size, uint64_t startTime, uint64_t endTime);

// Reads a host property of a session window (its host window) and hands it to the
// generic transfer; a window gone meanwhile is skipped.  A failed read transfers
// the property as deleted.
void transferPropertyXtoPlova(uint32_t window, uint32_t property);

// Host event 28: the selection transfers' part first, then the host root, the root
// adaptor and the host windows of session windows, by the property's name.
void onPropertyNotify(XioConnection* conn, uint8_t* event);

}  // namespace qorx

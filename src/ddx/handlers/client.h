// Client records of the embedded X server, made from resource ids.
//
// The server never sees the session's X clients connect: a record is made the first
// time a request names an id of its client (the client field of the 29-bit id) and
// is closed when the server says the client is gone (opcode 91) or resets the whole
// embedded server (opcode 18).  Engine thread only.
#pragma once

#include <cstdint>

#include "engine/pio.h"
#include "xserver/include/dixstruct.h"

// The record of the id's client, made on first use (private storage, resource
// table, currentMaxClients raised, ClientStateCallback called); slot 0 is the
// server's own client.  Null when the record cannot be made; the slot stays empty.
ClientPtr getClient(uint32_t id);

// The client record a handler works for, from the first id of its payload: 0, or
// 11 (BadAlloc) when the record cannot be made (the request is then refused without
// a record).
[[nodiscard]] int plovaClient(uint32_t id, ClientPtr* out);

// Closes one client: marks it gone, runs and drops its queued work, calls the
// client-state callbacks, frees its resources, its slot and its record, and lowers
// currentMaxClients past the empty slots below it.  The server client and a null
// record are left alone.  Also the core's DdxHooks::CloseDownClient.
void CloseDownClient(ClientPtr client);

// Opcode 18: resets the whole embedded X server (every client closed, the
// generation ended through the display side, a new one opened, the configuration
// applied again, the screen and root rebuilt).  Result 0.
int plResetAll(PioPtr pio, const uint8_t* data, uint32_t size, uint64_t startTime, uint64_t endTime);
// qorc's engineDisplayOps.freeClient (opcode 91): closes the client of slot `index`
// when that slot (1 to 2047) is occupied.
void ddxFreeClient(PioPtr pio, uint16_t index);

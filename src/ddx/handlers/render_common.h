// What the RENDER sub-requests share: the sub-request handler type, the picture
// look-ups with their access modes, the format word, the operator check and the
// compact 24-bit fixed-point value.  Engine thread only.
//
//   Format word (CARD32): depth in the top byte, the screen format code in the low
//   24 bits; 0 where a format is optional means none.
//   Operators: 0-13, 16-27, 32-43, 48-62 (PictOpValid); any other gives 2 with the
//   operator as the client's errorValue.
//   Compact values (unpackINT24, readINT24): engine/plova_payload.h.
#pragma once

#include <cstdint>

#include "ddx/handlers/plova_vector.h"
#include "engine/plova_payload.h"
#include "foundation/wire_cursor.h"
#include "xserver/include/dix.h"
#include "xserver/include/picturestr.h"

// A sub-request handler: the payload after the sub-opcode and its size; the other
// arguments as the Plova handler had them.
typedef PLOVA_PROC RENDER_PROC;

// 0 for a RENDER operator; 2 (errorValue = op) otherwise.
[[nodiscard]] inline int renderCheckOp(ClientPtr client, uint8_t op) {
    if (PictOpValid(op)) return Success;
    client->errorValue = op;
    return BadValue;
}

// The screen format a format word names, or null.
PictFormatPtr renderMatchFormat(ScreenPtr pScreen, uint32_t word);

// A picture by id with the given access; the look-up's error otherwise.
[[nodiscard]] int renderLookupPicture(PicturePtr* out, uint32_t id, ClientPtr client, AccessMode access);
// A destination picture (write access) that has a drawable: 9 for a source-only
// picture.
[[nodiscard]] int renderLookupDestination(PicturePtr* out, uint32_t id, ClientPtr client);

// The name of an X error code ("Success" .. "BadImplementation", "Unknown" above).
const char* renderErrorName(int code);

// What the RENDER sub-requests share: the sub-request handler type, the picture
// look-ups with their access modes, the format word, the operator check and the
// compact 24-bit fixed-point value.  Engine thread only.
//
//   Format word (CARD32): depth in the top byte, the screen format code in the low
//   24 bits; 0 where a format is optional means none.
//   Operators: 0-13, 16-27, 32-43, 48-62 (PictOpValid); any other gives 2 with the
//   operator as the client's errorValue.
//   Compact value (3 bytes): CARD8 fraction, then INT16 integer part; its 16.16
//   value is (integer << 16) | (fraction << 8).
#pragma once

#include <cstdint>

#include "ddx/handlers/plova_vector.h"
#include "foundation/wire_cursor.h"
#include "xserver/include/dix.h"
#include "xserver/include/picturestr.h"

// A sub-request handler: the payload after the sub-opcode and its size; the other
// arguments as the Plova handler had them.
typedef PLOVA_PROC RENDER_PROC;

// The 16.16 value of a compact 24-bit value.
constexpr uint32_t unpackINT24(uint8_t fraction, int16_t integer) {
    return (uint32_t(int32_t(integer)) << 16) | (uint32_t(fraction) << 8);
}
// Reads one compact value; false when fewer than 3 bytes are left.
[[nodiscard]] inline bool readINT24(WireCursor* in, int32_t* out) {
    uint8_t fraction = 0;
    int16_t integer = 0;
    if (!in->u8(&fraction) || !in->i16(&integer)) return false;
    *out = int32_t(unpackINT24(fraction, integer));
    return true;
}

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

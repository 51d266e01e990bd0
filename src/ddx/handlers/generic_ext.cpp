/*
 * Runs Composite requests that arrive wrapped in one opcode. plGenericExt takes the selector byte
 * off the payload, picks a handler from the table and passes on the remaining bytes and the
 * timestamps. Each handler checks its own length, finds the client from an id in the request, and
 * looks the window up on that client's behalf before it acts. Results are X error codes, with 0
 * for success.
 */
#include "ddx/handlers/generic_ext.h"

#include "ddx/handlers/client.h"
#include "engine/plova_request.h"
#include "foundation/log.h"
#include "xserver/include/compint.h"
#include "xserver/include/misc.h"
#include "xserver/include/resource.h"
#include "xserver/include/windowstr.h"

constinit const std::array<PLOVA_PROC, GENERIC_EXT_VECTOR_SIZE> genericExtVector = {
    genericExtNameWindowPixmap, genericExtCompRedirectWindow, nullptr, genericExtCompUnredirectWindow, nullptr,
};

namespace {

// The window of a redirect or unredirect, with the update mode.
int redirectArgs(const uint8_t* data, uint32_t size, ClientPtr* client, WindowPtr* pWin, int* update) {
    WireCursor in;
    // The minimum of 5 is the 4-byte id plus the mode byte, so the results of the two reads below
    // are dropped.
    if (int rc = plovaRequest(data, size, 5, &in)) return rc;
    uint32_t id = 0;
    uint8_t mode = 0;
    (void)(in.u32(&id) && in.u8(&mode));
    *update = mode;
    if (int rc = plovaClient(id, client)) return rc;
    return dixLookupWindow(pWin, id, *client, DixGetAttrAccess);
}

}  // namespace

PLOVA_HANDLER(genericExtNameWindowPixmap) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 8, &in)) return rc;
    uint32_t window = 0, id = 0;
    (void)(in.u32(&window) && in.u32(&id));
    ClientPtr client = nullptr;
    // The client comes from the new pixmap id, not from the window: the name must lie in that
    // client's own id range, which LegalNewID then checks.
    if (int rc = plovaClient(id, &client)) return rc;
    if (!LegalNewID(id, client)) {
        client->errorValue = id;
        return BadIDChoice;
    }
    WindowPtr pWin = nullptr;
    if (int rc = dixLookupWindow(&pWin, window, client, DixGetAttrAccess)) return rc;
    if (!pWin->viewable || !GetCompWindow(pWin)) {
        client->errorValue = window;
        return BadMatch;
    }
    ScreenPtr pScreen = pWin->drawable.pScreen;
    PixmapPtr pPixmap = pScreen->GetWindowPixmap ? pScreen->GetWindowPixmap(pWin) : nullptr;
    if (!pPixmap) {
        client->errorValue = window;
        return BadMatch;
    }
    pPixmap->refcnt++;
    // A failed registration drops the reference again through the delete function.
    if (!AddResource(id, RT_PIXMAP, pPixmap)) return BadAlloc;
    return Success;
}

PLOVA_HANDLER(genericExtCompRedirectWindow) {
    ClientPtr client = nullptr;
    WindowPtr pWin = nullptr;
    int update = 0;
    if (int rc = redirectArgs(data, size, &client, &pWin, &update)) return rc;
    return compRedirectWindow(client, pWin, update);
}

PLOVA_HANDLER(genericExtCompUnredirectWindow) {
    ClientPtr client = nullptr;
    WindowPtr pWin = nullptr;
    int update = 0;
    if (int rc = redirectArgs(data, size, &client, &pWin, &update)) return rc;
    return compUnredirectWindow(client, pWin, update);
}

PLOVA_HANDLER(plGenericExt) {
    if (size < 1 || !data) return BadLength;
    const int sub = int8_t(data[0]);
    // The range test comes before the cast: byte 0xFF reads as -1 and would become a huge index.
    // Byte 2 is in range but has a null entry, so it is refused too.
    if (sub < 0 || sub >= GENERIC_EXT_VECTOR_SIZE || !genericExtVector[size_t(sub)]) return BadRequest;
    const int rc = genericExtVector[size_t(sub)](pio, data + 1, size - 1, startTime, endTime);
    if (rc)
        KpzUtilLogWriteTyped(KPZ_LOG_TRACE, "Generic extension request %d error %d (%s)", sub, rc,
                             renderErrorName(rc));
    return rc;
}

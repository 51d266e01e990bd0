// Colormaps on the host display: each session colormap has a twin made on the host
// root for the host visual that the session's visual is mapped to, installed as soon
// as it is made.  PseudoColor twins own every entry, so that the session's colour
// changes land on the same pixel numbers.
#include <cstdlib>

#include "engine/desktop.h"
#include "engine/plova_request.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/root_adaptor.h"
#include "proxy/display/visual_map.h"
#include "proxy/display/xio_connection.h"
#include "proxy/translate/frame.h"
#include "proxy/translate/gcs.h"
#include "proxy/translate/translate_slots.h"

namespace qorx {

namespace {

constexpr uint8_t kOpChangeWindowAttributes = 2;
constexpr uint8_t kOpCreateColormap = 78;
constexpr uint8_t kOpInstallColormap = 81;
constexpr uint8_t kOpStoreColors = 89;
constexpr uint8_t kPseudoColor = 3;
constexpr uint32_t kCWColormap = 0x2000;

struct ShadowColormap {
    uint32_t remote_id;
    uint32_t host_id;
    uint32_t visual;  // host visual id
};

const ShadowColormap* lookupColormap(uint32_t remote) {
    return static_cast<const ShadowColormap*>(LookupResourceByType(RES_COLORMAP, remote));
}

// The host's description of one of its visuals, null when the set-up lists none.
const XioVisual* hostVisual(uint32_t id) {
    if (!gpXio) return nullptr;
    for (int32_t i = 0; i < gpXio->nvisuals; i++)
        if (gpXio->visuals[i].visual_id == id) return &gpXio->visuals[i];
    return nullptr;
}

bool serverOwned(uint32_t remote) { return CLIENTOFFSET >= 32 || (remote >> CLIENTOFFSET) == 0; }

PLOVA_HANDLER(plCreateColormap) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 8, &in)) return rc;
    uint32_t id = 0, remoteVisual = 0;
    (void)(in.u32(&id) && in.u32(&remoteVisual));
    if (!id) return kBadIDChoice;
    if (lookupColormap(id)) return kOk;
    const uint32_t visual = visualRemoteToHost(remoteVisual);
    if (!visual) return kBadValue;
    const XioVisual* v = hostVisual(visual);
    // Before the adaptor exists the server's own colormaps are the defaults of their
    // depth, which the session's root is made with.
    if (v && !rootAdaptor.adaptorWindow && serverOwned(id) && v->depth <= 32) defaultColormapOfDepth[v->depth] = id;
    auto* cmap = static_cast<ShadowColormap*>(calloc(1, sizeof(ShadowColormap)));
    if (!cmap) return kBadAlloc;
    cmap->remote_id = id;
    cmap->visual = visual;
    const uint32_t host = registerHostId(id, RES_COLORMAP, cmap);
    if (!host) return kBadAlloc;
    cmap->host_id = host;
    HostRequest r;
    (void)r.begin(kOpCreateColormap, v && v->c_class == kPseudoColor ? 1 : 0, 16);
    r.u32(host).u32(hostScreenRoot()).u32(visual);
    r.send();
    (void)r.begin(kOpInstallColormap, 0, 8);
    r.u32(host);
    return r.send();
}

PLOVA_HANDLER(plChangeColormap) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 5, &in)) return rc;
    uint32_t id = 0;
    uint8_t first = 0;
    (void)(in.u32(&id) && in.u8(&first));
    const ShadowColormap* cmap = lookupColormap(id);
    if (!cmap || !cmap->host_id) return rootAdaptor.adaptorWindow ? kBadColor : kOk;
    const uint64_t n = in.remaining() / 3;
    HostRequest r;
    if (int e = r.begin(kOpStoreColors, 0, 8 + 12 * n)) return e;
    r.u32(cmap->host_id);
    // The whole entries of the rest: red, green and blue bytes, one entry a pixel.
    const uint8_t* rgb = nullptr;
    (void)in.bytes(&rgb, 3 * n);
    for (uint64_t i = 0; i < n; i++, rgb += 3)
        r.u32(static_cast<uint32_t>(first + i)).u16(rgb[0] * 256u).u16(rgb[1] * 256u).u16(rgb[2] * 256u).u8(7).u8(0);
    return r.send();
}

PLOVA_HANDLER(plInstallColormap) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 4, &in)) return rc;
    if (!rootAdaptor.adaptorWindow) return kOk;
    uint32_t id = 0;
    (void)in.u32(&id);
    const ShadowColormap* cmap = lookupColormap(id);
    if (!cmap || !cmap->host_id) return kBadColor;
    if (xdt.shell && xdt.wm == 0) {
        HostRequest r;
        (void)r.begin(kOpChangeWindowAttributes, 0, 16);
        r.u32(rootAdaptor.adaptorWindow).u32(kCWColormap).u32(cmap->host_id);
        r.send();
    }
    return kOk;
}

PLOVA_HANDLER(plDestroyColormap) { return removeResourceOfPayload(data, size, RES_COLORMAP); }

}  // namespace

void fillColormapSlots(PlovaHandlerLayer& layer) {
    layer.plovaVector[9] = plInstallColormap;
    layer.plovaVector[61] = plCreateColormap;
    layer.plovaVector[62] = plChangeColormap;
    layer.plovaVector[63] = plDestroyColormap;
}

}  // namespace qorx

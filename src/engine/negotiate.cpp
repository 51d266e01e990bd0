#include "engine/negotiate.h"

#include <cstring>

#include "engine/desktop.h"
#include "engine/pio.h"
#include "engine/xconfig.h"
#include "foundation/log.h"
#include "foundation/sio.h"
#include "foundation/zlib_block.h"

void queryDesktopBuildRequest(uint8_t out[NEGOTIATE_QUERY_DESKTOP_LEN]) {
    memset(out, 0, NEGOTIATE_QUERY_DESKTOP_LEN);
    out[0] = NEGOTIATE_MAJOR;
    out[1] = NEGOTIATE_QUERY_DESKTOP;
    out[2] = 2;  // 2 words
}

bool queryDesktopReadReply(WireCursor frame, QueryDesktopReply* out) {
    QueryDesktopReply r;
    uint8_t kind = 0, status = 0;
    uint32_t flags = 0;
    if (!frame.u8(&kind) || !frame.u8(&status) || !frame.skip(2) || !frame.u32(&r.extraWords) ||
        !frame.u32(&flags) || !frame.skip(4) || !frame.u32(&r.configLength) || !frame.skip(12))
        return false;
    r.accepted = status != 0;
    r.deflated = (flags & QUERY_DESKTOP_DEFLATED) != 0;
    const uint64_t block = uint64_t{r.extraWords} * 4;
    if (frame.remaining() < block) return false;
    const uint64_t used = r.configLength < block ? r.configLength : block;
    if (!frame.sub(&r.config, static_cast<size_t>(used))) return false;
    *out = r;
    return true;
}

cJSON* queryDesktopConfig(const QueryDesktopReply& reply) {
    const uint8_t* text = reply.config.data();
    size_t len = reply.config.remaining();
    if (!text || len == 0) return nullptr;
    DynaBuf inflated = nullptr;
    if (reply.deflated) {
        // Start at four times the block, but not beyond the cap.
        const uint64_t hint = uint64_t{len} * 4 < QUERY_DESKTOP_MAX_CONFIG ? uint64_t{len} * 4 : QUERY_DESKTOP_MAX_CONFIG;
        inflated = kpzUnzip(text, static_cast<uint32_t>(len), static_cast<uint32_t>(hint), QUERY_DESKTOP_MAX_CONFIG);
        if (!inflated) {
            KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "QueryDesktop: the configuration (%zu bytes) cannot be inflated\n", len);
            return nullptr;
        }
        text = inflated->buf;
        len = inflated->len;
    }
    cJSON* root = cJSON_ParseWithLength(reinterpret_cast<const char*>(text), len);
    if (inflated) kpzZipDone(inflated);
    if (root && !cJSON_IsObject(root)) {
        cJSON_Delete(root);
        root = nullptr;
    }
    if (!root) KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "QueryDesktop: the configuration is not a JSON object\n");
    return root;
}

int on_negotiate_query_desktop(SioPtr s, const void* data, int length) {
    auto* pio = reinterpret_cast<PioPtr>(s);
    QueryDesktopReply r;
    if (!queryDesktopReadReply(WireCursor(data, length > 0 ? size_t(length) : 0), &r) || !r.accepted) {
        _debug("Failed: QueryDesktop\n");
        _AbortDDX(pio, QOR_ABORT_START);
        return 0;
    }
    if (r.extraWords != 0) {
        // A block that cannot be used leaves no configuration.
        XCONFIGsetRoot(queryDesktopConfig(r));
        XCONFIGload();
        SetProxyConnectionTimeout(XCONFIGConnectionTimeout() * 1000);
    }
    return 0;
}

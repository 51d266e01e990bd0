// One opened host connection for the tests against Xvfb: opened from a display
// name, published as gpXio while it lives, closed and freed at the end of the scope.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "proxy/display/resource_db.h"
#include "proxy/display/xio_connection.h"

namespace qorxtest {

struct Host {
    explicit Host(const std::string& name) {
        c = static_cast<qorx::XioConnection*>(calloc(1, sizeof(qorx::XioConnection)));
        c->replies = &c->reply_state;
        opened = qorx::xioOpen(c, name.c_str()) == 1;
        if (opened) qorx::gpXio = c;
    }
    ~Host() {
        if (qorx::gpXio == c) qorx::gpXio = nullptr;
        qorx::xioRelease(c);
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
    uint32_t id(uint32_t n) const { return static_cast<uint32_t>(c->setup->resource_id_base) | n; }
    uint32_t root() const { return static_cast<uint32_t>(c->setup->screens[0].root); }
    // A round trip: everything sent before it has been handled by the server.
    void sync() {
        static const uint8_t req[4] = {43, 0, 1, 0};
        ASSERT_NE(c->sendWait(c, req, 4), nullptr);
    }
    qorx::XioConnection* c;
    bool opened;
};

// CreateWindow: InputOutput child of the root with the event mask given.
inline void createWindow(Host& h, uint32_t wid, int16_t x, int16_t y, uint16_t w, uint16_t hgt, uint16_t border,
                         uint32_t eventMask) {
    uint8_t req[36] = {1, 0};
    qorx::xioPut16(req + 2, 9);
    qorx::xioPut32(req + 4, wid);
    qorx::xioPut32(req + 8, h.root());
    qorx::xioPut16(req + 12, static_cast<uint16_t>(x));
    qorx::xioPut16(req + 14, static_cast<uint16_t>(y));
    qorx::xioPut16(req + 16, w);
    qorx::xioPut16(req + 18, hgt);
    qorx::xioPut16(req + 20, border);
    qorx::xioPut16(req + 22, 1);
    qorx::xioPut32(req + 28, 0x800);  // CWEventMask
    qorx::xioPut32(req + 32, eventMask);
    h.c->send(h.c, req, 36);
}

// The delete callbacks of window and pixmap resources for tests: DestroyWindow or
// FreePixmap of the record's host object through gpXio (left in the connection's
// buffer), then the record goes.
inline uint32_t freeOnHost(uint8_t opcode, void* value) {
    const uint32_t host = static_cast<qorx::ShadowResource*>(value)->host_id;
    uint8_t req[8] = {opcode, 0, 2, 0};
    qorx::xioPut32(req + 4, host);
    if (host && qorx::gpXio) qorx::gpXio->send(qorx::gpXio, req, 8);
    free(value);
    return host;
}
inline uint32_t destroyWindowOnHost(void* value, uint32_t) { return freeOnHost(4, value); }
inline uint32_t freePixmapOnHost(void* value, uint32_t) { return freeOnHost(54, value); }

inline void freeResource(Host& h, uint8_t opcode, uint32_t id) {
    uint8_t req[8] = {opcode, 0};
    qorx::xioPut16(req + 2, 2);
    qorx::xioPut32(req + 4, id);
    h.c->send(h.c, req, 8);
}

}  // namespace qorxtest

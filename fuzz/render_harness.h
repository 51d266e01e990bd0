// RENDER pictures on the shadow windows of the harnesses: the stand-in window free
// callback that frees a window's pictures first, as the window's owner does.
// Header-only, like the shadow harness it builds on.
#pragma once

#include "proxy/translate/render.h"
#include "shadow_harness.h"

namespace qorxtest {

// freeShadowWindowStandIn after the window's pictures (and their host pictures) are
// freed.
inline uint32_t freeWindowWithPictures(void* value, uint32_t id) {
    qorx::freeWindowPictures(static_cast<qorx::ShadowWindow*>(value));
    return freeShadowWindowStandIn(value, id);
}

}  // namespace qorxtest

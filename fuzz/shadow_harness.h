// A shadow window tree without a host, for fuzz targets and unit tests: the screen's
// hook table filled as engine start fills it, a stand-in window free callback (the
// subtree first, then the window unlinked and its regions freed), and a check of the
// tree's invariants.  Header-only: it calls into the display and translation
// libraries, which the support libraries do not link.
#pragma once

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/desktop.h"

#include "proxy/display/resource_db.h"
#include "proxy/display/root_adaptor.h"
#include "proxy/display/shadow_tree.h"
#include "proxy/translate/shadow_hooks.h"

namespace qorxtest {

using qorx::BoxRec;
using qorx::RegionPtr;
using qorx::RegionRec;

inline void freeShadowRegions(qorx::ShadowWindow* w) {
    qorx::RegionUninit(&w->borderClip);
    qorx::RegionUninit(&w->clipList);
    qorx::RegionUninit(&w->winSize);
    qorx::RegionUninit(&w->borderSize);
    // The property cache lives in the optional record.
    qorx::freeWindowProperties(w);
    if (qorx::ShadowWindowOpt* o = w->optional) {
        for (RegionPtr r : {o->boundingShape, o->clipShape, o->inputShape})
            if (r) qorx::RegionDestroy(r);
        free(o);
        w->optional = nullptr;
    }
}

// Stands in for the window owner's free callback: frees the subtree from the bottom
// up, unmaps and unlinks the window, frees it and returns its host id.
inline uint32_t freeShadowWindowStandIn(void* value, uint32_t) {
    auto* w = static_cast<qorx::ShadowWindow*>(value);
    while (qorx::ShadowWindow* c = w->firstChild) {
        const uint32_t id = c->drawable.remote_id;
        if (id && qorx::LookupResourceByType(qorx::RES_WINDOW, id) == c) {
            qorx::FreeResource(id, qorx::RES_NONE);
        } else {
            // A local child: unregistered, freed here.
            c->drawable.remote_id = 0;
            freeShadowWindowStandIn(c, 0);
        }
    }
    if (w->parent && w->mapped()) qorx::UnmapWindow(w);
    if (qorx::ShadowWindow* p = w->parent) {
        if (w->prevSib) w->prevSib->nextSib = w->nextSib;
        else p->firstChild = w->nextSib;
        if (w->nextSib) w->nextSib->prevSib = w->prevSib;
        else p->lastChild = w->prevSib;
    }
    if (w == qorx::shadowRoot) qorx::shadowRoot = nullptr;
    freeShadowRegions(w);
    const uint32_t host = w->drawable.host_id;
    free(w);
    return host;
}

// A tree of shadow windows whose screen table is filled with every hook.
struct ShadowScreen {
    ShadowScreen() {
        qorx::fillShadowScreenOps(&ops);
        qorx::shadowScreenOps = &ops;
        qorx::setDeleteType(qorx::RES_WINDOW, freeShadowWindowStandIn);
    }
    ~ShadowScreen() {
        qorx::FreeAllResources();
        qorx::setDeleteType(qorx::RES_WINDOW, nullptr);
        qorx::shadowScreenOps = nullptr;
    }
    ShadowScreen(const ShadowScreen&) = delete;
    ShadowScreen& operator=(const ShadowScreen&) = delete;
    qorx::ShadowScreenOps ops{};
};

// A region's boxes as (x1, y1, x2, y2), for comparisons in tests.
using BoxList = std::vector<std::array<int, 4>>;
inline BoxList boxesOf(const RegionRec* r) {
    BoxList out;
    const BoxRec* b = qorx::RegionRects(r);
    for (int64_t i = 0; i < qorx::RegionNumRects(r); i++) out.push_back({b[i].x1, b[i].y1, b[i].x2, b[i].y2});
    return out;
}

// Whether a region keeps the banded form: boxes not empty, sorted in bands that do
// not overlap, boxes of a band apart, the extents their bounds.
inline bool regionWellFormed(const RegionRec* r) {
    const long n = qorx::RegionNumRects(r);
    if (n == 0) return true;
    const BoxRec* b = qorx::RegionRects(r);
    BoxRec ext = b[0];
    for (long i = 0; i < n; i++) {
        if (b[i].x1 >= b[i].x2 || b[i].y1 >= b[i].y2) return false;
        if (i > 0) {
            const BoxRec& p = b[i - 1];
            if (p.y1 == b[i].y1) {
                if (p.y2 != b[i].y2 || p.x2 >= b[i].x1) return false;
            } else if (b[i].y1 < p.y2) {
                return false;
            }
        }
        ext.x1 = std::min(ext.x1, b[i].x1);
        ext.x2 = std::max(ext.x2, b[i].x2);
        ext.y2 = std::max(ext.y2, b[i].y2);
    }
    const BoxRec* e = &r->extents;
    return e->x1 == ext.x1 && e->y1 == ext.y1 && e->x2 == ext.x2 && e->y2 == ext.y2;
}

// a within b.
inline bool regionWithin(const RegionRec* a, const RegionRec* b) {
    RegionRec rest;
    qorx::RegionNull(&rest);
    qorx::RegionSubtract(&rest, a, b);
    const bool within = !qorx::RegionNotEmpty(&rest);
    qorx::RegionUninit(&rest);
    return within;
}

inline bool regionWithinBox(const RegionRec* a, const BoxRec& box) {
    RegionRec b;
    qorx::RegionInit(&b, &box, 1);
    const bool within = regionWithin(a, &b);
    qorx::RegionUninit(&b);
    return within;
}

// The first broken invariant of the subtree, or an empty text.
inline std::string shadowTreeFault(qorx::ShadowWindow* top) {
    std::string fault;
    auto fail = [&fault](const qorx::ShadowWindow* w, const char* what) {
        if (fault.empty()) {
            char id[16];
            snprintf(id, sizeof id, "0x%x: ", w->drawable.remote_id);
            fault = std::string(id) + what;
        }
    };
    auto clamp = [](int v) { return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); };
    std::vector<qorx::ShadowWindow*> stack{top};
    while (!stack.empty() && fault.empty()) {
        qorx::ShadowWindow* w = stack.back();
        stack.pop_back();
        const qorx::ShadowWindow* p = w->parent;
        const bool realized = w->mapped() && (!p || p->realized());
        if (w->realized() != realized) fail(w, "realized is not mapped with every ancestor realized");
        if (w->viewable() != (w->realized() && w->drawable.c_class == 1)) fail(w, "viewable is not realized InputOutput");
        if (p && (w->drawable.x != static_cast<int16_t>(p->drawable.x + w->origin.x) ||
                  w->drawable.y != static_cast<int16_t>(p->drawable.y + w->origin.y)))
            fail(w, "position is not the parent's plus the origin");
        for (const RegionRec* r : {&w->winSize, &w->borderSize})
            if (!regionWellFormed(r)) fail(w, "a region is not banded");
        if (p) {
            const BoxRec inside{clamp(w->drawable.x), clamp(w->drawable.y), clamp(w->drawable.x + w->drawable.width),
                                clamp(w->drawable.y + w->drawable.height)};
            const int bw = w->borderWidth;
            const BoxRec outer{clamp(inside.x1 - bw), clamp(inside.y1 - bw), clamp(inside.x2 + bw), clamp(inside.y2 + bw)};
            if (!regionWithinBox(&w->winSize, inside)) fail(w, "winSize leaves the inside");
            if (!regionWithinBox(&w->borderSize, outer)) fail(w, "borderSize leaves the border box");
            if (!regionWithin(&w->winSize, &w->borderSize)) fail(w, "winSize leaves borderSize");
            if (!(w->topLevel() && xdt.wm != 0) && !regionWithin(&w->winSize, &p->winSize))
                fail(w, "winSize leaves the parent's");
            if (w->topLevel() != (p == qorx::shadowRoot)) fail(w, "topLevel is not a child of the root");
        }
        // The child list: links both ways, the parent's ends.
        qorx::ShadowWindow* prev = nullptr;
        for (qorx::ShadowWindow* c = w->firstChild; c; c = c->nextSib) {
            if (c->parent != w) fail(c, "child names another parent");
            if (c->prevSib != prev) fail(c, "prevSib is not the sibling above");
            prev = c;
            stack.push_back(c);
        }
        if (w->lastChild != prev) fail(w, "lastChild is not the bottom child");
    }
    return fault;
}

}  // namespace qorxtest

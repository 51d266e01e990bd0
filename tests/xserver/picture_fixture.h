// A server generation whose stand-in screen sets up pictures the way the device
// layer's screen set-up does (picture support before the root window exists).
#pragma once

#include "xserver/include/picturestr.h"
#include "xserver/tree_fixture.h"

namespace qortest {

inline Bool xscreenInitWithPictures(ScreenPtr pScreen, int argc, char** argv) {
    return xscreenInit(pScreen, argc, argv) && PictureInit(pScreen);
}
inline Bool xscreenInitPseudoColorWithPictures(ScreenPtr pScreen, int argc, char** argv) {
    return xscreenInitPseudoColor(pScreen, argc, argv) && PictureInit(pScreen);
}

class PictureServer : public TreeServer {
public:
    explicit PictureServer(Bool (*init)(ScreenPtr, int, char**) = xscreenInitWithPictures) : TreeServer(init) {}

    // A pixmap filed as a resource of client 1.
    PixmapPtr pixmap(int w, int h, int depth, XID* id = nullptr) {
        client(1);
        PixmapPtr p = screen->CreatePixmap(screen, w, h, depth, 0);
        const XID pid = FakeClientID(1);
        if (p) {
            p->drawable.id = pid;
            AddResource(pid, RT_PIXMAP, p);
        }
        if (id) *id = pid;
        return p;
    }
    // A picture filed as a resource of client 1, in the drawable's depth with code.
    PicturePtr picture(DrawablePtr d, CARD32 code, Mask mask = 0, std::vector<XID> values = {}, int* err = nullptr) {
        PictFormatPtr f = PictureMatchFormat(screen, d->depth, code);
        if (!f) return nullptr;
        const XID id = FakeClientID(1);
        int e = 0;
        PicturePtr p = CreatePicture(id, d, f, mask, values.data(), client(1), &e);
        if (err) *err = e;
        if (p) AddResource(id, PictureType, p);
        return p;
    }
};

}  // namespace qortest

// A server generation with the stand-in screen, the root cursor and the root window,
// and a count of the device layer's WindowsRestructured calls.
#pragma once

#include "xserver/core_fixture.h"
#include "xserver/include/cursorstr.h"
#include "xserver/include/ddx_hooks.h"
#include "xserver/include/window.h"

namespace qortest {

inline int& restructuredCount() {
    static int count = 0;
    return count;
}

class TreeServer : public ScreenServer {
public:
    explicit TreeServer(Bool (*init)(ScreenPtr, int, char**) = xscreenInit) : ScreenServer(init) {
        restructuredCount() = 0;
        hooks_.WindowsRestructured = [] { restructuredCount()++; };
        ddxInstallHooks(&hooks_);
        rootCursor = CreateRootCursor();
        CreateRootWindow(screen);
        root = screen->root;
        InitRootWindow(root);
    }
    ~TreeServer() {
        FreeAllResources();
        if (screen->root) DeleteWindow(screen->root, 0);
        FreeCursor(rootCursor, 0);
        rootCursor = nullptr;
        ddxInstallHooks(nullptr);
    }
    // A window created and filed as a resource of client 1; null on error (in err).
    WindowPtr window(WindowPtr parent, int x, int y, unsigned w, unsigned h, unsigned bw = 0, unsigned cls = 1,
                     Mask mask = 0, std::vector<XID> values = {}, int depth = 0, VisualID visual = 0, int* err = nullptr) {
        ClientPtr c = client(1);
        int e = 0;
        const XID id = FakeClientID(1);
        WindowPtr w0 = CreateWindow(id, parent, x, y, w, h, bw, cls, mask, values.data(), depth, c, visual, &e);
        if (err) *err = e;
        if (w0) AddResource(id, RT_WINDOW, w0);
        return w0;
    }
    WindowPtr root = nullptr;

private:
    DdxHooks hooks_{};
};

}  // namespace qortest

// The least server generation the object layer needs in-process: the server client
// in slot 0 with its resource table, the atom table and the region markers, and
// session clients made on demand the way the protocol layer makes them.  Every
// client, resource and atom is released again by the destructor.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "xserver/include/atom.h"
#include "xserver/include/dixstruct.h"
#include "xserver/include/regionstr.h"
#include "xserver/include/resource.h"

namespace qortest {

class CoreServer {
public:
    explicit CoreServer(int limitClients = 256) {
        savedLimit_ = LimitClients;
        LimitClients = limitClients;
        serverGeneration++;  // each server made here is a generation of its own
        InitRegions();
        for (auto& c : clients) c = nullptr;
        static ClientRec server;
        server = ClientRec{};
        server.closeDownMode = RetainPermanent;
        // The process's own server client (an engine generation's) comes back when
        // this server goes, or nothing would point at it any more.
        savedServerClient_ = serverClient;
        serverClient = &server;
        clients[0] = serverClient;
        currentMaxClients = 1;
        EXPECT_TRUE(InitClientResources(serverClient));
        InitAtoms();
    }
    ~CoreServer() {
        FreeAllResources();
        FreeAllAtoms();
        // An area a key of type 0 gave the server client on the way.
        free(serverClient->devPrivates);
        serverClient->devPrivates = nullptr;
        for (int i = 1; i < MAXCLIENTS; i++) {
            delete clients[i];
            clients[i] = nullptr;
        }
        LimitClients = savedLimit_;
        serverClient = savedServerClient_;
        clients[0] = serverClient;
    }
    CoreServer(const CoreServer&) = delete;
    CoreServer& operator=(const CoreServer&) = delete;

    // The client of slot index, made and given its resource table on first use.
    ClientPtr client(int index) {
        if (index == 0) return serverClient;
        if (!clients[index]) {
            ClientPtr c = new ClientRec{};
            c->index = int16_t(index);
            c->clientAsMask = Mask(index) << CLIENTOFFSET;
            clients[index] = c;
            EXPECT_TRUE(InitClientResources(c));
            if (index >= currentMaxClients) currentMaxClients = index + 1;
        }
        return clients[index];
    }

private:
    int savedLimit_;
    ClientPtr savedServerClient_ = nullptr;
};

}  // namespace qortest

#include "support/xscreen/xscreen.h"
#include "xserver/include/privates.h"

namespace qortest {

// CoreServer with the stand-in screen added (fresh private sets first); every
// resource is freed before the screen goes.
class ScreenServer : public CoreServer {
public:
    explicit ScreenServer(Bool (*init)(ScreenPtr, int, char**) = xscreenInit) {
        dixResetPrivates();
        xscreenLog() = XScreenLog{};
        screen = xscreenAddScreen(init);
        EXPECT_NE(screen, nullptr);
    }
    ~ScreenServer() {
        FreeAllResources();
        if (screen) xscreenRemoveScreen(screen);
        EXPECT_EQ(xscreenLog().pixmaps, 0) << "pixmaps left when the screen went";
        dixResetPrivates();
    }
    ScreenPtr screen = nullptr;
};

}  // namespace qortest

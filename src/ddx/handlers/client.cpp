/*
 * Makes X client records on demand and takes them down again. A handler reaches getClient through
 * plovaClient, which turns a null record into BadAlloc; the record then stays in the clients table
 * until CloseDownClient removes it. Both ends call ClientStateCallback, so code that keeps
 * per-client state learns of them. plResetAll closes the clients above slot 0 first, and only then
 * lets the display side end the generation and build the next.
 */
#include "ddx/handlers/client.h"

#include <cstdlib>

#include "engine/plova_request.h"
#include "engine/engine_display.h"
#include "engine/negotiate.h"
#include "xserver/include/dix.h"
#include "xserver/include/extension.h"
#include "xserver/include/os.h"
#include "xserver/include/privates.h"
#include "xserver/include/resource.h"

ClientPtr getClient(uint32_t id) {
    const int bits = ResourceClientBits();
    // The client number fills the top bits of the 29-bit id: with 11 client bits the shift is 18,
    // so id 0x00080007 gives slot 2. The mask drops anything above the id.
    const int index = static_cast<int>((id >> (RESOURCE_AND_CLIENT_COUNT - bits)) & ((1u << bits) - 1));
    if (clients[index]) return clients[index];
    auto* client = static_cast<ClientPtr>(calloc(1, sizeof(ClientRec)));
    if (!client) return nullptr;
    if (!dixAllocatePrivates(&client->devPrivates, PRIVATE_CLIENT)) {
        free(client);
        return nullptr;
    }
    clients[index] = client;
    client->index = static_cast<int16_t>(index);
    client->clientAsMask = static_cast<Mask>(index) << CLIENTOFFSET;
    client->closeDownMode = index == 0 ? RetainPermanent : DestroyAll;
    // The resource table is set up once the record has its index and slot. On failure the slot is
    // emptied again, so a later request can try afresh.
    if (!InitClientResources(client)) {
        clients[index] = nullptr;
        dixFreePrivates(client->devPrivates, PRIVATE_CLIENT);
        free(client);
        return nullptr;
    }
    if (currentMaxClients < index + 1) currentMaxClients = index + 1;
    NewClientInfoRec info{client, nullptr, nullptr};
    CallCallbacks(&ClientStateCallback, &info);
    return client;
}

int plovaClient(uint32_t id, ClientPtr* out) {
    *out = getClient(id);
    return *out ? Success : BadAlloc;
}

void CloseDownClient(ClientPtr client) {
    if (!client || client == serverClient) return;
    client->clientGone = 1;
    // Work queued for a closing client runs once, now, and leaves the queue.
    ProcessWorkQueueZombies();
    WorkQueueDropClient(client);
    NewClientInfoRec info{client, nullptr, nullptr};
    CallCallbacks(&ClientStateCallback, &info);
    FreeClientResources(client);
    const int index = client->index;
    if (index >= 0 && index < MAXCLIENTS && clients[index] == client) clients[index] = nullptr;
    // Freed only now, because the callbacks and the resource delete functions above may still use
    // the record.
    dixFreePrivates(client->devPrivates, PRIVATE_CLIENT);
    free(client);
    while (currentMaxClients > 1 && !clients[currentMaxClients - 1]) currentMaxClients--;
}

int plResetAll(PioPtr, const uint8_t*, uint32_t, uint64_t, uint64_t) {
    for (int i = 1; i < currentMaxClients; i++) {
        ClientPtr c = clients[i];
        if (!c) continue;
        c->closeDownMode = DestroyAll;
        CloseDownClient(c);
    }
    // The display side ends the generation: extensions, resources, the depth
    // pixmaps, the root, the screen and the server client's private storage.
    if (engineDisplayOps.serverShutdown) {
        engineDisplayOps.serverShutdown();
    } else if (serverClient) {
        CloseDownExtensions();
        FreeAllResources();
    }
    if (engineDisplayOps.serverInit) engineDisplayOps.serverInit();
    reloadProfile();
    if (engineDisplayOps.serverFinish) engineDisplayOps.serverFinish();
    return Success;
}

void ddxFreeClient(PioPtr, uint16_t index) {
    if (index >= 1 && index < MAXCLIENTS && clients[index]) CloseDownClient(clients[index]);
}

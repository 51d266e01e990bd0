// The client record and the server-wide client tables.
#pragma once

#include "xserver/include/misc.h"

struct _Private;

// Number of slots of every per-client table.
#define MAXCLIENTS 2048

typedef struct _Client {
    int16_t index;           // slot number in clients[]
    Mask clientAsMask;       // index << CLIENTOFFSET
    XID errorValue;          // the value a failed lookup or request reports
    int16_t noClientException;  // -1 once the client's id space is exhausted
    int closeDownMode;       // DestroyAll, RetainPermanent or RetainTemporary
    unsigned clientGone : 1; // set while the client is being closed
    struct _Private* devPrivates;
} ClientRec, *ClientPtr;

// The call data of ClientStateCallback: the client that was made or is being closed
// (the embedded server's clients have no connection prefix or set-up data).
typedef struct {
    ClientPtr client;
    const void* prefix;
    const void* setup;
} NewClientInfoRec;

// Server-wide data: set by the start-up code, read by the core.
extern uint64_t serverGeneration;    // server generations started in this process
extern ClientPtr clients[MAXCLIENTS];  // slot 0 is serverClient
extern ClientPtr serverClient;       // the server's own client (index 0)
extern int currentMaxClients;        // highest slot in use + 1

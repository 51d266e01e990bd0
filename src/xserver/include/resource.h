// Resources: X ids, resource types and the per-client hash tables that file every
// object a client can name.  Engine thread only.
#pragma once

#include "xserver/include/dix.h"
#include "xserver/include/dixstruct.h"
#include "xserver/include/misc.h"

// Resource classes above the 29-bit type number.
#define RC_VANILLA ((RESTYPE)0)
#define RC_CACHED ((RESTYPE)1 << 31)
#define RC_DRAWABLE ((RESTYPE)1 << 30)
#define RC_NEVERRETAIN ((RESTYPE)1 << 29)  // the lowest class bit
#define RC_LASTPREDEF RC_NEVERRETAIN
#define RC_ANY (~(RESTYPE)0)

// Predefined resource types.
#define RT_NONE ((RESTYPE)0)
#define RT_WINDOW ((RESTYPE)1 | RC_DRAWABLE)
#define RT_PIXMAP ((RESTYPE)2 | RC_DRAWABLE)
#define RT_GC ((RESTYPE)3)
#define RT_FONT ((RESTYPE)4)
#define RT_CURSOR ((RESTYPE)5)
#define RT_COLORMAP ((RESTYPE)6)
#define RT_CMAPENTRY ((RESTYPE)7)
#define RT_LASTPREDEF ((RESTYPE)9)  // 8 and 9 are reserved

// Id layout.  The client field sits below bit 29; ids minted by the server for a
// client carry SERVER_BIT.
#define SERVER_BIT 0x40000000u
#define EMERGENCY_BITS 0xC0000000u
#define RESOURCE_AND_CLIENT_COUNT 29

// The global client limit (a power of two, 1 .. MAXCLIENTS) and the masks that
// follow from it.
extern int LimitClients;
int ResourceClientBits(void);
#define CLIENTOFFSET (RESOURCE_AND_CLIENT_COUNT - ResourceClientBits())
#define RESOURCE_ID_MASK ((1u << CLIENTOFFSET) - 1)
#define RESOURCE_CLIENT_MASK ((((1u << ResourceClientBits()) - 1)) << CLIENTOFFSET)
#define CLIENT_BITS(id) ((id) & RESOURCE_CLIENT_MASK)
#define CLIENT_ID(id) ((int)(CLIENT_BITS(id) >> CLIENTOFFSET))

// Sets LimitClients from the resource-id mask a session server sends:
// 1 << (29 - popcount(mask)), clamped to 1 .. MAXCLIENTS, so that every client index
// fits the client tables and the shift is never negative.  Returns the new limit.
int SetLimitClientsFromIdMask(Mask resourceIdMask);

typedef void (*DeleteType)(void* value, XID id);

typedef struct {
    unsigned long resourceSize;
    unsigned long pixmapRefSize;
    unsigned long refCnt;
} ResourceSizeRec, *ResourceSizePtr;

typedef void (*SizeType)(void* value, XID id, ResourceSizePtr size);
typedef void (*FindTypeSubResources)(void* value, void (*func)(void* value, XID id, RESTYPE type, void* cdata),
                                     void* cdata);

typedef struct {
    DeleteType deleteFunc;
    SizeType sizeFunc;
    FindTypeSubResources findSubResFunc;
    int errorValue;  // the X error a failed typed lookup returns
} ResourceType;

typedef struct _Resource {
    struct _Resource* next;
    XID id;
    RESTYPE type;
    void* value;
} ResourceRec, *ResourcePtr;

typedef struct _ClientResource {
    ResourcePtr* resources;  // chain heads
    int elements;
    int buckets;   // 0: the slot is not in use
    int hashsize;  // number of hash bits
    XID fakeID;     // next id FakeClientID hands out
    XID endFakeID;  // first id past the current minting range
} ClientResourceRec;

extern ClientResourceRec clientTable[MAXCLIENTS];
extern ResourceType* resourceTypes;
extern RESTYPE lastResourceType;
extern RESTYPE lastResourceClass;
extern RESTYPE TypeMask;

// Notification of added and freed resources (no component adds a callback).
typedef enum { ResourceStateAdding = 0, ResourceStateFreeing = 1 } ResourceState;
typedef struct {
    ResourceState state;
    XID id;
    RESTYPE type;
    void* value;
} ResourceStateInfoRec;
extern CallbackListPtr ResourceStateCallback;

int HashResourceID(XID id, int numBits);
Bool InitClientResources(ClientPtr client);
RESTYPE CreateNewResourceType(DeleteType deleteFunc, const char* name);
Bool AddResource(XID id, RESTYPE type, void* value);
void FreeResource(XID id, RESTYPE skipDeleteFuncType);
void FreeClientResources(ClientPtr client);
void FreeAllResources(void);
XID FakeClientID(int client);
Bool LegalNewID(XID id, ClientPtr client);
int dixLookupResourceByType(void** result, XID id, RESTYPE rtype, ClientPtr client, AccessMode access);
int dixLookupResourceByClass(void** result, XID id, RESTYPE rclass, ClientPtr client, AccessMode access);

// Default accounting hooks of a new type.
void GetDefaultBytes(void* value, XID id, ResourceSizePtr size);
void DefaultFindSubRes(void* value, void (*func)(void*, XID, RESTYPE, void*), void* cdata);

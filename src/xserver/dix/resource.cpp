// Resources: per-client hash tables of (id, type, object), the resource type table
// and the id ranges the server mints for clients.
#include <cstdlib>
#include <cstring>

#include "xserver/include/colormap.h"
#include "xserver/include/cursorstr.h"
#include "xserver/include/ddx_hooks.h"
#include "xserver/include/gcstruct.h"
#include "xserver/include/pixmapstr.h"
#include "xserver/include/os.h"
#include "xserver/include/resource.h"
#include "xserver/include/window.h"

// Stores client objects as (id, type, value) records in one hash table per client, and finds the
// table from the client bits inside the id. InitClientResources has to run for the server client
// first, because that call builds the type table that lookups and deletes index. AddResource then
// files objects, the dixLookup functions find them, and FreeResource or a whole-client teardown
// unlinks each record before running its type's delete function. Those delete functions may come
// back into this code, so the freeing loops read shared table state again after each call.
// FakeClientID mints ids from a range cached per client.
int LimitClients = 256;
ClientResourceRec clientTable[MAXCLIENTS];
ResourceType* resourceTypes = nullptr;
RESTYPE lastResourceType = RT_LASTPREDEF;
RESTYPE lastResourceClass = RC_LASTPREDEF;
// Masking a type with TypeMask drops its class bits and leaves its index in resourceTypes; lookups
// by class test the bits that the mask removes.
RESTYPE TypeMask = RC_LASTPREDEF - 1;
CallbackListPtr ResourceStateCallback = nullptr;

namespace {

// INITBUCKETS must equal 1 << INITHASHSIZE (64 = 1 << 6): hashId returns a bucket from 0 to 63 for
// 6 bits, and that value indexes the array directly.
constexpr int INITBUCKETS = 64;
constexpr int INITHASHSIZE = 6;
// Growth stops at 16 bits, or 65536 buckets; beyond that the chains simply get longer.
constexpr int MAXHASHSIZE = 16;
constexpr XID SERVER_MINID = 32;

// doFreeResource calls deleteFunc without a null test, so a type with nothing to release still
// needs a function in its entry.
void noopDelete(void*, XID) { NoopDDA(); }

// The font record belongs to the device layer: its delete function is reached
// through the hooks.
void closeFontResource(void* value, XID id) {
    const DdxHooks* hooks = ddxHooks();
    if (hooks && hooks->CloseFont) hooks->CloseFont(value, id);
}

void destroyPixmapResource(void* value, XID id) { dixDestroyPixmap(value, id); }

// The memory a pixmap stands for, and each holder's share of it.
void GetPixmapBytes(void* value, XID, ResourceSizePtr size) {
    PixmapPtr pixmap = static_cast<PixmapPtr>(value);
    size->resourceSize = 0;
    size->pixmapRefSize = 0;
    size->refCnt = unsigned(pixmap->refcnt);
    // With no holders both sizes stay 0, which also avoids dividing by zero. A 100 by 50 pixmap at
    // 32 bits per pixel counts 100 * 50 * 4 = 20000 bytes, and with two holders each share is
    // 10000.
    if (pixmap->refcnt) {
        size->resourceSize = static_cast<unsigned long>(pixmap->drawable.width) * pixmap->drawable.height *
                             (pixmap->drawable.bitsPerPixel / 8u);
        size->pixmapRefSize = size->resourceSize / unsigned(pixmap->refcnt);
    }
}

// A GC's share of its stipple and (when it is no pixel) its tile.
void GetGcBytes(void* value, XID, ResourceSizePtr size) {
    GCPtr gc = static_cast<GCPtr>(value);
    size->resourceSize = 0;
    size->pixmapRefSize = 0;
    size->refCnt = 1;
    ResourceSizeRec pixmapSize;
    if (gc->stipple) {
        GetPixmapBytes(gc->stipple, gc->stipple->drawable.id, &pixmapSize);
        size->pixmapRefSize += pixmapSize.pixmapRefSize;
    }
    // tileIsPixel tells which member of the tile union is live, so it must be tested before the
    // pixmap pointer is read.
    if (!gc->tileIsPixel && gc->tile.pixmap) {
        GetPixmapBytes(gc->tile.pixmap, gc->tile.pixmap->drawable.id, &pixmapSize);
        size->pixmapRefSize += pixmapSize.pixmapRefSize;
    }
}

void FindGCSubRes(void* value, void (*func)(void*, XID, RESTYPE, void*), void* cdata) {
    GCPtr gc = static_cast<GCPtr>(value);
    if (gc->stipple) func(gc->stipple, gc->stipple->drawable.id, RT_PIXMAP, cdata);
    if (!gc->tileIsPixel && gc->tile.pixmap) func(gc->tile.pixmap, gc->tile.pixmap->drawable.id, RT_PIXMAP, cdata);
}
void freeGCResource(void* value, XID id) { FreeGC(value, id); }
void freeCursorResource(void* value, XID id) { FreeCursor(value, id); }
// The table's delete functions return nothing, so DeleteWindow's status is dropped here.
void deleteWindowResource(void* value, XID id) { DeleteWindow(value, id); }
void freeColormapResource(void* value, XID id) { FreeColormap(value, id); }
void freeClientPixelsResource(void* value, XID id) { FreeClientPixels(value, id); }

// The position of an entry is its type number after masking with TypeMask, so the order must
// follow the RT_ constants. InitClientResources copies this table to the heap, where
// CreateNewResourceType can extend it.
const ResourceType predefTypes[] = {
    {noopDelete, GetDefaultBytes, DefaultFindSubRes, BadValue},   // RT_NONE
    {deleteWindowResource, GetWindowBytes, FindWindowSubRes, BadWindow},    // RT_WINDOW
    {destroyPixmapResource, GetPixmapBytes, DefaultFindSubRes, BadPixmap},  // RT_PIXMAP
    {freeGCResource, GetGcBytes, FindGCSubRes, BadGC},                      // RT_GC
    {closeFontResource, GetDefaultBytes, DefaultFindSubRes, BadFont},        // RT_FONT
    {freeCursorResource, GetDefaultBytes, DefaultFindSubRes, BadCursor},     // RT_CURSOR
    {freeColormapResource, GetDefaultBytes, DefaultFindSubRes, BadColor},      // RT_COLORMAP
    {freeClientPixelsResource, GetDefaultBytes, DefaultFindSubRes, BadColor},  // RT_CMAPENTRY
    // 8 and 9 are reserved and never added; they have entries so that a lookup of
    // those type numbers (which pass the lastResourceType check) stays in the table.
    {noopDelete, GetDefaultBytes, DefaultFindSubRes, BadValue},
    {noopDelete, GetDefaultBytes, DefaultFindSubRes, BadValue},
};
static_assert(sizeof predefTypes / sizeof predefTypes[0] == RT_LASTPREDEF + 1);

// n, the integer base-2 logarithm of LimitClients (0 for a limit of 0 or less),
// kept for the limit it was computed from.
inline int clientBits() {
    static int cachedLimit = -1;
    static int cachedBits = 0;
    if (LimitClients != cachedLimit) {
        int bits = 0;
        for (unsigned limit = LimitClients > 0 ? unsigned(LimitClients) : 0u; limit; limit >>= 1) bits++;
        cachedBits = bits > 0 ? bits - 1 : 0;
        cachedLimit = LimitClients;
    }
    return cachedBits;
}

// The bucket of an id.  The resource-number mask is the one in force at the first
// call, kept for the life of the process (any fixed mask hashes consistently).
inline int hashId(XID id, int numBits) {
    static XID mask = 0;
    if (!mask) mask = (1u << (RESOURCE_AND_CLIENT_COUNT - clientBits())) - 1;
    const XID m = id & mask;
    const XID bucketMask = (1u << numBits) - 1;
    if (numBits < 9) return int((m ^ (m >> numBits) ^ (m >> (2 * numBits))) & bucketMask);
    return int((m ^ (m >> numBits)) & bucketMask);
}

// The client slot of an id, or -1 when it lies outside the client limit or the tables.
inline int clientSlot(XID id) {
    const int bits = clientBits();
    const int cid = int((id >> (RESOURCE_AND_CLIENT_COUNT - bits)) & ((1u << bits) - 1));
    return cid < LimitClients && cid < MAXCLIENTS ? cid : -1;
}

// A nonzero bucket count is the mark of a live table: InitClientResources sets it after its
// allocation succeeds, and freeClientSlot clears it last.
inline bool slotInUse(int cid) { return cid >= 0 && clientTable[cid].buckets != 0; }

// The caller must already have unlinked the record and lowered the element count, since the delete
// function may walk or free the same table. The callbacks run first, while the value still exists;
// skip leaves the value to the caller but still frees the record.
void doFreeResource(ResourcePtr res, Bool skip) {
    if (ResourceStateCallback) {
        ResourceStateInfoRec rsi = {ResourceStateFreeing, res->id, res->type, res->value};
        CallCallbacks(&ResourceStateCallback, &rsi);
    }
    if (!skip) resourceTypes[res->type & TypeMask].deleteFunc(res->value, res->id);
    free(res);
}

// Doubles the buckets of a client's table, keeping each chain's relative order.
void RebuildTable(int client) {
    ClientResourceRec& t = clientTable[client];
    const int j = 2 * t.buckets;
    ResourcePtr* resources = static_cast<ResourcePtr*>(calloc(size_t(j), sizeof(ResourcePtr)));
    ResourcePtr** tails = static_cast<ResourcePtr**>(malloc(size_t(j) * sizeof(ResourcePtr*)));
    if (!resources || !tails) {
        free(resources);
        free(tails);
        return;  // the table keeps its size; chains grow longer
    }
    for (int i = 0; i < j; i++) tails[i] = &resources[i];
    const int hashsize = t.hashsize + 1;
    for (int i = 0; i < t.buckets; i++) {
        for (ResourcePtr res = t.resources[i], next; res; res = next) {
            next = res->next;
            const int h = hashId(res->id, hashsize);
            res->next = nullptr;
            *tails[h] = res;
            tails[h] = &res->next;
        }
    }
    free(tails);
    free(t.resources);
    t.resources = resources;
    t.buckets = j;
    t.hashsize = hashsize;
}

bool holdsID(int client, XID id) {
    const ClientResourceRec& t = clientTable[client];
    for (ResourcePtr res = t.resources[hashId(id, t.hashsize)]; res; res = res->next) {
        if (res->id == id) return true;
    }
    return false;
}

// Returns an id between id and maxid that the client does not hold, or 0 if there is none. goodid
// is an earlier answer: while it still lies in the narrowed range it is reused without another
// scan.
XID AvailableID(int client, XID id, XID maxid, XID goodid) {
    if (goodid >= id && goodid <= maxid) return goodid;
    for (; id <= maxid; id++) {
        if (!holdsID(client, id)) return id;
        // Incrementing the largest 32-bit id would wrap to 0 and the loop would not end.
        if (id == 0xFFFFFFFFu) break;
    }
    return 0;
}

// The largest free id range of the client's minting space next to its resources.
void GetXIDRange(int client, XID* minp, XID* maxp) {
    XID id = (XID(client) << CLIENTOFFSET) | (client ? SERVER_BIT : SERVER_MINID);
    XID maxid = id | RESOURCE_ID_MASK;
    XID goodid = 0;
    const ClientResourceRec& t = clientTable[client];
    for (int i = 0; i < t.buckets; i++) {
        for (ResourcePtr res = t.resources[i]; res; res = res->next) {
            const XID r = res->id;
            if (r < id || r > maxid) continue;
            if ((r - id) >= (maxid - r)) {
                goodid = AvailableID(client, id, r - 1, goodid);
                if (goodid) maxid = r - 1;
                else id = r + 1;
            } else {
                goodid = AvailableID(client, r + 1, maxid, goodid);
                if (goodid) id = r + 1;
                else maxid = r - 1;
            }
        }
    }
    *minp = id;
    *maxp = maxid;
}

void freeClientSlot(int cid) {
    ClientResourceRec& t = clientTable[cid];
    for (int j = 0; j < t.buckets; j++) {
        // Re-read the heads each time: a delete function may free other resources
        // of this client, which keeps the chain valid because the head moves first.
        for (ResourcePtr res = t.resources[j]; res; res = t.resources[j]) {
            t.resources[j] = res->next;
            t.elements--;
            doFreeResource(res, FALSE);
            if (!t.resources) return;  // a delete function freed the whole table
        }
    }
    free(t.resources);
    t.resources = nullptr;
    t.buckets = 0;
}

}  // namespace

int ResourceClientBits(void) { return clientBits(); }

// The id bits not covered by the mask become client bits: 8 of them give 1 << 8 = 256 clients. The
// result is at least 1, and from 11 spare bits up it is MAXCLIENTS.
int SetLimitClientsFromIdMask(Mask resourceIdMask) {
    const int shift = RESOURCE_AND_CLIENT_COUNT - Ones(resourceIdMask);
    int limit;
    if (shift <= 0) limit = 1;
    else if (shift >= 11) limit = MAXCLIENTS;
    else limit = 1 << shift;
    LimitClients = limit;
    return limit;
}

void GetDefaultBytes(void*, XID, ResourceSizePtr size) {
    size->resourceSize = 0;
    size->pixmapRefSize = 0;
    size->refCnt = 1;
}

void DefaultFindSubRes(void*, void (*)(void*, XID, RESTYPE, void*), void*) {}

int HashResourceID(XID id, int numBits) { return hashId(id, numBits); }

// For the server client the type table is rebuilt from predefTypes, which drops types added since.
// The client's slot must hold no table at this point, because the pointer is overwritten.
// endFakeID is one past the last id that may be minted.
Bool InitClientResources(ClientPtr client) {
    if (client == serverClient) {
        lastResourceType = RT_LASTPREDEF;
        lastResourceClass = RC_LASTPREDEF;
        TypeMask = RC_LASTPREDEF - 1;
        free(resourceTypes);
        resourceTypes = static_cast<ResourceType*>(malloc(sizeof predefTypes));
        if (!resourceTypes) return FALSE;
        memcpy(resourceTypes, predefTypes, sizeof predefTypes);
    }
    if (client->index < 0 || client->index >= MAXCLIENTS) return FALSE;
    ClientResourceRec& t = clientTable[client->index];
    t.resources = static_cast<ResourcePtr*>(calloc(INITBUCKETS, sizeof(ResourcePtr)));
    if (!t.resources) return FALSE;
    t.buckets = INITBUCKETS;
    t.elements = 0;
    t.hashsize = INITHASHSIZE;
    t.fakeID = client->clientAsMask | SERVER_BIT;
    t.endFakeID = (t.fakeID | RESOURCE_ID_MASK) + 1;
    return TRUE;
}

// The new number must stay below the class bits, or it would read as a class; 0 reports failure.
// lastResourceType moves only after the array has grown, so a failed allocation leaves the old
// table and count in step.
RESTYPE CreateNewResourceType(DeleteType deleteFunc, const char*) {
    const RESTYPE next = lastResourceType + 1;
    if (next & lastResourceClass) return 0;
    ResourceType* types = static_cast<ResourceType*>(xreallocarray(resourceTypes, size_t(next) + 1, sizeof(ResourceType)));
    if (!types) return 0;
    lastResourceType = next;
    resourceTypes = types;
    resourceTypes[next] = {deleteFunc, GetDefaultBytes, DefaultFindSubRes, BadValue};
    return next;
}

// An id may be filed several times, for instance under different types; the newest record goes to
// the head of its chain and is met first. An id whose client has no table is fatal.
Bool AddResource(XID id, RESTYPE type, void* value) {
    const int cid = CLIENT_ID(id);
    const int slot = clientSlot(id);
    if (!slotInUse(slot)) {
        ErrorF("[dix] AddResource(%lx, %x, %lx), client=%d \n", (unsigned long)id, type, (unsigned long)(uintptr_t)value,
               cid);
        FatalError("client not in use\n");
    }
    ClientResourceRec& t = clientTable[slot];
    // The table doubles once it averages four records per bucket: with 64 buckets, the add that
    // finds 256 elements grows it to 128. This must come before the bucket is chosen, since the
    // hash depends on the table size.
    if (t.elements >= 4 * t.buckets && t.hashsize < MAXHASHSIZE) RebuildTable(slot);
    ResourcePtr res = static_cast<ResourcePtr>(malloc(sizeof(ResourceRec)));
    if (!res) {
        // On failure the value has already been deleted, so the caller must not release it again.
        resourceTypes[type & TypeMask].deleteFunc(value, id);
        return FALSE;
    }
    ResourcePtr* head = &t.resources[hashId(id, t.hashsize)];
    res->next = *head;
    res->id = id;
    res->type = type;
    res->value = value;
    *head = res;
    t.elements++;
    if (ResourceStateCallback) {
        ResourceStateInfoRec rsi = {ResourceStateAdding, id, type, value};
        CallCallbacks(&ResourceStateCallback, &rsi);
    }
    return TRUE;
}

// Removes every record filed under the id, whatever its type. A record of type skipDeleteFuncType
// is dropped without its delete function, which lets a caller that is already destroying the
// object, such as CrushTree, avoid a second destruction.
void FreeResource(XID id, RESTYPE skipDeleteFuncType) {
    const int cid = clientSlot(id);
    if (!slotInUse(cid)) return;
    ClientResourceRec& t = clientTable[cid];
    ResourcePtr* table = t.resources;
    ResourcePtr* prev = &t.resources[hashId(id, t.hashsize)];
    while (ResourcePtr res = *prev) {
        if (res->id != id) {
            prev = &res->next;
            continue;
        }
        const RESTYPE rtype = res->type;
        *prev = res->next;
        const int elements = --t.elements;
        doFreeResource(res, rtype == skipDeleteFuncType);
        if (!t.buckets) return;  // a delete function freed the client's table
        // A delete function that freed (or added) other resources may have changed
        // this chain or rebuilt the table: start the chain again.
        if (t.elements != elements || t.resources != table) {
            table = t.resources;
            prev = &t.resources[hashId(id, t.hashsize)];
        }
    }
}

void FreeClientResources(ClientPtr client) {
    if (!client || client->index < 0 || client->index >= MAXCLIENTS) return;
    if (clientTable[client->index].buckets) freeClientSlot(client->index);
}

void FreeAllResources(void) {
    const int top = currentMaxClients < MAXCLIENTS ? currentMaxClients : MAXCLIENTS;
    // Counting down leaves slot 0, the server's own, until last.
    for (int i = top - 1; i >= 0; i--) {
        if (clientTable[i].buckets) freeClientSlot(i);
    }
}

// Hands out ids from fakeID up to endFakeID and searches for a new range only when they meet. A
// free range 0x500..0x5FF returns 0x500 and leaves fakeID at 0x501 and endFakeID at 0x600. If no
// range is left, the server stops for its own ids, while a client gets noClientException set and
// an id from the emergency range.
XID FakeClientID(int client) {
    if (client < 0 || client >= MAXCLIENTS || !clientTable[client].buckets) return 0;
    ClientResourceRec& t = clientTable[client];
    XID id = t.fakeID++;
    if (id != t.endFakeID) return id;
    XID maxid;
    GetXIDRange(client, &id, &maxid);
    if (id > maxid || !id) {
        if (!client) FatalError("FakeClientID: server internal ids exhausted\n");
        if (clients[client]) clients[client]->noClientException = -1;
        id = (XID(client) << CLIENTOFFSET) | EMERGENCY_BITS;
        maxid = id | RESOURCE_ID_MASK;
    }
    t.fakeID = id + 1;
    t.endFakeID = maxid + 1;
    return id;
}

// The id must carry the client's own bits and be unused under all classes. The lookup is made as
// serverClient, so the errorValue it writes does not land in the requesting client.
Bool LegalNewID(XID id, ClientPtr client) {
    void* val;
    return client->clientAsMask == CLIENT_BITS(id) &&
           dixLookupResourceByClass(&val, id, RC_ANY, serverClient, DixGetAttrAccess) == BadValue;
}

// The whole type must match, class bits included. errorValue is set on success too, and a miss
// returns the error listed for the type, such as BadWindow for RT_WINDOW, and leaves *result
// untouched.
int dixLookupResourceByType(void** result, XID id, RESTYPE rtype, ClientPtr client, AccessMode) {
    if ((rtype & TypeMask) > lastResourceType) return BadImplementation;
    ResourcePtr found = nullptr;
    const int cid = clientSlot(id);
    if (slotInUse(cid)) {
        const ClientResourceRec& t = clientTable[cid];
        for (ResourcePtr res = t.resources[hashId(id, t.hashsize)]; res; res = res->next) {
            if (res->id == id && res->type == rtype) {
                found = res;
                break;
            }
        }
    }
    if (client) client->errorValue = id;
    if (!found) return resourceTypes[rtype & TypeMask].errorValue;
    if (result) *result = found->value;
    return Success;
}

// A record matches if its type shares a bit with rclass, so one call can accept several types. A
// miss is BadValue, which LegalNewID reads as a free id.
int dixLookupResourceByClass(void** result, XID id, RESTYPE rclass, ClientPtr client, AccessMode) {
    ResourcePtr found = nullptr;
    const int cid = clientSlot(id);
    if (slotInUse(cid)) {
        const ClientResourceRec& t = clientTable[cid];
        for (ResourcePtr res = t.resources[hashId(id, t.hashsize)]; res; res = res->next) {
            if (res->id == id && (res->type & rclass)) {
                found = res;
                break;
            }
        }
    }
    if (client) client->errorValue = id;
    if (!found) return BadValue;
    if (result) *result = found->value;
    return Success;
}

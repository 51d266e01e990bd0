/*
 * Stores each session object under its remote id in hash chains, one set of chains per client
 * slot, and pairs it with an id on the host display. AddResource links a node and then draws a
 * host id, recording the way back in hostToRemoteMap. The freeing functions unlink and free the
 * node first and only then run releaseValue, so a callback that searches the tables no longer
 * finds the object. Callbacks may change the tables, so the loops read their chain again after
 * each one. plResetAll empties everything and then has the host side set up again.
 */
#include "proxy/display/resource_db.h"

#include <cstdlib>
#include <cstring>

#include "engine/desktop.h"
#include "engine/negotiate.h"
#include "engine/signals.h"
#include "foundation/log.h"
#include "foundation/server_log.h"
#include "proxy/display/xio_connection.h"

namespace qorx {

// AddResource may move this array with realloc, so no pointer or reference into it may be kept
// across a call that can register a resource.
ClientResourceRec* clientTable = nullptr;
uint32_t clientTableCount = 0;
// Must agree with CLIENTOFFSET: the bits above the mask select the client slot and those inside it
// are hashed. With these defaults, id 0x600005 is object 5 of client 3.
uint32_t RESOURCE_ID_MASK = 0x1FFFFF;
uint32_t CLIENTOFFSET = 21;
HostKeyedMap<uint32_t>* hostToRemoteMap = nullptr;
HostKeyedMap<ShadowWindow*>* _wmWin = nullptr;
ShadowWindow* shadowRoot = nullptr;

namespace {

// Host ids start at 1024 and local ids stop at 1022, so the two allocators cannot hand out the
// same number although they share hostBase.
constexpr uint32_t kFirstHostId = 1024;
constexpr uint32_t kLastLocalId = 1022;
constexpr uint32_t kMinHashSize = 6;
constexpr uint32_t kMaxHashSize = 11;

// Slots 6 and 7 are filled here and the others wait for setDeleteType. Slot 0 stays null, because
// setDeleteType refuses it; releaseValue relies on that for types outside the table.
DeleteType deleteFuncs[RESOURCE_TYPE_SLOTS] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, FreeColormap, FreeClientPixels,
};

uint32_t hostBase = 0;
uint32_t hostMask = 0;
uint32_t hostCounter = kFirstHostId;
// False during the first pass through the range, when a number cannot have been handed out before.
// Once true, allocHostXID must check each candidate against hostToRemoteMap.
bool hostWrapped = false;
uint32_t localCounter = 1;
// Local ids given back (their n), taken again before the counter moves on.
uint16_t localFree[kLastLocalId];
// localFree is used as a stack of this depth; entries at or above it are stale.
uint32_t localFreeCount = 0;
const ResetAllSteps* resetSteps = nullptr;

// The remote id's client index, when the id's slot can hold it.
uint32_t clientOf(uint32_t id) { return CLIENTOFFSET >= 32 ? 0 : id >> CLIENTOFFSET; }

// Folds the higher bits into the low ones so that ids differing only high up still spread. With
// size 6, 0x45 gives 0x45 ^ 0x1 = 0x44, masked to bucket 4. The result is below 1 << size, so the
// table must have that many buckets.
uint32_t hashOf(uint32_t i, uint32_t size) {
    switch (size) {
    case 6: return (i ^ i >> 6 ^ i >> 12) & 0x3F;
    case 7: return (i ^ i >> 7 ^ i >> 13) & 0x7F;
    case 8: return (i ^ i >> 8 ^ i >> 16) & 0xFF;
    case 9: return (i ^ i >> 9) & 0x1FF;
    case 10: return (i ^ i >> 10) & 0x3FF;
    default: return (i ^ i >> 11) & 0x7FF;
    }
}

// The record's host id through its common head.
uint32_t headHostId(const void* value) { return value ? static_cast<const ShadowResource*>(value)->host_id : 0; }

// Runs the type's free callback and forgets the host id it returns.
void releaseValue(uint32_t type, void* value, uint32_t id) {
    // The class bits are masked off to get the slot: RES_WINDOW, 0xC0000001, uses slot 1. Without
    // a callback the record is only read for its host id, not freed.
    DeleteType f = deleteFuncs[(type & TypeMask) < RESOURCE_TYPE_SLOTS ? type & TypeMask : 0];
    const uint32_t host = f ? f(value, id) : headHostId(value);
    // The callback has freed the record by now, so the host id has to come from its return value.
    if (host && hostToRemoteMap) hostToRemoteMap->remove(host);
}

// Doubles a client's buckets, keeping the order of the nodes within each bucket.
void growTable(ClientResourceRec& rec) {
    const uint32_t buckets = rec.buckets * 2;
    auto* heads = static_cast<ResourceRec**>(calloc(buckets, sizeof(ResourceRec*)));
    auto* tails = static_cast<ResourceRec***>(malloc(buckets * sizeof(ResourceRec**)));
    // Running out of memory leaves the old table in place; it keeps working with longer chains.
    if (!heads || !tails) {
        free(heads);
        free(tails);
        return;
    }
    // Each tail points at the link to fill next: first the bucket head, later the next field of
    // the last node moved there. Appending this way matters because findNode returns the first
    // match, so the newest registration of an id must stay in front.
    for (uint32_t b = 0; b < buckets; b++) tails[b] = &heads[b];
    const uint32_t size = rec.hashsize + 1;
    for (uint32_t b = 0; b < rec.buckets; b++) {
        for (ResourceRec* r = rec.resources[b]; r;) {
            ResourceRec* next = r->next;
            const uint32_t to = hashOf(r->id & RESOURCE_ID_MASK, size);
            r->next = nullptr;
            *tails[to] = r;
            tails[to] = &r->next;
            r = next;
        }
    }
    free(tails);
    free(rec.resources);
    rec.resources = heads;
    rec.buckets = buckets;
    rec.hashsize = size;
}

// The first node of a remote id that matches a type (any TypeMask bit: equal type)
// or class (a common class bit), or null.
ResourceRec* findNode(uint32_t type, uint32_t id, ResourceRec*** link) {
    const uint32_t c = clientOf(id);
    if (c >= clientTableCount || clientTable[c].buckets == 0) return nullptr;
    // Walks by link rather than by node, so that a caller given the link can unlink the node
    // without a second search. The link is good only until the chain changes.
    ResourceRec** at = &clientTable[c].resources[Hash(c, id)];
    for (; *at; at = &(*at)->next) {
        ResourceRec* r = *at;
        if (r->id != id) continue;
        // RES_CLASS_DRAWABLE alone finds a node of type RES_PIXMAP, while RES_PIXMAP finds only
        // that exact type. Type 0 has neither kind of bit and matches nothing.
        const bool match = (type & TypeMask) ? r->type == type : (r->type & type & ~uint64_t{TypeMask}) != 0;
        if (match) {
            if (link) *link = at;
            return r;
        }
    }
    return nullptr;
}

bool hostIdInUse(uint32_t h) {
    // Without a map no id counts as used, and neither does an entry whose remote id is 0.
    if (!hostToRemoteMap) return false;
    const auto* e = hostToRemoteMap->find(h);
    return e && e->value != 0;
}

uint32_t nextCandidate(uint32_t n) { return n + 1 > hostMask ? kFirstHostId : n + 1; }

// Sends a request of whole words on the host connection.
void sendHost(const uint8_t* req, int32_t length) {
    if (gpXio && gpXio->send) gpXio->send(gpXio, req, length);
}

uint32_t hostRootWindow() {
    const XioConnection* c = gpXio;
    if (!c || !c->setup || c->setup->nscreens == 0) return 0;
    return static_cast<uint32_t>(c->setup->screens[0].root);
}

}  // namespace

template <typename V>
typename HostKeyedMap<V>::Entry* HostKeyedMap<V>::find(uint32_t h) const {
    for (Entry* e = bucket[index(h)]; e; e = e->next)
        if (e->host_id == h) return e;
    return nullptr;
}

template <typename V>
bool HostKeyedMap<V>::put(uint32_t h, V value) {
    // Looking first keeps at most one entry per host id, which is why remove can stop at its first
    // match.
    if (Entry* e = find(h)) {
        e->value = value;
        return true;
    }
    auto* e = static_cast<Entry*>(malloc(sizeof(Entry)));
    if (!e) return false;
    Entry*& head = bucket[index(h)];
    e->next = head;
    e->host_id = h;
    e->value = value;
    head = e;
    count++;
    return true;
}

template <typename V>
bool HostKeyedMap<V>::remove(uint32_t h) {
    for (Entry** at = &bucket[index(h)]; *at; at = &(*at)->next) {
        if ((*at)->host_id != h) continue;
        Entry* e = *at;
        *at = e->next;
        free(e);
        count--;
        return true;
    }
    return false;
}

template <typename V>
void HostKeyedMap<V>::empty() {
    // The heads are taken by reference, so each bucket ends up null and the map can be filled
    // again at once.
    for (Entry*& head : bucket) {
        while (Entry* e = head) {
            head = e->next;
            free(e);
        }
    }
    count = 0;
}

// The member bodies live in this source file, so each value type used elsewhere needs its
// instantiation here.
template struct HostKeyedMap<uint32_t>;
template struct HostKeyedMap<ShadowWindow*>;

void setDeleteType(uint32_t type, DeleteType callback) {
    const uint32_t slot = type & TypeMask;
    if (slot > 0 && slot < RESOURCE_TYPE_SLOTS) deleteFuncs[slot] = callback;
}

DeleteType deleteTypeOf(uint32_t type) {
    const uint32_t slot = type & TypeMask;
    return slot < RESOURCE_TYPE_SLOTS ? deleteFuncs[slot] : nullptr;
}

void setRemoteIdMask(uint32_t mask) {
    RESOURCE_ID_MASK = mask;
    // The bit count equals the shift only for a mask of unbroken low bits: 0x1FFFFF gives 21.
    // Changing the mask while resources are registered would make lookups search other slots and
    // buckets.
    CLIENTOFFSET = static_cast<uint32_t>(__builtin_popcount(mask));
}

void setHostIdRange(uint32_t base, uint32_t mask) {
    hostBase = base;
    hostMask = mask;
    hostCounter = kFirstHostId;
    hostWrapped = false;
    if (unPrintMask & TRACE_RESOURCE)
        _debug("set_xid_range: base=0x%x mask=0x%x xid(%x-%x)\n", base, mask, base | kFirstHostId, base | mask);
}

bool setHostIdRangeFromHost() {
    const XioConnection* c = gpXio;
    if (!c || !c->setup) return false;
    setHostIdRange(static_cast<uint32_t>(c->setup->resource_id_base), static_cast<uint32_t>(c->setup->resource_id_mask));
    return true;
}

uint32_t hostIdBase() { return hostBase; }
uint32_t hostIdMask() { return hostMask; }

void resetHostToRemoteMap() {
    if (hostToRemoteMap) {
        hostToRemoteMap->empty();
        return;
    }
    // Zeroed memory is a valid empty map. If the allocation fails the pointer stays null, which
    // the users in this file check for.
    hostToRemoteMap = static_cast<HostKeyedMap<uint32_t>*>(calloc(1, sizeof(HostKeyedMap<uint32_t>)));
}

bool createWmWinTable() {
    if (!_wmWin) _wmWin = static_cast<HostKeyedMap<ShadowWindow*>*>(calloc(1, sizeof(HostKeyedMap<ShadowWindow*>)));
    return _wmWin != nullptr;
}

uint32_t Hash(uint32_t client, uint32_t id) {
    // The client slot must exist and have buckets; AddResource and findNode make sure of both
    // before they call.
    return hashOf(id & RESOURCE_ID_MASK, clientTable[client].hashsize);
}

uint32_t AddResource(uint32_t id, uint32_t type, void* value) {
    const uint32_t c = clientOf(id);
    bool failed = false;
    if (c >= clientTableCount) {
        // clientTable is assigned only after realloc succeeds, so a failure leaves the old slots
        // usable. Client indexes of 0xFFFF and above are refused.
        auto* grown = c < 0xFFFF ? static_cast<ClientResourceRec*>(
                                       realloc(clientTable, (size_t{c} + 1) * sizeof(ClientResourceRec)))
                                 : nullptr;
        if (grown) {
            // Zeroed slots have buckets == 0, the mark of an empty slot that the other functions
            // test for.
            memset(grown + clientTableCount, 0, (size_t{c} + 1 - clientTableCount) * sizeof(ClientResourceRec));
            clientTable = grown;
            clientTableCount = c + 1;
        } else {
            failed = true;
        }
    }
    ResourceRec* node = nullptr;
    if (!failed) {
        ClientResourceRec& rec = clientTable[c];
        if (rec.buckets == 0) {
            rec.resources = static_cast<ResourceRec**>(calloc(1u << kMinHashSize, sizeof(ResourceRec*)));
            if (rec.resources) {
                rec.buckets = 1u << kMinHashSize;
                rec.hashsize = kMinHashSize;
                rec.elements = 0;
            }
        }
        if (rec.buckets != 0) {
            // Grows once the chains average four nodes: 64 buckets double when the 257th element
            // arrives. At 2048 buckets the table stops growing.
            if (rec.elements >= 4 * rec.buckets && rec.hashsize < kMaxHashSize) growTable(rec);
            node = static_cast<ResourceRec*>(malloc(sizeof(ResourceRec)));
        }
    }
    if (!node) {
        // The record is handed to its callback here, so after this kind of failure the caller may
        // no longer own it.
        releaseValue(type, value, id);
        if (unPrintMask & TRACE_ERROR) _debug("AddResource(%x, 0x%x), BadAlloc\n", id, type);
        return 0;
    }
    ClientResourceRec& rec = clientTable[c];
    ResourceRec*& head = rec.resources[Hash(c, id)];
    node->next = head;
    node->id = id;
    node->type = type;
    node->value = value;
    head = node;
    rec.elements++;

    // The node is already linked, so a 0 from here means registered without a host id, unlike the
    // 0 returned above. createHostPixmap tells the two apart with a lookup.
    const uint32_t h = allocHostXID();
    if (h) {
        if (!hostToRemoteMap) resetHostToRemoteMap();
        // A failed entry only costs the way back from the host id.
        if (hostToRemoteMap) hostToRemoteMap->put(h, id);
    }
    if (unPrintMask & TRACE_RESOURCE) _debug("mapper: 0x%x -> 0x%x\n", id, h);
    return h;
}

void* LookupResourceByType(uint32_t type, uint32_t id) {
    ResourceRec* r = findNode(type, id, nullptr);
    return r ? r->value : nullptr;
}

uint32_t LookupIDByType(uint32_t type, uint32_t id) {
    const void* value = LookupResourceByType(type, id);
    if (!value) return 0;
    const uint32_t host = headHostId(value);
    if (type & RES_CLASS_DRAWABLE) {
        // While xdt.wm is not 0, the session's root stands for the host's own root window, so
        // requests naming it go there.
        if (xdt.wm != 0 && shadowRoot && host == headHostId(shadowRoot)) return hostRootWindow();
        return host;
    }
    // A bare class such as RES_CLASS_CACHED has no low bits and yields 0 here, even when a record
    // was found.
    return (type & 0x1F) ? host : 0;
}

void FreeResource(uint32_t id, uint32_t skipType) {
    const uint32_t c = clientOf(id);
    bool found = false;
    if (c < clientTableCount && clientTable[c].buckets != 0) {
        // One id may have several nodes of different types, so the walk goes on after a match
        // until the chain holds none.
        ResourceRec** at = &clientTable[c].resources[Hash(c, id)];
        while (*at) {
            ResourceRec* r = *at;
            if (r->id != id) {
                at = &r->next;
                continue;
            }
            *at = r->next;
            clientTable[c].elements--;
            found = true;
            const uint64_t type = r->type;
            void* value = r->value;
            free(r);
            // A node of skipType is dropped without its callback, and its host id stays in
            // hostToRemoteMap.
            if (type != skipType) releaseValue(static_cast<uint32_t>(type), value, id);
            // The callback may have changed the chain (a subtree freed with its
            // window): walk it again from its head.
            at = &clientTable[c].resources[Hash(c, id)];
        }
    }
    if (!found) FatalError("Freeing resource id=0x%x which isn't there", id);
}

void FreeResourceByType(uint32_t id, uint32_t type, int skipFree) {
    ResourceRec** at = nullptr;
    ResourceRec* r = findNode(type, id, &at);
    if (!r) return;
    *at = r->next;
    // Findable nodes and elements must stay in step, as AddResource decides on growth from this
    // count.
    clientTable[clientOf(id)].elements--;
    const uint64_t nodeType = r->type;
    void* value = r->value;
    free(r);
    if (!skipFree) releaseValue(static_cast<uint32_t>(nodeType), value, id);
}

void FreeClientResources(uint32_t client) {
    if (client >= clientTableCount) return;
    // The slot is read again after every callback: a callback may free other ids,
    // add resources or grow the table.
    for (uint32_t b = 0; b < clientTable[client].buckets; b++) {
        while (ResourceRec* r = clientTable[client].resources[b]) {
            clientTable[client].resources[b] = r->next;
            clientTable[client].elements--;
            const uint64_t type = r->type;
            void* value = r->value;
            const uint32_t id = r->id;
            free(r);
            releaseValue(static_cast<uint32_t>(type), value, id);
        }
    }
    free(clientTable[client].resources);
    // Clearing the pointer and the bucket count returns the slot to its empty state; the next
    // AddResource for this client builds a new table.
    clientTable[client].resources = nullptr;
    clientTable[client].buckets = 0;
    clientTable[client].elements = 0;
}

void FreeResourcesOfType(uint32_t type) {
    for (uint32_t c = 0; c < clientTableCount; c++) {
        // Read again after every callback, as in FreeClientResources.
        for (uint32_t b = 0; b < clientTable[c].buckets; b++) {
            ResourceRec** at = &clientTable[c].resources[b];
            while (*at) {
                ResourceRec* r = *at;
                if (r->type != type) {
                    at = &r->next;
                    continue;
                }
                *at = r->next;
                clientTable[c].elements--;
                void* value = r->value;
                const uint32_t id = r->id;
                free(r);
                releaseValue(type, value, id);
                // The callback may have freed the neighbour that at pointed into, so the bucket is
                // searched again from its head.
                at = &clientTable[c].resources[b];
            }
        }
    }
}

void FreeAllResources() {
    for (uint32_t c = clientTableCount; c-- > 0;)
        if (clientTable[c].buckets != 0) FreeClientResources(c);
    // The loop has released the records that shadowRoot and _wmWin point to, so both are cleared
    // before anything can follow them.
    shadowRoot = nullptr;
    if (_wmWin) _wmWin->empty();
    hostCounter = kFirstHostId;
    hostWrapped = false;
    if (hostToRemoteMap) hostToRemoteMap->empty();
}

uint32_t allocHostXID() {
    // A mask below 1024 leaves no number in the host range.
    if (hostMask < kFirstHostId) return 0;
    uint32_t n = hostCounter;
    if (n < kFirstHostId || n > hostMask) n = kFirstHostId;
    hostCounter = n + 1;
    if (!hostWrapped) {
        // With a mask of 0x401 the first two calls return 0x400 and 0x401; the second also sets
        // hostWrapped, and from the third on the map is consulted.
        if (n + 1 > hostMask) {
            hostCounter = kFirstHostId;
            hostWrapped = true;
        }
        return hostBase | n;
    }
    uint32_t c = n;
    // Tries each number at most once, starting at n and wrapping past the mask to 1024. Back at n,
    // all are mapped and the result is 0.
    do {
        if (!hostIdInUse(hostBase | c)) {
            hostCounter = nextCandidate(c);
            return hostBase | c;
        }
        c = nextCandidate(c);
    } while (c != n);
    hostCounter = nextCandidate(n);
    return 0;
}

uint32_t allocLocalXID() {
    if (localFreeCount) return hostBase | localFree[--localFreeCount];
    if (localCounter > kLastLocalId) return 0;
    return hostBase | localCounter++;
}

void freeLocalXID(uint32_t id) {
    if ((id & ~hostMask) != hostBase) return;
    const uint32_t n = id & hostMask;
    // Rejects numbers not yet handed out. localCounter never exceeds 1023, so ids from
    // allocHostXID are turned away here as well.
    if (n == 0 || n >= localCounter) return;
    // A number listed twice would later be given to two objects. Keeping the entries distinct also
    // bounds the list to the 1022 places of localFree.
    for (uint32_t i = 0; i < localFreeCount; i++)
        if (localFree[i] == n) return;
    localFree[localFreeCount++] = static_cast<uint16_t>(n);
}

void resetLocalXID() {
    localCounter = 1;
    localFreeCount = 0;
}

// If 1 to 4 were handed out and one was given back, this is 5 - 1 - 1 = 3.
uint32_t localXIDsInUse() { return localCounter - 1 - localFreeCount; }

uint32_t LookupRemoteID(uint32_t hostId) {
    if (!hostToRemoteMap) return 0;
    const auto* e = hostToRemoteMap->find(hostId);
    return e ? e->value : 0;
}

ShadowDrawable* createHostPixmap(uint32_t id, uint16_t width, uint16_t height, uint8_t depth) {
    auto* p = static_cast<ShadowDrawable*>(calloc(1, sizeof(ShadowDrawable)));
    if (!p) return nullptr;
    p->remote_id = id;
    p->type = SHADOW_DRAWABLE_PIXMAP;
    p->depth = depth;
    p->bitsPerPixel = 24;
    p->width = width;
    p->height = height;
    // A failed registration has freed the record through the pixmap's callback.
    const uint32_t host = id ? AddResource(id, RES_PIXMAP, p) : allocLocalXID();
    // Three failures meet here: no local id, a registration that succeeded without a host id, and
    // a registration that failed. Only the address of p is compared, since in the last case the
    // record may already be freed.
    if (!host) {
        if (!id) {
            free(p);
        } else if (LookupResourceByType(RES_PIXMAP, id) == p) {
            // Registered, but no host id was left: unregister it again.
            FreeResourceByType(id, RES_PIXMAP, 1);
            free(p);
        } else if (!deleteTypeOf(RES_PIXMAP)) {
            free(p);  // the failed registration had no callback to free it
        }
        return nullptr;
    }
    p->host_id = host;
    uint8_t req[16] = {53, depth};
    // The length field counts 4-byte words: 4 for these 16 bytes.
    xioPut16(req + 2, 4);
    xioPut32(req + 4, host);
    xioPut32(req + 8, hostRootWindow());
    xioPut16(req + 12, width);
    xioPut16(req + 14, height);
    sendHost(req, sizeof req);
    return p;
}

uint32_t FreeColormap(void* value, uint32_t id) {
    // Read before the record is freed; 0 means there is nothing on the host to free.
    const uint32_t host = headHostId(value);
    if (unPrintMask & TRACE_RESOURCE) _debug("FreeColormap: (0x%x, 0x%x)\n", id, host);
    if (host) {
        uint8_t req[8] = {79, 0};
        xioPut16(req + 2, 2);
        xioPut32(req + 4, host);
        sendHost(req, sizeof req);
    }
    free(value);
    return host;
}

// Only the record goes; unlike FreeColormap, no request is sent to the host.
uint32_t FreeClientPixels(void* value, uint32_t id) {
    const uint32_t host = headHostId(value);
    if (unPrintMask & TRACE_RESOURCE) _debug("FreeClientPixels: (0x%x, 0x%x)\n", id, host);
    free(value);
    return host;
}

void setResetAllSteps(const ResetAllSteps* steps) { resetSteps = steps; }

int plResetAll(PioPtr, const uint8_t*, uint32_t, uint64_t, uint64_t) {
    // Comes first, since the free callbacks may still send requests on the host connection; the
    // shell is destroyed and the output flushed after them.
    FreeAllResources();
    if (xdt.shell && gpXio) {
        uint8_t req[8] = {10, 0};
        xioPut16(req + 2, 2);
        xioPut32(req + 4, xdt.shell);
        sendHost(req, sizeof req);
    }
    if (gpXio && gpXio->sio.flush) gpXio->sio.flush(&gpXio->sio);
    raise_signal(GUI_RESET);
    reloadProfile();
    xdt.input_enabled = !xdt.slave;
    xdt.follow_pointer = 1;
    xdt.saved_setpos = 0;
    if (gpXio) gpXio->generation++;
    // These steps run last, on a host side already emptied and flushed.
    if (resetSteps) {
        if (resetSteps->queryHostMonitors) resetSteps->queryHostMonitors();
        if (resetSteps->hostSetInputFocus) resetSteps->hostSetInputFocus(1, 1);
        if (resetSteps->measureFrameExtents) resetSteps->measureFrameExtents();
    }
    return 0;
}

}  // namespace qorx

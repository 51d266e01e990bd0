// The resource database: every session object (window, pixmap, GC, font, cursor,
// colormap, picture, glyph set, GLX object) is kept under its remote id in per-client
// hash tables, owns the id of its twin on the host display, and is freed through the
// free callback of its type, which sends the host's free request.  Host ids are handed
// out from the range the host granted at set-up and can be mapped back to remote ids.
//
// Every value record begins with two 32-bit fields: the remote id, then the host id
// (0 while none is assigned).  Every free callback frees its record and returns the
// host id that the record held.
//
// Threads: the engine thread only; nothing here is locked.
#pragma once

#include <cstdint>

#include "engine/plova_handlers.h"

namespace qorx {

struct ShadowScreenOps;
struct ShadowWindow;

// The head of every value record.
struct ShadowResource {
    uint32_t remote_id;
    uint32_t host_id;
};

// The head that windows and pixmaps share.
struct ShadowDrawable {
    uint32_t remote_id;    // 0 for an object that qorcx made for itself
    uint32_t host_id;
    ShadowScreenOps* ops;  // windows only
    uint8_t type;          // SHADOW_DRAWABLE_WINDOW or SHADOW_DRAWABLE_PIXMAP
    uint8_t c_class;       // windows: 1 InputOutput, 2 InputOnly
    uint8_t depth;
    uint8_t bitsPerPixel;  // 24 for every pixmap and for the root
    int16_t x, y;          // windows: absolute position of the inside's origin
    uint16_t width, height;
};

constexpr uint8_t SHADOW_DRAWABLE_WINDOW = 0;
constexpr uint8_t SHADOW_DRAWABLE_PIXMAP = 1;

// Resource types: the low bits index the free-callback table, the high bits are
// classes.
constexpr uint32_t TypeMask = 0x1FFFFFFF;
constexpr uint32_t RES_CLASS_CACHED = 0x80000000;
constexpr uint32_t RES_CLASS_DRAWABLE = 0x40000000;
constexpr uint32_t RES_WINDOW = 0xC0000001;
constexpr uint32_t RES_PIXMAP = 0xC0000002;
constexpr uint32_t RES_GC = 0x80000003;
constexpr uint32_t RES_FONT = 4;
constexpr uint32_t RES_CURSOR = 5;
constexpr uint32_t RES_COLORMAP = 6;
constexpr uint32_t RES_CMAPENTRY = 7;  // client pixels
constexpr uint32_t RES_GLXCONTEXT = 10;
constexpr uint32_t RES_GLXPIXMAP = 0x4000000B;
constexpr uint32_t RES_GLXWINDOW = 0x4000000C;
constexpr uint32_t RES_GLXPBUFFER = 0x4000000D;
constexpr uint32_t RES_GLXCLIENT = 14;
constexpr uint32_t RES_PICTURE = 15;
constexpr uint32_t RES_GLYPHSET = 16;
// A skip type that matches no resource.
constexpr uint32_t RES_NONE = 0;
constexpr int RESOURCE_TYPE_SLOTS = 17;

// Free callback: (value record, remote id) -> the host id the record held.
typedef uint32_t (*DeleteType)(void* value, uint32_t id);

// Fills the free-callback slot of a type (its low bits); null empties it.  A type
// without a callback is dropped from the tables without freeing its record.
void setDeleteType(uint32_t type, DeleteType callback);
DeleteType deleteTypeOf(uint32_t type);

struct ResourceRec {
    ResourceRec* next;
    uint32_t id;
    uint64_t type;
    void* value;
};

struct ClientResourceRec {
    ResourceRec** resources;  // bucket heads
    uint32_t elements;
    uint32_t buckets;   // 0 while the slot is empty
    uint32_t hashsize;  // log2 of buckets, 6 to 11
};

// One slot per session client index, grown on demand by AddResource.
extern ClientResourceRec* clientTable;
extern uint32_t clientTableCount;

// Id geometry of the session's ids (from the session's connection set-up).
extern uint32_t RESOURCE_ID_MASK;
extern uint32_t CLIENTOFFSET;
// Sets RESOURCE_ID_MASK and CLIENTOFFSET (the number of its bits).
void setRemoteIdMask(uint32_t mask);
// Sets the host id base and mask (from the host's set-up) and starts the host ids
// again at base | 1024.
void setHostIdRange(uint32_t base, uint32_t mask);
// The same from the host connection's set-up (gpXio); false without one.
bool setHostIdRangeFromHost();
uint32_t hostIdBase();
uint32_t hostIdMask();

// A table keyed by host id: 2048 buckets, hashed (h ^ h >> 11) & 0x7FF, new entries
// at the head of their bucket.
template <typename V>
struct HostKeyedMap {
    static constexpr uint32_t kBuckets = 2048;
    struct Entry {
        Entry* next;
        uint32_t host_id;
        V value;
    };
    Entry* bucket[kBuckets];
    uint32_t count;

    static uint32_t index(uint32_t h) { return (h ^ h >> 11) & (kBuckets - 1); }
    Entry* find(uint32_t h) const;
    // Overwrites the value of an existing entry; false when memory ran out.
    bool put(uint32_t h, V value);
    bool remove(uint32_t h);
    void empty();
};

// Host id to remote id of every mapped object.
extern HostKeyedMap<uint32_t>* hostToRemoteMap;
// Creates the map zeroed, or empties it when it exists.
void resetHostToRemoteMap();

// Host id of a window-manager frame to the shadow window it frames.
extern HostKeyedMap<ShadowWindow*>* _wmWin;
// Creates _wmWin when it does not exist: false when memory ran out.
bool createWmWinTable();

// The shadow window of the session's root (the shadow tree sets it).
extern ShadowWindow* shadowRoot;

// Bucket of a remote id in a client's table, by the slot's hashsize.
uint32_t Hash(uint32_t client, uint32_t id);

// Registers a resource: the new host id, or 0 (the object is then destroyed through
// its free callback when the registration itself failed).  The caller stores the
// host id in the record.
uint32_t AddResource(uint32_t id, uint32_t type, void* value);
// The host id of a remote id of that type (any TypeMask bit) or class, or 0.
uint32_t LookupIDByType(uint32_t type, uint32_t id);
// The value record of a remote id of that type or class, or null.
void* LookupResourceByType(uint32_t type, uint32_t id);
// Frees every resource of that remote id (those of skipType without their
// callback).  An id that is not there ends the process.
void FreeResource(uint32_t id, uint32_t skipType);
// Frees the first resource of that id and type or class; skipFree leaves its record
// and its host id's mapping alone.  An unknown id does nothing.
void FreeResourceByType(uint32_t id, uint32_t type, int skipFree);
void FreeClientResources(uint32_t client);
// Frees every resource of exactly that type, in every client slot (0 included).
void FreeResourcesOfType(uint32_t type);
void FreeAllResources();

// A fresh host id (base | n, n from 1024 to the mask), 0 when none is free.
uint32_t allocHostXID();
// A local id (base | n, n from 1 to 1022) for an object with remote id 0, or 0.
// Ids given back with freeLocalXID are taken first, the most recent first.
uint32_t allocLocalXID();
// Gives a local id back once its host object is freed.  An id that is not a local
// id handed out since the last reset, or is already given back, is ignored.
void freeLocalXID(uint32_t id);
// The local ids start at 1 again and the given-back ones are forgotten (the
// engine's resource-release hook).
void resetLocalXID();
// Local ids handed out and not given back, for tests.
uint32_t localXIDsInUse();
// The remote id mapped to a host id, or 0.
uint32_t LookupRemoteID(uint32_t hostId);

// A new pixmap record with its host pixmap made (CreatePixmap on the host's first
// screen), registered under the remote id or given a local id; null on failure.
ShadowDrawable* createHostPixmap(uint32_t id, uint16_t width, uint16_t height, uint8_t depth);

uint32_t FreeColormap(void* value, uint32_t id);
uint32_t FreeClientPixels(void* value, uint32_t id);

// Steps that the later parts of the reset append (monitor query, input focus,
// frame-extent probe); each may be null.
struct ResetAllSteps {
    void (*queryHostMonitors)();
    void (*hostSetInputFocus)(uint32_t window, int send);
    void (*measureFrameExtents)();
};
void setResetAllSteps(const ResetAllSteps* steps);

// The session starts over: the host side is made as new.  Returns 0.
int plResetAll(PioPtr pio, const uint8_t* data, uint32_t size, uint64_t startTime, uint64_t endTime);

}  // namespace qorx

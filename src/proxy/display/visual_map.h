// The host visual that session images are drawn with, and its colour layout.  Every
// visual of the host but DirectColor is described to the server by depth and class
// (15 and 16 bits as 24); the deepest of them up to 24 bits is the image depth.  For
// a 24-bit image depth the image visual is a TrueColor visual of depth 24, and its
// layout gives the byte of each channel in a pixel value and in memory (by the host's
// image byte order); below 24 bits it is a TrueColor visual of that depth or less,
// with the shifts that place 8-bit channels into its masks.
//
// Threads: the engine thread (negotiation).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/plova_handlers.h"
#include "proxy/display/xio_connection.h"

namespace qorx {

// The real depth of the image visual; 0 when no visual qualifies.
extern int hostImageDepth;

struct HostVisualChoice {
    struct Entry {
        int depth, cls;
    };
    std::vector<Entry> visuals;  // in the host's order, DirectColor left out
    int depth = 0;               // the described depth of the best visual (0: none)
};

// Chooses the image visual of the connection's visual list and writes hostImageDepth,
// conn->pixel_visual, pixel_conv and pixel_layout:
//   depth 24: pixel_conv[0..3] the byte of red, green, blue and the spare byte in a
//   pixel value, [4..7] the same as memory offsets, pixel_layout the tightFormat of
//   the memory offsets (red, green, blue), 0 for any other order;
//   below 24: pixel_conv[0..5] the right shift (8 - mask bits) and left shift (lowest
//   mask bit) of red, green and blue.
HostVisualChoice chooseHostVisual(XioConnection* conn);

// ---- Session visuals and pixels on the host ---------------------------------------

// The visual mapper: two tables of one shape, session (remote) visual id to host
// visual id and back.  A table is its hash function, its entry count and 2048 bucket
// heads; an entry goes to the head of bucket hash(id) & 0x7FF.  Both tables are made
// by the first MatchVisuals and emptied at each later one.
constexpr uint32_t kVisualMapBuckets = 2048;

struct VisualMapEntry {
    VisualMapEntry* next;
    uint32_t key, value;
};

typedef uint32_t (*VisualMapHash)(uint32_t id);

struct VisualMapTable {
    VisualMapHash hash;  // null: id ^ id >> 11
    uint32_t count;
    VisualMapEntry* buckets[kVisualMapBuckets];
};

struct VisualMapper {
    VisualMapTable* remoteToHost;
    VisualMapTable* hostToRemote;
};

// Null tables until the first MatchVisuals.
extern VisualMapper visualMapper;

// The hash the tables are made with: the id's low 12 bits.
uint32_t visualMapLow12(uint32_t id);
// The bucket of an id in a table.
uint32_t visualMapBucket(const VisualMapTable* table, uint32_t id);
// The entry of a key, null when there is none (or no table).
VisualMapEntry* visualMapFind(const VisualMapTable* table, uint32_t key);
// Makes both tables (the first time) or empties them; false when they cannot be made.
bool visualMapperReset();
// Records remote -> host: the remote-to-host value of `remote` becomes `host`; the
// host-to-remote entry of `host` keeps a non-zero value it has, else takes `remote`.
// False when an entry could not be allocated (the mapping is then incomplete).
bool visualMapperAdd(uint32_t remote, uint32_t host);
// Frees both tables (process end, tests).
void visualMapperRelease();

// The host visual that MatchVisuals mapped a remote visual to, and back; 0 when the
// id is not mapped.
uint32_t visualRemoteToHost(uint32_t remoteVisual);
uint32_t visualHostToRemote(uint32_t hostVisual);

// ---- MatchVisuals ------------------------------------------------------------------

// Plova slot 101: the session's visual list (48-byte records: CARD32 id, CARD16
// class, bits per RGB value, colormap entries, depth, masks...).  Rebuilds the
// mapper: every remote visual goes to a host visual of the same depth, class and
// colormap entries, the host's root visual first (to the first remote visual that
// matches it), then a host visual no other remote visual has, then one that another
// already has; visuals without a match are listed in the error trace.  Then reports
// the host's overlay visuals when the session asks for them (minor 55) and
// describes the host's input devices to the server (initProxyDevice,
// proxy/display/input_map.h).  0, or 11 (BadAlloc) when the overlay entries could
// not be allocated (the devices are then not described).
int plMatchVisuals(PioPtr pio, const uint8_t* data, uint32_t size, uint64_t startTime, uint64_t endTime);

// Puts slot 101 into qorcx's handler table.
void fillMappingSlots(PlovaHandlerLayer& layer);

// One session pixel (the 32-bit value at *src, little-endian) as a host pixel of the
// connection's layout (gpXio's pixel_conv): at depths 15 and 16 each 8-bit channel
// narrowed and shifted into its mask (red from the third byte, green the second,
// blue the first); at 24 and 32 the channel bytes moved to the host's byte of each
// channel (the spare byte kept only at 32); any other depth unchanged.  Writes the
// 4 output bytes and advances *src by 4.
void convertPixelToHost(uint8_t out[4], const uint8_t** src, int depth);
// The same on a value.
uint32_t pixelToHost(uint32_t pixel, int depth);

}  // namespace qorx

// Runs arbitrary sequences of cache operations, as put-image and put-memory-image
// requests drive them, against a plain recency list that applies the same limits
// (the server's view):
//   bytes 0-1: entries (little-endian, 0 to 1023), byte 2: megabytes (0 to 7);
//   then operations of 6 bytes: kind, position or size bytes.
//     kind % 4 = 0, 1  put an image: width (bytes 1-2 & 0x3FF), height (byte 3),
//                      depth (byte 4); kind bit 2: the cache takes the pointer instead
//                      of copying; kind bit 3: the copy's allocation fails
//     kind % 4 = 2     get the entry at position bytes 1-2
//     kind % 4 = 3     initialise again: entries bytes 1-2 (0xFFFF: from the size),
//                      megabytes byte 3 & 7
// Every get must return the entry the list has at that position (size, depth and
// the tag its data holds) or nothing when the list is shorter; after every step the
// cache holds as many entries and KiB as the list.
//
// Seeds: fuzz/image_cache_ops_seeds.py
// fuzz-libs: qor_foundation
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "foundation/image_cache.h"
#include "foundation/log.h"

namespace {

struct Entry {
    uint16_t width, height;
    uint8_t depth;
    uint32_t tag;  // what the data holds; 0 for an entry without data
};

struct Model {
    uint32_t entries = 0, megabytes = 0;
    std::deque<Entry> list;  // oldest first
    uint64_t kib = 0;

    static uint64_t sizeOf(const Entry& e) {
        return (uint64_t{e.width} * e.height * (e.depth <= 8 ? 1 : 4) + 1023) / 1024;
    }
    void push(const Entry& e) {
        if (!entries || !megabytes) return;
        list.push_back(e);
        kib += sizeOf(e);
        if (list.size() > entries) pop();
        while (kib > uint64_t{megabytes} * 1024 && !list.empty()) pop();
    }
    void pop() {
        kib -= sizeOf(list.front());
        list.pop_front();
    }
    bool get(uint32_t p, Entry* out) {
        if (p >= list.size()) return false;
        const size_t i = list.size() - 1 - p;
        *out = list[i];
        kib -= sizeOf(*out);
        list.erase(list.begin() + static_cast<long>(i));
        push(*out);
        return true;
    }
    void init(uint32_t n, uint32_t mb) {
        if (n == 0xFFFFFFFFu) n = static_cast<uint32_t>(uint64_t{mb} * 200);
        if (n == entries && mb == megabytes && n && mb) return;
        entries = n;
        megabytes = mb;
        list.clear();
        kib = 0;
    }
};

bool failNext = false;
void* maybeFail(size_t n) {
    if (failNext) return nullptr;
    return malloc(n);
}
void quiet(const char*, int) {}

uint32_t tagOf(const memcacheImage* e) {
    if (!e->data) return 0;
    uint32_t t;
    memcpy(&t, e->data, 4);
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kpzSetLogCallback(quiet);
    KpzUtilLogLevel = -1;
    kpzMemoryCache::copyAlloc = maybeFail;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    Model m;
    InitializeClientImageCache(0, 0);  // no cache left from the last input
    const uint32_t entries = (data[0] | uint32_t{data[1]} << 8) & 0x3FF, mb = data[2] & 7;
    InitializeClientImageCache(entries, mb);
    m.init(entries, mb);
    uint32_t nextTag = 1;
    for (size_t pos = 3; size - pos >= 6; pos += 6) {
        const uint8_t* op = data + pos;
        const uint16_t word = static_cast<uint16_t>(op[1] | op[2] << 8);
        switch (op[0] % 4) {
            case 0:
            case 1: {
                const Entry e{static_cast<uint16_t>(word & 0x3FF), op[3], op[4], nextTag++};
                const bool take = op[0] & 4;
                failNext = !take && (op[0] & 8);
                void* pixels = malloc(4);
                memcpy(pixels, &e.tag, 4);
                MemCachePut(e.width, e.height, e.depth, pixels, take ? 0 : 4);
                if (!take) free(pixels);
                failNext = false;
                // A copy that could not be made leaves an empty 0 x 0 entry.
                m.push(!take && (op[0] & 8) ? Entry{0, 0, e.depth, 0} : e);
                break;
            }
            case 2: {
                Entry want;
                const bool have = m.get(word, &want);
                memcacheImage* got = MemCacheGet(word);
                if (have != (got != nullptr)) __builtin_trap();
                if (got && (got->width != want.width || got->height != want.height || got->depth != want.depth ||
                            tagOf(got) != want.tag))
                    __builtin_trap();
                break;
            }
            default: {
                const uint32_t n = word == 0xFFFF ? 0xFFFFFFFFu : word & 0x3FF;
                InitializeClientImageCache(n, op[3] & 7);
                m.init(n, op[3] & 7);
                break;
            }
        }
        using kpzMemoryCache::cache;
        const uint64_t total = cache ? cache->total : 0, kib = cache ? cache->size : 0;
        if (total != m.list.size() || kib != m.kib) __builtin_trap();
    }
    InitializeClientImageCache(0, 0);
    return 0;
}

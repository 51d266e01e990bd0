// The client image memory cache: the client's mirror of the server's list of the
// images it sent last.  Every decoded PutImage image is pushed as the most recent
// entry; a put-memory-image request names an entry by its recency position (0 = the
// newest), which moves it back to the front.  Server and client apply the same
// limits and the same eviction order, so that the positions agree.
//
// The list is a square-root structure: the entries, oldest to newest, sit in blocks
// of at most L entries held in a ring of at most L block slots, L = 2 x ceil(sqrt(N))
// for a capacity of N entries, so that finding and moving the entry at any position
// touches O(sqrt(N)) slots and moves at most L / 2 entries.  Entries leave only by
// the count and size limits: when a new block is needed and every slot of the ring
// is taken (blocks thinned out by gets), two neighbouring blocks are merged into one
// first, so the list stays exactly the plain recency list of the server.
//
// The cache has no lock: only the engine thread uses it.
#pragma once

#include <cstddef>
#include <cstdint>

// One cached image.  data is owned by the cache (released with free() when the
// entry is evicted) and may be null.  A one-colour image is kept without rows: solid
// set, its pixel in pixel, data null; it counts as the image of its size all the same.
struct memcacheImage {
    uint16_t width;
    uint16_t height;
    uint8_t depth;  // bits a pixel of the drawable
    void* data;
    bool solid = false;
    uint32_t pixel = 0;
};

// Size of an entry in KiB: ceil(width x height x b / 1024), b = 1 for depth <= 8
// and 4 otherwise.
uint32_t cacheEntrySize(const memcacheImage& e);
// Releases the entry's data: a block of 64 KiB or more is kept as the cache's spare
// (the one kept before is freed), for MemCacheRasterAlloc; a smaller one is freed.
void cacheEntryRelease(memcacheImage& e);

namespace kpzMemoryCache {

// One block: the live entries are list[begin] .. list[end - 1], oldest first; the
// array of `limit` entries is allocated with the block.
template <class T>
struct block {
    uint32_t begin;
    uint32_t end;
    T list[];
};

template <class T>
struct sqrtCache {
    uint32_t limit;       // L: block slots in the ring, and entries a block holds
    uint32_t head;        // slot of the oldest block
    uint32_t tail;        // slot of the newest block
    block<T>** list;      // the ring; live blocks are head .. tail going forward
    uint32_t ListSize;    // N: the most entries
    uint32_t CacheSizeInMB;
    uint64_t size;        // KiB in use
    uint32_t total;       // entries

    // A cache for `entries` entries and `megabytes` MiB (both above 0), or null
    // when memory runs out.
    static sqrtCache* create(uint32_t entries, uint32_t megabytes);
    // Evicts every entry oldest first, then frees the blocks and the ring.
    static void destroy(sqrtCache* c);

    // Pushes e as the newest entry and evicts oldest entries while the count or
    // size limit is passed.  False (e released) when no block could be allocated.
    bool push(const T& e);
    // The entry at recency position p after moving it to position 0, or null when
    // p is not below the entry count.  Valid until the next operation.
    T* get(uint32_t p);
    // The entry at recency position p without moving anything, or null.
    const T* peek(uint32_t p) const;

private:
    void pop();
    void rmblock(uint32_t slot);
    void mergeblock(uint32_t slot);
    bool compact();
    bool newBlock(uint32_t slot);
    uint32_t next(uint32_t s) const { return s + 1 == limit ? 0 : s + 1; }
    uint32_t prev(uint32_t s) const { return s == 0 ? limit - 1 : s - 1; }
};

// The process's cache, null when there is none.
extern sqrtCache<memcacheImage>* cache;

// Allocator of the copies MemCachePut makes (malloc); tests replace it to make a
// copy fail.
extern void* (*copyAlloc)(size_t);

}  // namespace kpzMemoryCache

// Creates, keeps or replaces the cache.  entries 4294967295 (the setting's -1) takes
// the count from the size: megabytes x 200, or 4294967295 when that does not fit in
// 32 bits.  The same limits as the cache in place keep it and its contents; other
// limits empty it and build a new one; entries or megabytes 0 leave no cache.
void InitializeClientImageCache(uint32_t entries, uint32_t megabytes);

// Pushes an image as the newest entry.  A raw_size other than 0 and SIZE_MAX makes
// the cache keep its own copy of raw_size bytes of data; otherwise the cache takes
// the data pointer itself and owns it.  When the copy cannot be allocated an empty
// 0 x 0 entry is pushed in its place, so that positions stay those of the server.
// Without a cache nothing is kept (data handed over is freed).
void MemCachePut(uint16_t width, uint16_t height, uint8_t depth, void* data, size_t raw_size);
// Memory (malloc's, freed with free) for a raster of size bytes that is to be handed
// to MemCachePut: the data of the entry the cache let go last when it holds at least
// size bytes and at most twice as many (*recycled set: its pages have been written
// before, so filling it takes no page faults), else a new block from malloc.  In a
// steady stream of images the cache so keeps one raster beyond its limits at most.
void* MemCacheRasterAlloc(size_t size, bool* recycled);
// Pushes a one-colour image of that size as the newest entry, without rows.
void MemCachePutSolid(uint16_t width, uint16_t height, uint8_t depth, uint32_t pixel);

// The entry at recency position offset, moved to position 0; null when there is no
// cache or offset is not below the entry count.  The entry belongs to the cache and
// stays valid until the next cache operation.
memcacheImage* MemCacheGet(uint32_t offset);

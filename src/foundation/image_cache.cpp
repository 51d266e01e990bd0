// The client image memory cache over its square-root list (see image_cache.h).
#include "foundation/image_cache.h"

#include <malloc.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "foundation/log.h"

// Size in KiB, rounded up: 100 x 50 at depth 24 is 20000 bytes and counts as 20. It depends on the
// dimensions and depth alone, so these must not change while an entry is cached, or the running
// total drifts.
uint32_t cacheEntrySize(const memcacheImage& e) {
    const uint64_t bytes = uint64_t{e.width} * e.height * (e.depth <= 8 ? 1 : 4);
    return uint32_t((bytes + 1023) / 1024);
}

namespace {

// The data of the entry the cache let go last, kept for the next raster it is to be
// handed (MemCacheRasterAlloc); smaller blocks go back to malloc at once.
void* spareData = nullptr;
// Usable size of the spare block as malloc reports it, 0 when there is none.
size_t spareBytes = 0;
constexpr size_t kSpareFrom = 64 * 1024;

void dropSpare() {
    free(spareData);
    spareData = nullptr;
    spareBytes = 0;
}

}  // namespace

// Takes over the raster, which must come from malloc. A large one replaces the previous spare; the
// entry's other fields stay as they were.
void cacheEntryRelease(memcacheImage& e) {
    if (e.data) {
        const size_t bytes = malloc_usable_size(e.data);
        if (bytes >= kSpareFrom) {
            dropSpare();
            spareData = e.data;
            spareBytes = bytes;
        } else {
            free(e.data);
        }
    }
    e.data = nullptr;
}

void* MemCacheRasterAlloc(size_t size, bool* recycled) {
    *recycled = false;
    // The spare must be big enough but not more than about twice the request: a 1,000,000-byte
    // spare serves 500,000 but not 400,000. Ownership passes to the caller, and recycled warns
    // that old contents remain.
    if (spareData && spareBytes >= size && spareBytes / 2 <= size) {
        void* p = spareData;
        spareData = nullptr;
        spareBytes = 0;
        *recycled = true;
        return p;
    }
    return malloc(size);
}

namespace kpzMemoryCache {

// Null while caching is off; the functions below test for it.
sqrtCache<memcacheImage>* cache = nullptr;
void* (*copyAlloc)(size_t) = malloc;

template <class T>
sqrtCache<T>* sqrtCache<T>::create(uint32_t entries, uint32_t megabytes) {
    auto* c = static_cast<sqrtCache*>(calloc(1, sizeof(sqrtCache)));
    if (!c) return nullptr;
    // Used both as the number of ring slots and as the entries per block. For 1000 entries the
    // root rounds up to 32, giving 64 slots of 64 entries.
    c->limit = 2 * uint32_t(std::ceil(std::sqrt(double(entries))));
    c->ListSize = entries;
    c->CacheSizeInMB = megabytes;
    c->list = static_cast<block<T>**>(calloc(c->limit, sizeof(block<T>*)));
    // Head and tail both start at slot 0, and push relies on the tail block being there.
    if (!c->list || !c->newBlock(0)) {
        free(c->list);
        free(c);
        return nullptr;
    }
    return c;
}

// Popping releases each raster first, but a large last one stays behind as the spare.
template <class T>
void sqrtCache<T>::destroy(sqrtCache* c) {
    if (!c) return;
    while (c->total > 0) c->pop();
    for (uint32_t s = 0; s < c->limit; s++) free(c->list[s]);
    free(c->list);
    free(c);
}

template <class T>
bool sqrtCache<T>::newBlock(uint32_t slot) {
    auto* b = static_cast<block<T>*>(malloc(sizeof(block<T>) + sizeof(T) * size_t(limit)));
    if (!b) {
        KpzUtilLogWriteOOM("Out of memory in the image cache allocating %zu bytes\n",
                           sizeof(block<T>) + sizeof(T) * size_t(limit));
        return false;
    }
    b->begin = b->end = 0;
    list[slot] = b;
    return true;
}

// Appends e as the newest entry and takes ownership of its data, even on failure. True does not
// promise that the entry is still cached: one larger than the whole size limit evicts everything,
// itself included.
template <class T>
bool sqrtCache<T>::push(const T& e) {
    static_assert(std::is_trivially_copyable_v<T>, "entries are moved as plain memory");
    if (list[tail]->end == limit) {
        const uint32_t s = next(tail);
        if (s == head && list[head]->begin == list[head]->end) {
            // The ring is full and its oldest block empty: reuse it as the newest.
            list[head]->begin = list[head]->end = 0;
            tail = head;
            head = next(head);
        } else {
            // A full ring holds at most N entries in its L blocks, L x L >= 4N, so
            // two neighbouring blocks fit into one: merging them frees a slot
            // without evicting entries that the count and size limits keep.
            if (s == head && !compact()) {
                while (s == head) pop();  // not reached while total <= ListSize
            }
            // Checked again because compact may have merged the tail block into its neighbour,
            // leaving an empty tail that needs no new slot.
            if (list[tail]->end == limit) {
                const uint32_t slot = next(tail);
                if (!newBlock(slot)) {
                    T lost = e;
                    cacheEntryRelease(lost);
                    return false;
                }
                tail = slot;
            }
        }
    }
    block<T>* b = list[tail];
    b->list[b->end++] = e;
    size += cacheEntrySize(e);
    total++;
    // Eviction follows the append, so the count exceeds the limit by at most one and a single pop
    // restores it.
    if (total > ListSize) pop();
    while (size > uint64_t{CacheSizeInMB} * 1024 && total > 0) pop();
    return true;
}

// Evicts the oldest entry; the cache must not be empty.
template <class T>
void sqrtCache<T>::pop() {
    block<T>* b = list[head];
    T& e = b->list[b->begin];
    size -= cacheEntrySize(e);
    cacheEntryRelease(e);
    if (b->begin == b->end - 1) {
        b->end = b->begin;
    } else {
        b->begin++;
    }
    total--;
    if (b->begin == b->end) rmblock(head);
}

// Removes a block without live entries from the ring. The tail block is only reset, never freed,
// because push writes to it without a null check.
template <class T>
void sqrtCache<T>::rmblock(uint32_t slot) {
    if (slot == tail) {
        list[slot]->begin = list[slot]->end = 0;
        return;
    }
    free(list[slot]);
    list[slot] = nullptr;
    if (slot == head) {
        head = next(head);
        return;
    }
    // Close the gap by shifting the shorter side, keeping the ring contiguous.
    const uint32_t fromHead = (slot + limit - head) % limit;
    const uint32_t toTail = (tail + limit - slot) % limit;
    // The memmove needs the run from head to slot not to wrap round the array end. With head 1,
    // slot 2 and tail 6, one pointer moves up and head becomes 2; otherwise the newer side is
    // shifted one by one.
    if (fromHead < toTail && head < slot) {
        memmove(&list[head + 1], &list[head], sizeof(list[0]) * fromHead);
        list[head] = nullptr;
        head = next(head);
    } else {
        for (uint32_t s = slot; s != tail; s = next(s)) list[s] = list[next(s)];
        list[tail] = nullptr;
        tail = prev(tail);
    }
}

// Empties a block less than half full into a neighbour so that the ring stays short. Entries go
// before the newer block's first or after the older block's last, which preserves their age order.
template <class T>
void sqrtCache<T>::mergeblock(uint32_t slot) {
    block<T>* b = list[slot];
    const uint32_t c = b->end - b->begin;
    if (2 * uint64_t{c} >= limit) return;
    bool merged = false;
    if (slot != tail) {
        block<T>* n = list[next(slot)];
        if (n->begin >= c) {
            memcpy(&n->list[n->begin - c], &b->list[b->begin], sizeof(T) * c);
            n->begin -= c;
            merged = true;
        }
    }
    if (!merged && slot != head) {
        block<T>* p = list[prev(slot)];
        if (limit - p->end >= c) {
            memcpy(&p->list[p->end], &b->list[b->begin], sizeof(T) * c);
            p->end += c;
            merged = true;
        }
    }
    if (merged || c == 0) {
        // The entries moved along with their data pointers, so the block is emptied without
        // releasing any raster.
        b->begin = b->end;
        rmblock(slot);
    }
}

// Merges the first neighbouring pair, from the oldest on, that fits into one block: with a limit
// of 64, runs of 20 and 40 become one of 60.
template <class T>
bool sqrtCache<T>::compact() {
    for (uint32_t a = head; a != tail; a = next(a)) {
        block<T>* x = list[a];
        block<T>* y = list[next(a)];
        const uint32_t cx = x->end - x->begin, cy = y->end - y->begin;
        if (uint64_t{cx} + cy > limit) continue;
        // The older block takes both runs, from its start; the newer one goes.
        memmove(&x->list[0], &x->list[x->begin], sizeof(T) * cx);
        memcpy(&x->list[cx], &y->list[y->begin], sizeof(T) * cy);
        x->begin = 0;
        x->end = cx + cy;
        y->begin = y->end;
        rmblock(next(a));
        return true;
    }
    return false;
}

// Position 0 is the newest entry. The one found is taken out and pushed again as the newest, so
// the returned pointer holds only until the cache next changes.
template <class T>
T* sqrtCache<T>::get(uint32_t p) {
    if (p >= total) return nullptr;
    uint32_t s = tail;
    // Skips whole blocks by their counts, so a lookup costs at most one step per block.
    while (p >= list[s]->end - list[s]->begin) {
        p -= list[s]->end - list[s]->begin;
        s = prev(s);
    }
    block<T>* b = list[s];
    const uint32_t idx = b->end - 1 - p;
    const uint32_t count = b->end - b->begin;
    // Copied out because the shifts and the merge below may overwrite or free its place.
    const T e = b->list[idx];
    if (idx == b->end - 1) {
        b->end = idx;
    } else if (idx == b->begin) {
        // The shorter side is shifted: in a block of 10 starting at 0, removing index 7 moves two
        // entries down, removing index 3 moves three up.
        b->begin++;
    } else if (idx > b->begin + count / 2) {
        memmove(&b->list[idx], &b->list[idx + 1], sizeof(T) * (b->end - idx - 1));
        b->end--;
    } else {
        memmove(&b->list[b->begin + 1], &b->list[b->begin], sizeof(T) * (idx - b->begin));
        b->begin++;
    }
    // Taken off both totals because push adds the entry again.
    size -= cacheEntrySize(e);
    total--;
    mergeblock(s);
    if (!push(e) || total == 0) return nullptr;
    block<T>* t = list[tail];
    return &t->list[t->end - 1];
}

// Finds the same position as get but leaves the order untouched.
template <class T>
const T* sqrtCache<T>::peek(uint32_t p) const {
    if (p >= total) return nullptr;
    uint32_t s = tail;
    while (p >= list[s]->end - list[s]->begin) {
        p -= list[s]->end - list[s]->begin;
        s = prev(s);
    }
    return &list[s]->list[list[s]->end - 1 - p];
}

// The member definitions live in this source file, so this instantiation provides them to other
// users of the cache.
template struct sqrtCache<memcacheImage>;

}  // namespace kpzMemoryCache

using kpzMemoryCache::cache;

void InitializeClientImageCache(uint32_t entries, uint32_t megabytes) {
    if (entries == 0xFFFFFFFFu) {
        // This value asks for a count derived from the size: 100 MB gives 20000 entries. The
        // product is formed in 64 bits and capped.
        const uint64_t count = uint64_t{megabytes} * 200;
        entries = count > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(count);
    }
    // Unchanged settings keep the cached images; anything else starts from an empty cache.
    if (cache && cache->ListSize == entries && cache->CacheSizeInMB == megabytes) return;
    kpzMemoryCache::sqrtCache<memcacheImage>::destroy(cache);
    cache = nullptr;
    // Must follow destroy, which may have just parked a raster as the spare.
    dropSpare();
    if (entries == 0 || megabytes == 0) return;
    cache = kpzMemoryCache::sqrtCache<memcacheImage>::create(entries, megabytes);
    if (!cache) KpzUtilLogWriteOOM("Out of memory creating the image cache of %u entries\n", entries);
}

void MemCachePut(uint16_t width, uint16_t height, uint8_t depth, void* data, size_t raw_size) {
    // A raw_size of 0 or SIZE_MAX hands over data, which must then be freeable with free; any
    // other value copies that many bytes and leaves data with the caller.
    const bool copy = raw_size != 0 && raw_size != SIZE_MAX;
    if (!cache) {
        if (!copy) free(data);  // handed over, and nowhere to keep it
        return;
    }
    memcacheImage e{width, height, depth, data};
    if (copy) {
        e.data = kpzMemoryCache::copyAlloc(raw_size);
        if (e.data) {
            memcpy(e.data, data, raw_size);
        } else {
            KpzUtilLogWriteOOM("Out of memory in MemCachePut allocating %zu bytes\n", raw_size);
            // The server has pushed this image all the same: an empty entry keeps
            // every later position in step with its list.
            e = memcacheImage{0, 0, depth, nullptr};
        }
    }
    cache->push(e);
}

// Holds no raster but counts with the full size of its dimensions, so it evicts just as a pixel
// image would.
void MemCachePutSolid(uint16_t width, uint16_t height, uint8_t depth, uint32_t pixel) {
    if (!cache) return;
    memcacheImage e{width, height, depth, nullptr};
    e.solid = true;
    e.pixel = pixel;
    cache->push(e);
}

// A successful fetch renumbers entries: after fetching 3, that entry is 0 and the former 0, 1 and
// 2 are 1, 2 and 3.
memcacheImage* MemCacheGet(uint32_t offset) {
    if (!cache) return nullptr;
    return cache->get(offset);
}

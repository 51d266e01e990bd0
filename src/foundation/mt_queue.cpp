/*
 * A growable ring of pointers under one mutex. Puts fill the tail slot, fetches empty the head
 * slot, and both indexes wrap at size. One slot always stays free, so that equal indexes can only
 * mean an empty queue.
 */
#include "foundation/mt_queue.h"

#include <sys/time.h>

#include <cstdlib>
#include <cstring>

namespace {
constexpr uint32_t kStep = 256;

// The caller holds the mutex. When wrapped, head 250 and tail 4 of 256 slots give 10.
uint32_t countLocked(const _mtQueue* q) {
    return q->tail >= q->head ? q->tail - q->head : q->tail + q->size - q->head;
}
}  // namespace

mtQueue mtqInit() {
    auto* q = static_cast<mtQueue>(malloc(sizeof(_mtQueue)));
    if (!q) return nullptr;
    q->dat = static_cast<void**>(malloc(kStep * sizeof(void*)));
    if (!q->dat) {
        free(q);
        return nullptr;
    }
    pthread_mutex_init(&q->mutex, nullptr);
    q->head = q->tail = 0;
    q->size = kStep;
    return q;
}

uint32_t mtqPut(mtQueue q, void* p) {
    if (!q) return 0;
    pthread_mutex_lock(&q->mutex);
    uint32_t n = countLocked(q);
    // Filling the last free slot would make tail equal head and the queue look empty, so it grows
    // at 255 of 256.
    if (n + 1 == q->size) {
        auto* nd = static_cast<void**>(malloc((size_t{q->size} + kStep) * sizeof(void*)));
        if (!nd) {
            pthread_mutex_unlock(&q->mutex);
            return 0;
        }
        if (q->tail >= q->head) {
            memcpy(nd, q->dat + q->head, size_t{n} * sizeof(void*));
        } else {
            // Unwraps into queue order: with head 100 and tail 99, 156 pointers move first, then
            // 99.
            uint32_t first = q->size - q->head;
            memcpy(nd, q->dat + q->head, size_t{first} * sizeof(void*));
            memcpy(nd + first, q->dat, size_t{q->tail} * sizeof(void*));
        }
        free(q->dat);
        q->dat = nd;
        q->head = 0;
        q->tail = n;
        q->size += kStep;
    }
    q->dat[q->tail] = p;
    if (++q->tail == q->size) q->tail = 0;
    pthread_mutex_unlock(&q->mutex);
    return n + 1;
}

uint32_t mtqFetch(mtQueue q, void** out) {
    *out = nullptr;
    if (!q) return 0;
    pthread_mutex_lock(&q->mutex);
    uint32_t left = 0;
    if (q->head != q->tail) {
        *out = q->dat[q->head];
        if (++q->head == q->size) q->head = 0;
        left = countLocked(q);
    }
    pthread_mutex_unlock(&q->mutex);
    return left;
}

void* mtqGet(mtQueue q) {
    void* p;
    // p needs no initial value, since mtqFetch stores null even for a null queue.
    mtqFetch(q, &p);
    return p;
}

void mtqDestroy(mtQueue q) {
    if (!q) return;
    pthread_mutex_lock(&q->mutex);
    free(q->dat);
    pthread_mutex_unlock(&q->mutex);
    pthread_mutex_destroy(&q->mutex);
    free(q);
}

uint32_t getClick() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<uint32_t>(static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u);
}

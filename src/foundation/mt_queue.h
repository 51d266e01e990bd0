// mtQueue: a thread-safe first-in-first-out queue of pointers.  Ownership of the
// pointed-to record passes with the put.  The queue only returns counts; callers
// build their wake-up and flow control on them.  Producers queue non-null pointers
// only (a fetched null means "empty").
#pragma once

#include <pthread.h>

#include <cstdint>

struct _mtQueue {
    pthread_mutex_t mutex;  // guards every other field
    void** dat;             // ring of slots
    uint32_t head;          // oldest queued pointer
    uint32_t tail;          // slot the next put fills
    uint32_t size;          // slots in dat: 256 at creation, grows by 256
};
typedef _mtQueue* mtQueue;

mtQueue mtqInit();
// Returns the number queued after the put (1: the queue was empty); 0 when the
// queue is null or could not grow (the pointer then still belongs to the caller).
uint32_t mtqPut(mtQueue q, void* p);
// Stores the oldest pointer in *out (null when empty) and returns how many are left.
uint32_t mtqFetch(mtQueue q, void** out);
void* mtqGet(mtQueue q);
// Frees the queue; queued pointers are not freed.  Must not race other operations.
void mtqDestroy(mtQueue q);

// Milliseconds of the wall clock, wrapping every 49.7 days; for differences only.
uint32_t getClick();

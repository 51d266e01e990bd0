// Decoding ahead: while the engine thread handles a batch in order, the large
// zlib-compressed images of the PutImage requests later in the same batch are decoded
// on worker threads, so that a batch of such images is inflated on several processors
// and still drawn, answered and cached one request after the other.
//
// Every zlib payload of PutImage is a stream of its own (the decoder starts a fresh
// inflate state for each), so any of them can be decoded before its turn.  The
// decode reads only the payload and the request's fields: when PutImage reaches its
// image it takes the raster made ahead if that was decoded from the same payload with
// the same width, height, depth and flags, and otherwise (not made ahead, failed,
// given up) decodes it as it would without workers, so that errors, log lines and
// the budget's answers come in order as they did.  While PutImage waits for its own
// image, it decodes later images that no worker has started yet.
//
// Work ahead is bounded: two images for each worker at most, only images of at least
// kImageAheadMinRaster raster bytes (smaller ones decode faster than a hand-off
// pays), only while the pixel budget has room for them (their memory counts there;
// when any other reservation would fail, the holds are given back and the batch goes
// on without work ahead), and no workers on a machine of one processor.  What was
// made ahead and not taken is freed when the batch ends.
//
// Engine thread only, apart from imageAheadReclaim (the budget's, any thread).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/plova_batch.h"

inline constexpr uint64_t kImageAheadMinRaster = uint64_t(64) << 10;

// The fields of an image as PutImage reads them, with its payload in the batch.
struct AheadImage {
    uint16_t width = 0, height = 0;
    uint8_t depth = 0, flag = 0;
    const uint8_t* payload = nullptr;
    size_t size = 0;
};

// Hands the images of the PutImage requests after packet `index` of the batch to the
// workers, as far as there is room (serial: the dispatch's number, see
// plovaDispatchingBatch; a new one drops what an earlier dispatch left).
void imageAheadLookAhead(const Plovabatch* batch, int index, uint64_t serial);

// The raster decoded ahead for exactly that image (malloc's, the caller's now; its
// hold on the budget given back), waiting for a decode in progress (and decoding
// later images meanwhile); null when there is none, it had not started, or it failed:
// the caller decodes the image itself.
uint8_t* imageAheadTake(const AheadImage& image);

// The end of a batch's dispatch (the handler layer's batchEnd): decodes in progress
// are waited for and those not started are dropped, so that nothing reads the batch
// afterwards; when the batch is finished, rasters not taken are freed as well.
void imageAheadBatchEnd(bool finished);

// Gives back every hold on the budget of work ahead, which then is not used, and
// stops work ahead for the rest of the batch; true when anything was held.
bool imageAheadReclaim();

// Worker threads: -1 (the default) as the machine's processors allow (none for one,
// at most 6), 0 none: every image decoded in its turn.  Takes effect at the next
// batch.  awaitQueued: PutImage waits for its image when it was handed on and not
// started yet, rather than decoding it itself, so that a test sees every decode made
// ahead taken.  For tests and benchmarks.
void imageAheadSetWorkers(int workers, bool awaitQueued = false);

// What decoding ahead did since the process started (tests).
struct ImageAheadCounts {
    uint64_t started = 0;    // images handed to the workers
    uint64_t taken = 0;      // rasters taken by PutImage
    uint64_t budget = 0;     // images not handed on because the budget had no room
    uint64_t reclaimed = 0;  // holds given back for another reservation
    uint64_t unused = 0;     // handed on and then not taken (dropped, failed, given back)
};
ImageAheadCounts imageAheadCounts();

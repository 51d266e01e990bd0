#include "ddx/handlers/image_ahead.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/image_messages.h"
#include "engine/plova_request.h"
#include "foundation/cpu_support.h"
#include "foundation/log.h"
#include "xserver/include/pixbudget.h"

namespace {

constexpr int kMaxWorkers = 6;
// Images ahead for each worker: decodes take unequal times (a worker may lose its
// processor for a while), and with one image each the others would sit idle until the
// slow one's image has been drawn.
constexpr int kJobsPerWorker = 2;
constexpr int kMaxJobs = kJobsPerWorker * kMaxWorkers;
constexpr int kScanWindow = 64;            // packets looked at past the one in hand
constexpr uint8_t kPutImageOpcode = 20;
// What putImageDecode reserves for a zlib image: the inflate room up front (the raster
// and a palette's header), then the raster.
constexpr uint64_t kHeaderRoom = kTightHeaderRoom;

enum class State : uint8_t { Free, Queued, Running, Done };

struct Job {
    State state = State::Free;
    AheadImage image;
    uint64_t held = 0;           // bytes held on the budget
    uint8_t* raster = nullptr;   // Done: the decode, null when it failed
    bool discard = false;        // its hold was given back: the raster is not used
    uint64_t order = 0;          // handed on in this order
};

bool sameImage(const AheadImage& a, const AheadImage& b) {
    return a.payload == b.payload && a.size == b.size && a.width == b.width && a.height == b.height &&
           a.depth == b.depth && a.flag == b.flag;
}

int processors() {
    const int usable = cpuUsableCount();
    return usable > 0 ? usable : int(std::thread::hardware_concurrency());
}

class Pool {
public:
    Pool() : owner_(getpid()) { PixmapBudgetSetReclaim(imageAheadReclaim); }
    ~Pool() {
        PixmapBudgetSetReclaim(nullptr);
        // A child made by fork has none of the workers (see WorkTeam).
        if (getpid() != owner_) {
            for (auto& t : threads_) t.detach();
            return;
        }
        {
            std::lock_guard<std::mutex> l(m_);
            stop_ = true;
        }
        work_.notify_all();
        for (auto& t : threads_) t.join();
        for (Job& j : jobs_) free(j.raster);
    }

    void lookAhead(const Plovabatch* batch, int index, uint64_t serial) {
        if (batch != batch_ || serial != serial_) {
            if (batch_) end(true);
            batch_ = batch;
            serial_ = serial;
            scanned_ = 0;
            std::lock_guard<std::mutex> l(m_);
            reclaimed_ = false;
        }
        static const int machine = std::clamp(processors() - 1, 0, kMaxWorkers);
        const int workers = wanted_ >= 0 ? std::min(wanted_, kMaxWorkers) : machine;
        if (workers == 0) return;
        if (scanned_ <= index) scanned_ = index + 1;
        startWorkers(workers);
        int handed = 0;
        {
            std::lock_guard<std::mutex> l(m_);
            active_ = std::min(workers, int(threads_.size()));
            if (reclaimed_ || active_ == 0) return;
            int used = 0;
            for (const Job& j : jobs_) used += j.state != State::Free;
            const int count = batch->size();
            while (used < kJobsPerWorker * active_ && scanned_ < count && scanned_ <= index + kScanWindow) {
                AheadImage image;
                uint64_t bytes = 0;
                if (!candidate(batch->get(scanned_), &image, &bytes) || findLocked(image)) {
                    scanned_++;
                    continue;
                }
                // Tried again at the next image when the budget has no room now.
                if (!PixmapBudgetReserveAhead(bytes)) {
                    counts_.budget++;
                    break;
                }
                Job* j = std::find_if(std::begin(jobs_), std::end(jobs_), [](const Job& k) { return k.state == State::Free; });
                *j = Job{State::Queued, image, bytes, nullptr, false, ++orders_};
                counts_.started++;
                used++;
                scanned_++;
                handed++;
            }
        }
        // One worker woken for each image: waking them all would have them queue on
        // the lock, which on a loaded machine can keep this thread waiting for one
        // that lost its processor.
        for (int k = 0; k < handed; k++) work_.notify_one();
    }

    uint8_t* take(const AheadImage& image) {
        if (!batch_) return nullptr;
        std::unique_lock<std::mutex> l(m_);
        Job* j = findLocked(image);
        if (!j) return nullptr;
        // Not started: decoded in its turn by the caller, which is free now anyway.
        if (j->state == State::Queued && !awaitQueued_) {
            counts_.unused++;
            release(j);
            return nullptr;
        }
        // Rather than wait idle, this thread decodes images that wait for a worker.
        while (j->state != State::Done) {
            // Given back to the budget before it started.
            if (j->state == State::Free) return nullptr;
            if (j->state == State::Queued || nextQueuedLocked()) {
                decodeLocked(j->state == State::Queued ? j : nextQueuedLocked(), &l);
                continue;
            }
            done_.wait(l);
        }
        uint8_t* raster = j->raster;
        j->raster = nullptr;
        if (j->discard) {
            free(raster);
            raster = nullptr;
        }
        release(j);
        if (raster)
            counts_.taken++;
        else
            counts_.unused++;
        return raster;
    }

    void end(bool finished) {
        if (!batch_) return;
        std::unique_lock<std::mutex> l(m_);
        for (Job& j : jobs_)
            if (j.state == State::Queued) {
                counts_.unused++;
                release(&j);
            }
        done_.wait(l, [this] {
            return std::none_of(std::begin(jobs_), std::end(jobs_), [](const Job& j) { return j.state == State::Running; });
        });
        // A paused batch keeps what was decoded; the rest is looked at again on resuming.
        scanned_ = 0;
        if (!finished) return;
        for (Job& j : jobs_)
            if (j.state == State::Done) {
                counts_.unused++;
                release(&j);
            }
        batch_ = nullptr;
    }

    bool reclaim() {
        std::lock_guard<std::mutex> l(m_);
        bool any = false;
        for (Job& j : jobs_) {
            if (j.state == State::Free || !j.held) continue;
            PixmapBudgetRelease(j.held);
            j.held = 0;
            j.discard = true;
            any = true;
            if (j.state == State::Done) {
                // The memory goes with its hold; its image is decoded in its turn.
                free(j.raster);
                j.raster = nullptr;
            }
            if (j.state == State::Queued) {
                counts_.unused++;
                release(&j);
            }
        }
        reclaimed_ = true;
        if (any) counts_.reclaimed++;
        return any;
    }

    void setWorkers(int workers, bool awaitQueued) {
        wanted_ = workers;
        std::lock_guard<std::mutex> l(m_);
        awaitQueued_ = awaitQueued;
    }
    ImageAheadCounts counts() {
        std::lock_guard<std::mutex> l(m_);
        return counts_;
    }

private:
    // Whether the packet is a PutImage worth decoding ahead, with its fields and what
    // it reserves.
    static bool candidate(const Plova& p, AheadImage* image, uint64_t* bytes) {
        if (p.type() != kPutImageOpcode) return false;
        WireCursor in;
        if (plovaRequest(p.data(), p.size(), kPutImageFixed, &in)) return false;
        PutImageFields f;
        readPutImageFields(&in, &f);
        if (!(f.flag & tightFlagZlib) || (f.flag & tightFlagJPEG)) return false;
        const uint64_t raster = tightRasterSize(f.depth, tightBGRX, f.width, f.height);
        if (raster < kImageAheadMinRaster) return false;
        *image = {f.width, f.height, f.depth, f.flag, in.data(), in.remaining()};
        *bytes = 2 * raster + kHeaderRoom;
        return true;
    }

    Job* findLocked(const AheadImage& image) {
        for (Job& j : jobs_)
            if (j.state != State::Free && sameImage(j.image, image)) return &j;
        return nullptr;
    }

    // Frees a job that is not running: its raster and its hold.
    static void release(Job* j) {
        PixmapBudgetRelease(j->held);
        free(j->raster);
        *j = Job{};
    }

    Job* nextQueuedLocked() {
        Job* next = nullptr;
        for (Job& j : jobs_)
            if (j.state == State::Queued && (!next || j.order < next->order)) next = &j;
        return next;
    }

    void startWorkers(int n) {
        while (int(threads_.size()) < n) {
            try {
                threads_.emplace_back([this] { loop(); });
            } catch (const std::system_error& e) {
                KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "image decoding: cannot start a worker thread: %s\n", e.what());
                return;
            }
            pthread_setname_np(threads_.back().native_handle(), "qor-decode");
        }
    }

    void loop() {
        std::unique_lock<std::mutex> l(m_);
        for (;;) {
            work_.wait(l, [this] { return stop_ || (running_ < active_ && nextQueuedLocked()); });
            if (stop_) return;
            running_++;
            decodeLocked(nextQueuedLocked(), &l);
            running_--;
            done_.notify_all();
            // A worker held back by the limit takes what is still queued.
            if (running_ < active_ && nextQueuedLocked()) work_.notify_one();
        }
    }

    // Decodes a queued job with the lock let go meanwhile.
    static void decodeLocked(Job* j, std::unique_lock<std::mutex>* l) {
        j->state = State::Running;
        const AheadImage image = j->image;
        l->unlock();
        // A failed decode is redone in its turn, which logs it.
        KpzUtilLogQuietThread(true);
        uint8_t* raster =
            putImageDecodeAhead(image.width, image.height, image.depth, image.flag, image.payload, image.size);
        KpzUtilLogQuietThread(false);
        l->lock();
        j->raster = raster;
        j->state = State::Done;
    }

    std::mutex m_;
    std::condition_variable work_, done_;
    Job jobs_[kMaxJobs];
    std::vector<std::thread> threads_;
    bool stop_ = false;
    int active_ = 0;          // workers that may decode at once
    int running_ = 0;         // decoding now
    bool reclaimed_ = false;  // the budget took the holds back: no work ahead in this batch
    bool awaitQueued_ = false;
    uint64_t orders_ = 0;
    ImageAheadCounts counts_;
    const pid_t owner_;
    // Engine thread.
    const Plovabatch* batch_ = nullptr;
    uint64_t serial_ = 0;
    int scanned_ = 0;  // the next packet to look at
    int wanted_ = -1;
};

Pool& pool() {
    static Pool p;
    return p;
}

}  // namespace

void imageAheadLookAhead(const Plovabatch* batch, int index, uint64_t serial) { pool().lookAhead(batch, index, serial); }
uint8_t* imageAheadTake(const AheadImage& image) { return pool().take(image); }
void imageAheadBatchEnd(bool finished) { pool().end(finished); }
bool imageAheadReclaim() { return pool().reclaim(); }
void imageAheadSetWorkers(int workers, bool awaitQueued) { pool().setWorkers(workers, awaitQueued); }
ImageAheadCounts imageAheadCounts() { return pool().counts(); }

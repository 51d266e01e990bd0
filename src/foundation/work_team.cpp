#include "foundation/work_team.h"

#include <pthread.h>

#include <system_error>

#include "foundation/log.h"

// One worker: the block of jobs it was handed and whether to stop.
struct WorkTeam::Slot {
    std::mutex m;
    std::condition_variable cv;
    Job job = nullptr;
    void* ctx = nullptr;
    int first = 0, count = 0;
    bool busy = false, stop = false;
    std::thread thread;
};

WorkTeam::WorkTeam() = default;

WorkTeam::~WorkTeam() {
    for (auto& s : slots_) {
        {
            std::lock_guard<std::mutex> l(s->m);
            s->stop = true;
        }
        s->cv.notify_one();
    }
    for (auto& s : slots_) s->thread.join();
}

void WorkTeam::workerLoop(Slot* s) {
    std::unique_lock<std::mutex> l(s->m);
    for (;;) {
        s->cv.wait(l, [s] { return s->busy || s->stop; });
        if (s->stop) return;
        const Job job = s->job;
        void* ctx = s->ctx;
        const int first = s->first, count = s->count;
        l.unlock();
        for (int i = first; i < first + count; i++) job(ctx, i);
        l.lock();
        s->busy = false;
        finishOne();
    }
}

void WorkTeam::finishOne() {
    std::lock_guard<std::mutex> l(doneMutex_);
    if (--pending_ == 0) doneCv_.notify_one();
}

bool WorkTeam::ensureWorkers(int n) {
    while (static_cast<int>(slots_.size()) < n) {
        auto slot = std::make_unique<Slot>();
        try {
            Slot* s = slot.get();
            slot->thread = std::thread([this, s] { workerLoop(s); });
        } catch (const std::system_error& e) {
            KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "work team: cannot start a worker thread: %s\n", e.what());
            return false;
        }
        pthread_setname_np(slot->thread.native_handle(), "qor-worker");
        slots_.push_back(std::move(slot));
    }
    return true;
}

void WorkTeam::run(int jobs, int threads, Job job, void* ctx) {
    if (jobs <= 0) return;
    if (threads > jobs) threads = jobs;
    if (threads < 1) threads = 1;
    if (!ensureWorkers(threads - 1)) threads = static_cast<int>(slots_.size()) + 1;
    const int q = jobs / threads, r = jobs % threads;
    auto block = [&](int k, int* first, int* count) {
        *count = q + (k < r ? 1 : 0);
        *first = k < r ? k * (q + 1) : k * q + r;
    };
    {
        std::lock_guard<std::mutex> l(doneMutex_);
        pending_ = threads - 1;
    }
    for (int k = 1; k < threads; k++) {
        Slot* s = slots_[static_cast<size_t>(k - 1)].get();
        {
            std::lock_guard<std::mutex> l(s->m);
            s->job = job;
            s->ctx = ctx;
            block(k, &s->first, &s->count);
            s->busy = true;
        }
        s->cv.notify_one();
    }
    int first, count;
    block(0, &first, &count);
    for (int i = first; i < first + count; i++) job(ctx, i);
    std::unique_lock<std::mutex> l(doneMutex_);
    doneCv_.wait(l, [this] { return pending_ == 0; });
}

WorkTeam& workTeamOfThisThread() {
    thread_local WorkTeam team;
    return team;
}

#include "foundation/work_team.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <system_error>

#include "foundation/log.h"

// What the threads of one run share: the jobs and the next one to take.
struct WorkTeam::Run {
    Job job;
    void* ctx;
    int jobs;
    std::atomic<int> next{0};

    // Takes jobs until none is left; returns how many this thread ran.
    int work() {
        int ran = 0;
        for (int i = next.fetch_add(1, std::memory_order_relaxed); i < jobs;
             i = next.fetch_add(1, std::memory_order_relaxed), ran++)
            job(ctx, i);
        return ran;
    }
};

// One worker.  Idle: asleep.  Offered: a run waits for it (run is set).  Taken: it
// works on the run and touches it until it sets Idle again.
struct WorkTeam::Slot {
    enum State { Idle, Offered, Taken };
    // Changed under m_; read without it by a calling thread that waits for Idle.
    std::atomic<int> state{Idle};
    bool stop = false;
    Run* run = nullptr;
    std::condition_variable cv;
    std::thread thread;
};

WorkTeam::WorkTeam() : owner_(getpid()) {}

WorkTeam::~WorkTeam() {
    // A child process made by fork has only the forking thread: the workers are not
    // there to stop or join (and one may have held the lock at the fork).  Their slots
    // are left behind untouched, as the process is about to end or exec.
    if (getpid() != owner_) {
        for (auto& s : slots_) (void)s.release();
        return;
    }
    {
        std::lock_guard<std::mutex> l(m_);
        for (auto& s : slots_) s->stop = true;
    }
    for (auto& s : slots_) s->cv.notify_one();
    for (auto& s : slots_) s->thread.join();
}

void WorkTeam::workerLoop(Slot* s) {
    std::unique_lock<std::mutex> l(m_);
    for (;;) {
        s->cv.wait(l, [s] { return s->state.load(std::memory_order_relaxed) == Slot::Offered || s->stop; });
        if (s->stop) return;
        s->state.store(Slot::Taken, std::memory_order_relaxed);
        Run* run = s->run;
        l.unlock();
        run->work();
        l.lock();
        s->run = nullptr;
        // Release: the run (on the caller's stack) is not touched after this.
        s->state.store(Slot::Idle, std::memory_order_release);
        done_.notify_one();
    }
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
    Run run{job, ctx, jobs};
    const size_t helpers = static_cast<size_t>(threads - 1);
    if (helpers) {
        {
            std::lock_guard<std::mutex> l(m_);
            for (size_t k = 0; k < helpers; k++) {
                slots_[k]->state.store(Slot::Offered, std::memory_order_relaxed);
                slots_[k]->run = &run;
            }
        }
        for (size_t k = 0; k < helpers; k++) slots_[k]->cv.notify_one();
    }
    const auto start = std::chrono::steady_clock::now();
    const int own = run.work();
    if (!helpers) return;
    // Workers that have not woken yet are called off; those that took part are
    // waited for, as they may still hold a job.
    {
        std::lock_guard<std::mutex> l(m_);
        for (size_t k = 0; k < helpers; k++) {
            if (slots_[k]->state.load(std::memory_order_relaxed) == Slot::Offered) {
                slots_[k]->state.store(Slot::Idle, std::memory_order_relaxed);
                slots_[k]->run = nullptr;
            }
        }
    }
    auto allIdle = [&] {
        for (size_t k = 0; k < helpers; k++)
            if (slots_[k]->state.load(std::memory_order_acquire) != Slot::Idle) return false;
        return true;
    };
    // A job still running elapses in about the time one of ours took: watch for that
    // long (at most 1 ms) on the processor, since a thread that sleeps may wait long
    // for it again on a loaded machine; then sleep.
    auto perJob = (std::chrono::steady_clock::now() - start) / (own > 0 ? own : 1);
    if (perJob > std::chrono::milliseconds(1)) perJob = std::chrono::milliseconds(1);
    const auto watchUntil = std::chrono::steady_clock::now() + perJob;
    while (!allIdle()) {
        if (std::chrono::steady_clock::now() >= watchUntil) {
            std::unique_lock<std::mutex> l(m_);
            done_.wait(l, allIdle);
            return;
        }
        __builtin_ia32_pause();
    }
}

WorkTeam& workTeamOfThisThread() {
    thread_local WorkTeam team;
    return team;
}

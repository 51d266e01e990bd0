// WorkTeam: worker threads that split one piece of work (for example the row bands
// of a picture) with the thread that asks for it.  The workers are started at first
// need and kept; between runs they sleep on a condition variable, so an idle team
// costs no processor time and a loaded machine loses none to it.  The calling thread
// works on the first block of jobs itself and sleeps until the others are done.
//
// Threads: one team serves one calling thread at a time (workTeamOfThisThread gives
// every thread a team of its own); jobs of one run execute concurrently.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class WorkTeam {
public:
    typedef void (*Job)(void* ctx, int job);

    WorkTeam();
    ~WorkTeam();  // stops and joins the workers
    WorkTeam(const WorkTeam&) = delete;
    WorkTeam& operator=(const WorkTeam&) = delete;

    // Runs job(ctx, i) for every i in [0, jobs) on at most `threads` threads, the
    // calling one included, and returns when all have returned.  With t threads the
    // jobs are dealt out in contiguous blocks: q = jobs / t, r = jobs % t; thread k < r
    // takes q + 1 jobs from k * (q + 1), the others q jobs from k * q + r.  The
    // calling thread is thread 0.  When a worker cannot be started, its blocks run
    // on the calling thread.
    void run(int jobs, int threads, Job job, void* ctx);

    // Worker threads started so far (the calling thread not counted).
    int workers() const { return static_cast<int>(slots_.size()); }

private:
    struct Slot;
    void workerLoop(Slot* slot);
    bool ensureWorkers(int n);
    void finishOne();

    std::vector<std::unique_ptr<Slot>> slots_;
    std::mutex doneMutex_;
    std::condition_variable doneCv_;
    int pending_ = 0;
};

// The calling thread's own team; its workers end when the thread does.
WorkTeam& workTeamOfThisThread();

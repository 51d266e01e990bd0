// WorkTeam: worker threads that share one task (for example converting the row bands
// of a picture) with the thread that asks for it.  The workers are started at first
// need and kept; between runs they sleep on a condition variable, so an idle team
// costs no processor time and a loaded machine loses none to it.
//
// Jobs are taken one at a time, in order, by whichever thread of the run is free,
// the calling thread included.  The calling thread never waits for a worker that has
// not started yet: when it runs out of jobs it calls off the workers that are still
// asleep and waits only for jobs already taken.  On a loaded machine, where a woken
// worker may get no processor for a while, a run thus takes about as long as the
// calling thread alone would, never much longer.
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
    ~WorkTeam();  // stops and joins the workers (in a child process made by fork: none)
    WorkTeam(const WorkTeam&) = delete;
    WorkTeam& operator=(const WorkTeam&) = delete;

    // Runs job(ctx, i) once for every i in [0, jobs) on at most `threads` threads,
    // the calling one included, and returns when all have returned.  When a worker
    // cannot be started, its share runs on the threads there are.
    void run(int jobs, int threads, Job job, void* ctx);

    // Worker threads started so far (the calling thread not counted).
    int workers() const { return static_cast<int>(slots_.size()); }

private:
    struct Run;
    struct Slot;
    void workerLoop(Slot* slot);
    bool ensureWorkers(int n);

    std::vector<std::unique_ptr<Slot>> slots_;
    std::mutex m_;                 // guards every slot's state and run
    std::condition_variable done_;  // a worker finished its part of a run
    long owner_;                    // the process whose threads the workers are
};

// The calling thread's own team; its workers end when the thread does.
WorkTeam& workTeamOfThisThread();

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/work_team.h"

namespace {

// Which thread ran each job, and how often each job ran.
struct Record {
    std::mutex m;
    std::vector<pid_t> thread;
    std::vector<int> runs;
    explicit Record(int jobs) : thread(static_cast<size_t>(jobs), 0), runs(static_cast<size_t>(jobs), 0) {}
    static void job(void* ctx, int i) {
        auto* r = static_cast<Record*>(ctx);
        std::lock_guard<std::mutex> l(r->m);
        r->thread[static_cast<size_t>(i)] = static_cast<pid_t>(syscall(SYS_gettid));
        r->runs[static_cast<size_t>(i)]++;
    }
};

TEST(WorkTeam, RunsEveryJobOnceOnAtMostTheThreadsAsked) {
    const struct {
        int jobs, threads;
        size_t maxThreads;  // distinct threads that may run jobs
    } cases[] = {
        {1, 1, 1}, {4, 4, 4}, {6, 4, 4}, {32, 6, 6},
        {3, 8, 3},  // never more threads than jobs
        {5, 0, 1},  // at least the caller
        {1000, 3, 3},
    };
    WorkTeam team;
    const pid_t me = static_cast<pid_t>(syscall(SYS_gettid));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.jobs) + " jobs on " + std::to_string(c.threads) + " threads");
        Record r(c.jobs);
        team.run(c.jobs, c.threads, Record::job, &r);
        for (int n : r.runs) ASSERT_EQ(n, 1);
        const std::set<pid_t> ran(r.thread.begin(), r.thread.end());
        EXPECT_LE(ran.size(), c.maxThreads);
        if (c.maxThreads == 1) { EXPECT_EQ(*ran.begin(), me); }
    }
    EXPECT_EQ(team.workers(), 5);  // the most any run asked for; kept, not restarted
    Record none(1);
    team.run(0, 4, Record::job, &none);
    EXPECT_EQ(none.runs[0], 0);
}

TEST(WorkTeam, TheCallerDoesNotWaitForWorkersThatHaveNotStarted) {
    // The workers are busy (each holds the first job it took until released), so the
    // calling thread takes every other job itself; it then waits only for those.
    struct Gate {
        std::atomic<int> held{0};
        std::atomic<bool> open{false};
        std::atomic<pid_t> caller{0};
        std::atomic<int> byCaller{0};
        std::atomic<bool> timedOut{false};
        static void job(void* ctx, int) {
            auto* g = static_cast<Gate*>(ctx);
            if (static_cast<pid_t>(syscall(SYS_gettid)) == g->caller) {
                // Release the held workers once the caller has done most of the work.
                if (++g->byCaller == 90) g->open = true;
                return;
            }
            g->held++;
            // Bounded, so that a caller that waited for the held jobs fails the test.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!g->open) {
                if (std::chrono::steady_clock::now() > until) {
                    g->timedOut = true;
                    return;
                }
                std::this_thread::yield();
            }
        }
    };
    WorkTeam team;
    Gate g;
    g.caller = static_cast<pid_t>(syscall(SYS_gettid));
    team.run(100, 4, Gate::job, &g);
    EXPECT_GE(g.byCaller.load(), 90);
    EXPECT_EQ(g.byCaller.load() + g.held.load(), 100);
    EXPECT_FALSE(g.timedOut.load());
}

// The threads of this process named like the team's workers, with their states.
std::map<pid_t, char> workerStates() {
    std::map<pid_t, char> out;
    DIR* d = opendir("/proc/self/task");
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(base + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name != "qor-worker") continue;
        std::ifstream stat(base + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t paren = line.rfind(')');
        out[static_cast<pid_t>(std::stoi(e->d_name))] = paren + 2 < line.size() ? line[paren + 2] : '?';
    }
    closedir(d);
    return out;
}

// Waits (bounded) until the named workers are all blocked in the kernel.
bool allAsleep(const std::set<pid_t>& workers) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        const auto states = workerStates();
        bool asleep = true;
        for (pid_t t : workers) {
            auto it = states.find(t);
            asleep = asleep && it != states.end() && it->second == 'S';
        }
        if (asleep) return true;
        std::this_thread::yield();
    }
    return false;
}

TEST(WorkTeam, WorkersSleepBetweenRunsAndEndWithTheirThread) {
    const auto before = workerStates();
    std::set<pid_t> workers;
    std::atomic<bool> ran{false};
    std::thread owner([&] {
        WorkTeam& team = workTeamOfThisThread();
        EXPECT_EQ(&team, &workTeamOfThisThread());
        for (int round = 0; round < 3; round++) {
            Record r(64);
            team.run(64, 4, Record::job, &r);
            for (int n : r.runs) ASSERT_EQ(n, 1);
        }
        EXPECT_EQ(team.workers(), 3);  // the same three workers every round
        for (const auto& [tid, state] : workerStates())
            if (!before.count(tid)) workers.insert(tid);
        EXPECT_EQ(workers.size(), 3u);
        // Between runs each worker waits in the kernel, not on the processor.
        EXPECT_TRUE(allAsleep(workers));
        ran = true;
    });
    owner.join();
    EXPECT_TRUE(ran);
    // The owner's end stopped and joined its workers.
    const auto after = workerStates();
    for (pid_t t : workers) EXPECT_EQ(after.count(t), 0u) << t;
    EXPECT_EQ(after.size(), before.size());
}

}  // namespace

namespace {

TEST(WorkTeam, AChildProcessEndsWithoutTheWorkersItHasNot) {
    // A team with workers, then a fork: the child's copy of the team must end without
    // touching workers that exist only in the parent (joining them aborted the child).
    auto* team = new WorkTeam;
    Record r(64);
    team->run(64, 4, Record::job, &r);
    ASSERT_GT(team->workers(), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(10);  // a hang ends the child by signal
        delete team;
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    // The parent's team still works and ends as usual.
    Record again(16);
    team->run(16, 4, Record::job, &again);
    for (int n : again.runs) EXPECT_EQ(n, 1);
    delete team;
}

}  // namespace

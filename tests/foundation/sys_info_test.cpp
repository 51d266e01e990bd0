#include <gtest/gtest.h>
#include <signal.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/sys_info.h"
#include "support/test_util.h"

namespace {

struct CpuLine {
    uint64_t user, system, idle;
};

// A processor statistics text: the aggregate line, one line per CPU, then the lines
// the kernel writes after them.  Nice, I/O wait and the other columns carry values
// (`ignored`) that the sampler must not count.
std::string statText(const CpuLine& all, const std::vector<CpuLine>& cpus, uint64_t ignored = 4242) {
    std::ostringstream o;
    o << "cpu  " << all.user << " " << ignored << " " << all.system << " " << all.idle << " " << ignored
      << " 5 6 9 0 0\n";
    for (size_t k = 0; k < cpus.size(); ++k)
        o << "cpu" << k << " " << cpus[k].user << " " << ignored << " " << cpus[k].system << " " << cpus[k].idle
          << " " << ignored << " 1 2 3 0 0\n";
    o << "intr 123456 1 2 3 4\nctxt 98765\nbtime 1700000000\nprocesses 4321\n";
    return o.str();
}

// The same with the aggregate line the sum of the CPU lines.
std::string statText(const std::vector<CpuLine>& cpus) {
    CpuLine all{0, 0, 0};
    for (const CpuLine& c : cpus) {
        all.user += c.user;
        all.system += c.system;
        all.idle += c.idle;
    }
    return statText(all, cpus);
}

class StatFile {
public:
    StatFile() : path_(dir_.file("stat")) {}
    void write(const std::vector<CpuLine>& cpus) { ASSERT_TRUE(qortest::writeFile(path_, statText(cpus))); }
    void write(const CpuLine& all, const std::vector<CpuLine>& cpus, uint64_t ignored) {
        ASSERT_TRUE(qortest::writeFile(path_, statText(all, cpus, ignored)));
    }
    void writeRaw(const std::string& text) { ASSERT_TRUE(qortest::writeFile(path_, text)); }
    const char* path() const { return path_.c_str(); }

private:
    qortest::TempDir dir_;
    std::string path_;
};

struct SamplerDeleter {
    void operator()(QorSysInfo* si) const { QorSysInfoFree(si); }
};
using Sampler = std::unique_ptr<QorSysInfo, SamplerDeleter>;

TEST(CpuStats, ReadsAggregateAndEveryCpuLine) {
    StatFile f;
    f.write({{10, 20, 30}, {11, 21, 31}, {12, 22, 32}, {13, 23, 33}});
    uint64_t u = 0, s = 0, i = 0;
    int32_t n = -1;
    std::vector<uint64_t> us{7, 7}, ss{7}, is;
    ASSERT_TRUE(get_cpu_stats(&u, &s, &i, &n, &us, &ss, &is, f.path()));
    EXPECT_EQ(u, 46u);
    EXPECT_EQ(s, 86u);
    EXPECT_EQ(i, 126u);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(us, (std::vector<uint64_t>{10, 11, 12, 13}));
    EXPECT_EQ(ss, (std::vector<uint64_t>{20, 21, 22, 23}));
    EXPECT_EQ(is, (std::vector<uint64_t>{30, 31, 32, 33}));
}

TEST(CpuStats, MalformedAndMissingFiles) {
    struct Case {
        const char* name;
        const char* text;  // null: no file at all
        bool ok;
        int32_t ncpus;
    };
    const Case cases[] = {
        // The first line must be the aggregate; the CPU lines behind it still count.
        {"no aggregate", "intr 5 6 7\ncpu0 1 2 3 4\ncpu1 1 2 3 4\n", false, 2},
        {"aggregate with two fields", "cpu  1 2 3\ncpu0 1 2 3 4\n", false, 1},
        {"empty file", "", false, 0},
        // The CPU lines stop at the first line that does not give three fields.
        {"short cpu line ends the list", "cpu  1 2 3 4\ncpu0 1 2 3 4\ncpu1 1 2\ncpu2 1 2 3 4\n", true, 1},
        {"aggregate alone", "cpu  1 2 3 4\n", true, 0},
        {"no file", nullptr, false, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatFile f;
        if (c.text) f.writeRaw(c.text);
        uint64_t u = 99, s = 99, i = 99;
        int32_t n = 99;
        std::vector<uint64_t> us{5}, ss{5}, is{5};
        EXPECT_EQ(get_cpu_stats(&u, &s, &i, &n, &us, &ss, &is, f.path()), c.ok);
        EXPECT_EQ(n, c.ncpus);
        if (!c.text) {
            // Nothing touched when the file cannot be opened.
            EXPECT_EQ(us.size(), 1u);
            EXPECT_EQ(u, 99u);
        } else {
            EXPECT_EQ(us.size(), static_cast<size_t>(c.ncpus));
        }
    }
}

// One update step over a fixture text and the figures it must give.
struct Step {
    const char* name;
    CpuLine all;
    std::vector<CpuLine> cpus;
    uint64_t ignored;  // nice, I/O wait: must not count
    double total;
    std::vector<double> each;  // NaN: a CPU whose totals did not move
};

void expectFigures(const QorSysInfo* si, const Step& st) {
    EXPECT_DOUBLE_EQ(si->totalcpu, st.total);
    ASSERT_EQ(si->numCPUs, static_cast<int32_t>(st.each.size()));
    for (size_t k = 0; k < st.each.size(); ++k) {
        SCOPED_TRACE("cpu " + std::to_string(k));
        if (std::isnan(st.each[k]))
            EXPECT_TRUE(std::isnan(si->eachcpu[k])) << si->eachcpu[k];
        else
            EXPECT_DOUBLE_EQ(si->eachcpu[k], st.each[k]);
    }
}

TEST(SysInfo, PerCpuLoadsAsCpusComeAndGo) {
    StatFile f;
    f.write({0, 0, 0}, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 0);
    Sampler si(QorSysInfoNewFrom(QOR_SYSINFO_TOTAL | QOR_SYSINFO_EACH, f.path()));
    ASSERT_TRUE(si);
    EXPECT_EQ(si->flags, QOR_SYSINFO_TOTAL | QOR_SYSINFO_EACH);
    ASSERT_EQ(si->numCPUs, 4);
    const double nan = std::nan("");
    const Step steps[] = {
        // cpu0 half busy, cpu1 all busy, cpu2 idle, cpu3 did not move.
        {"four cpus", {100, 50, 150}, {{30, 20, 50}, {60, 40, 0}, {0, 0, 100}, {0, 0, 0}}, 10, 50, {50, 100, 0, nan}},
        // Only nice and I/O wait moved: figures and references stay.
        {"same tick", {100, 50, 150}, {{30, 20, 50}, {60, 40, 0}, {0, 0, 100}, {0, 0, 0}}, 500, 50, {50, 100, 0, nan}},
        // A fifth CPU appears: it reads 0 until it has a reference.
        {"fifth cpu", {200, 50, 250}, {{130, 20, 50}, {60, 40, 100}, {0, 0, 200}, {25, 0, 75}, {1000, 0, 0}}, 600,
         50, {100, 0, 0, 25, 0}},
        {"fifth cpu measured", {200, 100, 450},
         {{130, 20, 150}, {60, 40, 200}, {0, 0, 300}, {50, 25, 125}, {1050, 50, 100}}, 700, 20, {0, 0, 0, 50, 50}},
        // Two go away: the count shrinks, the array is kept.
        {"three cpus", {300, 100, 550}, {{230, 20, 150}, {60, 40, 300}, {0, 0, 400}}, 800, 50, {100, 0, 0}},
        // And come back: fresh entries read 0 again.
        {"five again", {300, 150, 600}, {{230, 70, 200}, {60, 40, 400}, {0, 0, 500}, {0, 0, 0}, {0, 0, 0}}, 900, 50,
         {50, 0, 0, 0, 0}},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.name);
        f.write(st.all, st.cpus, st.ignored);
        const int32_t before = si->numCPUs;
        const double* arrayBefore = si->eachcpu;
        ASSERT_TRUE(QorSysInfoUpdate(si.get()));
        expectFigures(si.get(), st);
        if (si->numCPUs <= before) {
            EXPECT_EQ(si->eachcpu, arrayBefore) << "shrinking must not reallocate";
        }
    }
}

TEST(SysInfo, UnreadableFileLeavesFiguresAndKeepsTrying) {
    StatFile f;
    f.write({{0, 0, 0}, {0, 0, 0}});
    Sampler si(QorSysInfoNewFrom(QOR_SYSINFO_TOTAL | QOR_SYSINFO_EACH, f.path()));
    ASSERT_TRUE(si);
    f.write({{50, 0, 50}, {0, 0, 100}});
    QorSysInfoUpdate(si.get());
    EXPECT_DOUBLE_EQ(si->totalcpu, 25);
    f.writeRaw("garbage\n");
    QorSysInfoUpdate(si.get());
    EXPECT_DOUBLE_EQ(si->totalcpu, 25);
    EXPECT_EQ(si->numCPUs, 2);
    EXPECT_DOUBLE_EQ(si->eachcpu[0], 50);
    EXPECT_EQ(si->flags, QOR_SYSINFO_TOTAL | QOR_SYSINFO_EACH);
    // Back again: measured against the last good sample.
    f.write({{150, 0, 50}, {0, 0, 200}});
    QorSysInfoUpdate(si.get());
    EXPECT_DOUBLE_EQ(si->totalcpu, 50);
    EXPECT_DOUBLE_EQ(si->eachcpu[0], 100);
    EXPECT_DOUBLE_EQ(si->eachcpu[1], 0);
}

TEST(SysInfo, FlagsSelectWhatIsSetUp) {
    const int32_t nprocs = get_nprocs() > 0 ? get_nprocs() : 1;
    struct Case {
        const char* name;
        uint32_t want;
        bool fileThere;
        uint32_t flags;
        int32_t numCPUs;  // after creation and after the update
        double total;     // after the update
        bool eachcpu;
    };
    const Case cases[] = {
        {"process only reads no file", QOR_SYSINFO_PROCESS, true, QOR_SYSINFO_PROCESS, nprocs, 0, false},
        {"total only", QOR_SYSINFO_TOTAL, true, QOR_SYSINFO_TOTAL, nprocs, 50, false},
        {"each only", QOR_SYSINFO_EACH, true, QOR_SYSINFO_EACH, 3, 50, true},
        {"all", 7, true, 7, 3, 50, true},
        {"all without the file", 7, false, QOR_SYSINFO_PROCESS, nprocs, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatFile g;
        if (c.fileThere) g.write({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}});
        Sampler si(QorSysInfoNewFrom(c.want, g.path()));
        ASSERT_TRUE(si);
        EXPECT_EQ(si->flags, c.flags);
        EXPECT_EQ(si->numCPUs, c.numCPUs);
        EXPECT_EQ(si->eachcpu != nullptr, c.eachcpu);
        // The file now moves (and appears where it was missing).
        g.write({{50, 0, 50}, {0, 0, 0}, {0, 0, 0}});
        QorSysInfoUpdate(si.get());
        EXPECT_DOUBLE_EQ(si->totalcpu, c.total);
        EXPECT_EQ(si->numCPUs, c.numCPUs);
    }
}

// utime + stime of this process in clock ticks, from /proc/self/stat.
uint64_t selfTicks() {
    std::string s = qortest::readFile("/proc/self/stat");
    // Fields after the command name, which is in parentheses and may hold blanks.
    std::istringstream in(s.substr(s.rfind(')') + 2));
    std::string field;
    uint64_t utime = 0, stime = 0;
    for (int k = 3; k <= 15 && in >> field; ++k) {
        if (k == 14) utime = std::stoull(field);
        if (k == 15) stime = std::stoull(field);
    }
    return utime + stime;
}

// Machine busy and total ticks from the aggregate line of /proc/stat, counting user,
// system and idle time only.
void machineTicks(uint64_t* busy, uint64_t* total) {
    std::istringstream in(qortest::readFile("/proc/stat"));
    std::string cpu;
    uint64_t user, nice, system, idle;
    in >> cpu >> user >> nice >> system >> idle;
    *busy = user + system;
    *total = user + system + idle;
}

int countCpuLines() {
    std::istringstream in(qortest::readFile("/proc/stat"));
    std::string line;
    int n = 0;
    std::getline(in, line);
    while (std::getline(in, line) && line.rfind("cpu", 0) == 0) ++n;
    return n;
}

TEST(SysInfo, LoadsAgreeWithProcDeltasUnderABusyChild) {
    // A child that spins until killed, and a thread of ours that spins too.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        volatile uint64_t x = 0;
        for (;;) x = x + 1;
    }
    std::atomic<bool> stop{false};
    std::thread spinner([&] {
        volatile uint64_t x = 0;
        while (!stop.load(std::memory_order_relaxed)) x = x + 1;
    });

    Sampler si(QorSysInfoNew(7));
    ASSERT_TRUE(si);
    uint64_t self0 = selfTicks(), busy0, total0;
    machineTicks(&busy0, &total0);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(si->flags, 7u);
    EXPECT_EQ(si->numCPUs, countCpuLines());

    // The measured interval: at least 700 ms, and until the spinner has had half a
    // second of processor time, however many other programs share the cores.
    const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
    ASSERT_TRUE(qortest::waitUntil(
        [&] {
            return std::chrono::steady_clock::now() - t0 >= std::chrono::milliseconds(700) &&
                   static_cast<double>(selfTicks() - self0) >= hz / 2;
        },
        std::chrono::seconds(60)));
    QorSysInfoUpdate(si.get());
    uint64_t self1 = selfTicks(), busy1, total1;
    machineTicks(&busy1, &total1);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double ownLoad = 100.0 * static_cast<double>(self1 - self0) / hz / secs;
    const double machineLoad = 100.0 * static_cast<double>(busy1 - busy0) / static_cast<double>(total1 - total0);
    EXPECT_NEAR(si->pcpu, ownLoad, 10);
    // Half a second of our processor time within the interval.
    EXPECT_GE(si->pcpu, 50.0 / secs - 10) << "the spinning thread is not seen";
    EXPECT_NEAR(si->totalcpu, machineLoad, 10);
    EXPECT_GT(si->totalcpu, 0);
    EXPECT_EQ(si->numCPUs, countCpuLines());
    for (int32_t k = 0; k < si->numCPUs; ++k) {
        const double v = si->eachcpu[k];
        if (!std::isnan(v)) {
            EXPECT_GE(v, 0);
            EXPECT_LE(v, 100);
        }
    }
    stop = true;
    spinner.join();
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

}  // namespace

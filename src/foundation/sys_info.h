// System information sampler: the CPU load of this process, of the whole machine and
// of each CPU, in percent, as rates over the interval since the previous update (the
// first update measures from the creation).  Machine figures come from the
// processor statistics file ("/proc/stat"); only user, system and idle time count.
//
// Threads: the sampler has no lock.  One thread creates it, and afterwards one thread
// at a time updates and reads it.
#pragma once

#include <sys/resource.h>
#include <sys/time.h>

#include <cstdint>
#include <vector>

// Figures a sampler can be asked for (the flags of QorSysInfoNew and QorSysInfo).
#define QOR_SYSINFO_PROCESS 1u  // pcpu
#define QOR_SYSINFO_TOTAL 2u    // totalcpu
#define QOR_SYSINFO_EACH 4u     // eachcpu, numCPUs

// The private sampling state: the readings of the previous sample.
struct acctUnixPriv {
    struct rusage old_usage;  // process resource usage
    struct timeval old_tv;    // wall-clock time
    uint64_t old_user;        // aggregate CPU line, clock ticks
    uint64_t old_system;
    uint64_t old_idle;
    std::vector<uint64_t> old_users;  // the same totals, one entry per CPU line
    std::vector<uint64_t> old_systems;
    std::vector<uint64_t> old_idles;
    const char* stat_path;  // the processor statistics file read by this sampler
};

struct QorSysInfo {
    uint32_t flags;    // the requested figures that could be set up
    double pcpu;       // process load, percent of one CPU (two busy CPUs read 200)
    double totalcpu;   // machine load, 0 to 100
    double* eachcpu;   // owned, at least numCPUs entries; NaN for a CPU whose totals did not move
    int32_t numCPUs;
    acctUnixPriv* priv;  // owned
};

// Creates a sampler for the figures in flags and takes the first reference sample.
// Null only when the record cannot be allocated.
QorSysInfo* QorSysInfoNew(uint32_t flags);
// The same over another processor statistics file (the text must outlive the sampler).
QorSysInfo* QorSysInfoNewFrom(uint32_t flags, const char* statPath);
// Takes a new sample and replaces the selected figures.  Returns true.
bool QorSysInfoUpdate(QorSysInfo* si);
// Frees a sampler and everything it owns (the client keeps its sampler for the life
// of the process; tests and tools release theirs).  Null is ignored.
void QorSysInfoFree(QorSysInfo* si);

// Reads the processor statistics file: the aggregate user, system and idle totals
// from the first line, then one entry per following per-CPU line into the three lists
// (emptied first) and their number into *ncpus.  Returns true when the aggregate line
// gave its three fields; the lists are filled even when it returns false.  When the
// file cannot be opened, returns false and changes nothing.
bool get_cpu_stats(uint64_t* user, uint64_t* system, uint64_t* idle, int32_t* ncpus, std::vector<uint64_t>* users,
                   std::vector<uint64_t>* systems, std::vector<uint64_t>* idles, const char* path = "/proc/stat");

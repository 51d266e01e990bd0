// System information sampler over getrusage and the processor statistics file.

#include "foundation/sys_info.h"

#include <sys/sysinfo.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>

namespace {

constexpr const char* kProcStat = "/proc/stat";
// The aggregate line ("cpu  user nice system idle ...") and a per-CPU line ("cpuN ...").
constexpr const char* kAggregateFormat = "cpu %" SCNu64 " %*u %" SCNu64 " %" SCNu64;
constexpr const char* kPerCpuFormat = "cpu%*d %" SCNu64 " %*u %" SCNu64 " %" SCNu64;
constexpr int kLineMax = 1024;  // a line is read with at most 1023 characters

// The aggregate line alone.
bool readAggregate(const char* path, uint64_t* user, uint64_t* system, uint64_t* idle) {
    FILE* f = fopen(path, "rt");
    if (!f) return false;
    char line[kLineMax];
    bool ok = fgets(line, sizeof line, f) && sscanf(line, kAggregateFormat, user, system, idle) == 3;
    fclose(f);
    return ok;
}

int32_t processorCount() {
    int n = get_nprocs();
    return n > 0 ? n : 1;
}

double seconds(const struct timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; }

// 100 - 100 * idle / total, NaN when total did not move.
double busyPercent(uint64_t dIdle, uint64_t dTotal) {
    if (dTotal == 0) return std::numeric_limits<double>::quiet_NaN();
    return 100.0 - 100.0 * static_cast<double>(dIdle) / static_cast<double>(dTotal);
}

}  // namespace

bool get_cpu_stats(uint64_t* user, uint64_t* system, uint64_t* idle, int32_t* ncpus, std::vector<uint64_t>* users,
                   std::vector<uint64_t>* systems, std::vector<uint64_t>* idles, const char* path) {
    FILE* f = fopen(path, "rt");
    if (!f) return false;
    char line[kLineMax];
    bool ok = fgets(line, sizeof line, f) && sscanf(line, kAggregateFormat, user, system, idle) == 3;
    users->clear();
    systems->clear();
    idles->clear();
    int32_t n = 0;
    while (fgets(line, sizeof line, f)) {
        uint64_t u, s, i;
        if (sscanf(line, kPerCpuFormat, &u, &s, &i) != 3) break;
        users->push_back(u);
        systems->push_back(s);
        idles->push_back(i);
        ++n;
    }
    *ncpus = n;
    fclose(f);
    return ok;
}

QorSysInfo* QorSysInfoNew(uint32_t flags) { return QorSysInfoNewFrom(flags, kProcStat); }

QorSysInfo* QorSysInfoNewFrom(uint32_t flags, const char* statPath) {
    QorSysInfo* si = static_cast<QorSysInfo*>(calloc(1, sizeof(QorSysInfo)));
    if (!si) return nullptr;
    acctUnixPriv* p = new (std::nothrow) acctUnixPriv{};
    if (!p) {
        free(si);
        return nullptr;
    }
    si->priv = p;
    p->stat_path = statPath ? statPath : kProcStat;

    if (flags & QOR_SYSINFO_PROCESS) {
        gettimeofday(&p->old_tv, nullptr);
        getrusage(RUSAGE_SELF, &p->old_usage);
        si->flags |= QOR_SYSINFO_PROCESS;
    }
    if (flags & QOR_SYSINFO_EACH) {
        if (get_cpu_stats(&p->old_user, &p->old_system, &p->old_idle, &si->numCPUs, &p->old_users, &p->old_systems,
                          &p->old_idles, p->stat_path)) {
            // When the per-CPU array cannot be had, the sampler goes on without
            // per-CPU figures (as if the file had been unreadable for them).
            si->eachcpu = static_cast<double*>(calloc(si->numCPUs > 0 ? si->numCPUs : 1, sizeof(double)));
            if (si->eachcpu) {
                si->flags |= flags & (QOR_SYSINFO_TOTAL | QOR_SYSINFO_EACH);
                return si;
            }
        }
    }
    if (flags & QOR_SYSINFO_TOTAL) {
        if (readAggregate(p->stat_path, &p->old_user, &p->old_system, &p->old_idle)) si->flags |= QOR_SYSINFO_TOTAL;
    }
    if (si->numCPUs == 0) si->numCPUs = processorCount();
    return si;
}

bool QorSysInfoUpdate(QorSysInfo* si) {
    acctUnixPriv* p = si->priv;

    struct timeval tv;
    gettimeofday(&tv, nullptr);
    const double d = (tv.tv_usec - p->old_tv.tv_usec) / 1e6 + static_cast<double>(tv.tv_sec - p->old_tv.tv_sec);
    p->old_tv = tv;

    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    if (si->flags & QOR_SYSINFO_PROCESS) {
        const double used = seconds(usage.ru_utime) - seconds(p->old_usage.ru_utime) + seconds(usage.ru_stime) -
                            seconds(p->old_usage.ru_stime);
        si->pcpu = d != 0 ? 100.0 * used / d : 0;
    }
    p->old_usage = usage;

    const bool each = si->flags & QOR_SYSINFO_EACH;
    if (!each && !(si->flags & QOR_SYSINFO_TOTAL)) {
        if (si->flags & QOR_SYSINFO_PROCESS) si->numCPUs = processorCount();
        return true;
    }

    uint64_t user = 0, system = 0, idle = 0;
    int32_t n = 0;
    std::vector<uint64_t> users, systems, idles;
    const bool ok = each ? get_cpu_stats(&user, &system, &idle, &n, &users, &systems, &idles, p->stat_path)
                         : readAggregate(p->stat_path, &user, &system, &idle);
    const uint64_t dUser = user - p->old_user, dSystem = system - p->old_system, dIdle = idle - p->old_idle;
    const uint64_t dTotal = dUser + dSystem + dIdle;
    // Within one tick of the statistics nothing moved: keep the references, so the
    // next update measures over both intervals.
    if (!ok || dTotal == 0) return true;

    si->totalcpu = busyPercent(dIdle, dTotal);
    p->old_user = user;
    p->old_system = system;
    p->old_idle = idle;
    if (!each) return true;

    const int32_t m = si->numCPUs;
    if (n > m) {
        double* grown = static_cast<double*>(calloc(n, sizeof(double)));
        // Without a larger array the per-CPU figures and their references stay as they
        // were; the next update tries again.
        if (!grown) return true;
        free(si->eachcpu);
        si->eachcpu = grown;
    }
    const int32_t common = n < m ? n : m;
    for (int32_t i = 0; i < common; ++i) {
        const uint64_t di = idles[i] - p->old_idles[i];
        si->eachcpu[i] = busyPercent(di, users[i] - p->old_users[i] + systems[i] - p->old_systems[i] + di);
    }
    // CPUs new in this sample have no reference yet.
    for (int32_t i = common; i < n; ++i) si->eachcpu[i] = 0;
    si->numCPUs = n;
    p->old_users = std::move(users);
    p->old_systems = std::move(systems);
    p->old_idles = std::move(idles);
    return true;
}

void QorSysInfoFree(QorSysInfo* si) {
    if (!si) return;
    free(si->eachcpu);
    delete si->priv;
    free(si);
}

// Operating-system services: allocation that never fails, overflow-checked
// reallocation, time, signals and child commands through a pipe.
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <initializer_list>
#include <cstdlib>
#include <cstring>

#include "xserver/include/os.h"

int Ones(unsigned long mask) { return __builtin_popcount(static_cast<uint32_t>(mask)); }

void NoopDDA(void) {}

void xorg_backtrace(void) {}

void* XNFalloc(unsigned long amount) {
    void* p = malloc(amount);
    if (!p) FatalError("Out of memory");
    return p;
}

char* Xstrdup(const char* s) { return s ? strdup(s) : nullptr; }

char* XNFstrdup(const char* s) {
    if (!s) return nullptr;
    char* p = strdup(s);
    if (!p) FatalError("XNFstrdup: Out of memory");
    return p;
}

void* xreallocarray(void* ptr, size_t count, size_t size) {
    size_t bytes;
    if (__builtin_mul_overflow(count, size, &bytes)) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(ptr, bytes);
}

CARD32 GetTimeInMillis(void) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<CARD32>(static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u);
}

OsSigHandlerPtr OsSignal(int sig, OsSigHandlerPtr handler) {
    struct sigaction act, oact;
    sigemptyset(&act.sa_mask);
    if (handler != SIG_IGN) sigaddset(&act.sa_mask, sig);
    act.sa_flags = 0;
    act.sa_handler = handler;
    if (sigaction(sig, &act, &oact)) {
        perror("sigaction");
        exit(1);
    }
    return oact.sa_handler;
}

// Signal blocking, nested.  The process has threads, so the masks are the calling
// thread's (pthread_sigmask).
namespace {
int BlockedSignalCount = 0;
int sigio_blocked = 0;
sigset_t PreviousSignalMask;
sigset_t PreviousSigIOMask;
}  // namespace

void OsBlockSIGIO(void) {
    if (sigio_blocked++ == 0) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGIO);
        pthread_sigmask(SIG_BLOCK, &set, &PreviousSigIOMask);
    }
}

void OsReleaseSIGIO(void) {
    if (--sigio_blocked == 0) {
        pthread_sigmask(SIG_SETMASK, &PreviousSigIOMask, nullptr);
    } else if (sigio_blocked < 0) {
        ErrorFSigSafe("BUG: triggered 'if (sigio_blocked < 0)'\n");
        ErrorFSigSafe("BUG: %s:%u in %s()\n", "xserver/os/utils", 1262u, "OsReleaseSIGIO");
        sigio_blocked = 0;
    }
}

void OsBlockSignals(void) {
    if (BlockedSignalCount++ == 0) {
        OsBlockSIGIO();
        sigset_t set;
        sigemptyset(&set);
        for (int s : {SIGALRM, SIGVTALRM, SIGWINCH, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD}) sigaddset(&set, s);
        pthread_sigmask(SIG_BLOCK, &set, &PreviousSignalMask);
    }
}

void OsReleaseSignals(void) {
    if (BlockedSignalCount == 0) return;  // not blocked: nothing to restore
    if (--BlockedSignalCount == 0) {
        pthread_sigmask(SIG_SETMASK, &PreviousSignalMask, nullptr);
        OsReleaseSIGIO();
    }
}

// Child commands.
namespace {
struct pid {
    struct pid* next;
    FILE* fp;
    int pid;
};
struct pid* pidlist = nullptr;
OsSigHandlerPtr old_alarm = nullptr;
bool alarmSaved = false;
}  // namespace

FILE* Popen(const char* command, const char* type) {
    if (!command || !type) return nullptr;
    const bool reading = type[0] == 'r' && type[1] == '\0';
    if (!reading && !(type[0] == 'w' && type[1] == '\0')) return nullptr;
    struct pid* cur = static_cast<struct pid*>(malloc(sizeof(struct pid)));
    if (!cur) return nullptr;
    int pdes[2];
    if (pipe(pdes) < 0) {
        free(cur);
        return nullptr;
    }
    old_alarm = OsSignal(SIGALRM, SIG_IGN);
    alarmSaved = true;
    if (old_alarm == SIG_ERR) {  // never: OsSignal ends the process on failure
        close(pdes[0]);
        close(pdes[1]);
        free(cur);
        return nullptr;
    }
    // The child is started with posix_spawn, which glibc carries out as a vfork-style
    // clone: the parent's page tables are not copied, which on a large process costs
    // more than the compile itself.  Its effect is the fork-and-exec's: effective ids
    // back to the real ones (group, then user), the pipe's end on standard input or
    // output with the other end closed, then "/bin/sh -c command" (exit 127 when the
    // shell cannot run).
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    pid_t child = -1;
    bool prepared = false;
    if (posix_spawn_file_actions_init(&actions) == 0) {
        if (posix_spawnattr_init(&attr) == 0) {
            const int end = reading ? pdes[1] : pdes[0];
            const int other = reading ? pdes[0] : pdes[1];
            const int target = reading ? STDOUT_FILENO : STDIN_FILENO;
            prepared = posix_spawnattr_setflags(&attr, POSIX_SPAWN_RESETIDS) == 0 &&
                       posix_spawn_file_actions_addclose(&actions, other) == 0 &&
                       (end == target || (posix_spawn_file_actions_adddup2(&actions, end, target) == 0 &&
                                          posix_spawn_file_actions_addclose(&actions, end) == 0));
            if (prepared) {
                char sh[] = "sh", dashC[] = "-c";
                char* const argv[] = {sh, dashC, const_cast<char*>(command), nullptr};
                if (posix_spawn(&child, "/bin/sh", &actions, &attr, argv, environ) != 0) child = -1;
            }
            posix_spawnattr_destroy(&attr);
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    if (child < 0) {
        close(pdes[0]);
        close(pdes[1]);
        free(cur);
        OsSignal(SIGALRM, old_alarm);
        alarmSaved = false;
        return nullptr;
    }
    OsBlockSignals();
    FILE* iop;
    if (reading) {
        iop = fdopen(pdes[0], type);
        close(pdes[1]);
    } else {
        iop = fdopen(pdes[1], type);
        close(pdes[0]);
    }
    if (!iop) {  // no stream: reap the child and undo what was done
        close(reading ? pdes[0] : pdes[1]);
        int status;
        while (waitpid(child, &status, 0) == -1 && errno == EINTR) {
        }
        OsReleaseSignals();
        OsSignal(SIGALRM, old_alarm);
        alarmSaved = false;
        free(cur);
        return nullptr;
    }
    cur->fp = iop;
    cur->pid = child;
    cur->next = pidlist;
    pidlist = cur;
    return iop;
}

int Pclose(FILE* iop) {
    struct pid *cur = pidlist, *last = nullptr;
    for (; cur; last = cur, cur = cur->next) {
        if (cur->fp == iop) break;
    }
    fclose(iop);
    if (!cur) return -1;
    int pstat;
    pid_t r;
    do {
        r = waitpid(cur->pid, &pstat, 0);
    } while (r == -1 && errno == EINTR);
    if (last) last->next = cur->next;
    else pidlist = cur->next;
    free(cur);
    OsReleaseSignals();
    if (alarmSaved) {
        OsSignal(SIGALRM, old_alarm);
        alarmSaved = false;
    }
    return r == -1 ? -1 : pstat;
}

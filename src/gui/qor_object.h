// The window registry: one process-wide object that maps the remote window ids of the
// session to the controllers of their GTK windows.  Every change of the map happens
// on the GUI thread under the registry mutex; the engine thread reads controllers
// only under it.  The mutex also guards the root sizes and the monitor snapshot they
// are computed from (root_size.h).
//
// Locking rule: the mutex is held only for the look-up and the calls of one
// operation; nothing that runs under it takes another lock or calls a GTK function
// that could run a handler taking it again (it is not recursive).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

class XWindowController;

class QORObject {
public:
    int32_t mayNeedResizeRoot = 0;
    int32_t prevXOffset = 0;
    int32_t prevYOffset = 0;
    // Remote window id -> controller (not owned).
    std::map<uint64_t, XWindowController*> xwinMap;
    std::mutex mutex;
    // How many callers hold or wait for the mutex.
    std::atomic<int> refcnt{0};

    void lock() {
        refcnt.fetch_add(1);
        mutex.lock();
    }
    void unlock() {
        refcnt.fetch_sub(1);
        mutex.unlock();
    }
    // The controller of wid or null; the caller holds the lock or is on the GUI thread.
    XWindowController* xwinMapfind(uint64_t wid) const {
        auto it = xwinMap.find(wid);
        return it == xwinMap.end() ? nullptr : it->second;
    }
};

// The registry, created on first use by any thread.
QORObject* GetQORObject();
// Creates the registry when needed and, on the GUI thread, takes the first snapshot
// of the monitors and follows their changes.  Idempotent.
void InitQORObject();
// Ends the registry at the end of the client main (GUI thread, engine stopped): the
// map's entries go (not the controllers), and the next GetQORObject starts afresh.
void DestroyQORObject();
// The registry if it exists, without creating it.
QORObject* qorObjectIfAny();

// Holds the registry lock for a scope.
class QORLock {
public:
    QORLock() : o_(GetQORObject()) { o_->lock(); }
    ~QORLock() { o_->unlock(); }
    QORLock(const QORLock&) = delete;
    QORLock& operator=(const QORLock&) = delete;
    QORObject* operator->() const { return o_; }

private:
    QORObject* o_;
};

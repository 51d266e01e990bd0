#include "foundation/stream_writer_thread.h"

#include <cstring>

StreamWriterThread::StreamWriterThread(void* stream, void (*setProgress)(void*, void*, kpz_zip_progress))
    : stream_(stream), setProgress_(setProgress) {
    thread_ = std::thread([this] { run(); });
    // No chunk is in hand yet, so the writer does not touch the stream before this.
    if (setProgress_) setProgress_(stream, this, record);
}

StreamWriterThread::~StreamWriterThread() {
    {
        std::lock_guard<std::mutex> g(m_);
        quit_ = true;
    }
    work_.notify_one();
    thread_.join();
    // The stream may outlive this: it reports to nobody from now on.
    if (setProgress_) setProgress_(stream_, nullptr, nullptr);
}

void StreamWriterThread::run() {
    std::unique_lock<std::mutex> lk(m_);
    for (;;) {
        work_.wait(lk, [this] { return quit_ || count_ > 0; });
        if (quit_) return;
        Slot& s = slots_[head_];
        lk.unlock();
        // The slot at the head stays the writer's until it is counted out below.
        const int32_t n = mz_stream_write(stream_, s.bytes.data(), static_cast<int32_t>(s.len));
        lk.lock();
        if (n != static_cast<int32_t>(s.len) && n != MZ_END_OF_STREAM && failedAt_ == UINT64_MAX) {
            failedAt_ = finished_;
            failure_ = n < 0 ? n : MZ_WRITE_ERROR;
        }
        ++finished_;
        head_ = (head_ + 1) % kAhead;
        --count_;
        room_.notify_one();
    }
}

int32_t StreamWriterThread::failureAmong(uint64_t finished) const { return failedAt_ < finished ? failure_ : 0; }

int32_t StreamWriterThread::makeRoom() {
    std::unique_lock<std::mutex> lk(m_);
    room_.wait(lk, [this] { return count_ < kAhead; });
    // The chunks that must have finished for the room: all but the newest kAhead - 1.
    return failureAmong(handed_ >= kAhead - 1 ? handed_ - (kAhead - 1) : 0);
}

void StreamWriterThread::hand(const void* data, uint32_t len) {
    int at;
    {
        std::unique_lock<std::mutex> lk(m_);
        room_.wait(lk, [this] { return count_ < kAhead; });
        at = (head_ + count_) % kAhead;
    }
    // The free slot is the caller's until it is counted in: head_ + count_ stays the
    // same while the writer counts chunks out.
    Slot& s = slots_[at];
    if (s.bytes.size() < len) s.bytes.resize(len);
    if (len) memcpy(s.bytes.data(), data, len);
    s.len = len;
    {
        std::lock_guard<std::mutex> g(m_);
        ++count_;
        ++handed_;
    }
    work_.notify_one();
}

int32_t StreamWriterThread::drain() {
    std::unique_lock<std::mutex> lk(m_);
    room_.wait(lk, [this] { return count_ == 0; });
    return failureAmong(finished_);
}

void StreamWriterThread::record(void* self, const char* name, uint64_t total, uint64_t done, int32_t status) {
    auto* w = static_cast<StreamWriterThread*>(self);
    std::lock_guard<std::mutex> g(w->reportMutex_);
    w->report_.name = name ? name : "";
    w->report_.total = total;
    w->report_.done = done;
    w->report_.status = status;
    w->reported_ = true;
}

bool StreamWriterThread::takeReport(Report* out) {
    std::lock_guard<std::mutex> g(reportMutex_);
    if (!reported_) return false;
    *out = report_;
    reported_ = false;
    return true;
}

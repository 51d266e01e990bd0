// The writer thread of a stream: chunks arrive whole and in order, a failure is heard
// of exactly when its chunk had to finish (never earlier, so answers do not depend on
// the thread's timing), progress reaches the caller's thread, and a real unzip stream
// fed through it rebuilds its tree.
#include "foundation/stream_writer_thread.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/dir_unzip_stream.h"
#include "foundation/dir_zip_stream.h"
#include "support/test_util.h"
#include "support/zip_tree.h"

namespace {

// A stream that keeps what it is given.  Write number `failAt` fails with
// MZ_CRC_ERROR (sticky, as the unzip stream's error is), write number `shortAt`
// takes one byte less, and writes from `endAt` on answer MZ_END_OF_STREAM.  While
// `hold` is set a write waits for it to clear.
struct KeepingStream {
    mz_stream stream{};
    std::string got;
    int writes = 0;
    int failAt = -1, shortAt = -1, endAt = -1;
    int32_t error = 0;
    kpz_zip_progress progress = nullptr;
    void* progressData = nullptr;
    std::mutex m;
    std::condition_variable cv;
    bool hold = false;
    bool writing = false;

    static int32_t write(void* p, const void* buf, int32_t size) {
        auto* s = static_cast<KeepingStream*>(p);
        {
            std::unique_lock<std::mutex> lk(s->m);
            s->writing = true;
            s->cv.notify_all();
            s->cv.wait(lk, [s] { return !s->hold; });
            s->writing = false;
        }
        const int n = s->writes++;
        if (s->error) return s->error;
        if (n == s->failAt) return s->error = MZ_CRC_ERROR;
        if (s->endAt >= 0 && n >= s->endAt) return MZ_END_OF_STREAM;
        const int32_t take = n == s->shortAt ? size - 1 : size;
        s->got.append(static_cast<const char*>(buf), static_cast<size_t>(take));
        if (s->progress) s->progress(s->progressData, "entry", 1000, s->got.size(), KPZ_ZIP_WORKING);
        return take;
    }
    static void setProgress(void* p, void* data, kpz_zip_progress cb) {
        auto* s = static_cast<KeepingStream*>(p);
        s->progress = cb;
        s->progressData = data;
    }
};

mz_stream_vtbl keepingVtbl = [] {
    mz_stream_vtbl v{};
    v.write = KeepingStream::write;
    return v;
}();

KeepingStream* keeping() {
    auto* s = new KeepingStream;
    s->stream.vtbl = &keepingVtbl;
    return s;
}

std::string chunkOf(int i) {
    // Sizes from empty to beyond the first ones, so that the slots grow.
    const size_t n = static_cast<size_t>((i * 7919) % 70000);
    return std::string(n, static_cast<char>('a' + i % 26));
}

TEST(StreamWriterThread, WritesEveryChunkWholeAndInOrder) {
    std::unique_ptr<KeepingStream> s(keeping());
    std::string expected;
    {
        StreamWriterThread w(s.get(), KeepingStream::setProgress);
        for (int i = 0; i < 60; ++i) {
            ASSERT_EQ(w.makeRoom(), 0);
            const std::string c = chunkOf(i);
            w.hand(c.data(), static_cast<uint32_t>(c.size()));
            expected += c;
        }
        EXPECT_EQ(w.drain(), 0);
        // The chunks can be written again directly once drained.
        EXPECT_EQ(mz_stream_write(s.get(), "tail", 4), 4);
        expected += "tail";
        StreamWriterThread::Report r;
        ASSERT_TRUE(w.takeReport(&r));
        EXPECT_EQ(r.name, "entry");
        EXPECT_EQ(r.done, expected.size());
        EXPECT_FALSE(w.takeReport(&r));  // nothing new since
    }
    EXPECT_EQ(s->got, expected);
}

// For each chunk j the caller asks for room first: a failure of chunk f must be
// reported there exactly when f <= j - 2 (the chunks that had to finish for the
// room), else by drain(); the end of the archive is no failure.
TEST(StreamWriterThread, AFailureIsHeardOfExactlyWhenItsChunkHadToFinish) {
    constexpr int kChunks = 10;
    struct Row {
        const char* what;
        int failAt, shortAt, endAt;
        int32_t result;
        int heardAt;  // the chunk whose makeRoom() reports it, kChunks: drain()
    } rows[] = {
        {"first chunk fails", 0, -1, -1, MZ_CRC_ERROR, 2},
        {"second chunk fails", 1, -1, -1, MZ_CRC_ERROR, 3},
        {"a middle chunk fails", 4, -1, -1, MZ_CRC_ERROR, 6},
        {"the next to last fails", kChunks - 2, -1, -1, MZ_CRC_ERROR, kChunks},
        {"the last fails", kChunks - 1, -1, -1, MZ_CRC_ERROR, kChunks},
        {"a short write", -1, 3, -1, MZ_WRITE_ERROR, 5},
        {"the archive ends early", -1, -1, 5, 0, -1},
        {"no failure", -1, -1, -1, 0, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Many times over: the thread's timing differs, the answers must not.
        for (int pass = 0; pass < 20; ++pass) {
            std::unique_ptr<KeepingStream> s(keeping());
            s->failAt = row.failAt;
            s->shortAt = row.shortAt;
            s->endAt = row.endAt;
            StreamWriterThread w(s.get(), nullptr);
            int heard = -1;
            for (int j = 0; j < kChunks; ++j) {
                const int32_t r = w.makeRoom();
                if (r != 0) {
                    EXPECT_EQ(r, row.result);
                    heard = j;
                    break;
                }
                w.hand("0123456789", 10);
            }
            if (heard < 0) {
                const int32_t r = w.drain();
                if (r != 0) {
                    EXPECT_EQ(r, row.result);
                    heard = kChunks;
                }
            }
            ASSERT_EQ(heard, row.heardAt) << "pass " << pass;
        }
    }
}

// Ending while a chunk is being written: the destructor lets that write finish and
// returns with no write running, whatever was still queued.
TEST(StreamWriterThread, EndsWhileAChunkIsBeingWritten) {
    std::unique_ptr<KeepingStream> s(keeping());
    s->hold = true;
    auto w = std::make_unique<StreamWriterThread>(s.get(), nullptr);
    w->hand("first", 5);
    w->hand("second", 6);
    {
        std::unique_lock<std::mutex> lk(s->m);
        s->cv.wait(lk, [&] { return s->writing; });
    }
    std::thread release([&] {
        std::lock_guard<std::mutex> g(s->m);
        s->hold = false;
        s->cv.notify_all();
    });
    w.reset();
    release.join();
    std::lock_guard<std::mutex> g(s->m);
    EXPECT_FALSE(s->writing);
    EXPECT_TRUE(s->got == "first" || s->got == "firstsecond") << s->got;
}

// The real unzip stream, fed a real archive of the sample tree in 64 KiB chunks
// through the thread, rebuilds the tree; its last report, shown on this thread,
// says the archive is finished.
TEST(StreamWriterThread, AnUnzipStreamThroughItRebuildsTheTree) {
    qortest::TempDir dir;
    const std::string tree = dir.file("tree"), out = dir.file("out");
    ASSERT_EQ(mkdir(tree.c_str(), 0700), 0);
    ASSERT_TRUE(qortest::makeSampleTree(tree));
    ASSERT_TRUE(qortest::writeMixedFile(tree + "/large.bin", 3 << 20, 7));
    std::string archive;
    {
        void* z = kpz_dir_zip_stream_create();
        ASSERT_EQ(mz_stream_open(z, tree.c_str(), MZ_OPEN_MODE_READ), MZ_OK);
        std::vector<char> buf(65536);
        int32_t n;
        while ((n = mz_stream_read(z, buf.data(), static_cast<int32_t>(buf.size()))) > 0) archive.append(buf.data(), n);
        mz_stream_delete(&z);
    }
    ASSERT_GT(archive.size(), 65536u * 4);
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    void* u = kpz_dir_unzip_stream_create();
    ASSERT_EQ(mz_stream_open(u, out.c_str(), MZ_OPEN_MODE_WRITE), MZ_OK);
    StreamWriterThread::Report last;
    {
        StreamWriterThread w(u, kpz_dir_unzip_stream_set_progress_cb);
        for (size_t at = 0; at < archive.size(); at += 65536) {
            ASSERT_EQ(w.makeRoom(), 0);
            const size_t n = std::min<size_t>(65536, archive.size() - at);
            w.hand(archive.data() + at, static_cast<uint32_t>(n));
            w.takeReport(&last);
        }
        EXPECT_EQ(w.drain(), 0);
        w.takeReport(&last);
    }
    EXPECT_EQ(static_cast<kpz_dir_unzip_stream*>(u)->state, UnzipDone);
    EXPECT_EQ(last.status, KPZ_ZIP_FINISHED);
    EXPECT_EQ(mz_stream_close(u), MZ_OK);
    mz_stream_delete(&u);
    std::string diff;
    EXPECT_TRUE(qortest::sameTree(tree, out, &diff)) << diff;
}

}  // namespace

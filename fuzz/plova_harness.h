// The common part of the fuzz targets over the Plova handlers: an embedded X server
// generation over the stand-in screen with the real handler layer installed, and a
// connection without a socket whose send step checks every client request the
// handlers write (major 128, the length field matching the bytes, a minor of the
// target's list).  Each input is cut into batches as the read stage cuts it, each
// packet's opcode byte is mapped onto the target's list of opcodes (so that every
// input exercises the group), every batch is dispatched with plovaDispatchBatch,
// the GUI queue is drained and freed, and the server is reset (plResetAll) before
// the next input.  The pixel budget runs under a ceiling of kBlockCeiling per block
// and kTotalCeiling in all: the screen's limits would let every input reserve and
// fill hundreds of megabytes, which costs the sanitized program a second and more of
// fresh pages per input, while the refusals past the ceiling take the same paths as
// those past the screen's limits.  A header: every fuzz/*.cpp is a target of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <vector>

#include "ddx/ddx_install.h"
#include "ddx/handlers/client.h"
#include "ddx/handlers/image_ahead.h"
#include "ddx/handlers/plova_vector.h"
#include "engine/engine_display.h"
#include "engine/plova_batch.h"
#include "engine/read_thread.h"
#include "engine/signals.h"
#include "engine/xstart/xstart.h"
#include "plova_batches.h"
#include "support/plova_dispatch.h"
#include "support/xscreen/xscreen.h"
#include "xserver/include/ddx_hooks.h"
#include "xserver/include/dixstruct.h"
#include "xserver/include/os.h"
#include "xserver/include/pixbudget.h"
#include "xserver/include/resource.h"
#include "xserver/include/scrnintstr.h"

// The inline coverage counters of a libFuzzer build, which fuzz/CMakeLists.txt names
// at link time (both null in the replay build, which has none).  Not the section's
// own names: the instrumentation declares those in every unit, and a second
// declaration of them leaves libFuzzer without its counters.
extern "C" uint8_t qorFuzzCountersBegin[] __attribute__((weak));
extern "C" uint8_t qorFuzzCountersEnd[] __attribute__((weak));

namespace plovafuzz {

// Keeps the server's reset between two inputs out of what libFuzzer counts: the
// reset runs the same few thousand branches after every input, and libFuzzer's
// bookkeeping of rare features costs each input time in proportion to the features
// it touches times those it tracks, which made that bookkeeping, not the handlers,
// most of every input's time.  The reset still runs in full under the sanitizers; a
// fault in it stops the run as before.
class CoverageHold {
public:
    void save() {
        uint8_t* const begin = qorFuzzCountersBegin;
        uint8_t* const end = qorFuzzCountersEnd;
        if (begin && end > begin) saved_.assign(begin, end);
    }
    void restore() {
        if (!saved_.empty()) std::copy(saved_.begin(), saved_.end(), qorFuzzCountersBegin);
    }

private:
    std::vector<uint8_t> saved_;
};

// The frame-buffer allocator of the targets: roots of at most 8 MiB, so that an input
// naming a large root (the screen pixmap, which the pixel budget never refuses) keeps
// the old one instead of a frame buffer of gigabytes that every expose would paint.
inline void* cappedFrame(size_t count, size_t size) {
    return size && count > (size_t(8) << 20) / size ? nullptr : calloc(count, size);
}

// One block: 4 MiB still holds a drawable of 32767 x 32 at 32 bits or 32767 x 1024 at
// one bit, so the extreme widths and heights stay within reach.  All live pixels:
// 32 MiB, the frame buffer's 8 MiB included.
inline constexpr uint64_t kBlockCeiling = uint64_t(4) << 20;
inline constexpr uint64_t kTotalCeiling = uint64_t(32) << 20;

class Harness {
public:
    // opcodes: the group a target covers; minors: the client requests its handlers may
    // send (the error report, 89, always may).
    // screenInit: the screen set-up the X start-up runs (the stand-in screen unless
    // given).
    Harness(std::initializer_list<uint8_t> opcodes, std::initializer_list<uint8_t> minors,
            Bool (*screenInit)(ScreenPtr, int, char**) = qortest::xscreenInit)
        : opcodes_(opcodes), minors_(minors) {
        minors_.push_back(89);
        PixmapBudgetSetCeiling({kBlockCeiling, kTotalCeiling});
        // Images decoded in turn only: worker threads would make an input's coverage
        // depend on their timing (the tests of decoding ahead cover that path).
        imageAheadSetWorkers(0);
        hooks_.linuxScreenInit = screenInit;
        hooks_.CloseDownClient = CloseDownClient;
        ddxInstallHooks(&hooks_);
        plovaInstallHandlerLayer(&ddxHandlerLayer());
        xstartInstallServer();
        ddxInstallSessionEntries();
        LimitClients = 256;
        engineDisplayOps.serverInit();
        engineDisplayOps.serverFinish();
        if (screenInfo.numScreens != 1) abort();
    }

    void run(const uint8_t* data, size_t size) {
        forEachBatch(data, size, opcodes_.data(), opcodes_.size(), [&](Plovabatch* batch) {
            plovaDispatchBatch(pio_.pio(), batch);
            check();
            if (afterBatch) afterBatch();
            for (const auto& s : qortest::drainSignals()) (void)s;
            // A Quit or Abort ended the stream; the next batch finds it open again.
            pio_.reopen();
        });
        hold_.save();
        if (beforeReset) beforeReset();
        plResetAll(pio_.pio(), nullptr, 0, 0, 0);
        // What the reset itself queued (the signals of the windows it destroyed, the
        // border repaints of windows it unredirected) is settled here, so that every
        // input starts from the same server and frees what it made: an input whose
        // allocations outlive it makes libFuzzer run it again and scan the heap for
        // leaks.
        ProcessWorkQueue();
        for (const auto& s : qortest::drainSignals()) (void)s;
        // The stand-in screen's log of calls would otherwise grow through the run.
        qortest::xscreenLog().calls.clear();
        hold_.restore();
        if (screenInfo.numScreens != 1 || currentMaxClients != 1) abort();
    }

    // A target's own checks of the server after each batch (none when null).
    void (*afterBatch)() = nullptr;
    // A target's own clean-up before the server is reset at the end of an input.
    void (*beforeReset)() = nullptr;

private:
    void check() {
        for (const auto& r : pio_.requests) {
            if (r.size() < 4 || r[0] != 128) abort();
            size_t words = size_t{r[2]} | size_t{r[3]} << 8;
            // The long form: a length field of 0, then a 32-bit word count.
            if (words == 0 && r.size() >= 8) words = size_t{r[4]} | size_t{r[5]} << 8 | size_t{r[6]} << 16 | size_t{r[7]} << 24;
            if (words * 4 != r.size()) abort();
            bool known = false;
            for (uint8_t m : minors_) known = known || m == r[1];
            if (!known) abort();
        }
        pio_.requests.clear();
    }

    std::vector<uint8_t> opcodes_, minors_;
    DdxHooks hooks_{};
    qortest::RecordingPio pio_;
    CoverageHold hold_;
};

}  // namespace plovafuzz

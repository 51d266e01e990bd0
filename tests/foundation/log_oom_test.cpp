// The out-of-memory writer must never allocate.  Allocations are counted through the
// sanitizer allocator hooks in sanitized builds, and by wrapping glibc's allocator
// otherwise.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "foundation/dyna_buf.h"
#include "foundation/log.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtimes' allocator hook entry.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#define QOR_COUNT_WITH_SANITIZER_HOOKS 1
#endif

namespace {
// Gates the counters so that only allocations made while a test holds this flag up are counted;
// those of the test framework and of program start go by uncounted.
std::atomic<bool> gCounting{false};
std::atomic<int> gAllocs{0};
}  // namespace

#ifdef QOR_COUNT_WITH_SANITIZER_HOOKS
extern "C" {
static void countMalloc(const volatile void*, size_t) {
    if (gCounting.load(std::memory_order_relaxed)) gAllocs.fetch_add(1, std::memory_order_relaxed);
}
static void countFree(const volatile void*) {}
}
static bool installHooks() {
    __sanitizer_install_malloc_and_free_hooks(countMalloc, countFree);
    return true;
}
#else
// The glibc entry points behind the public names. The replacements below forward to them, because
// calling malloc from the replaced malloc would recurse without end. Blocks still come from
// glibc's heap, so its own free stays the right match and needs no replacement.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* malloc(size_t n) {
    if (gCounting.load(std::memory_order_relaxed)) gAllocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t a, size_t b) {
    if (gCounting.load(std::memory_order_relaxed)) gAllocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(a, b);
}
extern "C" void* realloc(void* p, size_t n) {
    if (gCounting.load(std::memory_order_relaxed)) gAllocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
// Nothing to install here: the definitions above take the place of the library's at link time.
static bool installHooks() { return true; }
#endif

namespace {

char gLast[2048];
int gLastLen = 0;
void staticSink(const char* text, int len) {
    // A sink that itself never allocates.
    gLastLen = len < static_cast<int>(sizeof gLast) ? len : static_cast<int>(sizeof gLast) - 1;
    // Copied without a terminator, so readers must go by gLastLen. Each call overwrites the one
    // before, and a text of 2048 bytes or more is cut to 2047.
    memcpy(gLast, text, static_cast<size_t>(gLastLen));
}

TEST(LogOom, WriterNeverAllocates) {
    ASSERT_TRUE(installHooks());
    kpzSetLogCallback(staticSink);
    // The counter works: an ordinary typed write allocates its string.
    gAllocs = 0;
    gCounting = true;
    KpzUtilLogWriteTyped(0, "typed %d\n", 1);
    // Counting stops before the check, since the assertion macros may allocate themselves.
    gCounting = false;
    EXPECT_GT(gAllocs.load(), 0);

    gAllocs = 0;
    gCounting = true;
    // 0x100000007 does not fit in 32 bits, so this also takes the formatter through a 64-bit size.
    KpzUtilLogWriteOOM("Fatal: insufficient memory (require %zu)\n", size_t{0x100000007});
    KpzUtilLogWriteOOM("Attempt to reserve more than 4GB (len %u require %u)\n", 4000000000u, 400000000u);
    gCounting = false;
    EXPECT_EQ(gAllocs.load(), 0);
    EXPECT_EQ(std::string(gLast, static_cast<size_t>(gLastLen)), "Attempt to reserve more than 4GB (len 4000000000 require 400000000)\n");
    kpzSetLogCallback(nullptr);
}

}  // namespace

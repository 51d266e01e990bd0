// The first output room of a bundle follows its input, not the server's estimate:
// a few kilobytes announcing the largest exponent must not reserve the output limit.
#include <gtest/gtest.h>
#include <zstd.h>

#include <cstdlib>
#include <random>
#include <string>

#include "media/bundle.h"
#include "support/vm_usage.h"

namespace {

TEST(BundleRoom, LargestExponentOnSmallInputReservesLittle) {
    // 8 KiB of noise compresses to about 8 KiB: with exponent 15 the estimate is
    // 256 MiB, the output limit.
    std::mt19937 rng(7);
    std::string data(8192, '\0');
    for (auto& ch : data) ch = static_cast<char>(rng());
    std::string frame(ZSTD_compressBound(data.size()), '\0');
    size_t n = ZSTD_compress(frame.data(), frame.size(), data.data(), data.size(), 3);
    ASSERT_FALSE(ZSTD_isError(n));
    frame.resize(n);
    std::string body = std::string(1, static_cast<char>(BUNDLE_RESET | BUNDLE_ZSTD | 0x0F)) + frame;

    KpzBundle b = newBundle();
    ASSERT_NE(b, nullptr);
    qortest::VmFigures before;
    DynaBuf out = Unbundle(b, reinterpret_cast<const uint8_t*>(body.data()), static_cast<uint32_t>(body.size()));
    qortest::VmFigures after;  // taken while the bundle still holds its buffer
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->len, data.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out->buf), out->len), data);
    EXPECT_LT(after.size - before.size, uint64_t{64} << 20);
    EXPECT_LT(after.peak - before.peak, uint64_t{64} << 20);
    freeBundle(b);
}

TEST(BundleRoom, OutputBeyondTheFirstRoomStillArrivesWhole) {
    // 64 MiB of zeros compress to a few kilobytes: the room has to double many
    // times from its first size, and every byte must come out.
    std::string data(size_t{64} << 20, '\0');
    std::string frame(ZSTD_compressBound(data.size()), '\0');
    size_t n = ZSTD_compress(frame.data(), frame.size(), data.data(), data.size(), 1);
    ASSERT_FALSE(ZSTD_isError(n));
    frame.resize(n);
    std::string body = std::string(1, static_cast<char>(BUNDLE_RESET | BUNDLE_ZSTD | 0x0F)) + frame;
    KpzBundle b = newBundle();
    ASSERT_NE(b, nullptr);
    DynaBuf out = Unbundle(b, reinterpret_cast<const uint8_t*>(body.data()), static_cast<uint32_t>(body.size()));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->len, data.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out->buf), out->len), data);
    freeBundle(b);
}

}  // namespace

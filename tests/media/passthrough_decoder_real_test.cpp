// The pass-through decoders: raw pixels copied out as they came (and refused when
// short of the context's picture), and pre-compressed H.264 decoded exactly as the
// libavcodec decoder decodes it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "media/passthrough_decoder.h"
#include "media/video_fixture.h"
#include "media/video_log_capture.h"
#include "support/h264_streams.h"
#include "support/test_util.h"

using qortest::TempDir;

namespace {

// Adds nothing to its base class; it only gives the tests below a suite name while they keep the
// base's set-up.
class Passthrough : public qortest::VideoGlobalsTest {};

TEST_F(Passthrough, CopiesTheInput) {
    struct Case {
        uint16_t w, h;
        uint32_t len;
        uint32_t flags;
        bool ok;
        uint64_t size;  // rgbbufsize after success
    };
    const Case cases[] = {
        {5, 5, 100, 0, true, 100},
        {5, 5, 130, 0, true, 130},  // more than the picture: all of it is kept
        {5, 5, 99, 0, false, 0},    // short of 5 x 5 pixels: the drawer would read past it
        {0, 0, 0, 0, true, 0},
        {5, 5, 100, VDEC_FLAG_CALLER_BUFFER, true, 100},
        {5, 5, 130, VDEC_FLAG_CALLER_BUFFER, true, 100},  // the caller's buffer holds one picture
        {5, 5, 99, VDEC_FLAG_CALLER_BUFFER, false, 0},
        {64, 32, 8192, VDEC_FLAG_CALLER_BUFFER, true, 8192},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " len " + std::to_string(c.len) + " flags " +
                     std::to_string(c.flags));
        VideoDecodeContextPtr ctx = VideoCreateDecodeContext(VIDEO_CODEC_PASSTHROUGH, c.w, c.h, SUBSAMP_UNKNOWN);
        ASSERT_NE(ctx, nullptr);
        EXPECT_EQ(ctx->codec_type, VIDEO_CODEC_PASSTHROUGH);
        // At least one byte even for the zero-length case, because data() of an empty vector may
        // be null and the decoder is meant to refuse a null input.
        std::vector<uint8_t> in(c.len ? c.len : 1);
        // The step 31 is odd, so the values repeat only after 256 bytes (7, 38, 69, ...) and a
        // copy taken from a slightly wrong offset fails the memcmp below.
        for (size_t i = 0; i < in.size(); i++) in[i] = static_cast<uint8_t>(i * 31 + 7);
        // Exactly sized for the input, so that ASan sees any read past it.
        std::vector<uint8_t> exact(in.begin(), in.begin() + c.len);
        // Four bytes a pixel: 5 x 5 gives 100, the limit that the lengths 99, 100 and 130 are set
        // around.
        const size_t picture = 4u * c.w * c.h;
        // The 16 spare bytes catch an overrun: copying all 130 input bytes into a 100-byte picture
        // would change bytes 100 to 115.
        std::vector<uint8_t> own(picture + 16, 0xC3);

        VideoDecodeFrameRec f{};
        // Marker values that match no case's size, so a decoder that filled these fields in would
        // be noticed.
        f.width = 11;
        f.height = 12;
        f.pitch = 13;
        // Without the flag rgbbuf stays null, and the buffer that comes back is the test's to
        // free.
        if (c.flags & VDEC_FLAG_CALLER_BUFFER) f.rgbbuf = own.data();
        VDEC_RESULT r = VideoDecodeFrame(ctx, c.len ? exact.data() : in.data(), c.len, &f, c.flags);
        ASSERT_EQ(r == VDEC_SUCCESS, c.ok);
        // The caller knows the picture size from its own message.
        EXPECT_EQ(f.width, 11);
        EXPECT_EQ(f.height, 12);
        EXPECT_EQ(f.pitch, 13);
        if (c.ok) {
            EXPECT_EQ(f.rgbbufsize, c.size);
            ASSERT_NE(f.rgbbuf, nullptr);
            EXPECT_EQ(memcmp(f.rgbbuf, in.data(), c.size), 0);
        }
        if (c.flags & VDEC_FLAG_CALLER_BUFFER) {
            EXPECT_EQ(f.rgbbuf, own.data());
            // After a success only the bytes past the picture must keep the fill; after a refusal
            // the whole buffer must, so a partial copy before the failure shows too.
            const size_t untouched = c.ok ? picture : 0;
            for (size_t i = untouched; i < own.size(); i++) ASSERT_EQ(own[i], 0xC3) << i;
        } else if (c.ok) {
            free(f.rgbbuf);
        } else {
            EXPECT_EQ(f.rgbbuf, nullptr);
        }
        VideoDestroyDecodeContext(ctx);
    }
}

TEST_F(Passthrough, TokenAndArguments) {
    VideoDecodeContextPtr ctx = VideoCreateDecodeContext(VIDEO_CODEC_PASSTHROUGH, 2, 2, SUBSAMP_420);
    ASSERT_NE(ctx, nullptr);
    EXPECT_NE(ctx->handle, nullptr);
    // Exactly one 2 x 2 picture (4 x 2 x 2 bytes), so the length cannot be the reason for the
    // refusals below.
    uint8_t in[16] = {};
    VideoDecodeFrameRec f{};
    EXPECT_EQ(VideoDecodeFrame(ctx, nullptr, 16, &f, 0), VDEC_ERROR_FATAL);
    EXPECT_EQ(VideoDecodeFrame(ctx, in, 16, nullptr, 0), VDEC_ERROR_FATAL);
    EXPECT_EQ(VideoDecodeFrame(ctx, in, 16, &f, VDEC_FLAG_CALLER_BUFFER), VDEC_ERROR_FATAL) << "no caller buffer";
    // Drops only the codec's handle. The context itself must outlive this call, since it is read
    // and used again until VideoDestroyDecodeContext.
    Passthrough_DestroyDecodeContext(ctx);
    EXPECT_EQ(ctx->handle, nullptr);
    EXPECT_EQ(VideoDecodeFrame(ctx, in, 16, &f, 0), VDEC_ERROR_FATAL);
    // A second call, and then the general destroy, must both cope with a handle that is already
    // null.
    Passthrough_DestroyDecodeContext(ctx);
    VideoDestroyDecodeContext(ctx);
}

// Pre-compressed H.264 gives the same pictures as the libavcodec decoder; its
// failures do not count against the hardware budget (it is not a libavcodec
// context).
TEST_F(Passthrough, PreCompressedIsDecodedByLibavcodec) {
    TempDir dir;
    const std::string h264 = dir.file("s.h264");
    qortest::H264StreamOptions opts;
    opts.width = 176;
    opts.height = 144;
    opts.frames = 4;
    ASSERT_TRUE(qortest::makeH264Stream(h264, opts));
    const std::vector<std::string> units = qortest::splitAccessUnits(qortest::readFile(h264));
    ASSERT_EQ(units.size(), 4u);

    VideoDecodeContextPtr pre = VideoCreateDecodeContext(VIDEO_CODEC_PRECOMP_PASSTHROUGH, 176, 144, SUBSAMP_420);
    VideoDecodeContextPtr ref = VideoCreateDecodeContext(VIDEO_CODEC_FFMPEG, 176, 144, SUBSAMP_420);
    ASSERT_NE(pre, nullptr);
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(pre->codec_type, VIDEO_CODEC_PRECOMP_PASSTHROUGH);
    // Both contexts get the same units in the same order, because a frame may be predicted from
    // earlier ones. Each call must return its picture at once.
    for (const std::string& u : units) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(u.data());
        VideoDecodeFrameRec a{}, b{};
        ASSERT_EQ(VideoDecodeFrame(pre, p, static_cast<uint32_t>(u.size()), &a, 0), VDEC_SUCCESS);
        ASSERT_EQ(VideoDecodeFrame(ref, p, static_cast<uint32_t>(u.size()), &b, 0), VDEC_SUCCESS);
        EXPECT_EQ(a.width, 176);
        EXPECT_EQ(a.height, 144);
        EXPECT_EQ(a.pitch, 4 * 176);
        // Sizes are compared first and with ASSERT, so that memcmp cannot run past the shorter
        // buffer.
        ASSERT_EQ(a.rgbbufsize, b.rgbbufsize);
        EXPECT_EQ(memcmp(a.rgbbuf, b.rgbbuf, a.rgbbufsize), 0);
        free(a.rgbbuf);
        free(b.rgbbuf);
    }
    VideoDecodeFrameRec f{};
    const uint8_t junk[8] = {0, 0, 1, 9, 0xF0, 0, 0, 1};
    // A known limit and a hardware type are set just before the failing call, so a failure charged
    // to the budget would make the value read back differ from 5. The good units were decoded
    // before either option changed.
    VideoCodecSetOption(VIDEO_OPTION_HARDWARE_FAILURE_LIMIT, 5);
    const int32_t budget = 5;
    VideoCodecSetOption(VIDEO_OPTION_HARDWARE_TYPE, VIDEO_HWTYPE_CUDA);
    EXPECT_EQ(VideoDecodeFrame(pre, junk, sizeof junk, &f, 0), VDEC_ERROR_FATAL);
    EXPECT_EQ(VideoCodecGetOption(VIDEO_OPTION_HARDWARE_FAILURE_LIMIT), budget);
    // As with the raw codec, the handle goes first and the general destroy then meets a null one;
    // ref takes the usual path with its handle still in place.
    PreCompPass_DestroyDecodeContext(pre);
    EXPECT_EQ(pre->handle, nullptr);
    VideoDestroyDecodeContext(pre);
    VideoDestroyDecodeContext(ref);
}

}  // namespace

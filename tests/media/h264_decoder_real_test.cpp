// The H.264 decoder over libavcodec on streams that ffmpeg and libx264 make at
// test time: one picture per access unit, planes equal to ffmpeg's own decode,
// pixels equal to ffmpeg's own conversion of those planes; the failure paths;
// decoding into the caller's buffer, with pictures larger and smaller than the
// context; the hardware set-up paths and the copy out of a device, through the
// replaceable hardware calls (the machines that run these tests have no device).
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "media/tight_record.h"
#include "media/video_fixture.h"
#include "media/video_log_capture.h"
#include "support/ffmpeg_bgra.h"
#include "support/h264_streams.h"
#include "support/test_util.h"

using qortest::H264StreamOptions;
using qortest::TempDir;
using qortest::VideoLogCapture;

namespace {

// One stream and ffmpeg's decode of it.
struct Stream {
    // One element per access unit, in stream order. The tests hand each one to VideoDecodeFrame as
    // a whole and pair units[k] with frame k of raw and bgra.
    std::vector<std::string> units;
    std::string raw;   // frames back to back in rawFmt, rows unpadded
    std::string bgra;  // ffmpeg's conversion of raw, 4 * width * height bytes a frame (8-bit only)
    AVPixelFormat rawFmt = AV_PIX_FMT_NONE;
    // Taken from the encoder options, not from the decoded stream. The frame offsets into raw and
    // bgra are computed from these, so they must match what was encoded.
    int width = 0, height = 0;
};

// Encodes a stream, lets ffmpeg decode it to raw planes, probes the pixel format and converts the
// planes to BGRA, stopping with false at the first step that fails. The file names are fixed, so
// two streams that are needed together must have a TempDir each.
bool makeStream(const TempDir& dir, const H264StreamOptions& opts, Stream* out) {
    const std::string h264 = dir.file("s.h264"), raw = dir.file("s.yuv"), bgra = dir.file("s.bgra");
    if (!qortest::makeH264Stream(h264, opts) || !qortest::decodeH264Raw(h264, raw)) return false;
    const std::string fmt = qortest::probePixFmt(h264);
    // An unknown format name becomes AV_PIX_FMT_NONE, which has no descriptor, so the null check
    // below covers both lookups.
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(av_get_pix_fmt(fmt.c_str()));
    if (!desc) return false;
    // Expected pixels only for the formats the client converts (not high bit depth).
    if (desc->comp[0].depth == 8 && !qortest::ffmpegToBgra(raw, fmt, opts.width, opts.height, bgra)) return false;
    out->units = qortest::splitAccessUnits(qortest::readFile(h264));
    out->raw = qortest::readFile(raw);
    out->bgra = qortest::readFile(bgra);
    out->rawFmt = av_get_pix_fmt(fmt.c_str());
    out->width = opts.width;
    out->height = opts.height;
    return out->rawFmt != AV_PIX_FMT_NONE && !out->units.empty();
}

// Plane pointers and row bytes of frame k of the raw decode.
struct RawPicture {
    // The pointers reach into Stream::raw and own nothing: they hold as long as that string is
    // neither changed nor destroyed.
    uint8_t* data[4] = {};
    int linesize[4] = {};
    int rows[4] = {};
    int planes = 0;
};

RawPicture rawPicture(Stream& s, int k) {
    RawPicture p;
    // Alignment 1 means rows without padding, as ffmpeg writes them to the file. A yuv420p frame
    // of 320x240 takes 76800 + 2 * 19200 = 115200 bytes, so frame 2 starts at byte 230400. The row
    // bytes filled in below are then the visible bytes of a row, which the plane comparison uses
    // as its length.
    const int size = av_image_get_buffer_size(s.rawFmt, s.width, s.height, 1);
    av_image_fill_arrays(p.data, p.linesize, reinterpret_cast<uint8_t*>(s.raw.data()) + static_cast<size_t>(k) * size,
                         s.rawFmt, s.width, s.height, 1);
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(s.rawFmt);
    p.planes = av_pix_fmt_count_planes(s.rawFmt);
    // Chroma rows round up, so an odd height keeps its last row. For 4:2:0 at height 240 this
    // gives 120; for 4:2:2 at 241 the shift is 0 and all 241 rows stay.
    for (int i = 0; i < p.planes; i++) p.rows[i] = i == 0 ? s.height : AV_CEIL_RSHIFT(s.height, d->log2_chroma_h);
    return p;
}

// The expected pixels of frame k: ffmpeg's conversion.
const uint8_t* expectedPixels(const Stream& s, size_t k) {
    // At 320x240 a frame is 307200 bytes, so frame 3 starts at 921600. Starting the product with
    // the size_t k keeps it from being computed in int. A high bit depth stream has no converted
    // pixels to point at.
    return reinterpret_cast<const uint8_t*>(s.bgra.data()) + k * 4 * static_cast<size_t>(s.width) * s.height;
}

// Valid for contexts of VIDEO_CODEC_FFMPEG while they hold their state:
// FFmpeg_DestroyDecodeContext sets the handle to null, and a pointer fetched before that must not
// be used afterwards.
vc_ffmpeg_decode* stateOf(VideoDecodeContextPtr ctx) { return static_cast<vc_ffmpeg_decode*>(ctx->handle); }

class H264Decode : public qortest::VideoGlobalsTest {};

// Each case sends its five units through one context in stream order, because a picture may be
// predicted from earlier ones. Planes are compared before pixels, so a failure tells a decoding
// difference from a conversion difference.
TEST_F(H264Decode, EachUnitGivesOnePictureEqualToFfmpeg) {
    struct Case {
        const char* pixFmt;
        int w, h;
        const char* params;
        int threads;
        SubSamp subsamp;
    };
    // The sizes include ones that don't halve evenly: 241 rows, 321 columns, and a width of 322
    // whose half, 161, is odd. The subsampling passed to the context goes with the format of the
    // stream.
    const Case cases[] = {
        {"yuv420p", 320, 240, "", 0, SUBSAMP_420},
        {"yuv420p", 352, 288, "slices=4", 3, SUBSAMP_420},  // libavcodec slice threads
        {"yuvj420p", 160, 96, "", 0, SUBSAMP_420},
        {"yuv422p", 320, 241, "", 0, SUBSAMP_422},
        {"yuvj444p", 320, 240, "", 0, SUBSAMP_444},
        {"yuv444p", 321, 241, "", 0, SUBSAMP_444},
        {"gray", 322, 240, "", 0, SUBSAMP_GRAY},  // monochrome: libavcodec hands out 4:2:0 with flat chroma
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pixFmt) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
        TempDir dir;
        Stream s;
        H264StreamOptions opts;
        opts.width = c.w;
        opts.height = c.h;
        opts.frames = 5;
        opts.pixFmt = c.pixFmt;
        opts.extraParams = c.params;
        ASSERT_TRUE(makeStream(dir, opts, &s));
        // The loop below uses k for the unit as well as for the frame in raw and bgra, which holds
        // only when each of the five frames became exactly one access unit.
        ASSERT_EQ(s.units.size(), 5u);

        // The option call takes no context, so the thread count is set before the context is
        // created. It is set in each case, with 0 too, so the 3 of one case does not carry over to
        // the next.
        VideoCodecSetOption(VIDEO_OPTION_THREADS, c.threads);
        VideoDecodeContextPtr ctx = VideoCreateDecodeContext(VIDEO_CODEC_FFMPEG, c.w, c.h, c.subsamp);
        ASSERT_NE(ctx, nullptr);
        EXPECT_EQ(ctx->codec_type, VIDEO_CODEC_FFMPEG);
        EXPECT_FALSE(FFmpeg_isHardwareContext(ctx));
        // Pictures beyond what a pixmap holds are refused before libavcodec allocates.
        EXPECT_EQ(stateOf(ctx)->ctx->max_pixels, static_cast<int64_t>(tightMaxPixels));
        // A value of 0 names no particular thread count, so there is nothing to compare in those
        // cases.
        if (c.threads) {
            EXPECT_EQ(stateOf(ctx)->ctx->thread_count, c.threads);
        }

        for (size_t k = 0; k < s.units.size(); k++) {
            SCOPED_TRACE("unit " + std::to_string(k));
            // An exactly sized copy: the decoder must not rely on bytes after the unit.
            std::vector<uint8_t> unit(s.units[k].begin(), s.units[k].end());
            // Zeroed, so rgbbuf starts null. With flags 0 the decoder allocates the output, and
            // the test has to free it once per unit.
            VideoDecodeFrameRec f{};
            ASSERT_EQ(VideoDecodeFrame(ctx, unit.data(), static_cast<uint32_t>(unit.size()), &f, 0), VDEC_SUCCESS);
            EXPECT_EQ(f.width, c.w);
            EXPECT_EQ(f.height, c.h);
            // Rows are packed with no padding: at 321x241 the pitch is 1284 and the buffer 309444
            // bytes.
            EXPECT_EQ(f.pitch, 4 * c.w);
            ASSERT_EQ(f.rgbbufsize, 4ull * c.w * c.h);

            // The decoded picture stays in the decoder's state after the call, which lets the test
            // look at the planes before any colour conversion.
            const AVFrame* pic = stateOf(ctx)->frame;
            ASSERT_EQ(pic->format, s.rawFmt) << av_get_pix_fmt_name(static_cast<AVPixelFormat>(pic->format));
            RawPicture raw = rawPicture(s, static_cast<int>(k));
            for (int i = 0; i < raw.planes; i++) {
                // Rows are compared one at a time because libavcodec may pad its rows for
                // alignment while the raw file has none. The length is the raw row size, so
                // padding bytes never enter the comparison.
                for (int y = 0; y < raw.rows[i]; y++) {
                    ASSERT_EQ(memcmp(pic->data[i] + static_cast<ptrdiff_t>(y) * pic->linesize[i],
                                     raw.data[i] + static_cast<ptrdiff_t>(y) * raw.linesize[i], raw.linesize[i]),
                              0)
                        << "plane " << i << " row " << y;
                }
            }
            // Makes sure the expected frame lies wholly inside bgra before a pointer to it is
            // formed: for k = 4 at 320x240 that needs 5 * 307200 = 1536000 bytes.
            ASSERT_GE(s.bgra.size(), (k + 1) * 4 * c.w * c.h);
            EXPECT_EQ(qortest::bgraMismatch(f.rgbbuf, 4 * c.w, expectedPixels(s, k), 4 * c.w, c.w, c.h), "");
            free(f.rgbbuf);
        }
        // The unit went to libavcodec with zeroed padding after it.
        const AVPacket* pkt = stateOf(ctx)->pkt;
        // The packet still describes the last unit sent. Its size must leave out the padding, or
        // libavcodec would parse the zeros as stream data; the padding has to be there because its
        // bit readers may read past the end of the data.
        ASSERT_EQ(pkt->size, static_cast<int>(s.units.back().size()));
        std::vector<uint8_t> zeros(AV_INPUT_BUFFER_PADDING_SIZE, 0);
        EXPECT_EQ(memcmp(pkt->data + pkt->size, zeros.data(), zeros.size()), 0);
        VideoDestroyDecodeContext(ctx);
    }
}

// Each unit runs on a context of its own, where the exact log message is checked. Those that leave
// no picture behind also run on a shared context, which must then decode a normal stream, showing
// that a failed unit does not spoil the context.
TEST_F(H264Decode, UnitsThatGiveNoPicture) {
    TempDir dir;
    Stream s;
    H264StreamOptions opts;
    opts.frames = 2;
    ASSERT_TRUE(makeStream(dir, opts, &s));
    const std::string& first = s.units[0];
    // The first unit up to its first slice: delimiter and parameter sets only.
    size_t slice = std::string::npos;
    // Looks for the start code 00 00 01 followed by a NAL unit of type 5, an IDR slice; the type
    // is the low five bits, so 0x65 matches while 0x67 (type 7, a parameter set) does not. After a
    // four-byte start code the match falls on its second zero, so one zero byte stays at the end
    // of the prefix. The bound keeps i + 3 inside the string.
    for (size_t i = 0; i + 3 < first.size(); i++) {
        if (first[i] == 0 && first[i + 1] == 0 && first[i + 2] == 1 && (first[i + 3] & 0x1F) == 5) {
            slice = i;
            break;
        }
    }
    ASSERT_NE(slice, std::string::npos);

    // A stream with B-frames: its first picture waits for the next unit.
    TempDir dirB;
    // Needs a directory of its own, since makeStream would overwrite the files of the first
    // stream. The options are reused, so this one also has two frames.
    Stream delayed;
    opts.extraParams = "bframes=2";
    ASSERT_TRUE(makeStream(dirB, opts, &delayed));

    struct Case {
        const char* what;
        std::string unit;
        std::string message;
    };
    // On Linux -22 is EINVAL and -11 is EAGAIN, by which libavcodec says it needs more input
    // before it can give a picture. The texts are looked up in the log as they stand, including
    // the spelling of "recieve".
    const Case cases[] = {
        {"parameter sets only", first.substr(0, slice),
         "FFMPEG: avcodec_send_packet() failed with " + std::to_string(AVERROR_INVALIDDATA)},
        {"empty unit", "", "FFMPEG: avcodec_send_packet() failed with -22"},
        {"picture held back for reordering", delayed.units[0], "FFMPEG: avcodec_recieve_frame() failed with -11"},
    };
    VideoDecodeContextPtr ctx = VideoCreateDecodeContext(VIDEO_CODEC_FFMPEG, 320, 240, SUBSAMP_420);
    ASSERT_NE(ctx, nullptr);
    for (const Case& c : cases) {
        VideoDecodeContextPtr own = VideoCreateDecodeContext(VIDEO_CODEC_FFMPEG, 320, 240, SUBSAMP_420);
        // Starts capturing after the context exists, so the messages of its creation are not among
        // those searched.
        VideoLogCapture log;
        VideoDecodeFrameRec f{};
        EXPECT_EQ(VideoDecodeFrame(own, reinterpret_cast<const uint8_t*>(c.unit.data()),
                                   static_cast<uint32_t>(c.unit.size()), &f, 0),
                  VDEC_ERROR_FATAL)
            << c.what;
        EXPECT_TRUE(log.has(c.message)) << c.what << "\n" << log.dump();
        EXPECT_EQ(f.rgbbuf, nullptr) << c.what;
        VideoDestroyDecodeContext(own);
        // The same unit on the context that goes on with the stream below (a held-back
        // picture would come out there in place of the stream's own).
        if (c.unit == delayed.units[0]) continue;
        // Cleared so that nothing from the call on the other context remains. On this one only the
        // lack of success matters, as the message was checked above.
        f = {};
        EXPECT_NE(VideoDecodeFrame(ctx, reinterpret_cast<const uint8_t*>(c.unit.data()),
                                   static_cast<uint32_t>(c.unit.size()), &f, 0),
                  VDEC_SUCCESS);
        // A failed call is expected to leave rgbbuf null, and freeing null does nothing.
        free(f.rgbbuf);
    }
    // The context still decodes the stream afterwards.
    for (const std::string& u : s.units) {
        VideoDecodeFrameRec f{};
        EXPECT_EQ(VideoDecodeFrame(ctx, reinterpret_cast<const uint8_t*>(u.data()), static_cast<uint32_t>(u.size()),
                                   &f, 0),
                  VDEC_SUCCESS);
        free(f.rgbbuf);
    }
    VideoDestroyDecodeContext(ctx);
}

// libavcodec can decode this stream; the refusal comes from the conversion to RGB, as the logged
// message shows. The output record must stay empty, so that a caller has nothing to free after the
// failure.
TEST_F(H264Decode, HighBitDepthIsRefused) {
    TempDir dir;
    Stream s;
    H264StreamOptions opts;
    opts.frames = 1;
    opts.pixFmt = "yuv420p10le";
    ASSERT_TRUE(makeStream(dir, opts, &s));
    VideoDecodeContextPtr ctx = VideoCreateDecodeContext(VIDEO_CODEC_FFMPEG, 320, 240, SUBSAMP_420);
    ASSERT_NE(ctx, nullptr);
    VideoLogCapture log;
    VideoDecodeFrameRec f{};
    EXPECT_EQ(VideoDecodeFrame(ctx, reinterpret_cast<const uint8_t*>(s.units[0].data()),
                               static_cast<uint32_t>(s.units[0].size()), &f, 0),
              VDEC_ERROR_FATAL);
    EXPECT_TRUE(log.contains("yuv2rgb: unsupported pixel format")) << log.dump();
    EXPECT_EQ(f.rgbbuf, nullptr);
    EXPECT_EQ(f.rgbbufsize, 0u);
    VideoDestroyDecodeContext(ctx);
}

// Decoding into the caller's buffer, sized for the context: a picture of the
// context's size fills it; a larger one is clipped to it; a smaller one fills its
// top-left corner.  Nothing is allocated and rgbbufsize is left alone.
TEST_F(H264Decode, CallerBuffer) {
    TempDir dir;
    Stream s;
    H264StreamOptions opts;  // 320 x 240
    opts.frames = 1;
    ASSERT_TRUE(makeStream(dir, opts, &s));
    const uint8_t* unit = reinterpret_cast<const uint8_t*>(s.units[0].data());
    const uint32_t len = static_cast<uint32_t>(s.units[0].size());

    // The full picture, allocated by the decoder.
    VideoDecodeContextPtr ref = VideoCreateDecodeContext(VIDEO_CODEC_FFMPEG, 320, 240, SUBSAMP_420);
    ASSERT_NE(ref, nullptr);
    // The reference pixels belong to the test, not to the context: they are read long after ref is
    // destroyed and freed after the last case.
    VideoDecodeFrameRec full{};
    ASSERT_EQ(VideoDecodeFrame(ref, unit, len, &full, 0), VDEC_SUCCESS);
    VideoDestroyDecodeContext(ref);

    struct Case {
        int ctxW, ctxH;
        int outW, outH;
    };
    // The expected size is the smaller of context and picture on each axis. A 200x100 context
    // clips the 320x240 picture both ways, 400x300 leaves it whole, 320x90 cuts rows only and
    // 17x240 cuts columns only, at an odd width.
    const Case cases[] = {{320, 240, 320, 240}, {200, 100, 200, 100}, {400, 300, 320, 240}, {320, 90, 320, 90},
                          {17, 240, 17, 240}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ctxW) + "x" + std::to_string(c.ctxH));
        VideoDecodeContextPtr ctx = VideoCreateDecodeContext(VIDEO_CODEC_FFMPEG, c.ctxW, c.ctxH, SUBSAMP_420);
        ASSERT_NE(ctx, nullptr);
        const size_t size = 4ull * c.ctxW * c.ctxH;
        const size_t guard = 256;
        // The fill byte reveals stray writes in two places: inside the buffer but outside the
        // picture, and in the 256 guard bytes after it. For the 200x100 context the guard starts
        // at byte 80000.
        std::vector<uint8_t> buf(size + guard, 0xEE);
        VideoDecodeFrameRec f{};
        f.rgbbuf = buf.data();
        // A marker that cannot be a real size here, since 4 * width * height is a multiple of 4.
        // Finding it unchanged shows that the field was not written.
        f.rgbbufsize = 12345;
        ASSERT_EQ(VideoDecodeFrame(ctx, unit, len, &f, VDEC_FLAG_CALLER_BUFFER), VDEC_SUCCESS);
        EXPECT_EQ(f.rgbbuf, buf.data());
        EXPECT_EQ(f.rgbbufsize, 12345u);
        EXPECT_EQ(f.width, c.outW);
        EXPECT_EQ(f.height, c.outH);
        // The pitch follows the context, not the picture: with a 400-wide context a row is 1600
        // bytes, of which the picture fills 1280.
        EXPECT_EQ(f.pitch, 4 * c.ctxW);
        for (int y = 0; y < c.ctxH; y++) {
            const uint8_t* row = buf.data() + static_cast<size_t>(y) * 4 * c.ctxW;
            if (y < c.outH) {
                // The reference keeps its own row size of 4 * 320 whatever the context. Equal
                // bytes from the left edge on show that a large picture is cropped, not scaled.
                ASSERT_EQ(memcmp(row, full.rgbbuf + static_cast<size_t>(y) * 4 * 320, 4ull * c.outW), 0) << "row " << y;
            }
            // First byte of the row that must be untouched. With 400x300 that is byte 1280 in rows
            // 0 to 239 and byte 0 in rows 240 to 299; where the picture is clipped in width it
            // equals the row size and the loop checks nothing.
            const size_t from = y < c.outH ? 4ull * c.outW : 0;
            for (size_t x = from; x < 4ull * c.ctxW; x++) ASSERT_EQ(row[x], 0xEE) << "row " << y << " byte " << x;
        }
        for (size_t i = size; i < buf.size(); i++) ASSERT_EQ(buf[i], 0xEE) << "past the buffer";
        VideoDestroyDecodeContext(ctx);
    }
    free(full.rgbbuf);

    // Without a buffer there is nothing to write into.
    VideoDecodeContextPtr ctx = VideoCreateDecodeContext(VIDEO_CODEC_FFMPEG, 320, 240, SUBSAMP_420);
    // rgbbuf is null here: with the caller-buffer flag the decoder must fail and not fall back to
    // allocating a buffer.
    VideoDecodeFrameRec f{};
    EXPECT_EQ(VideoDecodeFrame(ctx, unit, len, &f, VDEC_FLAG_CALLER_BUFFER), VDEC_ERROR_FATAL);
    VideoDestroyDecodeContext(ctx);
}

// --- the hardware set-up, through a replaced device creation ---

struct DeviceCall {
    // The arguments of one device creation, copied into strings so that they outlive the call.
    // childType is empty when the option was not passed.
    AVHWDeviceType type;
    std::string device;  // "(none)" for no name
    std::string childType;
};
// The replacement is a plain function with no pointer to the test, so it records here.
// H264Hardware::SetUp empties the list before each test.
std::vector<DeviceCall> deviceCalls;
bool deviceSucceeds = false;

// Stands in for av_hwdevice_ctx_create and has its signature. It notes each request and then,
// unless deviceSucceeds is set, reports that there is no such device, so a test can check what was
// asked for without any hardware.
int recordDeviceCreate(AVBufferRef** ref, AVHWDeviceType type, const char* device, AVDictionary* opts, int) {
    const AVDictionaryEntry* e = av_dict_get(opts, "child_device_type", nullptr, 0);
    deviceCalls.push_back({type, device ? device : "(none)", e ? e->value : ""});
    if (!deviceSucceeds) return AVERROR(ENODEV);
    // A device record of the type, not opened: enough for set-up, not for decoding.
    *ref = av_hwdevice_ctx_alloc(type);
    // The allocation gives null when memory runs out or when libavutil was built without this
    // type; both are reported as ENOMEM. On success the reference belongs to the caller.
    return *ref ? 0 : AVERROR(ENOMEM);
}

// The first H.264 hardware configuration that works through a device context.
const AVCodecHWConfig* firstDeviceConfig(AVHWDeviceType type = AV_HWDEVICE_TYPE_NONE) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    // The loop ends because avcodec_get_hw_config returns null past the last entry. Entries that
    // offer only other methods are skipped, as a device created beforehand would be of no use to
    // them. The default type matches any device.
    for (int i = 0;; i++) {
        const AVCodecHWConfig* cfg = avcodec_get_hw_config(codec, i);
        if (!cfg) return nullptr;
        if ((cfg->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX) &&
            (type == AV_HWDEVICE_TYPE_NONE || cfg->device_type == type)) {
            return cfg;
        }
    }
}

// Puts recordDeviceCreate in place of the real creation for each test and makes it fail unless the
// test sets deviceSucceeds, so the choice of device can be checked on a machine that has none.
class H264Hardware : public qortest::VideoGlobalsTest {
protected:
    void SetUp() override {
        VideoGlobalsTest::SetUp();
        deviceCalls.clear();
        deviceSucceeds = false;
        ffmpeg_hw_calls.device_create = recordDeviceCreate;
    }
};

// A hardware type is named, yet the chroma format alone must lead to software. The empty call list
// shows that the device was not even tried, as opposed to tried and given up.
TEST_F(H264Hardware, FourFourFourUsesSoftware) {
    VideoCodecSetStringOption(VIDEO_STRING_OPTION_DECODER_HWTYPE, "cuda");
    VideoLogCapture log;
    VideoDecodeContextPtr ctx = VideoCreateDecodeContext(VIDEO_CODEC_FFMPEG, 320, 240, SUBSAMP_444);
    ASSERT_NE(ctx, nullptr);
    EXPECT_TRUE(deviceCalls.empty());
    EXPECT_FALSE(FFmpeg_isHardwareContext(ctx));
    EXPECT_TRUE(log.has("FFMPEG: FFmpeg_CreateDecodeContext: chose codec h264 (nohw)")) << log.dump();
    VideoDestroyDecodeContext(ctx);
}

// The expected device is read from the same libavcodec, so the test fits builds with different
// hardware support. One recorded call and a null context show that after a failure neither the
// next device nor software is tried.
TEST_F(H264Hardware, AutoTakesTheFirstDeviceConfiguration) {
    const AVCodecHWConfig* cfg = firstDeviceConfig();
    if (!cfg) GTEST_SKIP() << "this libavcodec has no H.264 hardware configuration";
    const std::string name = av_hwdevice_get_type_name(cfg->device_type);
    VideoCodecSetStringOption(VIDEO_STRING_OPTION_DECODER_HWTYPE, "auto");
    VideoLogCapture log;
    EXPECT_EQ(VideoCreateDecodeContext(VIDEO_CODEC_FFMPEG, 1920, 1080, SUBSAMP_420), nullptr);
    ASSERT_EQ(deviceCalls.size(), 1u);
    EXPECT_EQ(deviceCalls[0].type, cfg->device_type);
    EXPECT_EQ(deviceCalls[0].device, "(none)");
    EXPECT_FALSE(log.contains("unavailable")) << log.dump();
    EXPECT_TRUE(log.has("FFMPEG: Selected hwaccel type: " + name + ", pixfmt: " + av_get_pix_fmt_name(cfg->pix_fmt)))
        << log.dump();
    EXPECT_TRUE(log.has("FFMPEG: av_hwdevice_ctx_create(" + name + ") failed.")) << log.dump();
}

TEST_F(H264Hardware, UnknownNameFallsBackToTheFirstType) {
    const AVHWDeviceType first = av_hwdevice_iterate_types(AV_HWDEVICE_TYPE_NONE);
    if (first == AV_HWDEVICE_TYPE_NONE) GTEST_SKIP() << "this libavutil has no device types";
    VideoCodecSetStringOption(VIDEO_STRING_OPTION_DECODER_HWTYPE, "bogus");
    ASSERT_EQ(VideoCodecGetOption(VIDEO_OPTION_HARDWARE_TYPE), VIDEO_HWTYPE_UNKNOWN);
    VideoLogCapture log;
    EXPECT_EQ(VideoCreateDecodeContext(VIDEO_CODEC_FFMPEG, 1920, 1080, SUBSAMP_420), nullptr);

    // The warning, the list header, then one line per type, in libavutil's order.
    std::vector<std::string> want = {"[Video] FFMPEG: Specified hwaccel type is unavailable: bogus",
                                     "[Video] FFMPEG: Available types:"};
    // Starting from AV_HWDEVICE_TYPE_NONE gives the first type and reaching it again ends the
    // list. The newline is part of the expected text of these lines, unlike the two before them.
    for (AVHWDeviceType t = first; t != AV_HWDEVICE_TYPE_NONE; t = av_hwdevice_iterate_types(t)) {
        want.push_back(std::string("[Video] \t") + av_hwdevice_get_type_name(t) + "\n");
    }
    // Guards the indexing below. Further lines may follow the list, so the count is a lower bound.
    ASSERT_GE(log.lines().size(), want.size()) << log.dump();
    for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(log.lines()[i].text, want[i]);
    EXPECT_EQ(log.lines()[0].level, KPZ_LOG_WARNING);
    EXPECT_EQ(log.lines()[1].level, KPZ_LOG_INFO);

    // What follows the warning depends on the build: if the first type can decode H.264 one device
    // is requested, otherwise the attempt ends with a message and no request.
    if (firstDeviceConfig(first)) {
        ASSERT_EQ(deviceCalls.size(), 1u);
        EXPECT_EQ(deviceCalls[0].type, first);
    } else {
        EXPECT_TRUE(deviceCalls.empty());
        EXPECT_TRUE(log.has("FFMPEG: No hardware config available for AV_CODEC_ID_H264.")) << log.dump();
    }
}

TEST_F(H264Hardware, TypesWithoutAnH264Configuration) {
    for (const char* name : {"dxva2", "d3d11va", "vulkan"}) {
        const AVHWDeviceType type = av_hwdevice_find_type_by_name(name);
        // Which of these types can decode H.264 depends on the libavcodec build; those that can
        // would request a device and do not belong in this test.
        if (type != AV_HWDEVICE_TYPE_NONE && firstDeviceConfig(type)) continue;  // decodes there
        SCOPED_TRACE(name);
        VideoCodecSetStringOption(VIDEO_STRING_OPTION_DECODER_HWTYPE, name);
        VideoLogCapture log;
        // SetUp runs once per test, not per turn of the loop, so calls from an earlier name have
        // to be dropped here.
        deviceCalls.clear();
        EXPECT_EQ(VideoCreateDecodeContext(VIDEO_CODEC_FFMPEG, 1920, 1080, SUBSAMP_420), nullptr);
        EXPECT_TRUE(deviceCalls.empty());
        if (type != AV_HWDEVICE_TYPE_NONE) {
            EXPECT_FALSE(log.contains("unavailable")) << log.dump();
            EXPECT_TRUE(log.has("FFMPEG: No hardware config available for AV_CODEC_ID_H264.")) << log.dump();
        }
    }
}

// QSV goes through a decoder of its own, h264_qsv. An empty device name is expected to turn into
// "hw_any", while a given one is passed on as it is; the path is never opened, because the
// replaced creation just records it.
TEST_F(H264Hardware, QsvUsesItsOwnDecoderAndDevice) {
    if (!avcodec_find_decoder_by_name("h264_qsv")) GTEST_SKIP() << "no h264_qsv decoder in this libavcodec";
    struct Case {
        const char* device;
        const char* expect;
    };
    const Case cases[] = {{"", "hw_any"}, {"/dev/dri/card9", "/dev/dri/card9"}};
    for (const Case& c : cases) {
        VideoCodecSetStringOption(VIDEO_STRING_OPTION_DECODER_HWTYPE, "qsv");
        VideoCodecSetStringOption(VIDEO_STRING_OPTION_DECODER_DEVICE, c.device);
        VideoLogCapture log;
        deviceCalls.clear();
        EXPECT_EQ(VideoCreateDecodeContext(VIDEO_CODEC_FFMPEG, 1920, 1080, SUBSAMP_420), nullptr);
        ASSERT_EQ(deviceCalls.size(), 1u);
        EXPECT_EQ(deviceCalls[0].type, AV_HWDEVICE_TYPE_QSV);
        EXPECT_EQ(deviceCalls[0].device, c.expect);
        EXPECT_EQ(deviceCalls[0].childType, "d3d11va");
        EXPECT_TRUE(log.has("FFMPEG: Selected hwaccel type: qsv, pixfmt: qsv")) << log.dump();
        EXPECT_TRUE(log.has("FFMPEG: av_hwdevice_ctx_create(qsv) failed.")) << log.dump();
    }
}

// The device record is allocated but not initialised, so the test stops at the set-up: it inspects
// the links between codec context, decoder state and device, and sends no unit.
TEST_F(H264Hardware, OpenedDeviceIsSharedWithTheCodec) {
    const AVCodecHWConfig* cfg = firstDeviceConfig(AV_HWDEVICE_TYPE_CUDA);
    if (!cfg) GTEST_SKIP() << "no CUDA configuration for H.264 in this libavcodec";
    deviceSucceeds = true;
    VideoCodecSetStringOption(VIDEO_STRING_OPTION_DECODER_HWTYPE, "cuda");
    VideoCodecSetStringOption(VIDEO_STRING_OPTION_DECODER_DEVICE, "1");
    VideoLogCapture log;
    VideoDecodeContextPtr ctx = VideoCreateDecodeContext(VIDEO_CODEC_FFMPEG, 1920, 1080, SUBSAMP_420);
    ASSERT_NE(ctx, nullptr) << log.dump();
    ASSERT_EQ(deviceCalls.size(), 1u);
    EXPECT_EQ(deviceCalls[0].device, "1");
    EXPECT_TRUE(FFmpeg_isHardwareContext(ctx));
    vc_ffmpeg_decode* s = stateOf(ctx);
    EXPECT_EQ(s->type, AV_HWDEVICE_TYPE_CUDA);
    EXPECT_EQ(s->hw_pix_fmt, cfg->pix_fmt);
    EXPECT_NE(s->sysmemframe, nullptr);
    EXPECT_EQ(s->ctx->get_format, getHwFormat);
    // libavcodec hands a callback such as getHwFormat just the codec context; opaque leads from
    // there back to the decoder state.
    EXPECT_EQ(s->ctx->opaque, s);
    EXPECT_EQ(s->ctx->max_pixels, static_cast<int64_t>(tightMaxPixels));
    ASSERT_NE(s->ctx->hw_device_ctx, nullptr);
    // Two separate references to one device, hence the comparison of data and not of the
    // references themselves. The count of 2 is one for the state and one for the codec context,
    // each to be released by its holder.
    EXPECT_EQ(s->ctx->hw_device_ctx->data, s->hw_device_ref->data);
    EXPECT_EQ(av_buffer_get_ref_count(s->hw_device_ref), 2);
    EXPECT_TRUE(log.has("FFMPEG: FFmpeg_CreateDecodeContext: chose codec h264 (cuda)")) << log.dump();

    // getHwFormat picks the device's format out of what the stream offers.
    const AVPixelFormat withHw[] = {AV_PIX_FMT_VAAPI, cfg->pix_fmt, AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};
    const AVPixelFormat without[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};
    // The device format stands second in the list, so it must be found by value and not by
    // position. Without it the answer is AV_PIX_FMT_NONE, not the software format that is on
    // offer.
    EXPECT_EQ(getHwFormat(s->ctx, withHw), cfg->pix_fmt);
    EXPECT_EQ(getHwFormat(s->ctx, without), AV_PIX_FMT_NONE);
    // Releases the state and clears the handle but leaves ctx itself, which is read on the next
    // line and destroyed last. From here on s must not be used.
    FFmpeg_DestroyDecodeContext(ctx);
    EXPECT_EQ(ctx->handle, nullptr);
    FFmpeg_DestroyDecodeContext(ctx);  // a second time finds nothing to release
    VideoDestroyDecodeContext(ctx);
}

// --- pictures copied out of a device ---
//
// A software context stands in for a device: its pictures are marked as device
// pictures (hw_pix_fmt is their own format and each carries a frames reference),
// and the replaced transfer calls offer a list of formats and convert the picture
// into the one asked for.

std::vector<AVPixelFormat> offered;
// Makes offerFormats fail, as a device that cannot list its formats would.
bool offerFails = false;
// A negative value is returned by transferOut as its error, before it touches the destination;
// otherwise the picture is converted.
int transferResult = 0;
// The destination format at the latest transfer. AV_PIX_FMT_NONE means that the decoder left the
// choice to the device.
AVPixelFormat asked = AV_PIX_FMT_NONE;

// Follows the contract of av_hwframe_transfer_get_formats: the list comes from libavutil's
// allocator, ends with AV_PIX_FMT_NONE and is the caller's to free. The checks are EXPECT because
// ASSERT cannot be used in a function that returns a value.
int offerFormats(AVBufferRef* frames, AVHWFrameTransferDirection dir, AVPixelFormat** out, int) {
    EXPECT_NE(frames, nullptr);
    EXPECT_EQ(dir, AV_HWFRAME_TRANSFER_DIRECTION_FROM);
    if (offerFails) return AVERROR(ENOSYS);
    *out = static_cast<AVPixelFormat*>(av_malloc_array(offered.size() + 1, sizeof(AVPixelFormat)));
    for (size_t i = 0; i < offered.size(); i++) (*out)[i] = offered[i];
    (*out)[offered.size()] = AV_PIX_FMT_NONE;
    return 0;
}

// Converts a 4:2:0 picture into fmt (the device's own choice, the first offered,
// when fmt is none).
int transferOut(AVFrame* dst, const AVFrame* src, int) {
    // Noted before the error return, so the request is known even when the transfer is made to
    // fail.
    asked = static_cast<AVPixelFormat>(dst->format);
    if (transferResult < 0) return transferResult;
    const AVPixelFormat fmt = asked != AV_PIX_FMT_NONE ? asked : offered.at(0);
    // av_frame_get_buffer works out the planes from format, width and height, so all three must be
    // set before it is called.
    dst->format = fmt;
    dst->width = src->width;
    dst->height = src->height;
    if (av_frame_get_buffer(dst, 0) < 0) return AVERROR(ENOMEM);
    const int w = src->width, h = src->height;
    if (fmt == AV_PIX_FMT_YUV420P) {
        // (av_frame_copy would call the transfer itself: src carries a frames reference.)
        av_image_copy(dst->data, dst->linesize, const_cast<const uint8_t**>(src->data), src->linesize,
                      AV_PIX_FMT_YUV420P, w, h);
        return 0;
    }
    if (fmt == AV_PIX_FMT_NV12) {
        av_image_copy_plane(dst->data[0], dst->linesize[0], src->data[0], src->linesize[0], w, h);
        // NV12 keeps U and V as pairs in one plane: the sample at x = 3 goes to bytes 6 and 7 of
        // its row. Halves round up, so an odd width or height keeps its last chroma sample.
        for (int y = 0; y < (h + 1) / 2; y++) {
            for (int x = 0; x < (w + 1) / 2; x++) {
                dst->data[1][y * dst->linesize[1] + 2 * x] = src->data[1][y * src->linesize[1] + x];
                dst->data[1][y * dst->linesize[1] + 2 * x + 1] = src->data[2][y * src->linesize[2] + x];
            }
        }
        return 0;
    }
    // Packed: TurboJPEG's pixels, in the byte order of fmt, alpha 0.
    std::vector<uint8_t> bgra(static_cast<size_t>(w) * h * 4);
    const unsigned char* planes[3] = {src->data[0], src->data[1], src->data[2]};
    int strides[3] = {src->linesize[0], src->linesize[1], src->linesize[2]};
    tjhandle tj = tjInitDecompress();
    tjDecodeYUVPlanes(tj, planes, strides, TJSAMP_420, bgra.data(), w, w * 4, h, TJPF_BGRA, 0);
    tjDestroy(tj);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            const uint8_t* p = &bgra[(static_cast<size_t>(y) * w + x) * 4];
            uint8_t* d = dst->data[0] + y * dst->linesize[0] + x * 4;
            // p holds B, G, R. With 10, 20, 30 an ARGB pixel becomes 0, 30, 20, 10, and the other
            // branch, meant for BGRA, writes 10, 20, 30, 0.
            if (fmt == AV_PIX_FMT_ARGB) {
                d[0] = 0, d[1] = p[2], d[2] = p[1], d[3] = p[0];
            } else {
                d[0] = p[0], d[1] = p[1], d[2] = p[2], d[3] = 0;
            }
        }
    }
    return 0;
}

// Gives libavcodec ordinary memory for the picture and adds a 16-byte buffer as its frames
// reference. That buffer is a mark and no real frames context, so libavutil's own transfer
// functions must not be let loose on such a picture.
int deviceBuffers(AVCodecContext* c, AVFrame* f, int flags) {
    int r = avcodec_default_get_buffer2(c, f, flags);
    if (r >= 0) f->hw_frames_ctx = av_buffer_alloc(16);
    return r;
}

// Decodes the stream once with an ordinary context to get the pixels in want_, then lets the tests
// decode the same units through contexts that imitate a device. Both routes must end in the same
// bytes.
class H264Transfer : public qortest::VideoGlobalsTest {
protected:
    void SetUp() override {
        VideoGlobalsTest::SetUp();
        ffmpeg_hw_calls.transfer_get_formats = offerFormats;
        ffmpeg_hw_calls.transfer_data = transferOut;
        offerFails = false;
        transferResult = 0;
        asked = AV_PIX_FMT_NONE;
        H264StreamOptions opts;
        opts.frames = 3;
        // A fatal failure here leaves SetUp, and GoogleTest then skips the test body, so the tests
        // can rely on stream_ and want_ being filled.
        ASSERT_TRUE(makeStream(dir_, opts, &stream_));
        // What software decoding gives for each unit.
        VideoDecodeContextPtr ctx = VideoCreateDecodeContext(VIDEO_CODEC_FFMPEG, 320, 240, SUBSAMP_420);
        ASSERT_NE(ctx, nullptr);
        for (const std::string& u : stream_.units) {
            VideoDecodeFrameRec f{};
            ASSERT_EQ(decode(ctx, u, &f), VDEC_SUCCESS);
            want_.emplace_back(f.rgbbuf, f.rgbbuf + f.rgbbufsize);
            free(f.rgbbuf);
        }
        VideoDestroyDecodeContext(ctx);
    }

    // Passes flags 0, so after a success f->rgbbuf is an allocated buffer that the caller of this
    // helper has to free.
    static VDEC_RESULT decode(VideoDecodeContextPtr ctx, const std::string& u, VideoDecodeFrameRec* f) {
        return VideoDecodeFrame(ctx, reinterpret_cast<const uint8_t*>(u.data()), static_cast<uint32_t>(u.size()), f, 0);
    }

    // A context whose pictures look like device pictures.
    static VideoDecodeContextPtr deviceLikeContext(bool withSysmem) {
        VideoDecodeContextPtr ctx = VideoCreateDecodeContext(VIDEO_CODEC_FFMPEG, 320, 240, SUBSAMP_420);
        if (!ctx) return nullptr;
        vc_ffmpeg_decode* s = stateOf(ctx);
        // yuv420p is what the test stream decodes to, so its pictures match the device format and
        // take the copy-out path. The buffer callback is set before the first unit is sent, so
        // that the pictures carry a frames reference from the start.
        s->hw_pix_fmt = AV_PIX_FMT_YUV420P;
        s->ctx->get_buffer2 = deviceBuffers;
        // Left out on request, to reach the failure for a missing system memory frame.
        if (withSysmem) s->sysmemframe = av_frame_alloc();
        return ctx;
    }

    TempDir dir_;
    Stream stream_;
    // want_[k] holds the pixels of unit k, 4 * 320 * 240 = 307200 bytes each.
    std::vector<std::vector<uint8_t>> want_;
};

TEST_F(H264Transfer, PicksTheLastDirectFormat) {
    struct Case {
        std::vector<AVPixelFormat> offer;
        bool fails;
        AVPixelFormat ask;  // none: the device chooses (the first offered)
        bool checkPixels;   // NV12 pictures go to a converter of their own
    };
    // NV12, ARGB and BGRA are the formats asked for by name, and the last of them in the list
    // wins: NV12 then ARGB gives ARGB, the reverse order gives NV12. YUV420P and P010LE do not
    // count, so BGRA is kept when YUV420P follows it. With none of the three, or no list at all,
    // the device chooses.
    const Case cases[] = {
        {{AV_PIX_FMT_NV12, AV_PIX_FMT_ARGB}, false, AV_PIX_FMT_ARGB, true},
        {{AV_PIX_FMT_ARGB, AV_PIX_FMT_NV12}, false, AV_PIX_FMT_NV12, false},
        {{AV_PIX_FMT_BGRA, AV_PIX_FMT_YUV420P}, false, AV_PIX_FMT_BGRA, true},
        {{AV_PIX_FMT_YUV420P, AV_PIX_FMT_P010LE}, false, AV_PIX_FMT_NONE, true},
        {{AV_PIX_FMT_YUV420P}, true, AV_PIX_FMT_NONE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(av_get_pix_fmt_name(c.offer[0]));
        offered = c.offer;
        offerFails = c.fails;
        VideoDecodeContextPtr ctx = deviceLikeContext(true);
        ASSERT_NE(ctx, nullptr);
        for (size_t k = 0; k < stream_.units.size(); k++) {
            VideoLogCapture log;
            VideoDecodeFrameRec f{};
            VDEC_RESULT r = decode(ctx, stream_.units[k], &f);
            EXPECT_EQ(asked, c.ask);
            if (!c.fails) {
                // The number in the message is the position in the offered list, so the lines also
                // show that the order was kept.
                for (size_t i = 0; i < c.offer.size(); i++) {
                    EXPECT_TRUE(log.has("FFMPEG: av_hwframe_transfer_get_formats[" + std::to_string(i) +
                                        "]: " + av_get_pix_fmt_name(c.offer[i])))
                        << log.dump();
                }
            }
            if (c.checkPixels) {
                ASSERT_EQ(r, VDEC_SUCCESS) << log.dump();
                ASSERT_EQ(f.rgbbufsize, want_[k].size());
                EXPECT_EQ(memcmp(f.rgbbuf, want_[k].data(), want_[k].size()), 0) << "unit " << k;
                // transferOut does not set the colour range, so it must come from the decoder.
                // Without it the conversion could take limited range samples for full range ones,
                // or the reverse.
                EXPECT_EQ(stateOf(ctx)->sysmemframe->color_range, stateOf(ctx)->frame->color_range);
            }
            free(f.rgbbuf);
        }
        VideoDestroyDecodeContext(ctx);
    }
}

// Two ways for the copy out of a device to fail: no system memory frame to copy into, and an error
// from the transfer itself. Each uses a fresh context and must leave the output record without a
// buffer.
TEST_F(H264Transfer, Failures) {
    offered = {AV_PIX_FMT_YUV420P};
    {
        VideoDecodeContextPtr ctx = deviceLikeContext(false);
        VideoLogCapture log;
        VideoDecodeFrameRec f{};
        EXPECT_EQ(decode(ctx, stream_.units[0], &f), VDEC_ERROR_FATAL);
        EXPECT_TRUE(log.has("FFMPEG: FFmpeg_DecodeFrame: invalid hardware buffers.")) << log.dump();
        EXPECT_EQ(f.rgbbuf, nullptr);
        VideoDestroyDecodeContext(ctx);
    }
    {
        // Stays set for the rest of the test; SetUp puts it back to 0 before the next one.
        transferResult = AVERROR(EIO);
        VideoDecodeContextPtr ctx = deviceLikeContext(true);
        VideoLogCapture log;
        VideoDecodeFrameRec f{};
        EXPECT_EQ(decode(ctx, stream_.units[0], &f), VDEC_ERROR_FATAL);
        EXPECT_TRUE(log.contains("av_hwframe_transfer_data() failed")) << log.dump();
        EXPECT_EQ(f.rgbbuf, nullptr);
        VideoDestroyDecodeContext(ctx);
    }
}

}  // namespace

// The decode framework: which implementation a context gets, the hardware-failure
// budget and the switch to software, start-up with and without the probe.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cctype>
#include <string>
#include <vector>

#include "media/video_fixture.h"
#include "media/video_log_capture.h"

using qortest::VideoLogCapture;

namespace {

// --- implementation choice, with stand-in implementations that record their calls ---

struct CreateCall {
    // `impl` is the implementation that ran and `requested` the type the caller asked for. They
    // differ when a request is served by another codec number, as when 10 is served by 11.
    uint8_t impl;
    uint8_t requested;
    uint16_t width, height;
    SubSamp subsamp;
};
std::vector<CreateCall> createCalls;
bool createFails = false;

// The template argument gives otherwise equal functions an identity. It is recorded in the call
// list and stored in the handle, so a test can tell which one made a context. The call is recorded
// before the failure check, so failed attempts count too.
template <uint8_t Impl>
void* fakeCreate(uint8_t type, uint16_t w, uint16_t h, SubSamp sub) {
    createCalls.push_back({Impl, type, w, h, sub});
    return createFails ? nullptr : new int(Impl);
}
bool fakeDecode(VideoDecodeContextPtr, const uint8_t*, uint32_t, VideoDecodeFramePtr, uint32_t) { return true; }
// Deletes the int that fakeCreate allocated, so the cast must match that type. Clearing the handle
// leaves no dangling pointer in the context.
void fakeDestroy(VideoDecodeContextPtr ctx) {
    delete static_cast<int*>(ctx->handle);
    ctx->handle = nullptr;
}

const vc_decode_funcs fake1 = {fakeCreate<1>, fakeDecode, fakeDestroy, nullptr};
const vc_decode_funcs fake4 = {fakeCreate<4>, fakeDecode, fakeDestroy, nullptr};
const vc_decode_funcs fake11 = {fakeCreate<11>, fakeDecode, fakeDestroy, nullptr};
const vc_decode_funcs fake14 = {fakeCreate<14>, fakeDecode, fakeDestroy, nullptr};
const vc_decode_funcs fake15 = {fakeCreate<15>, fakeDecode, fakeDestroy, nullptr};

class VideoContextChoice : public qortest::VideoGlobalsTest {
protected:
    // The call list and the failure switch are globals shared by the tests, so they are reset
    // here. Slot 15 is not filled, because MissingImplementationsAndFailingStarts installs that
    // one itself.
    void SetUp() override {
        VideoGlobalsTest::SetUp();
        createCalls.clear();
        createFails = false;
        video_decode_impls[1] = &fake1;
        video_decode_impls[4] = &fake4;
        video_decode_impls[11] = &fake11;
        video_decode_impls[14] = &fake14;
    }
};

TEST_F(VideoContextChoice, CandidatesByCapabilities) {
    const uint32_t both = VIDEO_CAP_SOFTWARE_H264_DECODE | VIDEO_CAP_SOFTWARE_AV1_DECODE;
    struct Case {
        uint32_t caps;
        uint8_t requested;
        int chosen;  // -1: no context
    };
    // Types 2, 3, 6, 7, 10, 11 and 12 lead to 11 and need capability 0x8; types 13 to 17 lead to
    // 14 and need 0x200000. Types 1 and 4 are served by their own implementation even with no
    // capabilities set. The remaining numbers, such as 0, 5 and 255, give no context.
    const Case cases[] = {
        {both, 10, 11},  {both, 17, 14},  {both, 2, 11},    {both, 3, 11},   {both, 6, 11},   {both, 7, 11},
        {both, 11, 11},  {both, 12, 11},  {both, 13, 14},   {both, 14, 14},  {both, 15, 14},  {both, 16, 14},
        {both, 1, 1},    {both, 4, 4},    {both, 8, -1},    {both, 9, -1},   {both, 0, -1},   {both, 5, -1},
        {both, 18, -1},  {both, 255, -1}, {0x8, 17, -1},    {0x8, 13, -1},   {0x8, 10, 11},   {0x8, 1, 1},
        {0x200000, 10, -1}, {0x200000, 17, 14}, {0x200000, 4, 4}, {0, 11, -1},  {0, 14, -1},  {0, 1, 1},
        {0, 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("caps " + std::to_string(c.caps) + " type " + std::to_string(c.requested));
        capabilities = c.caps;
        // Emptied per case, because the checks below expect exactly one call, or none, and read
        // entry 0.
        createCalls.clear();
        VideoLogCapture log;
        VideoDecodeContextPtr ctx = VideoCreateDecodeContext(c.requested, 640, 360, SUBSAMP_422);
        if (c.chosen < 0) {
            EXPECT_EQ(ctx, nullptr);
            // A refused type is turned down before an implementation is tried, and it leaves
            // exactly one error line.
            EXPECT_TRUE(createCalls.empty());
            ASSERT_EQ(log.lines().size(), 1u) << log.dump();
            EXPECT_EQ(log.lines()[0].text,
                      "[Video] Video Codec Decode context creation invalid type " + std::to_string(c.requested));
            EXPECT_EQ(log.lines()[0].level, KPZ_LOG_ERROR);
            continue;
        }
        ASSERT_NE(ctx, nullptr);
        EXPECT_EQ(ctx->codec_type, c.chosen);
        EXPECT_EQ(ctx->width, 640);
        EXPECT_EQ(ctx->height, 360);
        // The int behind the handle comes from the implementation itself, so this check ties the
        // stored codec type to the code that really ran.
        EXPECT_EQ(*static_cast<int*>(ctx->handle), c.chosen);
        ASSERT_EQ(createCalls.size(), 1u);
        EXPECT_EQ(createCalls[0].impl, c.chosen);
        EXPECT_EQ(createCalls[0].requested, c.requested);  // the implementation sees the type asked for
        EXPECT_EQ(createCalls[0].width, 640);
        EXPECT_EQ(createCalls[0].height, 360);
        EXPECT_EQ(createCalls[0].subsamp, SUBSAMP_422);
        EXPECT_TRUE(log.lines().empty()) << log.dump();
        VideoDestroyDecodeContext(ctx);
    }
}

TEST_F(VideoContextChoice, MissingImplementationsAndFailingStarts) {
    // A candidate without an implementation is passed over.
    video_decode_impls[14] = nullptr;
    VideoLogCapture log;
    EXPECT_EQ(VideoCreateDecodeContext(VIDEO_CODEC_AUTO_AV1, 64, 64, SUBSAMP_420), nullptr);
    EXPECT_TRUE(log.has("Video Codec Decode context creation invalid type 17"));
    // An implementation is only used where the capability set allows it.
    video_decode_impls[15] = &fake15;
    // Slot 15 is now filled, but the request still gives nothing: its capability is not set, and
    // slot 14, the software choice for this type, was emptied above. The empty call list shows
    // that fake15 was not tried.
    EXPECT_EQ(VideoCreateDecodeContext(VIDEO_CODEC_AMF_AV1, 64, 64, SUBSAMP_420), nullptr);
    EXPECT_TRUE(createCalls.empty());

    // An implementation that cannot start gives no context (and leaks nothing).
    createFails = true;
    log.clear();
    EXPECT_EQ(VideoCreateDecodeContext(VIDEO_CODEC_FFMPEG, 64, 64, SUBSAMP_420), nullptr);
    // One call means that no other candidate is tried after a failed start. Unlike an invalid
    // type, this failure adds no line to the log.
    EXPECT_EQ(createCalls.size(), 1u);
    EXPECT_TRUE(log.lines().empty()) << log.dump();

    // Null is accepted by both calls: destroying does nothing visible, and decoding reports a
    // fatal error.
    VideoDestroyDecodeContext(nullptr);
    EXPECT_EQ(VideoDecodeFrame(nullptr, nullptr, 0, nullptr, 0), VDEC_ERROR_FATAL);
}

// --- the hardware-failure budget ---
//
// A libavcodec software context with a device reference attached counts as a
// hardware context; an empty unit makes every decode fail.

class VideoFailureBudget : public qortest::VideoGlobalsTest {
protected:
    // The reference is attached after creation, so the context has to be made while the options
    // select software. The 16 bytes are no real device; their presence alone makes the context
    // count as hardware. A null context is passed on for the caller to check.
    VideoDecodeContextPtr hardwareLikeContext() {
        VideoDecodeContextPtr ctx = VideoCreateDecodeContext(VIDEO_CODEC_FFMPEG, 320, 240, SUBSAMP_420);
        if (ctx) static_cast<vc_ffmpeg_decode*>(ctx->handle)->hw_device_ref = av_buffer_alloc(16);
        return ctx;
    }
    // The size is 0, yet the pointer refers to a real byte, so the failure comes from the empty
    // unit and not from a null pointer.
    static VDEC_RESULT failOnce(VideoDecodeContextPtr ctx) {
        VideoDecodeFrameRec f{};
        static const uint8_t none[1] = {0};
        return VideoDecodeFrame(ctx, none, 0, &f, 0);
    }
};

TEST_F(VideoFailureBudget, CountsDownThenForcesSoftware) {
    struct Case {
        int32_t limit;
        std::vector<int> results;  // the results of consecutive failing decodes
        int switchAt;              // index of the failure that switches to software, -1 none
    };
    // Result 1 is retry and 2 is fatal. With a limit of 5, failures 0 to 4 give retry, and the one
    // at index 4 uses up the budget and switches to software while still returning retry; index 5
    // is then fatal. A limit of 0 or below is fatal at once and does not switch.
    const Case cases[] = {
        {5, {1, 1, 1, 1, 1, 2, 2}, 4},
        {1, {1, 2, 2}, 0},
        {0, {2, 2}, -1},
        {-3, {2}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("limit " + std::to_string(c.limit));
        // The order matters: "nohw" has to be set while the context is created, and "cuda" after
        // it, because failures are counted only while a hardware type is configured.
        VideoCodecSetStringOption(VIDEO_STRING_OPTION_DECODER_HWTYPE, "nohw");  // create in software
        VideoDecodeContextPtr ctx = hardwareLikeContext();
        ASSERT_NE(ctx, nullptr);
        ASSERT_TRUE(FFmpeg_isHardwareContext(ctx));
        VideoCodecSetStringOption(VIDEO_STRING_OPTION_DECODER_HWTYPE, "cuda");
        VideoCodecSetOption(VIDEO_OPTION_HARDWARE_FAILURE_LIMIT, c.limit);
        VideoLogCapture log;
        for (size_t i = 0; i < c.results.size(); i++) {
            EXPECT_EQ(failOnce(ctx), c.results[i]) << "failure " << i;
            const bool switched = c.switchAt >= 0 && static_cast<int>(i) >= c.switchAt;
            // The integer option and the string must change together: 3 with "cuda" before the
            // switch, 0 with "nohw" from the switch on.
            EXPECT_EQ(VideoCodecGetOption(VIDEO_OPTION_HARDWARE_TYPE), switched ? 0 : 3) << "failure " << i;
            EXPECT_STREQ(VideoCodecGetStringOption(VIDEO_STRING_OPTION_DECODER_HWTYPE), switched ? "nohw" : "cuda");
            // The expected count stays 1 for the failures after the switch, so the message must
            // not be repeated.
            EXPECT_EQ(log.count("Forcing software video decoder because of hardware decoder errors."), switched ? 1 : 0)
                << "failure " << i;
        }
        if (c.switchAt >= 0) {
            EXPECT_EQ(VideoCodecGetOption(VIDEO_OPTION_HARDWARE_FAILURE_LIMIT), 0);
            for (const auto& l : log.lines()) {
                if (l.text.find("Forcing") != std::string::npos) {
                    EXPECT_EQ(l.level, KPZ_LOG_WARNING);
                }
            }
        }
        VideoDestroyDecodeContext(ctx);
    }
}

TEST_F(VideoFailureBudget, OnlyHardwareContextsCount) {
    VideoCodecSetOption(VIDEO_OPTION_HARDWARE_FAILURE_LIMIT, 5);
    // Software context while a hardware type is configured: fatal at once.
    VideoDecodeContextPtr soft = VideoCreateDecodeContext(VIDEO_CODEC_FFMPEG, 320, 240, SUBSAMP_444);
    ASSERT_NE(soft, nullptr);
    // Changing the configured type later does not turn an existing context into a hardware one.
    // The context itself decides, so its failure leaves the budget at 5.
    VideoCodecSetStringOption(VIDEO_STRING_OPTION_DECODER_HWTYPE, "cuda");
    EXPECT_EQ(failOnce(soft), VDEC_ERROR_FATAL);
    EXPECT_EQ(VideoCodecGetOption(VIDEO_OPTION_HARDWARE_FAILURE_LIMIT), 5);
    VideoDestroyDecodeContext(soft);

    // Hardware context once the configured type is nohw: fatal, budget untouched.
    VideoCodecSetStringOption(VIDEO_STRING_OPTION_DECODER_HWTYPE, "nohw");
    // The reverse of the case above: the context counts as hardware, but the configured type is
    // software. Both conditions are needed before a failure is counted.
    VideoDecodeContextPtr hw = hardwareLikeContext();
    ASSERT_NE(hw, nullptr);
    EXPECT_EQ(failOnce(hw), VDEC_ERROR_FATAL);
    EXPECT_EQ(VideoCodecGetOption(VIDEO_OPTION_HARDWARE_FAILURE_LIMIT), 5);
    VideoDestroyDecodeContext(hw);
}

TEST_F(VideoFailureBudget, LaterContextsAreSoftware) {
    VideoCodecSetOption(VIDEO_OPTION_HARDWARE_FAILURE_LIMIT, 1);
    VideoDecodeContextPtr hw = hardwareLikeContext();
    ASSERT_NE(hw, nullptr);
    VideoCodecSetStringOption(VIDEO_STRING_OPTION_DECODER_HWTYPE, "auto");
    // With a limit of 1 the first failure uses up the budget. It returns retry and switches the
    // type to software, which the rest of the test builds on.
    EXPECT_EQ(failOnce(hw), VDEC_ERROR_RETRY);
    ASSERT_EQ(VideoCodecGetOption(VIDEO_OPTION_HARDWARE_TYPE), 0);

    int deviceCreates = 0;
    // A lambda without captures cannot reach a local variable, so a static pointer leads it to the
    // count.
    static int* counter;
    counter = &deviceCreates;
    ffmpeg_hw_calls.device_create = [](AVBufferRef**, AVHWDeviceType, const char*, AVDictionary*, int) {
        ++*counter;
        return AVERROR(ENODEV);
    };
    VideoDecodeContextPtr next = VideoCreateDecodeContext(VIDEO_CODEC_FFMPEG, 320, 240, SUBSAMP_420);
    ASSERT_NE(next, nullptr);
    // Zero calls means that no device was even tried, which is stronger than a device that failed
    // to open and left a software context behind.
    EXPECT_EQ(deviceCreates, 0);
    EXPECT_FALSE(FFmpeg_isHardwareContext(next));
    // The failing context is its owner's to drop; it now fails for good.
    EXPECT_EQ(failOnce(hw), VDEC_ERROR_FATAL);
    VideoDestroyDecodeContext(next);
    VideoDestroyDecodeContext(hw);
}

// --- start-up and the probe ---

const std::string kEntry = "[Video]    VIDEO_CODEC_FFMPEG ";  // " %20s" of the codec name

// Whether the wanted lines occur in this order (others may sit between them).
::testing::AssertionResult inOrder(const VideoLogCapture& log, const std::vector<std::string>& want) {
    // One pass over the log, in which a line can satisfy at most one wanted entry. A text wanted
    // three times therefore needs three matching lines. When the pass ends early, `next` points at
    // the first entry not found, which the failure message names.
    size_t next = 0;
    for (const auto& l : log.lines()) {
        if (next < want.size() && l.text == want[next]) next++;
    }
    if (next == want.size()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "missing \"" << want[next] << "\" in order in\n" << log.dump();
}

// "\t    %5.2fms": at least five characters of a number with two decimals.
bool isTimeLine(const std::string& text) {
    const std::string head = "[Video] \t    ";
    // Seven is the shortest tail: five characters of number and two for "ms". This check also
    // keeps the subtraction below from wrapping around on short text.
    if (text.rfind(head, 0) != 0 || text.size() < head.size() + 7) return false;
    std::string num = text.substr(head.size(), text.size() - head.size() - 2);
    if (text.compare(text.size() - 2, 2, "ms") != 0 || num.size() < 5) return false;
    size_t dot = num.find('.');
    // With two decimals the dot and what follows it take three characters: " 1.23" has size 5 and
    // its dot at 2, so 5 - 2 = 3.
    if (dot == std::string::npos || num.size() - dot != 3) return false;
    for (size_t i = 0; i < num.size(); i++) {
        // Padding blanks are accepted only before the dot, and a second dot fails because it is
        // not a digit. The cast is needed because isdigit is undefined for negative char values.
        if (i != dot && !(isdigit(static_cast<unsigned char>(num[i])) || (num[i] == ' ' && i < dot))) return false;
    }
    return true;
}

int deviceFailures = 0;
// Fails the way a machine without the device would, and counts the attempts so that a test can
// tell which entries got as far as opening one.
int failDevice(AVBufferRef**, AVHWDeviceType, const char*, AVDictionary*, int) {
    deviceFailures++;
    return AVERROR(ENODEV);
}

class VideoProbe : public qortest::VideoGlobalsTest {
protected:
    // Recreates the state before start-up: no capabilities, the started flag off, and a full
    // failure budget. With the flag off, log lines pass through the early gating, so the level
    // given to the capture decides which lines a test sees.
    void SetUp() override {
        VideoGlobalsTest::SetUp();
        capabilities = 0;
        bVideoInited = false;
        VideoCodecSetStringOption(VIDEO_STRING_OPTION_DECODER_HWTYPE, "auto");
        VideoCodecSetOption(VIDEO_OPTION_HARDWARE_FAILURE_LIMIT, 5);
        deviceFailures = 0;
    }
};

TEST_F(VideoProbe, StartUpWithoutProbe) {
    VideoLogCapture log;
    // A different logger is set first, so the check after start-up proves that the call installed
    // the one passed in.
    LoggerFunc = KpzUtilLogWriteTyped;
    EXPECT_EQ(VideoInitDecodeSupport(qortest::captureVideoLog, 0), 1);
    EXPECT_EQ(LoggerFunc, qortest::captureVideoLog);
    EXPECT_TRUE(bVideoInited);
    // The value is 0x2 + 0x8 + 0x80 + 0x200000 + 0x2000000, the five names listed below in rising
    // bit order. These bits are set without the probe, so none of them is proof of a working
    // device.
    EXPECT_EQ(VideoGetCapabilities(), 0x220008au);
    std::vector<std::string> names;
    for (int b = 0; b < 32; b++) {
        if (VideoGetCapabilities() & (1u << b)) names.push_back(VideoGetCapabilityName(1u << b));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"VIDEO_CAP_PASSTHROUGH_DECODE", "VIDEO_CAP_SOFTWARE_H264_DECODE",
                                               "VIDEO_CAP_ANY_H264_DECODE", "VIDEO_CAP_SOFTWARE_AV1_DECODE",
                                               "VIDEO_CAP_ANY_AV1_DECODE"}));
    EXPECT_TRUE(log.lines().empty()) << log.dump();
    EXPECT_EQ(VideoCodecGetOption(VIDEO_OPTION_HARDWARE_TYPE), VIDEO_HWTYPE_AUTO);
}

// A machine without devices: every hardware entry fails and software wins.
TEST_F(VideoProbe, WithoutDevicesSelectsSoftware) {
    ffmpeg_hw_calls.device_create = failDevice;
    VideoLogCapture log(KPZ_LOG_TRACE);
    ASSERT_EQ(VideoInitDecodeSupport(nullptr, VIDEO_INIT_PROBE), 1);
    // Both hardware entries fail, but at different points: cuda when its device is opened, d3d11va
    // earlier, because the decoder has no configuration for it. That is why d3d11va does not
    // appear in the count of device failures. The auto entry is still tried after nohw has worked.
    EXPECT_TRUE(inOrder(log, {
                                 "[Video] Probing H.264 Decoders:",
                                 kEntry + "(cuda)",
                                 "[Video] FFMPEG: av_hwdevice_ctx_create(cuda) failed.",
                                 "[Video] \tVideoCreateDecodeContext() failed.",
                                 kEntry + "(d3d11va)",
                                 "[Video] FFMPEG: No hardware config available for AV_CODEC_ID_H264.",
                                 "[Video] \tVideoCreateDecodeContext() failed.",
                                 kEntry + "(nohw)",
                                 "[Video] FFMPEG: FFmpeg_CreateDecodeContext: chose codec h264 (nohw)",
                                 kEntry + "(auto)",
                                 "[Video] \tVideoCreateDecodeContext() failed.",
                             }));
    EXPECT_EQ(deviceFailures, 2);  // cuda, and auto's first device configuration
    EXPECT_EQ(log.lines().back().text, "[Video] Selected video decoder: VIDEO_CODEC_FFMPEG (nohw)");
    EXPECT_EQ(log.lines().back().level, KPZ_LOG_INFO);
    int times = 0;
    for (const auto& l : log.lines()) times += isTimeLine(l.text);
    // A time is logged for an entry whose decode worked, and here that is nohw alone. The other
    // entries failed at creation, so no decode failure is expected either.
    EXPECT_EQ(times, 1) << log.dump();
    EXPECT_FALSE(log.contains("VideoDecodeFrame() failed")) << log.dump();

    EXPECT_EQ(VideoGetCapabilities() & VIDEO_CAP_DECODE_BASE, VIDEO_CAP_DECODE_BASE);
    EXPECT_EQ(VideoGetCapabilities() & VIDEO_CAP_HARDWARE_H264_DECODE, 0u);
    EXPECT_EQ(VideoCodecGetOption(VIDEO_OPTION_HARDWARE_TYPE), VIDEO_HWTYPE_NOHW);
    EXPECT_STREQ(VideoCodecGetStringOption(VIDEO_STRING_OPTION_DECODER_HWTYPE), "nohw");
    EXPECT_EQ(defaultH264Decoder, VIDEO_CODEC_FFMPEG);
    EXPECT_TRUE(bVideoInited);
    // A context that cannot be created does not use up the failure budget; only failed decodes on
    // a hardware context do.
    EXPECT_EQ(VideoCodecGetOption(VIDEO_OPTION_HARDWARE_FAILURE_LIMIT), 5);
}

// At log level 2, before start-up completes, only info lines pass: the entry line
// is repeated at info level for the entries that worked.
TEST_F(VideoProbe, InfoLevelShowsOnlyWorkingEntries) {
    ffmpeg_hw_calls.device_create = failDevice;
    VideoLogCapture log(KPZ_LOG_INFO);
    VideoInitDecodeSupport(nullptr, VIDEO_INIT_PROBE);
    // Heading, working entry, time and selection. The lines about the entries that failed are
    // dropped by the gating at this level.
    ASSERT_EQ(log.lines().size(), 4u) << log.dump();
    EXPECT_EQ(log.lines()[0].text, "[Video] Probing H.264 Decoders:");
    EXPECT_EQ(log.lines()[1].text, kEntry + "(nohw)");
    EXPECT_TRUE(isTimeLine(log.lines()[2].text)) << log.lines()[2].text;
    EXPECT_EQ(log.lines()[3].text, "[Video] Selected video decoder: VIDEO_CODEC_FFMPEG (nohw)");
    for (const auto& l : log.lines()) EXPECT_EQ(l.level, KPZ_LOG_INFO);
}

// The probe with this machine's own devices: whatever it finds, the selection is
// consistent with the options it leaves behind.
TEST_F(VideoProbe, RealDevices) {
    VideoLogCapture log(KPZ_LOG_TRACE);
    // The device libraries' own complaints ("Cannot load libcuda.so.1") reach the video
    // log at debug level, never standard error (the library at its default level, not
    // the fixture's quiet one).
    const int quiet = av_log_get_level();
    // Raised so that the library's messages are produced at all; otherwise an empty standard error
    // would prove nothing. The check below does not leave the test when it fails, so the old level
    // is restored either way.
    av_log_set_level(AV_LOG_INFO);
    ::testing::internal::CaptureStderr();
    VideoInitDecodeSupport(nullptr, VIDEO_INIT_PROBE);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    av_log_set_level(quiet);
    size_t fromLibrary = 0;
    for (const auto& l : log.lines())
        if (l.text.find("Cannot load") != std::string::npos) {
            fromLibrary++;
            EXPECT_EQ(l.level, KPZ_LOG_DEBUG) << l.text;
        }
    // Without working hardware, at least one complaint from the library must have reached the log.
    // With hardware there may be none, so nothing is required then.
    if (!(VideoGetCapabilities() & VIDEO_CAP_HARDWARE_H264_DECODE)) {
        EXPECT_GT(fromLibrary, 0u) << log.dump();
    }
    const std::string hw = VideoCodecGetStringOption(VIDEO_STRING_OPTION_DECODER_HWTYPE);
    EXPECT_EQ(log.lines().back().text, "[Video] Selected video decoder: VIDEO_CODEC_FFMPEG (" + hw + ")");
    // Start-up leaves the choice in two places, the string and the integer option, and later code
    // may read either, so they have to name the same type.
    EXPECT_EQ(VideoHardwareTypeFromName(hw.c_str()), VideoCodecGetOption(VIDEO_OPTION_HARDWARE_TYPE));
    if (!(VideoGetCapabilities() & VIDEO_CAP_HARDWARE_H264_DECODE)) {
        EXPECT_EQ(hw, "nohw");
    }
}

// A stand-in "hardware" decoder: libavcodec in software, with a device reference
// attached when the hardware type being probed is in `working`, so the framework
// counts it as hardware.  With `failing` set its decodes fail.
std::vector<int> working;
bool failing = false;

bool opens(int hwtype) {
    for (int t : working) {
        if (t == hwtype) return true;
    }
    return false;
}

void* hwCreate(uint8_t type, uint16_t w, uint16_t h, SubSamp sub) {
    // The type is switched to software for the inner call, so no real device is opened, and put
    // back before returning because the probe is still using it. Writing the array slot directly
    // leaves the string option alone.
    const int32_t hwtype = video_opts[VIDEO_OPTION_HARDWARE_TYPE];
    video_opts[VIDEO_OPTION_HARDWARE_TYPE] = VIDEO_HWTYPE_NOHW;
    void* state = FFmpeg_CreateDecodeContext(type, w, h, sub);
    video_opts[VIDEO_OPTION_HARDWARE_TYPE] = hwtype;
    if (state && hwtype != VIDEO_HWTYPE_NOHW) {
        if (!opens(hwtype)) {
            // The destroy function takes a context, not a bare state, so the state is wrapped in a
            // zeroed temporary one. Returning null without this would leak the decoder.
            VideoDecodeContextRec tmp{};
            tmp.handle = state;
            FFmpeg_DestroyDecodeContext(&tmp);
            return nullptr;
        }
        static_cast<vc_ffmpeg_decode*>(state)->hw_device_ref = av_buffer_alloc(16);
    }
    return state;
}
bool hwDecode(VideoDecodeContextPtr ctx, const uint8_t* d, uint32_t n, VideoDecodeFramePtr f, uint32_t flags) {
    // Only contexts with a device reference fail. Software contexts go on decoding, so the probe
    // can still settle on nohw.
    if (failing && FFmpeg_isHardwareContext(ctx)) return false;
    return FFmpeg_DecodeFrame(ctx, d, n, f, flags);
}
const vc_decode_funcs fakeHardware = {hwCreate, hwDecode, FFmpeg_DestroyDecodeContext, nullptr};

TEST_F(VideoProbe, WorkingHardwareEntries) {
    struct Case {
        const char* what;
        const char* configured;  // string option 1 before start-up
        int32_t allow;
        int32_t probeAll;
        std::vector<int> working;  // hardware types whose device opens
        bool failing;
        std::vector<std::string> tried;  // entries logged, in order
        std::vector<std::string> selectable;
        bool hardwareFound;
    };
    // `allow` is a set of 1 << type: 0x8 is cuda and 0x18 adds qsv. In auto mode probing ends at
    // the first device that works, unless all are asked for; then cuda and nohw both work and
    // either may be selected. A configured type is tried alone, even with `allow` at 0. When the
    // device decodes fail, the auto entry is tried as well, but type 1 is not in `working`, so it
    // does not open.
    const Case cases[] = {
        {"auto, stop after the first device", "auto", 0x8, 0, {3}, false, {"cuda"}, {"cuda"}, true},
        {"auto, probe all devices", "auto", 0x18, 1, {3}, false, {"qsv", "cuda", "nohw"}, {"cuda", "nohw"}, true},
        {"auto, device decodes fail", "auto", 0x8, 0, {3}, true, {"cuda", "nohw", "auto"}, {"nohw"}, false},
        {"one configured type", "cuda", 0x0, 0, {3}, false, {"cuda"}, {"cuda"}, true},
        {"configured software", "nohw", 0x8, 0, {3}, false, {"nohw"}, {"nohw"}, false},
        // A device named by a text of its own (type 255) keeps that text.
        {"configured by a device name", "vaapi", 0x8, 0, {255}, false, {"unknown"}, {"vaapi"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case before left start-up marked as done, capabilities set and perhaps a reduced
        // budget. These are reset first so that the cases do not depend on their order.
        capabilities = 0;
        bVideoInited = false;
        VideoCodecSetStringOption(VIDEO_STRING_OPTION_DECODER_HWTYPE, c.configured);
        VideoCodecSetOption(VIDEO_OPTION_DECODER_ALLOW_HWTYPES, c.allow);
        VideoCodecSetOption(VIDEO_OPTION_PROBE_ALL_HARDWARE, c.probeAll);
        VideoCodecSetOption(VIDEO_OPTION_HARDWARE_FAILURE_LIMIT, 5);
        working = c.working;
        failing = c.failing;
        video_decode_impls[VIDEO_CODEC_FFMPEG] = &fakeHardware;

        VideoLogCapture log(KPZ_LOG_DEBUG);
        VideoInitDecodeSupport(nullptr, VIDEO_INIT_PROBE);
        std::vector<std::string> tried;
        for (const auto& l : log.lines()) {
            if (l.text.rfind(kEntry + "(", 0) == 0) {
                // The text after the common part is "(name)"; the offset skips the opening bracket
                // and pop_back removes the closing one.
                std::string name = l.text.substr(kEntry.size() + 1);
                name.pop_back();
                // An entry that works is logged a second time at info level, so neighbouring
                // repeats are folded into one.
                if (tried.empty() || tried.back() != name) tried.push_back(name);
            }
        }
        EXPECT_EQ(tried, c.tried) << log.dump();
        const std::string selected = VideoCodecGetStringOption(VIDEO_STRING_OPTION_DECODER_HWTYPE);
        bool ok = false;
        for (const auto& s : c.selectable) ok |= s == selected;
        EXPECT_TRUE(ok) << selected;
        EXPECT_EQ(log.lines().back().text, "[Video] Selected video decoder: VIDEO_CODEC_FFMPEG (" + selected + ")");
        // 0x80 is set even by a start-up without the probe, so 0x20 is the bit that tells whether
        // a device was found.
        EXPECT_EQ((VideoGetCapabilities() & 0xA0) == 0xA0, c.hardwareFound);
        if (c.failing) {
            EXPECT_TRUE(log.has("\tVideoDecodeFrame() failed.")) << log.dump();
            // The device that opened failed its first decode, which counted once.
            EXPECT_EQ(VideoCodecGetOption(VIDEO_OPTION_HARDWARE_FAILURE_LIMIT), 4);
        }
        // The name keeps its own text, while the integer option holds 255, so the string is the
        // one place where the configured device can still be read.
        if (selected == "vaapi") {
            EXPECT_EQ(VideoCodecGetOption(VIDEO_OPTION_HARDWARE_TYPE), VIDEO_HWTYPE_UNKNOWN);
        }
    }
}

}  // namespace

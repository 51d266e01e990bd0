// The process-wide video tables: codec and hardware-type names, hardware-type sets,
// options, encode profiles, capability names and per-codec records, and the video
// log with its gating before start-up.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "media/video_codec.h"
#include "media/video_log_capture.h"

using qortest::VideoLogCapture;

namespace {

// Puts the tables this file touches back to their start values.
class VideoTables : public ::testing::Test {
protected:
    // The tests write process-wide globals, so the state is copied before each test and put back
    // after it. Tests that read start values, such as IntegerOptionDefaultsAndBounds, depend on
    // this when they run after others.
    void SetUp() override {
        memcpy(savedOpts_, video_opts, sizeof savedOpts_);
        memcpy(savedStrings_, video_string_opts, sizeof savedStrings_);
        savedCaps_ = capabilities;
        savedInited_ = bVideoInited.load();
    }
    void TearDown() override {
        // Raw copies are used instead of the setters because storing the hardware-type string also
        // rewrites the integer hardware-type option. The order of the restores then does not
        // matter.
        memcpy(video_opts, savedOpts_, sizeof savedOpts_);
        memcpy(video_string_opts, savedStrings_, sizeof savedStrings_);
        capabilities = savedCaps_;
        bVideoInited = savedInited_;
    }

private:
    // The saved arrays must keep the same dimensions as the globals, since their own sizes decide
    // how many bytes are copied in both directions.
    int32_t savedOpts_[VIDEO_OPTION_LAST];
    char savedStrings_[VIDEO_STRING_OPTION_LAST][VIDEO_STRING_OPTION_SIZE];
    uint32_t savedCaps_;
    bool savedInited_;
};

TEST_F(VideoTables, CodecNames) {
    // The position in the array is the codec number, so a null entry is a number without a name:
    // 4, 5, 6, 18 and 19. Inserting an entry shifts the expectation of those after it.
    const char* expected[] = {
        "VIDEO_CODEC_NONE",     "VIDEO_CODEC_PASSTHROUGH", "VIDEO_CODEC_OPENH264",  "VIDEO_CODEC_NV_H264",
        nullptr,                nullptr,                   nullptr,                 "VIDEO_CODEC_QSV_H264",
        "VIDEO_CODEC_VP8",      "VIDEO_CODEC_VP9",         "VIDEO_CODEC_AUTO_H264", "VIDEO_CODEC_FFMPEG",
        "VIDEO_CODEC_AMF_H264", "VIDEO_CODEC_SVT_AV1",     "VIDEO_CODEC_DAV1D",     "VIDEO_CODEC_AMF_AV1",
        "VIDEO_CODEC_NV_AV1",   "VIDEO_CODEC_AUTO_AV1",    nullptr,                 nullptr,
    };
    for (unsigned t = 0; t < sizeof expected / sizeof expected[0]; t++) {
        const char* got = VideoGetCodecName(t);
        if (!expected[t]) {
            EXPECT_EQ(got, nullptr) << "type " << t;
        } else {
            ASSERT_NE(got, nullptr) << "type " << t;
            EXPECT_STREQ(got, expected[t]) << "type " << t;
        }
    }
    EXPECT_EQ(VideoGetCodecName(255), nullptr);
}

TEST_F(VideoTables, HardwareTypeNames) {
    const char* names[] = {"nohw", "auto", "dxva2", "cuda", "qsv", "d3d11va", "vulkan"};
    for (int t = 0; t < 7; t++) {
        EXPECT_STREQ(VideoGetHardwareTypeName(t), names[t]);
        EXPECT_EQ(VideoHardwareTypeFromName(names[t]), t);
    }
    EXPECT_STREQ(VideoGetHardwareTypeName(7), "unknown");
    EXPECT_STREQ(VideoGetHardwareTypeName(255), "unknown");
    EXPECT_STREQ(VideoGetHardwareTypeName(-1), "unknown");
    // The lookup is case-sensitive, and a null name gives the same unknown value as a word that is
    // not in the table.
    EXPECT_EQ(VideoHardwareTypeFromName("CUDA"), VIDEO_HWTYPE_UNKNOWN);
    EXPECT_EQ(VideoHardwareTypeFromName("vaapi"), VIDEO_HWTYPE_UNKNOWN);
    EXPECT_EQ(VideoHardwareTypeFromName(nullptr), VIDEO_HWTYPE_UNKNOWN);
}

TEST_F(VideoTables, HardwareTypeSets) {
    struct Case {
        const char* text;
        uint32_t set;
        const char* invalid;  // the word logged as invalid, or null
    };
    // A set has bit 1 << type for each valid word: cuda is 3 and qsv is 4, so the first case is
    // 0x8 | 0x10 = 0x18. Blanks, tabs and line ends around a word are dropped but an inner blank
    // is kept, which makes "cu da" a single invalid word. A repeated name sets the same bit again.
    const Case cases[] = {
        {" cuda ,\tqsv\r\n,bogus", 0x18, "bogus"},
        {"cuda", 0x8, nullptr},
        {"nohw,auto,dxva2,cuda,qsv,d3d11va,vulkan", 0x7F, nullptr},
        {"d3d11va, d3d11va", 0x20, nullptr},
        {"Cuda,qsv", 0x10, "Cuda"},
        {"cu da", 0, "cu da"},
    };
    for (const Case& c : cases) {
        // Before start-up a warning can be dropped, as LogGatingBeforeStartUp shows, so the flag
        // has to be set for the invalid-word line to reach the capture.
        bVideoInited = true;
        VideoLogCapture log;
        EXPECT_EQ(VideoGetHardwareTypes(c.text), c.set) << c.text;
        if (c.invalid) {
            EXPECT_TRUE(log.has(std::string("Invalid hardware type: '") + c.invalid + "'")) << log.dump();
            EXPECT_EQ(log.lines().size(), 1u) << log.dump();
            EXPECT_EQ(log.lines()[0].level, KPZ_LOG_WARNING);
        } else {
            EXPECT_TRUE(log.lines().empty()) << c.text << "\n" << log.dump();
        }
    }
    EXPECT_EQ(VideoGetHardwareTypes(nullptr), 0u);
}

TEST_F(VideoTables, IntegerOptionDefaultsAndBounds) {
    // Nothing may set an option before this loop, because it compares the start values. The array
    // position is the option number.
    const int32_t defaults[VIDEO_OPTION_LAST] = {0, 1, 0, 0, 0, 0, -1, -1, 1, -1, 0, 0, 0, 0, 1, 7, -1, 0x2C, 0};
    for (int i = 0; i < VIDEO_OPTION_LAST; i++) EXPECT_EQ(VideoCodecGetOption(i), defaults[i]) << "option " << i;

    int32_t before[VIDEO_OPTION_LAST];
    memcpy(before, video_opts, sizeof before);
    // A return of -1 alone does not prove rejection, because slots 6, 7, 9 and 16 also start at
    // -1. The comparison of the whole array shows that a bad index writes nowhere.
    for (int bad : {19, 20, 1000, -1}) {
        EXPECT_EQ(VideoCodecGetOption(bad), -1) << bad;
        VideoCodecSetOption(bad, 1234);
        EXPECT_EQ(memcmp(before, video_opts, sizeof before), 0) << "setting option " << bad << " changed a slot";
    }
    VideoCodecSetOption(VIDEO_OPTION_GPU_VENDOR_ID, 0x10de);
    EXPECT_EQ(VideoCodecGetOption(VIDEO_OPTION_GPU_VENDOR_ID), 0x10de);
}

TEST_F(VideoTables, StringOptions) {
    EXPECT_STREQ(VideoCodecGetStringOption(VIDEO_STRING_OPTION_DECODER), "auto");
    EXPECT_STREQ(VideoCodecGetStringOption(VIDEO_STRING_OPTION_DECODER_HWTYPE), "auto");
    EXPECT_STREQ(VideoCodecGetStringOption(VIDEO_STRING_OPTION_DECODER_DEVICE), "");

    struct Case {
        const char* name;
        int32_t type;
    };
    // Storing the hardware-type string also sets the integer option from it. A text that is not a
    // known name, including the empty one, gives 255 but is still kept as written.
    const Case cases[] = {{"vulkan", 6}, {"Vulkan", 255}, {"nohw", 0}, {"qsv", 4}, {"", 255}, {"auto", 1}};
    for (const Case& c : cases) {
        VideoCodecSetStringOption(VIDEO_STRING_OPTION_DECODER_HWTYPE, c.name);
        EXPECT_EQ(VideoCodecGetOption(VIDEO_OPTION_HARDWARE_TYPE), c.type) << c.name;
        EXPECT_STREQ(VideoCodecGetStringOption(VIDEO_STRING_OPTION_DECODER_HWTYPE), c.name);
    }

    // 15 characters kept, always terminated; the other slots do not set the type.
    VideoCodecSetOption(VIDEO_OPTION_HARDWARE_TYPE, 3);
    VideoCodecSetStringOption(VIDEO_STRING_OPTION_DECODER_DEVICE, "/dev/dri/renderD128-long-name");
    EXPECT_STREQ(VideoCodecGetStringOption(VIDEO_STRING_OPTION_DECODER_DEVICE), "/dev/dri/render");
    EXPECT_EQ(video_string_opts[VIDEO_STRING_OPTION_DECODER_DEVICE][15], 0);
    EXPECT_EQ(VideoCodecGetOption(VIDEO_OPTION_HARDWARE_TYPE), 3);

    // A 15-character hardware name is kept whole; a longer one is cut and then unknown.
    VideoCodecSetStringOption(VIDEO_STRING_OPTION_DECODER_HWTYPE, "vulkanvulkanvulkan");
    EXPECT_STREQ(VideoCodecGetStringOption(VIDEO_STRING_OPTION_DECODER_HWTYPE), "vulkanvulkanvul");
    EXPECT_EQ(VideoCodecGetOption(VIDEO_OPTION_HARDWARE_TYPE), 255);

    char before[VIDEO_STRING_OPTION_LAST][VIDEO_STRING_OPTION_SIZE];
    memcpy(before, video_string_opts, sizeof before);
    // Writes with a bad index or a null text leave the table as it was. Reading a bad index gives
    // an empty string, not null, so the result can be used as text directly.
    VideoCodecSetStringOption(3, "cuda");
    VideoCodecSetStringOption(-1, "cuda");
    VideoCodecSetStringOption(VIDEO_STRING_OPTION_DECODER, nullptr);
    EXPECT_EQ(memcmp(before, video_string_opts, sizeof before), 0);
    EXPECT_STREQ(VideoCodecGetStringOption(3), "");
}

TEST_F(VideoTables, EncodeProfileFromString) {
    struct Case {
        const char* name;
        int32_t profile;
    };
    // Unknown names, including wrong case and the empty string, end up as 2, the value of "high",
    // and no warning is logged for them.
    const Case cases[] = {{"baseline", 0},
                          {"main", 1},
                          {"high", 2},
                          {"high444", 3},
                          {"constrained_baseline", 4},
                          {"constrained_high", 5},
                          {"professional", 6},
                          {"auto", 7},
                          {"turbo", 2},
                          {"Main", 2},
                          {"", 2}};
    bVideoInited = true;
    VideoLogCapture log;
    for (const Case& c : cases) {
        // The last three cases all expect 2, so without a fresh -5 a call that stored nothing
        // would pass on the value left by the case before.
        VideoCodecSetOption(VIDEO_OPTION_ENCODE_PROFILE, -5);
        VideoCodecSetOptionFromString(VIDEO_OPTION_ENCODE_PROFILE, c.name);
        EXPECT_EQ(VideoCodecGetOption(VIDEO_OPTION_ENCODE_PROFILE), c.profile) << c.name;
    }
    EXPECT_TRUE(log.lines().empty()) << log.dump();

    int32_t before[VIDEO_OPTION_LAST];
    memcpy(before, video_opts, sizeof before);
    // For this option the text is refused: no slot changes and one warning is logged. The count of
    // one is meaningful because the log was checked to be empty just above.
    VideoCodecSetOptionFromString(VIDEO_OPTION_QUALITY, "turbo");
    EXPECT_EQ(memcmp(before, video_opts, sizeof before), 0);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].text, "[Video] Bad option value: turbo\n");
    EXPECT_EQ(log.lines()[0].level, KPZ_LOG_WARNING);
}

TEST_F(VideoTables, CapabilityNamesCoverExactlyTheTable) {
    int named = 0;
    uint32_t namedBits = 0;
    for (int b = 0; b < 32; b++) {
        // Single bits are asked for one at a time. The lookup matches a whole value, not a mask,
        // which is why 0x3 has no name below although 0x1 and 0x2 each have one.
        const char* name = VideoGetCapabilityName(1u << b);
        if (name) {
            named++;
            namedBits |= 1u << b;
            EXPECT_EQ(strncmp(name, "VIDEO_CAP_", 10), 0) << name;
        }
    }
    // Bits 0 to 29 make 30 candidates, and the two unnamed ones leave 28.
    EXPECT_EQ(named, 28);
    EXPECT_EQ(namedBits, 0x3FFFCFFFu);  // every bit up to 0x20000000 but 0x1000 and 0x2000
    EXPECT_EQ(VideoGetCapabilityName(0x1000), nullptr);
    EXPECT_EQ(VideoGetCapabilityName(0), nullptr);
    EXPECT_EQ(VideoGetCapabilityName(0x3), nullptr);

    struct Case {
        uint32_t bit;
        const char* name;
    };
    const Case cases[] = {{0x1, "VIDEO_CAP_PASSTHROUGH_ENCODE"},  {0x8, "VIDEO_CAP_SOFTWARE_H264_DECODE"},
                          {0x800, "VIDEO_CAP_ANY_VP9_DECODE"},    {0x4000, "VIDEO_CAP_QSV_H264_ENCODE"},
                          {0x8000, "VIDEO_CAP_QSV_H264_DECODE"},  {0x200000, "VIDEO_CAP_SOFTWARE_AV1_DECODE"},
                          {0x20000000, "VIDEO_CAP_NV_AV1_DECODE"}};
    for (const Case& c : cases) EXPECT_STREQ(VideoGetCapabilityName(c.bit), c.name);
}

TEST_F(VideoTables, CodecCapabilityRecords) {
    for (unsigned t = 0; t < VIDEO_CODEC_LAST; t++) {
        const VideoCodecCapabilities& r = codec_caps_list[t];
        const bool h264 = t == 2 || t == 3 || t == 6 || t == 7 || t == 11 || t == 12;
        const bool av1 = t >= 13 && t <= 16;
        EXPECT_EQ(r.type.h264, h264 ? 1 : 0) << t;
        EXPECT_EQ(r.type.av1, av1 ? 1 : 0) << t;
        EXPECT_EQ(r.yuv444, 0) << t;
    }
    // 17 is the highest type accepted here; from 18 on the getter returns null, so a caller with
    // an unchecked type must test the pointer.
    EXPECT_EQ(VideoCodecGetCapabilities(18), nullptr);
    EXPECT_EQ(VideoCodecGetCapabilities(255), nullptr);

    // Each listed type's `available` bit follows its capability bit and nothing else.
    struct Case {
        unsigned type;
        uint32_t cap;
    };
    const Case cases[] = {{2, 0x4},        {3, 0x40000},    {6, 0x20},         {7, 0x4000},     {11, 0x8},
                          {12, 0x10000},   {13, 0x100000},  {14, 0x200000},    {15, 0x4000000}, {16, 0x10000000}};
    // The getter works out `available` on each call, so changing the global is enough. For type 2
    // the set 0x4 gives 1, and its complement 0xFFFFFFFB, with the other bits all on, gives 0. The
    // second half catches a type tied to the wrong bit.
    for (const Case& c : cases) {
        capabilities = c.cap;
        EXPECT_EQ(VideoCodecGetCapabilities(c.type)->available, 1) << c.type;
        capabilities = ~c.cap;
        EXPECT_EQ(VideoCodecGetCapabilities(c.type)->available, 0) << c.type;
    }
    // Types without a capability keep whatever their record holds.
    capabilities = 0xFFFFFFFF;
    for (unsigned t : {0u, 1u, 4u, 5u, 8u, 9u, 10u, 17u}) EXPECT_EQ(VideoCodecGetCapabilities(t)->available, 0) << t;
}

TEST_F(VideoTables, LogPrefixAndLevel) {
    bVideoInited = true;
    VideoLogCapture log(KPZ_LOG_INFO);
    VideoLogWrite(KPZ_LOG_DEBUG, "value %d of %s", 42, "x");
    // A message of 3000 characters must arrive whole behind the prefix, so a formatting buffer of
    // fixed size below that would cut it and fail here.
    std::string longText(3000, 'q');
    VideoLogWrite(KPZ_LOG_ERROR, "%s", longText.c_str());
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0].level, KPZ_LOG_DEBUG);  // the logger does the level filtering
    EXPECT_EQ(log.lines()[0].text, "[Video] value 42 of x");
    EXPECT_EQ(log.lines()[1].level, KPZ_LOG_ERROR);
    EXPECT_EQ(log.lines()[1].text, "[Video] " + longText);
}

TEST_F(VideoTables, LogGatingBeforeStartUp) {
    struct Case {
        int logLevel;
        int level;
        int delivered;  // level handed to the logger, -1 when dropped
    };
    // With the log level at 2 or 1, info passes and the errors, warnings and debug lines tried
    // here are dropped. At 3, errors and warnings do get through but are handed over as info (2),
    // while debug and trace keep their own level.
    const Case cases[] = {
        {2, KPZ_LOG_ERROR, -1}, {2, KPZ_LOG_WARNING, -1}, {2, KPZ_LOG_INFO, 2}, {2, KPZ_LOG_DEBUG, -1},
        {1, KPZ_LOG_INFO, 2},   {1, KPZ_LOG_ERROR, -1},   {3, KPZ_LOG_ERROR, 2}, {3, KPZ_LOG_WARNING, 2},
        {3, KPZ_LOG_DEBUG, 3},  {4, KPZ_LOG_TRACE, 4},
    };
    for (const Case& c : cases) {
        bVideoInited = false;
        // A new capture per case keeps the lines of one case from being counted in the next.
        VideoLogCapture log(c.logLevel);
        VideoLogWrite(c.level, "m");
        if (c.delivered < 0) {
            EXPECT_TRUE(log.lines().empty()) << c.logLevel << "/" << c.level;
        } else {
            ASSERT_EQ(log.lines().size(), 1u) << c.logLevel << "/" << c.level;
            EXPECT_EQ(log.lines()[0].level, c.delivered) << c.logLevel << "/" << c.level;
            EXPECT_EQ(log.lines()[0].text, "[Video] m");
        }
    }
    // Once started, every level goes to the logger unchanged.
    bVideoInited = true;
    VideoLogCapture log(KPZ_LOG_INFO);
    VideoLogWrite(KPZ_LOG_ERROR, "e");
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, KPZ_LOG_ERROR);
}

}  // namespace

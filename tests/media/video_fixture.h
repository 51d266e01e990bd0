// A fixture that saves and restores every process-wide table of the video
// decoders, so that each test starts from the start-up values and may replace
// implementations and the hardware calls.  It starts decode support without the
// probe, with software decoding selected.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

extern "C" {
#include <libavutil/log.h>
}

#include "media/h264_decoder.h"
#include "media/video_decode.h"

namespace qortest {

class VideoGlobalsTest : public ::testing::Test {
protected:
    void SetUp() override {
        memcpy(savedOpts_, video_opts, sizeof savedOpts_);
        memcpy(savedStrings_, video_string_opts, sizeof savedStrings_);
        memcpy(savedImpls_, video_decode_impls, sizeof savedImpls_);
        savedCaps_ = capabilities;
        savedInited_ = bVideoInited.load();
        savedHw_ = ffmpeg_hw_calls;
        savedDefault_ = defaultH264Decoder;
        savedLogger_ = LoggerFunc;
        av_log_set_level(AV_LOG_QUIET);
        VideoInitDecodeSupport(nullptr, 0);
        VideoCodecSetStringOption(VIDEO_STRING_OPTION_DECODER_HWTYPE, "nohw");
    }
    void TearDown() override {
        memcpy(video_opts, savedOpts_, sizeof savedOpts_);
        memcpy(video_string_opts, savedStrings_, sizeof savedStrings_);
        memcpy(video_decode_impls, savedImpls_, sizeof savedImpls_);
        capabilities = savedCaps_;
        bVideoInited = savedInited_;
        ffmpeg_hw_calls = savedHw_;
        defaultH264Decoder = savedDefault_;
        LoggerFunc = savedLogger_;
    }

private:
    int32_t savedOpts_[VIDEO_OPTION_LAST];
    char savedStrings_[VIDEO_STRING_OPTION_LAST][VIDEO_STRING_OPTION_SIZE];
    const vc_decode_funcs* savedImpls_[VIDEO_CODEC_LAST];
    uint32_t savedCaps_;
    bool savedInited_;
    FFmpegHwCalls savedHw_;
    uint8_t savedDefault_;
    video_codec_log_func savedLogger_;
};

}  // namespace qortest

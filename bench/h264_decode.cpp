// 1080p H.264 decode and conversion: our decode context (libavcodec, then yuv2rgb
// into blue, green, red, alpha) beside libavcodec alone, each iteration the whole
// stream (the same frames on both sides), with VIDEO_OPTION_THREADS 1 and 4 (the
// reference gets the same slice threads), and the conversion alone of as many
// pictures.  Median and range of interleaved repetitions, a frame's time and the
// conversion's share printed at the end.  bench/h264_decode.sh runs this beside
// `ffmpeg -benchmark -threads 1` on the same stream.
//
//   bench_h264_decode [--stream=FILE.h264] [benchmark options]
//
// Without --stream a 1080p stream is made with ffmpeg in /tmp.
// bench-libs: qor_media qor_foundation
#include <benchmark/benchmark.h>

#include "bench_reporter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "media/h264_decoder.h"
#include "media/video_decode.h"
#include "media/yuv2rgb.h"

namespace {

std::vector<std::string> units;

std::vector<std::string> splitAccessUnits(const std::string& s) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 < s.size(); i++) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && (static_cast<uint8_t>(s[i + 3]) & 0x1F) == 9) {
            starts.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
        }
    }
    std::vector<std::string> out;
    if (starts.empty()) return out;
    starts[0] = 0;
    for (size_t k = 0; k < starts.size(); k++) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
        out.push_back(s.substr(starts[k], end - starts[k]));
    }
    return out;
}

bool loadStream(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    units = splitAccessUnits(ss.str());
    return !units.empty();
}

// The reference: libavcodec alone, one unit in and one picture out, with the thread
// settings our decoder uses for VIDEO_OPTION_THREADS (slice threads above 1).
void BM_LibavcodecDecodeOnly(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->thread_count = threads;
    if (threads > 1) c->thread_type = FF_THREAD_SLICE;
    avcodec_open2(c, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    for (auto _ : state) {
        for (const std::string& u : units) {
            av_new_packet(pkt, static_cast<int>(u.size()));
            memcpy(pkt->data, u.data(), u.size());
            if (avcodec_send_packet(c, pkt) < 0 || avcodec_receive_frame(c, frame) < 0) {
                state.SkipWithError("libavcodec failed");
                break;
            }
            av_packet_unref(pkt);
        }
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&c);
}

// Ours: decode and conversion through the framework, the decoder allocating each
// picture as the protocol handler has it (flags 0).
void BM_VideoDecodeFrame(benchmark::State& state) {
    VideoCodecSetOption(VIDEO_OPTION_THREADS, static_cast<int32_t>(state.range(0)));
    VideoDecodeContextPtr ctx = VideoCreateDecodeContext(VIDEO_CODEC_FFMPEG, 1920, 1080, SUBSAMP_420);
    if (!ctx) {
        state.SkipWithError("no context");
        return;
    }
    for (auto _ : state) {
        for (const std::string& u : units) {
            VideoDecodeFrameRec f{};
            if (VideoDecodeFrame(ctx, reinterpret_cast<const uint8_t*>(u.data()), static_cast<uint32_t>(u.size()), &f,
                                 0) != VDEC_SUCCESS) {
                state.SkipWithError("decode failed");
                break;
            }
            free(f.rgbbuf);
        }
    }
    VideoDestroyDecodeContext(ctx);
    VideoCodecSetOption(VIDEO_OPTION_THREADS, 0);
}

// The conversion alone, of the first decoded picture as many times as the stream
// has frames.
void BM_Yuv2rgb(benchmark::State& state) {
    VideoDecodeContextPtr ctx = VideoCreateDecodeContext(VIDEO_CODEC_FFMPEG, 1920, 1080, SUBSAMP_420);
    VideoDecodeFrameRec f{};
    if (!ctx || VideoDecodeFrame(ctx, reinterpret_cast<const uint8_t*>(units[0].data()),
                                 static_cast<uint32_t>(units[0].size()), &f, 0) != VDEC_SUCCESS) {
        state.SkipWithError("decode failed");
        VideoDestroyDecodeContext(ctx);
        return;
    }
    VideoCodecSetOption(VIDEO_OPTION_THREADS, static_cast<int32_t>(state.range(0)));
    const AVFrame* pic = static_cast<vc_ffmpeg_decode*>(ctx->handle)->frame;
    const uint8_t* planes[3] = {pic->data[0], pic->data[1], pic->data[2]};
    const int32_t strides[3] = {pic->linesize[0], pic->linesize[1], pic->linesize[2]};
    for (auto _ : state) {
        for (size_t k = 0; k < units.size(); k++) {
            if (!yuv2rgb(static_cast<AVPixelFormat>(pic->format), pic->color_range, planes, strides, f.rgbbuf, f.pitch,
                         pic->width, pic->height)) {
                state.SkipWithError("conversion failed");
                break;
            }
            benchmark::ClobberMemory();
        }
    }
    VideoCodecSetOption(VIDEO_OPTION_THREADS, 0);
    free(f.rgbbuf);
    VideoDestroyDecodeContext(ctx);
}

BENCHMARK(BM_LibavcodecDecodeOnly)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VideoDecodeFrame)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Yuv2rgb)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints the results as usual and keeps each benchmark's time per frame.

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);
    std::string stream;
    std::vector<char*> args;
    for (int i = 0; i < argc; i++) {
        if (strncmp(argv[i], "--stream=", 9) == 0) {
            stream = argv[i] + 9;
        } else {
            args.push_back(argv[i]);
        }
    }
    if (stream.empty()) {
        stream = "/tmp/qor_bench_1080p_4slices.h264";
        std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 "
                          "-frames:v 60 -c:v libx264 -preset medium -bf 0 -x264-params aud=1:slices=4 -pix_fmt yuv420p "
                          "-f h264 " + stream;
        if (system(cmd.c_str()) != 0) {
            fprintf(stderr, "cannot make %s with ffmpeg\n", stream.c_str());
            return 1;
        }
    }
    if (!loadStream(stream)) {
        fprintf(stderr, "no access units in %s\n", stream.c_str());
        return 1;
    }
    VideoCodecSetOption(VIDEO_OPTION_HARDWARE_TYPE, VIDEO_HWTYPE_NOHW);
    VideoInitDecodeSupport(nullptr, 0);
    printf("stream %s: %zu access units\n", stream.c_str(), units.size());
    fflush(stdout);

    int n = static_cast<int>(args.size());
    benchInitialize(&n, args.data());
    KeepReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double frames = static_cast<double>(units.size());
    auto perFrame = [&](const std::string& name) {
        BenchSpread s = reporter.time(name);
        s.median /= frames, s.lo /= frames, s.hi /= frames;
        return s;
    };
    printf("\nms a frame (%zu frames an iteration)   libavcodec decode only   ours, decode + convert   "
           "conversion alone       ours / libavcodec\n", units.size());
    for (const char* t : {"1", "4"}) {
        const BenchSpread decode = perFrame(std::string("BM_LibavcodecDecodeOnly/") + t),
                          ours = perFrame(std::string("BM_VideoDecodeFrame/") + t),
                          convert = perFrame(std::string("BM_Yuv2rgb/") + t);
        if (!decode || !ours) continue;
        printf("VIDEO_OPTION_THREADS %s                  %-24s %-24s %-22s %.2fx\n", t,
               benchSpreadText(decode, "%.2f").c_str(), benchSpreadText(ours, "%.2f").c_str(),
               benchSpreadText(convert, "%.2f").c_str(), ours.median / decode.median);
    }
    fflush(stdout);
    benchmark::Shutdown();
    return 0;
}

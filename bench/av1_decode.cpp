// 1080p AV1 decode: the dav1d command-line decoder (`dav1d --muxer null --threads 1`)
// on the stream, dav1d's library alone in-process on the same temporal units, our
// decode context (dav1d, then the conversion into blue, green, red, alpha pixels),
// and the conversion alone of as many pictures.  Each iteration is the whole stream
// (the same frames on every side), with VIDEO_OPTION_THREADS 1 and 4 (the library
// alone gets the same dav1d threads).  Median and range of interleaved repetitions,
// a frame's time, printed at the end.
//
//   bench_av1_decode [--stream=FILE.ivf] [benchmark options]
//
// Without --stream a 1080p stream is made with ffmpeg and libaom-av1 (real-time
// mode, no frame reordering, as a session server encodes) in /tmp.
// bench-libs: qor_media qor_foundation
#include <benchmark/benchmark.h>

#include "bench_reporter.h"
#include <dav1d/dav1d.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "media/av1_decoder.h"
#include "media/video_decode.h"

namespace {

std::vector<std::string> units;

std::vector<std::string> splitIvf(const std::string& s) {
    std::vector<std::string> out;
    if (s.size() < 32 || s.compare(0, 4, "DKIF") != 0) return out;
    const auto le = [&](size_t at, int n) {
        size_t v = 0;
        for (int i = n - 1; i >= 0; i--) v = v << 8 | static_cast<uint8_t>(s[at + i]);
        return v;
    };
    size_t at = le(6, 2);
    while (at + 12 <= s.size()) {
        const size_t len = le(at, 4);
        at += 12;
        if (len > s.size() - at) break;
        out.push_back(s.substr(at, len));
        at += len;
    }
    return out;
}

// The reference in-process: dav1d's library alone, frame delay 1, the threads our
// decoder gives it; flushed before each pass over the stream.
void BM_Dav1dLibraryOnly(benchmark::State& state) {
    Dav1dSettings cfg;
    dav1d_default_settings(&cfg);
    cfg.n_threads = static_cast<int>(state.range(0));
    cfg.max_frame_delay = 1;
    Dav1dContext* c = nullptr;
    if (dav1d_open(&c, &cfg) < 0) {
        state.SkipWithError("dav1d_open failed");
        return;
    }
    for (auto _ : state) {
        dav1d_flush(c);
        for (const std::string& u : units) {
            Dav1dData d{};
            memcpy(dav1d_data_create(&d, u.size()), u.data(), u.size());
            Dav1dPicture p{};
            int r = dav1d_send_data(c, &d);
            if (r == 0) r = dav1d_get_picture(c, &p);
            if (r < 0) {
                state.SkipWithError("dav1d failed");
                dav1d_data_unref(&d);
                break;
            }
            dav1d_picture_unref(&p);
        }
    }
    dav1d_close(&c);
}

// Ours: decode and conversion through the framework, the decoder allocating each
// picture as the protocol handler has it (second argument 0; the fresh 8 MB of each
// picture costs its page faults) or writing into one caller buffer (1).  A fresh
// context (made outside the timing) for each pass, since only the first unit is a
// key frame.
void BM_VideoDecodeFrame(benchmark::State& state) {
    VideoCodecSetOption(VIDEO_OPTION_THREADS, static_cast<int32_t>(state.range(0)));
    const bool callerBuffer = state.range(1) != 0;
    std::vector<uint8_t> own(callerBuffer ? 1920 * 1080 * 4 : 0);
    for (auto _ : state) {
        state.PauseTiming();
        VideoDecodeContextPtr ctx = VideoCreateDecodeContext(VIDEO_CODEC_DAV1D, 1920, 1080, SUBSAMP_420);
        state.ResumeTiming();
        if (!ctx) {
            state.SkipWithError("no context");
            break;
        }
        for (const std::string& u : units) {
            VideoDecodeFrameRec f{};
            f.rgbbuf = callerBuffer ? own.data() : nullptr;
            if (VideoDecodeFrame(ctx, reinterpret_cast<const uint8_t*>(u.data()), static_cast<uint32_t>(u.size()), &f,
                                 callerBuffer ? VDEC_FLAG_CALLER_BUFFER : 0) != VDEC_SUCCESS) {
                state.SkipWithError("decode failed");
                break;
            }
            if (!callerBuffer) free(f.rgbbuf);
        }
        state.PauseTiming();
        VideoDestroyDecodeContext(ctx);
        state.ResumeTiming();
    }
    VideoCodecSetOption(VIDEO_OPTION_THREADS, 0);
}

// The conversion alone, of the first decoded picture, as the decoder does it (one
// TurboJPEG call on the decoding thread, whatever VIDEO_OPTION_THREADS says), as many
// times as the stream has frames.
void BM_Conversion(benchmark::State& state) {
    VideoCodecSetOption(VIDEO_OPTION_THREADS, 1);
    VideoDecodeContextPtr ctx = VideoCreateDecodeContext(VIDEO_CODEC_DAV1D, 1920, 1080, SUBSAMP_420);
    VideoDecodeFrameRec f{};
    if (!ctx || VideoDecodeFrame(ctx, reinterpret_cast<const uint8_t*>(units[0].data()),
                                 static_cast<uint32_t>(units[0].size()), &f, 0) != VDEC_SUCCESS) {
        state.SkipWithError("decode failed");
        VideoDestroyDecodeContext(ctx);
        return;
    }
    const Dav1d* s = static_cast<const Dav1d*>(ctx->handle);
    const unsigned char* planes[3] = {static_cast<const unsigned char*>(s->pic.data[0]),
                                      static_cast<const unsigned char*>(s->pic.data[1]),
                                      static_cast<const unsigned char*>(s->pic.data[2])};
    int strides[3] = {static_cast<int>(s->pic.stride[0]), static_cast<int>(s->pic.stride[1]),
                      static_cast<int>(s->pic.stride[1])};
    for (auto _ : state) {
        for (size_t k = 0; k < units.size(); k++) {
            if (tjDecodeYUVPlanes(s->tj, planes, strides, TJSAMP_420, f.rgbbuf, f.width, f.pitch, f.height, TJPF_BGRA,
                                  0) != 0) {
                state.SkipWithError("conversion failed");
                break;
            }
            benchmark::ClobberMemory();
        }
    }
    free(f.rgbbuf);
    VideoDestroyDecodeContext(ctx);
    VideoCodecSetOption(VIDEO_OPTION_THREADS, 0);
}

BENCHMARK(BM_Dav1dLibraryOnly)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VideoDecodeFrame)->Args({1, 0})->Args({1, 1})->Args({4, 0})->Args({4, 1})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Conversion)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints the results as usual and keeps each benchmark's time per frame.

// `dav1d --muxer null --threads 1` on the stream: its own fps figure (decode time,
// start-up excluded) and the wall time of the whole run.
void runDav1dCli(const std::string& stream) {
    const std::string cmd = "dav1d -i '" + stream + "' --muxer null --threads 1 2>&1 </dev/null";
    const auto start = std::chrono::steady_clock::now();
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return;
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The last progress line: "Decoded 120/120 frames (100.0%) - 175.21/30.00 fps (5.84x)".
    const size_t at = out.rfind("Decoded ");
    unsigned frames = 0;
    double fps = 0;
    if (at != std::string::npos &&
        sscanf(out.c_str() + at, "Decoded %u/%*u frames (%*f%%) - %lf", &frames, &fps) == 2) {
        printf("dav1d --muxer null --threads 1: %u frames, %.1f fps (its own figure), %.1f fps over the whole run\n",
               frames, fps, frames / wall);
    } else {
        printf("dav1d --muxer null --threads 1: no figure in its output:\n%s\n", out.c_str());
    }
    fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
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
        stream = "/tmp/qor_bench_1080p.ivf";
        std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 "
                          "-frames:v 120 -c:v libaom-av1 -usage realtime -cpu-used 8 -b:v 4M -pix_fmt yuv420p "
                          "-f ivf " + stream + " </dev/null";
        if (system(cmd.c_str()) != 0) {
            fprintf(stderr, "cannot make %s with ffmpeg\n", stream.c_str());
            return 1;
        }
    }
    std::ifstream f(stream, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    units = splitIvf(ss.str());
    if (units.empty()) {
        fprintf(stderr, "no temporal units in %s\n", stream.c_str());
        return 1;
    }
    VideoInitDecodeSupport(nullptr, 0);
    printf("stream %s: %zu temporal units\n", stream.c_str(), units.size());
    runDav1dCli(stream);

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
    printf("\nms a frame (%zu frames an iteration)  dav1d library only      ours, decode + convert  "
           "into a caller buffer    conversion alone        ours / library\n", units.size());
    for (const char* t : {"1", "4"}) {
        const BenchSpread lib = perFrame(std::string("BM_Dav1dLibraryOnly/") + t),
                          ours = perFrame(std::string("BM_VideoDecodeFrame/") + t + "/0"),
                          own = perFrame(std::string("BM_VideoDecodeFrame/") + t + "/1"),
                          convert = perFrame("BM_Conversion");
        if (!lib || !ours) continue;
        printf("VIDEO_OPTION_THREADS %s                 %-23s %-23s %-23s %-23s %.2fx\n", t,
               benchSpreadText(lib, "%.2f").c_str(), benchSpreadText(ours, "%.2f").c_str(),
               benchSpreadText(own, "%.2f").c_str(), benchSpreadText(convert, "%.2f").c_str(),
               ours.median / lib.median);
    }
    fflush(stdout);
    benchmark::Shutdown();
    return 0;
}

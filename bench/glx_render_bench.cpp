// The GLX relay on glxgears' captured stream (tests/data/glx), in one run:
//   - the Render walk of its Render requests through plGlxRequest without a host
//     connection (nothing written), in the host's byte order and in the other one
//     (the big-endian form copied into the work buffer first, which the swapped
//     figure includes), against memcpy of the same bytes (GB a second; goals: host
//     order at least 1 x memcpy, swapped at least 0.25 x);
//   - the same walk over a Render of four 16 KiB DrawPixels commands against memcpy
//     of it (what reading headers only gives where the commands are long);
//   - its Render and SwapBuffers requests through plGlxRequest to Xvfb +iglx, ended
//     by one round trip, against the same bytes written straight to Xvfb's socket on
//     a connection of their own with its own context (requests a second; goal: the
//     relay at least 0.8 x).
// bench-libs: qorx_glx qorx_display qor_engine qor_test_support qor_foundation PkgConfig::XCB PkgConfig::XCB_GLX
#include <fcntl.h>
#include <unistd.h>
#include <xcb/glx.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_reporter.h"
#include "proxy/display/host_requests.h"
#include "proxy/display/host_state.h"
#include "proxy/display/resource_db.h"
#include "proxy/glx/capture_encoding.h"
#include "proxy/glx/x11_stream.h"
#include "support/xvfb_server.h"
#include "xvfb_figures.h"

namespace {

using namespace glxtest;

std::vector<Bytes> renderLe, renderBe;  // payloads
size_t renderBytes = 0;
std::vector<Bytes> streamPayloads;      // Render and SwapBuffers, host order
Bytes rawStream;                        // the same requests as the relay writes them
size_t streamRequests = 0;
qorx::XioConnection* ours = nullptr;
int rawFd = -1;
uint16_t rawSequence = 0;

void BM_Memcpy(benchmark::State& state) {
    Bytes work(262144);
    for (auto _ : state) {
        for (const Bytes& p : renderLe) memcpy(work.data(), p.data(), p.size());
        benchmark::DoNotOptimize(work.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * renderBytes));
}

// A Render of pixel commands (DrawPixels of 16 KiB each): the walk reads 4 headers
// where memcpy moves 64 KiB.
Bytes pixelRender;

void BM_MemcpyPixels(benchmark::State& state) {
    Bytes work(pixelRender.size());
    for (auto _ : state) {
        memcpy(work.data(), pixelRender.data(), pixelRender.size());
        benchmark::DoNotOptimize(work.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * (pixelRender.size() - 5)));
}

void BM_RenderWalkHostPixels(benchmark::State& state) {
    qorx::XioConnection* saved = qorx::gpXio;
    qorx::gpXio = nullptr;
    for (auto _ : state)
        if (qorx::plGlxRequest(nullptr, pixelRender.data(), uint32_t(pixelRender.size()), 0, 0) != 0) std::abort();
    qorx::gpXio = saved;
    state.SetBytesProcessed(int64_t(state.iterations() * (pixelRender.size() - 5)));
}

void BM_RenderWalkHost(benchmark::State& state) {
    qorx::XioConnection* saved = qorx::gpXio;
    qorx::gpXio = nullptr;
    for (auto _ : state)
        for (Bytes& p : renderLe)
            if (qorx::plGlxRequest(nullptr, p.data(), uint32_t(p.size()), 0, 0) != 0) std::abort();
    qorx::gpXio = saved;
    state.SetBytesProcessed(int64_t(state.iterations() * renderBytes));
}

void BM_RenderWalkSwapped(benchmark::State& state) {
    qorx::XioConnection* saved = qorx::gpXio;
    qorx::gpXio = nullptr;
    Bytes work(262144);
    for (auto _ : state)
        for (const Bytes& p : renderBe) {
            memcpy(work.data(), p.data(), p.size());
            if (qorx::plGlxRequest(nullptr, work.data(), uint32_t(p.size()), 0, 0) != 0) std::abort();
        }
    qorx::gpXio = saved;
    state.SetBytesProcessed(int64_t(state.iterations() * renderBytes));
}

const uint8_t kGetInputFocus[4] = {43, 0, 1, 0};

void BM_RelayToXvfb(benchmark::State& state) {
    Bytes work(262144);
    for (auto _ : state) {
        for (const Bytes& p : streamPayloads) {
            memcpy(work.data(), p.data(), p.size());
            if (qorx::plGlxRequest(nullptr, work.data(), uint32_t(p.size()), 0, 0) != 0) std::abort();
        }
        if (!ours->sendWait(ours, kGetInputFocus, 4)) std::abort();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * streamRequests));
}

bool writeAll(int fd, const uint8_t* p, size_t n) {
    while (n) {
        const ssize_t w = write(fd, p, n);
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// GetInputFocus on the raw connection and its reply read back (errors, events and
// other replies skipped).
void rawSync() {
    rawSequence = uint16_t(rawSequence + 1);
    if (!writeAll(rawFd, kGetInputFocus, 4)) std::abort();
    uint8_t unit[32];
    for (;;) {
        size_t got = 0;
        while (got < 32) {
            const ssize_t r = read(rawFd, unit + got, 32 - got);
            if (r <= 0) std::abort();
            got += size_t(r);
        }
        if (unit[0] == 1) {
            size_t extra = 4 * size_t(unit[4] | unit[5] << 8 | unit[6] << 16 | uint32_t(unit[7]) << 24);
            uint8_t sink[4096];
            while (extra) {
                const ssize_t r = read(rawFd, sink, std::min(extra, sizeof sink));
                if (r <= 0) std::abort();
                extra -= size_t(r);
            }
            if ((unit[2] | unit[3] << 8) == rawSequence) return;
        }
    }
}

void BM_RawToXvfb(benchmark::State& state) {
    for (auto _ : state) {
        if (!writeAll(rawFd, rawStream.data(), rawStream.size())) std::abort();
        rawSequence = uint16_t(rawSequence + streamRequests);
        rawSync();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * streamRequests));
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMicrosecond)->MinTime(0.3);
BENCHMARK(BM_MemcpyPixels)->Unit(benchmark::kMicrosecond)->MinTime(0.3);
BENCHMARK(BM_RenderWalkHostPixels)->Unit(benchmark::kMicrosecond)->MinTime(0.3);
BENCHMARK(BM_RenderWalkHost)->Unit(benchmark::kMicrosecond)->MinTime(0.3);
BENCHMARK(BM_RenderWalkSwapped)->Unit(benchmark::kMicrosecond)->MinTime(0.3);
BENCHMARK(BM_RelayToXvfb)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_RawToXvfb)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

uint32_t fbconfigOf(xcb_connection_t* c, uint32_t visual) {
    uint32_t found = 0;
    xcb_glx_get_fb_configs_reply_t* r = xcb_glx_get_fb_configs_reply(c, xcb_glx_get_fb_configs(c, 0), nullptr);
    if (!r) return 0;
    const uint32_t* p = xcb_glx_get_fb_configs_property_list(r);
    for (uint32_t i = 0; i < r->num_FB_configs && !found; i++) {
        uint32_t id = 0, vis = 0;
        for (uint32_t k = 0; k < r->num_properties; k++) {
            const uint32_t* a = p + 2 * (i * r->num_properties + k);
            if (a[0] == 0x8013) id = a[1];
            if (a[0] == 0x800B) vis = a[1];
        }
        if (vis == visual) found = id;
    }
    free(r);
    return found;
}

Bytes createWindow(uint32_t wid, uint32_t root) {
    Enc e;
    e.u8(1).u8(0).u16(8).u32(wid).u32(root).u16(0).u16(0).u16(300).u16(300).u16(0).u16(1).u32(0).u32(0);
    return e.bytes();
}
Bytes makeCurrent(uint8_t major, uint32_t drawable, uint32_t ctx) {
    Request r(5, false);
    r.body().u32(drawable).u32(ctx).u32(0);
    Bytes b = r.done();
    b[0] = major;
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    Capture cap;
    if (!cap.load("glxgears")) {
        std::fprintf(stderr, "no glxgears capture\n");
        return 1;
    }
    qortest::XvfbServer xvfb;
    if (!xvfb.start({"-noreset", "+extension", "GLX", "+iglx"})) {
        std::fprintf(stderr, "Xvfb did not start\n%s", xvfb.log().c_str());
        return 1;
    }
    ours = static_cast<qorx::XioConnection*>(calloc(1, sizeof(qorx::XioConnection)));
    ours->replies = &ours->reply_state;
    if (!qorx::xioOpen(ours, xvfb.display().c_str())) return 1;
    ours->sio.flush_margin = 8192;  // as engine start sets it
    qorx::gpXio = ours;
    qorx::xioListExtensions(ours);
    const qorx::XioExtension* glx = qorx::xioFindExtension(ours, "GLX");
    if (!glx) return 1;
    const uint8_t major = glx->major_opcode;
    if (!prepareRelay(major, glx->first_event, glx->first_error)) return 1;

    xcb_connection_t* x = xcb_connect(xvfb.display().c_str(), nullptr);
    if (xcb_connection_has_error(x)) return 1;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    const uint32_t fb = fbconfigOf(x, screen->root_visual);
    if (!fb) return 1;

    // The relay's side: glxgears' window with a host twin, its context made of the
    // host FBConfig, made current through the relay.
    uint32_t window = 0, context = 0, tag = 0;
    for (const XRequest& r : cap.requests) {
        if (r.bytes[0] == 1) window = get32(r.bytes, 4);
        if (r.bytes[0] == cap.glxMajor && r.bytes[1] == 3) context = get32(r.bytes, 4);
        if (r.bytes[0] == cap.glxMajor && r.bytes[1] == 1 && !tag) tag = get32(r.bytes, 4);
    }
    auto* rec = static_cast<qorx::ShadowResource*>(calloc(1, sizeof(qorx::ShadowResource)));
    rec->remote_id = window;
    rec->host_id = qorx::AddResource(window, qorx::RES_WINDOW, rec);
    const Bytes cw = createWindow(rec->host_id, screen->root);
    ours->send(ours, cw.data(), int32_t(cw.size()));
    Request nc(24, false);
    nc.body().u32(context).u32(fb).u32(0).u32(0x8014).u32(0).u8(0).zeros(3);
    Bytes p = payload(1, 0, 1, nc.done());
    if (qorx::plGlxRequest(nullptr, p.data(), uint32_t(p.size()), 0, 0) != 0) return 1;
    const Bytes mc = makeCurrent(major, rec->host_id, qorx::LookupIDByType(qorx::RES_GLXCONTEXT, context));
    const uint8_t* reply = ours->sendWait(ours, mc.data(), int32_t(mc.size()));
    if (!reply || reply[0] != 1 || qorx::xioGet32(reply + 8) != tag) {
        std::fprintf(stderr, "MakeCurrent did not give the captured context tag\n");
        return 1;
    }
    for (const XRequest& r : cap.requests) {
        if (r.bytes[0] != cap.glxMajor || (r.bytes[1] != 1 && r.bytes[1] != 11)) continue;
        streamPayloads.push_back(payload(1, 0, r.sequence, r.bytes));
        streamRequests++;
        Bytes onHost = r.bytes;
        onHost[0] = major;
        if (r.bytes[1] == 11) patch(onHost, 8, 0, 4, false);  // the raw side's window below
        rawStream.insert(rawStream.end(), onHost.begin(), onHost.end());
        if (r.bytes[1] != 1) continue;
        renderLe.push_back(payload(1, 0, r.sequence, r.bytes));
        Bytes be;
        std::string why;
        if (!toBigEndian(r.bytes, &be, &why)) return 1;
        renderBe.push_back(payload(2, 1, r.sequence, be));
        renderBytes += r.bytes.size();
    }

    {
        std::vector<Bytes> draws;
        for (int i = 0; i < 4; i++)
            draws.push_back(command(false, 173, [](Enc& e) {
                e.zeros(4).u32(64).u32(64).u32(0x1908).u32(0x1401).zeros(16);
                e.zeros(16320 - 36);
            }));
        pixelRender = payload(3, 0, 1, renderRequest(false, tag, draws));
    }

    // The raw side: a connection of its own, its window and context made through xcb,
    // then only raw bytes on its socket.
    const uint32_t rawWindow = xcb_generate_id(x), rawContext = xcb_generate_id(x);
    xcb_create_window(x, 0, rawWindow, screen->root, 0, 0, 300, 300, 0, 1, 0, 0, nullptr);
    xcb_glx_create_new_context(x, rawContext, fb, 0, 0x8014, 0, 0);
    xcb_glx_make_current_reply_t* m =
        xcb_glx_make_current_reply(x, xcb_glx_make_current(x, rawWindow, rawContext, 0), nullptr);
    if (!m || m->context_tag != tag) return 1;
    free(m);
    free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));
    rawSequence = uint16_t(xcb_get_input_focus(x).sequence);
    free(xcb_get_input_focus_reply(x, {rawSequence}, nullptr));
    for (size_t at = 0; at < rawStream.size(); at += size_t(get16(rawStream, at + 2)) * 4)
        if (rawStream[at + 1] == 11) patch(rawStream, at + 8, rawWindow, 4, false);
    rawFd = xcb_get_file_descriptor(x);
    // xcb leaves its socket non-blocking; the raw side blocks as a plain writer does.
    fcntl(rawFd, F_SETFL, fcntl(rawFd, F_GETFL) & ~O_NONBLOCK);

    benchInitialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    KeepReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    benchPrintTable(reporter, {{"Render walk, host order", "BM_RenderWalkHost", "BM_Memcpy"},
                               {"pixel Render, host order", "BM_RenderWalkHostPixels", "BM_MemcpyPixels"},
                               {"Render walk, swapped", "BM_RenderWalkSwapped", "BM_Memcpy"},
                               {"stream to Xvfb", "BM_RelayToXvfb", "BM_RawToXvfb"}});
    std::printf("(%zu Render requests, %zu bytes; %zu requests in the stream; times: lower is faster)\n",
                renderLe.size(), renderBytes, streamRequests);
    printLoadAverage();
    qorx::FreeAllResources();
    qorx::glxReleaseClientTable();
    qorx::gpXio = nullptr;
    qorx::xioRelease(ours);
    close(rawFd);
    return 0;
}

// Makes the GLX stream fixtures of tests/data/glx/ (run by hand, see its README):
// `glxinfo -i -B` and `LIBGL_ALWAYS_INDIRECT=1 glxgears` (its first five frames)
// against Xvfb +iglx through the recording relay, raw requests and answers kept.
//   QOR_GLX_CAPTURE_DIR=<dir> test_proxy_glx_real --gtest_also_run_disabled_tests
//       --gtest_filter='GlxCapture.*'
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/test_util.h"
#include "support/x11_recorder.h"
#include "support/xvfb_server.h"
#include "x11_stream.h"

namespace {

using namespace glxtest;

uint8_t glxMajorOf(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    uint8_t major = 0;
    if (!xcb_connection_has_error(c)) {
        xcb_query_extension_reply_t* r = xcb_query_extension_reply(c, xcb_query_extension(c, 3, "GLX"), nullptr);
        if (r && r->present) major = r->major_opcode;
        free(r);
    }
    xcb_disconnect(c);
    return major;
}

void writeBytes(const std::string& path, const Bytes& b) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(b.data(), 1, b.size(), f);
    fclose(f);
}

// The client stream up to and including its fifth SwapBuffers, the answers to
// those requests.
void cutAfterFrames(Bytes* requests, Bytes* answers, uint8_t major, int frames) {
    std::vector<XRequest> reqs;
    ASSERT_TRUE(parseRequests(*requests, &reqs));
    const size_t n = get16(*requests, 6), d = get16(*requests, 8);
    size_t end = 12 + ((n + 3) & ~size_t{3}) + ((d + 3) & ~size_t{3});
    uint16_t last = 0;
    for (const XRequest& r : reqs) {
        end += r.bytes.size();
        last = r.sequence;
        if (r.bytes[0] == major && r.bytes[1] == 11 && --frames == 0) break;
    }
    requests->resize(end);
    // Answers in order: everything before the first answer to a later request.
    size_t keep = 8 + 4 * size_t{get16(*answers, 6)};
    while (keep + 32 <= answers->size()) {
        const uint8_t kind = (*answers)[keep] & 0x7F;
        size_t len = 32;
        if (kind == 1 || kind == 35) len += 4 * size_t{get32(*answers, keep + 4)};
        if (keep + len > answers->size()) break;
        if (kind <= 1 && get16(*answers, keep + 2) > last) break;
        keep += len;
    }
    answers->resize(keep);
}

TEST(GlxCapture, DISABLED_RecordGlxinfoAndGlxgears) {
    const char* out = getenv("QOR_GLX_CAPTURE_DIR");
    const std::string dir = out ? out : std::string(QOR_SOURCE_DIR) + "/tests/data/glx";
    qortest::XvfbServer xvfb;
    ASSERT_TRUE(xvfb.start({"-noreset", "+extension", "GLX", "+iglx"})) << xvfb.log();
    const uint8_t major = glxMajorOf(xvfb.display());
    ASSERT_NE(major, 0);
    {
        FILE* f = fopen((dir + "/glx_major").c_str(), "w");
        ASSERT_NE(f, nullptr);
        fprintf(f, "%d\n", major);
        fclose(f);
    }
    struct Run {
        const char* name;
        std::string command;
        int frames;
    };
    const Run runs[] = {
        {"glxinfo", "glxinfo -i -B", 0},
        {"glxgears", "LIBGL_ALWAYS_INDIRECT=1 timeout 3 glxgears", 5},
    };
    for (const Run& run : runs) {
        qortest::X11Recorder rec;
        ASSERT_TRUE(rec.start(xvfb.display()));
        const std::string cmd = "DISPLAY=" + rec.display() + " " + run.command + " > /dev/null 2>&1";
        (void)system(cmd.c_str());
        rec.stop();
        Bytes requests = rec.requests(), answers = rec.answers();
        ASSERT_FALSE(requests.empty()) << run.name;
        if (run.frames) cutAfterFrames(&requests, &answers, major, run.frames);
        writeBytes(dir + "/" + run.name + ".requests", requests);
        writeBytes(dir + "/" + run.name + ".answers", answers);
    }
}

}  // namespace

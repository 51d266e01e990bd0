// The JPEG codec against libjpeg-turbo's own programs: the encoder writes what cjpeg
// writes for the same image and settings, the decoder gives what djpeg gives, and
// djpeg's trace of a YCoCg-L frame shows its identifiers and no JFIF or Adobe marker.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "foundation/cpu_support.h"
#include "jpeg_fixtures.h"
#include "media/jpeg_codec.h"
#include "support/test_util.h"

using namespace jpegtest;
using qortest::TempDir;

namespace {

constexpr tightFormat kFormats[] = {tightRGB, tightBGR, tightRGBX, tightBGRX, tightXRGB, tightXBGR};

class JpegTools : public ::testing::Test {
protected:
    static void SetUpTestSuite() { tightInit(cpuSupport()); }
    void SetUp() override {
        // The oracle is part of the set-up (libjpeg-turbo-progs): missing, it fails.
        ASSERT_EQ(qortest::runCommand("command -v cjpeg >/dev/null && command -v djpeg >/dev/null"), 0)
            << "no cjpeg/djpeg: run scripts/install-deps.sh";
    }

    std::string write(const std::string& name, const Bytes& b) {
        const std::string p = dir.file(name);
        EXPECT_TRUE(qortest::writeFile(p, std::string(b.begin(), b.end())));
        return p;
    }
    Bytes read(const std::string& path) {
        const std::string s = qortest::readFile(path);
        return Bytes(s.begin(), s.end());
    }
    // A PPM (3 channels) or PGM (1 channel) of the pixels.
    std::string writePnm(const std::string& name, const Bytes& px, uint32_t w, uint32_t h, int channels) {
        const std::string head = (channels == 3 ? "P6\n" : "P5\n") + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
        Bytes b(head.begin(), head.end());
        b.insert(b.end(), px.begin(), px.end());
        return write(name, b);
    }
    // cjpeg with the arguments over a file; the stream it wrote.
    Bytes cjpeg(const std::string& args, const std::string& in) {
        const std::string out = in + ".cjpeg.jpg";
        EXPECT_EQ(qortest::runCommand("cjpeg " + args + " -outfile '" + out + "' '" + in + "'"), 0) << args;
        return read(out);
    }
    struct Pnm {
        uint32_t w = 0, h = 0;
        int channels = 0;
        Bytes px;
    };
    // djpeg -pnm of a stream: PPM for colour, PGM for grey.
    Pnm djpeg(const Bytes& stream) {
        const std::string in = write("djpeg_in.jpg", stream), out = dir.file("djpeg_out.pnm");
        Pnm p;
        if (qortest::runCommand("djpeg -pnm -outfile '" + out + "' '" + in + "'") != 0) return p;
        const Bytes b = read(out);
        unsigned w, h, maxval;
        int used = 0;
        char kind[3] = {};
        if (sscanf(reinterpret_cast<const char*>(b.data()), "%2s %u %u %u%n", kind, &w, &h, &maxval, &used) != 4) return p;
        p.w = w, p.h = h;
        p.channels = kind[1] == '6' ? 3 : 1;
        p.px.assign(b.begin() + used + 1, b.end());
        return p;
    }
    // djpeg's trace of a stream (standard error of -verbose -verbose).
    std::string trace(const Bytes& stream) {
        const std::string in = write("trace_in.jpg", stream);
        std::string out;
        qortest::runCommand("djpeg -verbose -verbose -outfile /dev/null '" + in + "' 2>&1", &out);
        return out;
    }

    TempDir dir;
};

// ---- Encoder against cjpeg --------------------------------------------------------------

TEST_F(JpegTools, EncoderWritesWhatCjpegWrites) {
    const uint32_t w = 101, h = 67;
    const Bytes rgb = makeRgb(w, h, Image::Smooth);
    const Bytes noise = makeRgb(w, h, Image::Noise, 9);
    const std::string smoothPpm = writePnm("smooth.ppm", rgb, w, h, 3);
    const std::string noisePpm = writePnm("noise.ppm", noise, w, h, 3);
    struct Case {
        int quality;
        const char* sample;
        SubSamp subsamp;
    } cases[] = {
        {75, "2x2", SUBSAMP_420}, {75, "1x1", SUBSAMP_444}, {75, "2x1", SUBSAMP_422},
        {75, "1x2", SUBSAMP_440}, {100, "2x2", SUBSAMP_420}, {30, "1x1", SUBSAMP_444},
    };
    for (const auto& c : cases) {
        const std::string args = "-quality " + std::to_string(c.quality) + " -sample " + c.sample + " -dct int";
        for (const auto& [ppm, px] : {std::pair{smoothPpm, &rgb}, std::pair{noisePpm, &noise}}) {
            const Bytes ref = cjpeg(args, ppm);
            ASSERT_FALSE(ref.empty()) << args;
            for (const auto fmt : {tightRGB, tightBGRX, tightXBGR}) {
                const Bytes ours = encode(toFormat(*px, fmt), w, h, {.format = fmt, .subsamp = c.subsamp, .quality = c.quality});
                EXPECT_EQ(ours, ref) << args << " " << ppm << " format " << fmt;
            }
        }
    }
    // Grey.
    const Bytes grey(rgb.begin(), rgb.begin() + w * h);
    const Bytes ref = cjpeg("-quality 75 -sample 1x1 -dct int", writePnm("grey.pgm", grey, w, h, 1));
    EXPECT_EQ(encode(grey, w, h, {.depth = 8, .subsamp = SUBSAMP_444}), ref);
    // Arithmetic coding.
    EXPECT_EQ(encode(rgb, w, h, {.flag = tightFlagJPEG | tightFlagArithmetic}),
              cjpeg("-quality 75 -sample 2x2 -dct int -arithmetic", smoothPpm));
}

// ---- Decoder against djpeg ----------------------------------------------------------------

TEST_F(JpegTools, DecoderGivesWhatDjpegGives) {
    const uint32_t w = 83, h = 45;
    const std::string ppm = writePnm("in.ppm", makeRgb(w, h, Image::Smooth, 4), w, h, 3);
    const Bytes greyPx = makeRgb(w, h, Image::Noise, 5);
    const std::string pgm = writePnm("in.pgm", Bytes(greyPx.begin(), greyPx.begin() + w * h), w, h, 1);
    struct Case {
        const char* args;
        bool grey;
    } cases[] = {
        {"-quality 85 -sample 1x1", false},
        {"-quality 85 -sample 2x1", false},
        {"-quality 85 -sample 2x2", false},
        {"-quality 85 -sample 1x2", false},
        {"-quality 60", true},
        {"-quality 90 -progressive", false},
        {"-quality 90 -progressive", true},
        {"-quality 80 -restart 1", false},
        {"-quality 80 -restart 3B -sample 1x1", false},
        {"-quality 80 -arithmetic", false},
        {"-quality 80 -optimize", false},
        {"-quality 70 -rgb", false},  // RGB components, no colour transform
    };
    for (const auto& c : cases) {
        const Bytes s = cjpeg(c.args, c.grey ? pgm : ppm);
        const Pnm ref = djpeg(s);
        ASSERT_EQ(ref.w, w) << c.args;
        for (const auto fmt : kFormats) {
            SCOPED_TRACE(testing::Message() << c.args << " format " << fmt);
            const Decoded d = decode(s, fmt);
            ASSERT_EQ(d.result, 1);
            ASSERT_EQ(d.width, w);
            ASSERT_EQ(d.height, h);
            Bytes expect = ref.px;
            if (ref.channels == 1) {
                expect.clear();
                for (const uint8_t g : ref.px) expect.insert(expect.end(), {g, g, g});
            }
            EXPECT_EQ(toRgb(d.raster.data(), size_t(w) * h, fmt), expect);
        }
    }
}

// ---- YCoCg-L frames seen by djpeg ------------------------------------------------------------

TEST_F(JpegTools, YCoCgLFrameAsDjpegSeesIt) {
    const uint32_t w = 48, h = 32;
    const Bytes rgb = makeRgb(w, h, Image::Smooth);
    for (const auto sub : {SUBSAMP_444, SUBSAMP_420}) {
        const Bytes s = encode(rgb, w, h, {.flag = tightFlagJPEG | tightFlagYCoCgL, .subsamp = sub, .quality = 90});
        const std::string t = trace(s);
        SCOPED_TRACE(t);
        const std::string luma = sub == SUBSAMP_444 ? "1hx1v" : "2hx2v";
        EXPECT_NE(t.find("Component 121: " + luma + " q=0"), std::string::npos);
        EXPECT_NE(t.find("Component 111: 1hx1v q=1"), std::string::npos);
        EXPECT_NE(t.find("Component 103: 1hx1v q=1"), std::string::npos);
        EXPECT_EQ(t.find("JFIF"), std::string::npos);
        EXPECT_EQ(t.find("Adobe"), std::string::npos);
        // djpeg does not know the identifiers and takes the frame for YCbCr.
        EXPECT_NE(t.find("Unrecognized component IDs 121 111 103"), std::string::npos);
    }
}

TEST_F(JpegTools, YCoCgLIdentifiersWithAMarkerAreYCbCr) {
    // With a JFIF or Adobe marker the identifiers do not count: the frame is YCbCr,
    // and the decoder gives what djpeg gives.
    const uint32_t w = 40, h = 24;
    const Bytes rgb = makeRgb(w, h, Image::Smooth);
    const Bytes s = encode(rgb, w, h, {.flag = tightFlagJPEG | tightFlagYCoCgL});
    for (const Bytes& body : {kJfifBody, kAdobeBody}) {
        const Bytes marked = insertAfterSoi(s, body == kJfifBody ? 0xE0 : 0xEE, body);
        const Pnm ref = djpeg(marked);
        ASSERT_EQ(ref.channels, 3);
        const Decoded d = decode(marked, tightBGR);
        ASSERT_EQ(d.result, 1);
        EXPECT_EQ(toRgb(d.raster.data(), size_t(w) * h, tightBGR), ref.px);
        // And the unmarked frame is not what djpeg makes of it.
        const Decoded own = decode(s, tightBGR);
        EXPECT_NE(toRgb(own.raster.data(), size_t(w) * h, tightBGR), ref.px);
    }
}

}  // namespace

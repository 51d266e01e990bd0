// Conversion of decoded pictures into 4-byte pixels in the order blue, green, red,
// alpha (alpha 255).  Planar YUV goes through TurboJPEG's planar decoder and NV12
// through libyuv's NV12 row converter, both JPEG/JFIF YCbCr (full range, BT.601
// coefficients) whatever range the stream signals; packed ARGB and BGRA pictures,
// as a hardware device may hand them out, are reordered.
//
// Pictures above kYuv2rgbSplitPixels are cut into bands of rows when
// VIDEO_OPTION_THREADS asks for more than one, and the bands run on the calling
// thread's work team (foundation/work_team.h): one thread a band, at most one a
// processor, bands dealt out in contiguous blocks.  The workers sleep between
// pictures.
//
// Threads: a call uses only its arguments, the option table and handles of its own
// (one TurboJPEG handle per thread, kept for the thread's life); the calling thread
// converts the first band and waits for every other.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
}

// How the conversion reads a pixel format.
enum Yuv2rgbKind {
    YUV2RGB_UNSUPPORTED = 0,
    YUV2RGB_PLANAR,  // three planes (one for grey), TurboJPEG subsampling in tjsamp
    YUV2RGB_NV12,    // a luma plane and one interleaved U/V plane at half size
    YUV2RGB_ARGB,    // packed, bytes A, R, G, B
    YUV2RGB_BGRA,    // packed, bytes B, G, R, A
};

struct Yuv2rgbLayout {
    Yuv2rgbKind kind;
    int tjsamp;  // TurboJPEG subsampling of a planar format, else -1
    int xshift;  // chroma width = ceil(width / 2^xshift)
    int yshift;  // chroma rows = ceil(height / 2^yshift)
};

// yuv420p/yuvj420p -> 4:2:0, yuv422p/yuvj422p -> 4:2:2, yuv444p/yuvj444p -> 4:4:4,
// gray -> grey, nv12, argb, bgra; every other format (high bit depth included) is
// YUV2RGB_UNSUPPORTED.
Yuv2rgbLayout yuv2rgbLayout(enum AVPixelFormat fmt);

// Converts width x height pixels of the picture (planes and strides as libavutil
// gives them; only plane 0 for packed formats and grey) into out, rows out_stride
// bytes apart.  Planes are read within width x height, except that a subsampled
// format with an odd width or height is read up to whole chroma samples (one more
// luma column or row), as TurboJPEG does; libavcodec and dav1d pad their planes for
// that.  Returns true when every row converted; an unsupported format, a missing
// plane or output, a stride shorter than its row, or a zero size fails.
// color_range is carried and not used.  A failing band fails the whole call.
bool yuv2rgb(enum AVPixelFormat fmt, int color_range, const uint8_t* const planes[3], const int32_t strides[3],
             uint8_t* out, int32_t out_stride, int width, int height);

// Pictures of more pixels than this are split into bands.
constexpr int64_t kYuv2rgbSplitPixels = 512 * 512;

// How a picture is cut: `bands` bands, all but the last of `bandRows` rows (even),
// the last of `lastRows`.  One band of the whole picture when threads <= 1, when the
// picture has no more than kYuv2rgbSplitPixels pixels, or when it is too short for
// two bands of two rows; otherwise min(threads, height / 2) bands.
struct Yuv2rgbBandPlan {
    int bands;
    int bandRows;
    int lastRows;
};
Yuv2rgbBandPlan yuv2rgbBandPlan(int width, int height, int threads);

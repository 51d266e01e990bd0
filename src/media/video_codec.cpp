/*
 * Keeps the process-wide state of the video codecs (capability mask, per-codec records, options)
 * and translates between numbers and names through fixed tables. Setters store into plain arrays
 * that the getters read back, and the decoder hardware-type string also drives an integer option.
 * Codec availability is not updated when the mask changes; it is worked out from the mask when a
 * record is requested. Warnings from the text parsers go through VideoLogWrite, which builds the
 * message and hands it to a replaceable function, filtering by whether bVideoInited is set.
 */
#include "media/video_codec.h"

#include <cstdarg>
#include <cstring>

#include "foundation/bstring.h"
#include "foundation/log.h"

uint32_t capabilities = 0;

// Filled by position, so the rows must stay in VideoCodecOption order; an enumerator added without
// a row would shift the meaning of later values or leave the last one 0.
int32_t video_opts[VIDEO_OPTION_LAST] = {
    0,     // VIDEO_OPTION_HARDWARE
    1,     // VIDEO_OPTION_HARDWARE_TYPE: auto
    0,     // VIDEO_OPTION_HARDWARE_FAILURE_LIMIT
    0,     // VIDEO_OPTION_DECODER_FAILURE_LIMIT
    0,     // VIDEO_OPTION_QUALITY
    0,     // VIDEO_OPTION_BITRATE
    -1,    // VIDEO_OPTION_DEVICEID
    -1,    // VIDEO_OPTION_DEVICETYPE
    1,     // VIDEO_OPTION_ALLOW_AV1
    -1,    // VIDEO_OPTION_ALLOW_ARGB
    0,     // VIDEO_OPTION_DEBUG
    0,     // VIDEO_OPTION_THREADS
    0,     // VIDEO_OPTION_DEBUG_CURSOR
    0,     // VIDEO_OPTION_GDI_CURSOR
    1,     // VIDEO_OPTION_PROBE_ALL_HARDWARE
    7,     // VIDEO_OPTION_ENCODE_PROFILE: auto
    -1,    // VIDEO_OPTION_AQ
    0x2C,  // VIDEO_OPTION_DECODER_ALLOW_HWTYPES: dxva2, cuda, d3d11va
    0,     // VIDEO_OPTION_GPU_VENDOR_ID
};

// Slot 1 starts as "auto", in step with the 1 in VIDEO_OPTION_HARDWARE_TYPE. The link runs one
// way: setting the integer option leaves this text unchanged.
char video_string_opts[VIDEO_STRING_OPTION_LAST][VIDEO_STRING_OPTION_SIZE] = {"auto", "auto", ""};

// Null switches the video log off, since VideoLogWrite then returns before building any text.
video_codec_log_func LoggerFunc = KpzUtilLogWriteTyped;
std::atomic<bool> bVideoInited{false};

namespace {

const char* const codecNames[VIDEO_CODEC_LAST] = {
    "VIDEO_CODEC_NONE",      "VIDEO_CODEC_PASSTHROUGH", "VIDEO_CODEC_OPENH264",  "VIDEO_CODEC_NV_H264",
    nullptr,                 nullptr,                   nullptr,                 "VIDEO_CODEC_QSV_H264",
    "VIDEO_CODEC_VP8",       "VIDEO_CODEC_VP9",         "VIDEO_CODEC_AUTO_H264", "VIDEO_CODEC_FFMPEG",
    "VIDEO_CODEC_AMF_H264",  "VIDEO_CODEC_SVT_AV1",     "VIDEO_CODEC_DAV1D",     "VIDEO_CODEC_AMF_AV1",
    "VIDEO_CODEC_NV_AV1",    "VIDEO_CODEC_AUTO_AV1",
};

// The position is both the type value and the bit number in a set, so the order must match the
// VIDEO_HWTYPE_ constants.
const char* const hwTypeNames[] = {"nohw", "auto", "dxva2", "cuda", "qsv", "d3d11va", "vulkan"};
constexpr int kHwTypeCount = sizeof hwTypeNames / sizeof hwTypeNames[0];

struct CapName {
    uint32_t bit;
    const char* name;
};

// Searched by value rather than indexed, because the bits have a gap: 0x1000 and 0x2000 have no
// row.
const CapName capNames[] = {
    {VIDEO_CAP_PASSTHROUGH_ENCODE, "VIDEO_CAP_PASSTHROUGH_ENCODE"},
    {VIDEO_CAP_PASSTHROUGH_DECODE, "VIDEO_CAP_PASSTHROUGH_DECODE"},
    {VIDEO_CAP_SOFTWARE_H264_ENCODE, "VIDEO_CAP_SOFTWARE_H264_ENCODE"},
    {VIDEO_CAP_SOFTWARE_H264_DECODE, "VIDEO_CAP_SOFTWARE_H264_DECODE"},
    {VIDEO_CAP_HARDWARE_H264_ENCODE, "VIDEO_CAP_HARDWARE_H264_ENCODE"},
    {VIDEO_CAP_HARDWARE_H264_DECODE, "VIDEO_CAP_HARDWARE_H264_DECODE"},
    {VIDEO_CAP_ANY_H264_ENCODE, "VIDEO_CAP_ANY_H264_ENCODE"},
    {VIDEO_CAP_ANY_H264_DECODE, "VIDEO_CAP_ANY_H264_DECODE"},
    {VIDEO_CAP_ANY_VP8_ENCODE, "VIDEO_CAP_ANY_VP8_ENCODE"},
    {VIDEO_CAP_ANY_VP8_DECODE, "VIDEO_CAP_ANY_VP8_DECODE"},
    {VIDEO_CAP_ANY_VP9_ENCODE, "VIDEO_CAP_ANY_VP9_ENCODE"},
    {VIDEO_CAP_ANY_VP9_DECODE, "VIDEO_CAP_ANY_VP9_DECODE"},
    {VIDEO_CAP_QSV_H264_ENCODE, "VIDEO_CAP_QSV_H264_ENCODE"},
    {VIDEO_CAP_QSV_H264_DECODE, "VIDEO_CAP_QSV_H264_DECODE"},
    {VIDEO_CAP_AMF_H264_ENCODE, "VIDEO_CAP_AMF_H264_ENCODE"},
    {VIDEO_CAP_AMF_H264_DECODE, "VIDEO_CAP_AMF_H264_DECODE"},
    {VIDEO_CAP_NV_H264_ENCODE, "VIDEO_CAP_NV_H264_ENCODE"},
    {VIDEO_CAP_NV_H264_DECODE, "VIDEO_CAP_NV_H264_DECODE"},
    {VIDEO_CAP_SOFTWARE_AV1_ENCODE, "VIDEO_CAP_SOFTWARE_AV1_ENCODE"},
    {VIDEO_CAP_SOFTWARE_AV1_DECODE, "VIDEO_CAP_SOFTWARE_AV1_DECODE"},
    {VIDEO_CAP_HARDWARE_AV1_ENCODE, "VIDEO_CAP_HARDWARE_AV1_ENCODE"},
    {VIDEO_CAP_HARDWARE_AV1_DECODE, "VIDEO_CAP_HARDWARE_AV1_DECODE"},
    {VIDEO_CAP_ANY_AV1_ENCODE, "VIDEO_CAP_ANY_AV1_ENCODE"},
    {VIDEO_CAP_ANY_AV1_DECODE, "VIDEO_CAP_ANY_AV1_DECODE"},
    {VIDEO_CAP_AMF_AV1_ENCODE, "VIDEO_CAP_AMF_AV1_ENCODE"},
    {VIDEO_CAP_AMF_AV1_DECODE, "VIDEO_CAP_AMF_AV1_DECODE"},
    {VIDEO_CAP_NV_AV1_ENCODE, "VIDEO_CAP_NV_AV1_ENCODE"},
    {VIDEO_CAP_NV_AV1_DECODE, "VIDEO_CAP_NV_AV1_DECODE"},
};
static_assert(sizeof capNames / sizeof capNames[0] == 28, "28 named capabilities");

// Codec types whose `available` bit follows a capability bit.
const struct {
    // Encoders follow an encode bit, while libavcodec, dav1d and type 6 follow a decode bit. With
    // just VIDEO_CAP_DECODE_BASE set, VIDEO_CODEC_FFMPEG and VIDEO_CODEC_DAV1D come out available
    // and the other listed types do not.
    uint8_t type;
    uint32_t cap;
} availableFrom[] = {
    {VIDEO_CODEC_OPENH264, VIDEO_CAP_SOFTWARE_H264_ENCODE}, {VIDEO_CODEC_NV_H264, VIDEO_CAP_NV_H264_ENCODE},
    {6, VIDEO_CAP_HARDWARE_H264_DECODE},                    {VIDEO_CODEC_QSV_H264, VIDEO_CAP_QSV_H264_ENCODE},
    {VIDEO_CODEC_FFMPEG, VIDEO_CAP_SOFTWARE_H264_DECODE},   {VIDEO_CODEC_AMF_H264, VIDEO_CAP_AMF_H264_ENCODE},
    {VIDEO_CODEC_SVT_AV1, VIDEO_CAP_SOFTWARE_AV1_ENCODE},   {VIDEO_CODEC_DAV1D, VIDEO_CAP_SOFTWARE_AV1_DECODE},
    {VIDEO_CODEC_AMF_AV1, VIDEO_CAP_AMF_AV1_ENCODE},        {VIDEO_CODEC_NV_AV1, VIDEO_CAP_NV_AV1_ENCODE},
};

// The index is stored as the option value, so the order must match the VIDEO_PROFILE_ constants.
const char* const profileNames[] = {"baseline",         "main",         "high", "high444", "constrained_baseline",
                                    "constrained_high", "professional", "auto"};

bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Walks the list in place without copying or changing it. "cuda, d3d11va" gives bits 3 and 5, so
// 0x28; repeated names just set the same bit again. A null text gives 0 silently, but an empty
// text or a trailing comma counts as one empty name and is logged.
uint32_t GetHardwareTypes(const char* text) {
    if (!text) return 0;
    uint32_t set = 0;
    const char* p = text;
    for (;;) {
        const char* end = strchr(p, ',');
        const char* stop = end ? end : p + strlen(p);
        const char* a = p;
        const char* b = stop;
        while (a < b && isTrimmed(*a)) a++;
        while (b > a && isTrimmed(b[-1])) b--;
        size_t len = static_cast<size_t>(b - a);
        int found = -1;
        for (int i = 0; i < kHwTypeCount; i++) {
            // The item ends at a comma or blank, not at a terminator, so strcmp would not do.
            // Comparing lengths first keeps memcmp inside both strings and stops a prefix such as
            // "cud" from matching.
            if (strlen(hwTypeNames[i]) == len && memcmp(hwTypeNames[i], a, len) == 0) {
                found = i;
                break;
            }
        }
        if (found >= 0) {
            set |= 1u << found;
        } else {
            VideoLogWrite(KPZ_LOG_WARNING, "Invalid hardware type: '%.*s'", static_cast<int>(len), a);
        }
        if (!end) break;
        p = end + 1;
    }
    return set;
}

}  // namespace

// A negative number passed in converts to a large unsigned value and fails the bound. Callers must
// handle null before printing the result with %s.
const char* VideoGetCodecName(unsigned type) { return type < VIDEO_CODEC_LAST ? codecNames[type] : nullptr; }

const char* VideoGetHardwareTypeName(int type) {
    return type >= 0 && type < kHwTypeCount ? hwTypeNames[type] : "unknown";
}

// Unlike the list parser, this neither trims nor logs: " cuda" gives VIDEO_HWTYPE_UNKNOWN, as does
// null.
int VideoHardwareTypeFromName(const char* name) {
    if (!name) return VIDEO_HWTYPE_UNKNOWN;
    for (int i = 0; i < kHwTypeCount; i++) {
        if (strcmp(hwTypeNames[i], name) == 0) return i;
    }
    return VIDEO_HWTYPE_UNKNOWN;
}

uint32_t VideoGetHardwareTypes(const char* text) { return GetHardwareTypes(text); }

uint32_t VideoGetCapabilities() { return capabilities; }

const char* VideoGetCapabilityName(uint32_t bit) {
    for (const CapName& c : capNames) {
        if (c.bit == bit) return c.name;
    }
    return nullptr;
}

// Each row reads {{av1, h264}, available, yuv444}; the unnamed padding fields take no initialiser.
// Rows are indexed by codec type.
VideoCodecCapabilities codec_caps_list[VIDEO_CODEC_LAST] = {
    {{0, 0}, 0, 0},  // 0 none
    {{0, 0}, 0, 0},  // 1 pass-through
    {{0, 1}, 0, 0},  // 2 OpenH264
    {{0, 1}, 0, 0},  // 3 NV H.264
    {{0, 0}, 0, 0},  // 4 pre-compressed pass-through
    {{0, 0}, 0, 0},  // 5
    {{0, 1}, 0, 0},  // 6
    {{0, 1}, 0, 0},  // 7 QSV H.264
    {{0, 0}, 0, 0},  // 8 VP8
    {{0, 0}, 0, 0},  // 9 VP9
    {{0, 0}, 0, 0},  // 10 auto H.264
    {{0, 1}, 0, 0},  // 11 libavcodec
    {{0, 1}, 0, 0},  // 12 AMF H.264
    {{1, 0}, 0, 0},  // 13 SVT AV1
    {{1, 0}, 0, 0},  // 14 dav1d
    {{1, 0}, 0, 0},  // 15 AMF AV1
    {{1, 0}, 0, 0},  // 16 NV AV1
    {{0, 0}, 0, 0},  // 17 auto AV1
};

// Returns a pointer into the shared table, not a snapshot: a later call for the same type may
// change `available` under a holder. Types absent from availableFrom keep whatever the record
// already holds.
VideoCodecCapabilities* VideoCodecGetCapabilities(unsigned type) {
    if (type >= VIDEO_CODEC_LAST) return nullptr;
    for (const auto& a : availableFrom) {
        if (a.type == type) codec_caps_list[type].available = (capabilities & a.cap) ? 1 : 0;
    }
    return &codec_caps_list[type];
}

void VideoCodecSetOption(int index, int32_t value) {
    if (index < 0 || index >= VIDEO_OPTION_LAST) return;
    video_opts[index] = value;
}

// The -1 for a bad index is also a legitimate stored value, for instance the initial
// VIDEO_OPTION_DEVICEID, so it does not prove the index was wrong.
int32_t VideoCodecGetOption(int index) {
    if (index < 0 || index >= VIDEO_OPTION_LAST) return -1;
    return video_opts[index];
}

void VideoCodecSetStringOption(int index, const char* text) {
    if (index < 0 || index >= VIDEO_STRING_OPTION_LAST || !text) return;
    char* slot = video_string_opts[index];
    size_t n = strnlen(text, VIDEO_STRING_OPTION_SIZE - 1);
    // memmove, because text may point into this same slot, as when a caller passes back the result
    // of VideoCodecGetStringOption.
    memmove(slot, text, n);
    slot[n] = 0;
    if (index == VIDEO_STRING_OPTION_DECODER_HWTYPE) {
        // Looks up the shortened copy, which cannot create a false match because the longest known
        // name has 7 characters. "cuda" stores 3; an unknown name stores 255 over the previous
        // type.
        video_opts[VIDEO_OPTION_HARDWARE_TYPE] = VideoHardwareTypeFromName(slot);
    }
}

const char* VideoCodecGetStringOption(int index) {
    if (index < 0 || index >= VIDEO_STRING_OPTION_LAST) return "";
    return video_string_opts[index];
}

void VideoCodecSetOptionFromString(int index, const char* text) {
    if (index != VIDEO_OPTION_ENCODE_PROFILE) {
        VideoLogWrite(KPZ_LOG_WARNING, "Bad option value: %s\n", text ? text : "");
        return;
    }
    // This default also covers a null text, which skips the loop, so a failed lookup replaces the
    // earlier profile instead of keeping it. "constrained_high" stores 5.
    int32_t profile = VIDEO_PROFILE_HIGH;
    for (int i = 0; text && i < static_cast<int>(sizeof profileNames / sizeof profileNames[0]); i++) {
        if (strcmp(profileNames[i], text) == 0) {
            profile = i;
            break;
        }
    }
    video_opts[VIDEO_OPTION_ENCODE_PROFILE] = profile;
}

void VideoLogWrite(int level, const char* fmt, ...) {
    if (!fmt) return;
    if (!bVideoInited.load(std::memory_order_acquire)) {
        if (level != KPZ_LOG_INFO && KpzUtilLogLevel <= KPZ_LOG_INFO) return;
        if (level < KPZ_LOG_INFO) level = KPZ_LOG_INFO;
    }
    // Read once, so the null check and the call below use the same pointer.
    video_codec_log_func out = LoggerFunc;
    if (!out) return;
    bstring b = bfromcstr("[Video] ");
    if (!b) return;
    // Grow by the size each failed try reports, as bvcformata asks.
    int count = 64;
    for (int tries = 0; tries < 8; tries++) {
        va_list ap;
        // Restarted on every try, because formatting consumes the argument list.
        va_start(ap, fmt);
        int r = bvcformata(b, count, fmt, ap);
        va_end(ap);
        // A negative result asks for that many characters: a 200-character message fails at 64
        // with -200 and fits on the next try. A plain error is -1, which is not above count, so it
        // ends the loop instead of shrinking the buffer.
        if (r >= 0 || -r <= count) break;
        count = -r;
    }
    // Passed as an argument to "%s" so that percent signs in the finished text are not interpreted
    // again. This runs even when formatting gave up, sending whatever b holds.
    out(level, "%s", bdata(b));
    bdestroy(b);
}

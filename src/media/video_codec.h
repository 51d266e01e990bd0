// The process-wide tables of the video decoders: codec types and their names, the
// hardware-type names and sets, the capability bits and their names, the per-codec
// capability records, the integer and string options, and the video log.
//
// Threads: every table here is a plain global written and read by the engine thread
// only; bVideoInited alone is atomic.
#pragma once

#include <atomic>
#include <cstdint>

// Codec types.  5 and 6 are reserved numbers without a name.
enum : uint8_t {
    VIDEO_CODEC_NONE = 0,
    VIDEO_CODEC_PASSTHROUGH = 1,
    VIDEO_CODEC_OPENH264 = 2,
    VIDEO_CODEC_NV_H264 = 3,
    VIDEO_CODEC_PRECOMP_PASSTHROUGH = 4,
    VIDEO_CODEC_QSV_H264 = 7,
    VIDEO_CODEC_VP8 = 8,
    VIDEO_CODEC_VP9 = 9,
    VIDEO_CODEC_AUTO_H264 = 10,
    VIDEO_CODEC_FFMPEG = 11,
    VIDEO_CODEC_AMF_H264 = 12,
    VIDEO_CODEC_SVT_AV1 = 13,
    VIDEO_CODEC_DAV1D = 14,
    VIDEO_CODEC_AMF_AV1 = 15,
    VIDEO_CODEC_NV_AV1 = 16,
    VIDEO_CODEC_AUTO_AV1 = 17,
    VIDEO_CODEC_LAST = 18,
};

// The name a log prints for a codec type ("VIDEO_CODEC_FFMPEG"), or null for the
// types without one (4, 5, 6 and anything above 17).
const char* VideoGetCodecName(unsigned type);

// Hardware types: the value of VIDEO_OPTION_HARDWARE_TYPE and the bit number in a
// hardware-type set.
enum {
    VIDEO_HWTYPE_NOHW = 0,
    VIDEO_HWTYPE_AUTO = 1,
    VIDEO_HWTYPE_DXVA2 = 2,
    VIDEO_HWTYPE_CUDA = 3,
    VIDEO_HWTYPE_QSV = 4,
    VIDEO_HWTYPE_D3D11VA = 5,
    VIDEO_HWTYPE_VULKAN = 6,
    VIDEO_HWTYPE_UNKNOWN = 255,
};

// "nohw" .. "vulkan" for 0..6, "unknown" for anything else.
const char* VideoGetHardwareTypeName(int type);
// The type of one exact (case-sensitive) name; VIDEO_HWTYPE_UNKNOWN for others.
int VideoHardwareTypeFromName(const char* name);
// The hardware-type set (bit 1 << type) of a comma-separated list of names; blanks,
// tabs, CR and LF around each name are ignored.  Unknown names are logged
// ("Invalid hardware type: '%s'") and skipped.
uint32_t VideoGetHardwareTypes(const char* text);

// Capability bits.
enum : uint32_t {
    VIDEO_CAP_PASSTHROUGH_ENCODE = 0x1,
    VIDEO_CAP_PASSTHROUGH_DECODE = 0x2,
    VIDEO_CAP_SOFTWARE_H264_ENCODE = 0x4,
    VIDEO_CAP_SOFTWARE_H264_DECODE = 0x8,
    VIDEO_CAP_HARDWARE_H264_ENCODE = 0x10,
    VIDEO_CAP_HARDWARE_H264_DECODE = 0x20,
    VIDEO_CAP_ANY_H264_ENCODE = 0x40,
    VIDEO_CAP_ANY_H264_DECODE = 0x80,
    VIDEO_CAP_ANY_VP8_ENCODE = 0x100,
    VIDEO_CAP_ANY_VP8_DECODE = 0x200,
    VIDEO_CAP_ANY_VP9_ENCODE = 0x400,
    VIDEO_CAP_ANY_VP9_DECODE = 0x800,
    VIDEO_CAP_QSV_H264_ENCODE = 0x4000,
    VIDEO_CAP_QSV_H264_DECODE = 0x8000,
    VIDEO_CAP_AMF_H264_ENCODE = 0x10000,
    VIDEO_CAP_AMF_H264_DECODE = 0x20000,
    VIDEO_CAP_NV_H264_ENCODE = 0x40000,
    VIDEO_CAP_NV_H264_DECODE = 0x80000,
    VIDEO_CAP_SOFTWARE_AV1_ENCODE = 0x100000,
    VIDEO_CAP_SOFTWARE_AV1_DECODE = 0x200000,
    VIDEO_CAP_HARDWARE_AV1_ENCODE = 0x400000,
    VIDEO_CAP_HARDWARE_AV1_DECODE = 0x800000,
    VIDEO_CAP_ANY_AV1_ENCODE = 0x1000000,
    VIDEO_CAP_ANY_AV1_DECODE = 0x2000000,
    VIDEO_CAP_AMF_AV1_ENCODE = 0x4000000,
    VIDEO_CAP_AMF_AV1_DECODE = 0x8000000,
    VIDEO_CAP_NV_AV1_ENCODE = 0x10000000,
    VIDEO_CAP_NV_AV1_DECODE = 0x20000000,
};

// What start-up always adds: pass-through, software and any H.264 decode, software
// and any AV1 decode.
constexpr uint32_t VIDEO_CAP_DECODE_BASE = 0x220008a;

extern uint32_t capabilities;  // the capability set

uint32_t VideoGetCapabilities();
// The name of exactly one capability bit, or null (other bits, several bits, 0).
const char* VideoGetCapabilityName(uint32_t bit);

// Two bytes of bit fields per codec type.
struct VideoCodecCapabilities {
    struct {
        uint8_t av1 : 1;
        uint8_t h264 : 1;
        uint8_t : 6;
    } type;
    uint8_t available : 1;
    uint8_t yuv444 : 1;
    uint8_t : 6;
};
static_assert(sizeof(VideoCodecCapabilities) == 2, "two bytes of bit fields");

extern VideoCodecCapabilities codec_caps_list[VIDEO_CODEC_LAST];

// The record of a codec type (null above 17), with its `available` bit refreshed
// from the capability set for the types that have a matching capability.
VideoCodecCapabilities* VideoCodecGetCapabilities(unsigned type);

// Integer options.
enum VideoCodecOption {
    VIDEO_OPTION_HARDWARE = 0,
    VIDEO_OPTION_HARDWARE_TYPE = 1,
    VIDEO_OPTION_HARDWARE_FAILURE_LIMIT = 2,
    VIDEO_OPTION_DECODER_FAILURE_LIMIT = 3,
    VIDEO_OPTION_QUALITY = 4,
    VIDEO_OPTION_BITRATE = 5,
    VIDEO_OPTION_DEVICEID = 6,
    VIDEO_OPTION_DEVICETYPE = 7,
    VIDEO_OPTION_ALLOW_AV1 = 8,
    VIDEO_OPTION_ALLOW_ARGB = 9,
    VIDEO_OPTION_DEBUG = 10,
    VIDEO_OPTION_THREADS = 11,
    VIDEO_OPTION_DEBUG_CURSOR = 12,
    VIDEO_OPTION_GDI_CURSOR = 13,
    VIDEO_OPTION_PROBE_ALL_HARDWARE = 14,
    VIDEO_OPTION_ENCODE_PROFILE = 15,
    VIDEO_OPTION_AQ = 16,
    VIDEO_OPTION_DECODER_ALLOW_HWTYPES = 17,
    VIDEO_OPTION_GPU_VENDOR_ID = 18,
    VIDEO_OPTION_LAST = 19,
};

extern int32_t video_opts[VIDEO_OPTION_LAST];

// An index outside 0..18 is ignored by the setter and read as -1.
void VideoCodecSetOption(int index, int32_t value);
int32_t VideoCodecGetOption(int index);

// String options: 16 bytes each, at most 15 characters kept, always terminated.
enum VideoCodecStringOption {
    VIDEO_STRING_OPTION_DECODER = 0,
    VIDEO_STRING_OPTION_DECODER_HWTYPE = 1,
    VIDEO_STRING_OPTION_DECODER_DEVICE = 2,
    VIDEO_STRING_OPTION_LAST = 3,
};

constexpr int VIDEO_STRING_OPTION_SIZE = 16;
extern char video_string_opts[VIDEO_STRING_OPTION_LAST][VIDEO_STRING_OPTION_SIZE];

// Copies up to 15 characters of text into the slot (an index outside 0..2, or a null
// text, is ignored).  Index 1 also sets VIDEO_OPTION_HARDWARE_TYPE from the name.
void VideoCodecSetStringOption(int index, const char* text);
// The slot's text ("" for an index outside 0..2).
const char* VideoCodecGetStringOption(int index);

// Encode profiles of VIDEO_OPTION_ENCODE_PROFILE.
enum {
    VIDEO_PROFILE_BASELINE = 0,
    VIDEO_PROFILE_MAIN = 1,
    VIDEO_PROFILE_HIGH = 2,
    VIDEO_PROFILE_HIGH444 = 3,
    VIDEO_PROFILE_CONSTRAINED_BASELINE = 4,
    VIDEO_PROFILE_CONSTRAINED_HIGH = 5,
    VIDEO_PROFILE_PROFESSIONAL = 6,
    VIDEO_PROFILE_AUTO = 7,
};

// Only VIDEO_OPTION_ENCODE_PROFILE takes a text (a profile name; unknown names give
// "high"); any other index logs "Bad option value: %s\n" and stores nothing.
void VideoCodecSetOptionFromString(int index, const char* text);

// The video log.  LoggerFunc receives (level, "%s", text); initially
// KpzUtilLogWriteTyped.  Before bVideoInited is set, messages other than info are
// dropped at log level 2 or less and otherwise raised to at least info.
typedef void (*video_codec_log_func)(int level, const char* fmt, ...);

extern video_codec_log_func LoggerFunc;
extern std::atomic<bool> bVideoInited;

void VideoLogWrite(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Plays arbitrary payloads as the audio handler would, through a stand-in for the
// sound server's library installed at the library-loading seam:
//   byte 0 bit 0: Opus (1) or raw PCM (0) playback; bit 1: the writes fail
//   then records of a 16-bit little-endian length and that many payload bytes.
// Every payload must reach the stand-in as the reference says: raw PCM exactly as
// it came; Opus as a second decoder, fed the same packets, decodes it; nothing for a
// packet that does not decode.  ProcessAudio's result must say whether it was written.
//
// Seeds: fuzz/audio_playback_seeds.py
// fuzz-libs: qor_media qor_foundation
#include <dlfcn.h>
#include <opus/opus.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "media/audio_playback.h"

namespace {

int libraryToken, streamToken;
bool failWrites = false;
std::vector<std::string> writes;

pa_simple* fakeNew(const char*, const char*, pa_stream_direction_t, const char*, const char*, const pa_sample_spec* ss,
                   const pa_channel_map*, const pa_buffer_attr*, int*) {
    if (ss->format != PA_SAMPLE_S16LE || ss->rate != 48000 || ss->channels != 2) __builtin_trap();
    return reinterpret_cast<pa_simple*>(&streamToken);
}
int fakeWrite(pa_simple* s, const void* data, size_t bytes, int* error) {
    if (s != reinterpret_cast<pa_simple*>(&streamToken)) __builtin_trap();
    // Every byte handed over is read, so that the sanitizer sees one past the data.
    std::string copy(static_cast<const char*>(data), bytes);
    if (failWrites) {
        *error = 3;
        return -1;
    }
    writes.push_back(std::move(copy));
    return 0;
}
const char* fakeStrerror(int) { return "stand-in error"; }
void fakeFree(pa_simple*) {}
void* fakeOpen(const char*, int) { return &libraryToken; }
void* fakeSym(void*, const char* name) {
    if (!strcmp(name, "pa_simple_new")) return reinterpret_cast<void*>(fakeNew);
    if (!strcmp(name, "pa_simple_write")) return reinterpret_cast<void*>(fakeWrite);
    if (!strcmp(name, "pa_strerror")) return reinterpret_cast<void*>(fakeStrerror);
    if (!strcmp(name, "pa_simple_free")) return reinterpret_cast<void*>(fakeFree);
    return nullptr;
}
int fakeClose(void*) { return 0; }

void quiet(const char*, int) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kpzSetLogCallback(quiet);
    KpzUtilLogLevel = -1;
    audio_lib_calls = {fakeOpen, fakeSym, fakeClose};
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool opus = data[0] & 1;
    failWrites = data[0] & 2;
    AudioPlaybackReset();
    if (InitPulseAudio(opus ? 1 : 0) != 1) __builtin_trap();

    int err = 0;
    OpusDecoder* reference = opus ? opus_decoder_create(48000, 2, &err) : nullptr;
    if (opus && !reference) return 0;
    std::vector<opus_int16> pcm(5760 * 2);

    size_t pos = 1;
    while (size - pos >= 2) {
        size_t n = data[pos] | size_t{data[pos + 1]} << 8;
        pos += 2;
        if (n > size - pos) n = size - pos;
        // An exactly sized copy, so that any read past the payload is seen.
        std::vector<uint8_t> payload(data + pos, data + pos + n);
        pos += n;
        writes.clear();
        const int played = ProcessAudio(payload.empty() ? nullptr : payload.data(), static_cast<uint32_t>(n));

        std::string want;
        bool expectWrite = n > 0;
        if (opus && n > 0) {
            const int frames = opus_decode(reference, payload.data(), static_cast<opus_int32>(n), pcm.data(), 5760, 0);
            expectWrite = frames > 0;
            if (expectWrite) want.assign(reinterpret_cast<const char*>(pcm.data()), size_t(frames) * 4);
        } else if (n > 0) {
            want.assign(reinterpret_cast<const char*>(payload.data()), n);
        }
        if (played != (expectWrite && !failWrites ? 1 : 0)) __builtin_trap();
        if (expectWrite && !failWrites) {
            if (writes.size() != 1 || writes[0] != want) __builtin_trap();
        } else if (!writes.empty()) {
            __builtin_trap();
        }
    }
    if (reference) opus_decoder_destroy(reference);
    AudioPlaybackReset();
    return 0;
}

/*
 * Plays received sound by writing PCM to a PulseAudio stream, with the client library bound at run
 * time through a replaceable table of loader calls. Starting binds three functions, makes the Opus
 * decoder if asked and opens the stream; each payload is then decoded, or taken as raw PCM, and
 * written synchronously. All of this shares the file-level state below, so a start has to come
 * before the first payload. Failures are logged and reported as 0, and playback without a stream
 * drops its input.
 */
#include "media/audio_playback.h"

#include <dlfcn.h>
#include <opus/opus.h>

#include <climits>

#include "foundation/log.h"

AudioLibCalls audio_lib_calls = {dlopen, dlsym, dlclose};

namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
// The longest Opus packet: 120 ms at 48 kHz.
constexpr int kMaxFrames = 5760;

// Becomes 1 once all three library functions are bound; it says nothing about whether the stream
// or the decoder exists.
int init = 0;
int bEnableOPUS = 1;
void* library = nullptr;
pa_simple_new_fn ptr_pa_simple_new = nullptr;
pa_simple_write_fn ptr_pa_simple_write = nullptr;
pa_strerror_fn ptr_pa_strerror = nullptr;
pa_simple* qor_out = nullptr;
OpusDecoder* decoder = nullptr;

// Falls back to fixed text when pa_strerror is unbound or returns null, so the result can go
// straight to a %s.
const char* errorText(int error) {
    const char* text = ptr_pa_strerror ? ptr_pa_strerror(error) : nullptr;
    return text ? text : "unknown error";
}

}  // namespace

int InitPulseAudio(int a_bEnableOPUS) {
    // A failed binding leaves this 0, so a later call tries again; after a successful one, not
    // even a missing stream is reopened.
    if (init) return init;
    bEnableOPUS = a_bEnableOPUS;

    void* lib = audio_lib_calls.open("libpulse-simple.so.0", RTLD_LAZY | RTLD_GLOBAL);
    if (!lib) {
        _debug("InitPulseAudio failed to dlopen libpulse-simple.so\n");
        return 0;
    }
    ptr_pa_simple_new = reinterpret_cast<pa_simple_new_fn>(audio_lib_calls.sym(lib, "pa_simple_new"));
    // pa_strerror belongs to libpulse, which dlsym also searches as a dependency of this handle.
    ptr_pa_strerror = reinterpret_cast<pa_strerror_fn>(audio_lib_calls.sym(lib, "pa_strerror"));
    ptr_pa_simple_write = reinterpret_cast<pa_simple_write_fn>(audio_lib_calls.sym(lib, "pa_simple_write"));
    if (ptr_pa_simple_new && ptr_pa_strerror && ptr_pa_simple_write) {
        init = 1;
        library = lib;
    } else {
        _debug("InitPulseAudio failed to dlsym pulse audio functions\n");
        // Binding is all or nothing: a partial set is cleared before the library is unloaded, so
        // no pointer into it survives.
        ptr_pa_simple_new = nullptr;
        ptr_pa_strerror = nullptr;
        ptr_pa_simple_write = nullptr;
        audio_lib_calls.close(lib);
    }

    // A decoder made by a start that then failed is kept for the next attempt.
    if (bEnableOPUS && !decoder) {
        int error = OPUS_OK;
        decoder = opus_decoder_create(kRate, kChannels, &error);
        if (!decoder || error != OPUS_OK) {
            _debug("InitPulseAudio failed to opus_decoder_create\n");
            if (decoder) opus_decoder_destroy(decoder);
            decoder = nullptr;
        }
    }
    if (!init) return 0;

    const pa_sample_spec spec = {PA_SAMPLE_S16LE, kRate, kChannels};
    // Everything but the prebuffer (1920 frames, 40 ms) is left to the sound server.
    const pa_buffer_attr attr = {0xFFFFFFFFu, 0xFFFFFFFFu, 7680, 0xFFFFFFFFu, 0xFFFFFFFFu};
    int error = 0;
    qor_out = ptr_pa_simple_new(nullptr, "qor", PA_STREAM_PLAYBACK, nullptr, "qor_play", &spec, nullptr, &attr,
                                &error);
    if (!qor_out) _debug("InitPulseAudio pa_simple_new() failed: %s\n", errorText(error));
    return init;
}

int ProcessAudio(const uint8_t* data, uint32_t size) {
    if (!qor_out || !ptr_pa_simple_write) return 0;
    if (!data || size == 0) return 0;
    // The handler passes the packet's length less its envelope; a packet shorter
    // than the envelope wraps that length round to nearly 4 GiB.
    if (size > static_cast<uint32_t>(INT_MAX)) {
        _debug("ProcessAudio: payload length %u out of range\n", size);
        return 0;
    }
    int error = 0;
    if (bEnableOPUS) {
        if (!decoder) return 0;
        opus_int16 pcm[kMaxFrames * kChannels];
        // The capacity and the result count samples per channel, not bytes: a 20 ms packet gives
        // 960 frames, written below as 960 * 2 * 2 = 3840 bytes. The range check above keeps the
        // cast from turning negative.
        const int frames = opus_decode(decoder, data, static_cast<opus_int32>(size), pcm, kMaxFrames, 0);
        if (frames < 0) {
            _debug("ProcessAudio opus_decode() failed: %s\n", opus_strerror(frames));
            return 0;
        }
        if (frames == 0) return 0;
        if (ptr_pa_simple_write(qor_out, pcm, static_cast<size_t>(frames) * kChannels * sizeof(opus_int16),
                                &error) < 0) {
            _debug("pa_simple_write() failed: %s\n", errorText(error));
            return 0;
        }
        return 1;
    }
    if (ptr_pa_simple_write(qor_out, data, size, &error) < 0) {
        _debug("pa_simple_write() failed: %s\n", errorText(error));
        return 0;
    }
    return 1;
}

void AudioPlaybackReset() {
    if (qor_out && library) {
        typedef void (*pa_simple_free_fn)(pa_simple*);
        // Looked up only here, so a library lacking it can still play. This must precede the
        // clearing of library and qor_out.
        auto simpleFree = reinterpret_cast<pa_simple_free_fn>(audio_lib_calls.sym(library, "pa_simple_free"));
        if (simpleFree) simpleFree(qor_out);
    }
    // The library stays loaded: its threads may still be winding down.
    if (decoder) opus_decoder_destroy(decoder);
    init = 0;
    bEnableOPUS = 1;
    library = nullptr;
    ptr_pa_simple_new = nullptr;
    ptr_pa_simple_write = nullptr;
    ptr_pa_strerror = nullptr;
    qor_out = nullptr;
    decoder = nullptr;
}

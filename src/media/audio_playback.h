// Playback of the session's sound through the local sound server's simple API.
// The sound-server client library is not linked: InitPulseAudio loads
// "libpulse-simple.so.0" at run time, so the client runs, silently, where it is
// missing.  A payload is one Opus packet (decoded at 48 kHz, stereo) or a run of raw
// 16-bit little-endian stereo PCM at 48 kHz, as the session configuration says.
//
// Threads: engine thread only; the module state has no lock.  ProcessAudio returns
// once the library's write has returned.
#pragma once

#include <cstddef>
#include <cstdint>

// Loads the library, makes the Opus decoder when a_bEnableOPUS is non-zero and opens
// the playback stream "qor_play" of the application "qor".  Returns 1 once the
// library's functions are bound (also when the stream could not be opened), else 0.
// Only the first call that binds the library has an effect: later calls return 1
// at once and keep the Opus choice of that call.
int InitPulseAudio(int a_bEnableOPUS);

// Plays one payload.  1 when it was handed to the sound server; 0 when it was
// dropped (no stream, an empty payload, a length of 2 GiB or more, which only a
// length computed from a packet shorter than its envelope reaches, an Opus packet
// that does not decode) or the write failed.
int ProcessAudio(const uint8_t* data, uint32_t size);

// The few declarations of the sound server's simple API that the module uses,
// matching its C interface.
struct pa_simple;
struct pa_channel_map;
enum pa_sample_format_t : int { PA_SAMPLE_S16LE = 3 };
enum pa_stream_direction_t : int { PA_STREAM_PLAYBACK = 1 };
struct pa_sample_spec {
    pa_sample_format_t format;
    uint32_t rate;
    uint8_t channels;
};
struct pa_buffer_attr {
    uint32_t maxlength;
    uint32_t tlength;
    uint32_t prebuf;
    uint32_t minreq;
    uint32_t fragsize;
};
typedef pa_simple* (*pa_simple_new_fn)(const char* server, const char* name, pa_stream_direction_t dir,
                                       const char* dev, const char* stream_name, const pa_sample_spec* ss,
                                       const pa_channel_map* map, const pa_buffer_attr* attr, int* error);
typedef int (*pa_simple_write_fn)(pa_simple* s, const void* data, size_t bytes, int* error);
typedef const char* (*pa_strerror_fn)(int error);

// Test seam: how the library is opened, searched and closed (dlopen, dlsym and
// dlclose unless a test replaces them, for instance to refuse the library).
struct AudioLibCalls {
    void* (*open)(const char* file, int mode);
    void* (*sym)(void* handle, const char* name);
    int (*close)(void* handle);
};
extern AudioLibCalls audio_lib_calls;

// Test seam: closes the stream (through the library's "pa_simple_free" when it has
// one), destroys the decoder and returns the module to its state at load, so that
// one test program can start it more than once.
void AudioPlaybackReset();

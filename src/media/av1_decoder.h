// AV1 over libdav1d, codec type VIDEO_CODEC_DAV1D of the video decode framework:
// one temporal unit in, one picture out, converted by TurboJPEG's planar decoder
// into blue, green, red, alpha pixels (full-range BT.601).
//
// Threads: engine thread only; dav1d runs worker threads of its own inside Decode.
#pragma once

#include <dav1d/dav1d.h>
#include <turbojpeg.h>

#include <cstdint>

#include "media/video_decode.h"

// The state behind a context's handle.
class Dav1d {
public:
    Dav1d() = default;
    virtual ~Dav1d();
    Dav1d(const Dav1d&) = delete;
    Dav1d& operator=(const Dav1d&) = delete;

    // Opens dav1d with its default settings except a frame delay of 1 (each unit's
    // picture comes out of the call that sent it) and, when VIDEO_OPTION_THREADS is
    // above 0, that many worker threads.  Null on failure (logged).
    static void* Create(uint8_t codec_type, uint16_t width, uint16_t height, SubSamp subsamp);
    // Copies the unit into a dav1d data record (dav1d may keep referencing it after
    // the call), sends it, takes the picture out and converts it.  Pictures of 8 bits
    // a component only.  Without VDEC_FLAG_CALLER_BUFFER the frame gets a new buffer
    // of the picture's size; with it the picture is clipped to the context's size and
    // written with a pitch of 4 x the context's width.  A unit that yields no picture
    // fails.
    static bool Decode(VideoDecodeContextPtr ctx, const uint8_t* data, uint32_t len, VideoDecodeFramePtr frame,
                       uint32_t flags);
    // Destroys the state and clears the context's handle; nothing without a context
    // or state.
    static void Destroy(VideoDecodeContextPtr ctx);

    Dav1dContext* ctx = nullptr;
    Dav1dSettings cfg{};
    Dav1dData dat{};     // the current input
    Dav1dPicture pic{};  // the picture last returned
    tjhandle tj = nullptr;
    uint16_t width = 0;  // from creation
    uint16_t height = 0;
    SubSamp subsamp = SUBSAMP_UNKNOWN;
};

extern const vc_decode_funcs dav1d_decode_funcs;

// Records of the remote top-level windows that travel from the engine and the device
// layer to the session window with the window signals: the window styles and scale
// modes those signals name, one remote cursor frame, and the window image block.
#pragma once

#include <cstdint>
#include <cstdlib>

// The styles GUI_CREATE_WINDOW and GUI_SET_WINDOW_STYLE carry.
enum tagXWindowStyle { ROOT = 0, NORMAL = 1, POPUP = 2, BACKDROP = 3 };

// The scale modes GUI_SET_WINDOW_SCALE_MODE carries.
enum tagXWindowScaleMode { NONE = 0, PROPORTIONALLY_UP_OR_DOWN = 1, AXES_INDEPENDENTLY = 2, SCALE_DYNAMIC = 3 };

// One frame of the remote cursor (GUI_SHOW_POINTER hands over an array of them, each
// with its own pixel block; all of it is allocated with malloc and freed by the GUI).
struct cursorData {
    uint16_t xhot, yhot;    // hot spot
    uint16_t width, height;
    uint32_t delay;         // milliseconds before the next frame of an animation
    uint32_t* pixels;       // width x height ARGB pixels, row after row
};

// Frees the frames' pixels and the array itself.
inline void cursorDataFree(cursorData* frames, int number) {
    if (!frames) return;
    for (int i = 0; i < number; i++) free(frames[i].pixels);
    free(frames);
}

// A window image (GUI_SET_WINDOW_IMAGE): one malloc block, 12 bytes of header and
// then w x h 32-bit pixels, row after row without padding.  The pixmap size is that
// of the window pixmap the rectangle (x, y, w, h) was taken from.
struct qorImageData {
    uint16_t width, height;  // window pixmap
    uint16_t x, y, w, h;     // the rectangle, in pixmap coordinates
};
static_assert(sizeof(qorImageData) == 12, "the pixels follow a 12-byte header");

inline uint32_t* qorImageDataPixels(qorImageData* image) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(image) + sizeof(qorImageData));
}
inline const uint32_t* qorImageDataPixels(const qorImageData* image) {
    return reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(image) + sizeof(qorImageData));
}

// A block for a w x h rectangle of a width x height pixmap, pixels uninitialised; null
// when out of memory.
inline qorImageData* qorImageDataAlloc(uint16_t width, uint16_t height, uint16_t x, uint16_t y, uint16_t w,
                                       uint16_t h) {
    auto* image = static_cast<qorImageData*>(malloc(sizeof(qorImageData) + size_t(w) * h * 4));
    if (image) *image = {width, height, x, y, w, h};
    return image;
}

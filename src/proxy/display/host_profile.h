// The profile values that the display side reads (from the session configuration
// and the environment).  One record; it starts with the defaults below and the
// profile reload fills it again whenever the configuration changes.
//
// Threads: written by the profile reload and read by the host requests, both on the
// engine thread (the first fill happens before that thread exists).
#pragma once

namespace qorx {

struct HostProfile {
    // "EnableDragDrop": host windows announce themselves as drop targets.
    bool enableDragDrop = true;
    // "GlyphPreferCopyPlane": image text draws its glyphs with CopyPlane from the
    // glyph cache.
    bool glyphPreferCopyPlane = false;
    // "XineramaSingleWindowMode": with several selected monitors the single-window
    // and full-screen areas span their bounding box instead of the largest box inside
    // their union.  Always off in multiple-window mode.
    bool xineramaSingleWindowMode = true;
    // "WmHintsPosition" (absent or non-zero: on): a mapped window's WM_NORMAL_HINTS
    // carry USPosition when its position lies on the monitors.
    bool wmHintsPosition = true;
    // "Composite" non-zero: no host redirection of top-level windows.
    bool compositeOff = false;
    // "LimitWindowExposures": 0 no redirection, 1 decided at the first top-level
    // map, 2 redirection.
    int limitWindowExposures = 0;
    // "AllProps": host properties that no handler names are transferred too, and
    // the server is asked for atoms it does not know yet.
    bool allProps = false;
};

extern HostProfile hostProfile;

}  // namespace qorx

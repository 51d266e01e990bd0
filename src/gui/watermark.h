// The watermark: a text drawn over every session window in a grid of lines turned by
// -45 degrees, in a configured colour, opacity and font.  The text is the one the
// server set when there is one, else the configured "WatermarkText".  GUI thread.
#pragma once

#include <gtk/gtk.h>

#include <string>

class XWindowController;

// What one drawing of the watermark uses, read from the configuration and the
// monitor.
struct WatermarkStyle {
    double opacity = 0.3;        // 0 to 1
    std::string text;            // laid out as plain text
    int step = 1;                // grid spacing in pixels, at least 1
    std::string font;            // font family, a blank and the size in points
    double red = 0, green = 0, blue = 0;  // 0 to 1
};

// The grid spacing for a monitor of width x height and a "WatermarkSize" value (may be
// null): the larger side divided by 8 ("small"), 6 ("medium"), 4 ("large"), 2
// ("xlarge"), else 6; at least 1.
int watermarkStep(int monitorWidth, int monitorHeight, const char* sizeName);
// The font size in points: the configured size when non-zero, else step / 40; never
// below 8.
int watermarkFontPoints(int configured, int step);
// The colour of a "WatermarkColor" name as 0 to 255 components; unknown names, an
// empty or missing value give black.
void watermarkColour(const char* name, int* red, int* green, int* blue);

// The style from the configuration for a monitor of width x height.
WatermarkStyle watermarkStyleFor(int monitorWidth, int monitorHeight);

// Draws the watermark of a controller's window onto cr (its drawing area's context):
// nothing when the window has no monitor or the text is empty.
void DrawWatermark(cairo_t* cr, XWindowController* controller);
// The same with a given style over an area of width x height; the grid cells whose
// turned text box misses cr's clip are skipped.
void watermarkDraw(cairo_t* cr, const WatermarkStyle& style, int width, int height);

// The server changed the watermark text: when watermarks are drawn, queues a redraw of
// every session window (multiple-window mode) or of the root window (single-window
// mode).
void UpdateWatermarkText();

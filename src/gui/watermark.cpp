/*
 * Paints a slanted text in a repeating grid over a session window. DrawWatermark finds the
 * window's monitor, has watermarkStyleFor turn the configuration and monitor size into a
 * WatermarkStyle, and passes it to watermarkDraw, which gets the laid-out text from layoutFor and
 * draws the cells that touch the clip. The style is read anew for each drawing, so
 * UpdateWatermarkText only has to queue redraws. The one layout in cached is shared by all windows
 * and has no lock.
 */
#include "gui/watermark.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/cfg_lookup.h"
#include "engine/session_calls.h"
#include "engine/xconfig.h"
#include "gui/gui_state.h"
#include "gui/qor_object.h"
#include "gui/window_api.h"
#include "gui/xwindow_controller.h"

namespace {

struct NamedColour {
    const char* name;
    int red, green, blue;
};

// Names are compared exactly, case included, so each spelling needs its own row; a name not listed
// here ends up black.
constexpr NamedColour kColours[] = {
    {"black", 0, 0, 0},          {"blue", 0, 0, 255},         {"green", 0, 255, 0},
    {"red", 255, 0, 0},          {"white", 255, 255, 255},    {"brown", 165, 42, 42},
    {"cyan", 0, 255, 255},       {"grey", 190, 190, 190},     {"gray", 190, 190, 190},
    {"light grey", 211, 211, 211}, {"light gray", 211, 211, 211}, {"dark grey", 169, 169, 169},
    {"dark gray", 169, 169, 169}, {"magenta", 255, 0, 255},   {"orange", 255, 165, 0},
    {"purple", 160, 32, 240},    {"yellow", 255, 255, 0},
};

}  // namespace

int watermarkStep(int monitorWidth, int monitorHeight, const char* sizeName) {
    int divisor = 6;
    if (sizeName) {
        if (strcmp(sizeName, "small") == 0) divisor = 8;
        else if (strcmp(sizeName, "medium") == 0) divisor = 6;
        else if (strcmp(sizeName, "large") == 0) divisor = 4;
        else if (strcmp(sizeName, "xlarge") == 0) divisor = 2;
    }
    // A 1920 x 1080 monitor gives 1920 / 6 = 320 for "medium" and 960 for "xlarge". The floor of 1
    // matters because watermarkDraw divides by the step.
    return std::max(1, std::max(monitorWidth, monitorHeight) / divisor);
}

// A step of 320 gives 320 / 40 = 8 points and a step of 960 gives 24; a configured size of 5 is
// raised to 8.
int watermarkFontPoints(int configured, int step) { return std::max(8, configured != 0 ? configured : step / 40); }

void watermarkColour(const char* name, int* red, int* green, int* blue) {
    *red = *green = *blue = 0;
    if (!name) return;
    for (const NamedColour& c : kColours)
        if (strcmp(name, c.name) == 0) {
            *red = c.red;
            *green = c.green;
            *blue = c.blue;
            return;
        }
}

WatermarkStyle watermarkStyleFor(int monitorWidth, int monitorHeight) {
    WatermarkStyle s;
    const char* serverText = guiSessionCalls.watermarkText ? guiSessionCalls.watermarkText() : nullptr;
    {
        // The tree lives only in this block, so it is released before the engine's configuration
        // is taken below; the texts have been copied into the style by then.
        const GuiCfgTree cfg = guiCfgRoot();
        s.opacity = CfgGetInt(cfg.get(), "WatermarkOpacity", 30) / 100.0;
        // An empty server text counts as none and falls back to the configured one.
        s.text = serverText && serverText[0] ? serverText : CfgGetString(cfg.get(), "WatermarkText", "");
        s.step = watermarkStep(monitorWidth, monitorHeight, CfgGetString(cfg.get(), "WatermarkSize", nullptr));
        s.font = std::string(CfgGetString(cfg.get(), "WatermarkFontName", "Arial")) + " " +
                 std::to_string(watermarkFontPoints(CfgGetInt(cfg.get(), "WatermarkFontSize", 0), s.step));
    }
    int r, g, b;
    {
        const XconfigTree cfg = XCONFIGroot();
        watermarkColour(CfgGetString(cfg.get(), "WatermarkColor", nullptr), &r, &g, &b);
    }
    s.red = r / 255.0;
    s.green = g / 255.0;
    s.blue = b / 255.0;
    return s;
}

namespace {

// The laid-out text, kept from one expose to the next while its text and font stay
// the same (laying it out costs more than drawing the few cells an update touches).
// GUI thread.
struct CachedLayout {
    PangoContext* context = nullptr;
    PangoLayout* layout = nullptr;
    cairo_font_options_t* options = nullptr;  // the target's, as last applied
    std::string text, font;
    // The box the text covers in its own axes.
    double u0 = 0, v0 = 0, u1 = 0, v1 = 0;
};
CachedLayout cached;

// Returns the cached layout, which the caller must not release, and refreshes the cached box
// whenever font options, text or font have changed.
PangoLayout* layoutFor(cairo_t* cr, const WatermarkStyle& style) {
    bool changed = false;
    if (!cached.context) {
        cached.context = pango_font_map_create_context(pango_cairo_font_map_get_default());
        cached.layout = pango_layout_new(cached.context);
        cached.options = cairo_font_options_create();
        changed = true;
    }
    // The context follows the target's font options; a change there lays the text
    // out again.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_surface_get_font_options(cairo_get_target(cr), options);
    if (changed || !cairo_font_options_equal(options, cached.options)) {
        // The context is updated under an identity matrix so that the layout does not depend on
        // the caller's transformation; the restore gives that transformation back.
        cairo_save(cr);
        cairo_identity_matrix(cr);
        pango_cairo_update_context(cr, cached.context);
        cairo_restore(cr);
        // Pango keeps computed lines in the layout and has to be told that its context changed, or
        // the old ones would be used.
        pango_layout_context_changed(cached.layout);
        cairo_font_options_destroy(cached.options);
        // The new options object now belongs to the cache; in the other branch it is destroyed at
        // once.
        cached.options = options;
        changed = true;
    } else {
        cairo_font_options_destroy(options);
    }
    if (cached.text != style.text) {
        // The server sets the text: never markup.
        pango_layout_set_text(cached.layout, style.text.c_str(), -1);
        cached.text = style.text;
        changed = true;
    }
    if (cached.font != style.font) {
        PangoFontDescription* font = pango_font_description_from_string(style.font.c_str());
        // The layout takes its own copy of the description, so it can be freed right after.
        pango_layout_set_font_description(cached.layout, font);
        pango_font_description_free(font);
        cached.font = style.font;
        changed = true;
    }
    if (changed) {
        // Ink and logical box together, a pixel wider for anti-aliasing.
        PangoRectangle ink, logical;
        pango_layout_get_pixel_extents(cached.layout, &ink, &logical);
        // With ink from -2 to 203 and a logical box from 0 to 200, u0 becomes -3 and u1 becomes
        // 204.
        cached.u0 = std::min(ink.x, logical.x) - 1.0;
        cached.v0 = std::min(ink.y, logical.y) - 1.0;
        cached.u1 = std::max(ink.x + ink.width, logical.x + logical.width) + 1.0;
        cached.v1 = std::max(ink.y + ink.height, logical.y + logical.height) + 1.0;
    }
    return cached.layout;
}

}  // namespace

void watermarkDraw(cairo_t* cr, const WatermarkStyle& style, int width, int height) {
    if (style.text.empty()) return;
    const int step = std::max(1, style.step);
    PangoLayout* layout = layoutFor(cr, style);
    // The cells whose turned text box misses the clip are skipped.
    const double u0 = cached.u0, v0 = cached.v0, u1 = cached.u1, v1 = cached.v1;
    double cx0, cy0, cx1, cy1;
    // The clip comes in the same user coordinates as the cell boxes below, so the two can be
    // compared directly.
    cairo_clip_extents(cr, &cx0, &cy0, &cx1, &cy1);

    cairo_save(cr);
    cairo_set_source_rgba(cr, style.red, style.green, style.blue, style.opacity);
    const double angle = -M_PI / 4;
    const double c = std::cos(angle), s = std::sin(angle);
    // The longer side sets the count for both directions: 1920 x 1080 with step 320 gives n = 6,
    // so 7 x 7 cells are visited, and those below the window fall to the clip test. A window
    // smaller than one step still gets one cell.
    const int n = std::max(width, height) / step;
    for (int i = 0; i <= n; i++) {
        for (int j = 0; j <= n; j++) {
            // With step 320 the first cell's text starts at (80, 240), low and left in the cell,
            // because the text rises to the right.
            const double ox = (j + 0.25) * step, oy = (i + 0.75) * step;
            // The corners of the text box turned about the cell's point.
            double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
            for (double u : {u0, u1})
                for (double v : {v0, v1}) {
                    // Cosine is about 0.707 and sine about -0.707, so the corner u = 100, v = 0
                    // lands 70.7 to the right of the cell's point and 70.7 above it.
                    const double x = ox + u * c - v * s, y = oy + u * s + v * c;
                    minX = std::min(minX, x);
                    maxX = std::max(maxX, x);
                    minY = std::min(minY, y);
                    maxY = std::max(maxY, y);
                }
            if (maxX < cx0 || minX > cx1 || maxY < cy0 || minY > cy1) continue;
            // The point is set before the rotation because a later matrix change does not move it
            // on the surface; the text then turns about it. Rotating back keeps ox and oy of the
            // next cell in unturned coordinates.
            cairo_move_to(cr, ox, oy);
            cairo_rotate(cr, angle);
            pango_cairo_show_layout(cr, layout);
            cairo_rotate(cr, -angle);
        }
    }
    // The path is not part of what cairo_save keeps, so the last cairo_move_to would otherwise
    // leave its point to the caller.
    cairo_new_path(cr);
    cairo_restore(cr);
}

namespace {

// The monitor a window lies on, as GDK picks it (the one with the largest part of the
// window, else the one nearest to its centre), from the geometry the controller
// recorded: asking the X server where the window is would cost a round trip in
// every expose.
GdkMonitor* monitorOf(GdkDisplay* display, const XWindowController* c) {
    const GdkRectangle win = {c->frameXOrigin, c->frameYOrigin, std::max(1, c->frameWidth), std::max(1, c->frameHeight)};
    GdkMonitor* best = nullptr;
    long bestArea = 0;
    const int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; i++) {
        GdkMonitor* m = gdk_display_get_monitor(display, i);
        GdkRectangle g, part;
        gdk_monitor_get_geometry(m, &g);
        // A window at x = 1800, 400 wide, across two 1920-wide monitors side by side has 120
        // columns on the first and 280 on the second, so the second wins. Equal areas keep the
        // earlier monitor.
        if (gdk_rectangle_intersect(&win, &g, &part) && long(part.width) * part.height > bestArea) {
            bestArea = long(part.width) * part.height;
            best = m;
        }
    }
    return best ? best : gdk_display_get_monitor_at_point(display, win.x + win.width / 2, win.y + win.height / 2);
}

}  // namespace

void DrawWatermark(cairo_t* cr, XWindowController* controller) {
    if (!controller || !controller->window) return;
    // A widget has no GdkWindow until it is realized, and then there is nothing to draw on.
    GdkWindow* gw = gtk_widget_get_window(controller->window);
    if (!gw) return;
    GdkMonitor* monitor = monitorOf(gdk_window_get_display(gw), controller);
    if (!monitor) return;
    GdkRectangle geometry;
    gdk_monitor_get_geometry(monitor, &geometry);
    const WatermarkStyle style = watermarkStyleFor(geometry.width, geometry.height);
    watermarkDraw(cr, style, controller->frameWidth, controller->frameHeight);
}

void UpdateWatermarkText() {
    if (!XWindowController::showwatermark) return;
    // The configuration is read before the registry lock is taken.
    const bool multiple = engineIsMultipleWindowMode() != 0;
    QORLock lock;
    if (multiple) {
        // Queuing only marks the canvas for redrawing; the drawing runs later from the main loop,
        // not under this lock.
        for (const auto& e : lock->xwinMap)
            if (e.second && e.second->canvas) gtk_widget_queue_draw(e.second->canvas);
    } else if (XWindowController* root = lock->xwinMapfind(rootWid)) {
        if (root->canvas) gtk_widget_queue_draw(root->canvas);
    }
}

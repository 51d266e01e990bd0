// The remote cursor on the local screen's root window, so that it shows over every
// session window that sets no cursor of its own: one frame, or an animation of
// several frames each with its own delay.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "gui/window_api.h"

namespace {

struct CursorImage {
    GdkCursor* cursor;
    int delay;  // milliseconds
};

std::vector<CursorImage> cursor_list;
guint cursor_timer = 0;  // 0 while no animation runs
size_t cursor_list_count = 0;  // the next frame

void free_cursor_image(CursorImage& image) {
    if (image.cursor) g_object_unref(image.cursor);
    image.cursor = nullptr;
}

void setOnRoot(GdkCursor* cursor) {
    if (GdkWindow* root = gdk_get_default_root_window()) gdk_window_set_cursor(root, cursor);
}

// A cursor of one frame; null when the frame has no pixels.
GdkCursor* makeCursor(const cursorData& f) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !f.pixels || f.width == 0 || f.height == 0) return nullptr;
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, f.width);
    if (stride != 4 * f.width) return nullptr;
    cairo_surface_t* s = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(f.pixels),
                                                             CAIRO_FORMAT_ARGB32, f.width, f.height, stride);
    GdkCursor* cursor = gdk_cursor_new_from_surface(display, s, f.xhot, f.yhot);
    cairo_surface_destroy(s);
    return cursor;
}

gboolean animationStep(gpointer) {
    if (cursor_timer == 0) return G_SOURCE_REMOVE;
    if (cursor_list_count >= cursor_list.size()) {
        cursor_timer = 0;
        return G_SOURCE_REMOVE;
    }
    const CursorImage& frame = cursor_list[cursor_list_count++];
    if (cursor_list_count == cursor_list.size()) cursor_list_count = 0;
    setOnRoot(frame.cursor);
    cursor_timer = g_timeout_add(frame.delay > 0 ? static_cast<guint>(frame.delay) : 0, animationStep, nullptr);
    return G_SOURCE_REMOVE;
}

}  // namespace

void qorgtkShowPointer(int number, cursorData* frames) {
    if (cursor_timer) {
        g_source_remove(cursor_timer);
        cursor_timer = 0;
    }
    if (number < 1 || !frames || frames[0].width == 0 || frames[0].height == 0) {
        qorgtkSetDefaultCursorOnRoot();
    } else if (number == 1) {
        if (GdkCursor* cursor = makeCursor(frames[0])) {
            setOnRoot(cursor);
            g_object_unref(cursor);  // the root window keeps its own reference
        } else {
            qorgtkSetDefaultCursorOnRoot();
        }
    } else {
        for (CursorImage& image : cursor_list) free_cursor_image(image);
        cursor_list.clear();
        cursor_list_count = 0;
        for (int i = 0; i < number; i++) {
            // A frame without a cursor is left out of the animation.
            if (GdkCursor* cursor = makeCursor(frames[i]))
                cursor_list.push_back({cursor, static_cast<int>(std::min<uint32_t>(frames[i].delay, INT32_MAX))});
        }
        cursor_timer = g_timeout_add(0, animationStep, nullptr);
    }
    cursorDataFree(frames, number > 0 ? number : 0);
}

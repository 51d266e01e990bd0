/*
 * Carries selections both ways between the session and GTK, with guards that keep one side's
 * change from echoing back. Outgoing data is copied into a queued offer, which an idle call moves
 * into held; on_get_data then serves local requesters from there. Incoming data takes three
 * asynchronous steps: an owner change asks for targets, the targets ask for contents, and the
 * contents go to guiSessionCalls. Only the pending queue is shared between threads and locked;
 * held and the globals belong to the GUI thread.
 */
#include "gui/clipboard.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <vector>

#include "engine/session_calls.h"
#include "foundation/log.h"
#include "foundation/utf16.h"

// Written by ownerChanged and read by the later callbacks, since the requests pass no user data
// that would name the selection.
int current_sel_buffer = 0;
int got_data_from_proxy = 0;
int image_sent_lenght = 0;

namespace {

constexpr guint kTimeoutMs = 1000;
constexpr guint kInfoUtf16 = 2;

// What the GUI offers on each local selection: its own copy of the session's data
// (0 PRIMARY, 1 CLIPBOARD).
struct HeldOffer {
    std::vector<uint8_t> bytes;
    int format = -1;
};
// A slot keeps its bytes until the next offer for the same selection replaces them; losing the
// selection does not empty it.
HeldOffer held[2];

// The posted offer: the bytes copied on the engine thread.
struct PendingOffer {
    int format;
    // Kept apart from bytes being empty: a selection of length 0 with a non-null pointer is still
    // offered, a null one is not.
    bool hasData;
    std::vector<uint8_t> bytes;
};

// Offers waiting for the GUI thread, oldest first.  The engine thread pushes under the
// lock and posts one idle call per offer; each call takes the oldest.  The lock is what
// hands the copied bytes from one thread to the other.
std::mutex pendingLock;
// Each element is allocated by copyDataToDesktop and deleted by the idle call that pops it.
std::deque<PendingOffer*> pendingOffers;

const char* const kImageTargets[] = {"image/png", "image/bmp", "image/jpeg", "image/gif", "image/tiff"};

GdkAtom selectionAtom(bool clipboard) { return clipboard ? GDK_SELECTION_CLIPBOARD : GDK_SELECTION_PRIMARY; }

void startTimeout() { g_timeout_add(kTimeoutMs, timeout_callback, nullptr); }

// GUI thread: takes the local selection for the session's data.
gboolean offerOnGuiThread(gpointer) {
    PendingOffer* p = nullptr;
    {
        // The lock covers only the pop, so the engine thread does not wait for the GTK calls
        // below.
        std::lock_guard<std::mutex> lock(pendingLock);
        if (pendingOffers.empty()) return G_SOURCE_REMOVE;
        p = pendingOffers.front();
        pendingOffers.pop_front();
    }
    SelectionOffer offer{};
    const bool known = selectionOfferFor(p->format, &offer);
    const bool clipboard = p->format != 1;
    // Must be set before the selection is taken: taking it raises owner-change, and ownerChanged
    // would otherwise treat the session's own data as a new local copy and send it back.
    got_data_from_proxy = 1;
    startTimeout();
    if (p->hasData && known) {
        HeldOffer& h = held[clipboard ? 1 : 0];
        // held is filled before GTK learns of the offer, so a request that follows finds the new
        // bytes.
        h.bytes = std::move(p->bytes);
        h.format = p->format;
        GtkClipboard* cb = gtk_clipboard_get_for_display(gdk_display_get_default(), selectionAtom(clipboard));
        // offer.info comes back as the info argument of on_get_data and selects the conversion
        // there.
        GtkTargetEntry entry = {const_cast<gchar*>(offer.target), 0, offer.info};
        gtk_clipboard_set_with_data(cb, &entry, 1, on_get_data, on_clear_data,
                                    GINT_TO_POINTER(clipboard ? 1 : 0));
    }
    delete p;
    return G_SOURCE_REMOVE;
}

void ownerChanged(GtkClipboard* clipboard, int which) {
    if (got_data_from_proxy) return;  // the client's own change
    current_sel_buffer = which;
    gtk_clipboard_request_targets(clipboard, targets_received_callback, nullptr);
}

}  // namespace

// The info values must agree with the branches of on_get_data: 1 is text passed on as it is, 2 is
// UTF-16 to convert, 12 to 16 are image bytes. Format 13, for example, is offered as image/bmp
// with info 13 and served unchanged.
bool selectionOfferFor(int format, SelectionOffer* offer) {
    switch (format) {
    case 0: *offer = {true, "UTF8_STRING", 1}; return true;
    case 1: *offer = {false, "UTF8_STRING", 1}; return true;
    case 2: *offer = {true, "UTF8_STRING", kInfoUtf16}; return true;
    case 12: *offer = {true, "image/png", 12}; return true;
    case 13: *offer = {true, "image/bmp", 13}; return true;
    case 14: *offer = {true, "image/jpeg", 14}; return true;
    case 15: *offer = {true, "image/gif", 15}; return true;
    case 16: *offer = {true, "image/tiff", 16}; return true;
    default: return false;
    }
}

void copyDataToDesktop(int format) {
    auto* p = new PendingOffer{format, false, {}};
    uint8_t* data = nullptr;
    size_t length = 0;
    int heldFormat = format;
    if (guiSessionCalls.getSelection) guiSessionCalls.getSelection(&data, &length, &heldFormat);
    if (data) {
        p->hasData = true;
        // Copied during this call because the buffer is the engine's; the GUI thread sees only the
        // copy.
        p->bytes.assign(data, data + length);
    }
    {
        std::lock_guard<std::mutex> lock(pendingLock);
        pendingOffers.push_back(p);
    }
    // Posted after the push, so that each idle call has an offer to take.
    g_idle_add(offerOnGuiThread, nullptr);
}

void on_get_data(GtkClipboard*, GtkSelectionData* selection_data, guint info, gpointer user_data) {
    const HeldOffer& h = held[GPOINTER_TO_INT(user_data) ? 1 : 0];
    // A negative format means that this slot has never been filled.
    if (h.format < 0 || !selection_data) return;
    const uint8_t* data = h.bytes.data();
    const size_t length = h.bytes.size();
    if (info >= 12 && info <= 16) {
        // The property type is the target asked for ("image/png" ...): a requester
        // that checks the type gets what it asked for, in 8-bit units.
        gtk_selection_data_set(selection_data, gtk_selection_data_get_target(selection_data), 8, data,
                               static_cast<gint>(length));
        return;
    }
    if (info == kInfoUtf16) {
        const size_t units = length / 2;
        // One UTF-16 unit needs at most 3 bytes of UTF-8; a surrogate pair needs 4 for its two
        // units. The figure only feeds the log message. With 7 bytes held, units is 3, need is 9
        // and the odd byte is dropped.
        const size_t need = units * 3;
        std::string text;
        // The exception is caught here because it must not unwind through the GTK code that called
        // this function.
        try {
            std::vector<uint16_t> u(units);
            if (units) memcpy(u.data(), data, units * 2);
            text = utf16ToUtf8(u.data(), units);
        } catch (const std::bad_alloc&) {
            KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "Fatal: insufficient memory (require %zu)\n", need);
            return;
        }
        gtk_selection_data_set_text(selection_data, text.data(), static_cast<gint>(text.size()));
        return;
    }
    gtk_selection_data_set_text(selection_data, reinterpret_cast<const gchar*>(data), static_cast<gint>(length));
}

// Leaves held alone: GTK also calls this when the client replaces its own offer, and by then the
// slot holds the new bytes.
void on_clear_data(GtkClipboard*, gpointer) { _debug("Clipboard contents have been replaced by new data.\n"); }

void on_primary_changed(GtkClipboard* clipboard, GdkEventOwnerChange*, gpointer) { ownerChanged(clipboard, 0); }

void on_clipboard_changed(GtkClipboard* clipboard, GdkEventOwnerChange*, gpointer) { ownerChanged(clipboard, 1); }

void clipboardConnectOwnerChange() {
    static GdkDisplay* connected = nullptr;
    GdkDisplay* display = gdk_display_get_default();
    // Without a display nothing is recorded, so a later call can still connect.
    if (!display || connected) return;
    connected = display;
    g_signal_connect(gtk_clipboard_get_for_display(display, GDK_SELECTION_PRIMARY), "owner-change",
                     G_CALLBACK(on_primary_changed), nullptr);
    g_signal_connect(gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD), "owner-change",
                     G_CALLBACK(on_clipboard_changed), nullptr);
}

void targets_received_callback(GtkClipboard* clipboard, GdkAtom* targets, gint n_targets, gpointer) {
    // GTK passes null targets when the request failed; the loop then does nothing.
    for (gint i = 0; targets && i < n_targets; i++) {
        gchar* name = gdk_atom_name(targets[i]);
        const bool text = name && strcmp(name, "UTF8_STRING") == 0;
        bool image = false;
        // Images count only for CLIPBOARD. Text is requested for both selections, and
        // on_contents_received drops it unless the selection is PRIMARY.
        if (name && current_sel_buffer == 1)
            for (const char* t : kImageTargets)
                if (strcmp(name, t) == 0) image = true;
        g_free(name);
        if (text) gtk_clipboard_request_contents(clipboard, gdk_atom_intern_static_string("UTF8_STRING"),
                                                 on_contents_received, nullptr);
        if (image) {
            gtk_clipboard_request_contents(clipboard, gdk_atom_intern_static_string("image/png"),
                                           on_contents_received, nullptr);
            // An owner often lists one picture in several formats; stopping at the first match
            // sends a single request.
            break;
        }
    }
}

void on_contents_received(GtkClipboard*, GtkSelectionData* selection_data, gpointer) {
    if (!selection_data) return;
    const gint length = gtk_selection_data_get_length(selection_data);
    const guchar* data = gtk_selection_data_get_data(selection_data);
    // GTK reports a failed conversion as a negative length.
    if (!data || length <= 0) return;
    gchar* target = gdk_atom_name(gtk_selection_data_get_target(selection_data));
    const bool text = target && strcmp(target, "UTF8_STRING") == 0;
    const bool png = target && strcmp(target, "image/png") == 0;
    g_free(target);
    if (text) {
        if (current_sel_buffer != 0) return;
        if (guiSessionCalls.selectionClear) guiSessionCalls.selectionClear(1);
        if (guiSessionCalls._paste) guiSessionCalls._paste(reinterpret_cast<const char*>(data), length, 1);
    } else if (png) {
        if (current_sel_buffer != 1) return;
        if (guiSessionCalls.selectionClear) guiSessionCalls.selectionClear(1);
        // An image as long as the last one sent is taken for a repeat until the timer resets the
        // length to 0, which cannot match because empty data has returned above.
        if (length != image_sent_lenght) {
            if (guiSessionCalls._pasteImage) guiSessionCalls._pasteImage(data, length, 5);
            image_sent_lenght = length;
            startTimeout();
        }
    } else {
        printf("in on_contents_received() Failed to get acceptable data from current selection\n");
        fflush(stdout);
    }
}

// Ends both guards together; G_SOURCE_REMOVE makes each timer fire once.
gboolean timeout_callback(gpointer) {
    got_data_from_proxy = 0;
    image_sent_lenght = 0;
    return G_SOURCE_REMOVE;
}

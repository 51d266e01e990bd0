#include "dialogs/xdmcp_host.h"

#include <glib.h>

#include <cstring>

namespace {

void (*notifyTap)(const EngineNotify*) = nullptr;

// The bytes as valid UTF-8: a character that the length cut in two goes, and any
// other invalid byte is replaced, so that a list cell never gets text it cannot show.
std::string validText(const char* text, size_t len) {
    const char* end = nullptr;
    if (g_utf8_validate(text, static_cast<gssize>(len), &end)) return std::string(text, len);
    // Only an incomplete character at the very end: drop it.
    const size_t good = static_cast<size_t>(end - text);
    if (len - good < 4 && g_utf8_get_char_validated(end, static_cast<gssize>(len - good)) == static_cast<gunichar>(-2))
        return std::string(text, good);
    gchar* fixed = g_utf8_make_valid(text, static_cast<gssize>(len));
    std::string out = fixed;
    g_free(fixed);
    return out;
}

// The part [from, to) of s less its last `drop` bytes; empty when it is shorter.
std::string part(const std::string& s, size_t from, size_t to, size_t drop) {
    if (to < from || to - from < drop) return std::string();
    return s.substr(from, to - from - drop);
}

}  // namespace

XdmcpHostRow xdmcpSplitHost(const char* text) {
    XdmcpHostRow row;
    if (!text) return row;
    const std::string s = validText(text, strnlen(text, XDMCP_HOST_TEXT_MAX));
    const size_t first = s.find('(');
    if (first == std::string::npos) return row;
    row.name = part(s, 0, first, 2);
    const size_t second = s.find('(', first + 1);
    if (second == std::string::npos) return row;
    row.address = part(s, first + 1, second, 3);
    row.status = part(s, second + 1, s.size(), 1);
    // What is taken off may end inside a character only when the server's text does
    // not follow the layout; the parts stay valid all the same.
    for (std::string* p : {&row.name, &row.address, &row.status})
        if (!g_utf8_validate(p->data(), static_cast<gssize>(p->size()), nullptr)) *p = validText(p->data(), p->size());
    return row;
}

void xdmcpNotify(const EngineNotify& record) {
    if (notifyTap) notifyTap(&record);
    engine_notify(&record);
}

void xdmcpNotifyChoice(int choice, const char* text) {
    EngineNotify n;
    memset(&n, 0, sizeof n);
    n.type = GUI_XDMCP;
    n.u.xdmcp.choice = choice;
    n.u.xdmcp.hostName = text;
    xdmcpNotify(n);
}

void xdmcpNotifyFocus() {
    EngineNotify n;
    memset(&n, 0, sizeof n);
    n.type = GUI_FOCUS;
    xdmcpNotify(n);
}

void xdmcpNotifyCloseSession() {
    EngineNotify n;
    memset(&n, 0, sizeof n);
    n.type = GUI_CLOSE_SESSION;
    n.u.choice = 3;
    xdmcpNotify(n);
}

void xdmcpSetNotifyTapForTest(void (*tap)(const EngineNotify* record)) { notifyTap = tap; }

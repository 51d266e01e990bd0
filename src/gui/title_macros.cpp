/*
 * Builds the desktop title and the session's suspend description by expanding '@' templates.
 * expandMacros walks a template once and, for each macro, copies a fixed text or calls an append
 * handler, which reads the connection and configuration through its MacroClosure. getDesktopTitle
 * expands the configured template and adds the client's name. getSuspendDescription returns the
 * text left by SetSuspendDescription, or else expands a configured or self-made template; these
 * two share the static description pointers.
 */
#include "gui/title_macros.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/cfg_lookup.h"
#include "engine/cmdline.h"
#include "engine/desktop.h"
#include "engine/msg_texts.h"
#include "engine/pio.h"
#include "engine/proxy_manager.h"
#include "gui/gui_state.h"

int guiProxyBuild = 0;

namespace {

// Limit in bytes for the expanded template, before the client's name is added, so a finished title
// can be longer.
constexpr int kTitleMax = 1000;
const int kMsgNotSecure = 16;

char* szSuspendDescription = nullptr;
char* szDefaultSuspendDescription = nullptr;

void cat(bstring dest, const std::string& s) { bcatblk(dest, s.data(), static_cast<int>(s.size())); }

// The server address the user asked for ("-server", host and port), or the server's
// host name when none was given.
std::string serverAddress() {
    // The length is capped by the buffer size, so a host text that fills the buffer without a
    // terminating zero is read within bounds.
    std::string addr(pszRemember_CommandlineHost, strnlen(pszRemember_CommandlineHost, REMEMBER_SIZE));
    if (addr.empty()) addr = guiProxyHostname();
    return addr;
}

// The host part of an address: the text before its first ':'.
std::string hostPart(const std::string& addr) { return addr.substr(0, addr.find(':')); }

// "DisplayNum" of the configuration the GUI last received.
int guiDisplayNum() {
    // This is the GUI's own configuration, not the closure's, so @d and @# ignore the cfg passed
    // to the expansion.
    const GuiCfgTree root = guiCfgRoot();
    return CfgGetInt(root.get(), "DisplayNum", 1);
}

std::string notSecureText() {
    char* t = GetMsgStr(kMsgNotSecure, nullptr);
    std::string s = t ? t : "";
    free(t);
    return s;
}

std::string appName(const cJSON* cfg) { return CfgGetString(cfg, "XAppName", "default"); }

}  // namespace

int appendDisplayNum(const char*, int, bstring dest, const MacroClosure*) {
    cat(dest, ":" + std::to_string(guiDisplayNum()));
    return 1;
}

int appendProxyIP(const char*, int, bstring dest, const MacroClosure* c) {
    bcatcstr(dest, QORgetProxyIP(c->pio));
    return 1;
}

int appendLocalIP(const char*, int, bstring dest, const MacroClosure* c) {
    bcatcstr(dest, QORgetLocalIP(c->pio));
    return 1;
}

// The display number takes the place of the address's port: "hosta:4000" with DisplayNum 3 gives
// "hosta:3".
int appendDisplay(const char*, int, bstring dest, const MacroClosure*) {
    cat(dest, hostPart(serverAddress()) + ":" + std::to_string(guiDisplayNum()));
    return 1;
}

int appendSuspendDescription(const char*, int, bstring dest, const MacroClosure* c) {
    const char* d = CfgGetString(c->cfg, "SuspendDescription", nullptr);
    if (d && *d)
        bcatcstr(dest, d);
    else
        cat(dest, appName(c->cfg));
    return 1;
}

int appendProxyHostname(const char*, int, bstring dest, const MacroClosure* c) {
    // With 0 this gives the server's host, the same text as @n; otherwise the target's host name.
    if (CfgGetInt(c->cfg, "SendProxyHostnameToDesktop", 1) == 0)
        cat(dest, hostPart(serverAddress()));
    else
        cat(dest, guiTargetHostName());
    return 1;
}

int appendSentProxyIP(const char*, int, bstring dest, const MacroClosure* c) {
    if (CfgGetInt(c->cfg, "SendProxyHostnameToDesktop", 1) == 0)
        bcatcstr(dest, QORgetProxyIP(c->pio));
    else
        cat(dest, guiTargetHostIP());
    return 1;
}

int appendHostname(const char*, int, bstring dest, const MacroClosure*) {
    cat(dest, hostPart(serverAddress()));
    return 1;
}

int appendInsecure(const char*, int, bstring dest, const MacroClosure*) {
    if (!bUseSSLDesktop) cat(dest, notSecureText());
    return 1;
}

int appendUser(const char*, int, bstring dest, const MacroClosure* c) {
    bcatcstr(dest, CfgGetString(c->cfg, "UserLoginName", "user"));
    return 1;
}

int appendMaster(const char*, int, bstring dest, const MacroClosure* c) {
    // For another Type nothing is appended, but the letter still counts as consumed, so "@x"
    // vanishes.
    if (CfgGetInt(c->cfg, "Type", 0) == 0) cat(dest, appName(c->cfg));
    return 1;
}

void expandMacros(PioPtr pio, bstring s, const cJSON* cfg) {
    if (!s || blength(s) < 2) return;
    // Both tables live on this call's stack: the expansion may run on two threads.
    const char* texts[128] = {};
    MacroHandler handlers[128] = {};
    const char* email = CfgGetString(cfg, "UserEmail", "");
    texts['M'] = texts['m'] = email;
    texts[','] = ",";
    texts['@'] = "@";
    const struct { char letter; MacroHandler h; } rows[] = {
        {'A', appendProxyIP},   {'C', appendLocalIP},       {'D', appendDisplay},
        {'E', appendSuspendDescription}, {'H', appendProxyHostname}, {'I', appendSentProxyIP},
        {'N', appendHostname},  {'S', appendInsecure},      {'U', appendUser},
        {'X', appendMaster},
    };
    // Each letter is entered in both cases: 'A' (65) also at 'a' (97).
    for (const auto& r : rows) {
        handlers[static_cast<unsigned char>(r.letter)] = r.h;
        handlers[static_cast<unsigned char>(r.letter) + ('a' - 'A')] = r.h;
    }
    handlers['#'] = appendDisplayNum;

    const MacroClosure closure{pio, cfg};
    const int len = blength(s);
    const char* t = bdata(s);
    // The result grows in a separate string because t points into s during the walk. Expanded
    // values are not scanned again, so an '@' inside a user name stays literal.
    bstring out = bfromcstralloc(len + 1);
    if (!out) return;
    int i = 0;
    while (i < len) {
        const char ch = t[i];
        if (ch != '@' || i == len - 1) {
            bconchar(out, ch);
            i++;
            continue;
        }
        // Unsigned, since a plain char may be negative for UTF-8 bytes; the tables hold 128
        // entries, so larger values must not index them.
        const unsigned char next = static_cast<unsigned char>(t[i + 1]);
        if (next >= 128) {
            i++;  // the '@' goes; the byte is copied as it stands
        } else if (texts[next]) {
            bcatcstr(out, texts[next]);
            i += 2;
        } else if (handlers[next]) {
            // For "@d" at i = 4 the handler returns 1 and i moves to 6. A result of 0 or less
            // still skips the letter, so the loop keeps advancing.
            const int used = handlers[next](t + i + 1, len - i - 1, out, &closure);
            i += 1 + (used > 0 ? used : 1);
        } else {
            // An unknown macro is dropped whole: "a@qb" becomes "ab".
            i += 2;
        }
    }
    bassign(s, out);
    bdestroy(out);
}

bstring getDesktopTitle(PioPtr pio, const cJSON* cfg) {
    const char* custom = CfgGetString(cfg, "CustomTitle", nullptr);
    // Only a template that is exactly "@z" or "@Z" selects the fixed layout; z has no handler, so
    // in a longer template it is dropped.
    const bool classic = custom && strlen(custom) == 2 && custom[0] == '@' && (custom[1] == 'z' || custom[1] == 'Z');
    if (classic) {
        std::string server = guiProxyHostname();
        if (server.empty())
            server = hostPart(serverAddress()) + ":" + std::to_string(CfgGetInt(cfg, "DisplayNum", 1));
        const std::string app = appName(cfg);
        const std::string user = CfgGetString(cfg, "UserLoginName", "user");
        std::string title;
        if (bUseSSLDesktop)
            title = MsgFormat("%s - %s - %s - %s", {server, app, user, MsgTranslate(MESGqorClient)});
        else
            title = MsgFormat("%s %s - %s - %s - %s",
                              {notSecureText(), server, app, user, MsgTranslate(MESGqorClient)});
        bstring b = bfromcstr("");
        if (b) cat(b, title);
        return b;
    }
    bstring b = bfromcstr(custom && *custom ? custom : DEF_DefaultCustmTitle);
    if (!b) return nullptr;
    expandMacros(pio, b, cfg);
    // Cut to 997 bytes plus three dots, 1000 in all; the client's name follows after the cut and
    // so is not lost to it.
    if (blength(b) > kTitleMax) {
        btrunc(b, kTitleMax - 3);
        bcatcstr(b, "...");
    }
    bcatcstr(b, " - ");
    bcatcstr(b, MsgTranslate(MESGqorClient));
    return b;
}

const char* getSuspendDescription() {
    // Freed even when the chosen text is returned below, so a default returned earlier is dead
    // after this call.
    free(szDefaultSuspendDescription);
    szDefaultSuspendDescription = nullptr;
    if (szSuspendDescription && *szSuspendDescription) return szSuspendDescription;

    const GuiCfgTree root = guiCfgRoot();
    const char* configured = CfgGetString(root.get(), "DefaultSuspendDescription", nullptr);
    std::string tmpl;
    if (configured && *configured) {
        tmpl = configured;
    } else {
        const char* method = CfgGetString(root.get(), "StartMethod", "");
        const std::string target = guiTargetHostName();
        // The target is left out when it is unknown, multiple or the server itself; that last test
        // compares the full address, port included.
        const bool plain = strcmp(method, "windowsdirect") == 0 || strcmp(method, "windowsapp") == 0 ||
                           target.empty() || target == "[Multiple]" || target == serverAddress();
        const char* first = plain ? "@x" : (guiProxyBuild ? "@x \xE2\x86\x92 @h" : "@x ? @h");
        // The macros go into the translated pattern first and are expanded afterwards: "@x on @d"
        // becomes, for example, "calc on hosta:3".
        tmpl = MsgFormat(MsgTranslate("%s on %s"), {first, "@d"});
    }
    bstring b = bfromcstr(tmpl.c_str());
    if (!b) return nullptr;
    {
        PioPtr pio = pioGet();
        expandMacros(pio, b, root.get());
        pioCleanupRelease(&pio);
    }
    szDefaultSuspendDescription = strdup(bdata(b));
    bdestroy(b);
    return szDefaultSuspendDescription;
}

void SetSuspendDescription(const char* description) {
    free(szSuspendDescription);
    // An empty text is stored, but getSuspendDescription checks the first character and treats it
    // like null.
    szSuspendDescription = description ? strdup(description) : nullptr;
}

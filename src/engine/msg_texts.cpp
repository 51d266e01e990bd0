/*
 * Turns numeric message codes into text for the user, translated through gettext. GetMsgStr looks
 * a code up in the table, translates the entry and appends an optional detail, except for the
 * administrator message, whose text is composed from the detail and the current time. MsgFormat
 * fills the placeholders of a text after its translation. MSGbindTextDomain chooses the catalogue
 * folder that the lookups use, so it has to run before the translations that should come from that
 * folder.
 */
#include "engine/msg_texts.h"

#include <dirent.h>
#include <libintl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "foundation/log.h"

namespace {

// The text is also the key of the catalogue lookup, so changing even a space or line break in it
// loses the existing translation.
struct Entry {
    int code;
    const char* text;
};

// Searched from the top by code, so gaps are fine, and of two entries with one code the first
// would win. GetMsgStr leaves %s and %d as they stand; they need a pass through MsgFormat.
const Entry kTable[] = {
    {0, "Voduda - Remote Command Host Reply:\n\n"},
    {1, "X selection does not currently exist."},
    {2, "X Selection data format is not supported."},
    {3, "X selection copy/paste internal error.\n See log file for details."},
    {5, "Error writing to log file."},
    {6, "XDMCP host is invalid."},
    {7, "Host is not defined or unresolvable.\nPlease set the Host field with a valid host under 'Startup'."},
    {8, "Failed to start remote command.\nVoduda - User ID is missing or too long."},
    {9, "Failed to start remote command.\nVoduda - Password is missing or invalid."},
    {10, "Failed to start remote command.\nVoduda - Command is missing or too long."},
    {11, "XDMCP has timed out."},
    {12, "This Voduda file uses an unsupported startup method."},
    {13, "XDMCP host is invalid."},
    {16, "[Not Secure]"},
    {17, "The QOR session was suspended either because the screen was locked, or because another connection "
         "took control of the Windows console."},
    {18, ""},
    {19, "X Selection: the maximum copy buffer size has been exceeded;\ndata has not been copied to the clipboard."},
    {20, "View Only"},
    {21, "[Paused] "},
    {22, "In Control"},
    {23, "You have been given control of this shared session."},
    {24, "Control of this shared session has been transferred to another user."},
    {25, "Collaborative"},
    {26, "Do you want to leave the shared session?"},
    {27, "Do you want to suspend or terminate your session?\n\nDescription for the suspended session:"},
    {28, "An administrator \"%s\" has requested permission to shadow this session.\nDo you wish to allow this "
         "user to shadow this session?"},
    {29, "An attempt to close %s has not succeeded within a reasonable\ntimeout period. If the application has "
         "crashed, you may terminate it.\n\nWould you like to terminate the application now?"},
    {30, "Your session will be suspended.\n\nDescription for the suspended session:"},
    {31, "Your session will be terminated."},
    {32, "Your session is about to be suspended due to inactivity.\n\nTo keep the session running, click "
         "Cancel.\n\nSuspending session in %d seconds..."},
    {33, "Your session is about to be terminated due to inactivity.\n\nTo keep the session running, click "
         "Cancel.\n\nTerminating session in %d seconds..."},
    {34, "Your session will be terminated, and you will be signed out of Windows"},
    {35, "Your session is about to be terminated due to inactivity, and you will be signed out of Windows\n\nTo "
         "keep the session running, click Cancel.\n\nTerminating session in %d seconds..."},
    {36, "Waiting for permission from session owner to allow you to join\nsession \"%s\". \nClose this dialog "
         "if you want to cancel."},
    {37, "The user \"%s\" has requested permission to join\nsession \"%s\".\nDo you wish to allow this user to "
         "join this session?"},
    {38, "The session owner \"%s\" has denied you from joining session \n\"%s\"."},
    {39, "The session \"%s\" is currently suspended and cannot be joined."},
    {47, "This session currently has %d other participant(s).\n\nIf you suspend the session, it will continue "
         "running in collaborative sharing mode for those participant(s).\n\nDescription for the suspended "
         "session:"},
    {48, "This session currently has %d other participant(s).\n\nIf you suspend the session, it will continue "
         "running in collaborative sharing mode for those participant(s).\n\nIf you terminate the session, it "
         "will end for those participants.\n\nDescription for the suspended session:"},
    {51, "This session currently has %d other participant(s).\n\nIf you terminate the session, it will end for "
         "all participants."},
    {56, "This session currently has %d other participant(s).\n\nIf you suspend the session, it will end for "
         "those participants.\n\nDescription for the suspended session:"},
    {57, "This session currently has %d other participant(s).\n\nIf you suspend or terminate the session, it "
         "will end for those participants.\n\nDescription for the suspended session:"},
    {58, "Blocked client platform: Linux access is disabled for the profile '%s'."},
    {59, "Copy to X: the maximum copy buffer size has been exceeded;\ndata has not been copied to the clipboard."},
    {246, "Sharing has been stopped."},
    {247, "Session has been terminated by idle timeout."},
    {248, ""},
    {249, "Session has been terminated by the server."},
    {251, "Session has been terminated by User."},
    {252, "Session has been suspended by Administrator."},
    {253, "Session has been terminated by Administrator."},
    {255, ""},
    {257, "Failed to obtain XAuthority."},
    {258, "Rejected by proxy."},
    {259, "Connection to the server has been lost."},
    {266, "Font not available."},
    {267, "Unsupported visual."},
    {268, "Unsupported depth."},
};

// Allocated with malloc, so the receiver releases it with free; null when memory runs out. The
// extra byte carries the terminator.
char* dupString(const std::string& s) {
    char* r = static_cast<char*>(malloc(s.size() + 1));
    if (r) memcpy(r, s.c_str(), s.size() + 1);
    return r;
}

// The administrator-message header of code 254, in at most 511 characters.
std::string adminHeader(const char* detail) {
    // Stays in place when the detail has no usable sender line.
    std::string sender = "Administrator";
    const char* subject = nullptr;
    if (detail && *detail) {
        const char* from = strstr(detail, "\nFrom:");
        const char* subj = strstr(detail, "\nSubject:");
        // The sender lies between "\nFrom: " and "\nSubject:"; a marker order that
        // leaves no room for it is not a sender line.
        if (from && subj && subj >= from + 7) {
            // Seven skips the six characters of the marker and the space after it; nine below
            // skips the subject marker. "\nFrom: Ann\nSubject:Hi" gives the sender "Ann" and the
            // subject "Hi". Without the order check above, a negative difference would turn into
            // an enormous length.
            sender.assign(from + 7, static_cast<size_t>(subj - (from + 7)));
            if (sender.size() > 39) sender.resize(39);
            subject = subj + 9;
        }
    }
    char date[64] = "", tim[64] = "";
    time_t now = time(nullptr);
    struct tm lt;
    localtime_r(&now, &lt);
    // %x and %X follow the process locale, so the date and time look the way the user's locale
    // writes them.
    strftime(date, sizeof date, "%x", &lt);
    strftime(tim, sizeof tim, "%X", &lt);

    // The template is translated before the values go in, since only the fixed wording can match a
    // catalogue key. A translation has to keep the order sender, date, time, because MsgFormat has
    // no numbered placeholders.
    std::string text = MsgFormat(MsgTranslate("Message from %s received on %s at %s.\n"), {sender, date, tim});
    if (subject) {
        text += "\n";
        text += MsgTranslate("Subject:");
        text += subject;
    } else if (detail && *detail) {
        // A detail without a usable sender and subject pair is kept whole, straight after the
        // header line.
        text += detail;
    } else {
        text += MsgTranslate("Subject:");
        text += " Failed";
    }
    if (text.size() > 511) text.resize(511);
    // Without a translation gettext returns its argument, here the buffer of the local text.
    // Returning a std::string copies it before that buffer goes away; a plain pointer would
    // dangle.
    return MsgTranslate(text.c_str());
}

// Checks one catalogue entry: owned by the real user or root, not writable by group
// or others, and no symbolic link.
bool trustedEntry(const std::string& path, int depth) {
    struct stat st;
    // lstat describes the link itself; stat would follow it and the link test below could never
    // match.
    if (lstat(path.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) return false;
    // getuid gives the real user, which differs from the effective one in a set-user-ID process.
    if (st.st_uid != getuid() && st.st_uid != 0) return false;
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return false;
    // A file ends the recursion here; sockets, pipes and devices are turned down.
    if (!S_ISDIR(st.st_mode)) return S_ISREG(st.st_mode);
    // The top folder has depth 0, so folders down to depth 4 are read and one at depth 5 fails the
    // whole tree. A usual catalogue, folder/de/LC_MESSAGES/name.mo, has its file at depth 3.
    if (depth > 4) return false;
    DIR* d = opendir(path.c_str());
    if (!d) return false;
    bool ok = true;
    while (dirent* e = readdir(d)) {
        // Following "." would descend into the same folder until the depth limit failed it, and
        // ".." would leave the tree.
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        if (!trustedEntry(path + "/" + e->d_name, depth + 1)) {
            // One bad entry rejects the whole tree. The loop is left with break rather than return
            // so that closedir still runs.
            ok = false;
            break;
        }
    }
    closedir(d);
    return ok;
}

}  // namespace

const char* MsgTableText(int code) {
    for (const auto& e : kTable) {
        if (e.code == code) return e.text;
    }
    // Codes absent from the table, such as 4, end here, so callers never get null.
    return "Unknown.";
}

const char* MsgTranslate(const char* text) {
    // gettext answers an empty key with the catalogue's header entry, which must not reach the
    // user.
    if (!text || !*text) return "";
    // The result belongs to the catalogue or is the argument itself: do not free it, and do not
    // keep it longer than the argument.
    return dgettext(QOR_TEXT_DOMAIN, text);
}

char* GetMsgStr(int code, const char* detail) {
    if (code == MSG_ADMIN_MESSAGE) return dupString(adminHeader(detail));
    std::string text = MsgTranslate(MsgTableText(code));
    if (detail && *detail) {
        if (!text.empty()) text += "\r";
        // The detail is looked up as a key of its own, and shows unchanged when the catalogue
        // lacks it.
        text += MsgTranslate(detail);
    }
    return dupString(text);
}

// Handles just %s, %d and %%, checking each marker against the kind of its argument, so a
// translation with wrong markers cannot misread memory as printf could. "%s has %d%%" with "Ann"
// and 5 gives "Ann has 5%".
std::string MsgFormat(const char* text, std::initializer_list<MsgArg> args) {
    std::string out;
    if (!text) return out;
    auto next = args.begin();
    for (const char* p = text; *p; p++) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        // At the last character this reads the terminator, which matches no marker, so a trailing
        // % is printed as it is.
        char d = p[1];
        if (d == '%') {
            out += '%';
            p++;
        } else if (d == 's' || d == 'd') {
            if (next != args.end() && next->isNumber == (d == 'd')) {
                out += next->isNumber ? std::to_string(next->number) : std::string(next->text);
            }
            // The argument is used up even when its kind did not match and nothing was printed,
            // which keeps later markers in step with their arguments.
            if (next != args.end()) ++next;
            p++;
        } else {
            // Only the % is written and p stays on it; the next turn copies the following
            // character as ordinary text.
            out += '%';
        }
    }
    return out;
}

int MSGbindTextDomain(const char* dir) {
    if (dir && trustedEntry(dir, 0)) {
        bindtextdomain(QOR_TEXT_DOMAIN, dir);
        // Translations come out as UTF-8 whatever character set the locale names.
        bind_textdomain_codeset(QOR_TEXT_DOMAIN, "UTF-8");
        return 1;
    }
    // Warns only when the path exists; a null or missing folder is passed over silently.
    if (dir && access(dir, F_OK) == 0) {
        KpzUtilLogWriteTyped(KPZ_LOG_WARNING,
                             "Message catalogue %s is not owned by the user or is writable by others: not used\n", dir);
    }
    // An empty folder of our own keeps gettext from searching the system catalogues
    // for a domain of this name.
    bindtextdomain(QOR_TEXT_DOMAIN, "/nonexistent");
    // Not fatal for callers: MsgTranslate then hands back the English source texts.
    return 0;
}

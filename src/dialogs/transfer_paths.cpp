/*
 * Turns the start-path macros into paths and keeps one JSON document of remembered folders in
 * memory. expandFTmacro picks the kind of path by its letter, and the letter 'C' arms the rest: it
 * notes the host and user and sets bCurrentPathOption, without which the setters and the save do
 * nothing. From then on the setters change the document in memory, and ftLocationsSave moves the
 * remote folder shown last into the list per server and writes the file. The expanded paths are
 * malloc texts that belong to the caller.
 */
#include "dialogs/transfer_paths.h"

#include <cjson/cJSON.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dialogs/file_transfer.h"
#include "engine/cmdline.h"
#include "engine/negotiate.h"
#include "engine/user_dirs.h"
#include "engine/user_settings.h"
#include "engine/xconfig.h"
#include "foundation/log.h"

namespace {

// A composed path of 127 characters passes; one of 128 gives null.
constexpr size_t kMaxComposed = 127;  // a path with a name or the home folder put in
constexpr int kMaxServers = 100;

cJSON* cfgCachedPath = nullptr;  // the document, from its first use on
// Set even when the file could not be read, so a failed read is not repeated. An empty path leaves
// it false, and the next call tries again.
bool documentRead = false;
bool bCurrentPathOption = false;
std::string hostName, userName;  // under whom the remote location is remembered
std::string userDirForTest;
bool useTestDir = false;
// The path of the file, not of a folder. documentPath fills it anew on each call, and
// ftLocationsSave writes to what the last call left here.
std::string szGlobalUserDir;

// "globalSettings.jcfg" in the parent of the user client directory.
const std::string& documentPath() {
    const std::string dir = useTestDir ? userDirForTest : std::string(CONFIGgetUserQORDir());
    // One trailing slash goes first, so that the cut takes off the last folder name: "/home/u/.q/"
    // becomes "/home/u/.q", and the file is "/home/u/globalSettings.jcfg".
    std::string base = dir;
    if (!base.empty() && base.back() == '/') base.pop_back();
    const size_t slash = base.rfind('/');
    if (slash == std::string::npos) {
        szGlobalUserDir.clear();
    } else {
        szGlobalUserDir = base.substr(0, slash + 1) + "globalSettings.jcfg";
        if (szGlobalUserDir.size() > 1023) szGlobalUserDir.clear();
    }
    return szGlobalUserDir;
}

// The document, read on first use; null without a location.
cJSON* document() {
    if (documentRead) return cfgCachedPath;
    const std::string& path = documentPath();
    if (path.empty()) {
        printf("getQORCFilePath() failed.\n");
        return nullptr;
    }
    documentRead = true;
    cJSON* d = ReadCfgFile(path.c_str());
    // The lookups work by key, so a file whose top level is not an object is dropped like an
    // unreadable one, and an empty object takes its place.
    if (d && !cJSON_IsObject(d)) {
        cJSON_Delete(d);
        d = nullptr;
    }
    cfgCachedPath = d ? d : cJSON_CreateObject();
    return cfgCachedPath;
}

// The server's user name decides for both: when it is there, host and user come from the transfer
// session, otherwise both come from the login data. rememberServer later searches with this same
// pair, so a folder is saved under the key it was looked up with.
void takeIdentity() {
    const char* serverUser = fileTransferUserName();
    if (serverUser && *serverUser) {
        hostName = fileTransferHostName();
        userName = serverUser;
    } else {
        hostName = pszRemember_Host;
        userName = cachedUserLoginName;
    }
}

char* dup(const std::string& s) { return strdup(s.c_str()); }

// A composed result: null when it would be longer than a start path may be (a cut
// path would lead somewhere else).
char* composed(const std::string& s) { return s.size() > kMaxComposed ? nullptr : dup(s); }

// The text belongs to the document and is gone once its value is replaced or deleted, so callers
// that keep it must copy it.
const char* textOf(const cJSON* o, const char* key) {
    const cJSON* v = cJSON_GetObjectItem(o, key);
    return cJSON_IsString(v) ? v->valuestring : nullptr;
}

// The index of the entry of "RemoteFTpath" for hostName and userName, -1 when none:
// among the first 100 entries, up to the first one that is not an object with the
// texts "host", "user" and "path".
int findServer(const cJSON* list) {
    int i = 0;
    for (const cJSON* e = list ? list->child : nullptr; e && i < kMaxServers; e = e->next, ++i) {
        const char* h = cJSON_IsObject(e) ? textOf(e, "host") : nullptr;
        const char* u = cJSON_IsObject(e) ? textOf(e, "user") : nullptr;
        // One malformed entry ends the search, so callers may use the "path" of a found entry
        // without a check.
        if (!h || !u || !textOf(e, "path")) return -1;
        if (hostName == h && userName == u) return i;
    }
    return -1;
}

char* rememberedLocation(int bLocal) {
    // The identity and the flag are set before the document is opened, so remembering also starts
    // when nothing has been stored yet.
    takeIdentity();
    bCurrentPathOption = true;
    cJSON* d = document();
    if (!d) return nullptr;
    if (bLocal) {
        const char* local = textOf(d, "LocalFTpath");
        return local ? strdup(local) : nullptr;
    }
    const cJSON* list = cJSON_GetObjectItem(d, "RemoteFTpath");
    if (!cJSON_IsArray(list)) return nullptr;
    const int at = findServer(list);
    return at < 0 ? nullptr : strdup(textOf(cJSON_GetArrayItem(list, at), "path"));
}

// The path of an 'X' or 'W' alternative: after the letter and any blanks, up to the
// next ','.
std::string pathAfter(const char* ch) {
    // For "X  /data,W C:\tmp" the result is "/data".
    const char* p = ch + 1;
    while (*p == ' ' || *p == '\t') ++p;
    const char* end = strchr(p, ',');
    return end ? std::string(p, end) : std::string(p);
}

std::string replaceAll(std::string s, const std::string& what, const std::string& with) {
    // The search goes on behind the inserted text, so a replacement that contains the pattern is
    // not expanded again. An empty what would never end the loop.
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
        s.replace(at, what.size(), with);
    return s;
}

std::string localUserName() {
    // The effective user comes before the environment: under root the result is "root" whatever
    // USER says. Otherwise the first variable that is set counts, even an empty one.
    if (geteuid() == 0) return "root";
    for (const char* var : {"USER", "LOGNAME", "USERNAME"})
        if (const char* v = getenv(var)) return v;
    return "";
}

char* unixLocal(const std::string& path) {
    const char* home = getenv("HOME");
    std::string out;
    // With HOME "/home/u", "~/docs" gives "/home/u/docs", while "$HOME" at the start gives the
    // home folder alone. Other paths get "@s" and "@u" replaced wherever they stand. Without HOME
    // the first two forms give null.
    if (path.rfind("$HOME", 0) == 0) {
        if (!home) return nullptr;
        out = home;
    } else if (path[0] == '~') {
        if (!home) return nullptr;
        out = home;
        if (path.size() > 1 && path[1] == '/') out += path.substr(1);
    } else {
        out = replaceAll(replaceAll(path, "@s", localUserName()), "@u", cachedUserLoginName);
    }
    char* r = composed(out);
    if (r) KpzUtilLogWriteTyped(KPZ_LOG_INFO, " Expanded File Transfer Local Path: %s\n", r);
    return r;
}

char* unixRemote(const std::string& path) {
    const std::string serverUser = fileTransferUserName();
    if (serverUser.empty()) return nullptr;
    const size_t at = path.find("@s");
    if (at != std::string::npos) return composed(serverUser + path.substr(at + 2));
    // The server's home folder is not known here, so "~" cannot be resolved for its side.
    if (path[0] == '~') return nullptr;
    return dup(path);
}

char* windowsPath(const std::string& path) {
    const std::string serverUser = fileTransferUserName();
    if (serverUser.empty()) return bRDP ? composed(path) : nullptr;
    const size_t at = path.find("@s");
    if (at == std::string::npos) return composed(path);
    return composed(bRDP ? path.substr(0, at) : serverUser + path.substr(at + 2));
}

char* expand(const char* ch, int bLocal) {
    if (!ch) return nullptr;
    switch (*ch) {
    case 'C':
    case 'c': return rememberedLocation(bLocal);
    case 'X':
    case 'x': {
        const std::string path = pathAfter(ch);
        if (path.empty()) return nullptr;
        return bLocal ? unixLocal(path) : unixRemote(path);
    }
    case 'W':
    case 'w': {
        const std::string path = pathAfter(ch);
        return path.empty() ? nullptr : windowsPath(path);
    }
    default: return nullptr;
    }
}

void setText(const char* key, const char* value) {
    if (!bCurrentPathOption || !value) return;
    cJSON* d = document();
    if (!d) return;
    // Made before the old value is touched, so a failed allocation leaves the document as it was.
    // Afterwards the document owns it.
    cJSON* v = cJSON_CreateString(value);
    if (!v) return;
    if (cJSON_GetObjectItem(d, key)) {
        cJSON_ReplaceItemInObject(d, key, v);
    } else {
        cJSON_AddItemToObject(d, key, v);
    }
}

// Puts the remote folder shown last at the front of the server list.
void rememberServer(cJSON* d) {
    const char* curr = textOf(d, "RemoteFTcurr");
    const std::string path = curr ? curr : "";
    cJSON* list = cJSON_GetObjectItem(d, "RemoteFTpath");
    if (!list) {
        list = cJSON_CreateArray();
        if (!list) return;
        cJSON_AddItemToObject(d, "RemoteFTpath", list);
    }
    if (!cJSON_IsArray(list)) return;
    const int size = cJSON_GetArraySize(list);
    const int at = findServer(list);
    if (at >= 0) {
        if (size >= kMaxServers) return;
        // Detaching keeps the entry, with any further keys it holds, while it moves to the front.
        cJSON* entry = cJSON_DetachItemFromArray(list, at);
        cJSON* p = cJSON_CreateString(path.c_str());
        if (p) cJSON_ReplaceItemInObject(entry, "path", p);
        cJSON_InsertItemInArray(list, 0, entry);
        return;
    }
    if (size > kMaxServers) return;
    // A full list gives up its last entry: of 100 the one at index 99 goes, and the new one brings
    // the list back to 100.
    if (size == kMaxServers) cJSON_DeleteItemFromArray(list, size - 1);
    cJSON* entry = cJSON_CreateObject();
    if (!entry) return;
    cJSON_AddStringToObject(entry, "host", hostName.c_str());
    cJSON_AddStringToObject(entry, "user", userName.c_str());
    cJSON_AddStringToObject(entry, "path", path.c_str());
    if (cJSON_GetArraySize(list) == 0) {
        cJSON_AddItemToArray(list, entry);
    } else {
        cJSON_InsertItemInArray(list, 0, entry);
    }
}

// A file that may not be written is left alone; one that does not exist is made
// (mode 0600) first.
bool mayWrite(const std::string& path) {
    struct stat sb;
    // lstat looks at a link itself, so a dangling link counts as existing and the creating branch
    // below is not taken.
    if (lstat(path.c_str(), &sb) == 0) {
        if (access(path.c_str(), W_OK) == 0) return true;
        // Under another effective group the file's own group may still allow it.
        if (getegid() == getgid()) return false;
        // access judges by the real user and group, so the effective group is compared by hand.
        return sb.st_gid == getegid() && (sb.st_mode & S_IWGRP);
    }
    // O_EXCL makes this fail when the name has appeared since the lstat.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        debugPrintL(8, "Could not touch file %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    close(fd);
    return true;
}

void writeDocument(const std::string& path, const cJSON* d) {
    if (!mayWrite(path)) return;
    // The text is made before the file is opened, because O_TRUNC empties the file at once: a
    // failed print keeps the old content.
    char* text = cJSON_Print(d);
    if (!text) return;
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        const size_t n = strlen(text);
        size_t done = 0;
        while (done < n) {
            // write may take fewer bytes than asked, so the loop goes on from done and repeats an
            // interrupted call.
            const ssize_t w = write(fd, text + done, n - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            done += static_cast<size_t>(w);
        }
        if (done < n)
            KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "File transfer: %s written only in part\n", path.c_str());
        close(fd);
    }
    free(text);
}

}  // namespace

char* expandFTmacro(const char* ch, int bLocal) {
    char* r = expand(ch, bLocal);
    if (r) {
        printf("pszRet = %s\n", r);
    } else {
        printf("pszRet = NULL\n");
    }
    return r;
}

void ftLocationsSetLocal(const char* dir) { setText("LocalFTpath", dir); }
void ftLocationsSetRemote(const char* dir) { setText("RemoteFTcurr", dir); }

void ftLocationsSave() {
    if (!bCurrentPathOption) return;
    cJSON* d = document();
    if (!d) return;
    // Must come before the write, or the file would miss the folder shown last.
    rememberServer(d);
    writeDocument(szGlobalUserDir, d);
}

// The pointer holds until the path is next worked out.
const char* ftLocationsPath() { return documentPath().c_str(); }

// A document already read stays in use, so the new folder takes effect only after
// ftLocationsResetForTest.
void ftLocationsUseUserDirForTest(const char* dir) {
    useTestDir = dir != nullptr;
    userDirForTest = dir ? dir : "";
}

// The folder chosen with ftLocationsUseUserDirForTest stays chosen.
void ftLocationsResetForTest() {
    cJSON_Delete(cfgCachedPath);
    cfgCachedPath = nullptr;
    documentRead = false;
    bCurrentPathOption = false;
    hostName.clear();
    userName.clear();
}

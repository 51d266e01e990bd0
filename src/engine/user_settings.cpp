/*
 * Keeps the settings as one cJSON tree in memory, guarded by one mutex. The getters load the tree
 * from the file on first use; the setters do not load it and store nothing until SETTINGSread or a
 * getter has run. SETTINGSsetInt and GUIsaveDefaultPrintCommand write the whole tree back at once,
 * whereas SETTINGSsetItem changes memory only and needs a later SETTINGSsave. After
 * SETTINGScleanup the next getter reads the file again.
 */
#include "engine/user_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "engine/cfg_lookup.h"
#include "engine/user_dirs.h"
#include "foundation/log.h"

namespace {

// Recursive because GUIgetDefaultPrintCommand calls SETTINGSgetString while holding it. loadLocked
// and saveLocked expect their caller to hold it.
std::recursive_mutex settingsMutex;
// Null means not loaded; an empty object means loaded with nothing set.
cJSON* cfgSettings = nullptr;
std::string settingsPath;
void (*saveHook)() = nullptr;

// A program running with another effective group may use a file of that group.
bool setGroupIdRule(const struct stat& st) {
    return getegid() != getgid() && st.st_gid == getegid() && (st.st_mode & S_IWGRP);
}

// The settings file holds the print command that the Print Manager runs: use it
// only when it belongs to the real user and nobody else can write it.
bool trustedSettingsFile(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) return true;  // missing: nothing to distrust
    if (setGroupIdRule(st)) return !(st.st_mode & S_IWOTH);
    // For the user's own file, mode 0644 passes and 0664 does not, unless the group rule above has
    // already accepted it.
    return st.st_uid == getuid() && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

// cJSON_GetObjectItem ignores letter case and returns the first match, so the loop also removes
// duplicates and spellings such as "printcommand". A leftover would be found before the newly
// added value.
void removeKey(cJSON* obj, const char* key) {
    while (cJSON_GetObjectItem(obj, key)) cJSON_DeleteItemFromObject(obj, key);
}

void loadLocked() {
    if (cfgSettings) return;
    const char* path = getQORSettingsFilePath();
    if (!trustedSettingsFile(path)) {
        KpzUtilLogWriteTyped(KPZ_LOG_WARNING,
                             "Settings file %s is not owned by the user or is writable by others: using defaults\n",
                             path);
        cfgSettings = cJSON_CreateObject();
        return;
    }
    cfgSettings = ReadCfgFile(path);
    // Valid JSON that is not an object, such as [1], is replaced too, because the setters add
    // members by key. cJSON_Delete accepts null.
    if (!cfgSettings || !cJSON_IsObject(cfgSettings)) {
        cJSON_Delete(cfgSettings);
        cfgSettings = cJSON_CreateObject();
    }
}

// write may take fewer bytes than asked: if 60 of 100 are taken, data moves on by 60 and the loop
// repeats with n at 40.
bool writeAll(int fd, const char* data, size_t n) {
    while (n) {
        ssize_t w = write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

void saveLocked() {
    if (!cfgSettings) return;
    const char* path = getQORSettingsFilePath();
    struct stat st;
    bool exists = stat(path, &st) == 0;
    mode_t mode = 0600;
    if (exists) {
        // rename needs write permission on the directory, not on the old file, so without this
        // test a read-only settings file would be replaced.
        if (access(path, W_OK) != 0 && !setGroupIdRule(st)) return;
        // Only the read and write bits carry over: 0755 becomes 0644.
        mode = st.st_mode & 0666;
    }
    char* text = cJSON_Print(cfgSettings);
    if (!text) return;

    // Write a temporary file beside it and rename it over the old one, so that an
    // interrupted save never leaves a cut file.
    std::string tmp = std::string(path) + ".XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0) {
        debugPrintL(8, "Could not touch file %s: %s\n", path, strerror(errno));
        free(text);
        return;
    }
    // mkstemp creates the file for its owner alone, so the mode of the old file has to be put back
    // explicitly.
    fchmod(fd, mode);
    // fsync comes before the rename so that the contents reach the disk before the settings name
    // points at them.
    bool ok = writeAll(fd, text, strlen(text)) && fsync(fd) == 0;
    free(text);
    if (close(fd) != 0) ok = false;
    if (ok && saveHook) saveHook();
    if (!ok || rename(tmp.c_str(), path) != 0) {
        KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "Could not save settings to %s: %s\n", path, strerror(errno));
        unlink(tmp.c_str());
    }
}

}  // namespace

cJSON* ReadCfgFile(const char* path) {
    if (!path) return nullptr;
    FILE* f = fopen(path, "rb");
    if (!f) return nullptr;
    std::string text;
    char buf[8192];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    bool err = ferror(f);
    fclose(f);
    // After a read error the part already read is dropped, not parsed. The caller owns the
    // returned value.
    cJSON* v = err ? nullptr : cJSON_Parse(text.c_str());
    return v ? v : cJSON_CreateObject();
}

// Each call rebuilds one shared string, so a returned pointer holds only until the next call.
const char* getQORSettingsFilePath() {
    settingsPath = std::string(CONFIGgetUserQORDir()) + "/settings.jcfg";
    return settingsPath.c_str();
}

void SETTINGSread() {
    std::lock_guard<std::recursive_mutex> l(settingsMutex);
    loadLocked();
}

cJSON* SETTINGSgetItem(const char* key) {
    std::lock_guard<std::recursive_mutex> l(settingsMutex);
    loadLocked();
    return key ? cJSON_GetObjectItem(cfgSettings, key) : nullptr;
}

const char* SETTINGSgetString(const char* key, const char* def) {
    std::lock_guard<std::recursive_mutex> l(settingsMutex);
    loadLocked();
    return CfgGetString(cfgSettings, key, def);
}

int SETTINGSgetInt(const char* key) {
    std::lock_guard<std::recursive_mutex> l(settingsMutex);
    loadLocked();
    return CfgGetInt(cfgSettings, key, 0);
}

void SETTINGSsetInt(const char* key, int value) {
    std::lock_guard<std::recursive_mutex> l(settingsMutex);
    if (!cfgSettings || !key) return;
    removeKey(cfgSettings, key);
    cJSON_AddNumberToObject(cfgSettings, key, value);
    saveLocked();
}

void SETTINGSsetItem(const char* key, cJSON* item) {
    std::lock_guard<std::recursive_mutex> l(settingsMutex);
    // Adding the root to itself would make a cycle. The item must also not be a member of the tree
    // already, since removeKey could delete it before it is added.
    if (!item || item == cfgSettings) return;
    if (!cfgSettings || !key) {
        cJSON_Delete(item);  // the settings own the item either way
        return;
    }
    removeKey(cfgSettings, key);
    cJSON_AddItemToObject(cfgSettings, key, item);
}

void GUIsaveDefaultPrintCommand(const char* command) {
    std::lock_guard<std::recursive_mutex> l(settingsMutex);
    if (!cfgSettings || !command) return;
    // The command must not point at the stored "PrintCommand" text, which is freed here before the
    // new copy is made.
    removeKey(cfgSettings, "PrintCommand");
    cJSON_AddStringToObject(cfgSettings, "PrintCommand", command);
    saveLocked();
}

std::string GUIgetDefaultPrintCommand() {
    std::lock_guard<std::recursive_mutex> l(settingsMutex);
    const char* saved = SETTINGSgetString("PrintCommand", nullptr);
    // The result is copied while the lock is held, so it outlives a later replacement of the key.
    return saved && *saved ? saved : "lpr %files%";
}

void SETTINGSsave() {
    std::lock_guard<std::recursive_mutex> l(settingsMutex);
    saveLocked();
}

void SETTINGScleanup() {
    std::lock_guard<std::recursive_mutex> l(settingsMutex);
    // Drops changes not yet saved and ends the life of the members handed out earlier.
    cJSON_Delete(cfgSettings);
    cfgSettings = nullptr;
}

void SETTINGSsetSaveHookForTest(void (*hook)()) { saveHook = hook; }

char KerberosGSSLibrary[KERBEROS_LIBRARY_SIZE];
char KerberosKRB5Library[KERBEROS_LIBRARY_SIZE];

void SETTINGSreadKerberosLibraries() {
    std::lock_guard<std::recursive_mutex> l(settingsMutex);
    loadLocked();
    const char* gss = CfgGetString(cfgSettings, "GSSLibrary", "");
    const char* krb5 = CfgGetString(cfgSettings, "KRB5Library", "");
    // Both texts are checked before either buffer is written, so names from an earlier call stay
    // together as a pair.
    if (!*gss || !*krb5) return;
    snprintf(KerberosGSSLibrary, sizeof KerberosGSSLibrary, "%s", gss);
    snprintf(KerberosKRB5Library, sizeof KerberosKRB5Library, "%s", krb5);
}

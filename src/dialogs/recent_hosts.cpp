/*
 * Keeps the host history in a text file with a backup beside it. Each call opens and closes the
 * files anew, and no rows stay in memory. The backup has to be taken before hosts are added, and
 * is then either restored or removed.
 */
#include "dialogs/recent_hosts.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dialogs/prompt_payload.h"
#include "engine/user_dirs.h"
#include "foundation/utils.h"

namespace {

std::string testDir;

std::string pathOf(const char* name) {
    const char* dir = testDir.empty() ? CONFIGgetUserQORDir() : testDir.c_str();
    // Without a configured directory the files go to the current one.
    char* p = buildPath(2, dir && dir[0] ? dir : ".", name);
    std::string out = p ? p : "";
    free(p);
    return out;
}

std::string historyPath() { return pathOf(".recentHosts"); }
std::string backupPath() { return pathOf(".recentHostsBackup"); }

// Reads the next line in pieces of at most 509 characters, one trailing line feed
// dropped; false at the end.
bool nextLine(FILE* f, std::string* line) {
    // Room for 509 characters and the terminator: a line of 600 comes back as 509 and 91.
    char buf[510];
    if (!fgets(buf, sizeof buf, f)) return false;
    size_t n = strlen(buf);
    if (n && buf[n - 1] == '\n') n--;
    line->assign(buf, n);
    return true;
}

}  // namespace

void recentHostsSetDirForTest(const char* dir) { testDir = dir ? dir : ""; }

int copyFile(const char* source, const char* destination) {
    FILE* in = fopen(source, "rb");
    if (!in) return -1;
    FILE* out = fopen(destination, "wb");
    if (!out) {
        fclose(in);
        return -1;
    }
    char block[4096];
    size_t n;
    int rc = 0;
    while ((n = fread(block, 1, sizeof block, in)) > 0)
        if (fwrite(block, 1, n, out) != n) rc = -1;
    fclose(in);
    // Closing writes out what is still buffered, so its failure is a failed copy.
    if (fclose(out) != 0) rc = -1;
    return rc;
}

void backupRecentHosts() { copyFile(historyPath().c_str(), backupPath().c_str()); }

std::vector<std::string> loadHostlist() {
    std::vector<std::string> rows;
    FILE* f = fopen(historyPath().c_str(), "r");
    if (!f) return rows;
    std::string line;
    while (nextLine(f, &line)) rows.push_back(line);
    fclose(f);
    return rows;
}

void addHostToRecentHostList(const char* host) {
    // Creates a missing file and puts writes at the end.
    FILE* f = fopen(historyPath().c_str(), "a+");
    if (!f) return;
    const std::string h = promptTrim(host);
    rewind(f);
    std::string line;
    bool found = false;
    while (!found && nextLine(f, &line)) found = line == h;
    if (!found) {
        // C requires a seek between reading and writing one stream.
        fseek(f, 0, SEEK_END);
        fprintf(f, "%s\n", h.c_str());
    }
    fclose(f);
}

void restoreRecentHosts() {
    const std::string history = historyPath(), backup = backupPath();
    // Without a backup there was no history before, so removing it restores that state.
    if (copyFile(backup.c_str(), history.c_str()) != 0) remove(history.c_str());
    remove(backup.c_str());
}

void removeRecentHostsBackup() { remove(backupPath().c_str()); }

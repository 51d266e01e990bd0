// Operating-system description from the release files or the kernel's identification.

#include "foundation/os_info.h"

#include <sys/utsname.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr size_t kMaxLine = 1023;

// Reads one line (without its terminator) and keeps at most kMaxLine characters of it;
// the rest of a longer line is skipped, so it is never taken for a line of its own.
bool readLine(FILE* f, std::string& line) {
    line.clear();
    int c;
    bool any = false;
    while ((c = fgetc(f)) != EOF) {
        any = true;
        if (c == '\n') return true;
        if (line.size() < kMaxLine) line.push_back(static_cast<char>(c));
    }
    return any;
}

void stripLineEnd(std::string& s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
}

std::string below(const char* root, const char* path) {
    std::string r = root ? root : "";
    while (!r.empty() && r.back() == '/') r.pop_back();
    return r + path;
}

bool fromRedhatRelease(const char* root, std::string& out) {
    FILE* f = fopen(below(root, "/etc/redhat-release").c_str(), "r");
    if (!f) return false;
    const bool ok = readLine(f, out);
    fclose(f);
    if (ok) stripLineEnd(out);
    return ok;
}

bool fromOsRelease(const char* root, std::string& out) {
    FILE* f = fopen(below(root, "/etc/os-release").c_str(), "r");
    if (!f) return false;
    std::string line;
    bool found = false;
    while (!found && readLine(f, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos || line.compare(0, eq, "PRETTY_NAME") != 0 || eq != 11) continue;
        std::string value = line.substr(eq + 1);
        stripLineEnd(value);
        if (value.empty()) continue;
        if (value.size() > 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        out = value;
        found = true;
    }
    fclose(f);
    return found;
}

std::string fromUname() {
    struct utsname u;
    if (uname(&u) != 0) return std::string();
    char buf[kMaxLine + 1];
    snprintf(buf, sizeof buf, "%s %s %s", u.sysname, u.release, u.version);
    return buf;
}

}  // namespace

char* get_os_friendly_name_at(const char* root) {
    std::string name;
    if (!fromRedhatRelease(root, name) && !fromOsRelease(root, name)) name = fromUname();
    return strdup(name.c_str());
}

char* get_os_friendly_name() { return get_os_friendly_name_at(""); }

// What the benchmarks that set our code beside Xvfb print next to their own figures:
// x11perf's rate line for the matching test on the same Xvfb, and the machine's load
// while measuring (figures taken under load are off, and say so).
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

// x11perf's rate line for one test ("... (N/sec): ..."), or empty.
inline std::string x11perfRate(const std::string& display, const char* test) {
    const std::string cmd = "x11perf -display " + display + " -repeat 2 -time 1 " + test + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "";
    std::string last;
    char line[512];
    while (fgets(line, sizeof line, p))
        if (strstr(line, "/sec)")) last = line;
    pclose(p);
    while (!last.empty() && (last.back() == '\n' || last.back() == '\r')) last.pop_back();
    return last;
}

// Prints "load average while measuring: ..." from /proc/loadavg.
inline void printLoadAverage() {
    FILE* la = fopen("/proc/loadavg", "r");
    char load[128] = "";
    if (la) {
        if (!fgets(load, sizeof load, la)) load[0] = 0;
        fclose(la);
    }
    printf("load average while measuring: %s", load);
}

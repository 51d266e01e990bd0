// Runs a script of region operations on qorcx's 16-bit regions and on pixman's side by
// side (the script format is in region16_twin.h) and stops the process at the first
// difference in boxes, extents or answers.
// fuzz-libs: qorx_display PkgConfig::PIXMAN
#include <cstdio>

#include "region16_twin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    regiontwin::Twin twin;
    const std::string d = twin.run(data, size);
    if (!d.empty()) {
        fprintf(stderr, "%s\n", d.c_str());
        __builtin_trap();
    }
    return 0;
}

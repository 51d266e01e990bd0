// Loads arbitrary JSON as the session configuration, then merges a second document
// into it, as configuration messages do.
// fuzz-libs: qor_engine
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/xconfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t cut = text.find('\0');
    std::string first = text.substr(0, cut);
    XCONFIGsetRoot(cJSON_Parse(first.c_str()));
    XCONFIGload();
    if (cut != std::string::npos) {
        XCONFIGmergeRoot(cJSON_Parse(text.c_str() + cut + 1));
        XCONFIGload();
    }
    volatile const char* t = XCONFIGget()->m_szTitle;
    (void)t;
    XCONFIGshutdown();
    return 0;
}

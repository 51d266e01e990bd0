// The chooser's split of the server's XDMCP host text (message 19) over arbitrary
// bytes, read as the zero-terminated text the engine hands on.  Every part is valid
// UTF-8 and no longer than the cut text; a text in the layout the server uses,
// built from the parts again, splits into the same parts.
//
// fuzz-libs: qor_dialogs
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dialogs/xdmcp_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const XdmcpHostRow row = xdmcpSplitHost(text.c_str());
    for (const std::string* p : {&row.name, &row.address, &row.status}) {
        if (!g_utf8_validate(p->data(), static_cast<gssize>(p->size()), nullptr)) abort();
        if (p->size() > XDMCP_HOST_TEXT_MAX * 3) abort();  // a replaced byte takes three
    }
    // Without "(" in the parts, the layout the chooser sends back splits the same.
    if (row.name.find('(') == std::string::npos && row.address.find('(') == std::string::npos &&
        row.status.find('(') == std::string::npos) {
        const std::string again = row.name + "  (" + row.address + ")  (" + row.status + ")";
        if (again.size() <= XDMCP_HOST_TEXT_MAX && again.find('\0') == std::string::npos) {
            const XdmcpHostRow back = xdmcpSplitHost(again.c_str());
            if (back.name != row.name || back.address != row.address || back.status != row.status) abort();
        }
    }
    return 0;
}

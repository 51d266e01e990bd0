// qorcx's handler table over the text and picture-cursor requests: fonts, glyphs and
// glyph-cache text, and cursors of pictures, with session pixmaps and GCs to draw
// with, and the host connection on a scripted host that answers its set-up and then
// hangs up.  Before each input two pictures are registered (0x31 with a host
// format, 0x32 without, as a solid fill has none), the host offers the a8 format and
// a depth-8 scratch GC, so that the seeds reach every form of the requests.  Besides
// reading nothing past the payloads (AddressSanitizer), every request written to the
// host must be framed as its length says, every answer to the server well framed,
// and no local id may stay taken once the resources are freed.
//   Input: Plova packets (opcode, length byte, 255 = a 32-bit length follows,
//   payload); the opcode byte picks an entry of kOpcodes by its remainder.  The
//   seeds name positions in that list: new slots go at its end.
// Seeds: fuzz/qorx_text_render_seeds.py writes them.
// fuzz-libs: qorx_engine qorx_translate qorx_display qor_engine qor_media qor_foundation qor_test_support
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/desktop.h"
#include "proxy/display/host_profile.h"
#include "proxy/display/host_state.h"
#include "proxy/display/resource_db.h"
#include "proxy/engine/qorx_handlers.h"
#include "proxy/translate/fonts.h"
#include "proxy/translate/render.h"
#include "qorx_table_run.h"

namespace {

// The slots the input reaches, by position.
constexpr uint8_t kOpcodes[] = {
    1,   // CreateDrawable (pixmaps)
    3,   // CreateGC
    4,   // ChangeGC
    5,   // FreeGC
    76,  // CreateARGBCursor
    84,  // DrawText
    85,  // DestroyFont
    87,  // CreateFont
    88,  // AddGlyph
    27,  // FreeCursor
};

void check(bool ok, const char* what) {
    if (ok) return;
    fprintf(stderr, "qorx_text_render: %s\n", what);
    abort();
}

void addPicture(uint32_t id, uint32_t format) {
    auto* p = static_cast<qorx::ShadowPicture*>(calloc(1, sizeof(qorx::ShadowPicture)));
    if (!p) return;
    p->remote_id = id;
    p->host_format = format;
    p->host_id = qorx::AddResource(id, qorx::RES_PICTURE, p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qorxtest::QorxTableRun run;
    if (!run.ok) return 0;
    (void)qorx::setHostIdRangeFromHost();
    qorx::resetHostToRemoteMap();
    qorx::qorxInstallHandlerLayer();
    qorx::resetLocalXID();
    qorx::renderMajorOpcode = 139;
    static qorx::HostPictFormat formats[] = {{0x20028888, 0x41, 0}, {0x08018000, 0x42, 0}, {0, 0, 0}};
    qorx::HostPictFormat* savedFormats = qorx::hostDirectFormats;
    qorx::hostDirectFormats = formats;
    xdt.scratchGC[8] = static_cast<int32_t>(qorx::allocLocalXID());
    xdt.scratchGC_reserved[8] = static_cast<int32_t>(qorx::allocLocalXID());
    xdt.fcGC = static_cast<int32_t>(qorx::allocLocalXID());
    const uint32_t idsBefore = qorx::localXIDsInUse();
    qorx::hostProfile.glyphPreferCopyPlane = size && (data[size - 1] & 1);
    addPicture(0x31, 0x41);
    addPicture(0x32, 0);
    run.dispatch(data, size, kOpcodes, sizeof kOpcodes, [](const auto& answers) {
        for (const auto& r : answers)
            check(plovafuzz::wellFramedAnswer(r), "an answer to the server is not well framed");
    });
    qorx::FreeAllResources();
    check(qorx::openFontCount() == 0 && qorx::glyphCacheSpareId() == 0, "a font outlived the resources");
    check(qorx::localXIDsInUse() == idsBefore, "local ids stayed taken");
    run.host.finish();
    // No BIG-REQUESTS here: every request within the normal length.
    check(qorxtest::wholeHostRequests(run.host.sent(), 262140), "a host request is not framed as its length says");
    xdt.scratchGC[8] = xdt.scratchGC_reserved[8] = xdt.fcGC = 0;
    qorx::hostDirectFormats = savedFormats;
    qorx::renderMajorOpcode = 0;
    qorx::hostProfile.glyphPreferCopyPlane = false;
    qorx::resetLocalXID();
    return 0;
}

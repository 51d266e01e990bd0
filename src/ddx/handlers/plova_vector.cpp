#include "ddx/handlers/plova_vector.h"

#include <array>
#include <utility>

#include "ddx/handlers/client.h"
#include "ddx/handlers/cursors.h"
#include "ddx/handlers/drawables.h"
#include "ddx/handlers/drawing.h"
#include "ddx/handlers/fonts.h"
#include "ddx/handlers/generic_ext.h"
#include "ddx/handlers/image_ahead.h"
#include "ddx/handlers/render_dispatch.h"
#include "ddx/handlers/images.h"
#include "ddx/handlers/video_audio.h"
#include "ddx/refresh.h"
#include "ddx/handlers/selection.h"
#include "ddx/handlers/settings.h"
#include "ddx/handlers/visuals.h"
#include "ddx/handlers/windows.h"
#include "ddx/handlers/properties.h"
#include "engine/session_handlers.h"
#include "xserver/include/misc.h"
#include "xserver/include/pixbudget.h"

PLOVA_HANDLER(plInstallColormap) { return Success; }
PLOVA_HANDLER(plBell) { return Success; }
PLOVA_HANDLER(plRefreshScreens) { return Success; }
PLOVA_HANDLER(plChangeColormap) { return BadMatch; }
PLOVA_HANDLER(plChangeKeyboardMapping) { return BadImplementation; }
PLOVA_HANDLER(plSetModifierMapping) { return BadImplementation; }
PLOVA_HANDLER(plSetPointerMapping) { return BadImplementation; }
PLOVA_HANDLER(plChangePointerControl) { return BadImplementation; }
PLOVA_HANDLER(plGlxRequest) { return BadImplementation; }

namespace {

// Opcode -> handler of the device layer; with kPlovaSessionSlots, every opcode not
// listed is an empty slot.
constexpr PlovaSlot kSlots[] = {
    // Drawables, GCs and the core drawing requests.
    {1, plCreateDrawable},
    {2, plDestroyDrawable},
    {3, plCreateGC},
    {4, plChangeGC},
    {5, plDestroyGC},
    {10, plPolyPoint},
    {11, plPolyLine},
    {12, plPolySegment},
    {13, plPolyRectangle},
    {14, plPolyFillRect},
    {15, plPolyArc},
    {16, plPolyFillArc},
    {17, plPolyFillPolygon},
    {22, plCopyArea},
    {23, plCopyPlane},
    {75, plClearArea},
    // Engine fonts and core text.
    {84, plDrawText},
    {85, plDestroyFont},
    {87, plCreateFont},
    {88, plAddGlyph},
    // RENDER and the Composite requests.
    {120, plRender},
    {121, plGenericExt},
    // Images and video frames.
    {20, plPutImage},
    {21, plGetImage},
    {25, plPutMemImage},
    {123, plCreateVideoContext},
    {124, plDestroyVideoContext},
    {125, plVideoFrame},
    // The rest of the table.
    {9, plInstallColormap},
    {18, plResetAll},
    {31, plBell},
    {62, plChangeColormap},
    {69, plRefreshScreens},
    {92, plChangeKeyboardMapping},
    {93, plSetModifierMapping},
    {94, plSetPointerMapping},
    {95, plChangePointerControl},
    {100, plGlxRequest},
    {101, plMatchVisuals},
    // Watermark and selections.
    {70, plXSelectionData},
    {128, plWatermarkText},
    // Cursors and the pointer position.
    {26, plCreateGlyphCursor},
    {27, plFreeCursor},
    {29, plRecolorCursor},
    {30, plSetCursorPos},
    {76, plCreateARGBCursor},
    {78, plCreateAnimCursor},
    // Windows, properties and colormaps.
    {57, plChangeWindowAttributes},
    {58, plConfigureWindow},
    {59, plMapWindow},
    {60, plUnmapWindow},
    {61, plCreateColormap},
    {63, plDestroyColormap},
    {64, plSetProperty},
    {72, plCreateSubwindow},
    {73, plReparentWindow},
    {74, plManipulateWindow},
    {77, plCreateInputWindow},
    {98, plChangeActivePointerGrab},
};

// Both lists merged; a slot named twice (in either list or in both), or an opcode
// past the table, stops the build.
constexpr std::array<PLOVA_PROC, PLOVA_VECTOR_SIZE> makeVector() {
    std::array<PLOVA_PROC, PLOVA_VECTOR_SIZE> v{};
    auto put = [&v](const PlovaSlot& s) {
        if (s.opcode < 1 || s.opcode >= PLOVA_VECTOR_SIZE || v[static_cast<size_t>(s.opcode)])
            throw "bad handler slot";
        v[static_cast<size_t>(s.opcode)] = s.proc;
    };
    for (const PlovaSlot& s : kPlovaSessionSlots) put(s);
    for (const PlovaSlot& s : kSlots) put(s);
    return v;
}

}  // namespace

constinit const std::array<PLOVA_PROC, PLOVA_VECTOR_SIZE> plovaVector = makeVector();

namespace {

// Each slot of the layer names its request to the pixel budget before the handler
// runs, so that a refusal's log line says which request asked.
template <size_t Op>
int namedHandler(PioPtr pio, const uint8_t* data, uint32_t size, uint64_t startTime, uint64_t endTime) {
    PixmapBudgetBeginRequest(int(Op));
    return plovaVector[Op](pio, data, size, startTime, endTime);
}

template <size_t... Ops>
constexpr std::array<PLOVA_PROC, sizeof...(Ops)> namedHandlers(std::index_sequence<Ops...>) {
    return {&namedHandler<Ops>...};
}

constexpr std::array<PLOVA_PROC, PLOVA_VECTOR_SIZE> kNamedHandlers =
    namedHandlers(std::make_index_sequence<PLOVA_VECTOR_SIZE>());

}  // namespace

const PlovaHandlerLayer& ddxHandlerLayer() {
    static const PlovaHandlerLayer layer = [] {
        PlovaHandlerLayer l{};
        for (size_t i = 0; i < plovaVector.size(); i++) l.plovaVector[i] = plovaVector[i] ? kNamedHandlers[i] : nullptr;
        l.RefreshMarkDirty = RefreshMarkDirty;
        l.batchEnd = imageAheadBatchEnd;
        l.doRefresh = [] {
            doRefresh(nullptr);
            cursorEnsurePointerTask();
            cursorEvaluatePointer();
        };
        return l;
    }();
    return layer;
}

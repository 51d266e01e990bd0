/*
 * Turns request opcodes and error codes into text that is never null. Request names are written as
 * sparse pairs of opcode and name, which are spread at compile time into an array indexed by
 * opcode, so a lookup needs no search and no set-up at run time. Error codes are passed on to
 * xErrorCodeName. Both lookups fall back to "unknown" when there is no name.
 */
#include "engine/plova_names.h"

#include <array>

#include "foundation/x_error_codes.h"

namespace {

struct Named {
    unsigned opcode;
    const char* name;
};

// The requests by the names of their handlers.
constexpr Named kNamed[] = {
    {1, "CreateDrawable"},
    {2, "DestroyDrawable"},
    {3, "CreateGC"},
    {4, "ChangeGC"},
    {5, "DestroyGC"},
    {9, "InstallColormap"},
    {10, "PolyPoint"},
    {11, "PolyLine"},
    {12, "PolySegment"},
    {13, "PolyRectangle"},
    {14, "PolyFillRect"},
    {15, "PolyArc"},
    {16, "PolyFillArc"},
    {17, "PolyFillPolygon"},
    {18, "ResetAll"},
    {19, "AddXdmcpHost"},
    {20, "PutImage"},
    {21, "GetImage"},
    {22, "CopyArea"},
    {23, "CopyPlane"},
    {25, "PutMemImage"},
    {26, "CreateGlyphCursor"},
    {27, "FreeCursor"},
    {29, "RecolorCursor"},
    {30, "SetCursorPos"},
    {31, "Bell"},
    {39, "Ping"},
    {47, "ErrorMessage"},
    {49, "TargetHostInfo"},
    {50, "Quit"},
    {51, "PerformancePanel"},
    {54, "StartupPrompt"},
    {55, "ChangeSettings"},
    {56, "ReadyToSuspendProc"},
    {57, "ChangeWindowAttributes"},
    {58, "ConfigureWindow"},
    {59, "MapWindow"},
    {60, "UnmapWindow"},
    {61, "CreateColormap"},
    {62, "ChangeColormap"},
    {63, "DestroyColormap"},
    {64, "SetProperty"},
    {65, "TokenOwnerNameProc"},
    {66, "PrintFilesReady"},
    {67, "AbortProc"},
    {68, "TokenNotifyProc"},
    {69, "RefreshScreens"},
    {70, "XSelectionData"},
    {71, "CopyRect"},
    {72, "CreateSubwindow"},
    {73, "ReparentWindow"},
    {74, "ManipulateWindow"},
    {75, "ClearArea"},
    {76, "CreateARGBCursor"},
    {77, "CreateInputWindow"},
    {78, "CreateAnimCursor"},
    {79, "ProxyHostnameProc"},
    {84, "DrawText"},
    {85, "DestroyFont"},
    {87, "CreateFont"},
    {88, "AddGlyph"},
    {89, "DisableFileTransfer"},
    {90, "BundleProc"},
    {91, "FreeClientResource"},
    {92, "ChangeKeyboardMapping"},
    {93, "SetModifierMapping"},
    {94, "SetPointerMapping"},
    {95, "ChangePointerControl"},
    {96, "GrabButton"},
    {97, "UngrabButton"},
    {98, "ChangeActivePointerGrab"},
    {99, "LoadConfig"},
    {100, "GlxRequest"},
    {101, "MatchVisuals"},
    {104, "ResponseDelay"},
    {106, "ProxyGetExistingTraceFile"},
    {107, "ProxyGetFileName"},
    {108, "ProxyFileRead"},
    {109, "UnsecuredDesktop"},
    {110, "ShareDlg"},
    {112, "ProxyPrintFileList"},
    {113, "ProxyLogFileRead"},
    {114, "IsTracing"},
    {115, "TransferFile"},
    {116, "GetDirectoryListing"},
    {119, "FTstatusReport"},
    {120, "Render"},
    {121, "GenericExt"},
    {123, "CreateVideoContext"},
    {124, "DestroyVideoContext"},
    {125, "VideoFrame"},
};

// Highest opcode the array has a slot for; the last row is 125, so slot 126 stays null and reads
// as "unknown".
constexpr unsigned kLastNamed = 126;

// The slots start out null, so opcodes without a row, such as 6 to 8, remain recognisable as
// unnamed. A second row for the same opcode would replace the first.
constexpr std::array<const char*, kLastNamed + 1> makeNames() {
    std::array<const char*, kLastNamed + 1> t{};
    // A row above kLastNamed is dropped without a diagnostic, so adding a higher opcode means
    // raising that limit too.
    for (const Named& n : kNamed)
        if (n.opcode <= kLastNamed) t[n.opcode] = n.name;
    return t;
}

constexpr std::array<const char*, kLastNamed + 1> kNames = makeNames();

}  // namespace

const char* plovaRequestName(unsigned opcode) {
    // The range test guards the index, since the opcode may be any unsigned value: 39 gives
    // "Ping", 6 passes the test but finds null, and 200 never reaches the array.
    const char* name = opcode >= 1 && opcode <= kLastNamed ? kNames[opcode] : nullptr;
    return name ? name : "unknown";
}

const char* plovaErrorName(int code) {
    const char* name = xErrorCodeName(code);
    return name ? name : "unknown";
}

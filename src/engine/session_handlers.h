// The Plova messages whose handling is the same in both programs: the session's own
// messages (status, sharing, tokens, prompts, errors; the dialogs' feeds of XDMCP
// hosts, file transfer, print spool, trace files and logs; the ends of the session),
// the session configuration and the performance panel's data, the sound, the close
// of a client slot, and the fixed answers both programs give.  Most messages are
// handed to the GUI thread as engine signals, which copy what they carry; Ping is
// answered at once; Quit, Abort and ReadyToSuspend end or suspend the session.  What
// differs by program goes through the display's entries (engineDisplayOps).
//
// Engine thread only; 0 unless a payload is shorter than its fixed fields or a
// length inside it runs past its end (16, nothing raised).
#pragma once

#include <cstdint>

#include "engine/plova_handlers.h"
#include "engine/plova_request.h"
#include "engine/settings_handlers.h"

// Forwarders of the whole payload.
PLOVA_HANDLER(plAddXdmcpHost);         // 19
PLOVA_HANDLER(plTargetHostInfo);       // 49
PLOVA_HANDLER(plStartupPrompt);        // 54
PLOVA_HANDLER(plTokenOwnerNameProc);   // 65
PLOVA_HANDLER(plPrintFilesReady);      // 66
PLOVA_HANDLER(plProxyHostnameProc);    // 79
PLOVA_HANDLER(plDisableFileTransfer);  // 89
PLOVA_HANDLER(plUnsecuredDesktop);     // 109
PLOVA_HANDLER(plProxyPrintFileList);   // 112
PLOVA_HANDLER(plTransferFile);         // 115
PLOVA_HANDLER(plGetDirectoryListing);  // 116
PLOVA_HANDLER(plFTstatusReport);       // 119
// Forwarders of a counted part.
PLOVA_HANDLER(plProxyGetExistingTraceFile);  // 106: CARD32 n, n bytes
PLOVA_HANDLER(plProxyGetFileName);           // 107: CARD32 n, n bytes
PLOVA_HANDLER(plProxyFileRead);              // 108: CARD64 n, n bytes
PLOVA_HANDLER(plShareDlg);                   // 110: CARD16 n, n bytes, the rest
PLOVA_HANDLER(plProxyLogFileRead);           // 113: CARD32 n, n bytes
PLOVA_HANDLER(plIsTracing);                  // 114: CARD32 state
PLOVA_HANDLER(plPermissionDlg);              // 132: as 110
PLOVA_HANDLER(plSessionStatus);              // 133: CARD8 a, CARD8 b, the rest
PLOVA_HANDLER(plReadyToLockSession);         // 134
// Messages with behaviour of their own.
PLOVA_HANDLER(plPing);                // 39
PLOVA_HANDLER(plErrorMessage);        // 47: CARD8 flags, CARD8 code, detail
PLOVA_HANDLER(plQuit);                // 50
PLOVA_HANDLER(plReadyToSuspendProc);  // 56
PLOVA_HANDLER(plAbortProc);           // 67: CARD8 reason
PLOVA_HANDLER(plTokenNotifyProc);     // 68: CARD8 kind
PLOVA_HANDLER(plResponseDelay);       // 104

// The performance panel's data and the session configuration.
PLOVA_HANDLER(plPerformancePanel);  // 51: CARD8 kind (0), performance JSON; 1 for another kind
PLOVA_HANDLER(plLoadConfig);        // 99: CARD8 flags, JSON text (not terminated)

// LoadConfig's flag: the text replaces the whole configuration.  Without it the text
// is merged into the configuration member by member; a screen-size key among them
// (or the early stop at "ScalingMode" of an unshared session of this client's own)
// tells the display through engineDisplayOps.configScreenChanged.
inline constexpr uint8_t kLoadConfigReplace = 0x2;

// The sound: CARD8 kind, 4 bytes not used, the audio packet; kind 3 is played, other
// kinds are ignored.
PLOVA_HANDLER(plProcessAudio);  // 129
inline constexpr uint32_t kAudioPacketOffset = 5;
inline constexpr uint8_t kAudioKindPlay = 3;

// CARD16 client index: the display closes that client slot
// (engineDisplayOps.freeClient; nothing without the entry).
PLOVA_HANDLER(plFreeClientResource);  // 91

// Fixed answers both programs give: accepted without effect (0), or not carried out
// (17; bundles are expanded before dispatch, so one that reaches a handler is not
// carried out either).
PLOVA_HANDLER(plCopyRect);      // 71: 17
PLOVA_HANDLER(plBundleProc);    // 90: 17
PLOVA_HANDLER(plGrabButton);    // 96: 0
PLOVA_HANDLER(plUngrabButton);  // 97: 0

// One slot of a handler table.
struct PlovaSlot {
    int opcode;
    PLOVA_PROC proc;
};

// The slots of the handlers above and of ChangeSettings (settings_handlers.h), which
// each program's table takes as they are.
inline constexpr PlovaSlot kPlovaSessionSlots[] = {
    {19, plAddXdmcpHost},
    {39, plPing},
    {47, plErrorMessage},
    {49, plTargetHostInfo},
    {50, plQuit},
    {51, plPerformancePanel},
    {54, plStartupPrompt},
    {55, plChangeSettings},
    {56, plReadyToSuspendProc},
    {65, plTokenOwnerNameProc},
    {66, plPrintFilesReady},
    {67, plAbortProc},
    {68, plTokenNotifyProc},
    {71, plCopyRect},
    {79, plProxyHostnameProc},
    {89, plDisableFileTransfer},
    {90, plBundleProc},
    {91, plFreeClientResource},
    {96, plGrabButton},
    {97, plUngrabButton},
    {99, plLoadConfig},
    {104, plResponseDelay},
    {106, plProxyGetExistingTraceFile},
    {107, plProxyGetFileName},
    {108, plProxyFileRead},
    {109, plUnsecuredDesktop},
    {110, plShareDlg},
    {112, plProxyPrintFileList},
    {113, plProxyLogFileRead},
    {114, plIsTracing},
    {115, plTransferFile},
    {116, plGetDirectoryListing},
    {119, plFTstatusReport},
    {129, plProcessAudio},
    {132, plPermissionDlg},
    {133, plSessionStatus},
    {134, plReadyToLockSession},
};

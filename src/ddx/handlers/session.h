// The session's own messages: what the server tells the client about the session
// (status, sharing, tokens, prompts, errors), what feeds its dialogs (XDMCP hosts,
// file transfer, print spool, trace files, logs), and the ends of the session.  Most
// are handed to the GUI thread as engine signals, which copy what they carry; Ping
// is answered at once; Quit, Abort and ReadyToSuspend end or suspend the session.
// Engine thread only; 0 unless a payload is shorter than its fixed fields or a
// length inside it runs past its end (16, nothing raised).
#pragma once

#include "ddx/handlers/plova_vector.h"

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

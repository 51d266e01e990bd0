// The monitor layout of the host display: RANDR (1.2 or newer) when the host has it,
// else XINERAMA, into the desktop record's monitor list (xdt.xineramaMonitor,
// xdt.xineramaMonitors).  After a query that found monitors, exactly those the host
// flags are primary, or the first one when it flags none.
//
// Threads: the engine thread (and the GUI thread inside engine start, before the
// engine thread exists).
#pragma once

#include <cstdint>

namespace qorx {

// What GetOutputInfo tells of one output.
struct HostOutputRecord {
    uint32_t output;
    uint32_t widthMM, heightMM;
};
// What GetCrtcInfo tells of one CRTC (first output 0: the CRTC drives nothing).
struct HostCrtcRecord {
    uint32_t firstOutput;
    int16_t x, y;
    uint16_t width, height;
};

// Rebuilds the monitor list from the host display (gpXio); without a connection, or
// when neither extension answers, the list is empty.  Costs two round trips on the
// RANDR path: the screen resources, then one request after every pipelined output
// and CRTC query.
void queryHostMonitors();

// Answer readers of the pipelined queries (context: the record).  Anything but a
// reply, or a reply too short for its fields, leaves the record as it is.
void readOutputInfoReply(const uint8_t* reply, int32_t length, void* record);
void readCrtcInfoReply(const uint8_t* reply, int32_t length, void* record);

// Empties the monitor list.
void clearHostMonitors();

// The number of monitors of the last query (0 before one, and after the list is
// emptied).  Any thread.
int hostMonitorCount();
// Sets that count (the monitor layout, once it has been worked out).
void publishHostMonitorCount(int count);

}  // namespace qorx

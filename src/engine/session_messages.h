// The messages that keep the session server informed of the local desktop, built
// alike by both programs from plain fields (little-endian client requests, major 128):
//
//   configure notification  minor 40, length 8: CARD32 window, CARD32 the sibling
//       below it (0xFFFFFFFF: none), INT16 x, y, CARD16 width, height (the inside),
//       INT16 frame x, y, CARD16 frame width, height (the caption included; a
//       minimised window's frame corner is -32000, -32000), CARD32 flags (the top bit
//       set when the window is mapped);
//   window-manager notification  minor 50, length 3: CARD32 code, CARD32 window;
//   desktop description  minor 85: the JSON text, zero padding to 4 bytes.
#pragma once

#include <cjson/cJSON.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/pio.h"

// The configure-notification flags the callers pass.
inline constexpr unsigned kConfGeometry = 0;
inline constexpr unsigned kConfRestacked = 0x40000000;
inline constexpr unsigned kConfMapped = 0x80000000;

// The frame coordinate of a minimised window.
inline constexpr int kMinimisedFrame = -32000;

inline constexpr uint8_t kConfigureNotifyMinor = 40;
inline constexpr uint8_t kWmNotifyMinor = 50;
inline constexpr uint8_t kDesktopDescriptionMinor = 85;

// What a configure notification tells of a window.
struct ConfigureNotifyFields {
    uint32_t window = 0;
    uint32_t sibling = 0xFFFFFFFFu;  // the window below it in the stack, or none
    int x = 0, y = 0;                // the inside's corner on the root
    int width = 0, height = 0;       // the inside's size
    int captionHeight = 0;           // added above the inside for the frame
    bool minimised = false;
    bool mapped = false;
    unsigned flags = kConfGeometry;  // kConfMapped is set or cleared from `mapped`
    // A frame measured on the local desktop: these four replace the frame derived
    // from the inside and captionHeight.
    bool frameGiven = false;
    int frameX = 0, frameY = 0, frameWidth = 0, frameHeight = 0;
};

// The 32-byte configure notification.
void configureNotifyMessage(const ConfigureNotifyFields& f, uint8_t out[32]);
// The 12-byte window-manager notification.
std::array<uint8_t, 12> wmNotifyMessage(uint32_t code, uint32_t window);

// The desktop description message of a JSON text: header, text, zero padding.
std::vector<uint8_t> desktopDescriptionMessage(const std::string& text);
// Sends the desktop description of the document (deleted here) through the
// connection's send step and flushes when the connection took it; nothing is sent
// for a document that cannot be printed or is too long for the length field.
void sendDesktopDescription(PioPtr pio, cJSON* doc);
// A new JSON object {"width": width, "height": height}.
cJSON* jsonWH(int width, int height);

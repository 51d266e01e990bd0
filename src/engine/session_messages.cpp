/*
 * Builds little-endian client requests about windows and the desktop as plain byte buffers; the
 * length field at offset 2 counts 4-byte words, the header included. The window notifications have
 * a fixed size and are only built here, so the caller sends them. The desktop description starts
 * as a JSON document, is turned into text, framed, sent and flushed.
 */
#include "engine/session_messages.h"

#include <cstring>

#include "engine/plova_request.h"
#include "foundation/byte_order.h"

namespace {

void put16(uint8_t* p, uint16_t v) { putLeCARD16(p, v); }
void put32(uint8_t* p, uint32_t v) { putLeCARD32(p, v); }

}  // namespace

void configureNotifyMessage(const ConfigureNotifyFields& f, uint8_t out[32]) {
    memset(out, 0, 32);
    out[0] = 128;
    out[1] = kConfigureNotifyMinor;
    put16(out + 2, 8);
    put32(out + 4, f.window);
    put32(out + 8, f.sibling);
    put16(out + 12, uint16_t(int16_t(f.x)));
    put16(out + 14, uint16_t(int16_t(f.y)));
    put16(out + 16, uint16_t(f.width));
    put16(out + 18, uint16_t(f.height));
    if (f.frameGiven) {
        put16(out + 20, uint16_t(int16_t(f.frameX)));
        put16(out + 22, uint16_t(int16_t(f.frameY)));
        put16(out + 24, uint16_t(f.frameWidth));
        put16(out + 26, uint16_t(f.frameHeight));
    } else {
        // With y = 100, height = 300 and captionHeight = 20 the frame gets y 80 and height 320. A
        // minimised window keeps these sizes; only its corner changes.
        put16(out + 20, uint16_t(int16_t(f.minimised ? kMinimisedFrame : f.x)));
        put16(out + 22, uint16_t(int16_t(f.minimised ? kMinimisedFrame : f.y - f.captionHeight)));
        put16(out + 24, uint16_t(f.width));
        put16(out + 26, uint16_t(f.height + f.captionHeight));
    }
    put32(out + 28, f.mapped ? (f.flags | kConfMapped) : (f.flags & ~kConfMapped));
}

std::array<uint8_t, 12> wmNotifyMessage(uint32_t code, uint32_t window) {
    std::array<uint8_t, 12> msg{128, kWmNotifyMinor};
    put16(msg.data() + 2, 3);
    put32(msg.data() + 4, code);
    put32(msg.data() + 8, window);
    return msg;
}

std::vector<uint8_t> desktopDescriptionMessage(const std::string& text) {
    // The text is rounded up to whole words, plus one word for the header: 5 bytes of text give (5
    // + 3) / 4 + 1 = 3 words, so 12 bytes with 3 zeros at the end.
    const size_t words = (text.size() + 3) / 4 + 1;
    std::vector<uint8_t> msg(words * 4, 0);
    msg[0] = 128;
    msg[1] = kDesktopDescriptionMinor;
    put16(msg.data() + 2, uint16_t(words));
    memcpy(msg.data() + 4, text.data(), text.size());
    return msg;
}

void sendDesktopDescription(PioPtr pio, cJSON* doc) {
    char* text = doc ? cJSON_PrintUnformatted(doc) : nullptr;
    // The document is released before the text is checked, so a failed print does not leak it; the
    // printed text is a separate allocation.
    cJSON_Delete(doc);
    if (!text) return;
    const std::vector<uint8_t> msg = desktopDescriptionMessage(text);
    cJSON_free(text);
    // The length field holds at most 0xFFFF words; the description is far shorter.
    if (!pio || msg.size() / 4 > 0xFFFF) return;
    // Flushed only when the connection took it.
    if (plovaSend(pio, msg.data(), msg.size(), false) > 0 && pio->sio.flush) pio->sio.flush(&pio->sio);
}

cJSON* jsonWH(int width, int height) {
    cJSON* o = cJSON_CreateObject();
    if (!o) return nullptr;
    cJSON_AddNumberToObject(o, "width", width);
    cJSON_AddNumberToObject(o, "height", height);
    return o;
}

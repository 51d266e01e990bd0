/*
 * Hands a message to the connection's own send step or the socket one, and returns that count
 * whatever the flush does.
 */
#include "engine/plova_request.h"

#include <limits>

int32_t plovaSend(PioPtr pio, const uint8_t* bytes, size_t length, bool flush) {
    if (!pio || length > size_t(std::numeric_limits<int32_t>::max())) return 0;
    const auto n = int32_t(length);
    const int32_t sent = pio->send ? pio->send(pio, bytes, n) : _send(pio, bytes, n);
    if (flush && pio->sio.flush) pio->sio.flush(&pio->sio);
    return sent;
}

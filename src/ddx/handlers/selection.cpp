#include "ddx/handlers/selection.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>

#include "engine/plova_request.h"
#include "engine/gui_calls.h"
#include "engine/notify.h"
#include "foundation/log.h"

namespace {

// Guards _plsel: the engine thread replaces and empties it, the GUI thread reads and
// empties it.
std::mutex selectionLock;
PLSelection _plsel{};
// The chunks received so far (engine thread only), and whether the transfer in
// progress passed kMaxSelectionBytes and is being dropped.
DynaBuf _buf = nullptr;
bool dropping = false;

// One paste notification per chunk of at most kPasteChunk bytes, the last flagged.
void sendChunks(const uint8_t* data, size_t size, int type) {
    forEachPasteChunk(type, data, size, [](const EngineNotify& record) { engine_notify(&record); });
}

bool continuation(uint8_t c) { return c >= 0x80 && c <= 0xBF; }

}  // namespace

bool utf8ToUcs2(const char* text, size_t size, std::vector<uint16_t>* units) {
    const auto* s = reinterpret_cast<const uint8_t*>(text);
    units->clear();
    units->reserve(size + 1);
    for (size_t i = 0; i < size;) {
        const uint8_t b = s[i];
        size_t n = 0;
        uint32_t cp = 0;
        uint8_t secondMin = 0x80;
        if (b < 0x80) {
            n = 1;
            cp = b;
        } else if (b >= 0xC2 && b <= 0xDF) {
            n = 2;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            n = 3;
            cp = b & 0x0F;
            if (b == 0xE0) secondMin = 0xA0;
        } else if (b >= 0xF0 && b <= 0xF7) {
            n = 4;
            cp = b & 0x07;
            if (b == 0xF0) secondMin = 0x90;
        } else if (b >= 0xF8 && b <= 0xFB) {
            n = 5;
            cp = b & 0x03;
            if (b == 0xF8) secondMin = 0x88;
        } else if (b == 0xFC || b == 0xFD) {
            n = 6;
            cp = b & 0x01;
            if (b == 0xFC) secondMin = 0x84;
        } else {
            return false;  // a continuation byte, 0xC0, 0xC1, 0xFE or 0xFF as a lead
        }
        if (n > size - i) return false;  // truncated
        for (size_t k = 1; k < n; k++) {
            const uint8_t c = s[i + k];
            if (!continuation(c) || (k == 1 && c < secondMin)) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        // One 16-bit unit cannot hold a character past the Basic Multilingual Plane:
        // it goes as the replacement character, never as an unrelated one.
        units->push_back(cp > 0xFFFF ? uint16_t{0xFFFD} : static_cast<uint16_t>(cp));
        i += n;
    }
    units->push_back(0);
    return true;
}

PLOVA_HANDLER(plXSelectionData) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 3, &in)) return rc;
    uint8_t format = 0, destination = 0, last = 0;
    if (!in.u8(&format) || !in.u8(&destination) || !in.u8(&last)) return BadLength;
    _debug("plXSelectionData() type = %d, dest = %d, chunk = %d\n", format, destination, last);
    if (destination == 0 || destination == 1) {
        const WireCursor chunk = in.rest();
        if (!dropping && !chunk.empty()) {
            if (chunk.remaining() > kMaxSelectionBytes - bufLen(_buf)) {
                KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "Selection transfer past %zu bytes dropped\n",
                                     kMaxSelectionBytes);
                free(_buf);
                _buf = nullptr;
                dropping = true;
            } else {
                _buf = bufAppend(_buf, chunk.data(), static_cast<uint32_t>(chunk.remaining()));
            }
        }
        if (last != 1) return Success;
        if (dropping) {
            // The transfer ends here; the selection held before it stays.
            dropping = false;
            return Success;
        }
        bool offer = false;
        if (bufLen(_buf)) {
            std::lock_guard<std::mutex> lock(selectionLock);
            _plsel.data = bufCopy(_plsel.data, _buf);
            _plsel.len = bufLen(_plsel.data);
            _plsel.dataFormat = format;
            offer = _plsel.len != 0;
        }
        free(_buf);
        _buf = nullptr;
        // Outside the lock: the offer reads the selection back through getSelection.
        if (offer && engineGuiCalls.copyDataToDesktop) engineGuiCalls.copyDataToDesktop(format);
    } else if (destination == 5) {
        std::lock_guard<std::mutex> lock(selectionLock);
        _plsel.len = 0;
    }
    return Success;
}

void getSelection(uint8_t** data, size_t* length, int* format) {
    // The calling thread's copy: the held selection may change as soon as the lock is
    // let go, the copy only at this thread's next call.
    thread_local std::vector<uint8_t> handed;
    std::lock_guard<std::mutex> lock(selectionLock);
    if (!_plsel.data || _plsel.len == 0) return;
    try {
        handed.assign(_plsel.data->buf, _plsel.data->buf + _plsel.len);
        handed.push_back(0);
    } catch (const std::bad_alloc&) {
        KpzUtilLogWriteOOM("Out of memory in getSelection copying %u bytes\n", _plsel.len);
        return;
    }
    *data = handed.data();
    *length = _plsel.len;
    *format = static_cast<int>(_plsel.dataFormat);
}

void selectionClear(int checkData) {
    if (checkData) {
        std::lock_guard<std::mutex> lock(selectionLock);
        if (!_plsel.data || _plsel.len == 0) return;
        _plsel.len = 0;
    }
    EngineNotify record{};
    record.type = GUI_CLEAR_X_SEL;
    record.u.handle = 0;
    engine_notify(&record);
}

void _paste(const char* text, size_t size, int type) {
    if (!text || size == 0) return;
    if (type == 1 || type == 10) {
        sendChunks(reinterpret_cast<const uint8_t*>(text), size, type);
        return;
    }
    std::vector<uint16_t> units;
    try {
        if (!utf8ToUcs2(text, size, &units)) {
            if (__trace__ & TRACE_ERROR) _debug("Fail to convert to UCS2 (BadValue)\n");
            return;
        }
    } catch (const std::bad_alloc&) {
        if (__trace__ & TRACE_ERROR) _debug("Fail to convert to UCS2 (BadAlloc)\n");
        return;
    }
    sendChunks(reinterpret_cast<const uint8_t*>(units.data()), units.size() * 2, type);
}

void _pasteImage(const uint8_t* data, size_t size, int format) {
    if (!data || size == 0) return;
    sendChunks(data, size, format);
}

void selectionReset() {
    free(_buf);
    _buf = nullptr;
    dropping = false;
    std::lock_guard<std::mutex> lock(selectionLock);
    free(_plsel.data);
    _plsel = PLSelection{};
}

/*
 * Builds host requests in place and hands them to the connection, and turns session ids and depths
 * into host ones. A request starts with begin() when its size is known or beginOpen() when it is
 * not, is filled by the put functions, and leaves through send(). The three static blocks are
 * shared by all HostRequest objects, so two requests under construction in the same block would
 * overwrite each other.
 */
#include "proxy/translate/frame.h"

#include <cstdlib>

#include "proxy/display/host_state.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/toplevel.h"
#include "proxy/display/visual_map.h"
#include "proxy/display/xio_connection.h"

namespace qorx {

namespace {

alignas(8) uint8_t requestBlock[kRequestBlockSize];
alignas(8) uint8_t renderRequestBlock[kRenderRequestBlockSize];
alignas(8) uint8_t propertyRequestBlock[kPropertyRequestBlockSize];

}  // namespace

int hostRequestSizeOk(uint64_t bytes) { return hostRequestFits(bytes) ? kBadLength : kOk; }

int HostRequest::begin(uint8_t opcode, uint8_t data, uint64_t bytes, RequestBlock block) {
    abandon();
    if (int e = hostRequestSizeOk(bytes)) return e;
    const bool longForm = bytes > kMaxShortRequestBytes;
    // The long form adds a 32-bit length after the header: 262144 bytes are 65536 words, too many
    // for 16 bits, so 262148 go out with length 65537.
    const uint64_t total = longForm ? bytes + 4 : bytes;
    uint8_t* blockBase = requestBlock;
    uint32_t blockSize = kRequestBlockSize;
    if (block == RequestBlock::Render) {
        blockBase = renderRequestBlock;
        blockSize = kRenderRequestBlockSize;
    } else if (block == RequestBlock::Property) {
        blockBase = propertyRequestBlock;
        blockSize = kPropertyRequestBlockSize;
    }
    if (total <= blockSize) {
        base_ = blockBase;
        owned_ = false;
    } else {
        base_ = static_cast<uint8_t*>(malloc(static_cast<size_t>(total)));
        // base_ is still null here, so a later send() does nothing.
        if (!base_) return kBadAlloc;
        owned_ = true;
    }
    length_ = total;
    pos_ = base_;
    u8(opcode).u8(data);
    if (longForm) {
        u16(0).u32(static_cast<uint32_t>(total / 4));
    } else {
        u16(static_cast<uint16_t>(bytes / 4));
    }
    return kOk;
}

void HostRequest::beginOpen(uint8_t opcode, uint8_t data) {
    abandon();
    base_ = requestBlock;
    owned_ = false;
    // Length 0 tells send() to pad and fill in the header's length itself.
    length_ = 0;
    pos_ = base_;
    u8(opcode).u8(data).u16(0);
}

HostRequest& HostRequest::pad() {
    while (written() & 3) *pos_++ = 0;
    return *this;
}

int HostRequest::send() {
    if (!base_) return kOk;
    uint64_t length = length_;
    if (!length) {
        pad();
        length = written();
        // 18 bytes written are padded to 20, giving 5 words, low byte first.
        base_[2] = static_cast<uint8_t>(length / 4);
        base_[3] = static_cast<uint8_t>(length / 4 >> 8);
    }
    if (gpXio && gpXio->send) gpXio->send(gpXio, base_, static_cast<int32_t>(length));
    abandon();
    return kOk;
}

int lookupDrawable(uint32_t remote, uint32_t* host) {
    *host = LookupIDByType(RES_CLASS_DRAWABLE, remote);
    return *host ? kOk : kBadDrawable;
}

int lookupWindow(uint32_t remote, uint32_t* host) {
    *host = LookupIDByType(RES_WINDOW, remote);
    return *host ? kOk : kBadWindow;
}

int lookupGC(uint32_t remote, uint32_t* host, bool zeroAllowed) {
    if (!remote && zeroAllowed) {
        *host = 0;
        return kOk;
    }
    *host = LookupIDByType(RES_GC, remote);
    return *host ? kOk : kBadGC;
}

uint8_t hostDepthOf(uint8_t sessionDepth) {
    // Without a positive hostImageDepth, 24 stays 24.
    if (sessionDepth == 24 && hostImageDepth > 0) return static_cast<uint8_t>(hostImageDepth);
    return sessionDepth;
}

}  // namespace qorx

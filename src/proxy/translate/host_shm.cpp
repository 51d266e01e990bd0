// Images to the host display through a shared-memory segment.
#include "proxy/translate/host_shm.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

#include "foundation/log.h"
#include "proxy/display/host_requests.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/xio_connection.h"

namespace qorx {

bool hostShmImages = true;

namespace {

constexpr uint8_t kShmAttach = 1, kShmDetach = 2, kShmPutImage = 3;
constexpr uint8_t kGetInputFocus = 43;
constexpr size_t kSegmentStep = 1024 * 1024;

struct ShmState {
    XioConnection* conn = nullptr;  // the connection the state belongs to
    bool refused = false;           // set up once and failed on this connection
    uint8_t major = 0;
    uint32_t seg = 0;  // host id of the attached segment, 0 when none
    int shmid = -1;
    uint8_t* base = nullptr;
    size_t size = 0;
    bool busy = false;  // a put that reads the segment may not be done yet
};
ShmState shm;

void roundTrip() {
    static const uint8_t req[4] = {kGetInputFocus, 0, 1, 0};
    (void)gpXio->sendWait(gpXio, req, 4);  // the answer stays the connection's
}

// Unmaps our side of the segment; the host's side goes with ShmDetach or with the
// connection.
void unmap() {
    if (shm.base) shmdt(shm.base);
    shm.base = nullptr;
    shm.size = 0;
    shm.seg = 0;
    shm.shmid = -1;
    shm.busy = false;
}

void detach() {
    // Requests are carried out in order: a put still to come reads the host's mapping,
    // which the detach leaves until then, never ours.
    if (shm.seg && gpXio && gpXio == shm.conn && !gpXio->sio.closed) {
        uint8_t req[8] = {shm.major, kShmDetach, 2, 0};
        xioPut32(req + 4, shm.seg);
        gpXio->send(gpXio, req, 8);
    }
    unmap();
}

// The host shares memory with us only over a local socket; a segment id of this
// machine means nothing (or something else) to a host elsewhere.
bool localHost(XioConnection* c) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    return c->sio.sock >= 0 && getsockname(c->sio.sock, reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
           addr.ss_family == AF_UNIX;
}

bool findExtension(XioConnection* c) {
    if (c->nextensions == 0) xioListExtensions(c);
    const XioExtension* x = xioFindExtension(c, "MIT-SHM");
    if (!x || !x->major_opcode) return false;
    shm.major = x->major_opcode;
    return true;
}

// A segment of `size` bytes that the host has attached: true, else nothing is left.
bool attachSegment(size_t size) {
    const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* p = shmat(id, nullptr, 0);
    if (p == reinterpret_cast<void*>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    const uint32_t seg = allocHostXID();
    uint8_t attach[16] = {shm.major, kShmAttach, 4, 0};
    xioPut32(attach + 4, seg);
    xioPut32(attach + 8, static_cast<uint32_t>(id));
    attach[12] = 1;  // the host only reads
    static const uint8_t sync[4] = {kGetInputFocus, 0, 1, 0};
    XioBatchEntry e[2] = {{attach, 16, nullptr}, {sync, 4, nullptr}};
    // The attach has no reply: it worked when no error came before the round trip's.
    (void)xioSendWaitAll(gpXio, e, 2, true);
    const bool attached = !e[0].answer && e[1].answer;
    free(e[0].answer);
    free(e[1].answer);
    // Marked for removal now that both sides have it mapped (or the host refused it):
    // it goes away with the last detach, also when we end without one.
    shmctl(id, IPC_RMID, nullptr);
    if (!attached) {
        shmdt(p);
        KpzUtilLogWriteTyped(KPZ_LOG_INFO, "The host did not attach a shared-memory segment: images go over the socket.\n");
        return false;
    }
    shm.seg = seg;
    shm.shmid = id;
    shm.base = static_cast<uint8_t*>(p);
    shm.size = size;
    return true;
}

}  // namespace

uint8_t* hostShmBuffer(size_t bytes) {
    if (!hostShmImages || !gpXio || gpXio->sio.closed || bytes == 0 || bytes > kHostShmMaxBytes) return nullptr;
    if (shm.conn != gpXio) {
        // A connection that closed without releaseHostShm took the host's side along.
        unmap();
        shm = ShmState{};
        shm.conn = gpXio;
        shm.refused = !localHost(gpXio) || !findExtension(gpXio);
    }
    if (shm.refused) return nullptr;
    if (bytes > shm.size) {
        detach();
        const size_t size = (bytes + kSegmentStep - 1) / kSegmentStep * kSegmentStep;
        if (!attachSegment(size)) {
            shm.refused = true;
            return nullptr;
        }
    }
    if (shm.busy) {
        roundTrip();
        shm.busy = false;
    }
    return shm.base;
}

void hostShmPutImage(uint32_t drawable, uint32_t gc, uint16_t width, uint16_t height, int16_t x, int16_t y,
                     uint8_t depth, uint8_t format) {
    if (!shm.seg || shm.conn != gpXio) return;
    uint8_t req[40] = {shm.major, kShmPutImage, 10, 0};
    xioPut32(req + 4, drawable);
    xioPut32(req + 8, gc);
    xioPut16(req + 12, width);  // total width and height
    xioPut16(req + 14, height);
    xioPut16(req + 16, 0);  // source x and y
    xioPut16(req + 18, 0);
    xioPut16(req + 20, width);
    xioPut16(req + 22, height);
    xioPut16(req + 24, static_cast<uint16_t>(x));
    xioPut16(req + 26, static_cast<uint16_t>(y));
    req[28] = depth;
    req[29] = format;
    req[30] = 0;  // no completion event
    xioPut32(req + 32, shm.seg);
    xioPut32(req + 36, 0);  // offset
    gpXio->send(gpXio, req, 40);
    shm.busy = true;
}

void releaseHostShm() {
    detach();
    shm = ShmState{};
}

}  // namespace qorx

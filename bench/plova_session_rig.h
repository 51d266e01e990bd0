// A session connection in packet mode over loopback TCP, with the read, decompress
// and engine threads running on a handler table, for the benchmarks of the incoming
// road; and the framing of packets as the server writes them.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zstd.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/pio.h"
#include "engine/plova_handlers.h"
#include "engine/read_thread.h"
#include "media/bundle.h"

// One packet as it travels: opcode, length (one byte, or 0xff and four), payload.
inline std::string framed(uint8_t op, const std::string& payload) {
    std::string r(1, static_cast<char>(op));
    uint32_t n = static_cast<uint32_t>(payload.size());
    if (n >= 255) {
        r += '\xff';
        r.append(reinterpret_cast<const char*>(&n), 4);
    } else {
        r += static_cast<char>(n);
    }
    return r + payload;
}

inline void sendAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t r = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (r <= 0) return;
        done += static_cast<size_t>(r);
    }
}

// A loopback TCP connection: `client` is the end the pipeline (or a reference)
// reads, `server` the end the sender writes.
struct Loopback {
    int server = -1;
    int client = -1;
    SioPtr sio = nullptr;
    explicit Loopback(bool asSio) {
        int l = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(l, 1);
        socklen_t len = sizeof a;
        getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
        if (asSio) {
            sio = sioOpen("session", ("127.0.0.1:" + std::to_string(ntohs(a.sin_port))).c_str());
        } else {
            client = socket(AF_INET, SOCK_STREAM, 0);
            int one = 1;
            setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
        server = accept(l, nullptr, nullptr);
        int one = 1;
        setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        close(l);
    }
    ~Loopback() {
        if (server >= 0) close(server);
        if (client >= 0) close(client);
    }
    Loopback(const Loopback&) = delete;
    Loopback& operator=(const Loopback&) = delete;
};

inline void* plovaRigEngineMain(void* ctx) {
    PioPtr pio = pioGet();
    if (pio) event_base_loop(static_cast<SioContext>(ctx)->evBase, EVLOOP_NO_EXIT_ON_EMPTY);
    pioCleanupRelease(&pio);
    return nullptr;
}

// The session connection in packet mode over a loopback connection, with the stages
// and an engine thread ("qor-engine") running on the table given, which is
// installed while the session lives.
struct Session {
    Loopback net{true};
    PioPtr pio = nullptr;
    SioContext engine = sioContext_init();
    explicit Session(const PlovaHandlerLayer* layer) {
        plovaInstallHandlerLayer(layer);
        pio = pioCreate(net.sio);
        pio->state = PIO_STATE_PLOVA;
        pio->sio.flush_margin = 8192;
        pthread_rwlock_wrlock(&pioLock);
        SharedPio = pio;
        pthread_rwlock_unlock(&pioLock);
        plovaStartStages(pio, engine);
        pthread_create(&engine->thread, nullptr, plovaRigEngineMain, engine);
        pthread_setname_np(engine->thread, "qor-engine");
    }
    ~Session() {
        sioContext_stop(engine);
        plovaStopStages();
        pthread_rwlock_wrlock(&pioLock);
        SharedPio = nullptr;
        sioClose(&pio->sio);
        pthread_rwlock_unlock(&pioLock);
        sioContext_destroy(engine, nullptr, nullptr);
        plovaInstallHandlerLayer(nullptr);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
};

// 8 MiB of drawing-like packets (mostly 8 to 68 bytes, one in eight 300 to 3300) as
// a block-flushed zstd stream in bundles of 64 KiB, the first one a reset.  The
// opcodes are drawn from 1 to 80, or all `opcode` when one is given.
struct ZstdBundles {
    std::string plain;
    std::vector<std::string> bodies;
    std::string wire;
    uint64_t packets = 0;
    explicit ZstdBundles(uint8_t opcode = 0) {
        std::mt19937 rng(3);
        std::string group;
        ZSTD_CCtx* cc = ZSTD_createCCtx();
        ZSTD_CCtx_setParameter(cc, ZSTD_c_compressionLevel, 3);
        auto flush = [&](bool first) {
            std::string out(ZSTD_compressBound(group.size()) + 1, '\0');
            out[0] = static_cast<char>(BUNDLE_ZSTD | 1 | (first ? BUNDLE_RESET : 0));
            ZSTD_inBuffer in{group.data(), group.size(), 0};
            ZSTD_outBuffer o{out.data() + 1, out.size() - 1, 0};
            ZSTD_compressStream2(cc, &o, &in, ZSTD_e_flush);
            out.resize(o.pos + 1);
            bodies.push_back(out);
            wire += framed(PLOVA_BUNDLE, out);
            plain += group;
            group.clear();
        };
        while (plain.size() + group.size() < (8u << 20)) {
            uint32_t len = rng() % 8 == 0 ? 300 + rng() % 3000 : 8 + rng() % 60;
            std::string p(len, '\0');
            uint32_t colour = rng();
            for (uint32_t i = 0; i < len; i++) {
                uint32_t k = rng() % 10;
                p[i] = static_cast<char>(k < 5 ? colour >> (8 * (i % 4)) : k < 8 ? i & 0x3F : rng());
            }
            std::string f = framed(opcode ? opcode : static_cast<uint8_t>(1 + rng() % 80), p);
            if (group.size() + f.size() > 65536) flush(bodies.empty());
            group += f;
            packets++;
        }
        if (!group.empty()) flush(bodies.empty());
        ZSTD_freeCCtx(cc);
    }
};

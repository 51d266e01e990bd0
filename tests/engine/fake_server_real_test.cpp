// The scripted session server over real loopback TCP, read with a plain socket and
// cut with the packet walker.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "engine/plova_batch.h"
#include "support/fake_server.h"

namespace {

// Returns a connected blocking socket that the caller must close, or -1 once a failed connect has
// closed it.
int connectTo(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The lengths include both sides of the one-byte and two-byte limits (255 and 256, 65535 and
// 65536), and random slicing makes reads end inside packets.
TEST(FakeServer, PacketsOfEveryLengthSurviveRandomSlicing) {
    std::string packets;
    std::vector<uint32_t> lens = {0, 1, 253, 254, 255, 256, 65535, 65536, 1 << 20};
    for (size_t i = 0; i < lens.size(); i++) {
        // Opcode and seed both follow the index, so a swapped or mixed-up packet shows; index 3
        // gives opcode 13, length 254, seed 3.
        packets += (i ? "," : "") + std::string("{\"opcode\":") + std::to_string(10 + i) +
                   ",\"len\":" + std::to_string(lens[i]) + ",\"seed\":" + std::to_string(i) + "}";
    }
    qortest::FakeSessionServer server("[{\"op\":\"send\",\"slices\":\"random\",\"seed\":7,\"packets\":[" + packets +
                                      "]},{\"op\":\"wait\",\"ms\":50},{\"op\":\"close\"}]");
    ASSERT_GT(server.port(), 0);
    int fd = connectTo(server.port());
    ASSERT_GE(fd, 0);

    std::string got;  // "opcode:len:crc," per packet, as the server logs them
    std::vector<uint8_t> buf;
    uint8_t chunk[65536];
    for (;;) {
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        // The server's close ends the loop; an error does too, and then the comparisons below show
        // what is missing.
        if (n <= 0) break;
        buf.insert(buf.end(), chunk, chunk + n);
        for (;;) {
            Plovabatch::info info;
            count_packets(&info, buf.data(), buf.size());
            // No whole packet is at the front of the buffer, so the partial one stays there until
            // the next read completes it.
            if (info.number == 0) break;
            Plovabatch b(nullptr, info.number, 0, 0);
            Plovabatch::info added;
            add_packets(&added, buf.data(), buf.size(), &b);
            EXPECT_EQ(added.size, info.size);
            for (int i = 0; i < b.size(); i++) {
                const Plova& p = b.get(i);
                got += std::to_string(p.type()) + ":" + std::to_string(p.size()) + ":" +
                       std::to_string(crc32(0, p.data(), p.size())) + ",";
            }
            // Drop the packets only after their payloads were read, so the loop above does not
            // depend on the batch having copied them.
            buf.erase(buf.begin(), buf.begin() + static_cast<long>(info.size));
        }
    }
    close(fd);
    EXPECT_TRUE(buf.empty());
    ASSERT_EQ(server.wait(), 0);
    std::string want;
    for (const auto& line : server.logLines()) {
        if (line.rfind("{\"sent\"", 0) != 0) continue;
        // {"sent": [{"opcode": 10, "len": 0, "crc": 0}, ...]}
        size_t pos = 0;
        while ((pos = line.find("\"opcode\": ", pos)) != std::string::npos) {
            unsigned op, len;
            unsigned long crc;
            sscanf(line.c_str() + pos, "\"opcode\": %u, \"len\": %u, \"crc\": %lu", &op, &len, &crc);
            want += std::to_string(op) + ":" + std::to_string(len) + ":" + std::to_string(crc) + ",";
            // One step past this match is enough for the next search to find the following packet
            // of the same line.
            pos++;
        }
    }
    EXPECT_EQ(got, want);
    // Two empty strings would also be equal, so the number of packets is checked on its own.
    EXPECT_EQ(std::count(got.begin(), got.end(), ','), static_cast<long>(lens.size()));
}

}  // namespace

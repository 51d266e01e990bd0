// The handler table over real loopback TCP: the scripted session server sends one
// packet of every opcode from 0 to 255 (but those that end the session or stand for
// a bundle) and reads what the client answers: one error report per empty slot and
// per opcode past the table, the fixed answers, the short payloads of the sized
// messages, the Ping reply and the acknowledgement of a suspension.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "ddx/handlers/plova_vector.h"
#include "engine/signals.h"
#include "support/fake_server.h"
#include "support/plova_dispatch.h"
#include "support/plova_requests.h"
#include "support/plova_session.h"

namespace {

namespace pl = qortest::plova;

struct Want {
    int result = 0;  // 0: no report
    bool withPayload = false;
};

// What each opcode answers with an empty payload (or the 3-byte payload "abc" where
// withPayload is set), as the protocol lays the table out for this layer's slots.
std::map<int, Want> expectations() {
    std::map<int, Want> w;
    // 55, 70, 99 and 128 read "abc" as a setting not of this client, a chunk for a
    // destination that is ignored, a configuration text that is not JSON, a watermark.
    const std::set<int> accepted = {9, 31, 69, 96, 97, 101, 55, 70, 99, 128};
    const std::set<int> notCarriedOut = {71, 92, 93, 94, 95, 100};
    // The messages that need fields: an empty payload is too short.
    const std::set<int> sized = {47, 68, 91, 106, 107, 108, 110, 113, 114, 132,
                                 // the cursor requests
                                 26, 27, 29, 30, 76, 78,
                                 // the drawables, GCs and core drawing requests
                                 1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15, 16, 17, 22, 23, 75,
                                 // images, video and audio
                                 20, 21, 25, 123, 124, 125, 129,
                                 // windows, properties and colormaps
                                 57, 58, 59, 60, 61, 63, 64, 72, 73, 74, 77, 98,
                                 // fonts and core text
                                 84, 85, 87, 88};
    // The messages that are carried out with an empty payload.
    const std::set<int> forwarded = {19, 39, 49, 54, 65, 66, 79, 89, 104, 109, 112, 115, 116, 119, 133, 134};
    for (int op = 0; op < 256; op++) {
        if (accepted.count(op))
            w[op] = {0, true};
        else if (notCarriedOut.count(op))
            w[op] = {17, true};
        else if (op == 62)
            w[op] = {8, true};
        else if (op == 51)
            w[op] = {1, true};  // performance data of kind 'a': refused
        else if (sized.count(op))
            w[op] = {16, false};
        else if (forwarded.count(op))
            w[op] = {0, false};
        else
            w[op] = {1, true};  // an empty slot of this layer, or past the table
    }
    return w;
}

std::string str(cJSON* o, const char* key) {
    cJSON* v = cJSON_GetObjectItem(o, key);
    return v && cJSON_IsString(v) ? v->valuestring : "";
}
double num(cJSON* o, const char* key) {
    cJSON* v = cJSON_GetObjectItem(o, key);
    return v ? v->valuedouble : -1;
}

TEST(HandlerTable, EveryOpcodeFromZeroTo255OverTcp) {
    // The session's ends and the bundle opcode are left to their own tests: a Quit
    // would end the stream here, and the read stage expands 90 itself.
    const std::set<int> skipped = {18, 50, 56, 67, 90};
    const auto want = expectations();
    std::vector<int> order;
    std::string packets;
    for (int op = 0; op < 256; op++) {
        if (skipped.count(op)) continue;
        order.push_back(op);
        const pl::Packet p = want.at(op).withPayload ? pl::text(static_cast<uint8_t>(op), "abc")
                                                     : pl::empty(static_cast<uint8_t>(op));
        packets += (packets.empty() ? "" : ",") + pl::scriptPacket(p);
    }
    // Last a suspension: its acknowledgement, and nothing after it.
    order.push_back(56);
    packets += "," + pl::scriptPacket(pl::empty(56)) + "," + pl::scriptPacket(pl::empty(1));
    size_t reports = 0;
    for (int op : order)
        if (op != 56 && want.at(op).result) reports++;
    // The Ping reply, the acknowledgement, and the dummy answer of the short image read.
    const size_t expected = reports + 3;
    qortest::FakeSessionServer server("[{\"op\":\"send\",\"packets\":[" + packets +
                                      "]},{\"op\":\"requests\",\"count\":" + std::to_string(expected) +
                                      ",\"timeout\":30},{\"op\":\"drain\",\"timeout\":1},{\"op\":\"close\"}]");
    {
        qortest::PlovaSession session(server.port(), &ddxHandlerLayer(), nullptr, false);
        ASSERT_TRUE(session.ok());
        ASSERT_EQ(server.wait(std::chrono::seconds(60)), 0);
    }
    qortest::drainSignals();

    std::vector<cJSON*> all, requests;
    for (const auto& line : server.logLines()) {
        cJSON* j = cJSON_Parse(line.c_str());
        if (!j) continue;
        all.push_back(j);
        if (cJSON* r = cJSON_GetObjectItem(j, "request")) requests.push_back(r);
    }
    std::map<int, cJSON*> reportOf;  // by opcode
    int pings = 0, acks = 0, imageAnswers = 0;
    for (cJSON* r : requests) {
        const int minor = static_cast<int>(num(r, "minor"));
        if (minor == 89) {
            const int op = static_cast<int>(num(r, "opcode"));
            EXPECT_EQ(reportOf.count(op), 0u) << "two reports for opcode " << op;
            reportOf[op] = r;
            EXPECT_EQ(str(r, "hex").size(), 160u);
        } else if (minor == 6) {
            pings++;
            EXPECT_EQ(str(r, "hex"), pl::hex(pl::pingReply()));
        } else if (minor == 38) {
            acks++;
            EXPECT_EQ(str(r, "hex"), pl::hex(pl::codeAndValue(2, {0})));
            EXPECT_EQ(num(r, "code"), 2);
        } else if (minor == 14) {
            imageAnswers++;
            EXPECT_EQ(str(r, "hex"), "800e06000001000000000000050000000101000000000000");
        } else {
            ADD_FAILURE() << "unexpected request minor " << minor;
        }
    }
    EXPECT_EQ(pings, 1);
    EXPECT_EQ(acks, 1);
    EXPECT_EQ(imageAnswers, 1);
    EXPECT_EQ(reportOf.size(), reports);
    for (size_t i = 0; i < order.size(); i++) {
        const int op = order[i];
        if (op == 56) continue;
        SCOPED_TRACE("opcode " + std::to_string(op));
        const Want& w = want.at(op);
        auto it = reportOf.find(op);
        if (!w.result) {
            EXPECT_EQ(it, reportOf.end());
            continue;
        }
        ASSERT_NE(it, reportOf.end());
        EXPECT_EQ(num(it->second, "result"), w.result);
        EXPECT_EQ(num(it->second, "sequence"), static_cast<double>(i + 1));
        EXPECT_EQ(str(it->second, "payload"), w.withPayload ? "616263" : "");
        EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(it->second, "tail_zero")));
    }
    // The packet behind the suspension is not answered: the stream has ended.
    EXPECT_EQ(reportOf.count(1), 1u) << "opcode 1 was sent once before, with a short payload";
    for (cJSON* j : all) cJSON_Delete(j);
}

}  // namespace

// The sound test both programs run through their own handler table: a private
// PulseAudio server, its sink's monitor recorded by parec, and audio packets (slot
// 129) of Opus sines dispatched one by one.  A derived fixture names the table.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/plova_handlers.h"
#include "media/audio_playback.h"
#include "support/opus_tone.h"
#include "support/plova_dispatch.h"
#include "support/plova_requests.h"
#include "support/pulse_server.h"
#include "support/test_util.h"

namespace qortest {

class SoundRig : public ::testing::Test {
protected:
    virtual const PlovaHandlerLayer* handlerLayer() = 0;
    void SetUp() override {
        plovaInstallHandlerLayer(handlerLayer());
        AudioPlaybackReset();
        ASSERT_TRUE(server_.start(dir_.path())) << server_.log();
        env_ = std::make_unique<PulseClientEnvironment>(server_, dir_.path());
    }
    void TearDown() override {
        AudioPlaybackReset();
        recorder_.stop();
        server_.stop();
        env_.reset();
        drainSignals();
    }
    // The result of one packet (the code of its error report, 0 without).
    int one(const plova::Packet& p) {
        pio.requests.clear();
        dispatchPackets(pio.pio(), {p});
        return lastErrorResult(pio.requests);
    }
    static plova::Packet tonePacket(uint8_t kind, const std::string& packet) {
        return plova::audio(kind, plova::Bytes(packet.begin(), packet.end()), 0xdeadbeef);
    }

    // Kind 3 is played and heard at the tone's frequency; a tone of kind 2 between
    // is not played and answers 0; a payload shorter than its five fixed bytes is
    // refused with 16, an empty packet plays nothing.
    void expectKindThreeHeardOtherKindsNot() {
        ASSERT_EQ(InitPulseAudio(1), 1);
        const std::string file = dir_.file("recorded.raw");
        ASSERT_TRUE(recorder_.start(server_, file));
        // A lead of silence (the start of a stream is not heard in full), a tone of
        // 440 Hz of kind 2, then 1000 Hz of kind 3 and silence after it.
        for (const auto& p : opusTone(0, 0.3)) ASSERT_EQ(one(tonePacket(3, p)), 0);
        for (const auto& p : opusTone(440, 0.5)) ASSERT_EQ(one(tonePacket(2, p)), 0);
        for (const auto& p : opusTone(1000, 1.0)) ASSERT_EQ(one(tonePacket(3, p)), 0);
        for (const auto& p : opusTone(0, 0.3)) ASSERT_EQ(one(tonePacket(3, p)), 0);
        for (size_t n = 0; n < 5; n++) {
            SCOPED_TRACE("a payload of " + std::to_string(n) + " bytes");
            EXPECT_EQ(one(plova::Packet{129, plova::Bytes(n, 3)}), 16);
        }
        EXPECT_EQ(one(plova::Packet{129, plova::Bytes{3, 0, 0, 0, 0}}), 0);  // an empty packet plays nothing

        // About one second of tone: the 440 Hz packets were not played.
        const HeardTone tone = listenForTone(file, 1000, 440);
        recorder_.stop();
        ASSERT_TRUE(tone.heard) << "no tone recorded";
        EXPECT_NEAR(tone.seconds, 1.0, 0.1);
        EXPECT_NEAR(tone.hz, 1000.0, 10.0);
        EXPECT_GT(tone.ratio, 1000);
    }

    TempDir dir_;
    PulseServer server_;
    PulseRecorder recorder_;
    std::unique_ptr<PulseClientEnvironment> env_;
    RecordingPio pio;
};

}  // namespace qortest

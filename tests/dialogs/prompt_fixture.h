// The rig of the prompt tests: a server key pair made by the openssl command line, a
// session connection to the scripted server, the prompt raised as the protocol
// handler raises it and carried out by the signal pump over a main window, and the
// answers decoded from the server's log and decrypted by openssl with the server's
// private key.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dialog_driver.h"
#include "prompt_bytes.h"
#include "dialogs/dialogs_install.h"
#include "dialogs/recent_hosts.h"
#include "engine/gui_calls.h"
#include "engine/signals.h"
#include "gui/dialog_calls.h"
#include "gui/engine_monitor.h"
#include "gui/gui_install.h"
#include "gui/gui_state.h"
#include "support/fake_server.h"
#include "support/notify_session.h"
#include "support/test_util.h"

namespace qortest {

// A decoded request 37 (prompt answer) or 36 (cancel).
struct PromptAnswer {
    int minor = -1;
    uint8_t markers[6] = {};
    std::string text[6];  // host, user, password, command, environment, client index
    bool present[6] = {};
    std::string clientKey;  // DER
    int cancelIndex = -1;
    bool ok = false;
};

inline std::string unhex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(strtol(hex.substr(i, 2).c_str(), nullptr, 16)));
    return out;
}

inline PromptAnswer decodeAnswer(const std::string& hex) {
    PromptAnswer a;
    const std::string b = unhex(hex);
    auto u16 = [&](size_t at) { return static_cast<size_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8); };
    if (b.size() < 4 || static_cast<uint8_t>(b[0]) != 128) return a;
    a.minor = static_cast<uint8_t>(b[1]);
    if (a.minor == 36) {
        if (b.size() < 8) return a;
        a.cancelIndex = static_cast<int>(u16(4));
        a.ok = u16(2) == 2;
        return a;
    }
    if (a.minor != 37 || b.size() < 12 || u16(2) * 4 != b.size()) return a;
    size_t at = 4;
    for (int i = 0; i < 6; i++) a.markers[i] = static_cast<uint8_t>(b[at++]);
    if (b[at] != 3 || b[at + 1] != 0) return a;
    at += 2;
    for (int i = 0; i < 6; i++) {
        if (!a.markers[i]) continue;
        if (at + 2 > b.size()) return a;
        const size_t n = u16(at);
        at += 2;
        if (at + n > b.size()) return a;
        a.present[i] = true;
        a.text[i] = b.substr(at, n);
        at += n;
    }
    if (at + 2 <= b.size()) {
        const size_t n = u16(at);
        at += 2;
        if (at + n > b.size()) return a;
        a.clientKey = b.substr(at, n);
        at += n;
    }
    a.ok = b.size() - at < 4;  // only the padding is left
    return a;
}

// The server's side of the key agreement, by the openssl command line.
class ServerKey {
public:
    ServerKey() {
        ok_ = runCommand("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + dir_.file("server.pem") +
                         " 2>/dev/null && openssl pkey -in " + dir_.file("server.pem") + " -pubout -outform DER -out " +
                         dir_.file("server.der")) == 0;
        der_ = readFile(dir_.file("server.der"));
        ok_ = ok_ && der_.size() == 91;
    }
    bool ok() const { return ok_; }
    const std::string& der() const { return der_; }
    // Decrypts base64(IV || AES-256-CBC ciphertext) with the secret agreed with the
    // client's public key (DER); "<failed>" when openssl refuses.
    std::string decrypt(const std::string& clientDer, const std::string& b64) const {
        writeFile(dir_.file("client.der"), clientDer);
        writeFile(dir_.file("answer.b64"), b64 + "\n");
        std::string secret, iv, plain;
        if (runCommand("openssl pkeyutl -derive -inkey " + dir_.file("server.pem") + " -peerkey " +
                           dir_.file("client.der") + " -peerform DER | od -An -tx1 -v | tr -d ' \\n'",
                       &secret) != 0 ||
            secret.size() != 64)
            return "<failed>";
        if (runCommand("base64 -d " + dir_.file("answer.b64") + " > " + dir_.file("answer.bin") + " && head -c 16 " +
                           dir_.file("answer.bin") + " | od -An -tx1 -v | tr -d ' \\n'",
                       &iv) != 0)
            return "<failed>";
        if (runCommand("tail -c +17 " + dir_.file("answer.bin") + " | openssl enc -d -aes-256-cbc -K " + secret +
                           " -iv " + iv + " > " + dir_.file("plain.bin")) != 0)
            return "<failed>";
        return readFile(dir_.file("plain.bin"));
    }

private:
    TempDir dir_;
    std::string der_;
    bool ok_ = false;
};

class PromptTest : public UnderOpenbox {
protected:
    static void SetUpTestSuite() {
        UnderOpenbox::SetUpTestSuite();
        key_ = new ServerKey;
        ASSERT_TRUE(key_->ok());
    }
    static void TearDownTestSuite() {
        delete key_;
        key_ = nullptr;
        UnderOpenbox::TearDownTestSuite();
    }
    void SetUp() override {
        savedEngine_ = engineGuiCalls;
        savedDialogs_ = guiDialogCalls;
        guiInstall();
        dialogsInstall();
        recentHostsSetDirForTest(history_.path().c_str());
        main_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(main_), "Session");
        gtk_window_set_default_size(GTK_WINDOW(main_), 400, 300);
        gtk_widget_show(main_);
        MainWnd = main_;
    }
    void TearDown() override {
        for (const char* key : {"cmbHost", "edtReply"})
            while (GtkWidget* w = mappedWindowWith(key)) gtk_widget_destroy(w);
        MainWnd = nullptr;
        gtk_widget_destroy(main_);
        gtkDrain();
        recentHostsSetDirForTest(nullptr);
        engineGuiCalls = savedEngine_;
        guiDialogCalls = savedDialogs_;
    }

    // Raises the prompt as the protocol handler does, lets the pump carry it out and
    // the script drive the dialogs; the answers the server received (expected: how
    // many to wait for; 0 waits for the script only).
    std::vector<PromptAnswer> run(const std::vector<uint8_t>& payload, DialogScript& script, size_t expected,
                                  const std::function<void()>& more = nullptr) {
        FakeSessionServer server(expected ? "[{\"op\":\"requests\",\"count\":" + std::to_string(expected) +
                                                ",\"timeout\":60},{\"op\":\"drain\",\"timeout\":1}]"
                                          : "[{\"op\":\"drain\",\"timeout\":60}]");
        std::vector<PromptAnswer> out;
        EXPECT_GT(server.port(), 0);
        {
            NotifySession session(server.port());
            EXPECT_TRUE(session.ok());
            if (!session.ok()) return out;
            session.start();
            raise_signal_bytes(GUI_PROMPT, payload.data(), payload.size());
            engine_monitor(nullptr);
            if (more) more();
            EXPECT_TRUE(gtkWaitFor([&] { return script.done() && LoggedRequests(server).size() >= expected; },
                                   std::chrono::seconds(90)));
            EXPECT_FALSE(script.timedOut());
            gtkDrain();
            session.closeSocket();
        }
        EXPECT_EQ(server.wait(std::chrono::seconds(60)), 0);
        LoggedRequests log(server);
        for (size_t i = 0; i < log.size(); i++) out.push_back(decodeAnswer(log.hex(i)));
        return out;
    }
    std::string keyOf() const { return key_->der(); }

    TempDir history_;
    GtkWidget* main_ = nullptr;
    static ServerKey* key_;

private:
    EngineGuiCalls savedEngine_;
    GuiDialogCalls savedDialogs_;
};
inline ServerKey* PromptTest::key_ = nullptr;

}  // namespace qortest

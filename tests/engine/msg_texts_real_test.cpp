/*
 * Checks the texts shown for numeric message codes, first in English and then through a German
 * catalogue compiled for the test. Most checks go through one helper that turns the allocated
 * result into a string, so the tables can compare plain values. The German tests compare the
 * engine's lookup with the gettext tool reading the same catalogue. Locale, LANGUAGE and the bound
 * catalogue directory belong to the whole process, so the fixture puts them back or the English
 * expectations would fail afterwards.
 */
#include <gtest/gtest.h>

#include <libintl.h>
#include <sys/stat.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "engine/msg_texts.h"
#include "support/test_util.h"

namespace {

// Takes ownership of the returned text and frees it; a null result becomes a visible marker
// instead of crashing the string constructor.
std::string msg(int code, const char* detail) {
    char* s = GetMsgStr(code, detail);
    std::string r = s ? s : "<null>";
    free(s);
    return r;
}

// A detail follows the table text after a carriage return, and an empty detail adds no separator.
// Codes below, above and in a gap of the table share one fallback text, which still takes a
// detail: -1 with "x" gives "Unknown.\rx".
TEST(MsgTexts, TableAndDetails) {
    struct {
        int code;
        const char* detail;
        std::string want;
    } cases[] = {
        {4, nullptr, "Unknown."},
        {300, nullptr, "Unknown."},
        {-1, "x", "Unknown.\rx"},
        {259, "abc", "Connection to the server has been lost.\rabc"},
        {259, "", "Connection to the server has been lost."},
        {18, "abc", "abc"},
        {248, nullptr, ""},
        {6, nullptr, "XDMCP host is invalid."},
        {13, nullptr, "XDMCP host is invalid."},
        {0, nullptr, "Voduda - Remote Command Host Reply:\n\n"},
        {21, nullptr, "[Paused] "},
        {268, nullptr, "Unsupported depth."},
    };
    for (const auto& c : cases) EXPECT_EQ(msg(c.code, c.detail), c.want) << c.code;
}

// The header of code 254 without its date and time.
std::string adminSender(const std::string& text) {
    // The sender is what stands between the two fixed phrases, so the varying time after them
    // never enters a comparison.
    const std::string head = "Message from ";
    if (text.rfind(head, 0) != 0) return "<no header>";
    size_t end = text.find(" received on ");
    return text.substr(head.size(), end - head.size());
}
std::string afterHeader(const std::string& text) {
    // The first full stop followed by a newline ends the header, so a sender containing that pair
    // would cut it early.
    size_t nl = text.find(".\n");
    return nl == std::string::npos ? "<no header end>" : text.substr(nl + 2);
}

// The sender starts seven characters after the start of "\nFrom: ", whatever the seventh is. In
// "\nFrom:X\nSubject: y" the X takes the place of the space and leaves an empty sender; without it
// the markers are only six apart and the default sender is used.
TEST(MsgTexts, AdministratorMessage) {
    std::string longName(60, 'N');
    struct {
        const char* detail;
        std::string sender, rest;
    } cases[] = {
        {"\nFrom: Ann\nSubject: hello", "Ann", "\nSubject: hello"},
        {"\nFrom: Bob\nSubject: hi\nbody line", "Bob", "\nSubject: hi\nbody line"},
        {nullptr, "Administrator", "Subject: Failed"},
        {"", "Administrator", "Subject: Failed"},
        {"just text", "Administrator", "just text"},
        // Markers in the wrong order, or too close together: no sender is taken.
        {"\nSubject: s\nFrom: Eve", "Administrator", "\nSubject: s\nFrom: Eve"},
        {"\nFrom:\nSubject: x", "Administrator", "\nFrom:\nSubject: x"},
        {"\nFrom:X\nSubject: y", "", "\nSubject: y"},
    };
    for (const auto& c : cases) {
        std::string t = msg(254, c.detail);
        EXPECT_EQ(adminSender(t), c.sender) << (c.detail ? c.detail : "null");
        EXPECT_EQ(afterHeader(t), c.rest) << (c.detail ? c.detail : "null");
    }
    // A sender of 60 characters is cut to 39, and below a body of 2000 is cut so that the whole
    // message has 511.
    std::string d = "\nFrom: " + longName + "\nSubject: z";
    EXPECT_EQ(adminSender(msg(254, d.c_str())), std::string(39, 'N'));
    std::string huge = "\nFrom: A\nSubject: " + std::string(2000, 'b');
    EXPECT_EQ(msg(254, huge.c_str()).size(), 511u);
}

TEST(MsgTexts, FormatKnowsOnlySAndD) {
    struct {
        const char* text;
        std::string want;
    } cases[] = {
        {"a %s b %d c", "a X b 7 c"},
        {"100%% %s", "100% X"},
        {"%n%x%p %s", "%n%x%p X"},
        // Arguments of the other kind are used up and left out; missing ones too.
        {"%d %s", " "},
        {"%s %s %s", "X  "},
    };
    // Unknown directives are copied and use up no argument, which is why "%n%x%p %s" still finds
    // "X" for its %s.
    for (const auto& c : cases) EXPECT_EQ(MsgFormat(c.text, {"X", 7}), c.want) << c.text;
    EXPECT_EQ(MsgFormat(MESGErrCannotConnectToHost_sd, {"h:5510"}), "Failed to connect to host h:5510.");
}

class GermanCatalogue : public ::testing::Test {
protected:
    void SetUp() override {
        // scripts/install-deps.sh generates the locale: missing, the set-up is broken.
        ASSERT_TRUE(setlocale(LC_ALL, "de_DE.UTF-8")) << "locale de_DE.UTF-8 is not available: run scripts/install-deps.sh";
        std::string lc = dir_.path() + "/de/LC_MESSAGES";
        ASSERT_EQ(qortest::runCommand("mkdir -p " + lc + " && msgfmt -o " + lc + "/qorc.mo " +
                                      qortest::sourcePath("locale/de.po")),
                  0);
        // A permissive umask could leave these directories writable by the group, and the binding
        // refuses a catalogue that others can write to.
        ASSERT_EQ(qortest::runCommand("chmod -R go-w " + dir_.path()), 0);
        // GNU gettext ignores LANGUAGE while the locale is "C", so this works only after the
        // setlocale above.
        setenv("LANGUAGE", "de", 1);
        ASSERT_EQ(MSGbindTextDomain(dir_.path().c_str()), 1);
    }
    void TearDown() override {
        unsetenv("LANGUAGE");
        setlocale(LC_ALL, "C");
        MSGbindTextDomain(nullptr);
    }
    // The key goes into a single-quoted shell word and so must contain no single quote. The tool
    // gets its language from the command line itself, independent of this process's settings.
    std::string oracle(const std::string& key) {
        std::string out;
        qortest::runCommand("TEXTDOMAINDIR=" + dir_.path() + " LANGUAGE=de LC_ALL=de_DE.UTF-8 gettext -d qorc -- '" +
                                key + "'",
                            &out);
        return out;
    }
    qortest::TempDir dir_;
};

TEST_F(GermanCatalogue, AgreesWithGettext) {
    for (int code : {20, 22, 25, 31, 246, 258, 266, 300}) {
        std::string ours = msg(code, nullptr);
        EXPECT_EQ(ours, oracle(MsgTableText(code))) << code;
        // gettext returns the key itself when it finds no translation, so equality alone would
        // also pass with no catalogue loaded.
        EXPECT_NE(ours, MsgTableText(code)) << code << " is translated";
    }
    EXPECT_EQ(msg(259, "Rejected by proxy."), "Die Verbindung zum Server wurde unterbrochen.\rVom Proxy abgelehnt.");
    std::string admin = msg(254, "\nFrom: Ann\nSubject: hello");
    EXPECT_EQ(admin.rfind("Nachricht von Ann, empfangen am ", 0), 0u) << admin;
    EXPECT_NE(admin.find("\nBetreff: hello"), std::string::npos) << admin;
}

// Each step undoes the change of the one before, so a refusal comes from the condition just set: a
// file others may write, a directory others may write, then a symbolic link inside the directory.
TEST(MsgTexts, UntrustedCatalogueIsNotUsed) {
    qortest::TempDir dir;
    std::string lc = dir.path() + "/de/LC_MESSAGES";
    ASSERT_EQ(qortest::runCommand("mkdir -p " + lc + " && msgfmt -o " + lc + "/qorc.mo " +
                                  qortest::sourcePath("locale/de.po")),
              0);
    ASSERT_EQ(chmod((lc + "/qorc.mo").c_str(), 0666), 0);
    EXPECT_EQ(MSGbindTextDomain(dir.path().c_str()), 0);
    ASSERT_EQ(chmod((lc + "/qorc.mo").c_str(), 0644), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    EXPECT_EQ(MSGbindTextDomain(dir.path().c_str()), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
    ASSERT_EQ(symlink("/etc", (dir.path() + "/link").c_str()), 0);
    EXPECT_EQ(MSGbindTextDomain(dir.path().c_str()), 0);
}

}  // namespace

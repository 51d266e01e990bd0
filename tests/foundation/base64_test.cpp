#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/base64.h"
#include "support/test_util.h"

namespace {

std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST(Base64, KnownTexts) {
    const struct {
        std::string plain, encoded;
    } rows[] = {
        {"", ""}, {"abc", "YWJj"}, {std::string(1, '\0'), "AA=="}, {"ab", "YWI="}, {"a", "YQ=="},
        {"\xff\xfe\xfd\xfc", "//79/A=="}, {"hello world", "aGVsbG8gd29ybGQ="},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(base64Encode(bytes(r.plain)), r.encoded);
        std::vector<uint8_t> out;
        EXPECT_TRUE(base64Decode(r.encoded, out)) << r.encoded;
        EXPECT_EQ(out, bytes(r.plain)) << r.encoded;
    }
}

TEST(Base64, DecodeAppends) {
    std::vector<uint8_t> out = bytes("x");
    EXPECT_TRUE(base64Decode("YWI=", out));
    EXPECT_EQ(out, bytes("xab"));
}

TEST(Base64, RejectedTextsAppendNothing) {
    const char* bad[] = {
        "YWJjZ",     // 5 characters
        "YW Jj",     // a blank, and not a multiple of 4
        "YW J",      // a blank
        "YWJ\n",     // a line feed
        "YW-j",      // URL-safe alphabet
        "Y=Jj",      // "=" inside the text
        "YW=j",      // "=" in the third place, not at the end
        "=WJj",
        "YQ==YWJj",  // padding in a group that is not the last
        "YWJj====",  // a whole group of padding
        "A===",      // three padding characters
        "====",
    };
    for (const char* b : bad) {
        std::vector<uint8_t> out = bytes("keep");
        EXPECT_FALSE(base64Decode(b, out)) << b;
        EXPECT_EQ(out, bytes("keep")) << b;
    }
}

// Random inputs of every length 0-300 against coreutils base64, both ways.
TEST(Base64, AgreesWithCoreutils) {
    qortest::TempDir dir;
    std::mt19937 rng(12345);
    std::vector<std::vector<uint8_t>> inputs;
    for (int n = 0; n <= 300; ++n) {
        std::vector<uint8_t> v(n);
        for (auto& b : v) b = static_cast<uint8_t>(rng());
        ASSERT_TRUE(qortest::writeFile(dir.file(std::to_string(n)), std::string(v.begin(), v.end())));
        inputs.push_back(std::move(v));
    }
    std::string out;
    ASSERT_EQ(qortest::runCommand("cd " + dir.path() + " && for n in $(seq 0 300); do base64 -w0 $n; echo; done", &out), 0);
    std::istringstream lines(out);
    std::string line;
    for (int n = 0; n <= 300; ++n) {
        ASSERT_TRUE(std::getline(lines, line)) << n;
        EXPECT_EQ(base64Encode(inputs[n]), line) << n;
        std::vector<uint8_t> back;
        EXPECT_TRUE(base64Decode(line, back)) << n;
        EXPECT_EQ(back, inputs[n]) << n;
    }
}

}  // namespace

// Builds message texts from arbitrary server details as the message handlers do:
//   byte 0 bit 0: the administrator message (code 254), else byte 1 + 200 is the
//   code (254 again for byte 1 = 54); the rest, up to a zero byte, is the detail.
// The administrator header must split the detail as a plain reading of it says: the
// sender between "\nFrom: " and "\nSubject:" (at most 39 bytes, "Administrator" when
// the markers are missing or leave no room), then the subject, else the detail, else
// " Failed", all in at most 511 bytes.  Other codes give the table text, "\r" and the
// detail.  No catalogue is bound, so every text stays untranslated.
//
// Seeds: fuzz/msg_detail_seeds.py
// fuzz-libs: qor_engine qor_foundation
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "engine/msg_texts.h"

namespace {

// The header as the rules give it for the time `now`.
std::string adminModel(const std::string& detail, time_t now) {
    std::string sender = "Administrator";
    bool haveSubject = false;
    std::string subject;
    if (!detail.empty()) {
        const size_t from = detail.find("\nFrom:");
        const size_t subj = detail.find("\nSubject:");
        if (from != std::string::npos && subj != std::string::npos && subj >= from + 7) {
            sender = detail.substr(from + 7, subj - (from + 7)).substr(0, 39);
            subject = detail.substr(subj + 9);
            haveSubject = true;
        }
    }
    struct tm lt;
    localtime_r(&now, &lt);
    char date[64], tim[64];
    strftime(date, sizeof date, "%x", &lt);
    strftime(tim, sizeof tim, "%X", &lt);
    std::string text = "Message from " + sender + " received on " + date + " at " + tim + ".\n";
    if (haveSubject)
        text += "\nSubject:" + subject;
    else if (!detail.empty())
        text += detail;
    else
        text += "Subject: Failed";
    return text.substr(0, 511);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int code = (data[0] & 1) ? MSG_ADMIN_MESSAGE : data[1] + 200;
    const bool admin = code == MSG_ADMIN_MESSAGE;
    std::string detail(reinterpret_cast<const char*>(data + 2), size - 2);
    detail = detail.substr(0, detail.find('\0'));
    const bool nullDetail = (data[0] & 2) && detail.empty();

    const time_t before = time(nullptr);
    char* got = GetMsgStr(code, nullDetail ? nullptr : detail.c_str());
    const time_t after = time(nullptr);
    if (!got) __builtin_trap();
    const std::string text(got);
    free(got);

    if (admin) {
        if (text != adminModel(detail, before) && text != adminModel(detail, after)) __builtin_trap();
        return 0;
    }
    std::string want = MsgTableText(code);
    if (!detail.empty()) {
        if (!want.empty()) want += "\r";
        want += detail;
    }
    if (text != want) __builtin_trap();
    return 0;
}

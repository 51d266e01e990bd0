/*
 * Takes apart the payload of a prompt and the texts inside it. promptPayloadWalk yields views into
 * the caller's buffer, which must outlive them; the split and trim helpers work on copies, and
 * promptWipe erases a secret in place.
 */
#include "dialogs/prompt_payload.h"

#include <cctype>
#include <cstring>

#include "foundation/bstring.h"
#include "foundation/log.h"
#include "foundation/wire_cursor.h"

namespace {

// Used only in the log, in the order of the field indexes.
const char* const kFieldNames[PROMPT_FIELDS] = {"host", "user", "password", "command", "environment", "client index",
                                           "public key"};

}  // namespace

// The payload is a method byte, PROMPT_FIELDS flag bytes, then one field with a 16-bit length for
// each nonzero flag, in index order.
bool promptPayloadWalk(const uint8_t* buf, size_t len, PromptPayload* out) {
    *out = PromptPayload{};
    WireCursor c(buf, len);
    if (!c.u8(&out->method) || !c.copy(out->flags, PROMPT_FIELDS)) {
        KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "prompt: payload of %zu bytes is too short\n", len);
        return false;
    }
    for (int i = 0; i < PROMPT_FIELDS; i++) {
        if (!out->flags[i]) continue;
        WireCursor f;
        if (!c.prefixed16(&f)) {
            KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "prompt: the %s field runs past the payload of %zu bytes\n",
                                 kFieldNames[i], len);
            *out = PromptPayload{};
            return false;
        }
        // The password has been read past, so the next field is found, but no view of it is handed
        // out.
        if (i == PROMPT_PASSWORD) continue;
        out->field[i].data = f.data();
        out->field[i].len = f.remaining();
    }
    return true;
}

void promptSplitCommand(const std::string& field, std::string* command, std::string* hostText) {
    // "ls\r\nbox" gives the command "ls" and the host text "box".
    const size_t crlf = field.find("\r\n");
    if (crlf == std::string::npos) {
        command->clear();
        *hostText = field;
        return;
    }
    *command = field.substr(0, crlf);
    *hostText = field.substr(crlf + 2);
}

// "a ; b;;c" shows "a" and leaves "b" and "c"; only the first piece may be empty. shown must not
// be field itself, which is still being scanned.
void promptSplitHosts(const std::string& field, std::string* shown, std::vector<std::string>* others) {
    others->clear();
    size_t start = 0;
    for (bool first = true;; first = false) {
        const size_t end = field.find(';', start);
        const std::string piece = field.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (first) {
            *shown = promptTrimEnd(piece);
        } else if (std::string t = promptTrim(piece.c_str()); !t.empty()) {
            others->push_back(std::move(t));
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

std::string promptTrim(const char* text) {
    bstring b = bfromcstr(text ? text : "");
    if (!b) return std::string();
    btrimws(b);
    std::string out(bdata(b), static_cast<size_t>(blength(b)));
    bwipeDestroy(b);  // the text may be a password
    return out;
}

std::string promptTrimEnd(const std::string& text) {
    // Leading blanks stay; a text of blanks becomes empty.
    size_t e = text.size();
    while (e > 0 && isspace(static_cast<unsigned char>(text[e - 1]))) e--;
    return text.substr(0, e);
}

void promptWipe(std::string& secret) {
    // The whole capacity: a short text lives in the string's own buffer, which a move
    // copies rather than takes.
    explicit_bzero(secret.data(), secret.capacity());
    // Wiping leaves the length unchanged, so it is reset here.
    secret.clear();
}

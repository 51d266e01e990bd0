// The payload of the server's prompt (message 54), as the engine hands it to the
// dialogs: the method byte, seven flag bytes (host, user ID, password, command,
// environment, client index, public key) and, for every non-zero flag in that order,
// a little-endian CARD16 length followed by that many bytes.  The walk is apart from
// any window so that it can be tested and fuzzed alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The methods of the prompt; only the prompt reply changes what is shown.
enum xcb_proxymanager_voduda_mode_t {
    XCB_PROXYMANAGER_VODUDA_MODE_REXEC = 0,
    XCB_PROXYMANAGER_VODUDA_MODE_RSH = 1,
    XCB_PROXYMANAGER_VODUDA_MODE_TELNET = 2,
    XCB_PROXYMANAGER_VODUDA_MODE_SSH = 3,
    XCB_PROXYMANAGER_VODUDA_MODE_RLOGIN = 4,
    XCB_PROXYMANAGER_VODUDA_MODE_LOCAL = 5,
    XCB_PROXYMANAGER_VODUDA_MODE_RDP = 6,
    XCB_PROXYMANAGER_VODUDA_MODE_PROMPT_REPLY = 7,
};

// The fields in payload order.
enum PromptFieldIndex { PROMPT_HOST, PROMPT_USER, PROMPT_PASSWORD, PROMPT_COMMAND, PROMPT_ENV, PROMPT_INDEX, PROMPT_KEY, PROMPT_FIELDS };

// One field: a view into the payload (not terminated); len 0 when absent.
struct PromptField {
    const uint8_t* data = nullptr;
    size_t len = 0;
};

struct PromptPayload {
    uint8_t method = 0;
    uint8_t flags[PROMPT_FIELDS] = {};
    // The password's bytes are never kept: the dialog never shows a password that the
    // server sent.
    PromptField field[PROMPT_FIELDS];
};

// Walks buf; false, after one log line, when the payload is shorter than its eight
// leading bytes or a field runs past its end (nothing may be opened or answered
// then).  Bytes after the last field are ignored.
bool promptPayloadWalk(const uint8_t* buf, size_t len, PromptPayload* out);

// The command field of a prompt reply: the start command, a carriage return and line
// feed, then what the host printed; without the pair it is all the host's text.
void promptSplitCommand(const std::string& field, std::string* command, std::string* hostText);

// The host field "first;second;...": the first piece with its trailing white space
// removed is the host shown; the other pieces, trimmed at both ends, in order, the
// non-empty ones only, are for the history.
void promptSplitHosts(const std::string& field, std::string* shown, std::vector<std::string>* others);

// The text with white space removed at both ends (btrimws of the string library), or
// at its end only.  The text may be a password: no copy of it but the result is left
// behind (the caller wipes that one with promptWipe).
std::string promptTrim(const char* text);
std::string promptTrimEnd(const std::string& text);
// Overwrites the whole storage of a string that held a secret, and empties it.
void promptWipe(std::string& secret);

// Protection of a prompt answer: a fresh P-256 key pair for this one answer, the key
// agreed with the server's public key, the secret encrypted under it, and the
// client's public key (DER) that the server needs to agree the same key.
#pragma once

#include <cstddef>
#include <cstdint>

// The client's public key of one answer, in the buffer size the engine's record
// expects; len 0 when there is none to send.
struct PromptClientKey {
    uint8_t der[1024];
    size_t len = 0;
};

// Makes the key pair, encrypts len bytes of plain with the key agreed with the
// server's key (DER SubjectPublicKeyInfo) and writes the client's public key into
// *clientKey.  Returns the encrypted text (base64 of IV and ciphertext; the caller
// frees it), or null when the server's key cannot be decoded or a step fails; the
// client's key is written whenever the key pair could be made.
char* promptProtect(const uint8_t* serverKey, size_t serverKeyLen, const void* plain, size_t len,
                    PromptClientKey* clientKey);

// Credential protection and the session-lock password check.
//
// Answers to the server's prompts travel encrypted: the client makes a fresh P-256
// key pair per answer, agrees a shared secret with the server's public key (ECDH; the
// secret is the raw 32-byte x coordinate, used directly as the AES key), encrypts the
// answer with AES-256-CBC (PKCS#7 padding) and sends base64(IV || ciphertext)
// together with its own public key as DER SubjectPublicKeyInfo (91 bytes).  The
// server derives the same secret and decrypts.  This is the server's format: there is
// no key derivation step and no MAC.
//
// A session the server locked is unlocked by checking the password locally against
// the server's "base64(salt):base64(key)": PBKDF2-HMAC-SHA256, 1000 iterations, over
// the launch id immediately followed by the password.
//
// Every call works on its own objects; any thread may call.  Failures are logged at
// error level (never with key material or passwords) and give null.  Secrets held
// in our own buffers are wiped once used.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>

// The client's key pair (an EC key on P-256), owned by the handle.
struct QOR_PrivateKey {
    EVP_PKEY* key;
};

// The largest plaintext QOR_EncryptRaw accepts, and the largest public key encoding
// QOR_PublicKey reports.
constexpr size_t kQorCredentialMax = 0xA0000;

// A new handle with a freshly generated P-256 key pair, or null.
QOR_PrivateKey* QOR_NewPrivateKey();
// Writes the DER SubjectPublicKeyInfo of the handle's public key into pub_key.  On
// entry *len is the buffer's size (callers pass 1024).  Sets *len to the length of
// the encoding when it is between 1 and kQorCredentialMax and fits, else to 0 (and
// writes nothing).  Returns false, leaving *len untouched, when the handle holds no
// key, and false with *len 0 when the buffer is too small; else true.
bool QOR_PublicKey(const QOR_PrivateKey* priv_key, uint8_t* pub_key, size_t* len);
// Frees the key and the handle; null is ignored.
void QOR_FreePrivateKey(QOR_PrivateKey* handle);

// ECDH between the handle's private key and the peer's public key given as DER
// SubjectPublicKeyInfo.  Returns the base64 text of the 32-byte shared secret (free
// it with QOR_FreeSecretText), or null.
char* QOR_DeriveKey(const QOR_PrivateKey* my_key, const uint8_t* their_key, size_t their_key_len);
// Encrypts pt_len bytes under the key given as base64 text (32 bytes); returns the
// base64 text of the 16-byte IV followed by the ciphertext (free it with free()), or
// null.  Plaintexts above kQorCredentialMax bytes are refused.
char* QOR_EncryptRaw(const void* plaintext, size_t pt_len, const char* key);
// QOR_EncryptRaw of a zero-terminated text; null when key is null.
char* QOR_Encrypt(const char* plaintext, const char* key);
// Wipes and frees a text that holds key material (the result of QOR_DeriveKey).
void QOR_FreeSecretText(char* text);

// 1 when the password, behind the launch id, gives the key of the lock hash text
// "base64(salt):base64(key)"; 0 for a wrong password and for any malformed input.
int CheckLockSessionPassword(const char* a_Password, const char* a_LaunchID, const char* a_SessionLockPasswordHash);

/*
 * Encrypts one answer under a key derived from a new private key and the server's public key,
 * freeing both before it returns.
 */
#include "dialogs/prompt_protect.h"

#include "foundation/credential.h"

char* promptProtect(const uint8_t* serverKey, size_t serverKeyLen, const void* plain, size_t len,
                    PromptClientKey* clientKey) {
    // Cleared first, so that a failed key pair leaves no length behind.
    clientKey->len = 0;
    QOR_PrivateKey* mine = QOR_NewPrivateKey();
    if (!mine) return nullptr;
    char* encrypted = nullptr;
    if (char* key = QOR_DeriveKey(mine, serverKey, serverKeyLen)) {
        encrypted = QOR_EncryptRaw(plain, len, key);
        QOR_FreeSecretText(key);
    }
    size_t n = sizeof clientKey->der;
    if (!QOR_PublicKey(mine, clientKey->der, &n)) n = 0;
    clientKey->len = n;
    QOR_FreePrivateKey(mine);
    return encrypted;
}

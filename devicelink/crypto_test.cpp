/*
 * Runs both sides of session setup in one process and reports whether they agree. The initiator's
 * parameters go out sealed under a fresh random ChaCha20 key. The responder checks that the opened
 * bytes equal what was sealed, reads them and answers with its public point. Both derived secrets
 * must then be byte-equal, and the confirmation message must survive ecc_encrypt and ecc_decrypt.
 */
#include "devicelink/crypto_test.h"

#include "devicelink/crypto.h"
#include "devicelink/crypto_session.h"

#include <mbedtls/platform_util.h>

#include <algorithm>

bool crypto_self_check()
{
    CryptoGraph initiator;
    CryptoGraph responder;
    initiator.role = SESSION_INITIATOR;
    responder.role = SESSION_RESPONDER;
    if (!initiator.resetEcdh() || !responder.resetEcdh())
        return false;

    std::vector<uint8_t> params, sealed, opened, point;
    uint8_t key[kChaChaKeySize];
    // The && chain stops at the first failing step, and the key is zeroized afterwards on every
    // path, success or failure.
    bool ok = initiator.makeParams(params) && initiator.randomBytes(key, sizeof key)
              && initiator.encrypt_chacha20(key, params, sealed) && responder.decrypt_chacha20(key, sealed, opened)
              && opened == params && responder.readParams(opened) && responder.makePublic(point)
              && initiator.readPublic(point);
    mbedtls_platform_zeroize(key, sizeof key);

    uint8_t a[kX25519Size], b[kX25519Size];
    ok = ok && initiator.calcSecret(a) && responder.calcSecret(b) && std::equal(a, a + kX25519Size, b);
    mbedtls_platform_zeroize(a, sizeof a);
    mbedtls_platform_zeroize(b, sizeof b);
    if (!ok)
        return false;

    std::vector<uint8_t> message(std::begin(kSessionConfirmMessage), std::end(kSessionConfirmMessage));
    std::vector<uint8_t> encrypted, decrypted;
    return initiator.ecc_encrypt(message, encrypted) && responder.ecc_decrypt(encrypted, decrypted)
           && decrypted == message;
}

void crypto_testing()
{
    // The outcome is discarded here; use crypto_self_check to see it.
    crypto_self_check();
}

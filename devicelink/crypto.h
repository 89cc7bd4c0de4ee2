#pragma once

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/ecdh.h>
#include <mbedtls/entropy.h>

#include <cstddef>
#include <cstdint>
#include <vector>

enum SessionType : int32_t {
    SESSION_INITIATOR = 240,
    SESSION_RESPONDER = 241,
    SESSION_NONE = 242,
};

constexpr size_t kChaChaKeySize = 32;
constexpr size_t kChaChaNonceSize = 12;
constexpr size_t kPolyTagSize = 16;
constexpr size_t kX25519Size = 32;
// ECDH parameters (curve type, TLS curve id, public key) and public key as Mbed TLS writes them.
constexpr size_t kEcdhParamsSize = 36;
constexpr size_t kEcdhPublicSize = 33;

// True when every byte is zero (constant time in the content).
bool isAllZero(const uint8_t* data, size_t size);

// Cryptographic primitives of the encrypted device link, over Mbed TLS.
//
// ChaCha20 form: [ciphertext][12-byte nonce], block counter 0, no authentication tag.
// ChaCha20-Poly1305 form: [12-byte nonce][ciphertext][16-byte tag], no additional data.
class CryptoGraph
{
public:
    CryptoGraph();
    ~CryptoGraph();
    CryptoGraph(const CryptoGraph&) = delete;
    CryptoGraph& operator=(const CryptoGraph&) = delete;

    bool encrypt_chacha20(uint8_t* key, std::vector<uint8_t>& in, std::vector<uint8_t>& out);
    bool decrypt_chacha20(uint8_t* key, std::vector<uint8_t>& in, std::vector<uint8_t>& out);
    bool decrypt_chacha20_poly1305(const uint8_t* key, const std::vector<uint8_t>& in, std::vector<uint8_t>& out);
    // ChaCha20 form under SHA-256 of the current ECDH shared secret.
    bool ecc_encrypt(std::vector<uint8_t>& in, std::vector<uint8_t>& out);
    bool ecc_decrypt(std::vector<uint8_t>& in, std::vector<uint8_t>& out);

    // Seeds the generator on first use; a failed seeding is retried next time.
    bool ensureSeeded();
    bool randomBytes(uint8_t* out, size_t size);
    // Frees the ECDH state and sets it up again for Curve25519.
    bool resetEcdh();
    // ECDH steps in the TLS forms Mbed TLS writes: parameters 36 bytes, public point 33 bytes.
    bool makeParams(std::vector<uint8_t>& out);
    bool readParams(const std::vector<uint8_t>& in);
    bool makePublic(std::vector<uint8_t>& out);
    bool readPublic(const std::vector<uint8_t>& in);
    // The 32-byte shared secret; refuses an all-zero result (a low-order peer point).
    bool calcSecret(uint8_t secret[kX25519Size]);

    // X25519 of RFC 7748 on 32-byte little-endian strings (the scalar is clamped).
    bool x25519(const uint8_t scalar[kX25519Size], const uint8_t u[kX25519Size], uint8_t out[kX25519Size]);
    // Raw ChaCha20 with an explicit nonce and initial block counter.
    static bool chacha20(const uint8_t key[kChaChaKeySize], const uint8_t nonce[kChaChaNonceSize], uint32_t counter,
                         const uint8_t* in, size_t size, uint8_t* out);

    SessionType role = SESSION_NONE;
    mbedtls_ecdh_context ecdh;
    mbedtls_ctr_drbg_context ctrDrbg;
    mbedtls_entropy_context entropy;
    bool seeded = false;

private:
    bool eccCrypt(std::vector<uint8_t>& in, std::vector<uint8_t>& out, bool encrypt);
};

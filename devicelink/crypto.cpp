/*
 * Wraps Mbed TLS to give the device link random numbers, ChaCha20 and ChaCha20-Poly1305
 * encryption, and Curve25519 key agreement. A CryptoGraph owns one ECDH context, one CTR-DRBG and
 * its entropy source, and each step that draws randomness calls ensureSeeded first, which seeds
 * the generator once. The ECDH steps run in order: resetEcdh, then makeParams and readPublic on
 * one side or readParams and makePublic on the other, then calcSecret. The SHA-256 of that secret
 * keys ecc_encrypt and ecc_decrypt. Stack copies of keys, nonces and secrets are zeroized before
 * returning.
 */
#include "devicelink/crypto.h"

#include <mbedtls/chacha20.h>
#include <mbedtls/chachapoly.h>
#include <mbedtls/ecp.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/sha256.h>

#include <algorithm>

namespace {
// Wipes a buffer when the scope ends, on every path.
struct Wipe
{
    void* data;
    size_t size;
    // The destructor runs on early returns too, so stack secrets are wiped on every exit from the
    // scope.
    ~Wipe() { mbedtls_platform_zeroize(data, size); }
};
} // namespace

bool isAllZero(const uint8_t* data, size_t size)
{
    // Every byte is ORed in with no early exit, so the time taken depends only on size. A size of
    // 0 gives true.
    uint8_t acc = 0;
    for (size_t i = 0; i < size; ++i)
        acc |= data[i];
    return acc == 0;
}

CryptoGraph::CryptoGraph()
{
    mbedtls_ecdh_init(&ecdh);
    mbedtls_ctr_drbg_init(&ctrDrbg);
    mbedtls_entropy_init(&entropy);
}

CryptoGraph::~CryptoGraph()
{
    mbedtls_ecdh_free(&ecdh);
    mbedtls_ctr_drbg_free(&ctrDrbg);
    mbedtls_entropy_free(&entropy);
}

bool CryptoGraph::ensureSeeded()
{
    if (seeded)
        return true;
    seeded = mbedtls_ctr_drbg_seed(&ctrDrbg, mbedtls_entropy_func, &entropy, nullptr, 0) == 0;
    return seeded;
}

bool CryptoGraph::randomBytes(uint8_t* out, size_t size)
{
    return ensureSeeded() && mbedtls_ctr_drbg_random(&ctrDrbg, out, size) == 0;
}

bool CryptoGraph::chacha20(const uint8_t key[kChaChaKeySize], const uint8_t nonce[kChaChaNonceSize], uint32_t counter,
                           const uint8_t* in, size_t size, uint8_t* out)
{
    return mbedtls_chacha20_crypt(key, nonce, counter, size, in, out) == 0;
}

bool CryptoGraph::encrypt_chacha20(uint8_t* key, std::vector<uint8_t>& in, std::vector<uint8_t>& out)
{
    if (!key || !ensureSeeded())
        return false;
    // Each call draws a fresh random nonce, so two messages under the same key do not share a
    // keystream.
    uint8_t nonce[kChaChaNonceSize];
    Wipe wipeNonce{nonce, sizeof nonce};
    if (mbedtls_ctr_drbg_random(&ctrDrbg, nonce, sizeof nonce) != 0)
        return false;
    // The output is the ciphertext followed by the nonce, so 36 plaintext bytes become 48.
    out.resize(in.size() + kChaChaNonceSize);
    if (!chacha20(key, nonce, 0, in.data(), in.size(), out.data())) {
        out.clear();
        return false;
    }
    std::copy(nonce, nonce + kChaChaNonceSize, out.end() - kChaChaNonceSize);
    return true;
}

bool CryptoGraph::decrypt_chacha20(uint8_t* key, std::vector<uint8_t>& in, std::vector<uint8_t>& out)
{
    // At least one ciphertext byte is required beyond the 12-byte nonce, so an empty plaintext
    // cannot be decrypted. ChaCha20 is a stream cipher, so decryption is the same keystream XOR as
    // encryption.
    if (!key || in.size() <= kChaChaNonceSize)
        return false;
    uint8_t nonce[kChaChaNonceSize];
    Wipe wipeNonce{nonce, sizeof nonce};
    std::copy(in.end() - kChaChaNonceSize, in.end(), nonce);
    const size_t size = in.size() - kChaChaNonceSize;
    out.resize(size);
    if (!chacha20(key, nonce, 0, in.data(), size, out.data())) {
        out.clear();
        return false;
    }
    return true;
}

bool CryptoGraph::decrypt_chacha20_poly1305(const uint8_t* key, const std::vector<uint8_t>& in,
                                            std::vector<uint8_t>& out)
{
    if (!key)
        return false;
    if (in.size() < kChaChaNonceSize + kPolyTagSize) {
        out.clear();
        return false;
    }
    const size_t size = in.size() - kChaChaNonceSize - kPolyTagSize;
    out.resize(size);
    mbedtls_chachapoly_context ctx;
    mbedtls_chachapoly_init(&ctx);
    int rc = mbedtls_chachapoly_setkey(&ctx, key);
    // The arguments take the nonce from the first 12 bytes, no additional data, the tag from the
    // last 16 bytes and the ciphertext in between. A 28-byte input decrypts to an empty plaintext.
    if (rc == 0)
        rc = mbedtls_chachapoly_auth_decrypt(&ctx, size, in.data(), nullptr, 0, in.data() + in.size() - kPolyTagSize,
                                             in.data() + kChaChaNonceSize, out.data());
    mbedtls_chachapoly_free(&ctx);
    if (rc != 0) {
        // When the tag check fails, the partial plaintext is wiped and the swap releases the
        // buffer, so no unauthenticated bytes stay in out.
        mbedtls_platform_zeroize(out.data(), out.size());
        std::vector<uint8_t>().swap(out);
        return false;
    }
    return true;
}

bool CryptoGraph::resetEcdh()
{
    // Freeing before setup discards the keys of any earlier handshake, so each handshake starts
    // from fresh ECDH state.
    mbedtls_ecdh_free(&ecdh);
    mbedtls_ecdh_init(&ecdh);
    return mbedtls_ecdh_setup(&ecdh, MBEDTLS_ECP_DP_CURVE25519) == 0;
}

bool CryptoGraph::makeParams(std::vector<uint8_t>& out)
{
    if (!ensureSeeded())
        return false;
    // The 64-byte buffer leaves room for the 36-byte TLS form. Any other length is refused, and
    // out is left untouched on failure.
    uint8_t buf[64];
    size_t olen = 0;
    if (mbedtls_ecdh_make_params(&ecdh, &olen, buf, sizeof buf, mbedtls_ctr_drbg_random, &ctrDrbg) != 0
        || olen != kEcdhParamsSize)
        return false;
    out.assign(buf, buf + olen);
    return true;
}

bool CryptoGraph::readParams(const std::vector<uint8_t>& in)
{
    const unsigned char* p = in.data();
    // p is advanced past what Mbed TLS reads.
    return mbedtls_ecdh_read_params(&ecdh, &p, in.data() + in.size()) == 0;
}

bool CryptoGraph::makePublic(std::vector<uint8_t>& out)
{
    if (!ensureSeeded())
        return false;
    uint8_t buf[64];
    size_t olen = 0;
    if (mbedtls_ecdh_make_public(&ecdh, &olen, buf, sizeof buf, mbedtls_ctr_drbg_random, &ctrDrbg) != 0
        || olen != kEcdhPublicSize)
        return false;
    out.assign(buf, buf + olen);
    return true;
}

bool CryptoGraph::readPublic(const std::vector<uint8_t>& in)
{
    return mbedtls_ecdh_read_public(&ecdh, in.data(), in.size()) == 0;
}

bool CryptoGraph::calcSecret(uint8_t secret[kX25519Size])
{
    if (!ensureSeeded())
        return false;
    size_t olen = 0;
    if (mbedtls_ecdh_calc_secret(&ecdh, &olen, secret, kX25519Size, mbedtls_ctr_drbg_random, &ctrDrbg) != 0
        || olen != kX25519Size || isAllZero(secret, kX25519Size)) {
        // On any failure, including an all-zero result, the output is zeroized so a caller cannot
        // use a partial or degenerate secret.
        mbedtls_platform_zeroize(secret, kX25519Size);
        return false;
    }
    return true;
}

bool CryptoGraph::eccCrypt(std::vector<uint8_t>& in, std::vector<uint8_t>& out, bool encrypt)
{
    uint8_t secret[kX25519Size];
    uint8_t key[kChaChaKeySize];
    Wipe wipeSecret{secret, sizeof secret};
    Wipe wipeKey{key, sizeof key};
    // SHA-256 (last argument 0 rather than 1 for SHA-224) turns the 32-byte secret into the
    // ChaCha20 key. Both buffers are wiped on return.
    if (!calcSecret(secret) || mbedtls_sha256_ret(secret, sizeof secret, key, 0) != 0)
        return false;
    return encrypt ? encrypt_chacha20(key, in, out) : decrypt_chacha20(key, in, out);
}

bool CryptoGraph::ecc_encrypt(std::vector<uint8_t>& in, std::vector<uint8_t>& out)
{
    return eccCrypt(in, out, true);
}

bool CryptoGraph::ecc_decrypt(std::vector<uint8_t>& in, std::vector<uint8_t>& out)
{
    return eccCrypt(in, out, false);
}

bool CryptoGraph::x25519(const uint8_t scalar[kX25519Size], const uint8_t u[kX25519Size], uint8_t out[kX25519Size])
{
    if (!ensureSeeded())
        return false;
    uint8_t clamped[kX25519Size];
    Wipe wipeClamped{clamped, sizeof clamped};
    std::copy(scalar, scalar + kX25519Size, clamped);
    // Clamping clears the low three bits of byte 0 and the top bit of byte 31, and sets bit 6 of
    // byte 31. Byte 31 is the most significant byte because the scalar is read little-endian.
    clamped[0] &= 248;
    clamped[31] &= 127;
    clamped[31] |= 64;

    mbedtls_ecp_group grp;
    mbedtls_ecp_point peer, result;
    mbedtls_mpi d;
    mbedtls_ecp_group_init(&grp);
    mbedtls_ecp_point_init(&peer);
    mbedtls_ecp_point_init(&result);
    mbedtls_mpi_init(&d);
    size_t olen = 0;
    // The && chain stops at the first failing call. The DRBG passed to mbedtls_ecp_mul is the
    // random source Mbed TLS uses there, which is why the generator is seeded first.
    const bool ok =
        mbedtls_ecp_group_load(&grp, MBEDTLS_ECP_DP_CURVE25519) == 0
        && mbedtls_mpi_read_binary_le(&d, clamped, sizeof clamped) == 0
        && mbedtls_ecp_point_read_binary(&grp, &peer, u, kX25519Size) == 0
        && mbedtls_ecp_mul(&grp, &result, &d, &peer, mbedtls_ctr_drbg_random, &ctrDrbg) == 0
        && mbedtls_ecp_point_write_binary(&grp, &result, MBEDTLS_ECP_PF_UNCOMPRESSED, &olen, out, kX25519Size) == 0
        && olen == kX25519Size;
    // Every object is freed whether or not ok is true, in reverse order of initialisation.
    mbedtls_mpi_free(&d);
    mbedtls_ecp_point_free(&result);
    mbedtls_ecp_point_free(&peer);
    mbedtls_ecp_group_free(&grp);
    return ok;
}

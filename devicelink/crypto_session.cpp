/*
 * Runs the encrypted device-link session and the command and status protocol on top of it.
 * CryptoSession drives a handshake through its CryptoGraph. The initiator sends its ECDH
 * parameters in the ChaCha20 form under the pre-shared key, and the responder answers with its
 * public point. Both then hash the shared secret into session_key and confirm it with one
 * encrypted message and a one-byte reply. Only after that sets established do the encrypted read
 * and write methods reach the transport. ProtocolIface builds command, status and data payloads,
 * sends each as one encrypted packet through the session, and loops over received packets to sort
 * data, final statuses and informational text.
 */
#include "devicelink/crypto_session.h"

#include <mbedtls/platform_util.h>
#include <mbedtls/sha256.h>

#include <QDebug>
#include <QElapsedTimer>

#include <algorithm>

// ---------------------------------------------------------------- CryptoSession

CryptoSession::CryptoSession(SessionType type, TransportIface* t) : sessionType(type), transport(t)
{
    // Only the two handshake roles get an ECDH context. Any other type leaves graph.role at
    // SESSION_NONE, and session_handshake then returns false.
    if (type == SESSION_INITIATOR || type == SESSION_RESPONDER) {
        graph.role = type;
        graph.resetEcdh();
    }
    // The session key starts as random bytes rather than zeros, and deriveSessionKey overwrites
    // it.
    graph.randomBytes(session_key, sizeof session_key);
}

CryptoSession::~CryptoSession()
{
    // Both keys are wiped here. The graph member is destroyed after this body and frees the Mbed
    // TLS contexts.
    mbedtls_platform_zeroize(pre_shared_key, sizeof pre_shared_key);
    mbedtls_platform_zeroize(session_key, sizeof session_key);
}

bool CryptoSession::setPreSharedKey(const std::vector<uint8_t>& key)
{
    if (key.size() != sizeof pre_shared_key)
        return false;
    std::copy(key.begin(), key.end(), pre_shared_key);
    return true;
}

bool CryptoSession::deriveSessionKey()
{
    uint8_t secret[kX25519Size];
    // session_key becomes the SHA-256 of the shared secret, the same derivation eccCrypt uses. The
    // raw secret is wiped on every path.
    const bool ok = graph.calcSecret(secret) && mbedtls_sha256_ret(secret, sizeof secret, session_key, 0) == 0;
    mbedtls_platform_zeroize(secret, sizeof secret);
    return ok;
}

bool CryptoSession::initiatorHandshake()
{
    if (graph.role != SESSION_INITIATOR || !transport)
        return false;
    std::vector<uint8_t> params;
    // The parameters are 36 bytes: the curve type, the curve id and the public point in the TLS
    // form.
    if (!graph.ensureSeeded() || !graph.makeParams(params) || params.size() != kEcdhParamsSize)
        return false;
    // An all-zero pre-shared key means none has been set, since the array starts zeroed. Refusing
    // it keeps the parameters from going out under that key.
    if (isAllZero(pre_shared_key, sizeof pre_shared_key))
        return false;
    uint8_t psk[kChaChaKeySize];
    // encrypt_chacha20 takes a non-const key pointer, so the code encrypts with a local copy and
    // wipes the copy straight after.
    std::copy(pre_shared_key, pre_shared_key + sizeof psk, psk);
    std::vector<uint8_t> first;
    const bool encrypted = graph.encrypt_chacha20(psk, params, first);
    mbedtls_platform_zeroize(psk, sizeof psk);
    // The first frame is 36 + 12 = 48 bytes: the encrypted parameters followed by the nonce.
    if (!encrypted || !transport->prot_write_packet(first, m_handshakeTimeoutMs))
        return false;

    std::vector<uint8_t> peer;
    // The peer's reply is its 33-byte public point, sent unencrypted. The role is checked again
    // before the point is read into the ECDH state.
    if (!transport->prot_wait_packet(peer) || graph.role != SESSION_INITIATOR || peer.size() != kEcdhPublicSize
        || !graph.readPublic(peer))
        return false;
    if (!graph.ensureSeeded() || !deriveSessionKey())
        return false;
    // Key confirmation sends this message encrypted under the new key and waits for the
    // responder's one-byte answer.
    std::vector<uint8_t> confirm(std::begin(kSessionConfirmMessage), std::end(kSessionConfirmMessage));
    established = check_session(confirm);
    return established;
}

bool CryptoSession::responderHandshake()
{
    if (!transport)
        return false;
    std::vector<uint8_t> first;
    if (!transport->prot_wait_packet(first))
        return false;
    // The pre-shared key is checked only after the first frame has arrived, so a responder without
    // a key still consumes that frame.
    if (isAllZero(pre_shared_key, sizeof pre_shared_key))
        return false;
    uint8_t psk[kChaChaKeySize];
    std::copy(pre_shared_key, pre_shared_key + sizeof psk, psk);
    std::vector<uint8_t> params;
    // The ChaCha20 form carries no tag, so the decryption itself does not detect a wrong
    // pre-shared key. The error shows up later, in readParams or at key confirmation.
    const bool decrypted = graph.decrypt_chacha20(psk, first, params);
    mbedtls_platform_zeroize(psk, sizeof psk);
    const bool ok =
        decrypted && graph.role == SESSION_RESPONDER && params.size() == kEcdhParamsSize && graph.readParams(params);
    // The decrypted parameters are wiped whether or not they were accepted.
    mbedtls_platform_zeroize(params.data(), params.size());
    if (!ok)
        return false;
    std::vector<uint8_t> own;
    // The responder's public point goes out unencrypted, and the secret is derived only after the
    // point has been written.
    if (!graph.ensureSeeded() || !graph.makePublic(own) || own.size() != kEcdhPublicSize
        || !transport->prot_write_packet(own, m_handshakeTimeoutMs))
        return false;
    if (!deriveSessionKey())
        return false;
    std::vector<uint8_t> confirm(std::begin(kSessionConfirmMessage), std::end(kSessionConfirmMessage));
    established = check_session(confirm);
    return established;
}

bool CryptoSession::session_handshake()
{
    // established is cleared first, so a failed repeat handshake leaves encrypted I/O refused.
    established = false;
    switch (sessionType) {
    case SESSION_INITIATOR:
        return initiatorHandshake();
    case SESSION_RESPONDER:
        return responderHandshake();
    default:
        return false;
    }
}

bool CryptoSession::check_session(std::vector<uint8_t>& message)
{
    if (!transport)
        return false;
    if (sessionType == SESSION_INITIATOR) {
        std::vector<uint8_t> encrypted;
        if (!graph.encrypt_chacha20(session_key, message, encrypted))
            return false;
        std::vector<uint8_t> reply;
        // The reply is read unencrypted. Only its first byte is compared with
        // kSessionConfirmValue, and any extra bytes are ignored.
        return transport->prot_write_packet(encrypted, m_handshakeTimeoutMs)
               && transport->prot_read_packet(reply, m_handshakeTimeoutMs) && !reply.empty()
               && reply[0] == kSessionConfirmValue;
    }
    if (sessionType == SESSION_RESPONDER) {
        std::vector<uint8_t> encrypted, plain;
        // The decrypted plaintext only has to begin with message, so longer plaintexts pass. The
        // 3-byte message arrives as a 15-byte frame.
        if (!transport->prot_read_packet(encrypted, m_handshakeTimeoutMs)
            || !graph.decrypt_chacha20(session_key, encrypted, plain) || plain.size() < message.size()
            || !std::equal(message.begin(), message.end(), plain.begin()))
            return false;
        // The one-byte answer is written unencrypted.
        std::vector<uint8_t> answer{kSessionConfirmValue};
        return transport->prot_write_packet(answer, m_handshakeTimeoutMs);
    }
    return false;
}

bool CryptoSession::ready(const char* operation) const
{
    if (warnIfNull(transport, operation, "transport"))
        return false;
    // Only a completed handshake, including key confirmation, sets established.
    if (!established) {
        qWarning().noquote() << QString::fromLatin1(operation) + QStringLiteral(": session not established");
        return false;
    }
    return true;
}

bool CryptoSession::write_encrypted_packet(std::vector<uint8_t>& payload, uint32_t timeout_ms)
{
    if (!ready("write_encrypted_packet"))
        return false;
    std::vector<uint8_t> encrypted;
    // Each packet is encrypted with its own fresh nonce, so the frame is the payload plus 12
    // bytes.
    return graph.encrypt_chacha20(session_key, payload, encrypted)
           && transport->prot_write_packet(encrypted, timeout_ms);
}

bool CryptoSession::write_encrypted_stream(std::vector<uint8_t>& data, uint32_t timeout_ms)
{
    if (!ready("write_encrypted_stream"))
        return false;
    std::vector<uint8_t> encrypted;
    return graph.encrypt_chacha20(session_key, data, encrypted) && transport->prot_write_stream(encrypted, timeout_ms);
}

bool CryptoSession::read_encrypted_packet(std::vector<uint8_t>& payload, uint32_t timeout_ms)
{
    if (!ready("read_encrypted_packet"))
        return false;
    std::vector<uint8_t> encrypted;
    return transport->prot_read_packet(encrypted, timeout_ms)
           && graph.decrypt_chacha20(session_key, encrypted, payload);
}

bool CryptoSession::read_encrypted_stream(std::vector<uint8_t>& data, uint16_t length, uint32_t timeout_ms)
{
    if (!ready("read_encrypted_stream"))
        return false;
    // length counts plaintext bytes, and the stream also carries the 12-byte nonce, so the total
    // must fit in 16 bits. A length of 65523 gives 65535 and is read; 65524 would give 65536 and
    // is refused.
    if (static_cast<uint32_t>(length) + kChaChaNonceSize > 0xFFFF) {
        qWarning() << "read_encrypted_stream: length" << length << "and its nonce do not fit a 16-bit stream length";
        return false;
    }
    std::vector<uint8_t> encrypted;
    return transport->prot_read_stream(encrypted, static_cast<uint16_t>(length + kChaChaNonceSize), timeout_ms)
           && graph.decrypt_chacha20(session_key, encrypted, data);
}

// ---------------------------------------------------------------- ProtocolIface

ProtocolIface::ProtocolIface(CryptoSession* s) : session(s) {}

bool ProtocolIface::send(std::vector<uint8_t>& payload, uint32_t timeout_ms, const char* operation)
{
    if (warnIfNull(session, operation, "session"))
        return false;
    return session->write_encrypted_packet(payload, timeout_ms);
}

bool ProtocolIface::receive(std::vector<uint8_t>& payload, uint32_t timeout_ms, const char* operation)
{
    if (warnIfNull(session, operation, "session"))
        return false;
    return session->read_encrypted_packet(payload, timeout_ms);
}

bool ProtocolIface::send_command(std::vector<uint8_t>& payload, VarneloCommand command, uint32_t timeout_ms)
{
    std::vector<uint8_t> request = commandPayload(command, payload);
    return send(request, timeout_ms, "send_command");
}

bool ProtocolIface::send_status_code(OvixStatusCode code, uint32_t timeout_ms)
{
    // A one-byte payload, one of the two sizes read_status takes as a status reply.
    std::vector<uint8_t> payload{code};
    return send(payload, timeout_ms, "send_status_code");
}

bool ProtocolIface::send_status_full(OvixStatus& status, CommandCode code, uint32_t timeout_ms)
{
    // Three bytes in this order: own status, target status, command code. This is the other size
    // that read_status takes as a status reply.
    std::vector<uint8_t> payload{status.ovixStatus, status.targetStatus, code};
    return send(payload, timeout_ms, "send_status_full");
}

bool ProtocolIface::simple_status(OvixSimpleStatusType type, std::string text, uint32_t timeout_ms)
{
    if (text.size() > kMaxQStringBytes)
        return false;
    // The payload is CMD_SIMPLE_STATUS, then the type byte that simple_status_handler reads as
    // payload[1], then the serialized text.
    std::vector<uint8_t> payload{CMD_SIMPLE_STATUS, type};
    serialaze_string(text, payload);
    return send(payload, timeout_ms, "simple_status");
}

bool ProtocolIface::write_gl_status(GlStatus& status, uint32_t timeout_ms)
{
    std::vector<uint8_t> payload = serializeGlStatus(status);
    return send(payload, timeout_ms, "write_gl_status");
}

bool ProtocolIface::write_byte_dumping_cks(uint8_t& byte, uint16_t& first, uint16_t& second, uint16_t& third,
                                           uint32_t timeout_ms)
{
    // OVIX_OK and the byte come first, then the three values in the order given.
    std::vector<uint8_t> payload{OVIX_OK, byte};
    appendLittleEndian(payload, first);
    appendLittleEndian(payload, second);
    appendLittleEndian(payload, third);
    return send(payload, timeout_ms, "write_byte_dumping_cks");
}

bool ProtocolIface::write_u16(uint16_t value, uint32_t timeout_ms)
{
    std::vector<uint8_t> payload;
    appendLittleEndian(payload, value);
    return send(payload, timeout_ms, "write_u16");
}

bool ProtocolIface::write_data(std::vector<uint8_t>& payload, uint32_t timeout_ms)
{
    return send(payload, timeout_ms, "write_data");
}

bool ProtocolIface::read_data(std::vector<uint8_t>& payload, uint32_t timeout_ms)
{
    return receive(payload, timeout_ms, "read_data");
}

bool ProtocolIface::write_stream(std::vector<uint8_t>& data, uint32_t timeout_ms)
{
    if (warnIfNull(session, "write_stream", "session"))
        return false;
    return session->write_encrypted_stream(data, timeout_ms);
}

bool ProtocolIface::read_stream(std::vector<uint8_t>& data, uint16_t length, uint32_t timeout_ms)
{
    if (warnIfNull(session, "read_stream", "session"))
        return false;
    return session->read_encrypted_stream(data, length, timeout_ms);
}

bool ProtocolIface::read_command(std::vector<uint8_t>& payload, VarneloCommand& command, uint32_t timeout_ms)
{
    std::vector<uint8_t> frame;
    if (!receive(frame, timeout_ms, "read_command") || frame.empty())
        return false;
    // The command is the first byte, and the payload handed back still starts with it. An empty
    // frame is refused.
    command = static_cast<VarneloCommand>(frame[0]);
    payload = std::move(frame);
    return true;
}

bool ProtocolIface::wait_command(std::vector<uint8_t>& payload, VarneloCommand& command)
{
    // The loop makes up to three reads of m_waitCommandMs each, so with the default 2500 ms the
    // call can wait about 7.5 s before giving up.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (read_command(payload, command, m_waitCommandMs))
            return true;
    }
    return false;
}

bool ProtocolIface::read_command_wo_packet(VarneloCommand& command, uint32_t timeout_ms)
{
    std::vector<uint8_t> dropped;
    return read_command(dropped, command, timeout_ms);
}

bool ProtocolIface::simple_status_handler(OvixStatus& status, QString& message, QString& text,
                                          std::vector<uint8_t>& payload)
{
    if (!deserialize_qstring(message, payload)) {
        qCritical() << "Bad simple status";
        return false;
    }
    // Every known type returns true. Only SIMPLE_SUCCESS and SIMPLE_ERROR change status, and
    // SIMPLE_ERROR leaves targetStatus as it was.
    switch (payload[1]) {
    case SIMPLE_WARNING:
        qWarning().noquote() << message;
        return true;
    case SIMPLE_DEBUG:
        qDebug().noquote() << message;
        return true;
    case SIMPLE_INFO:
        qInfo().noquote() << message;
        return true;
    case SIMPLE_SUCCESS:
        qInfo().noquote() << QStringLiteral("[SUCCESS]") + message;
        status.ovixStatus = OVIX_OK;
        status.targetStatus = STS_ACK;
        return true;
    case SIMPLE_TEXT:
        qDebug().noquote() << message;
        text = message;
        return true;
    case SIMPLE_ERROR:
        qCritical().noquote() << message;
        status.ovixStatus = OVIX_GENERAL_ERROR;
        return true;
    default:
        qCritical() << "Bad simple status type";
        return false;
    }
}

bool ProtocolIface::read_status(OvixStatus& status, QString& message, QString& text, uint32_t timeout_ms)
{
    // The overall deadline is checked only before each receive, so the call can overrun it by up
    // to one timeout_ms. With a 60000 ms deadline and a 5000 ms timeout, a read that starts at
    // 59999 ms may end near 65000 ms.
    QElapsedTimer overall;
    overall.start();
    for (;;) {
        if (overall.elapsed() >= static_cast<qint64>(m_statusDeadlineMs)) {
            qWarning() << "read_status: no final status within" << m_statusDeadlineMs << "ms";
            return false;
        }
        std::vector<uint8_t> payload;
        // A failed receive, including a time-out, ends the whole call at once; it is not retried.
        if (!receive(payload, timeout_ms, "read_status"))
            return false;
        if (isSimpleStatusPayload(payload)) {
            // A local string is used so that message changes only when a result type arrives.
            // Informational statuses are logged and skipped.
            QString fresh;
            if (!simple_status_handler(status, fresh, text, payload))
                return false;
            if (is_result_simple_type(payload[1])) {
                message = fresh;
                return true;
            }
            continue;
        }
        // One-byte and three-byte payloads are final status replies. A payload of any other size
        // is dropped and the loop reads again.
        if (payload.size() == 1 || payload.size() == 3) {
            applyStatusReply(status, payload);
            message = statusToQString(status);
            return true;
        }
    }
}

bool ProtocolIface::read_status(OvixStatus& status, QString& message, uint32_t timeout_ms)
{
    QString dropped;
    return read_status(status, message, dropped, timeout_ms);
}

bool ProtocolIface::read_data_and_status(std::vector<uint8_t>& data, uint64_t expected_size, QString& message,
                                         OvixStatus& status, uint32_t timeout_ms)
{
    QElapsedTimer overall;
    overall.start();
    for (;;) {
        if (overall.elapsed() >= static_cast<qint64>(m_statusDeadlineMs)) {
            qWarning() << "read_data_and_status: no data or final status within" << m_statusDeadlineMs << "ms";
            return false;
        }
        // Each receive overwrites data, so on return it holds the last packet, whether that was
        // data or a status.
        if (!receive(data, timeout_ms, "read_data_and_status"))
            return false;
        // The expected size is tested first, so when expected_size is 1 or 3 a packet of that size
        // counts as data. Because sizes 1 and 3 are tested before isSimpleStatusPayload, a payload
        // of those sizes counts as a status reply here.
        if (data.size() == expected_size)
            return true;
        if (data.size() == 1 || data.size() == 3) {
            applyStatusReply(status, data);
            message = statusToQString(status);
            return true;
        }
        if (isSimpleStatusPayload(data)) {
            QString fresh, text;
            if (!simple_status_handler(status, fresh, text, data))
                return false;
            // A simple status that is not a result type falls through to the next read, and so
            // does any packet of another size.
            if (is_result_simple_type(data[1])) {
                message = fresh;
                return true;
            }
        }
    }
}

#pragma once

#include "devicelink/crypto.h"
#include "devicelink/iface_types.h"
#include "devicelink/vn_prot.h"

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

// Key confirmation constants both peers share: the initiator sends the message in the
// ChaCha20 form under the new session key, the responder answers with the value.
constexpr uint8_t kSessionConfirmMessage[3] = {0x4F, 0x56, 0x58};
constexpr uint8_t kSessionConfirmValue = 0x5A;

// Encrypted session over a transport it does not own: X25519 key agreement whose first
// message is protected by a pre-shared key, then ChaCha20-encrypted frames and streams.
// The frames carry no authentication tag.
class CryptoSession
{
public:
    CryptoSession(SessionType type, TransportIface* transport);
    ~CryptoSession();
    CryptoSession(const CryptoSession&) = delete;
    CryptoSession& operator=(const CryptoSession&) = delete;

    // The 32-byte pre-shared key; false (key unchanged) for any other length.
    bool setPreSharedKey(const std::vector<uint8_t>& key);
    // Time-out of each handshake frame write and read.
    void setHandshakeTimeout(uint32_t ms) { m_handshakeTimeoutMs = ms; }

    bool session_handshake();
    bool check_session(std::vector<uint8_t>& message);

    // Encrypted I/O; refused until the handshake has been confirmed.
    bool write_encrypted_packet(std::vector<uint8_t>& payload, uint32_t timeout_ms);
    bool write_encrypted_stream(std::vector<uint8_t>& data, uint32_t timeout_ms);
    bool read_encrypted_packet(std::vector<uint8_t>& payload, uint32_t timeout_ms);
    bool read_encrypted_stream(std::vector<uint8_t>& data, uint16_t length, uint32_t timeout_ms);

    SessionType sessionType;
    TransportIface* transport;
    CryptoGraph graph;
    uint8_t session_key[kChaChaKeySize] = {};
    uint8_t pre_shared_key[kChaChaKeySize] = {};
    bool established = false;

private:
    bool initiatorHandshake();
    bool responderHandshake();
    bool deriveSessionKey();
    bool ready(const char* operation) const;

    uint32_t m_handshakeTimeoutMs = 500;
};

// The command and status layer over an encrypted session it does not own.
class ProtocolIface
{
public:
    static constexpr uint32_t kDefaultStatusDeadlineMs = 60000;

    explicit ProtocolIface(CryptoSession* session);

    bool send_command(std::vector<uint8_t>& payload, VarneloCommand command, uint32_t timeout_ms);
    bool send_status_code(OvixStatusCode code, uint32_t timeout_ms);
    bool send_status_full(OvixStatus& status, CommandCode code, uint32_t timeout_ms);
    // Texts of 254 bytes or more are refused.
    bool simple_status(OvixSimpleStatusType type, std::string text, uint32_t timeout_ms);
    bool write_gl_status(GlStatus& status, uint32_t timeout_ms);
    bool write_byte_dumping_cks(uint8_t& byte, uint16_t& first, uint16_t& second, uint16_t& third, uint32_t timeout_ms);
    bool write_u16(uint16_t value, uint32_t timeout_ms);
    bool write_data(std::vector<uint8_t>& payload, uint32_t timeout_ms);
    bool read_data(std::vector<uint8_t>& payload, uint32_t timeout_ms);
    bool write_stream(std::vector<uint8_t>& data, uint32_t timeout_ms);
    bool read_stream(std::vector<uint8_t>& data, uint16_t length, uint32_t timeout_ms);
    // payload keeps the command byte.
    bool read_command(std::vector<uint8_t>& payload, VarneloCommand& command, uint32_t timeout_ms);
    bool wait_command(std::vector<uint8_t>& payload, VarneloCommand& command);
    bool read_command_wo_packet(VarneloCommand& command, uint32_t timeout_ms);
    bool simple_status_handler(OvixStatus& status, QString& message, QString& text, std::vector<uint8_t>& payload);
    bool read_status(OvixStatus& status, QString& message, QString& text, uint32_t timeout_ms);
    bool read_status(OvixStatus& status, QString& message, uint32_t timeout_ms);
    bool read_data_and_status(std::vector<uint8_t>& data, uint64_t expected_size, QString& message, OvixStatus& status,
                              uint32_t timeout_ms);

    void setStatusDeadline(uint32_t ms) { m_statusDeadlineMs = ms; }
    void setWaitCommandTimeout(uint32_t ms) { m_waitCommandMs = ms; }

    CryptoSession* session;

private:
    bool send(std::vector<uint8_t>& payload, uint32_t timeout_ms, const char* operation);
    bool receive(std::vector<uint8_t>& payload, uint32_t timeout_ms, const char* operation);

    uint32_t m_statusDeadlineMs = kDefaultStatusDeadlineMs;
    uint32_t m_waitCommandMs = 2500;
};

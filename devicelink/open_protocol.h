#pragma once

#include "devicelink/iface_types.h"

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

// Unencrypted OVIX command and status layer over a transport it does not own.
class OpenProtocolIface
{
public:
    // Longest time read_status keeps reading non-final statuses.
    static constexpr uint32_t kDefaultStatusDeadlineMs = 60000;

    explicit OpenProtocolIface(TransportIface* transport);
    ~OpenProtocolIface();

    bool send_command(std::vector<uint8_t>& payload, VarneloCommand command, uint32_t timeout_ms);
    bool read_command(std::vector<uint8_t>& payload, VarneloCommand& command, uint32_t timeout_ms);
    bool send_status_code(OvixStatusCode code, uint32_t timeout_ms);
    // Texts over 253 bytes are cut to their first 253 bytes.
    bool simple_status(OvixSimpleStatusType type, std::string text, uint32_t timeout_ms);
    bool ping(uint32_t timeout_ms);
    bool ping_response(uint32_t timeout_ms);
    // Reads frames until a status reply or a final simple status arrives.
    bool read_status(OvixStatus& status, QString& message, QString& text, uint32_t timeout_ms);
    bool read_status(OvixStatus& status, QString& message, uint32_t timeout_ms);
    bool read_chunk(std::vector<uint8_t>& buffer, uint32_t size, uint32_t timeout_ms);
    bool read_data(std::vector<uint8_t>& buffer, uint32_t timeout_ms);
    bool write_data(std::vector<uint8_t>& buffer, uint32_t timeout_ms);

    void setStatusDeadline(uint32_t ms) { m_statusDeadlineMs = ms; }

    TransportIface* transport;

private:
    bool sendPayload(std::vector<uint8_t>& payload, uint32_t timeout_ms, const char* operation);
    uint32_t m_statusDeadlineMs = kDefaultStatusDeadlineMs;
};

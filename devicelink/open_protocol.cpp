#include "devicelink/open_protocol.h"

#include "devicelink/vn_prot.h"

#include <QDebug>
#include <QElapsedTimer>

namespace {
bool transportMissing(TransportIface* transport, const char* operation)
{
    return warnIfNull(transport, operation, "transport");
}
} // namespace

OpenProtocolIface::OpenProtocolIface(TransportIface* t) : transport(t) {}

OpenProtocolIface::~OpenProtocolIface() = default;

bool OpenProtocolIface::sendPayload(std::vector<uint8_t>& payload, uint32_t timeout_ms, const char* operation)
{
    if (transportMissing(transport, operation))
        return false;
    return transport->prot_write_packet(payload, timeout_ms);
}

bool OpenProtocolIface::send_command(std::vector<uint8_t>& payload, VarneloCommand command, uint32_t timeout_ms)
{
    std::vector<uint8_t> request = commandPayload(command, payload);
    return sendPayload(request, timeout_ms, "send_command");
}

bool OpenProtocolIface::read_command(std::vector<uint8_t>& payload, VarneloCommand& command, uint32_t timeout_ms)
{
    if (transportMissing(transport, "read_command"))
        return false;
    std::vector<uint8_t> frame;
    if (!transport->prot_read_packet(frame, timeout_ms) || frame.empty())
        return false;
    command = static_cast<VarneloCommand>(frame[0]);
    payload.assign(frame.begin() + 1, frame.end());
    return true;
}

bool OpenProtocolIface::send_status_code(OvixStatusCode code, uint32_t timeout_ms)
{
    std::vector<uint8_t> payload{code};
    return sendPayload(payload, timeout_ms, "send_status_code");
}

bool OpenProtocolIface::simple_status(OvixSimpleStatusType type, std::string text, uint32_t timeout_ms)
{
    if (transportMissing(transport, "simple_status"))
        return false;
    if (text.size() > kMaxQStringBytes)
        text.resize(kMaxQStringBytes);
    std::vector<uint8_t> payload{CMD_SIMPLE_STATUS, type};
    serialaze_string(text, payload);
    return transport->prot_write_packet(payload, timeout_ms);
}

bool OpenProtocolIface::ping(uint32_t timeout_ms)
{
    std::vector<uint8_t> payload{CMD_PING};
    return sendPayload(payload, timeout_ms, "ping");
}

bool OpenProtocolIface::ping_response(uint32_t timeout_ms)
{
    std::vector<uint8_t> payload{CMD_PING_RESPONSE};
    return sendPayload(payload, timeout_ms, "ping_response");
}

bool OpenProtocolIface::read_status(OvixStatus& status, QString& message, QString& text, uint32_t timeout_ms)
{
    if (transportMissing(transport, "read_status"))
        return false;
    QElapsedTimer overall;
    overall.start();
    for (;;) {
        if (overall.elapsed() >= static_cast<qint64>(m_statusDeadlineMs)) {
            qWarning() << "read_status: no final status within" << m_statusDeadlineMs << "ms";
            return false;
        }
        std::vector<uint8_t> payload;
        if (!transport->prot_read_packet(payload, timeout_ms))
            return false;
        if (payload.size() == 1 || payload.size() == 3) {
            applyStatusReply(status, payload);
            message = ovixStatusCodeToString(status.ovixStatus);
            return true;
        }
        if (!isSimpleStatusPayload(payload))
            continue;
        std::string raw;
        int pos = 2;
        if (!deserialize_string(raw, payload, pos))
            continue;
        const QString decoded = QString::fromStdString(raw);
        switch (payload[1]) {
        case SIMPLE_WARNING:
            qWarning().noquote() << decoded;
            break;
        case SIMPLE_DEBUG:
            qDebug().noquote() << decoded;
            break;
        case SIMPLE_INFO:
            qInfo().noquote() << decoded;
            break;
        case SIMPLE_TEXT:
            text = decoded;
            break;
        case SIMPLE_SUCCESS:
            qInfo().noquote() << QStringLiteral("[SUCCESS] ") + decoded;
            status.ovixStatus = OVIX_OK;
            status.targetStatus = STS_ACK;
            message = decoded;
            return true;
        case SIMPLE_ERROR:
            qCritical().noquote() << decoded;
            status.ovixStatus = OVIX_GENERAL_ERROR;
            message = decoded;
            return true;
        }
    }
}

bool OpenProtocolIface::read_status(OvixStatus& status, QString& message, uint32_t timeout_ms)
{
    QString dropped;
    return read_status(status, message, dropped, timeout_ms);
}

bool OpenProtocolIface::read_chunk(std::vector<uint8_t>& buffer, uint32_t size, uint32_t timeout_ms)
{
    if (transportMissing(transport, "read_chunk"))
        return false;
    return transport->prot_read_chunk(buffer, size, timeout_ms);
}

bool OpenProtocolIface::read_data(std::vector<uint8_t>& buffer, uint32_t timeout_ms)
{
    if (transportMissing(transport, "read_data"))
        return false;
    return transport->prot_read_packet(buffer, timeout_ms);
}

bool OpenProtocolIface::write_data(std::vector<uint8_t>& buffer, uint32_t timeout_ms)
{
    return sendPayload(buffer, timeout_ms, "write_data");
}

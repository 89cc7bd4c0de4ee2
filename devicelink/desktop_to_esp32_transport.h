#pragma once

#include "devicelink/iface_types.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QSerialPort;
class DeviceEnumerator;

// Fixed waits of the transport and the port discovery; tests shorten them.
struct TransportTimings
{
    uint32_t ackWriteMs = 50;      // write of the 0xAA acknowledgement
    uint32_t waitPacketMs = 500;   // each attempt of prot_wait_packet
    uint32_t fileInitMs = 5500;    // prot_write_file: request frame
    uint32_t fileStatusMs = 7500;  // prot_write_file: status after the request
    uint32_t fileChunkMs = 7500;   // prot_write_file: data frames
    uint32_t fileResultMs = 25000; // prot_write_file: final result
    uint32_t probePauseMs = 500;   // between probes of findEsp32ComPort
    uint32_t bootCheckMs = 150;    // boot-loader text check after opening
};

// Largest payload a receiver accepts in one frame (LEN 4096).
constexpr size_t kMaxFramePayload = 4090;
constexpr size_t kChunkPayload = 2048;
constexpr uint8_t kFrameStart = 0xA5;
constexpr uint8_t kFrameEnd = 0xA6;
constexpr uint8_t kFrameAck = 0xAA;

// Frame [0xA5][LEN hi][LEN lo][payload][0xA6][CRC hi][CRC lo], LEN = payload + 6.
std::vector<uint8_t> buildFrame(const std::vector<uint8_t>& payload);

// Framed, acknowledged packet transport to the OVIX firmware over one serial port.
// Blocking; used from the thread that owns it.
class DesktopToEsp32Transport : public QObject, public TransportIface
{
    Q_OBJECT
public:
    explicit DesktopToEsp32Transport(QObject* parent = nullptr);
    ~DesktopToEsp32Transport() override;

    bool prot_read_packet(std::vector<uint8_t>& buffer, uint32_t timeout_ms) override;
    bool prot_write_packet(std::vector<uint8_t>& buffer, uint32_t timeout_ms) override;
    bool prot_read_stream(std::vector<uint8_t>& buffer, uint16_t length, uint32_t timeout_ms) override;
    bool prot_write_stream(std::vector<uint8_t>& buffer, uint32_t timeout_ms) override;
    bool prot_read_chunk(std::vector<uint8_t>& buffer, uint32_t size, uint32_t timeout_ms) override;
    bool prot_wait_packet(std::vector<uint8_t>& buffer) override;

    bool prot_write_chunk(const std::vector<uint8_t>& data, uint32_t timeout_ms);
    bool prot_write_file(const QString& name, const std::vector<uint8_t>& data);
    bool prot_transport_test();

    void recreateSerial();
    void closePort();
    void disconnect();
    // Finds the device's port, opens it and confirms the firmware with probe.
    bool findEsp32ComPort(std::function<bool()> probe);

    int ll_read(uint8_t& byte, uint32_t timeout_ms);
    int ll_read_buffered(uint8_t& byte, uint32_t timeout_ms);
    int ll_write(std::vector<uint8_t>& data, uint32_t timeout_ms);
    bool ll_write_byte(uint8_t byte, uint32_t timeout_ms);
    bool ll_wait_ack(uint32_t timeout_ms);
    bool is_valid_packet_buffered(std::vector<uint8_t>& frame, int timeout_ms);

    void setTimings(const TransportTimings& timings) { m_timings = timings; }
    const TransportTimings& timings() const { return m_timings; }
    // Source of the present devices for findEsp32ComPort; the default lists serial ports.
    void setDeviceEnumerator(std::shared_ptr<const DeviceEnumerator> enumerator);

    QSerialPort* serialPort = nullptr;
    bool connected = false;
    QByteArray rxBuffer;

private:
    bool readAck(uint32_t timeout_ms);
    bool openFoundPort(const QString& name);
    bool probeSeries(const std::function<bool()>& probe, bool announceWaiting);

    TransportTimings m_timings;
    std::shared_ptr<const DeviceEnumerator> m_enumerator;
};

/*
 * Moves frames between the desktop and the device over a QSerialPort. buildFrame wraps a payload,
 * prot_write_packet sends it and waits for a one-byte ACK, and is_valid_packet_buffered
 * reassembles incoming bytes into a CRC-checked frame and answers with an ACK. Packet reads go
 * through rxBuffer, which ll_read_buffered refills with everything the port holds, while ll_read,
 * used for ACKs and raw streams, reads the port directly. Every ll_write first empties rxBuffer
 * and the port's input. prot_write_file runs request, status, data chunks and result in that
 * order.
 */
#include "devicelink/desktop_to_esp32_transport.h"

#include "devicelink/CRC16.h"
#include "devicelink/device_discovery.h"
#include "devicelink/vn_prot.h"

#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QSerialPort>

namespace {
// The ll_* methods return QSerialPort error numbers as int, so callers compare them against these.
constexpr int kNoError = QSerialPort::NoError;
constexpr int kTimeoutError = QSerialPort::TimeoutError;
constexpr int kNotOpenError = QSerialPort::NotOpenError;
// The transport's own time-out; the number QSerialPort::UnknownError has.
constexpr int kOwnTimeout = QSerialPort::UnknownError;
// Bounds on a frame's LEN field: 6 is a frame with an empty payload, and 4096 is kMaxFramePayload
// plus the 6 framing bytes.
constexpr int kMaxLen = 4096;
constexpr int kMinLen = 6;

// Big-endian LEN from bytes 1 and 2; the frame must already hold at least three bytes.
int frameLen(const std::vector<uint8_t>& frame)
{
    return (frame[1] << 8) | frame[2];
}
} // namespace

// Example: payload {0x55} gives LEN 7 and the bytes A5 00 07 55 A6 plus two CRC bytes, seven in
// all. LEN is cast to 16 bits, which is why prot_write_packet bounds the payload before calling.
std::vector<uint8_t> buildFrame(const std::vector<uint8_t>& payload)
{
    const uint16_t len = static_cast<uint16_t>(payload.size() + 6);
    std::vector<uint8_t> frame;
    frame.reserve(payload.size() + 6);
    frame.push_back(kFrameStart);
    frame.push_back(static_cast<uint8_t>(len >> 8));
    frame.push_back(static_cast<uint8_t>(len & 0xFF));
    frame.insert(frame.end(), payload.begin(), payload.end());
    frame.push_back(kFrameEnd);
    // Uses polynomial 0x1021, the same one is_valid_packet_buffered checks against.
    CRC16(0x1021).crc16_calulate_and_add(&frame);
    return frame;
}

DesktopToEsp32Transport::DesktopToEsp32Transport(QObject* parent)
    : QObject(parent), m_enumerator(std::make_shared<SerialPortDeviceEnumerator>())
{}

DesktopToEsp32Transport::~DesktopToEsp32Transport() = default;

void DesktopToEsp32Transport::setDeviceEnumerator(std::shared_ptr<const DeviceEnumerator> enumerator)
{
    m_enumerator = std::move(enumerator);
}

// In this code the only place serialPort is created. The old port, if any, is deleted, and
// connected and rxBuffer are reset along with it.
void DesktopToEsp32Transport::recreateSerial()
{
    delete serialPort;
    serialPort = new QSerialPort(this);
    connected = false;
    rxBuffer.clear();
    qInfo() << "QSerialPort recreated (clean state)";
}

// Unlike disconnect, this leaves connected and rxBuffer as they are.
void DesktopToEsp32Transport::closePort()
{
    if (!serialPort) {
        qWarning() << "closePort: serial is null";
        return;
    }
    if (serialPort->isOpen())
        serialPort->close();
}

void DesktopToEsp32Transport::disconnect()
{
    connected = false;
    rxBuffer.clear();
    if (!serialPort) {
        qWarning() << "disconnect: serial is null";
        return;
    }
    if (serialPort->isOpen())
        serialPort->close();
}

// Reads one byte straight from the port, bypassing rxBuffer, by polling read() and waiting in 1 ms
// steps until timeout_ms passes. A port time-out in a step is cleared and the loop goes on. At the
// end it returns kTimeoutError if the last wait timed out, else kOwnTimeout, which is also the
// result for timeout_ms 0. A byte that was read is returned with whatever error() holds at that
// moment.
int DesktopToEsp32Transport::ll_read(uint8_t& byte, uint32_t timeout_ms)
{
    if (!serialPort) {
        qWarning() << "ll_read: serial is null";
        return kNotOpenError;
    }
    if (!serialPort->isOpen())
        return kNotOpenError;
    QElapsedTimer timer;
    timer.start();
    bool lastWaitTimedOut = false;
    while (static_cast<quint64>(timer.elapsed()) < timeout_ms) {
        char c = 0;
        if (serialPort->read(&c, 1) == 1) {
            byte = static_cast<uint8_t>(c);
            return serialPort->error();
        }
        int err = serialPort->error();
        if (err != kNoError)
            return err;
        if (!serialPort->waitForReadyRead(1)) {
            err = serialPort->error();
            if (err == kTimeoutError) {
                serialPort->clearError();
                lastWaitTimedOut = true;
                continue;
            }
            if (err != kNoError)
                return err;
        }
        lastWaitTimedOut = false;
    }
    return lastWaitTimedOut ? kTimeoutError : kOwnTimeout;
}

// Hands out bytes from rxBuffer first. Only when the buffer is empty does it wait, up to
// timeout_ms in total, and append everything the port has. A byte already buffered is returned
// even if the port has since closed. Every time-out here ends in kOwnTimeout, never kTimeoutError.
int DesktopToEsp32Transport::ll_read_buffered(uint8_t& byte, uint32_t timeout_ms)
{
    if (!serialPort) {
        qWarning() << "ll_read_buffered: serial is null";
        return kNotOpenError;
    }
    if (rxBuffer.isEmpty()) {
        if (!serialPort->isOpen())
            return kNotOpenError;
        QElapsedTimer timer;
        timer.start();
        while (rxBuffer.isEmpty()) {
            const qint64 elapsed = timer.elapsed();
            if (elapsed >= static_cast<qint64>(timeout_ms))
                return kOwnTimeout;
            if (serialPort->bytesAvailable() > 0) {
                rxBuffer.append(serialPort->readAll());
                continue;
            }
            // Waiting only for the remaining time keeps the total within timeout_ms across several
            // wake-ups.
            const qint64 remaining = static_cast<qint64>(timeout_ms) - elapsed;
            if (remaining < 1)
                return kOwnTimeout;
            if (serialPort->waitForReadyRead(static_cast<int>(remaining))) {
                rxBuffer.append(serialPort->readAll());
                continue;
            }
            const int err = serialPort->error();
            if (err == kTimeoutError) {
                serialPort->clearError();
                return kOwnTimeout;
            }
            if (err != kNoError)
                return err;
        }
    }
    byte = static_cast<uint8_t>(rxBuffer.at(0));
    rxBuffer.remove(0, 1);
    return kNoError;
}

// Clears rxBuffer and the port's pending input before sending, so any frame half-received into
// rxBuffer is lost.
int DesktopToEsp32Transport::ll_write(std::vector<uint8_t>& data, uint32_t timeout_ms)
{
    if (!serialPort) {
        qWarning() << "ll_write: serial is null";
        return kNotOpenError;
    }
    rxBuffer.clear();
    if (!serialPort->isOpen()) {
        qWarning() << "ll_write: NotOpenError";
        return kNotOpenError;
    }
    if (!serialPort->clear(QSerialPort::Input)) {
        qWarning() << "ll_write: clear(Input) failed, error:" << serialPort->error() << serialPort->errorString();
        return serialPort->error();
    }
    const qint64 written =
        serialPort->write(reinterpret_cast<const char*>(data.data()), static_cast<qint64>(data.size()));
    if (written == -1) {
        qWarning() << "ll_write: write() returned -1, error:" << serialPort->error() << serialPort->errorString();
        return serialPort->error();
    }
    // A time-out here comes back as kTimeoutError, which callers that test for kNoError count as a
    // failed write.
    serialPort->waitForBytesWritten(static_cast<int>(timeout_ms));
    const int err = serialPort->error();
    if (err == kNoError || err == kTimeoutError)
        return err;
    qWarning() << "ll_write: waitForBytesWritten error:" << serialPort->error() << serialPort->errorString();
    return err;
}

bool DesktopToEsp32Transport::ll_write_byte(uint8_t byte, uint32_t timeout_ms)
{
    std::vector<uint8_t> one{byte};
    return ll_write(one, timeout_ms) == kNoError;
}

// Makes up to three single-byte reads, each with the full timeout_ms. Any byte other than 0xAA
// uses up an attempt, so the whole wait can last about three times timeout_ms.
bool DesktopToEsp32Transport::readAck(uint32_t timeout_ms)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        uint8_t byte = 0;
        if (ll_read(byte, timeout_ms) == kNoError && byte == kFrameAck)
            return true;
    }
    return false;
}

bool DesktopToEsp32Transport::ll_wait_ack(uint32_t timeout_ms)
{
    return readAck(timeout_ms);
}

// Assembles one frame from ll_read_buffered under a total deadline of timeout_ms. Bytes before a
// 0xA5 are skipped. Once four bytes are in, LEN is checked and a bad value restarts the search.
// The frame is complete at LEN bytes, and its end marker must sit at index LEN-3; LEN 7, for
// example, puts 0xA6 at index 4. A CRC mismatch or a read error returns false instead of searching
// on.
bool DesktopToEsp32Transport::is_valid_packet_buffered(std::vector<uint8_t>& frame, int timeout_ms)
{
    frame.clear();
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const qint64 remaining = static_cast<qint64>(timeout_ms) - timer.elapsed();
        if (remaining < 1) {
            qWarning() << "is_valid_packet_buffered: total timeout" << timeout_ms << "ms exceeded";
            frame.clear();
            return false;
        }
        uint8_t byte = 0;
        if (ll_read_buffered(byte, static_cast<uint32_t>(remaining)) != kNoError) {
            frame.clear();
            return false;
        }
        frame.push_back(byte);
        if (frame.size() == 1) {
            if (byte != kFrameStart)
                frame.clear();
            continue;
        }
        if (frame.size() < 4)
            continue;
        const int len = frameLen(frame);
        if (len < kMinLen || len > kMaxLen) {
            qWarning() << "is_valid_packet_buffered: invalid LEN" << len << "- resetting";
            frame.clear();
            continue;
        }
        if (static_cast<int>(frame.size()) < len)
            continue;
        if (frame[len - 3] != kFrameEnd) {
            frame.clear();
            continue;
        }
        if (CRC16(0x1021).check_crc(frame)) {
            // The ACK's write result is ignored. Because ll_write clears rxBuffer, any bytes that
            // arrived after this frame are discarded.
            ll_write_byte(kFrameAck, m_timings.ackWriteMs);
            return true;
        }
        qWarning() << "is_valid_packet_buffered: CRC mismatch, packet dropped";
        frame.clear();
        return false;
    }
}

// The payload is frame bytes 3 up to LEN-3; for LEN 7 that is index 3 alone.
bool DesktopToEsp32Transport::prot_read_packet(std::vector<uint8_t>& buffer, uint32_t timeout_ms)
{
    std::vector<uint8_t> frame;
    if (!is_valid_packet_buffered(frame, static_cast<int>(timeout_ms)))
        return false;
    if (frame.size() < 4) {
        qWarning() << "prot_read_packet: buffer too small" << frame.size();
        return false;
    }
    const int len = frameLen(frame);
    if (len < kMinLen) {
        qWarning() << "prot_read_packet: invalid LEN field" << len;
        return false;
    }
    if (static_cast<int>(frame.size()) < len - 3) {
        qWarning() << "prot_read_packet: buffer size" << frame.size() << "< expected" << len - 3;
        return false;
    }
    buffer.assign(frame.begin() + 3, frame.begin() + (len - 3));
    return true;
}

// Sends the frame and waits for an ACK; if none arrives, the same frame is sent once more. The
// device can therefore receive it twice when only the ACK was lost.
bool DesktopToEsp32Transport::prot_write_packet(std::vector<uint8_t>& buffer, uint32_t timeout_ms)
{
    if (buffer.size() > kMaxFramePayload) {
        qWarning() << "prot_write_packet: payload of" << buffer.size() << "bytes does not fit one frame (max"
                   << kMaxFramePayload << "bytes)";
        return false;
    }
    std::vector<uint8_t> frame = buildFrame(buffer);
    if (ll_write(frame, timeout_ms) != kNoError) {
        qWarning() << "prot_write_packet: ll_write failed";
        return false;
    }
    if (readAck(timeout_ms))
        return true;
    if (ll_write(frame, timeout_ms) != kNoError) {
        qWarning() << "prot_write_packet: ll_write failed on retry";
        return false;
    }
    if (readAck(timeout_ms))
        return true;
    qWarning() << "prot_write_packet: ACK not received after retry";
    return false;
}

// Reads exactly length raw bytes, with no framing or ACK; timeout_ms applies to each byte, not to
// the whole read.
bool DesktopToEsp32Transport::prot_read_stream(std::vector<uint8_t>& buffer, uint16_t length, uint32_t timeout_ms)
{
    buffer.clear();
    buffer.reserve(length);
    while (buffer.size() < length) {
        uint8_t byte = 0;
        if (ll_read(byte, timeout_ms) != kNoError) {
            qWarning() << "prot_read_stream: ll_read failed, received" << buffer.size() << "of" << length << "bytes";
            return false;
        }
        buffer.push_back(byte);
    }
    return true;
}

// Sends buffer as is, unframed and without waiting for an ACK.
bool DesktopToEsp32Transport::prot_write_stream(std::vector<uint8_t>& buffer, uint32_t timeout_ms)
{
    if (ll_write(buffer, timeout_ms) == kNoError)
        return true;
    qWarning() << "prot_write_stream: ll_write failed, size" << buffer.size();
    return false;
}

// Each piece of up to 2048 bytes goes out as its own acknowledged packet; 5000 bytes go as 2048,
// 2048 and 904. Empty data sends nothing and succeeds.
bool DesktopToEsp32Transport::prot_write_chunk(const std::vector<uint8_t>& data, uint32_t timeout_ms)
{
    for (size_t offset = 0; offset < data.size(); offset += kChunkPayload) {
        const size_t size = std::min(kChunkPayload, data.size() - offset);
        std::vector<uint8_t> piece(data.begin() + static_cast<std::ptrdiff_t>(offset),
                                   data.begin() + static_cast<std::ptrdiff_t>(offset + size));
        if (!prot_write_packet(piece, timeout_ms)) {
            qWarning() << "prot_write_chunk: write failed at offset" << offset << "chunk size" << size;
            return false;
        }
    }
    return true;
}

// Gathers packets until size bytes have arrived, waiting up to the full timeout_ms for each
// packet. Bytes beyond size in the last packet are dropped, and an empty packet aborts the read.
bool DesktopToEsp32Transport::prot_read_chunk(std::vector<uint8_t>& buffer, uint32_t size, uint32_t timeout_ms)
{
    buffer.clear();
    if (size == 0)
        return true;
    buffer.reserve(size);
    while (buffer.size() < size) {
        std::vector<uint8_t> payload;
        if (!prot_read_packet(payload, timeout_ms)) {
            qWarning() << "prot_read_chunk: read failed, received" << buffer.size() << "of" << size << "bytes";
            return false;
        }
        if (payload.empty()) {
            qWarning() << "prot_read_chunk: empty chunk at offset" << buffer.size();
            return false;
        }
        const size_t take = std::min<size_t>(payload.size(), size - buffer.size());
        buffer.insert(buffer.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(take));
    }
    return true;
}

// Makes up to five reads of waitPacketMs each, 2500 ms with the default timings; a CRC mismatch
// counts as one failed attempt.
bool DesktopToEsp32Transport::prot_wait_packet(std::vector<uint8_t>& buffer)
{
    constexpr int kAttempts = 5;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (prot_read_packet(buffer, m_timings.waitPacketMs))
            return true;
    }
    qWarning() << "prot_wait_packet: no valid packet after" << kAttempts << "attempts";
    return false;
}

// The request is CMD_WRITE_FILE, the serialized name and a big-endian 16-bit size, hence the 65535
// limit. The device must answer OVIX_OK before any data is sent, and again after all chunks.
bool DesktopToEsp32Transport::prot_write_file(const QString& name, const std::vector<uint8_t>& data)
{
    if (data.size() > 65535) {
        qWarning() << "prot_write_file: file too large" << data.size() << "(max 65535 bytes)";
        return false;
    }
    std::vector<uint8_t> request{CMD_WRITE_FILE};
    if (!serializeQString(name, request)) {
        qWarning() << "prot_write_file: file name too long" << name.toUtf8().size() << "(max 253 bytes)";
        return false;
    }
    request.push_back(static_cast<uint8_t>(data.size() >> 8));
    request.push_back(static_cast<uint8_t>(data.size() & 0xFF));
    if (!prot_write_packet(request, m_timings.fileInitMs)) {
        qWarning() << "prot_write_file: failed send init command";
        return false;
    }
    std::vector<uint8_t> status;
    if (!prot_read_packet(status, m_timings.fileStatusMs)) {
        qWarning() << "prot_write_file: no status from OVIX";
        return false;
    }
    if (status.empty()) {
        qWarning() << "prot_write_file: empty status response";
        return false;
    }
    if (status[0] != OVIX_OK) {
        qWarning() << "prot_write_file: bad status" << status[0];
        return false;
    }
    qInfo() << "[SUCCESS] Command write file ack";
    if (!prot_write_chunk(data, m_timings.fileChunkMs)) {
        qWarning() << "prot_write_file: write chunk failed";
        return false;
    }
    std::vector<uint8_t> result;
    if (!prot_read_packet(result, m_timings.fileResultMs)) {
        qWarning() << "prot_write_file: no write result from OVIX";
        return false;
    }
    if (result.empty() || result[0] != OVIX_OK) {
        qWarning() << "prot_write_file: write failed, status" << (result.empty() ? -1 : static_cast<int>(result[0]));
        return false;
    }
    qInfo().noquote() << "[SUCCESS] Write file: " + name;
    return true;
}

// Runs a fixed script against firmware that answers each step. scratch only receives the read
// results; they are never compared with the values named in the step texts. The run stops at the
// first failing step.
bool DesktopToEsp32Transport::prot_transport_test()
{
    qInfo() << "=== prot_transport_test START ===";
    struct Step
    {
        const char* text;
        std::function<bool()> run;
    };
    std::vector<uint8_t> scratch;
    const std::vector<Step> steps = {
        {"write_packet {0x55}",
         [&] {
             std::vector<uint8_t> p{0x55};
             return prot_write_packet(p, 500);
         }},
        {"read_packet (expect 0xA8)", [&] { return prot_read_packet(scratch, 2000); }},
        {"write_packet {0xA5}",
         [&] {
             std::vector<uint8_t> p{0xA5};
             return prot_write_packet(p, 500);
         }},
        {"write_stream 2048 bytes",
         [&] {
             std::vector<uint8_t> s(2048, 0xCC);
             return prot_write_stream(s, 2000);
         }},
        {"read_packet (expect 0xAB)", [&] { return prot_read_packet(scratch, 2000); }},
        {"read_stream 2048 bytes", [&] { return prot_read_stream(scratch, 2048, 5500); }},
        {"write_stream 10000 bytes (ESP32 reset trigger)",
         [&] {
             std::vector<uint8_t> s(10000, 0xAA);
             return prot_write_stream(s, 2000);
         }},
    };
    bool passed = true;
    for (size_t i = 0; i < steps.size(); ++i) {
        const qint64 start = QDateTime::currentMSecsSinceEpoch();
        const bool ok = steps[i].run();
        const qint64 duration = QDateTime::currentMSecsSinceEpoch() - start;
        qInfo() << (ok ? "[OK]" : "[FAIL]") << steps[i].text << duration << "ms";
        if (i + 1 == steps.size())
            break; // the reset trigger's outcome is only logged
        if (!ok) {
            passed = false;
            break;
        }
    }
    qInfo() << "=== prot_transport_test END ===";
    return passed;
}

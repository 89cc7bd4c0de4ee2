// Boot-loader serial link: port handling, raw transfer, the SLIP frame reader and the packet codec.
#include "flasher/core.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QSerialPort>

namespace {

constexpr uint8_t SLIP_END = 0xC0;
constexpr uint8_t SLIP_ESC = 0xDB;
constexpr uint8_t SLIP_ESC_END = 0xDC;
constexpr uint8_t SLIP_ESC_ESC = 0xDD;

// Process-wide switch read by isDiagEnabled. Being atomic, it can be flipped from another thread
// while a transfer runs, and it applies to every EspToolQt at once.
std::atomic<bool> g_esp_diag_enabled{false};

// Milliseconds left before `deadline` ms have passed on `timer`.
qint64 remainingMs(const QElapsedTimer& timer, qint64 deadline)
{
    // Goes to zero or below once the deadline has passed, and callers stop on that.
    return deadline - timer.elapsed();
}

} // namespace

bool EspToolQt::openPort()
{
    if (!serialPort)
        return false;
    // Clearing first means an error left over from an earlier session is not reported after a
    // successful open.
    serialPort->clearError();
    if (!serialPort->open(QIODevice::ReadWrite)) {
        qInfo() << "[ERROR] Can't open serial port:" << serialErrorString();
        return false;
    }
    return true;
}

bool EspToolQt::openPort(QString portName, int baudRate)
{
    // The rate is set before the name and the open, so the port opens at that rate.
    if (serialPort)
        serialPort->setBaudRate(baudRate, QSerialPort::AllDirections);
    setPortName(portName);
    return openPort();
}

bool EspToolQt::openPort(QString portName)
{
    setPortName(portName);
    return openPort();
}

void EspToolQt::setPortName(QString portName)
{
    if (serialPort)
        serialPort->setPortName(portName);
}

void EspToolQt::closePort()
{
    if (!serialPort)
        return;
    serialPort->close();
    // Any close, including one from failPort, marks the target as no longer connected.
    m_targetInfo.connected = false;
}

bool EspToolQt::hasSerialError() const
{
    if (!serialPort)
        return true;
    const auto error = serialPort->error();
    // A timeout is left out because the waitFor calls below set it whenever they merely run out of
    // time. A missing port counts as an error.
    return error != QSerialPort::NoError && error != QSerialPort::TimeoutError;
}

bool EspToolQt::isSerialUsable() const
{
    return serialPort && serialPort->isOpen() && !hasSerialError();
}

QString EspToolQt::serialErrorString() const
{
    if (!serialPort)
        return QStringLiteral("Serial port is not initialized");
    return serialPort->errorString();
}

qint32 EspToolQt::portBaudRate() const
{
    return serialPort ? serialPort->baudRate() : 0;
}

// Every failing path in this file goes through here. After a failure the port is closed, so the
// next call stops at its usable check.
void EspToolQt::failPort(const char* message)
{
    qInfo() << message << serialErrorString();
    closePort();
}

bool EspToolQt::serialWrite(std::vector<uint8_t> data, int timeoutMs)
{
    if (!isSerialUsable()) {
        failPort("[ERROR] Serial port is not usable before write:");
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    // Discarding buffered input before a command keeps a leftover reply from an earlier exchange
    // from being read as the answer to this one.
    serialPort->clear(QSerialPort::AllDirections);
    const qint64 written =
        serialPort->write(reinterpret_cast<const char*>(data.data()), static_cast<qint64>(data.size()));
    if (written != static_cast<qint64>(data.size())) {
        failPort("[ERROR] Serial write failed:");
        return false;
    }
    timeoutMs = this->timeoutMs(timeoutMs);
    // Waits in slices of the remaining time until the output buffer is drained, the deadline
    // passes or the port breaks.
    while (serialPort->bytesToWrite() > 0) {
        const qint64 left = remainingMs(timer, timeoutMs);
        if (left <= 0)
            break;
        serialPort->waitForBytesWritten(static_cast<int>(left));
        if (!isSerialUsable())
            break;
    }
    if (serialPort->bytesToWrite() == 0)
        return true;
    // Bytes still pending on a working port mean a plain timeout: the call returns false, but the
    // port stays open.
    if (isSerialUsable())
        return false;
    failPort("[ERROR] Serial write wait failed:");
    return false;
}

std::vector<uint8_t> EspToolQt::serialRead(int timeoutMs)
{
    std::vector<uint8_t> collected;
    if (!isSerialUsable()) {
        failPort("[ERROR] Serial port is not usable before read:");
        return collected;
    }
    timeoutMs = this->timeoutMs(timeoutMs);
    QElapsedTimer timer;
    timer.start();
    // Polls in 5 ms steps. With nothing received it waits out the whole timeout, but once data has
    // arrived the first empty poll ends the read, so a reply counts as complete at a gap of about
    // 5 ms.
    for (;;) {
        if (remainingMs(timer, timeoutMs) <= 0 || abortRequested.load())
            return collected;
        // A false result usually means only that the wait ran out; the port is failed only when it
        // has also become unusable.
        if (!serialPort->waitForReadyRead(5) && !isSerialUsable()) {
            failPort("[ERROR] Serial read wait failed:");
            return collected;
        }
        const QByteArray chunk = serialPort->readAll();
        if (!isSerialUsable()) {
            failPort("[ERROR] Serial read failed:");
            return collected;
        }
        if (chunk.isEmpty() && !collected.empty())
            return collected;
        collected.insert(collected.end(), chunk.begin(), chunk.end());
    }
}

std::vector<uint8_t> EspToolQt::serialReadOneFrame(int timeoutMs)
{
    if (!isSerialUsable()) {
        failPort("[ERROR] Serial port is not usable before frame read:");
        return {};
    }
    timeoutMs = this->timeoutMs(timeoutMs);
    QElapsedTimer timer;
    timer.start();
    bool inFrame = false;
    bool escape = false;
    std::vector<uint8_t> frame;
    for (;;) {
        if (remainingMs(timer, timeoutMs) <= 0 || abortRequested.load())
            return {};
        if (!serialPort->waitForReadyRead(1) && !isSerialUsable()) {
            failPort("[ERROR] Serial frame wait failed:");
            return {};
        }
        for (;;) {
            if (remainingMs(timer, timeoutMs) <= 0)
                break;
            if (abortRequested.load())
                return {};
            char byte = 0;
            // Reads one byte at a time, so bytes after the closing END stay buffered for the next
            // frame read.
            const qint64 got = serialPort->read(&byte, 1);
            if (!isSerialUsable()) {
                failPort("[ERROR] Serial frame read failed:");
                return {};
            }
            if (got != 1)
                break;
            const auto b = static_cast<uint8_t>(byte);
            // Bytes before the first END are dropped, so a frame is only taken from its start.
            if (!inFrame) {
                inFrame = b == SLIP_END;
                continue;
            }
            // Example: C0 01 DB DC 02 C0 yields the frame 01 C0 02.
            if (b == SLIP_END)
                return frame;
            if (b == SLIP_ESC) {
                escape = true;
            } else if (escape) {
                // An escape followed by anything else drops that byte and goes on.
                if (b == SLIP_ESC_END)
                    frame.push_back(SLIP_END);
                else if (b == SLIP_ESC_ESC)
                    frame.push_back(SLIP_ESC);
                escape = false;
            } else {
                frame.push_back(b);
            }
        }
    }
}

std::vector<uint8_t> EspToolQt::slip_raw_encode(std::vector<uint8_t>& data)
{
    std::vector<uint8_t> frame;
    frame.reserve(data.size() + data.size() / 8 + 2);
    frame.push_back(SLIP_END);
    for (uint8_t b : data) {
        if (b == SLIP_END) {
            frame.push_back(SLIP_ESC);
            frame.push_back(SLIP_ESC_END);
        } else if (b == SLIP_ESC) {
            frame.push_back(SLIP_ESC);
            frame.push_back(SLIP_ESC_ESC);
        } else {
            frame.push_back(b);
        }
    }
    frame.push_back(SLIP_END);
    return frame;
}

std::vector<uint8_t> EspToolQt::slip_encode(uint8_t command, std::vector<uint8_t> data, uint32_t checksum)
{
    std::vector<uint8_t> packet;
    packet.reserve(8 + data.size());
    // Requests start with 0x00, and slip_parse accepts only replies starting with 0x01. The byte
    // is followed by the command, the data length as two bytes (low byte first), the 32-bit
    // checksum and the data.
    packet.push_back(0x00);
    packet.push_back(command);
    packet.push_back(static_cast<uint8_t>(data.size() & 0xFF));
    packet.push_back(static_cast<uint8_t>((data.size() >> 8) & 0xFF));
    appendU32(&packet, checksum);
    appendVec(packet, data);
    return slip_raw_encode(packet);
}

SlipResponse EspToolQt::slip_parse(std::vector<uint8_t> frame)
{
    // A frame too short for the 8-byte header, one that is not a reply, or one whose length field
    // disagrees with its real size yields a default response.
    if (frame.size() < 8 || frame[0] != 0x01)
        return {};
    const size_t size = static_cast<size_t>(frame[2]) | (static_cast<size_t>(frame[3]) << 8);
    if (frame.size() != 8 + size)
        return {};
    SlipResponse response;
    response.valid = true;
    response.command = frame[1];
    // Example: 01 08 02 00 78 56 34 12 AA BB gives command 0x08, value 0x12345678 and data AA BB.
    response.value = static_cast<uint32_t>(frame[4]) | (static_cast<uint32_t>(frame[5]) << 8)
                     | (static_cast<uint32_t>(frame[6]) << 16) | (static_cast<uint32_t>(frame[7]) << 24);
    response.data.assign(frame.begin() + 8, frame.end());
    return response;
}

bool EspToolQt::slip_raw_send(std::vector<uint8_t>& data, int timeoutMs)
{
    // Frames the bytes without any command header, as readFlash does for its acknowledgements.
    return serialWrite(slip_raw_encode(data), timeoutMs);
}

void EspToolQt::setDiagEnabled(bool enabled)
{
    g_esp_diag_enabled.exchange(enabled);
}

bool EspToolQt::isDiagEnabled()
{
    return g_esp_diag_enabled.load();
}

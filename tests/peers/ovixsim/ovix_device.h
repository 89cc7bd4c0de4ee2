#pragma once

// Simulated OVIX device on the far end of a pseudo-terminal.
//
// The device runs on its own thread and speaks the OVIX frame format with a codec of its own
// (table-driven CRC-16/XMODEM): it acknowledges every good frame with 0xAA, stays silent on a
// bad length, end marker or checksum, and after each frame it sends waits for the host's 0xAA.
//
// Usage:
//   ovixsim::OvixDevice device;
//   device.start();                               // opens the pty, starts the device thread
//   transport.serialPort->setPortName(QString::fromStdString(device.portPath()));
//   device.setHandler(0x50, [](ovixsim::DeviceLink& link, const ovixsim::Bytes& request) {
//       link.sendFrame({0xA9});                   // answer a command
//   });
//
// Handlers run on the device thread, one request at a time, and talk to the host through
// DeviceLink. Built-in handlers: ping (0x22), write file (0x62) and the transport self-test
// (0x55); setHandler replaces them. Requests without a handler are acknowledged and recorded.
// Faults (acknowledgement scripts, malformed frames, silence, vanishing) are set from the test
// thread at any time.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ovixsim {

using Bytes = std::vector<uint8_t>;

uint16_t crc16Xmodem(const uint8_t* data, size_t size);
// [0xA5][LEN hi][LEN lo][payload][0xA6][CRC hi][CRC lo]
Bytes encodeFrame(const Bytes& payload);

// Byte-wise receiver of frames.
class FrameDecoder
{
public:
    enum class Event { None, Frame, Skipped, BadLength, BadEnd, BadCrc };
    Event push(uint8_t byte);
    const Bytes& payload() const { return m_payload; }

private:
    Bytes m_frame;
    Bytes m_payload;
};

// A pseudo-terminal pair in raw mode. The slave handle stays open for the pair's lifetime,
// so the device end sees no I/O errors while the host has the port closed.
class PseudoTerminal
{
public:
    PseudoTerminal() = default;
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool open(std::string* error = nullptr);
    int masterFd() const { return m_master; }
    const std::string& slavePath() const { return m_slavePath; }
    void closeMaster();
    void close();

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
};

// Shapes of frames the device sends, to exercise the host's receiver.
enum class FrameShape { Good, BadCrc, BadEnd, Len5, Len4097 };

class OvixDevice;

// Link operations for command handlers; valid on the device thread only.
class DeviceLink
{
public:
    explicit DeviceLink(OvixDevice& device) : m_device(device) {}
    // Sends a frame and waits for the host's 0xAA; false when none came.
    bool sendFrame(const Bytes& payload, FrameShape shape = FrameShape::Good);
    void sendRaw(const Bytes& bytes);
    bool readRaw(Bytes& out, size_t count, int timeoutMs);
    // Receives the next good frame (acknowledged as the ack script says).
    bool readFrame(Bytes& payload, int timeoutMs);
    void sendSimpleStatus(uint8_t type, const std::string& text);

private:
    OvixDevice& m_device;
};

using CommandHandler = std::function<void(DeviceLink& link, const Bytes& request)>;

struct DeviceStats
{
    int framesReceived = 0;  // good frames
    int duplicateFrames = 0; // good frames equal to the frame before them
    int rejectedFrames = 0;  // bad length, end marker or checksum
    int acksSent = 0;
    int framesSent = 0;
    int acksReceived = 0; // host acknowledgements of frames the device sent
    int pings = 0;
    size_t resetTriggerBytes = 0;
    bool transportTestDone = false;
};

class OvixDevice
{
public:
    OvixDevice();
    ~OvixDevice();
    OvixDevice(const OvixDevice&) = delete;
    OvixDevice& operator=(const OvixDevice&) = delete;

    bool start(std::string* error = nullptr);
    void stop();
    // The pty path the host opens (/dev/pts/N).
    std::string portPath() const { return m_pty.slavePath(); }

    void setHandler(uint8_t command, CommandHandler handler);
    // Replies to a command with these frames in order.
    void setReplies(uint8_t command, std::vector<Bytes> frames);

    // --- faults ---
    // For the next good frames in order: the bytes sent instead of the single 0xAA
    // (empty: no answer). Afterwards the device acknowledges normally again.
    void scriptAcks(std::vector<Bytes> perFrame);
    // Queues a frame to send unasked, in the given shape, after the bytes in garbage.
    void queueFrame(const Bytes& payload, FrameShape shape = FrameShape::Good, const Bytes& garbage = {});
    void queueRaw(const Bytes& bytes);
    // Sends every frame byte by byte with a short pause in between.
    void setSplitWrites(bool split);
    // Ignores everything: no acknowledgements, no answers.
    void setSilent(bool silent);
    // Closes the device end after this many more good frames (0: now).
    void vanishAfterFrames(int frames);
    // Text that the ESP ROM boot loader prints; written at once (call it while the device thread
    // is idle), so the host finds it when it opens the port.
    void sendBootBanner(const std::string& text);
    // Answers pings from the n-th one on (1: every ping).
    void setPingAnswerFrom(int n);
    // Status byte of the write-file request answer and of its result.
    void setWriteFileStatus(uint8_t requestStatus, uint8_t resultStatus);

    // --- observation ---
    DeviceStats stats() const;
    std::vector<Bytes> receivedPayloads() const;
    std::map<std::string, Bytes> files() const;
    // Waits until the device has taken this many good frames.
    bool waitForFrames(int count, int timeoutMs) const;

private:
    friend class DeviceLink;
    void run();
    void serveOneRequest(const Bytes& request);
    void installDefaultHandlers();
    void writeAll(const Bytes& bytes);
    bool readByte(uint8_t& byte, int timeoutMs);
    bool receiveFrame(Bytes& payload, int timeoutMs);
    void acknowledge(const Bytes& payload);
    bool sendFrameNow(const Bytes& payload, FrameShape shape, const Bytes& garbage);
    bool vanishing();

    PseudoTerminal m_pty;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_running = false;

    std::map<uint8_t, CommandHandler> m_handlers;
    std::deque<Bytes> m_ackScript;
    struct Outgoing
    {
        Bytes bytes;
        bool raw = false;
        FrameShape shape = FrameShape::Good;
        Bytes garbage;
    };
    std::deque<Outgoing> m_outgoing;
    bool m_split = false;
    bool m_silent = false;
    int m_vanishAfter = -1;
    int m_pingAnswerFrom = 1;
    uint8_t m_fileRequestStatus = 0xA9;
    uint8_t m_fileResultStatus = 0xA9;
    int m_ackTimeoutMs = 1000;

    DeviceStats m_stats;
    std::vector<Bytes> m_received;
    std::map<std::string, Bytes> m_files;
    FrameDecoder m_decoder;
};

} // namespace ovixsim

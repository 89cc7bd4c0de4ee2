/*
 * Simulates a serial peer on the master side of a pseudo-terminal. It encodes and decodes frames
 * carrying a CRC-16/XMODEM checksum, and runs a device thread that alternates between sending
 * queued outgoing items and reading one incoming frame, which it hands to a per-command handler.
 * Good incoming frames are acknowledged, or answered as the ack script says, before any handler
 * sees them, and each good frame the device sends waits for the host's 0xAA. Test-thread setters
 * and observers share state with the device thread through one mutex, and a condition variable is
 * signalled each time a good frame is counted. start must come first, and stop joins the thread
 * before it closes the pty.
 */
#include "ovix_device.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace ovixsim {

namespace {
using Clock = std::chrono::steady_clock;

// Lookup table for MSB-first CRC-16 with polynomial 0x1021. Entry i is the CRC of byte i fed into
// a zero register, so crc16Xmodem handles a whole byte per step instead of eight single-bit
// shifts.
struct CrcTable
{
    uint16_t entries[256];
    CrcTable()
    {
        for (int i = 0; i < 256; ++i) {
            // Put the byte in the high 8 bits, then shift eight times, xoring in the polynomial
            // whenever a 1 falls out of bit 15.
            uint16_t v = static_cast<uint16_t>(i << 8);
            for (int k = 0; k < 8; ++k)
                v = (v & 0x8000) ? static_cast<uint16_t>((v << 1) ^ 0x1021) : static_cast<uint16_t>(v << 1);
            entries[i] = v;
        }
    }
};

// Returns the milliseconds left until the deadline, clamped at zero, so that readByte gets an
// immediate timeout check instead of a negative value once the deadline has passed.
int msLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}
} // namespace

uint16_t crc16Xmodem(const uint8_t* data, size_t size)
{
    // Built once, on first use; initialization of a function-local static is thread-safe since
    // C++11.
    static const CrcTable table;
    // The initial value is 0 and there is no final xor, so empty input yields 0.
    uint16_t crc = 0;
    for (size_t i = 0; i < size; ++i)
        crc = static_cast<uint16_t>((crc << 8) ^ table.entries[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

Bytes encodeFrame(const Bytes& payload)
{
    // LEN counts the whole frame: 3 header bytes, the payload, the end marker and 2 CRC bytes. For
    // example, a 1-byte payload gives LEN 7 and a 7-byte frame.
    const size_t len = payload.size() + 6;
    Bytes out(3 + payload.size());
    out[0] = 0xA5;
    out[1] = static_cast<uint8_t>(len >> 8);
    out[2] = static_cast<uint8_t>(len);
    std::copy(payload.begin(), payload.end(), out.begin() + 3);
    out.push_back(0xA6);
    // The CRC covers everything from the 0xA5 start byte through the 0xA6 end marker, which is the
    // same span FrameDecoder::push checks.
    const uint16_t crc = crc16Xmodem(out.data(), out.size());
    out.push_back(static_cast<uint8_t>(crc >> 8));
    out.push_back(static_cast<uint8_t>(crc));
    return out;
}

FrameDecoder::Event FrameDecoder::push(uint8_t byte)
{
    // Between frames, any byte other than the start marker is discarded; this is how leading
    // garbage or banner text is skipped.
    if (m_frame.empty() && byte != 0xA5)
        return Event::Skipped;
    m_frame.push_back(byte);
    if (m_frame.size() < 4)
        return Event::None;
    const size_t len = (static_cast<size_t>(m_frame[1]) << 8) | m_frame[2];
    // The accepted LEN is 6..4096, and 6 means an empty payload. An out-of-range length, such as
    // the LEN 5 or 4097 that sendFrameNow can produce, drops the partial frame. The bytes that
    // follow are then skipped until another 0xA5 arrives.
    if (len < 6 || len > 4096) {
        m_frame.clear();
        return Event::BadLength;
    }
    if (m_frame.size() < len)
        return Event::None;
    Bytes frame;
    // Swapping empties m_frame, so the decoder is ready for the next frame whatever the end-marker
    // and CRC checks below decide.
    frame.swap(m_frame);
    // The end marker sits 3 bytes from the end, just before the two CRC bytes.
    if (frame[len - 3] != 0xA6)
        return Event::BadEnd;
    const uint16_t crc = crc16Xmodem(frame.data(), len - 2);
    if (frame[len - 2] != (crc >> 8) || frame[len - 1] != (crc & 0xFF))
        return Event::BadCrc;
    // The payload is bytes 3 through len-4, which excludes the header, the end marker and the CRC.
    m_payload.assign(frame.begin() + 3, frame.begin() + static_cast<long>(len - 3));
    return Event::Frame;
}

PseudoTerminal::~PseudoTerminal()
{
    close();
}

bool PseudoTerminal::open(std::string* error)
{
    char name[128] = {};
    // openpty takes no length for name, so the buffer is made generous.
    if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
        if (error)
            *error = std::string("openpty: ") + std::strerror(errno);
        return false;
    }
    // Raw mode on the slave makes the line discipline pass every byte through unchanged, with no
    // echo or translation. The master is made non-blocking so that readByte and writeAll can wait
    // with poll and honour timeouts.
    termios tio{};
    ::tcgetattr(m_slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(m_slave, TCSANOW, &tio);
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    m_slavePath = name;
    return true;
}

void PseudoTerminal::closeMaster()
{
    if (m_master >= 0)
        ::close(m_master);
    // Resetting to -1 makes repeated calls no-ops. It is also the value that writeAll, readByte
    // and run test to detect that the device end is gone.
    m_master = -1;
}

void PseudoTerminal::close()
{
    closeMaster();
    if (m_slave >= 0)
        ::close(m_slave);
    m_slave = -1;
}

// ---------------------------------------------------------------- DeviceLink

bool DeviceLink::sendFrame(const Bytes& payload, FrameShape shape)
{
    // Sends with no leading garbage, then blocks until the host's 0xAA arrives or the ack timeout
    // expires.
    return m_device.sendFrameNow(payload, shape, {});
}

void DeviceLink::sendRaw(const Bytes& bytes)
{
    m_device.writeAll(bytes);
}

bool DeviceLink::readRaw(Bytes& out, size_t count, int timeoutMs)
{
    out.clear();
    // There is one deadline for the whole read, so all count bytes must arrive within timeoutMs in
    // total, not per byte. On timeout, out keeps the bytes read so far.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < count) {
        uint8_t b = 0;
        if (!m_device.readByte(b, msLeft(deadline)))
            return false;
        out.push_back(b);
    }
    return true;
}

bool DeviceLink::readFrame(Bytes& payload, int timeoutMs)
{
    // Goes through the same acknowledge path as requests, so ack scripts and the vanish counter
    // also apply to data frames read inside a handler.
    return m_device.receiveFrame(payload, timeoutMs);
}

void DeviceLink::sendSimpleStatus(uint8_t type, const std::string& text)
{
    // The payload is 0x85, the type, one length byte taken from the text size, then the text
    // itself.
    Bytes p{0x85, type, static_cast<uint8_t>(text.size())};
    p.insert(p.end(), text.begin(), text.end());
    sendFrame(p);
}

// ---------------------------------------------------------------- OvixDevice

OvixDevice::OvixDevice()
{
    // The built-ins are installed without the lock because no device thread exists yet; setHandler
    // later replaces them by command byte.
    installDefaultHandlers();
}

OvixDevice::~OvixDevice()
{
    stop();
}

bool OvixDevice::start(std::string* error)
{
    if (!m_pty.open(error))
        return false;
    // Set before the thread starts, so run does not exit on its first check.
    m_running = true;
    m_thread = std::thread([this] { run(); });
    return true;
}

void OvixDevice::stop()
{
    {
        // Cleared under the lock because run and readByte read it there. Because readByte checks
        // it, a waiting read returns within one 20 ms poll slice, so join need not wait out a full
        // timeout.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
    }
    if (m_thread.joinable())
        m_thread.join();
    // The pty closes only after the thread has joined, so the device thread never uses a closed
    // descriptor.
    m_pty.close();
}

void OvixDevice::setHandler(uint8_t command, CommandHandler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handlers[command] = std::move(handler);
}

void OvixDevice::setReplies(uint8_t command, std::vector<Bytes> frames)
{
    // The frames are captured by value. Each reply waits for its own ack, and a missing ack does
    // not stop the remaining replies from being sent.
    setHandler(command, [frames](DeviceLink& link, const Bytes&) {
        for (const Bytes& f : frames)
            link.sendFrame(f);
    });
}

void OvixDevice::scriptAcks(std::vector<Bytes> perFrame)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Replaces any unconsumed part of the previous script rather than appending to it.
    m_ackScript.assign(perFrame.begin(), perFrame.end());
}

void OvixDevice::queueFrame(const Bytes& payload, FrameShape shape, const Bytes& garbage)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // run sends queued items in FIFO order between requests, never while a handler is running.
    m_outgoing.push_back({payload, false, shape, garbage});
}

void OvixDevice::queueRaw(const Bytes& bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_outgoing.push_back({bytes, true, FrameShape::Good, {}});
}

void OvixDevice::setSplitWrites(bool split)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_split = split;
}

void OvixDevice::setSilent(bool silent)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_silent = silent;
}

void OvixDevice::vanishAfterFrames(int frames)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The count is relative to the frames already received. For example, with framesReceived at 3
    // and frames 2, the limit is 5: the 4th frame is acknowledged, and the 5th closes the master
    // without an ack. With 0, the close happens at the next good frame, because the check runs
    // only in acknowledge.
    m_vanishAfter = m_stats.framesReceived + frames;
}

void OvixDevice::sendBootBanner(const std::string& text)
{
    // Written straight from the calling thread, unframed and with no ack wait.
    writeAll(Bytes(text.begin(), text.end()));
}

void OvixDevice::setPingAnswerFrom(int n)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pingAnswerFrom = n;
}

void OvixDevice::setWriteFileStatus(uint8_t requestStatus, uint8_t resultStatus)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fileRequestStatus = requestStatus;
    m_fileResultStatus = resultStatus;
}

DeviceStats OvixDevice::stats() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Copied under the lock, so the test thread gets a consistent snapshot.
    return m_stats;
}

std::vector<Bytes> OvixDevice::receivedPayloads() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

std::map<std::string, Bytes> OvixDevice::files() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_files;
}

bool OvixDevice::waitForFrames(int count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate form copes with spurious wakeups, and acknowledge notifies after each good
    // frame. Returns false if the count is not reached in time.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_stats.framesReceived >= count; });
}

void OvixDevice::writeAll(const Bytes& bytes)
{
    bool split;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The split flag is read once, so a change made mid-write takes effect on the next call.
        split = m_split;
    }
    size_t done = 0;
    // Stops as soon as the master has been closed by a vanish, and the remaining bytes are
    // dropped.
    while (done < bytes.size() && m_pty.masterFd() >= 0) {
        // Split mode writes one byte per call with a 300 µs pause, so the host sees the data
        // arrive in fragments.
        const size_t piece = split ? 1 : bytes.size() - done;
        const ssize_t n = ::write(m_pty.masterFd(), bytes.data() + done, piece);
        if (n > 0) {
            done += static_cast<size_t>(n);
            if (split)
                std::this_thread::sleep_for(std::chrono::microseconds(300));
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            // Any other write error abandons the remaining bytes without reporting it.
            return;
        } else {
            // On EAGAIN, EINTR or a zero-length write, waits up to 10 ms for room before retrying.
            pollfd p{m_pty.masterFd(), POLLOUT, 0};
            ::poll(&p, 1, 10);
        }
    }
}

bool OvixDevice::readByte(uint8_t& byte, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (m_pty.masterFd() < 0)
            return false;
        // The master is non-blocking, so read returns at once with EAGAIN when nothing is
        // buffered.
        const ssize_t n = ::read(m_pty.masterFd(), &byte, 1);
        if (n == 1)
            return true;
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        {
            // Checked only after a read has failed, so buffered bytes are still delivered after
            // stop, but a waiting read ends within one poll slice.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_running)
                return false;
        }
        const int left = msLeft(deadline);
        if (left <= 0)
            return false;
        // Polls in slices of at most 20 ms, so the m_running check above runs regularly even
        // during long timeouts.
        pollfd p{m_pty.masterFd(), POLLIN, 0};
        ::poll(&p, 1, std::min(left, 20));
    }
}

bool OvixDevice::vanishing()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A value of -1 disables vanishing.
    return m_vanishAfter >= 0 && m_stats.framesReceived >= m_vanishAfter;
}

void OvixDevice::acknowledge(const Bytes& payload)
{
    // The default answer is a single 0xAA. A scripted entry replaces it, and an empty entry means
    // nothing is written.
    Bytes answer{0xAA};
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stats.framesReceived++;
        // Only consecutive equal payloads count as duplicates, such as a frame resent after a lost
        // ack.
        if (!m_received.empty() && m_received.back() == payload)
            m_stats.duplicateFrames++;
        m_received.push_back(payload);
        if (!m_ackScript.empty()) {
            answer = m_ackScript.front();
            m_ackScript.pop_front();
        }
        // acksSent counts every answer equal to a plain 0xAA, including scripted ones.
        if (answer == Bytes{0xAA})
            m_stats.acksSent++;
    }
    // Notified outside the lock, so woken waiters do not immediately block on it.
    m_changed.notify_all();
    // Checked after counting, so the frame that reaches the limit is recorded but never
    // acknowledged.
    if (vanishing()) {
        m_pty.closeMaster();
        return;
    }
    writeAll(answer);
}

bool OvixDevice::receiveFrame(Bytes& payload, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        uint8_t b = 0;
        if (!readByte(b, msLeft(deadline)))
            return false;
        bool silent;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            silent = m_silent;
        }
        // Silent mode drops bytes before they reach the decoder. Nothing is acknowledged, and any
        // partly decoded frame stays buffered until silence ends.
        if (silent)
            continue;
        const FrameDecoder::Event event = m_decoder.push(b);
        if (event == FrameDecoder::Event::Frame) {
            payload = m_decoder.payload();
            acknowledge(payload);
            // After a vanish the payload is still filled in, but false is returned, so run does
            // not hand it to a handler.
            return m_pty.masterFd() >= 0;
        }
        // Bytes that yield Skipped or None are not counted; each bad frame counts once, at the
        // byte that exposes it.
        if (event == FrameDecoder::Event::BadLength || event == FrameDecoder::Event::BadEnd
            || event == FrameDecoder::Event::BadCrc) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stats.rejectedFrames++;
        }
    }
}

bool OvixDevice::sendFrameNow(const Bytes& payload, FrameShape shape, const Bytes& garbage)
{
    // The frame is built correctly and only then damaged, so every shape other than Good still
    // carries the real payload.
    Bytes frame = encodeFrame(payload);
    switch (shape) {
    case FrameShape::Good:
        break;
    case FrameShape::BadCrc:
        // Flips all bits of the low CRC byte.
        frame.back() ^= 0xFF;
        break;
    case FrameShape::BadEnd:
        // Overwrites the 0xA6 end marker.
        frame[frame.size() - 3] = 0x00;
        break;
    case FrameShape::Len5:
        // Sets LEN 5, one below the 6 that an empty payload needs.
        frame[1] = 0x00;
        frame[2] = 0x05;
        break;
    case FrameShape::Len4097:
        // Sets LEN 0x1001 = 4097, one above the 4096 maximum that the decoder accepts.
        frame[1] = 0x10;
        frame[2] = 0x01;
        break;
    }
    // The garbage bytes go ahead of the frame in the same write.
    Bytes bytes = garbage;
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    writeAll(bytes);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Counted for every shape, malformed ones included.
        m_stats.framesSent++;
    }
    // Malformed shapes are not waited on and always return false.
    if (shape != FrameShape::Good)
        return false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(m_ackTimeoutMs);
    uint8_t b = 0;
    // Bytes other than 0xAA are consumed and dropped until 0xAA arrives or m_ackTimeoutMs (1000
    // ms) expires.
    while (readByte(b, msLeft(deadline))) {
        if (b == 0xAA) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stats.acksReceived++;
            return true;
        }
    }
    return false;
}

void OvixDevice::serveOneRequest(const Bytes& request)
{
    CommandHandler handler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (request.empty())
            return;
        // The handler is copied under the lock and called outside it. This lets handlers call the
        // locking setters, and a concurrent setHandler cannot destroy the function while it runs.
        auto it = m_handlers.find(request[0]);
        if (it != m_handlers.end())
            handler = it->second;
    }
    // Requests without a handler were already acknowledged and recorded by receiveFrame, so
    // nothing more is sent.
    if (handler) {
        DeviceLink link(*this);
        handler(link, request);
    }
}

void OvixDevice::run()
{
    for (;;) {
        Outgoing next;
        bool haveNext = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_running)
                return;
            // Queued items take priority over reading, one per loop turn. Each Good frame waits
            // for its ack before the next turn.
            if (!m_outgoing.empty()) {
                next = m_outgoing.front();
                m_outgoing.pop_front();
                haveNext = true;
            }
        }
        // After a vanish, the thread idles here until stop.
        if (m_pty.masterFd() < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        if (haveNext) {
            if (next.raw)
                writeAll(next.bytes);
            else
                sendFrameNow(next.bytes, next.shape, next.garbage);
            continue;
        }
        Bytes request;
        // The short 20 ms timeout keeps the loop responsive to new queue items and to stop; a
        // partial frame stays in the decoder across calls.
        if (receiveFrame(request, 20))
            serveOneRequest(request);
    }
}

void OvixDevice::installDefaultHandlers()
{
    // Every ping is counted, but 0xA9 is sent only from the m_pingAnswerFrom-th ping on. For
    // example, with 3, pings 1 and 2 get no answer.
    m_handlers[0x22] = [this](DeviceLink& link, const Bytes&) {
        int count, from;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            count = ++m_stats.pings;
            from = m_pingAnswerFrom;
        }
        if (count >= from)
            link.sendFrame({0xA9});
    };

    // [0x62][name length][name][size hi][size lo], then data frames up to size bytes.
    m_handlers[0x62] = [this](DeviceLink& link, const Bytes& request) {
        // The request length must match exactly: the name length plus 4 bytes for the command, the
        // length byte and the two size bytes. A one-byte name therefore needs a 5-byte request;
        // anything else gets 0x80.
        if (request.size() < 2 || request.size() != static_cast<size_t>(request[1]) + 4u) {
            link.sendFrame({0x80});
            return;
        }
        const std::string name(request.begin() + 2, request.begin() + 2 + request[1]);
        // The size is big-endian in the last two bytes, so it is at most 65535.
        const size_t size = (static_cast<size_t>(request[request.size() - 2]) << 8) | request[request.size() - 1];
        uint8_t requestStatus, resultStatus;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            requestStatus = m_fileRequestStatus;
            resultStatus = m_fileResultStatus;
        }
        link.sendFrame({requestStatus});
        // Any request status other than 0xA9 ends the exchange without reading data.
        if (requestStatus != 0xA9)
            return;
        Bytes content;
        // Data frames are concatenated until at least size bytes have arrived. Size 0 stores an
        // empty file at once, and extra bytes in the last frame are kept.
        while (content.size() < size) {
            Bytes piece;
            // A 2 s gap between data frames abandons the write, and nothing is stored.
            if (!link.readFrame(piece, 2000))
                return;
            content.insert(content.end(), piece.begin(), piece.end());
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_files[name] = content;
        }
        link.sendFrame({resultStatus});
    };

    // Transport self-test: frame {0xA8}; frame {0xA5}; 2048 raw bytes in; frame {0xAB};
    // 2048 raw bytes out; then the host's 10000-byte reset trigger.
    m_handlers[0x55] = [this](DeviceLink& link, const Bytes&) {
        // Each step ends the test at the first failure, and transportTestDone then stays false.
        if (!link.sendFrame({0xA8}))
            return;
        Bytes in;
        if (!link.readFrame(in, 2000) || in != Bytes{0xA5})
            return;
        // Reuses in; these 2048 bytes are discarded.
        if (!link.readRaw(in, 2048, 2000))
            return;
        if (!link.sendFrame({0xAB}))
            return;
        Bytes out(2048);
        // Byte i is i*7 mod 256; for example, byte 40 is 24.
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<uint8_t>(i * 7);
        link.sendRaw(out);
        Bytes trigger;
        // The result is ignored: whatever count arrived within 2 s is recorded, whether or not all
        // 10000 bytes came.
        link.readRaw(trigger, 10000, 2000);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stats.resetTriggerBytes = trigger.size();
        m_stats.transportTestDone = true;
    };
}

} // namespace ovixsim

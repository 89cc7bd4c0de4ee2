/*
 * A test double for TransportIface: reads take frames from a scripted queue, and writes are
 * recorded along with a chosen result. Tests can then drive the layers above the transport without
 * a port. The stream, wait and chunk reads are all built on prot_read_packet, so each of them uses
 * up scripted frames and adds to readCalls.
 */
#pragma once

#include "devicelink/iface_types.h"

#include <QThread>

#include <deque>
#include <optional>
#include <vector>

// Scripted TransportIface: each read takes the next scripted frame (nullopt: a failed read);
// writes are recorded. With repeatLast the last frame is served forever.
class FakeTransport : public TransportIface
{
public:
    std::deque<std::optional<std::vector<uint8_t>>> reads;
    std::vector<std::vector<uint8_t>> writes;
    bool writeResult = true;
    bool repeatLast = false;
    // The delay applies to every read, so tests can make time-based deadlines run out.
    int readDelayMs = 0;
    int readCalls = 0;

    bool prot_read_packet(std::vector<uint8_t>& buffer, uint32_t) override
    {
        ++readCalls;
        if (readDelayMs > 0)
            QThread::msleep(static_cast<unsigned long>(readDelayMs));
        if (reads.empty())
            return false;
        std::optional<std::vector<uint8_t>> next = reads.front();
        // With repeatLast and queue {A, B}, reads give A, then B over and over.
        if (!repeatLast || reads.size() > 1)
            reads.pop_front();
        if (!next)
            return false;
        buffer = *next;
        return true;
    }
    bool prot_write_packet(std::vector<uint8_t>& buffer, uint32_t) override
    {
        writes.push_back(buffer);
        return writeResult;
    }
    bool prot_read_stream(std::vector<uint8_t>& buffer, uint16_t length, uint32_t) override
    {
        std::vector<uint8_t> frame;
        // A frame of the wrong length is still used up, and the read fails.
        if (!prot_read_packet(frame, 0) || frame.size() != length)
            return false;
        buffer = frame;
        return true;
    }
    bool prot_write_stream(std::vector<uint8_t>& buffer, uint32_t timeout) override
    {
        return prot_write_packet(buffer, timeout);
    }
    bool prot_wait_packet(std::vector<uint8_t>& buffer) override
    {
        // Up to five tries, so scripted failed reads before a frame are skipped; five failures in
        // a row give false.
        for (int i = 0; i < 5; ++i)
            if (prot_read_packet(buffer, 0))
                return true;
        return false;
    }
    bool prot_read_chunk(std::vector<uint8_t>& buffer, uint32_t size, uint32_t) override
    {
        buffer.clear();
        std::vector<uint8_t> frame;
        // Joins whole frames, so it can go past size: two 10-byte frames for size 15 give 20 bytes
        // and true.
        while (buffer.size() < size && prot_read_packet(frame, 0))
            buffer.insert(buffer.end(), frame.begin(), frame.end());
        return buffer.size() >= size;
    }
};

#pragma once

// Waits and time-outs of the flasher, so tests can shorten them without touching the protocol.
class EspClock
{
public:
    virtual ~EspClock() = default;

    // Blocks the calling thread for a pause of the reset and baud-change sequences.
    virtual void sleepMs(int ms);

    // The time-out to wait for an exchange whose nominal time-out is `ms`.
    virtual int timeoutMs(int ms) const { return ms; }
};

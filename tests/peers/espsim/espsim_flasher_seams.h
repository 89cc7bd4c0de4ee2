#pragma once

// Seams that connect the flasher to simulated chips in tests: a fixed port list, a line control
// that forwards DTR/RTS changes to the chip behind the port (and records them), and a clock that
// shortens pauses and time-outs.

#include "espsim.h"

#include "flasher/clock.h"
#include "flasher/port_list.h"
#include "flasher/reset.h"

#include <QSerialPort>
#include <QString>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace espsim {

// Pauses advance a virtual clock by their full length but sleep only `sleepScale` of it; time-outs
// are scaled by `timeoutScale`, never below `timeoutFloorMs` (or the nominal value when smaller).
class TestClock : public EspClock
{
public:
    explicit TestClock(double sleepScale = 0.0, double timeoutScale = 1.0, int timeoutFloorMs = 50)
        : m_sleepScale(sleepScale), m_timeoutScale(timeoutScale), m_floor(timeoutFloorMs)
    {}

    void sleepMs(int ms) override
    {
        m_now += ms;
        const int real = static_cast<int>(ms * m_sleepScale);
        if (real > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(real));
    }

    int timeoutMs(int ms) const override
    {
        {
            std::lock_guard<std::mutex> lock(m_requestedMutex);
            m_requested.push_back(ms);
        }
        const int scaled = static_cast<int>(ms * m_timeoutScale);
        const int wait = std::max(scaled, std::min(ms, m_floor));
        return ms > 0 ? std::max(wait, m_shortestWait) : wait;
    }

    void setTimeoutScale(double scale) { m_timeoutScale = scale; }
    // Every wait lasts at least this long, so that a peer descheduled by a busy machine for a moment
    // still answers within it; a wait that ends early when the answer arrives costs nothing more.
    void setShortestWaitMs(int ms) { m_shortestWait = ms; }
    // Milliseconds of pauses taken so far.
    long long virtualNowMs() const { return m_now; }
    // Nominal time-outs asked for so far, in order.
    std::vector<int> requestedTimeouts() const
    {
        std::lock_guard<std::mutex> lock(m_requestedMutex);
        return m_requested;
    }
    void clearRequestedTimeouts()
    {
        std::lock_guard<std::mutex> lock(m_requestedMutex);
        m_requested.clear();
    }

private:
    double m_sleepScale;
    double m_timeoutScale;
    int m_floor;
    int m_shortestWait = 0;
    std::atomic<long long> m_now{0};
    mutable std::mutex m_requestedMutex;
    mutable std::vector<int> m_requested;
};

class FixedPortList : public EspPortList
{
public:
    explicit FixedPortList(std::vector<QString> names = {}) : m_names(std::move(names)) {}
    std::vector<QString> portNames() const override { return m_names; }
    void setNames(std::vector<QString> names) { m_names = std::move(names); }

private:
    std::vector<QString> m_names;
};

struct LineChange
{
    long long atMs; // virtual time of the clock
    bool dtr;       // true: DTR, false: RTS
    bool on;
};

// Records every line change and hands the line state to the simulated chip behind the port.
class SimLineControl : public EspLineControl
{
public:
    explicit SimLineControl(const TestClock* clock = nullptr) : m_clock(clock) {}

    void attach(SimulatedChip* chip) { m_chips.push_back(chip); }
    // Make every change fail, as a port without modem lines does.
    void setRefuse(bool refuse) { m_refuse = refuse; }

    bool setDtr(QSerialPort* port, bool on) override { return change(port, true, on); }
    bool setRts(QSerialPort* port, bool on) override { return change(port, false, on); }

    std::vector<LineChange> changes() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_changes;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_changes.clear();
    }

private:
    bool change(QSerialPort* port, bool dtr, bool on)
    {
        if (m_refuse) {
            // Let the port fail the way it does on a pseudo-terminal.
            return dtr ? port->setDataTerminalReady(on) : port->setRequestToSend(on);
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_changes.push_back({m_clock ? m_clock->virtualNowMs() : 0, dtr, on});
        (dtr ? m_dtr : m_rts) = on;
        const std::string name = port->portName().toStdString();
        for (SimulatedChip* chip : m_chips) {
            const std::string path = chip->portPath();
            if (path.size() >= name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0)
                chip->setLines(m_dtr, m_rts);
        }
        return true;
    }

    const TestClock* m_clock;
    std::vector<SimulatedChip*> m_chips;
    bool m_refuse = false;
    bool m_dtr = false;
    bool m_rts = false;
    mutable std::mutex m_mutex;
    std::vector<LineChange> m_changes;
};

} // namespace espsim

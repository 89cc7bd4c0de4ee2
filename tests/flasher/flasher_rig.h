#pragma once

// Test rig: simulated chips on pseudo-terminals in front of one flasher.

#include "flasher/core.h"
#include "espsim/espsim.h"
#include "espsim/espsim_flasher_seams.h"
#include "support/message_capture.h"
#include "time_factor.h"

#include <QObject>
#include <QStringList>
#include <QTest>

#include <memory>
#include <vector>

// Simulated chips, the seams and one flasher in front of them.
struct FlasherRig
{
    // A scale below one shortens the waits a fault lets run out; no wait drops below a second (or
    // its nominal length), so that an answer that does come is waited for on a busy machine. Both
    // stretch in a slower build.
    explicit FlasherRig(double timeoutScale = 1.0)
        : clock(0.0, timeoutScale * kTestTimeFactor, kTimeoutFloorMs * kTestTimeFactor)
    {}
    static constexpr int kTimeoutFloorMs = 1000;

    // Starts a chip of `family`, attaches its reset lines and appends its port to the port list.
    espsim::SimulatedChip& addChip(espsim::Family family, espsim::Wiring wiring = espsim::Wiring::Classic)
    {
        chips.push_back(std::make_unique<espsim::SimulatedChip>(family));
        espsim::SimulatedChip& chip = *chips.back();
        if (!chip.start())
            qFatal("simulated chip: %s", chip.errorText().c_str());
        chip.setWiring(wiring);
        lines.attach(&chip);
        names.push_back(QString::fromStdString(chip.portPath()));
        ports.setNames(names);
        return chip;
    }

    EspToolQt& flasher()
    {
        if (!tool) {
            EspToolEnvironment environment;
            environment.ports = &ports;
            environment.lines = &lines;
            environment.clock = &clock;
            tool = std::make_unique<EspToolQt>(&owner, environment);
        }
        return *tool;
    }

    // Opens the flasher's port on chip `index` in its boot loader, without a connection.
    bool openRom(size_t index = 0)
    {
        chips[index]->resetIntoBootloader();
        return flasher().openPort(names[index], 115200);
    }

    // Adds a chip and connects the flasher to it (stub running at 460800 baud); check
    // flasher().targetInfo().connected. The chip's request trace starts empty afterwards.
    espsim::SimulatedChip& connectTo(espsim::Family family)
    {
        espsim::SimulatedChip& chip = addChip(family);
        flasher().autoConnect(names.back());
        chip.clearRequests();
        return chip;
    }

    QString port(size_t index = 0) const { return names[index]; }
    espsim::SimulatedChip& chip(size_t index = 0) { return *chips[index]; }

    espsim::TestClock clock;
    espsim::SimLineControl lines{&clock};
    espsim::FixedPortList ports;
    std::vector<QString> names;
    std::vector<std::unique_ptr<espsim::SimulatedChip>> chips;
    QObject owner;
    std::unique_ptr<EspToolQt> tool;
};

inline std::vector<uint8_t> bytes(std::initializer_list<int> list)
{
    std::vector<uint8_t> out;
    for (int v : list)
        out.push_back(static_cast<uint8_t>(v));
    return out;
}

Q_DECLARE_METATYPE(std::vector<uint8_t>)
Q_DECLARE_METATYPE(espsim::Family)
Q_DECLARE_METATYPE(espsim::FaultKind)
Q_DECLARE_METATYPE(espsim::Greeting)

#pragma once

#include "devicelink/desktop_to_esp32_transport.h"
#include "time_factor.h"
#include "ovix_device.h"

#include <QSerialPort>
#include <QString>
#include <QTest>

#include <memory>

// A simulated device on a fresh pseudo-terminal and a transport with its port open on it.
struct DeviceRig
{
    ovixsim::OvixDevice device;
    DesktopToEsp32Transport transport;

    explicit DeviceRig(bool openPort = true)
    {
        std::string error;
        if (!device.start(&error))
            qFatal("simulated device: %s", error.c_str());
        // Waits for the device's answers end when they arrive; long enough for a busy machine.
        TransportTimings timings;
        timings.waitPacketMs = 60 * kTestTimeFactor;
        timings.fileInitMs = 500 * kTestTimeFactor;
        timings.fileStatusMs = 3000 * kTestTimeFactor;
        timings.fileChunkMs = 3000 * kTestTimeFactor;
        timings.fileResultMs = 3000 * kTestTimeFactor;
        timings.probePauseMs = 5;
        transport.setTimings(timings);
        transport.recreateSerial();
        if (openPort) {
            transport.serialPort->setPortName(portPath());
            transport.serialPort->setBaudRate(115200);
            if (!transport.serialPort->open(QIODevice::ReadWrite))
                qFatal("cannot open %s", device.portPath().c_str());
        }
    }
    QString portPath() const { return QString::fromStdString(device.portPath()); }
};

inline std::vector<uint8_t> patternBytes(size_t size, uint8_t seed = 1)
{
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<uint8_t>(seed + i * 13);
    return out;
}

#pragma once

#include <QString>

#include <vector>

// The serial ports a port search walks, in the system's order.
class EspPortList
{
public:
    virtual ~EspPortList() = default;
    virtual std::vector<QString> portNames() const = 0;
};

// The system's list of serial ports (QSerialPortInfo).
class SystemPortList : public EspPortList
{
public:
    std::vector<QString> portNames() const override;
};

#pragma once

#include <QList>
#include <QString>

// One present device as the platform lists it.
struct PresentDevice
{
    QString instanceId;   // e.g. USB\VID_303A&PID_1001\...
    QString friendlyName; // e.g. "USB Serial Device (COM7)"
    QString description;
    QString portLocation; // the port's system location where names carry no COM name
};

// Source of the present devices; false when the platform cannot give a list.
class DeviceEnumerator
{
public:
    virtual ~DeviceEnumerator() = default;
    virtual bool presentDevices(QList<PresentDevice>& devices) const = 0;
};

// Serial ports of the system with USB vendor id 0x303A, in QSerialPortInfo's order.
class SerialPortDeviceEnumerator : public DeviceEnumerator
{
public:
    bool presentDevices(QList<PresentDevice>& devices) const override;
};

// A fixed list of devices.
class FixedDeviceEnumerator : public DeviceEnumerator
{
public:
    explicit FixedDeviceEnumerator(QList<PresentDevice> devices) : m_devices(std::move(devices)) {}
    bool presentDevices(QList<PresentDevice>& devices) const override
    {
        devices = m_devices;
        return true;
    }

private:
    QList<PresentDevice> m_devices;
};

// The first "COM\d{1,3}" in text, or an empty string.
QString matchComPortName(const QString& text);

// Picks the first present device whose instance id holds "USB\VID_303A" and which names a
// port: a COM name in its friendly name, else in its description, else its port location.
bool FindEsp32ComPort(QString& portName, const DeviceEnumerator& enumerator);
bool FindEsp32ComPort(QString& portName);

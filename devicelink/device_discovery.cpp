/*
 * Locates the device's serial port and brings up a connection to it. SerialPortDeviceEnumerator
 * turns QSerialPortInfo entries into PresentDevice records whose instance id has the platform's
 * form, and FindEsp32ComPort picks a port name from them.
 * DesktopToEsp32Transport::findEsp32ComPort then opens that port, rejects a device that prints
 * boot text, and runs the caller's probe. If the probes fail, it recreates the QSerialPort once
 * and tries again. connected is set true only when a probe succeeds.
 */
#include "devicelink/device_discovery.h"

#include "devicelink/desktop_to_esp32_transport.h"

#include <QDebug>
#include <QRegularExpression>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QThread>

namespace {
constexpr quint16 kEspressifVendorId = 0x303A;
const QString kSearchKey = QStringLiteral("USB\\VID_303A");

// Tab, newline, carriage return and 0x20 to 0x7E count as text. An empty array passes, so the
// caller also requires more than three bytes.
bool isPrintableText(const QByteArray& data)
{
    for (char c : data) {
        const auto b = static_cast<unsigned char>(c);
        if (!((b >= 0x20 && b <= 0x7E) || b == '\t' || b == '\n' || b == '\r'))
            return false;
    }
    return true;
}
} // namespace

bool SerialPortDeviceEnumerator::presentDevices(QList<PresentDevice>& devices) const
{
    devices.clear();
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : ports) {
        if (!info.hasVendorIdentifier() || info.vendorIdentifier() != kEspressifVendorId)
            continue;
        PresentDevice device;
        // The id is built so that kSearchKey matches: hex digits come out lowercase and toUpper
        // turns them into 303A. Vendor 0x303A, product 0x1001 and serial abc give
        // USB\VID_303A&PID_1001\ABC.
        device.instanceId = QStringLiteral("USB\\VID_%1&PID_%2\\%3")
                                .arg(info.vendorIdentifier(), 4, 16, QLatin1Char('0'))
                                .arg(info.productIdentifier(), 4, 16, QLatin1Char('0'))
                                .arg(info.serialNumber())
                                .toUpper();
        device.description = info.description();
        device.friendlyName = info.description() + QStringLiteral(" (") + info.portName() + QLatin1Char(')');
        device.portLocation = info.systemLocation();
        devices.append(device);
    }
    return true;
}

// There is no boundary after the digits, so COM1234 yields COM123, and only the first match
// counts.
QString matchComPortName(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("COM\\d{1,3}"));
    const QRegularExpressionMatch match = pattern.match(text);
    return match.hasMatch() ? match.captured(0) : QString();
}

bool FindEsp32ComPort(QString& portName, const DeviceEnumerator& enumerator)
{
    QList<PresentDevice> devices;
    if (!enumerator.presentDevices(devices))
        return false;
    // A device that yields no usable name is skipped, and the search moves on to the next one.
    for (const PresentDevice& device : devices) {
        if (!device.instanceId.contains(kSearchKey))
            continue;
        qInfo().noquote() << "Found device " + device.description;
        qInfo().noquote() << "Device name " + device.friendlyName;
        QString name = matchComPortName(device.friendlyName);
        if (name.isEmpty())
            name = matchComPortName(device.description);
        if (name.isEmpty())
            name = device.portLocation;
        if (!name.isEmpty()) {
            portName = name;
            return true;
        }
    }
    return false;
}

bool FindEsp32ComPort(QString& portName)
{
    return FindEsp32ComPort(portName, SerialPortDeviceEnumerator());
}

// Assumes serialPort exists; both callers check for null before calling.
bool DesktopToEsp32Transport::openFoundPort(const QString& name)
{
    serialPort->setPortName(name);
    serialPort->setBaudRate(115200, QSerialPort::AllDirections);
    return serialPort->open(QIODevice::ReadWrite);
}

// Runs six probes with probePauseMs between them, five pauses in all. The waiting message appears
// once, after the first failure.
bool DesktopToEsp32Transport::probeSeries(const std::function<bool()>& probe, bool announceWaiting)
{
    constexpr int kProbes = 6;
    for (int attempt = 0; attempt < kProbes; ++attempt) {
        if (attempt > 0)
            QThread::msleep(m_timings.probePauseMs);
        if (probe())
            return true;
        if (announceWaiting && attempt == 0)
            qInfo() << "Waiting for OVIX ready...";
    }
    return false;
}

// serialPort is created only by recreateSerial, so without an earlier call this returns false at
// the null check after enumeration. A live connection is reprobed up to four times before it is
// torn down.
bool DesktopToEsp32Transport::findEsp32ComPort(std::function<bool()> probe)
{
    if (connected && serialPort && serialPort->isOpen()) {
        if (probe())
            return true;
        for (int retry = 0; retry < 3; ++retry) {
            QThread::msleep(m_timings.probePauseMs);
            if (probe())
                return true;
        }
        qInfo() << "Previous connection lost, recreating serial port";
        recreateSerial();
    } else if (serialPort && serialPort->isOpen()) {
        serialPort->close();
    }

    QString name;
    if (!m_enumerator || !FindEsp32ComPort(name, *m_enumerator)) {
        qInfo() << "No OVIX device found via SetupDi";
        return false;
    }
    qInfo() << name << "OVIX found by SetupDi";
    if (!serialPort) {
        qWarning() << "findEsp32ComPort: serial is null after init";
        return false;
    }
    if (serialPort->isOpen())
        serialPort->close();
    if (!openFoundPort(name)) {
        if (serialPort->error() == QSerialPort::PermissionError)
            qWarning() << "Can't open port" << name
                       << "- port is in use by another application (or a previous session)."
                       << "Close other programs using this port and try again.";
        else
            qWarning() << "Can't open port" << name << "-" << serialPort->errorString();
        return false;
    }

    // More than three bytes of printable text within bootCheckMs are taken as boot-loader output,
    // and the port is closed rather than probed.
    if (serialPort->waitForReadyRead(static_cast<int>(m_timings.bootCheckMs))) {
        const QByteArray data = serialPort->readAll();
        if (data.size() > 3 && isPrintableText(data)) {
            qWarning() << "ESP32 appears to be in boot mode on" << name
                       << "- received ASCII data:" << data.left(80).trimmed();
            qWarning() << "Skipping OVIX connection (device not running OVIX firmware)";
            serialPort->close();
            return false;
        }
    }
    // Clears the time-out error that the wait above leaves on a silent port, so it does not carry
    // into the probes.
    serialPort->clearError();

    if (probeSeries(probe, true)) {
        connected = true;
        qInfo() << "OVIX found on" << name;
        return true;
    }

    // Second round: a new QSerialPort on the same name, probed without the waiting message.
    qInfo() << "OVIX not responding on" << name << "- retrying with fresh port";
    if (serialPort->isOpen())
        serialPort->close();
    recreateSerial();
    if (!serialPort) {
        qWarning() << "findEsp32ComPort: serial is null after recreate";
        return false;
    }
    if (!openFoundPort(name)) {
        qWarning() << "findEsp32ComPort: can't reopen port" << name << "-" << serialPort->errorString();
        qWarning() << "OVIX not responding on" << name;
        return false;
    }
    if (probeSeries(probe, false)) {
        connected = true;
        qInfo() << "OVIX found on" << name << "(after port recreate)";
        return true;
    }
    serialPort->close();
    qWarning() << "OVIX not responding on" << name;
    return false;
}

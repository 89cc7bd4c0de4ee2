#pragma once

class QSerialPort;

// Drives the DTR and RTS lines of the open boot-loader port.
class EspLineControl
{
public:
    virtual ~EspLineControl() = default;

    // Asserts (`on`) or clears the line; false when the port refused the change.
    virtual bool setDtr(QSerialPort* port, bool on) = 0;
    virtual bool setRts(QSerialPort* port, bool on) = 0;
};

// The port object's own modem-line setters.
class SerialPortLineControl : public EspLineControl
{
public:
    bool setDtr(QSerialPort* port, bool on) override;
    bool setRts(QSerialPort* port, bool on) override;
};

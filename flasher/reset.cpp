// Reset sequences that drive the chip into its ROM boot loader and back into its firmware.
#include "flasher/reset.h"

#include "flasher/core.h"

#include <QDebug>
#include <QSerialPort>

// A null port counts as a refused change, so the caller sees false.
bool SerialPortLineControl::setDtr(QSerialPort* port, bool on)
{
    return port && port->setDataTerminalReady(on);
}

bool SerialPortLineControl::setRts(QSerialPort* port, bool on)
{
    return port && port->setRequestToSend(on);
}

void EspToolQt::setLine(bool dtr, bool on)
{
    // Both setters return false for a null port, and the check below tells that case apart from a
    // refusal.
    const bool changed = dtr ? lines->setDtr(serialPort, on) : lines->setRts(serialPort, on);
    // With no port there is nothing to warn about or clear, so the call does nothing.
    if (changed || !serialPort)
        return;
    // A port without modem lines (a pseudo-terminal) refuses the change; that must not end the session.
    qInfo() << "[WARNING] Can't set" << (dtr ? "DTR" : "RTS") << "line:" << serialErrorString();
    // Clearing the error keeps hasSerialError from treating the port as broken on the next read or
    // write.
    serialPort->clearError();
}

void EspToolQt::resetToBoot(ResetStrategy strategy)
{
    // setLine takes true for DTR and false for RTS; these names only make the calls below
    // readable.
    constexpr bool DTR = true;
    constexpr bool RTS = false;
    switch (strategy) {
    case RESET_CLASSIC:
        setLine(DTR, false);
        setLine(RTS, true);
        sleepMs(500);
        setLine(DTR, true);
        setLine(RTS, false);
        sleepMs(500);
        setLine(DTR, false);
        setLine(RTS, false);
        break;
    case RESET_USB_JTAG_SERIAL:
        setLine(DTR, false);
        setLine(RTS, false);
        sleepMs(100);
        setLine(DTR, true);
        setLine(RTS, false);
        sleepMs(100);
        setLine(RTS, true);
        setLine(DTR, false);
        setLine(RTS, true);
        sleepMs(100);
        setLine(DTR, false);
        setLine(RTS, false);
        break;
    }
}

// Clears DTR, pulses RTS for 200 ms, then waits another 200 ms before returning.
void EspToolQt::resetFromBoot()
{
    constexpr bool DTR = true;
    constexpr bool RTS = false;
    setLine(DTR, false);
    setLine(RTS, true);
    sleepMs(200);
    setLine(RTS, false);
    sleepMs(200);
}

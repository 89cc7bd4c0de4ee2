#pragma once

#include <QObject>

// Flasher tests: golden bytes of the codec, then the flasher against simulated chips on
// pseudo-terminals.
class TestFlasher : public QObject
{
    Q_OBJECT

private slots:
    // Codec and serial link (tst_serial.cpp).
    void slipEncode_data();
    void slipEncode();
    void slipParse_data();
    void slipParse();
    void checksum_data();
    void checksum();
    void md5OfNothing();
    void writeRegRequestBytes();
    void frameReader_data();
    void frameReader();
    void burstRead();
    void writeTimeoutKeepsPort();
    void openMissingPort();
    void peerGoneClosesPort();
    void refusedLineChangeKeepsPort();

    // Command exchange against the simulated ROM (tst_exchange.cpp).
    void commandRules_data();
    void commandRules();
    void readRegister_data();
    void readRegister();
    void writeRegister();
    void efuseWithoutChip();
};

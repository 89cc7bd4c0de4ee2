/*
 * Describes the ESP32-P4 without touching the chip. The target list and description are just
 * CHIP_NAME(), features and the 40 MHz crystal are fixed, and no method can fail.
 */
#include "flasher/targets/esp32p4.h"

Esp32P4::Esp32P4(QObject* parent) : EspFamily(parent) {}

QList<QString> Esp32P4::CHIP_TARGETS() const
{
    return {CHIP_NAME()};
}

bool Esp32P4::get_chip_description(QString* out, EspRegisterAccess* flasher)
{
    (void)flasher;
    *out = CHIP_NAME();
    return true;
}

bool Esp32P4::get_chip_features(QString* out, EspRegisterAccess* flasher)
{
    (void)flasher;
    *out = QStringLiteral("High-Performance MCU");
    return true;
}

int Esp32P4::get_crystal_freq(EspRegisterAccess* flasher)
{
    (void)flasher;
    return 40;
}

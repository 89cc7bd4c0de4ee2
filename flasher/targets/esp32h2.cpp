/*
 * Describes the ESP32-H2: package and revision come from two adjacent register words, and features
 * are a fixed string. The crystal is reported as 32 MHz, rather than the 40 used by the C3, C6,
 * P4, S2 and S3.
 */
#include "flasher/targets/esp32h2.h"

#include "flasher/targets/chip_fields.h"

using chip_fields::bits;

Esp32H2::Esp32H2(QObject* parent) : EspFamily(parent) {}

QList<QString> Esp32H2::CHIP_TARGETS() const
{
    static const char* const kTargets[] = {
        "ESP32-H2",
        "ESP32-H2FH2",
        "ESP32-H2FH4",
        "ESP32-H2-MINI-1-N2",
        "ESP32-H2-MINI-1U-N2",
        "ESP32-H2-MINI-1-N4",
        "ESP32-H2-MINI-1U-N4",
        "ESP32-H2-MINI-1-H2",
        "ESP32-H2-MINI-1-H4",
        "ESP32-H2-MINI-1U-H2",
        "ESP32-H2-MINI-1U-H4",
        "ESP32-H2-MINI-1-H2S",
        "ESP32-H2-MINI-1-H4S",
        "ESP32-H2-MINI-1U-H2S",
        "ESP32-H2-MINI-1U-H4S",
        "ESP32-H2FH2S",
        "ESP32-H2FH4S",
        "ESP32-H2-WROOM-02C-H2",
        "ESP32-H2-WROOM-02C-H4",
        "ESP32-H2-WROOM-02C-H2S",
        "ESP32-H2-WROOM-02C-H4S",
    };
    return chip_fields::targetList(kTargets);
}

bool Esp32H2::get_chip_description(QString* out, EspRegisterAccess* flasher)
{
    uint32_t words[2] = {};
    if (!chip_fields::readRegs(flasher, {0x600B0850, 0x600B0854}, words))
        return false;
    const uint32_t h2w = words[0];
    const uint32_t h2p = words[1];
    // Only package code 0 is named; any non-zero value in bits 0 to 2 of the second word reads as
    // unknown. The revision comes from the first word, with the major in bits 21 to 22 and the
    // minor in bits 18 to 20.
    const QString name = bits(h2p, 0, 2) == 0 ? QStringLiteral("ESP32-H2") : QStringLiteral("unknown ESP32-H2");
    *out = chip_fields::withRevision(name, bits(h2w, 21, 22), bits(h2w, 18, 20));
    return true;
}

bool Esp32H2::get_chip_features(QString* out, EspRegisterAccess* flasher)
{
    (void)flasher;
    *out = QStringLiteral("BLE, IEEE802.15.4");
    return true;
}

int Esp32H2::get_crystal_freq(EspRegisterAccess* flasher)
{
    (void)flasher;
    return 32;
}

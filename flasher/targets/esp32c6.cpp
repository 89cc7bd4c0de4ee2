/*
 * Describes the ESP32-C6: one register word gives package and revision, while features and the 40
 * MHz crystal are fixed and need no reads. Only get_chip_description can therefore return false.
 */
#include "flasher/targets/esp32c6.h"

#include "flasher/targets/chip_fields.h"

using chip_fields::bits;

Esp32C6::Esp32C6(QObject* parent) : EspFamily(parent) {}

QList<QString> Esp32C6::CHIP_TARGETS() const
{
    static const char* const kTargets[] = {
        "ESP32-C6",
        "ESP32-C6FH4",
        "ESP32-C6FH8",
        "ESP32-C6-WROOM-1-N4",
        "ESP32-C6-WROOM-1U-N4",
        "ESP32-C6-WROOM-1-N8",
        "ESP32-C6-WROOM-1U-N8",
        "ESP32-C6-WROOM-1-N16",
        "ESP32-C6-MINI-1-N4",
        "ESP32-C6-MINI-1-H4",
        "ESP32-C6-MINI-1U-N4",
        "ESP32-C6-MINI-1-H8",
        "ESP32-C6-MINI-1U-H4",
    };
    return chip_fields::targetList(kTargets);
}

bool Esp32C6::get_chip_description(QString* out, EspRegisterAccess* flasher)
{
    const std::optional<uint32_t> word = chip_fields::readReg(flasher, 0x600B0850);
    if (!word)
        return false;
    const QString name =
        chip_fields::codeText(bits(*word, 24, 26), {"ESP32-C6 (QFN40)", "ESP32-C6FH4 (QFN32)"}, "unknown ESP32-C6");
    *out = chip_fields::withRevision(name, bits(*word, 22, 23), bits(*word, 18, 21));
    return true;
}

bool Esp32C6::get_chip_features(QString* out, EspRegisterAccess* flasher)
{
    (void)flasher;
    *out = QStringLiteral("WiFi 6, BT 5, IEEE802.15.4");
    return true;
}

int Esp32C6::get_crystal_freq(EspRegisterAccess* flasher)
{
    (void)flasher;
    return 40;
}

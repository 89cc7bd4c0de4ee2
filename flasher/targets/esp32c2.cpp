/*
 * Describes the ESP32-C2/ESP8684 to the flasher: a fixed list of accepted target names, a
 * description built from one register word, features taken from two words, and a crystal frequency
 * estimated from the chip instead of a fixed number. Each register-reading override returns false,
 * and leaves *out unwritten, when its read fails.
 */
#include "flasher/targets/esp32c2.h"

#include "flasher/targets/chip_fields.h"

using chip_fields::bits;

Esp32C2::Esp32C2(QObject* parent) : EspFamily(parent) {}

QList<QString> Esp32C2::CHIP_TARGETS() const
{
    static const char* const kTargets[] = {
        "ESP8684",
        "ESP8684H2",
        "ESP8684H2X",
        "ESP8684H4",
        "ESP8684H4X",
        "ESP8684-MINI-1-H2",
        "ESP8684-MINI-1-H2X",
        "ESP8684-MINI-1-H4",
        "ESP8684-MINI-1-H4X",
        "ESP8684-WROOM-03-H2",
        "ESP8684-WROOM-03-H2X",
        "ESP8684-WROOM-03-H4",
        "ESP8684-WROOM-03-H4X",
        "ESP8684-WROOM-05-H2",
        "ESP8684-WROOM-05-H2X",
        "ESP8684-WROOM-05-H4",
        "ESP8684-WROOM-05-H4X",
        "ESP8684-WROOM-06C-H2",
        "ESP8684-WROOM-06C-H2X",
        "ESP8684-WROOM-06C-H4",
        "ESP8684-WROOM-06C-H4X",
        "ESP8684-WROOM-07-H2",
        "ESP8684-WROOM-07-H2X",
        "ESP8684-WROOM-07-H4",
        "ESP8684-WROOM-07-H4X",
        "ESP8684-WROOM-01C-H2",
        "ESP8684-WROOM-01C-H2X",
        "ESP8684-WROOM-01C-H4",
        "ESP8684-WROOM-01C-H4X",
        "ESP8684-WROOM-02C-H2",
        "ESP8684-WROOM-02C-H2X",
        "ESP8684-WROOM-02C-H4",
        "ESP8684-WROOM-02C-H4X",
        "ESP8684-WROOM-04C-H2",
        "ESP8684-WROOM-04C-H2X",
        "ESP8684-WROOM-04C-H4",
        "ESP8684-WROOM-04C-H4X",
        "ESP8684-WROOM-02UC-H2",
        "ESP8684-WROOM-02UC-H2X",
        "ESP8684-WROOM-02UC-H4",
        "ESP8684-WROOM-02UC-H4X",
        "ESP8684-MINI-1U-H2",
        "ESP8684-MINI-1U-H2X",
        "ESP8684-MINI-1U-H4",
        "ESP8684-MINI-1U-H4X",
    };
    return chip_fields::targetList(kTargets);
}

bool Esp32C2::get_chip_description(QString* out, EspRegisterAccess* flasher)
{
    const std::optional<uint32_t> word = chip_fields::readReg(flasher, 0x60008844);
    if (!word)
        return false;
    // The package code is bits 22 to 24 of the word that also holds the revision. Codes 0 and 1
    // both read as ESP32-C2 and codes 2 to 7 as unknown. The major revision is bits 20 to 21 and
    // the minor is bits 16 to 19.
    const uint32_t pkg = bits(*word, 22, 24);
    const QString name = pkg <= 1 ? QStringLiteral("ESP32-C2") : QStringLiteral("unknown ESP32-C2");
    *out = chip_fields::withRevision(name, bits(*word, 20, 21), bits(*word, 16, 19));
    return true;
}

bool Esp32C2::get_chip_features(QString* out, EspRegisterAccess* flasher)
{
    // Uses the same helper and the same two addresses that Esp32C3 uses for its features.
    const std::optional<QString> features = chip_fields::embeddedFlashFeatures(flasher, 0x60008850, 0x60008854);
    if (!features)
        return false;
    *out = *features;
    return true;
}

int Esp32C2::get_crystal_freq(EspRegisterAccess* flasher)
{
    // Passes a register address, the mask 0xFFFFF and divider 1 to estimateCrystalMhz. The C3, C6,
    // H2, P4, S2 and S3 targets return fixed values instead.
    return chip_fields::estimateCrystalMhz(flasher, 0x60000014, 0xFFFFF, 1);
}

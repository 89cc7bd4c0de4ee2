/*
 * Describes the ESP32-C3 and ESP8685 to the flasher. It accepts any of four detect values, decodes
 * package and revision from block-1 words 3 and 5 and features from words 3 and 4, and reports a
 * fixed 40 MHz crystal. The addresses sit in an anonymous namespace so both decoders read the same
 * word 3.
 */
#include "flasher/targets/esp32c3.h"

#include "flasher/targets/chip_fields.h"

using chip_fields::bit;
using chip_fields::bits;
using chip_fields::codeText;

namespace {
constexpr uint32_t kBlock1Word3 = 0x60008850;
constexpr uint32_t kBlock1Word4 = 0x60008854;
constexpr uint32_t kBlock1Word5 = 0x60008858;
} // namespace

Esp32C3::Esp32C3(QObject* parent) : EspFamily(parent) {}

// Requires an exact match against one of four values. Anything else is rejected, including 0,
// which is the family entry's own value.
bool Esp32C3::CHIP_COMPARE_MAGIC_VALUE(uint32_t value) const
{
    return value == 0x6921506F || value == 0x1B31506F || value == 0x4361606F || value == 0x4881606F;
}

QList<QString> Esp32C3::CHIP_TARGETS() const
{
    static const char* const kTargets[] = {
        "ESP32-C3",
        "ESP32-C3FN4",
        "ESP32-C3FH4",
        "ESP32-C3FH4X",
        "ESP32-C3-MINI-1-N4",
        "ESP32-C3-MINI-1-N4X",
        "ESP32-C3-MINI-1-H4",
        "ESP32-C3-MINI-1U-N4",
        "ESP32-C3-MINI-1U-N4X",
        "ESP32-C3-MINI-1U-H4",
        "ESP32-C3-MINI-1U-H4X",
        "ESP32-C3-WROOM-02-N4",
        "ESP32-C3-WROOM-02-H4",
        "ESP32-C3-WROOM-02U-N4",
        "ESP32-C3-WROOM-02U-H4",
        "ESP8685",
        "ESP8685-WROOM-03-H2",
        "ESP8685-WROOM-05-H2",
        "ESP8685-WROOM-06-H2",
        "ESP8685H4",
        "ESP8685-WROOM-03-H4",
        "ESP8685-WROOM-05-H4",
        "ESP8685-WROOM-06-H4",
        "ESP8685-WROOM-07-H2",
        "ESP8685-WROOM-07-H4",
        "ESP8685-WROOM-01-H2",
        "ESP8685-WROOM-01-H4",
        "ESP8685-WROOM-04-H2",
        "ESP8685-WROOM-04-H4",
        "ESP32-C3-WROOM-02-N8",
        "ESP32-C3-WROOM-02U-N8",
        "ESP32-C3-MINI-1-H4X",
    };
    return chip_fields::targetList(kTargets);
}

bool Esp32C3::get_chip_description(QString* out, EspRegisterAccess* flasher)
{
    uint32_t words[2] = {};
    // words[0] is word 3 and words[1] is word 5, following the order of the address list. A failed
    // read returns false before *out is touched.
    if (!chip_fields::readRegs(flasher, {kBlock1Word3, kBlock1Word5}, words))
        return false;
    const uint32_t b1w3 = words[0];
    const uint32_t b1w5 = words[1];

    const QString name =
        codeText(bits(b1w3, 21, 23), {"ESP32-C3 (QFN32)", "ESP8685 (QFN28)", "ESP32-C3 AZ (QFN32)", "ESP8686 (QFN24)"},
                 "unknown ESP32-C3");
    const uint32_t major = bits(b1w5, 24, 25);
    // The minor revision stacks bit 23 of word 5 above bits 18 to 20 of word 3. With bit 23 set
    // and bits 18 to 20 equal to 2, this gives 8 | 2 = 10.
    const uint32_t minor = (bit(b1w5, 23) << 3) | bits(b1w3, 18, 20);
    *out = chip_fields::withRevision(name, major, minor);
    return true;
}

bool Esp32C3::get_chip_features(QString* out, EspRegisterAccess* flasher)
{
    const std::optional<QString> features = chip_fields::embeddedFlashFeatures(flasher, kBlock1Word3, kBlock1Word4);
    if (!features)
        return false;
    *out = *features;
    return true;
}

int Esp32C3::get_crystal_freq(EspRegisterAccess* flasher)
{
    (void)flasher;
    // Fixed value; the chip is not read.
    return 40;
}

/*
 * Describes the ESP32-S2 to the flasher. Package and revision come from block-1 words 3 and 4, and
 * features come from block-1 word 3 and block-2 word 4. The RAM block size depends on the console
 * number that get_uart_no reads. Register-reading overrides return false before writing *out when
 * a read fails, and the crystal is a fixed 40 MHz.
 */
#include "flasher/targets/esp32s2.h"

#include "flasher/targets/chip_fields.h"

using chip_fields::bit;
using chip_fields::bits;
using chip_fields::codeText;

namespace {
constexpr uint32_t kBlock1Word3 = 0x3F41A050;
constexpr uint32_t kBlock1Word4 = 0x3F41A054;
constexpr uint32_t kBlock2Word4 = 0x3F41A06C;
} // namespace

Esp32S2::Esp32S2(QObject* parent) : EspFamily(parent) {}

QList<QString> Esp32S2::CHIP_TARGETS() const
{
    static const char* const kTargets[] = {
        "ESP32-S2",
        "ESP32-S2R2",
        "ESP32-S2FH2",
        "ESP32-S2FH4",
        "ESP32-S2FN4R2",
        "ESP32-S2-MINI-1-N4",
        "ESP32-S2-MINI-1-H4",
        "ESP32-S2-MINI-1-N4R2",
        "ESP32-S2-MINI-1U-N4",
        "ESP32-S2-MINI-1U-H4",
        "ESP32-S2-MINI-1U-N4R2",
        "ESP32-S2-SOLO-N4",
        "ESP32-S2-SOLO-N8",
        "ESP32-S2-SOLO-N16",
        "ESP32-S2-SOLO-H4",
        "ESP32-S2-SOLO-N4R2",
        "ESP32-S2-SOLO-U-N4",
        "ESP32-S2-SOLO-U-N8",
        "ESP32-S2-SOLO-U-N16",
        "ESP32-S2-SOLO-U-H4",
        "ESP32-S2-SOLO-U-N4R2",
        "ESP32-S2-WROOM-N4",
        "ESP32-S2-WROOM-H4",
        "ESP32-S2-WROOM-I-N4",
        "ESP32-S2-WROOM-I-H4",
        "ESP32-S2-WROVER-N4R2",
        "ESP32-S2-WROVER-N8R2",
        "ESP32-S2-WROVER-N16R2",
        "ESP32-S2-WROVER-I-N4R2",
        "ESP32-S2-WROVER-I-N8R2",
        "ESP32-S2-WROVER-I-N16R2",
        "ESP32-S2-MINI-2-N4",
        "ESP32-S2-MINI-2U-N4",
        "ESP32-S2-MINI-2-H4",
        "ESP32-S2-MINI-2U-H4",
        "ESP32-S2-MINI-2-N4R2",
        "ESP32-S2-MINI-2U-N4R2",
        "ESP32-S2-SOLO-2-N4",
        "ESP32-S2-SOLO-2U-N4",
        "ESP32-S2-SOLO-2-H4",
        "ESP32-S2-SOLO-2-N4R2",
        "ESP32-S2-SOLO-2U-N4R2",
        "ESP32-S2-SOLO-2-N8",
        "ESP32-S2-SOLO-2U-N8",
        "ESP32-S2-SOLO-2-N16",
        "ESP32-S2-SOLO-2U-N16",
    };
    return chip_fields::targetList(kTargets);
}

std::optional<uint32_t> Esp32S2::get_uart_no(EspRegisterAccess* flasher)
{
    return chip_fields::readField(flasher, uartDevBufNoAddr, 0, 7);
}

uint32_t Esp32S2::ESP_RAM_BLOCK(EspRegisterAccess* flasher)
{
    // The optional goes to ramBlockForConsole unchecked, so a failed console read is resolved
    // there, not here.
    return chip_fields::ramBlockForConsole(get_uart_no(flasher), usbOtgUartNo, usbRamBlock);
}

bool Esp32S2::get_chip_description(QString* out, EspRegisterAccess* flasher)
{
    uint32_t words[2] = {};
    if (!chip_fields::readRegs(flasher, {kBlock1Word3, kBlock1Word4}, words))
        return false;
    const uint32_t b1w3 = words[0];
    const uint32_t b1w4 = words[1];

    // The flash and PSRAM capacity codes are four-bit fields of word 3, at bits 21 to 24 and 28 to
    // 31, so each ranges from 0 to 15.
    const uint32_t flashCap = bits(b1w3, 21, 24);
    const uint32_t psramCap = bits(b1w3, 28, 31);
    const uint32_t major = bits(b1w3, 18, 19);
    // The minor revision stacks bit 20 of word 3 above bits 4 to 6 of word 4. With bit 20 set and
    // bits 4 to 6 equal to 1, this gives 9.
    const uint32_t minor = (bit(b1w3, 20) << 3) | bits(b1w4, 4, 6);

    QString name;
    // Combines both capacities into one key, with PSRAM in the hundreds: flash 2 with PSRAM 1
    // gives 102, which is ESP32-S2FNR2. Flash stays below 100, so keys never collide. Pairs
    // without a case, such as 1 and 1 giving 101, fall to the unknown name.
    switch (flashCap + 100 * psramCap) {
    case 0:
        name = QStringLiteral("ESP32-S2");
        break;
    case 1:
        name = QStringLiteral("ESP32-S2FH2");
        break;
    case 2:
        name = QStringLiteral("ESP32-S2FH4");
        break;
    case 100:
        name = QStringLiteral("ESP32-S2R2");
        break;
    case 102:
        name = QStringLiteral("ESP32-S2FNR2");
        break;
    default:
        name = QStringLiteral("unknown ESP32-S2");
        break;
    }
    *out = chip_fields::withRevision(name, major, minor);
    return true;
}

bool Esp32S2::get_chip_features(QString* out, EspRegisterAccess* flasher)
{
    uint32_t words[2] = {};
    // Reads block-2 word 4 for calibration, not the block-1 word 4 used for the minor revision.
    if (!chip_fields::readRegs(flasher, {kBlock1Word3, kBlock2Word4}, words))
        return false;
    const uint32_t b1w3 = words[0];
    const uint32_t b2w4 = words[1];

    const QString flash =
        codeText(bits(b1w3, 21, 24), {"No Embedded Flash", "Embedded Flash 2MB", "Embedded Flash 4MB"},
                 "Unknown Embedded Flash");
    const QString psram =
        codeText(bits(b1w3, 28, 31), {"No Embedded PSRAM", "Embedded PSRAM 2MB", "Embedded PSRAM 4MB"},
                 "Unknown Embedded PSRAM");
    const QString calibration =
        codeText(bits(b2w4, 4, 6),
                 {"No calibration in BLK2 of efuse", "ADC and temperature sensor calibration in BLK2 of efuse V1",
                  "ADC and temperature sensor calibration in BLK2 of efuse V2"},
                 "Unknown Calibration in BLK2");
    QString features = QStringLiteral("WiFi");
    // Every part is appended, even the No and Unknown texts. For example, flash 0, PSRAM 1 and
    // calibration 2 give "WiFi, No Embedded Flash, Embedded PSRAM 2MB, ADC and temperature sensor
    // calibration in BLK2 of efuse V2".
    for (const QString& part : {flash, psram, calibration})
        features += QStringLiteral(", %1").arg(part);
    *out = features;
    return true;
}

int Esp32S2::get_crystal_freq(EspRegisterAccess* flasher)
{
    (void)flasher;
    return 40;
}

/*
 * Describes the ESP32-S3 to the flasher by chaining small decoding steps, each returning
 * std::nullopt when its register read fails. Each later step runs only when the previous one
 * produced a value, so the first failure stops further reads and the override returns false with
 * *out unwritten. Revision decoding passes through an eco0 check that can force major and minor to
 * zero. The RAM block choice and base MAC also read the chip, while the crystal is a fixed 40 MHz.
 */
#include "flasher/targets/esp32s3.h"

#include "flasher/targets/chip_fields.h"

using chip_fields::bit;
using chip_fields::bits;
using chip_fields::codeText;
using chip_fields::readField;

Esp32S3::Esp32S3(QObject* parent) : EspFamily(parent) {}

QList<QString> Esp32S3::CHIP_TARGETS() const
{
    static const char* const kTargets[] = {
        "ESP32-S3",
        "ESP32-S3R2",
        "ESP32-S3R8",
        "ESP32-S3-PICO-1-N8R2",
        "ESP32-S3R8V",
        "ESP32-S3FN8",
        "ESP32-S3-WROOM-1-N4",
        "ESP32-S3-WROOM-1-N8",
        "ESP32-S3-WROOM-1-N16",
        "ESP32-S3-WROOM-1-N4R8",
        "ESP32-S3-WROOM-1-N8R8",
        "ESP32-S3-WROOM-1-N16R8",
        "ESP32-S3-WROOM-1-N16R16VA",
        "ESP32-S3-WROOM-1-N4R2",
        "ESP32-S3-WROOM-1-N8R2",
        "ESP32-S3-WROOM-1-N16R2",
        "ESP32-S3-WROOM-1-H4",
        "ESP32-S3-MINI-1-N8",
        "ESP32-S3-MINI-1-N4R2",
        "ESP32-S3-WROOM-2-N16R8V",
        "ESP32-S3-WROOM-2-N32R8V",
        "ESP32-S3-WROOM-2-N32R16V",
        "ESP32-S3FH4R2",
        "ESP32-S3-WROOM-1U-N4",
        "ESP32-S3-WROOM-1U-N8",
        "ESP32-S3-WROOM-1U-N16",
        "ESP32-S3-WROOM-1U-N4R8",
        "ESP32-S3-WROOM-1U-N8R8",
        "ESP32-S3-WROOM-1U-N16R8",
        "ESP32-S3-WROOM-1U-N4R2",
        "ESP32-S3-WROOM-1U-N8R2",
        "ESP32-S3-WROOM-1U-N16R2",
        "ESP32-S3-MINI-1U-N8",
        "ESP32-S3-MINI-1U-N4R2",
        "ESP32-S3-PICO-1-N8R8",
    };
    return chip_fields::targetList(kTargets);
}

std::optional<uint32_t> Esp32S3::get_uart_no(EspRegisterAccess* flasher)
{
    return readField(flasher, uartDevBufNoAddr, 0, 7);
}

uint32_t Esp32S3::ESP_RAM_BLOCK(EspRegisterAccess* flasher)
{
    return chip_fields::ramBlockForConsole(get_uart_no(flasher), usbOtgUartNo, usbRamBlock);
}

std::optional<uint32_t> Esp32S3::get_pkg_version_esp32s3(EspRegisterAccess* flasher)
{
    // The package code is bits 21 to 23 of efuseBlock1Addr + 12. That same word also holds the raw
    // minor bits, the blk minor and the flash capacity.
    return readField(flasher, efuseBlock1Addr + 12, 21, 23);
}

std::optional<uint32_t> Esp32S3::get_blk_version_major_esp32s3(EspRegisterAccess* flasher)
{
    return readField(flasher, efuseBlock2Addr + 16, 0, 1);
}

std::optional<uint32_t> Esp32S3::get_blk_version_minor_esp32s3(EspRegisterAccess* flasher)
{
    return readField(flasher, efuseBlock1Addr + 12, 24, 26);
}

std::optional<bool> Esp32S3::is_eco0_esp32s3(uint32_t rawMinor, EspRegisterAccess* flasher)
{
    const std::optional<uint32_t> blkMajor = get_blk_version_major_esp32s3(flasher);
    // The second read happens only if the first succeeded, so one failure yields std::nullopt
    // without further reads.
    const std::optional<uint32_t> blkMinor = blkMajor ? get_blk_version_minor_esp32s3(flasher) : std::nullopt;
    if (!blkMinor)
        return std::nullopt;
    // Returns true only when the low three bits of rawMinor are zero and both block versions equal
    // 1. For example, rawMinor 8 with block versions 1 and 1 gives true, while rawMinor 9 gives
    // false.
    return (rawMinor & 0x7) == 0 && *blkMajor == 1 && *blkMinor == 1;
}

std::optional<uint32_t> Esp32S3::get_raw_major_chip_version_esp32s3(EspRegisterAccess* flasher)
{
    return readField(flasher, efuseBlock1Addr + 20, 24, 25);
}

std::optional<uint32_t> Esp32S3::get_raw_minor_chip_version_esp32s3(EspRegisterAccess* flasher)
{
    uint32_t words[2] = {};
    if (!chip_fields::readRegs(flasher, {efuseBlock1Addr + 20, efuseBlock1Addr + 12}, words))
        return std::nullopt;
    // Bit 23 of efuseBlock1Addr + 20 becomes the high bit above bits 18 to 20 of efuseBlock1Addr +
    // 12. The words follow the order of the address list.
    return (bit(words[0], 23) << 3) | bits(words[1], 18, 20);
}

std::optional<uint32_t> Esp32S3::get_major_chip_version_esp32s3(EspRegisterAccess* flasher)
{
    const std::optional<uint32_t> rawMinor = get_raw_minor_chip_version_esp32s3(flasher);
    const std::optional<bool> eco0 = rawMinor ? is_eco0_esp32s3(*rawMinor, flasher) : std::nullopt;
    if (!eco0)
        return std::nullopt;
    // An eco0 chip reports major 0 without reading the raw major field.
    if (*eco0)
        return 0;
    return get_raw_major_chip_version_esp32s3(flasher);
}

std::optional<uint32_t> Esp32S3::get_minor_chip_version_esp32s3(EspRegisterAccess* flasher)
{
    const std::optional<uint32_t> rawMinor = get_raw_minor_chip_version_esp32s3(flasher);
    const std::optional<bool> eco0 = rawMinor ? is_eco0_esp32s3(*rawMinor, flasher) : std::nullopt;
    if (!eco0)
        return std::nullopt;
    // Otherwise rawMinor is returned unchanged, so raw 9 stays minor 9, while an eco0 raw 8
    // becomes 0.
    return *eco0 ? 0 : *rawMinor;
}

std::optional<uint32_t> Esp32S3::get_flash_cap_esp32s3(EspRegisterAccess* flasher)
{
    return readField(flasher, efuseBlock1Addr + 12, 27, 29);
}

std::optional<QString> Esp32S3::get_flash_vendor_esp32s3(EspRegisterAccess* flasher)
{
    const std::optional<uint32_t> code = readField(flasher, efuseBlock1Addr + 16, 0, 2);
    if (!code)
        return std::nullopt;
    // Code 0 maps to the empty text, which get_chip_features treats as no vendor.
    return codeText(*code, {"", "XMC", "GD", "FM", "TT", "BY"});
}

std::optional<uint32_t> Esp32S3::get_psram_cap_esp32s3(EspRegisterAccess* flasher)
{
    return readField(flasher, efuseBlock1Addr + 16, 3, 4);
}

std::optional<QString> Esp32S3::get_psram_vendor_esp32s3(EspRegisterAccess* flasher)
{
    const std::optional<uint32_t> code = readField(flasher, efuseBlock1Addr + 16, 7, 8);
    if (!code)
        return std::nullopt;
    return codeText(*code, {"", "AP_3v3", "AP_1v8"});
}

bool Esp32S3::get_chip_description(QString* out, EspRegisterAccess* flasher)
{
    const std::optional<uint32_t> pkg = get_pkg_version_esp32s3(flasher);
    // Each step runs only after the previous one succeeded. The major and minor steps each re-read
    // the raw minor and the eco0 fields.
    const std::optional<uint32_t> major = pkg ? get_major_chip_version_esp32s3(flasher) : std::nullopt;
    const std::optional<uint32_t> minor = major ? get_minor_chip_version_esp32s3(flasher) : std::nullopt;
    if (!minor)
        return false;

    const QString name = codeText(*pkg, {"ESP32-S3 (QFN56)", "ESP32-S3-PICO-1 (LGA56)"}, "unknown ESP32-S3");
    *out = chip_fields::withRevision(name, *major, *minor);
    return true;
}

bool Esp32S3::get_chip_features(QString* out, EspRegisterAccess* flasher)
{
    const std::optional<uint32_t> flashCap = get_flash_cap_esp32s3(flasher);
    const std::optional<QString> flashVendor = flashCap ? get_flash_vendor_esp32s3(flasher) : std::nullopt;
    const std::optional<uint32_t> psramCap = flashVendor ? get_psram_cap_esp32s3(flasher) : std::nullopt;
    const std::optional<QString> psramVendor = psramCap ? get_psram_vendor_esp32s3(flasher) : std::nullopt;
    if (!psramVendor)
        return false;

    // Capacity code 0 maps to the empty text, which appendPart skips; the Unknown fallback text is
    // non-empty and so is appended.
    const QString flash =
        codeText(*flashCap, {"", "Embedded Flash 8MB", "Embedded Flash 4MB"}, "Unknown Embedded Flash");
    const QString psram =
        codeText(*psramCap, {"", "Embedded PSRAM 8MB", "Embedded PSRAM 2MB"}, "Unknown Embedded PSRAM");

    QString features = QStringLiteral("WiFi, BLE");
    // Adds ", text" and, if the vendor is non-empty, " (vendor)". For example, flash 2 with vendor
    // code 1 appends ", Embedded Flash 4MB (XMC)", and PSRAM code 0 adds nothing, leaving "WiFi,
    // BLE, Embedded Flash 4MB (XMC)".
    const auto appendPart = [&features](const QString& text, const QString& vendor) {
        if (text.isEmpty())
            return;
        features += QStringLiteral(", %1").arg(text);
        if (!vendor.isEmpty())
            features += QStringLiteral(" (%1)").arg(vendor);
    };
    appendPart(flash, *flashVendor);
    appendPart(psram, *psramVendor);
    *out = features;
    return true;
}

int Esp32S3::get_crystal_freq(EspRegisterAccess* flasher)
{
    (void)flasher;
    return 40;
}

bool Esp32S3::get_chip_base_mac(std::vector<uint8_t>* out, EspRegisterAccess* flasher)
{
    uint32_t words[2] = {};
    // A null out returns false before any read.
    if (!out || !chip_fields::readRegs(flasher, {efuseBase + 0x44, efuseBase + 0x48}, words))
        return false;
    const uint32_t mac0 = words[0];
    const uint32_t mac1 = words[1];
    *out = {uint8_t(mac1 >> 8),  uint8_t(mac1),      uint8_t(mac0 >> 24),
            uint8_t(mac0 >> 16), uint8_t(mac0 >> 8), uint8_t(mac0)};
    return true;
}

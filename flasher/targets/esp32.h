/*
 * Declares the original ESP32 target as an EspFamily specialised on itself. It holds a constant
 * family entry, overrides for the target list, description, features and crystal frequency, three
 * version steps that return an optional, and fixed register constants.
 */
#pragma once

#include "flasher/targets/esp_family.h"

#include <optional>

// The original ESP32.
class Esp32 : public EspFamily<Esp32>
{
    Q_OBJECT

public:
    static constexpr EspFamilyConstants kFamily = {"ESP32",    0x00F01D83, &stub_images::esp32, 0x400BE5D8,
                                                   0x400BE000, 0x3FFDEBA8, 0x3FF42000,          esp_spi_offsets::esp32,
                                                   0x3FF5A000};

    explicit Esp32(QObject* parent = nullptr);

    QList<QString> CHIP_TARGETS() const override;
    bool get_chip_description(QString* out, EspRegisterAccess* flasher) override;
    bool get_chip_features(QString* out, EspRegisterAccess* flasher) override;
    int get_crystal_freq(EspRegisterAccess* flasher) override;

    // Decoding steps; std::nullopt when a read failed.
    std::optional<uint32_t> get_pkg_version_esp32(EspRegisterAccess* flasher);
    std::optional<uint32_t> get_major_chip_version_esp32(EspRegisterAccess* flasher);
    std::optional<uint32_t> get_minor_chip_version_esp32(EspRegisterAccess* flasher);

    const uint32_t apbCtlDateReg = 0x3FF6607C;
    // Together with apbCtlDateShift of 31, this mask marks a one-bit field at the top of the
    // 32-bit word.
    const uint32_t apbCtlDateMask = 1;
    const uint32_t apbCtlDateShift = 31;
    const uint32_t uartClkDivReg = 0x3FF40014;
    const uint32_t xtalClkDivider = 1;
    // These are the same 0xFFFFF mask and divider 1 that Esp32C2::get_crystal_freq passes to
    // estimateCrystalMhz.
    const uint32_t uartClkDivMask = 0xFFFFF;
};

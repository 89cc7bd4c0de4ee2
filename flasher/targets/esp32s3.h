#pragma once

#include "flasher/targets/esp_family.h"

#include <optional>

// ESP32-S3.
class Esp32S3 : public EspFamily<Esp32S3>
{
    Q_OBJECT

public:
    // eFuse controller; the eFuse words are read from efuseBase + 0x30.
    static constexpr uint32_t kEfuseBase = 0x60007000;
    static constexpr EspFamilyConstants kFamily = {
        "ESP32-S3", 0x00000009, &stub_images::esp32s3,  0x40378A3C,       0x40378000,
        0x3FCB2BF8, 0x60002000, esp_spi_offsets::later, kEfuseBase + 0x30};

    explicit Esp32S3(QObject* parent = nullptr);

    QList<QString> CHIP_TARGETS() const override;
    // usbRamBlock when the ROM's console is USB-OTG, else 0x708 (also when the console
    // number cannot be read).
    uint32_t ESP_RAM_BLOCK(EspRegisterAccess* flasher) override;
    bool get_chip_description(QString* out, EspRegisterAccess* flasher) override;
    bool get_chip_features(QString* out, EspRegisterAccess* flasher) override;
    int get_crystal_freq(EspRegisterAccess* flasher) override;
    // Six bytes from the two MAC words; false when either could not be read.
    bool get_chip_base_mac(std::vector<uint8_t>* out, EspRegisterAccess* flasher) override;

    // Number of the console the ROM talks over (low byte of uartDevBufNoAddr);
    // std::nullopt when the read failed.
    std::optional<uint32_t> get_uart_no(EspRegisterAccess* flasher);

    // Decoding steps; std::nullopt when a read failed. The vendor steps give the empty text
    // when the chip names no vendor.
    std::optional<uint32_t> get_pkg_version_esp32s3(EspRegisterAccess* flasher);
    std::optional<uint32_t> get_blk_version_major_esp32s3(EspRegisterAccess* flasher);
    std::optional<uint32_t> get_blk_version_minor_esp32s3(EspRegisterAccess* flasher);
    std::optional<bool> is_eco0_esp32s3(uint32_t rawMinor, EspRegisterAccess* flasher);
    std::optional<uint32_t> get_raw_major_chip_version_esp32s3(EspRegisterAccess* flasher);
    std::optional<uint32_t> get_raw_minor_chip_version_esp32s3(EspRegisterAccess* flasher);
    std::optional<uint32_t> get_major_chip_version_esp32s3(EspRegisterAccess* flasher);
    std::optional<uint32_t> get_minor_chip_version_esp32s3(EspRegisterAccess* flasher);
    std::optional<uint32_t> get_flash_cap_esp32s3(EspRegisterAccess* flasher);
    std::optional<QString> get_flash_vendor_esp32s3(EspRegisterAccess* flasher);
    std::optional<uint32_t> get_psram_cap_esp32s3(EspRegisterAccess* flasher);
    std::optional<QString> get_psram_vendor_esp32s3(EspRegisterAccess* flasher);

    const uint32_t uartDevBufNoAddr = 0x3FCEF14C;
    const uint32_t usbOtgUartNo = 3;
    const uint32_t usbRamBlock = 0x800;
    const uint32_t efuseBase = kEfuseBase;
    const uint32_t efuseBlock1Addr = efuseBase + 0x44;
    const uint32_t efuseBlock2Addr = efuseBase + 0x5C;
};

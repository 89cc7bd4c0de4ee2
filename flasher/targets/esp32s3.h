#pragma once

#include "flasher/targets/esp_base.h"

#include <optional>

// ESP32-S3.
class Esp32S3 : public EspBase
{
    Q_OBJECT

public:
    explicit Esp32S3(QObject *parent = nullptr);

    uint32_t CHIP_DETECT_MAGIC_VALUE() const override { return 0x00000009; }
    QString CHIP_NAME() const override { return QStringLiteral("ESP32-S3"); }
    QList<QString> CHIP_TARGETS() const override;

    uint32_t stub_entry() const override { return 0x40378A3C; }
    std::vector<uint8_t> stub_text() const override;
    uint32_t stub_text_start() const override { return 0x40378000; }
    std::vector<uint8_t> stub_data() const override;
    uint32_t stub_data_start() const override { return 0x3FCB2BF8; }

    // usbRamBlock when the ROM's console is USB-OTG, else 0x708 (also when the console
    // number cannot be read).
    uint32_t ESP_RAM_BLOCK(EspRegisterAccess *flasher) override;

    uint32_t SPI_REG_BASE() const override { return 0x60002000; }
    uint32_t SPI_USR_REG() const override { return SPI_REG_BASE() + 0x18; }
    uint32_t SPI_USR1_REG() const override { return SPI_REG_BASE() + 0x1C; }
    uint32_t SPI_USR2_REG() const override { return SPI_REG_BASE() + 0x20; }
    uint32_t SPI_W0_REG() const override { return SPI_REG_BASE() + 0x58; }
    uint32_t SPI_MOSI_DLEN_OFFS() const override { return 1; }
    uint32_t SPI_MOSI_DLEN_REG() const override { return SPI_REG_BASE() + 0x24; }
    uint32_t SPI_MISO_DLEN_REG() const override { return SPI_REG_BASE() + 0x28; }
    uint32_t EFUSE_RD_REG_BASE() const override { return efuseBase + 0x30; }

    bool get_chip_description(QString *out, EspRegisterAccess *flasher) override;
    bool get_chip_features(QString *out, EspRegisterAccess *flasher) override;
    int get_crystal_freq(EspRegisterAccess *flasher) override;
    // Six bytes from the two MAC words; false when either could not be read.
    bool get_chip_base_mac(std::vector<uint8_t> *out, EspRegisterAccess *flasher) override;

    // Number of the console the ROM talks over (low byte of uartDevBufNoAddr);
    // std::nullopt when the read failed.
    std::optional<uint32_t> get_uart_no(EspRegisterAccess *flasher);

    // Decoding steps; std::nullopt when a read failed. The vendor steps give the empty text
    // when the chip names no vendor.
    std::optional<uint32_t> get_pkg_version_esp32s3(EspRegisterAccess *flasher);
    std::optional<uint32_t> get_blk_version_major_esp32s3(EspRegisterAccess *flasher);
    std::optional<uint32_t> get_blk_version_minor_esp32s3(EspRegisterAccess *flasher);
    std::optional<bool> is_eco0_esp32s3(uint32_t rawMinor, EspRegisterAccess *flasher);
    std::optional<uint32_t> get_raw_major_chip_version_esp32s3(EspRegisterAccess *flasher);
    std::optional<uint32_t> get_raw_minor_chip_version_esp32s3(EspRegisterAccess *flasher);
    std::optional<uint32_t> get_major_chip_version_esp32s3(EspRegisterAccess *flasher);
    std::optional<uint32_t> get_minor_chip_version_esp32s3(EspRegisterAccess *flasher);
    std::optional<uint32_t> get_flash_cap_esp32s3(EspRegisterAccess *flasher);
    std::optional<QString> get_flash_vendor_esp32s3(EspRegisterAccess *flasher);
    std::optional<uint32_t> get_psram_cap_esp32s3(EspRegisterAccess *flasher);
    std::optional<QString> get_psram_vendor_esp32s3(EspRegisterAccess *flasher);

    const uint32_t uartDevBufNoAddr = 0x3FCEF14C;
    const uint32_t usbOtgUartNo = 3;
    const uint32_t usbRamBlock = 0x800;
    const uint32_t efuseBase = 0x60007000;
    const uint32_t efuseBlock1Addr = efuseBase + 0x44;
    const uint32_t efuseBlock2Addr = efuseBase + 0x5C;
};

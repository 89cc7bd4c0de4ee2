#pragma once

#include "flasher/targets/esp_base.h"

#include <optional>

// The original ESP32.
class Esp32 : public EspBase
{
    Q_OBJECT

public:
    explicit Esp32(QObject *parent = nullptr);

    uint32_t CHIP_DETECT_MAGIC_VALUE() const override { return 0x00F01D83; }
    QString CHIP_NAME() const override { return QStringLiteral("ESP32"); }
    QList<QString> CHIP_TARGETS() const override;

    uint32_t stub_entry() const override { return 0x400BE5D8; }
    std::vector<uint8_t> stub_text() const override;
    uint32_t stub_text_start() const override { return 0x400BE000; }
    std::vector<uint8_t> stub_data() const override;
    uint32_t stub_data_start() const override { return 0x3FFDEBA8; }

    uint32_t SPI_REG_BASE() const override { return 0x3FF42000; }
    uint32_t SPI_USR_REG() const override { return SPI_REG_BASE() + 0x1C; }
    uint32_t SPI_USR1_REG() const override { return SPI_REG_BASE() + 0x20; }
    uint32_t SPI_USR2_REG() const override { return SPI_REG_BASE() + 0x24; }
    uint32_t SPI_W0_REG() const override { return SPI_REG_BASE() + 0x80; }
    uint32_t SPI_MOSI_DLEN_OFFS() const override { return 1; }
    uint32_t SPI_MOSI_DLEN_REG() const override { return SPI_REG_BASE() + 0x28; }
    uint32_t SPI_MISO_DLEN_REG() const override { return SPI_REG_BASE() + 0x2C; }
    uint32_t EFUSE_RD_REG_BASE() const override { return 0x3FF5A000; }

    bool get_chip_description(QString *out, EspRegisterAccess *flasher) override;
    bool get_chip_features(QString *out, EspRegisterAccess *flasher) override;
    int get_crystal_freq(EspRegisterAccess *flasher) override;

    // Decoding steps; std::nullopt when a read failed.
    std::optional<uint32_t> get_pkg_version_esp32(EspRegisterAccess *flasher);
    std::optional<uint32_t> get_major_chip_version_esp32(EspRegisterAccess *flasher);
    std::optional<uint32_t> get_minor_chip_version_esp32(EspRegisterAccess *flasher);

    const uint32_t apbCtlDateReg = 0x3FF6607C;
    const uint32_t apbCtlDateMask = 1;
    const uint32_t apbCtlDateShift = 31;
    const uint32_t uartClkDivReg = 0x3FF40014;
    const uint32_t xtalClkDivider = 1;
    const uint32_t uartClkDivMask = 0xFFFFF;
};

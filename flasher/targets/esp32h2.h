#pragma once

#include "flasher/targets/esp_base.h"

// ESP32-H2.
class Esp32H2 : public EspBase
{
    Q_OBJECT

public:
    explicit Esp32H2(QObject *parent = nullptr);

    uint32_t CHIP_DETECT_MAGIC_VALUE() const override { return 0xD7B73E80; }
    QString CHIP_NAME() const override { return QStringLiteral("ESP32-H2"); }
    QList<QString> CHIP_TARGETS() const override;

    uint32_t stub_entry() const override { return 0x40800690; }
    std::vector<uint8_t> stub_text() const override;
    uint32_t stub_text_start() const override { return 0x40800000; }
    std::vector<uint8_t> stub_data() const override;
    uint32_t stub_data_start() const override { return 0x40842BAC; }

    uint32_t SPI_REG_BASE() const override { return 0x60003000; }
    uint32_t SPI_USR_REG() const override { return SPI_REG_BASE() + 0x18; }
    uint32_t SPI_USR1_REG() const override { return SPI_REG_BASE() + 0x1C; }
    uint32_t SPI_USR2_REG() const override { return SPI_REG_BASE() + 0x20; }
    uint32_t SPI_W0_REG() const override { return SPI_REG_BASE() + 0x58; }
    uint32_t SPI_MOSI_DLEN_OFFS() const override { return 1; }
    uint32_t SPI_MOSI_DLEN_REG() const override { return SPI_REG_BASE() + 0x24; }
    uint32_t SPI_MISO_DLEN_REG() const override { return SPI_REG_BASE() + 0x28; }
    uint32_t EFUSE_RD_REG_BASE() const override { return 0x600B0830; }

    bool get_chip_description(QString *out, EspRegisterAccess *flasher) override;
    bool get_chip_features(QString *out, EspRegisterAccess *flasher) override;
    int get_crystal_freq(EspRegisterAccess *flasher) override;
};

#pragma once

#include "flasher/targets/esp_base.h"

// ESP32-C3.
class Esp32C3 : public EspBase
{
    Q_OBJECT

public:
    explicit Esp32C3(QObject *parent = nullptr);

    // Nothing compares against this value; CHIP_COMPARE_MAGIC_VALUE accepts the four
    // values of the chip's revisions instead.
    uint32_t CHIP_DETECT_MAGIC_VALUE() const override { return 0; }
    bool CHIP_COMPARE_MAGIC_VALUE(uint32_t value) const override;
    QString CHIP_NAME() const override { return QStringLiteral("ESP32-C3"); }
    QList<QString> CHIP_TARGETS() const override;

    uint32_t stub_entry() const override { return 0x4038069C; }
    std::vector<uint8_t> stub_text() const override;
    uint32_t stub_text_start() const override { return 0x40380000; }
    std::vector<uint8_t> stub_data() const override;
    uint32_t stub_data_start() const override { return 0x3FC96BB0; }

    uint32_t SPI_REG_BASE() const override { return 0x60002000; }
    uint32_t SPI_USR_REG() const override { return SPI_REG_BASE() + 0x18; }
    uint32_t SPI_USR1_REG() const override { return SPI_REG_BASE() + 0x1C; }
    uint32_t SPI_USR2_REG() const override { return SPI_REG_BASE() + 0x20; }
    uint32_t SPI_W0_REG() const override { return SPI_REG_BASE() + 0x58; }
    uint32_t SPI_MOSI_DLEN_OFFS() const override { return 1; }
    uint32_t SPI_MOSI_DLEN_REG() const override { return SPI_REG_BASE() + 0x24; }
    uint32_t SPI_MISO_DLEN_REG() const override { return SPI_REG_BASE() + 0x28; }
    uint32_t EFUSE_RD_REG_BASE() const override { return 0x60008830; }

    bool get_chip_description(QString *out, EspRegisterAccess *flasher) override;
    bool get_chip_features(QString *out, EspRegisterAccess *flasher) override;
    int get_crystal_freq(EspRegisterAccess *flasher) override;
};

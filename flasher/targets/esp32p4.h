#pragma once

#include "flasher/targets/esp_base.h"

// ESP32-P4.
class Esp32P4 : public EspBase
{
    Q_OBJECT

public:
    explicit Esp32P4(QObject *parent = nullptr);

    // The flasher does not create this family, so the value is never compared.
    uint32_t CHIP_DETECT_MAGIC_VALUE() const override { return 0; }
    QString CHIP_NAME() const override { return QStringLiteral("ESP32-P4"); }
    QList<QString> CHIP_TARGETS() const override;

    uint32_t stub_entry() const override { return 0x4FF105C6; }
    std::vector<uint8_t> stub_text() const override;
    uint32_t stub_text_start() const override { return 0x4FF10000; }
    std::vector<uint8_t> stub_data() const override;
    uint32_t stub_data_start() const override { return 0x4FF62BA8; }

    uint32_t SPI_REG_BASE() const override { return 0x5008D000; }
    uint32_t SPI_USR_REG() const override { return SPI_REG_BASE() + 0x18; }
    uint32_t SPI_USR1_REG() const override { return SPI_REG_BASE() + 0x1C; }
    uint32_t SPI_USR2_REG() const override { return SPI_REG_BASE() + 0x20; }
    uint32_t SPI_W0_REG() const override { return SPI_REG_BASE() + 0x58; }
    uint32_t SPI_MOSI_DLEN_OFFS() const override { return 1; }
    uint32_t SPI_MOSI_DLEN_REG() const override { return SPI_REG_BASE() + 0x24; }
    uint32_t SPI_MISO_DLEN_REG() const override { return SPI_REG_BASE() + 0x28; }
    uint32_t EFUSE_RD_REG_BASE() const override { return 0x5012D030; }

    bool get_chip_description(QString *out, EspRegisterAccess *flasher) override;
    bool get_chip_features(QString *out, EspRegisterAccess *flasher) override;
    int get_crystal_freq(EspRegisterAccess *flasher) override;
};

#pragma once

#include "flasher/targets/esp_base.h"

#include <optional>

// ESP32-S2.
class Esp32S2 : public EspBase
{
    Q_OBJECT

public:
    explicit Esp32S2(QObject *parent = nullptr);

    uint32_t CHIP_DETECT_MAGIC_VALUE() const override { return 0x000007C6; }
    QString CHIP_NAME() const override { return QStringLiteral("ESP32-S2"); }
    QList<QString> CHIP_TARGETS() const override;

    uint32_t stub_entry() const override { return 0x40028804; }
    std::vector<uint8_t> stub_text() const override;
    uint32_t stub_text_start() const override { return 0x40028000; }
    std::vector<uint8_t> stub_data() const override;
    uint32_t stub_data_start() const override { return 0x3FFE2BFC; }

    // usbRamBlock when the ROM's console is USB-OTG, else 0x708 (also when the console
    // number cannot be read).
    uint32_t ESP_RAM_BLOCK(EspRegisterAccess *flasher) override;

    uint32_t SPI_REG_BASE() const override { return 0x3F402000; }
    uint32_t SPI_USR_REG() const override { return SPI_REG_BASE() + 0x18; }
    uint32_t SPI_USR1_REG() const override { return SPI_REG_BASE() + 0x1C; }
    uint32_t SPI_USR2_REG() const override { return SPI_REG_BASE() + 0x20; }
    uint32_t SPI_W0_REG() const override { return SPI_REG_BASE() + 0x58; }
    uint32_t SPI_MOSI_DLEN_OFFS() const override { return 1; }
    uint32_t SPI_MOSI_DLEN_REG() const override { return SPI_REG_BASE() + 0x24; }
    uint32_t SPI_MISO_DLEN_REG() const override { return SPI_REG_BASE() + 0x28; }
    uint32_t EFUSE_RD_REG_BASE() const override { return 0x3F41A030; }

    bool get_chip_description(QString *out, EspRegisterAccess *flasher) override;
    bool get_chip_features(QString *out, EspRegisterAccess *flasher) override;
    int get_crystal_freq(EspRegisterAccess *flasher) override;

    // Number of the console the ROM talks over (low byte of uartDevBufNoAddr);
    // std::nullopt when the read failed.
    std::optional<uint32_t> get_uart_no(EspRegisterAccess *flasher);

    const uint32_t uartDevBufNoAddr = 0x3FFFFD14;
    const uint32_t usbOtgUartNo = 2;
    const uint32_t usbRamBlock = 0x800;
};

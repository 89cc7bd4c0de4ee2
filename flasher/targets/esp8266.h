#pragma once

#include "flasher/targets/esp_base.h"

#include <optional>

// ESP8266 and ESP8285.
class Esp8266 : public EspBase
{
    Q_OBJECT

public:
    explicit Esp8266(QObject *parent = nullptr);

    uint32_t CHIP_DETECT_MAGIC_VALUE() const override { return 0xFFF0C101; }
    QString CHIP_NAME() const override { return QStringLiteral("ESP8266"); }
    QList<QString> CHIP_TARGETS() const override;

    uint32_t stub_entry() const override { return 0x4010D004; }
    std::vector<uint8_t> stub_text() const override;
    uint32_t stub_text_start() const override { return 0x4010D000; }
    std::vector<uint8_t> stub_data() const override;
    uint32_t stub_data_start() const override { return 0x3FFFACA8; }

    uint32_t SPI_REG_BASE() const override { return 0x60000200; }
    uint32_t SPI_USR_REG() const override { return SPI_REG_BASE() + 0x1C; }
    uint32_t SPI_USR1_REG() const override { return SPI_REG_BASE() + 0x20; }
    uint32_t SPI_USR2_REG() const override { return SPI_REG_BASE() + 0x24; }
    uint32_t SPI_W0_REG() const override { return SPI_REG_BASE() + 0x40; }
    uint32_t SPI_MOSI_DLEN_OFFS() const override { return 0; }
    uint32_t SPI_MOSI_DLEN_REG() const override { return 0; }
    uint32_t SPI_MISO_DLEN_REG() const override { return 0; }
    // The ESP8266's eFuse words are read at fixed addresses instead.
    uint32_t EFUSE_RD_REG_BASE() const override { return 0; }

    bool get_chip_description(QString *out, EspRegisterAccess *flasher) override;
    bool get_chip_features(QString *out, EspRegisterAccess *flasher) override;
    int get_crystal_freq(EspRegisterAccess *flasher) override;

    const uint32_t uartClkDivReg = 0x60000014;
    const uint32_t xtalClkDivider = 2;
    const uint32_t uartClkDivMask = 0xFFFFF;
};

namespace esp8266_efuses {

// The ESP8266's 128-bit eFuse value, read from the words at 0x3FF00050..0x3FF0005C
// (std::nullopt when a read failed), and the ESP8285 flash-size code decoded from it.
std::optional<uint64_t> efuses_0_63_f(EspRegisterAccess *flasher);
std::optional<uint64_t> efuses_64_127_f(EspRegisterAccess *flasher);
uint32_t _get_flash_size(uint64_t efuses_0_63, uint64_t efuses_64_127);

} // namespace esp8266_efuses

#pragma once

#include "flasher/targets/esp_family.h"

#include <optional>

// ESP8266 and ESP8285.
class Esp8266 : public EspFamily<Esp8266>
{
    Q_OBJECT

public:
    // The ESP8266's eFuse words are read at fixed addresses, hence no eFuse base (0).
    static constexpr EspFamilyConstants kFamily = {
        "ESP8266",  0xFFF0C101, &stub_images::esp8266,    0x4010D004, 0x4010D000,
        0x3FFFACA8, 0x60000200, esp_spi_offsets::esp8266, 0};

    explicit Esp8266(QObject* parent = nullptr);

    QList<QString> CHIP_TARGETS() const override;
    bool get_chip_description(QString* out, EspRegisterAccess* flasher) override;
    bool get_chip_features(QString* out, EspRegisterAccess* flasher) override;
    int get_crystal_freq(EspRegisterAccess* flasher) override;

    const uint32_t uartClkDivReg = 0x60000014;
    const uint32_t xtalClkDivider = 2;
    const uint32_t uartClkDivMask = 0xFFFFF;
};

namespace esp8266_efuses {

// The ESP8266's 128-bit eFuse value, read from the words at 0x3FF00050..0x3FF0005C
// (std::nullopt when a read failed), and the ESP8285 flash-size code decoded from it.
std::optional<uint64_t> efuses_0_63_f(EspRegisterAccess* flasher);
std::optional<uint64_t> efuses_64_127_f(EspRegisterAccess* flasher);
uint32_t _get_flash_size(uint64_t efuses_0_63, uint64_t efuses_64_127);

} // namespace esp8266_efuses

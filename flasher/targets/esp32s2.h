#pragma once

#include "flasher/targets/esp_family.h"

#include <optional>

// ESP32-S2.
class Esp32S2 : public EspFamily<Esp32S2>
{
    Q_OBJECT

public:
    static constexpr EspFamilyConstants kFamily = {
        "ESP32-S2", 0x000007C6, &stub_images::esp32s2,  0x40028804, 0x40028000,
        0x3FFE2BFC, 0x3F402000, esp_spi_offsets::later, 0x3F41A030};

    explicit Esp32S2(QObject* parent = nullptr);

    QList<QString> CHIP_TARGETS() const override;
    // usbRamBlock when the ROM's console is USB-OTG, else 0x708 (also when the console
    // number cannot be read).
    uint32_t ESP_RAM_BLOCK(EspRegisterAccess* flasher) override;
    bool get_chip_description(QString* out, EspRegisterAccess* flasher) override;
    bool get_chip_features(QString* out, EspRegisterAccess* flasher) override;
    int get_crystal_freq(EspRegisterAccess* flasher) override;

    // Number of the console the ROM talks over (low byte of uartDevBufNoAddr);
    // std::nullopt when the read failed.
    std::optional<uint32_t> get_uart_no(EspRegisterAccess* flasher);

    const uint32_t uartDevBufNoAddr = 0x3FFFFD14;
    const uint32_t usbOtgUartNo = 2;
    const uint32_t usbRamBlock = 0x800;
};

/*
 * Declares the ESP32-C6 target. Its family entry matches Esp32H2's except for the name, the second
 * value, the stub image and the sixth value.
 */
#pragma once

#include "flasher/targets/esp_family.h"

// ESP32-C6.
class Esp32C6 : public EspFamily<Esp32C6>
{
    Q_OBJECT

public:
    static constexpr EspFamilyConstants kFamily = {
        "ESP32-C6", 0x2CE0806F, &stub_images::esp32c6,  0x40800690, 0x40800000,
        0x40852BAC, 0x60003000, esp_spi_offsets::later, 0x600B0830};

    explicit Esp32C6(QObject* parent = nullptr);

    QList<QString> CHIP_TARGETS() const override;
    bool get_chip_description(QString* out, EspRegisterAccess* flasher) override;
    bool get_chip_features(QString* out, EspRegisterAccess* flasher) override;
    int get_crystal_freq(EspRegisterAccess* flasher) override;
};

/*
 * Declares the ESP32-H2 target. Its description reads the same address, 0x600B0850, as Esp32C6,
 * and most of its family entry equals the C6 one.
 */
#pragma once

#include "flasher/targets/esp_family.h"

// ESP32-H2.
class Esp32H2 : public EspFamily<Esp32H2>
{
    Q_OBJECT

public:
    static constexpr EspFamilyConstants kFamily = {
        "ESP32-H2", 0xD7B73E80, &stub_images::esp32h2,  0x40800690, 0x40800000,
        0x40842BAC, 0x60003000, esp_spi_offsets::later, 0x600B0830};

    explicit Esp32H2(QObject* parent = nullptr);

    QList<QString> CHIP_TARGETS() const override;
    bool get_chip_description(QString* out, EspRegisterAccess* flasher) override;
    bool get_chip_features(QString* out, EspRegisterAccess* flasher) override;
    int get_crystal_freq(EspRegisterAccess* flasher) override;
};

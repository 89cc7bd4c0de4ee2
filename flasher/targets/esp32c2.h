/*
 * Declares the ESP32-C2 target: a constant family entry plus overrides for targets, description,
 * features and crystal frequency, all defined in esp32c2.cpp.
 */
#pragma once

#include "flasher/targets/esp_family.h"

// ESP32-C2 (ESP8684).
class Esp32C2 : public EspFamily<Esp32C2>
{
    Q_OBJECT

public:
    // Shares the later SPI offsets table with the C3, C6, H2, P4, S2 and S3 entries.
    static constexpr EspFamilyConstants kFamily = {
        "ESP32-C2/ESP8684", 0x7C41A06F, &stub_images::esp32c2,  0x403805B8, 0x40380000,
        0x3FCB6BA8,         0x60002000, esp_spi_offsets::later, 0x60008830};

    explicit Esp32C2(QObject* parent = nullptr);

    QList<QString> CHIP_TARGETS() const override;
    bool get_chip_description(QString* out, EspRegisterAccess* flasher) override;
    bool get_chip_features(QString* out, EspRegisterAccess* flasher) override;
    int get_crystal_freq(EspRegisterAccess* flasher) override;
};

#pragma once

#include "flasher/targets/esp_family.h"

// ESP32-P4.
class Esp32P4 : public EspFamily<Esp32P4>
{
    Q_OBJECT

public:
    // The flasher does not create this family, so its detect value 0 is never compared.
    static constexpr EspFamilyConstants kFamily = {
        "ESP32-P4", 0,          &stub_images::esp32p4,  0x4FF105C6, 0x4FF10000,
        0x4FF62BA8, 0x5008D000, esp_spi_offsets::later, 0x5012D030};

    explicit Esp32P4(QObject* parent = nullptr);

    QList<QString> CHIP_TARGETS() const override;
    bool get_chip_description(QString* out, EspRegisterAccess* flasher) override;
    bool get_chip_features(QString* out, EspRegisterAccess* flasher) override;
    int get_crystal_freq(EspRegisterAccess* flasher) override;
};

#pragma once

#include "flasher/targets/esp_family.h"

// ESP32-C3.
class Esp32C3 : public EspFamily<Esp32C3>
{
    Q_OBJECT

public:
    // Nothing compares against the detect value 0: CHIP_COMPARE_MAGIC_VALUE accepts the four
    // values of the chip's revisions instead.
    static constexpr EspFamilyConstants kFamily = {
        "ESP32-C3", 0,          &stub_images::esp32c3,  0x4038069C, 0x40380000,
        0x3FC96BB0, 0x60002000, esp_spi_offsets::later, 0x60008830};

    explicit Esp32C3(QObject* parent = nullptr);

    bool CHIP_COMPARE_MAGIC_VALUE(uint32_t value) const override;
    QList<QString> CHIP_TARGETS() const override;
    bool get_chip_description(QString* out, EspRegisterAccess* flasher) override;
    bool get_chip_features(QString* out, EspRegisterAccess* flasher) override;
    int get_crystal_freq(EspRegisterAccess* flasher) override;
};

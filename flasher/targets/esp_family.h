#pragma once

#include "flasher/targets/esp_base.h"
#include "flasher/targets/stub_images.h"

#include <cstdint>

// Offsets of the SPI flash controller's registers from SPI_REG_BASE. hasDataLengthRegs is the
// SPI_MOSI_DLEN_OFFS flag: without it the two length registers are 0.
struct EspSpiRegisterOffsets
{
    uint32_t usr;
    uint32_t usr1;
    uint32_t usr2;
    uint32_t w0;
    uint32_t hasDataLengthRegs;
    uint32_t mosiDataLength;
    uint32_t misoDataLength;
};

namespace esp_spi_offsets {
inline constexpr EspSpiRegisterOffsets esp8266 = {0x1C, 0x20, 0x24, 0x40, 0, 0, 0};
inline constexpr EspSpiRegisterOffsets esp32 = {0x1C, 0x20, 0x24, 0x80, 1, 0x28, 0x2C};
// The ESP32-S2 and every later chip.
inline constexpr EspSpiRegisterOffsets later = {0x18, 0x1C, 0x20, 0x58, 1, 0x24, 0x28};
} // namespace esp_spi_offsets

// The constants of one chip family.
struct EspFamilyConstants
{
    const char* name;
    uint32_t detectMagicValue;
    const StubImageBase64* stubImages;
    uint32_t stubEntry;
    uint32_t stubTextStart;
    uint32_t stubDataStart;
    uint32_t spiRegBase;
    EspSpiRegisterOffsets spiOffsets;
    uint32_t efuseRdRegBase;
};

// The constant operations of EspBase, answered from the table Chip::kFamily. A chip class
// derives from EspFamily<itself> and adds its own decoding and overrides. The template has no
// meta-object of its own, so a chip's Qt super class stays EspBase.
template<class Chip> class EspFamily : public EspBase
{
public:
    uint32_t CHIP_DETECT_MAGIC_VALUE() const override { return Chip::kFamily.detectMagicValue; }
    QString CHIP_NAME() const override { return QString::fromUtf8(Chip::kFamily.name); }

    uint32_t stub_entry() const override { return Chip::kFamily.stubEntry; }
    std::vector<uint8_t> stub_text() const override { return stub_images::decode(Chip::kFamily.stubImages->text); }
    uint32_t stub_text_start() const override { return Chip::kFamily.stubTextStart; }
    std::vector<uint8_t> stub_data() const override { return stub_images::decode(Chip::kFamily.stubImages->data); }
    uint32_t stub_data_start() const override { return Chip::kFamily.stubDataStart; }

    // Every register follows SPI_REG_BASE, so a chip that moves the base moves them all.
    uint32_t SPI_REG_BASE() const override { return Chip::kFamily.spiRegBase; }
    uint32_t SPI_USR_REG() const override { return SPI_REG_BASE() + offsets().usr; }
    uint32_t SPI_USR1_REG() const override { return SPI_REG_BASE() + offsets().usr1; }
    uint32_t SPI_USR2_REG() const override { return SPI_REG_BASE() + offsets().usr2; }
    uint32_t SPI_W0_REG() const override { return SPI_REG_BASE() + offsets().w0; }
    uint32_t SPI_MOSI_DLEN_OFFS() const override { return offsets().hasDataLengthRegs; }
    uint32_t SPI_MOSI_DLEN_REG() const override { return dataLengthReg(offsets().mosiDataLength); }
    uint32_t SPI_MISO_DLEN_REG() const override { return dataLengthReg(offsets().misoDataLength); }
    uint32_t EFUSE_RD_REG_BASE() const override { return Chip::kFamily.efuseRdRegBase; }

protected:
    explicit EspFamily(QObject* parent = nullptr) : EspBase(parent) {}

private:
    static const EspSpiRegisterOffsets& offsets() { return Chip::kFamily.spiOffsets; }
    uint32_t dataLengthReg(uint32_t offset) const { return SPI_MOSI_DLEN_OFFS() ? SPI_REG_BASE() + offset : 0; }
};

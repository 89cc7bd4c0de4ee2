#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <vector>

class EspRegisterAccess;

// One ESP chip family: detection value, registers, block sizes, stub images and the
// operations that read the chip through the flasher passed in.
//
// The reading operations (ESP_RAM_BLOCK of the ESP32-S2/S3 and the four chip-information
// operations) read the chip anew on every call. A register or eFuse read that fails is never
// decoded as if the word held 0:
//  - get_chip_description, get_chip_features and get_chip_base_mac return false and leave
//    *out untouched;
//  - get_crystal_freq returns kCrystalFreqUnknown (0) when a read it needs fails or the
//    baud rate is unknown;
//  - ESP_RAM_BLOCK of the ESP32-S2/S3 falls back to the smaller block of a non-USB console.
// A null flasher counts as a failed read.
class EspBase : public QObject
{
    Q_OBJECT

public:
    // Result of get_crystal_freq when the frequency could not be determined.
    static constexpr int kCrystalFreqUnknown = 0;

    explicit EspBase(QObject* parent = nullptr) : QObject(parent) {}

    virtual uint32_t CHIP_DETECT_MAGIC_VALUE() const = 0;
    virtual QString CHIP_NAME() const = 0;
    // A new list of the family's chip and module names.
    virtual QList<QString> CHIP_TARGETS() const = 0;
    // Whether the value of the chip-detect register names this family.
    virtual bool CHIP_COMPARE_MAGIC_VALUE(uint32_t value) const { return value == CHIP_DETECT_MAGIC_VALUE(); }

    // Flasher stub: entry address, and the text and data images (decoded on every call) with
    // the RAM addresses they are loaded at.
    virtual uint32_t stub_entry() const = 0;
    virtual std::vector<uint8_t> stub_text() const = 0;
    virtual uint32_t stub_text_start() const = 0;
    virtual std::vector<uint8_t> stub_data() const = 0;
    virtual uint32_t stub_data_start() const = 0;

    // Block size of RAM uploads (MEM_BEGIN / MEM_DATA).
    virtual uint32_t ESP_RAM_BLOCK(EspRegisterAccess* flasher)
    {
        (void)flasher;
        return 0x1800;
    }
    virtual uint32_t FLASH_SECTOR_SIZE() const { return 0x1000; }
    virtual uint32_t FLASH_WRITE_SIZE() const { return 0x4000; }

    // SPI flash controller. SPI_REG_BASE is also the command register, SPI_REG_BASE + 4 the
    // address register. SPI_MOSI_DLEN_OFFS is a flag: 1 when the chip has separate MOSI/MISO
    // length registers, 0 when the lengths go into USR1 (the two length registers are then 0).
    virtual uint32_t SPI_REG_BASE() const = 0;
    virtual uint32_t SPI_USR_REG() const = 0;
    virtual uint32_t SPI_USR1_REG() const = 0;
    virtual uint32_t SPI_USR2_REG() const = 0;
    virtual uint32_t SPI_W0_REG() const = 0;
    virtual uint32_t SPI_MOSI_DLEN_OFFS() const = 0;
    virtual uint32_t SPI_MOSI_DLEN_REG() const = 0;
    virtual uint32_t SPI_MISO_DLEN_REG() const = 0;
    // eFuse word n is read at EFUSE_RD_REG_BASE() + 4 * n; 0 when the chip has no such block.
    virtual uint32_t EFUSE_RD_REG_BASE() const = 0;

    // Package name and silicon revision; false (and *out untouched) when a read failed.
    virtual bool get_chip_description(QString* out, EspRegisterAccess* flasher) = 0;
    // Feature text; false (and *out untouched) when a read failed.
    virtual bool get_chip_features(QString* out, EspRegisterAccess* flasher) = 0;
    // Crystal frequency in MHz (26, 32 or 40), or kCrystalFreqUnknown.
    virtual int get_crystal_freq(EspRegisterAccess* flasher) = 0;
    // The six bytes of the factory base MAC, most significant first; false (and *out
    // untouched) when the chip offers none or any of its words could not be read.
    virtual bool get_chip_base_mac(std::vector<uint8_t>* out, EspRegisterAccess* flasher)
    {
        (void)out;
        (void)flasher;
        return false;
    }
};

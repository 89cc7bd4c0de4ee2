#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <vector>

class EspRegisterAccess;

// One ESP chip family: detection value, registers, block sizes, stub images and the
// operations that read the chip through the flasher passed in.
class EspBase : public QObject
{
    Q_OBJECT

public:
    explicit EspBase(QObject *parent = nullptr) : QObject(parent) {}

    virtual uint32_t CHIP_DETECT_MAGIC_VALUE() const = 0;
    virtual QString CHIP_NAME() const = 0;
    virtual QList<QString> CHIP_TARGETS() const = 0;
    virtual bool CHIP_COMPARE_MAGIC_VALUE(uint32_t value) const { return value == CHIP_DETECT_MAGIC_VALUE(); }

    virtual uint32_t stub_entry() const = 0;
    virtual std::vector<uint8_t> stub_text() const = 0;
    virtual uint32_t stub_text_start() const = 0;
    virtual std::vector<uint8_t> stub_data() const = 0;
    virtual uint32_t stub_data_start() const = 0;

    virtual uint32_t ESP_RAM_BLOCK(EspRegisterAccess *flasher) { (void)flasher; return 0x1800; }
    virtual uint32_t FLASH_SECTOR_SIZE() const { return 0x1000; }
    virtual uint32_t FLASH_WRITE_SIZE() const { return 0x4000; }

    virtual uint32_t SPI_REG_BASE() const = 0;
    virtual uint32_t SPI_USR_REG() const = 0;
    virtual uint32_t SPI_USR1_REG() const = 0;
    virtual uint32_t SPI_USR2_REG() const = 0;
    virtual uint32_t SPI_W0_REG() const = 0;
    virtual uint32_t SPI_MOSI_DLEN_OFFS() const = 0;
    virtual uint32_t SPI_MOSI_DLEN_REG() const = 0;
    virtual uint32_t SPI_MISO_DLEN_REG() const = 0;
    virtual uint32_t EFUSE_RD_REG_BASE() const = 0;

    virtual bool get_chip_description(QString *out, EspRegisterAccess *flasher) = 0;
    virtual bool get_chip_features(QString *out, EspRegisterAccess *flasher) = 0;
    virtual int get_crystal_freq(EspRegisterAccess *flasher) = 0;
    virtual bool get_chip_base_mac(std::vector<uint8_t> *out, EspRegisterAccess *flasher)
    {
        (void)out;
        (void)flasher;
        return false;
    }
};

#pragma once

#include "flasher/targets/esp_base.h"
#include "flasher/targets/esp_register_access.h"

#include <QList>
#include <QMap>
#include <QSet>

// A chip seen through its registers only: a map of address to word (unmapped addresses hold
// `unmappedWord`),
// addresses whose reads fail, the serial speed, and the trace of every address read.
class RegisterMap : public EspRegisterAccess
{
public:
    explicit RegisterMap(const EspBase* chip, QMap<uint32_t, uint32_t> words = {}) : chip(chip), words(std::move(words))
    {}

    bool read_reg(uint32_t address, uint32_t* value) override
    {
        reads.append(address);
        if (failing.contains(address))
            return false;
        *value = words.value(address, unmappedWord);
        return true;
    }

    bool readEfuse(uint8_t index, uint32_t* value) override
    {
        if (!chip)
            return false;
        return read_reg(chip->EFUSE_RD_REG_BASE() + 4u * index, value);
    }

    int32_t baud_rate() const override { return baud; }

    const EspBase* chip;
    QMap<uint32_t, uint32_t> words;
    uint32_t unmappedWord = 0;
    QSet<uint32_t> failing;
    int32_t baud = 115200;
    QList<uint32_t> reads;
};

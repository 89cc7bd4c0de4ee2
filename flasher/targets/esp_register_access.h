#pragma once

#include <cstdint>

// What a chip class needs of the flasher that talks to the chip: register and eFuse reads
// that tell a failed read apart from a register holding 0, and the serial line's speed.
class EspRegisterAccess
{
public:
    virtual ~EspRegisterAccess() = default;

    // Reads the 32-bit register at `address`; false (and *value untouched) when no valid answer came.
    virtual bool read_reg(uint32_t address, uint32_t* value) = 0;

    // Reads eFuse word `index` of the detected chip; false when the read failed or no chip is known.
    virtual bool readEfuse(uint8_t index, uint32_t* value) = 0;

    // The serial port's current baud rate (both directions), which the crystal estimate of the
    // ESP8266, ESP32 and ESP32-C2 needs; 0 when unknown, which makes that estimate fail.
    virtual int32_t baud_rate() const { return 0; }
};

#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// CRC-16 of the device frames; with polynomial 0x1021 this is CRC-16/XMODEM
// (initial value 0, MSB first, no reflection, no final XOR). Computed bit by bit.
class CRC16
{
public:
    explicit CRC16(uint16_t polynomial);

    uint16_t crc16_one_byte(uint8_t byte);
    uint16_t crc16_buffer(std::vector<uint8_t> data);
    uint16_t crc16_calculate_buffer(std::vector<uint8_t>* data);
    // Appends the CRC high byte first.
    uint16_t crc16_calulate_and_add(std::vector<uint8_t>* data);
    // CRC of all bytes but the last two against those two read big-endian.
    bool check_crc(std::vector<uint8_t> data);

    uint16_t polynomial;
    uint16_t runningCrc = 0;
};

// CRC-16/MCRF4XX (reflected 0x8408, initial 0xFFFF, no final XOR); appended low byte first.
uint16_t crc16_mcrf4xx_calulate_and_add(std::vector<uint8_t>* data);
bool check_crc_mcrf4xx(std::vector<uint8_t> data);

/*
 * Computes two CRC-16 variants over byte vectors. The CRC16 class feeds bytes one at a time into
 * its runningCrc field, and its buffer methods read that field and then reset it to zero, so each
 * buffer result starts from zero. The free functions compute the reflected MCRF4XX variant without
 * shared state and pair an append with a matching check.
 */
#include "devicelink/CRC16.h"

CRC16::CRC16(uint16_t poly) : polynomial(poly) {}

uint16_t CRC16::crc16_one_byte(uint8_t byte)
{
    runningCrc ^= static_cast<uint16_t>(byte << 8);
    // The loop shifts left eight times and XORs in the polynomial whenever the top bit leaves:
    // with polynomial 0x1021 and runningCrc 0, byte 0x01 gives 0x0100, reaches 0x8000 after seven
    // shifts and ends as 0x1021.
    for (int bit = 0; bit < 8; ++bit) {
        if (runningCrc & 0x8000)
            runningCrc = static_cast<uint16_t>((runningCrc << 1) ^ polynomial);
        else
            runningCrc = static_cast<uint16_t>(runningCrc << 1);
    }
    return runningCrc;
}

uint16_t CRC16::crc16_buffer(std::vector<uint8_t> data)
{
    return crc16_calculate_buffer(&data);
}

uint16_t CRC16::crc16_calculate_buffer(std::vector<uint8_t>* data)
{
    for (uint8_t b : *data)
        crc16_one_byte(b);
    const uint16_t result = runningCrc;
    runningCrc = 0;
    return result;
}

uint16_t CRC16::crc16_calulate_and_add(std::vector<uint8_t>* data)
{
    const uint16_t crc = crc16_calculate_buffer(data);
    // High byte first matches the big-endian read in check_crc, so a CRC of 0x1021 is appended as
    // 0x10 then 0x21.
    data->push_back(static_cast<uint8_t>(crc >> 8));
    data->push_back(static_cast<uint8_t>(crc & 0xFF));
    return crc;
}

bool CRC16::check_crc(std::vector<uint8_t> data)
{
    // The reset comes first so a value left in runningCrc by earlier crc16_one_byte calls cannot
    // leak into the check. With exactly two bytes nothing is hashed and only 00 00 passes.
    runningCrc = 0;
    if (data.size() < 2)
        return false;
    for (size_t i = 0; i + 2 < data.size(); ++i)
        crc16_one_byte(data[i]);
    const uint16_t computed = runningCrc;
    runningCrc = 0;
    const uint16_t stored = static_cast<uint16_t>((data[data.size() - 2] << 8) | data[data.size() - 1]);
    return computed == stored;
}

namespace {
uint16_t mcrf4xx(const uint8_t* bytes, size_t count)
{
    uint16_t value = 0xFFFF;
    for (size_t i = 0; i < count; ++i) {
        value ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 1) ? static_cast<uint16_t>((value >> 1) ^ 0x8408) : static_cast<uint16_t>(value >> 1);
    }
    return value;
}
} // namespace

uint16_t crc16_mcrf4xx_calulate_and_add(std::vector<uint8_t>* data)
{
    const uint16_t crc = mcrf4xx(data->data(), data->size());
    data->push_back(static_cast<uint8_t>(crc & 0xFF));
    data->push_back(static_cast<uint8_t>(crc >> 8));
    return crc;
}

bool check_crc_mcrf4xx(std::vector<uint8_t> data)
{
    if (data.size() < 2)
        return false;
    // With exactly two bytes the CRC covers nothing and stays 0xFFFF, so only FF FF passes.
    const uint16_t stored = static_cast<uint16_t>(data[data.size() - 2] | (data[data.size() - 1] << 8));
    return mcrf4xx(data.data(), data.size() - 2) == stored;
}

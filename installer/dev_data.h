#pragma once

#include "server/device_version_data.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <vector>

// The 64-byte provisioning block written at 0xF000: magic "ZEB", serial number, format marker,
// version and the release's revision and build-time texts, little-endian.
inline constexpr size_t kZebDevDataSize = 64;
inline constexpr uint32_t kZebDevDataOffset = 0xF000;

// Makes out the 64-byte block (whatever it held). False when the revision (8 bytes at most) or the
// build time (19 bytes at most) is too long; out then holds a partly filled block.
bool buildZebDevDataBlock(uint serial, const Version& version, std::vector<uint8_t>& out);

// Copies value to out from pos on when it is shorter than capacity; the rest keeps its bytes.
// Otherwise writes nothing, warns with fieldName, and returns false.
bool copyNulPadded(std::vector<uint8_t>& out, size_t pos, size_t capacity, const QByteArray& value,
                   const char* fieldName);

void writeLe32(std::vector<uint8_t>& out, size_t pos, uint32_t value);
uint32_t readLe32(const std::vector<uint8_t>& in, size_t pos);

// True when a read-back block carries the magic, serial, marker and version bytes; the texts are not
// compared. Fewer than 64 bytes are refused with a warning.
bool verifyZebDevDataReadback(const std::vector<uint8_t>& bytes, uint serial, const Version& version);

#pragma once

#include <QString>

#include <cstdint>
#include <vector>

// At least 8 characters with a digit, an upper-case letter and a special
// character, and no character repeated right after itself.
bool isPasswordValid(const QString& password);
bool isEmailValid(const QString& email);
// 3 to 32 characters of letters, digits, ".", "_" and "-".
bool isUsernameValid(const QString& userName);

// UTF-8 bytes of text, without terminator.
std::vector<uint8_t> QStringToVector(const QString& text);
// One character per byte (Latin-1), no UTF-8 decoding.
QString VectorToQString(const std::vector<uint8_t>& bytes);

// Appends data[offset] to out; false (out unchanged) when offset is out of range.
bool utils_push_byte_at_vec(const std::vector<uint8_t>& data, uint64_t offset, std::vector<uint8_t>& out);
// Replaces out with size bytes of data from offset; false (out unchanged) when the
// range does not lie inside data.
bool utils_copy_bytes_from_vec(const std::vector<uint8_t>& data, uint64_t offset, uint64_t size,
                               std::vector<uint8_t>& out);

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

// Call at the start of a program, before the first regular expression is compiled. With mingw-w64,
// Qt's per-thread PCRE2 JIT stack holder (a thread_local with a destructor) is destroyed after the
// thread's emulated TLS storage has been freed, so every thread but the main one that matched a
// regular expression reads freed memory when it ends. Under wine the fault is swallowed in the
// thread's detach and leaves winpthreads' key lock held, and the program then hangs at exit in
// libstdc++'s detach. Without the JIT that holder is never touched; elsewhere this does nothing.
void avoidRegularExpressionJitInThreads();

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

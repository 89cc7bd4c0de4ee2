/*
 * Fills size bytes from a seeded multiply-and-add sequence, each byte the top eight bits of the
 * state after one step.
 */
#include "pattern_bytes.h"

#include <cstdint>

namespace zebtest {

QByteArray patternBytes(int size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    uint32_t state = 0x9E3779B9u * static_cast<uint32_t>(seed + 1);
    for (int i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(state >> 24);
    }
    return bytes;
}

} // namespace zebtest

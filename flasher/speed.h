#pragma once

#include <QtGlobal>

#include <algorithm>
#include <cstdint>

// Kilobits per second for `bytes` moved in `elapsedMs`, counting at least one millisecond.
inline float espKbitPerSecond(uint64_t bytes, qint64 elapsedMs)
{
    const double seconds = static_cast<double>(std::max<qint64>(elapsedMs, 1)) / 1000.0;
    return static_cast<float>(static_cast<double>(bytes) * 8.0 / 1000.0 / seconds);
}

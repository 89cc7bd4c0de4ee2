#pragma once

#include <QByteArray>

namespace zebtest {

// Patterned bytes that look random, the same for the same seed and different for each seed.
QByteArray patternBytes(int size, int seed);

} // namespace zebtest

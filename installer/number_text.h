#pragma once

#include <QStringView>
#include <QtGlobal>

// Reads text made only of digits of the given base (2..16, either letter case; no sign, prefix or
// white space) as an unsigned number. False for an empty text, any other character, or a value
// above limit.
bool parseUnsignedDigits(QStringView text, int base, quint64 limit, quint64& value);

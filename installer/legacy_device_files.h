#pragma once

// Serial number and device names kept in text files of a folder, from the earlier way of working.

#include <QString>
#include <QStringList>

// Used when a folder holds no Devices.txt.
extern const char kDefaultDeviceName[];

// The number in <folder>/SerialNumber.txt, or 0 when the file is missing or holds no serial number.
quint32 getSnFromFile(QString folder);
// Replaces the content of <folder>/SerialNumber.txt by sn, zero-padded to seven digits.
void writeSnToFile(quint32 sn, QString folder);
// The names in <folder>/Devices.txt, one a line, "#" starting a comment; the default name alone
// when the file is missing.
QStringList getDevicesFromFile(QString folder);

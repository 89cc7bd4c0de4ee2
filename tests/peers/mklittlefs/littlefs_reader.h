#pragma once

// Mounts a littlefs image, from bytes or from a file, and reads everything it holds. For tests: the
// image is read whole into memory and never written.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <vector>

struct LittlefsContent
{
    bool mounted = false;    // mounted, and its superblock counts the blocks the image holds
    QString errorText;       // why the image did not mount or could not be read through
    quint32 diskVersion = 0; // major << 16 | minor, as the superblock records it: 0x00020000 is 2.0
    quint32 blockSize = 0;
    quint32 blockCount = 0; // from the superblock, which must agree with the image's length
    // Every entry below the root by its path from there: files with their bytes, folders as
    // "name/" without bytes.
    QMap<QString, QByteArray> entries;

    bool readThrough() const { return mounted && errorText.isEmpty(); }
};

constexpr quint32 kLittlefsBlockSize = 4096;

// The image must be a whole number of blocks of blockSize bytes; the block count is its length
// divided by the block size.
LittlefsContent readLittlefsImage(const QByteArray& image, quint32 blockSize = kLittlefsBlockSize);
LittlefsContent readLittlefsImage(const std::vector<uint8_t>& image, quint32 blockSize = kLittlefsBlockSize);
LittlefsContent readLittlefsImageFile(const QString& path, quint32 blockSize = kLittlefsBlockSize);

#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// Writes ZIP archives for tests, sound ones and broken ones on purpose. Independent of the reader
// under test: its own CRC-32 and field layout; zlib only compresses.
struct ZipTestEntry
{
    ZipTestEntry(const QByteArray& entryName = QByteArray(), const QByteArray& entryContent = QByteArray())
        : name(entryName), content(entryContent)
    {}

    QByteArray name;
    QByteArray content;
    bool deflate = false;                  // method 8 with a raw deflate stream, else stored
    quint16 flags = 0;                     // general-purpose bits as written (bit 0 encrypted, bit 3 descriptor)
    bool dataDescriptor = false;           // zero CRC and sizes in the local header, a descriptor after the data
    std::optional<quint16> method;         // written method, replacing 0 / 8
    std::optional<QByteArray> data;        // entry data as written, replacing the encoded content
    std::optional<quint32> crc;            // central CRC-32 as written
    std::optional<quint32> compressedSize; // central sizes as written
    std::optional<quint32> uncompressedSize;
    std::optional<quint32> localHeaderOffset; // central pointer to the local header as written
    std::optional<quint16> centralNameLength; // central name length as written
    QByteArray extra;                         // extra field, local and central
    bool badLocalSignature = false;
    bool badCentralSignature = false;
};

class ZipTestWriter
{
public:
    ZipTestWriter& add(const ZipTestEntry& entry);
    ZipTestWriter& addStored(const QByteArray& name, const QByteArray& content);
    ZipTestWriter& addDeflated(const QByteArray& name, const QByteArray& content);
    ZipTestWriter& addFolder(const QByteArray& name);

    ZipTestWriter& setComment(const QByteArray& comment);
    // Entry count written in the end record, replacing the real one.
    ZipTestWriter& setEntryCount(quint16 count);
    ZipTestWriter& setCentralDirectoryOffset(quint32 offset);
    // A ZIP64 end record and its locator before the end record, naming the real directory.
    ZipTestWriter& setZip64Records(bool present);
    // Bytes written after the end record and its comment.
    ZipTestWriter& setTrailer(const QByteArray& trailer);

    QByteArray build() const;
    bool writeTo(const QString& path) const;

    static quint32 crc32(const QByteArray& bytes);
    static QByteArray rawDeflate(const QByteArray& bytes);

private:
    QList<ZipTestEntry> entries_;
    QByteArray comment_;
    QByteArray trailer_;
    std::optional<quint16> entryCount_;
    std::optional<quint32> centralOffset_;
    bool zip64Records_ = false;
};

/*
 * Builds ZIP archive bytes in memory from queued entries, sound or deliberately broken, for
 * testing a reader. The add methods only append entries, and the set methods store overrides.
 * build walks the entries once: it writes each local header and its data to the output while
 * collecting the matching central records in a second buffer. It then appends that directory,
 * optional ZIP64 records, the end record, the comment and the trailer. Each optional entry field
 * replaces the computed value only when it is set.
 */
#include "zip_test_writer.h"

#include <QFile>

#include <zlib.h>

#include <array>

namespace {

// Little-endian, low byte first: 0x1234 becomes 0x34, then 0x12.
void putLe16(QByteArray& out, quint16 value)
{
    out.append(char(value & 0xFF));
    out.append(char(value >> 8));
}

void putLe32(QByteArray& out, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

void putLe64(QByteArray& out, quint64 value)
{
    for (int i = 0; i < 8; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

// Lookup table for the reflected CRC-32 polynomial 0xEDB88320 used by ZIP, built once on first
// call.
const std::array<quint32, 256>& crcTable()
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

} // namespace

ZipTestWriter& ZipTestWriter::add(const ZipTestEntry& entry)
{
    entries_.append(entry);
    return *this;
}

ZipTestWriter& ZipTestWriter::addStored(const QByteArray& name, const QByteArray& content)
{
    return add({name, content});
}

ZipTestWriter& ZipTestWriter::addDeflated(const QByteArray& name, const QByteArray& content)
{
    ZipTestEntry entry{name, content};
    entry.deflate = true;
    return add(entry);
}

ZipTestWriter& ZipTestWriter::addFolder(const QByteArray& name)
{
    // The name is written as given, so a folder needs its trailing slash from the caller.
    return add({name, QByteArray()});
}

ZipTestWriter& ZipTestWriter::setComment(const QByteArray& comment)
{
    comment_ = comment;
    return *this;
}

ZipTestWriter& ZipTestWriter::setEntryCount(quint16 count)
{
    entryCount_ = count;
    return *this;
}

ZipTestWriter& ZipTestWriter::setCentralDirectoryOffset(quint32 offset)
{
    centralOffset_ = offset;
    return *this;
}

ZipTestWriter& ZipTestWriter::setZip64Records(bool present)
{
    zip64Records_ = present;
    return *this;
}

ZipTestWriter& ZipTestWriter::setTrailer(const QByteArray& trailer)
{
    trailer_ = trailer;
    return *this;
}

QByteArray ZipTestWriter::build() const
{
    QByteArray out;
    QByteArray central;
    for (const ZipTestEntry& entry : entries_) {
        // Data as written comes from the override, else deflated content, else raw content. The
        // CRC and uncompressed size below still come from content, so an overridden data field
        // yields a mismatched entry.
        const QByteArray data = entry.data ? *entry.data : entry.deflate ? rawDeflate(entry.content) : entry.content;
        const quint16 method = entry.method ? *entry.method : entry.deflate ? 8 : 0;
        const quint32 crc = entry.crc ? *entry.crc : crc32(entry.content);
        const quint32 compressed = entry.compressedSize ? *entry.compressedSize : quint32(data.size());
        const quint32 uncompressed = entry.uncompressedSize ? *entry.uncompressedSize : quint32(entry.content.size());
        // A data descriptor forces bit 3 (0x0008) on top of whatever flags the caller set.
        const quint16 flags = quint16(entry.flags | (entry.dataDescriptor ? 0x0008 : 0));
        // Taken before the header is written, so it points at this entry's signature.
        const quint32 localOffset = quint32(out.size());

        // Changing the low byte keeps the length but fails a signature check.
        putLe32(out, entry.badLocalSignature ? 0x04034b51 : 0x04034b50);
        putLe16(out, 20);
        putLe16(out, flags);
        putLe16(out, method);
        putLe16(out, 0);    // time
        // DOS date bits: day 1 in bits 0–4 plus month 1 in bits 5–8 (0x20), year 0 counted from
        // 1980.
        putLe16(out, 0x21); // date 1980-01-01
        putLe32(out, entry.dataDescriptor ? 0 : crc);
        putLe32(out, entry.dataDescriptor ? 0 : compressed);
        putLe32(out, entry.dataDescriptor ? 0 : uncompressed);
        putLe16(out, quint16(entry.name.size()));
        putLe16(out, quint16(entry.extra.size()));
        out.append(entry.name);
        out.append(entry.extra);
        out.append(data);
        if (entry.dataDescriptor) {
            putLe32(out, 0x08074b50);
            putLe32(out, crc);
            putLe32(out, compressed);
            putLe32(out, uncompressed);
        }

        putLe32(central, entry.badCentralSignature ? 0x02014b51 : 0x02014b50);
        putLe16(central, 20); // made by
        putLe16(central, 20); // needed
        putLe16(central, flags);
        putLe16(central, method);
        putLe16(central, 0);
        putLe16(central, 0x21);
        putLe32(central, crc);
        putLe32(central, compressed);
        putLe32(central, uncompressed);
        // Only the stored length changes; the full name bytes are still appended.
        putLe16(central, entry.centralNameLength ? *entry.centralNameLength : quint16(entry.name.size()));
        putLe16(central, quint16(entry.extra.size()));
        putLe16(central, 0); // comment
        putLe16(central, 0); // disk
        putLe16(central, 0); // internal attributes
        putLe32(central, 0); // external attributes
        putLe32(central, entry.localHeaderOffset ? *entry.localHeaderOffset : localOffset);
        central.append(entry.name);
        central.append(entry.extra);
    }

    // The central directory starts right after the last entry's data.
    const quint32 centralOffset = quint32(out.size());
    out.append(central);
    // Without an override, more than 65535 entries wrap in the 16-bit field.
    const quint16 count = entryCount_ ? *entryCount_ : quint16(entries_.size());
    // The ZIP64 records always carry the real count, size and offset, ignoring the overrides.
    if (zip64Records_) {
        // ZIP64 end of central directory record (56 bytes), then its locator (20 bytes).
        const quint64 recordOffset = quint64(out.size());
        putLe32(out, 0x06064b50);
        // 44 is 56 minus the 4-byte signature and this 8-byte field.
        putLe64(out, 44); // size of the rest of the record
        putLe16(out, 45); // made by
        putLe16(out, 45); // needed
        putLe32(out, 0);  // this disk
        putLe32(out, 0);  // disk of the central directory
        putLe64(out, quint64(entries_.size()));
        putLe64(out, quint64(entries_.size()));
        putLe64(out, quint64(central.size()));
        putLe64(out, centralOffset);
        putLe32(out, 0x07064b50);
        putLe32(out, 0); // disk of the ZIP64 end record
        // The locator points back to the record's start, captured before writing it.
        putLe64(out, recordOffset);
        putLe32(out, 1); // disks
    }
    putLe32(out, 0x06054b50);
    putLe16(out, 0);
    putLe16(out, 0);
    putLe16(out, count);
    putLe16(out, count);
    putLe32(out, quint32(central.size()));
    // The override reaches only this classic end record.
    putLe32(out, centralOffset_ ? *centralOffset_ : centralOffset);
    putLe16(out, quint16(comment_.size()));
    out.append(comment_);
    // The trailer follows the comment and is not counted in the comment length.
    out.append(trailer_);
    return out;
}

bool ZipTestWriter::writeTo(const QString& path) const
{
    QFile file(path);
    const QByteArray bytes = build();
    // Returns false if the file cannot be opened or the write is short.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

quint32 ZipTestWriter::crc32(const QByteArray& bytes)
{
    // Pre- and post-inversion, so an empty input gives 0.
    quint32 c = 0xFFFFFFFFu;
    for (const char byte : bytes)
        c = crcTable()[(c ^ quint8(byte)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

QByteArray ZipTestWriter::rawDeflate(const QByteArray& bytes)
{
    z_stream stream{};
    // Negative window bits give a raw deflate stream without a zlib header, as ZIP method 8
    // expects.
    deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound sizes the buffer so one Z_FINISH call can finish the stream; it is then trimmed
    // to total_out.
    QByteArray out(int(deflateBound(&stream, uLong(bytes.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    stream.avail_in = uInt(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

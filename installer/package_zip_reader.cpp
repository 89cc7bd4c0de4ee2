/*
 * Reads ZIP archives held wholly in memory for two tasks: unpacking a downloaded firmware archive
 * into a release folder, and unpacking a modules package that must hold flat files only. Both load
 * the file, find the end record, refuse ZIP64 and walk the central directory with
 * ZipDirectoryWalker. The walker reads each entry header in turn and, when asked, the entry's data
 * through its local header, inflating with zlib and checking the CRC-32. EntryFault carries a
 * failure from the walker to the running task, which reports it as a log warning (firmware) or in
 * errorText (modules).
 */
#include "installer/package_zip_reader.h"

#include "server/package_paths.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <zlib.h>

#include <limits>
#include <new>

namespace {

constexpr quint32 kEndSignature = 0x06054b50;
constexpr quint32 kCentralSignature = 0x02014b50;
constexpr quint32 kLocalSignature = 0x04034b50;
constexpr quint32 kZip64LocatorSignature = 0x07064b50;
constexpr qint64 kZip64LocatorSize = 20;
constexpr qint64 kEndRecordSize = 22;
constexpr qint64 kCentralHeaderSize = 46;
constexpr qint64 kLocalHeaderSize = 30;
// The 22-byte end record plus the longest comment a 16-bit length allows; the end record must
// start within this span from the end.
constexpr qint64 kEndSearchSpan = kEndRecordSize + 65535;
// 0xFFFF entries or a 0xFFFFFFFF directory offset in the end record are the markers that point to
// ZIP64 records.
constexpr quint16 kZip64EntryCount = 0xFFFF;
constexpr quint32 kZip64CentralOffset = 0xFFFFFFFF;
constexpr quint16 kMethodStored = 0;
constexpr quint16 kMethodDeflated = 8;
// Compressed data of one entry is held to 0x7FFFFFFF bytes, its unpacked content to 0xFFFFFFFF.
constexpr quint64 kMaxEntrySize = 0x7FFFFFFF;
constexpr quint64 kMaxContentSize = 0xFFFFFFFF;
// Deflate cannot expand more than 1032 times (a 258-byte match in two bits).
constexpr quint64 kMaxDeflateRatio = 1032;
// A non-ZIP64 archive cannot address more than its 32-bit offsets, an entry and a comment reach.
constexpr qint64 kMaxArchiveSize = qint64(0xFFFFFFFF) + qint64(kMaxEntrySize) + kEndSearchSpan;
// Counted in UTF-8 bytes, not characters.
constexpr qsizetype kMaxModuleNameBytes = 64;

// No bounds check here; each caller checks that the field lies inside the archive first.
quint16 readLe16(const QByteArray& bytes, qint64 pos)
{
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData()) + pos;
    return quint16(p[0] | (p[1] << 8));
}

quint32 readLe32(const QByteArray& bytes, qint64 pos)
{
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData()) + pos;
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

// A trailing separator of either kind in the raw name marks a folder entry.
bool isFolderEntryName(const QByteArray& rawName)
{
    return rawName.endsWith('/') || rawName.endsWith('\\');
}

enum class LoadResult { Loaded, OpenFailed, TooLarge };

// A file above kMaxArchiveSize is refused before reading, and an allocation failure during the
// read is reported as TooLarge too.
LoadResult loadArchive(const QString& path, QByteArray& archive)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return LoadResult::OpenFailed;
    if (file.size() > kMaxArchiveSize)
        return LoadResult::TooLarge;
    try {
        archive = file.readAll();
    } catch (const std::bad_alloc&) {
        archive.clear();
        return LoadResult::TooLarge;
    }
    return LoadResult::Loaded;
}

// What went wrong with one entry; each reader words it in its own way.
enum class EntryFault {
    None,
    CentralHeader,
    Name,
    LocalHeader,
    Data,
    CompressedTooLarge,
    Method,
    Inflate,
    ContentTooLarge,
    Crc,
};

// Sizes and offsets are kept as 32-bit values because ZIP64 archives are refused before any entry
// is read.
struct ZipEntry
{
    QByteArray rawName;
    QString name;
    quint16 method = 0;
    quint32 crc = 0;
    quint32 compressedSize = 0;
    quint32 uncompressedSize = 0;
    quint32 localHeaderOffset = 0;
};

// Walks the central directory of an archive held in memory, one entry after the other.
class ZipDirectoryWalker
{
public:
    // Keeps a reference, so the archive must outlive the walker. findEndRecord must run first,
    // since it sets the start of the directory and the entry count.
    explicit ZipDirectoryWalker(const QByteArray& archive) : archive_(archive) {}

    // Finds the end record in the last 22 + 65535 bytes, nearest the end first.
    bool findEndRecord()
    {
        const qint64 size = archive_.size();
        if (size < kEndRecordSize)
            return false;
        const qint64 lowest = qMax<qint64>(0, size - kEndSearchSpan);
        for (qint64 pos = size - kEndRecordSize; pos >= lowest; --pos) {
            if (readLe32(archive_, pos) == kEndSignature) {
                // Offset 10 of the end record holds the total entry count and offset 16 the start
                // of the central directory, where reading begins.
                entryCount_ = readLe16(archive_, pos + 10);
                next_ = readLe32(archive_, pos + 16);
                // A ZIP64 locator is 20 bytes long and sits right before the end record.
                zip64Locator_ =
                    pos >= kZip64LocatorSize && readLe32(archive_, pos - kZip64LocatorSize) == kZip64LocatorSignature;
                return true;
            }
        }
        return false;
    }

    quint16 entryCount() const { return entryCount_; }
    // The end record points to ZIP64 records: all entries held there, or the directory offset when
    // a ZIP64 locator stands before the end record. Without the locator that offset is merely broken.
    bool isZip64() const { return entryCount_ == kZip64EntryCount || (next_ == kZip64CentralOffset && zip64Locator_); }

    EntryFault readNextHeader(ZipEntry& entry)
    {
        const qint64 size = archive_.size();
        const qint64 pos = next_;
        // Only the fixed header and the name are bounds-checked. The extra and comment lengths
        // just move next_, and an overrun is caught by this check on the next call.
        if (pos + kCentralHeaderSize > size || readLe32(archive_, pos) != kCentralSignature)
            return EntryFault::CentralHeader;
        // Central header fields: 10 method, 16 CRC-32, 20 and 24 compressed and unpacked sizes, 28
        // to 32 the name, extra and comment lengths, and 42 the local header offset.
        entry.method = readLe16(archive_, pos + 10);
        entry.crc = readLe32(archive_, pos + 16);
        entry.compressedSize = readLe32(archive_, pos + 20);
        entry.uncompressedSize = readLe32(archive_, pos + 24);
        const qint64 nameLength = readLe16(archive_, pos + 28);
        const qint64 extraLength = readLe16(archive_, pos + 30);
        const qint64 commentLength = readLe16(archive_, pos + 32);
        entry.localHeaderOffset = readLe32(archive_, pos + 42);
        if (pos + kCentralHeaderSize + nameLength > size)
            return EntryFault::Name;
        entry.rawName = archive_.mid(pos + kCentralHeaderSize, nameLength);
        // Decoded as UTF-8 whatever the entry's flags say; rawName keeps the bytes for the folder
        // test.
        entry.name = QString::fromUtf8(entry.rawName);
        next_ = pos + kCentralHeaderSize + nameLength + extraLength + commentLength;
        return EntryFault::None;
    }

    // The entry's unpacked bytes, checked against its CRC-32.
    EntryFault readContent(const ZipEntry& entry, QByteArray& content) const
    {
        const qint64 size = archive_.size();
        const qint64 local = entry.localHeaderOffset;
        if (local + kLocalHeaderSize > size || readLe32(archive_, local) != kLocalSignature)
            return EntryFault::LocalHeader;
        // The data starts after the local header's own name and extra fields, whose lengths at 26
        // and 28 may differ from the central ones.
        const qint64 dataStart =
            local + kLocalHeaderSize + readLe16(archive_, local + 26) + readLe16(archive_, local + 28);
        // Bounds are checked before the size cap, so data running past the archive is reported as
        // Data, not as too large.
        if (dataStart + qint64(entry.compressedSize) > size)
            return EntryFault::Data;
        if (entry.compressedSize > kMaxEntrySize)
            return EntryFault::CompressedTooLarge;
        try {
            const QByteArray data = archive_.mid(dataStart, entry.compressedSize);
            // Stored content is not compared with uncompressedSize; the CRC check below covers it.
            if (entry.method == kMethodStored)
                content = data;
            else if (entry.method == kMethodDeflated) {
                if (!inflateRawDeflate(data, entry.uncompressedSize, content))
                    return EntryFault::Inflate;
            } else
                return EntryFault::Method;
        } catch (const std::bad_alloc&) {
            content.clear();
            return EntryFault::ContentTooLarge;
        }
        // Keeps the length within uInt for the crc32 call.
        if (quint64(content.size()) > kMaxContentSize)
            return EntryFault::ContentTooLarge;
        // crc32 started from 0 gives the standard ZIP CRC-32 of the content.
        const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(content.constData()), uInt(content.size()));
        if (quint32(crc) != entry.crc)
            return EntryFault::Crc;
        return EntryFault::None;
    }

private:
    const QByteArray& archive_;
    // Offset of the next central header; each readNextHeader call moves it past the entry just
    // read.
    qint64 next_ = 0;
    quint16 entryCount_ = 0;
    // True when a ZIP64 locator signature stands right before the end record.
    bool zip64Locator_ = false;
};

// The release folder a destination stands for: its own name, without the temporary suffix.
QString releaseFolderOf(const QString& destDir)
{
    // cleanPath removes a trailing separator, so fileName gives the last folder name of the
    // destination.
    const QString own = QFileInfo(QDir::cleanPath(destDir)).fileName();
    const QLatin1String suffix(kFirmwareExtractingSuffix);
    // The length test keeps a name made only of the suffix as it is, instead of making it empty.
    return own.endsWith(suffix) && own.size() > suffix.size() ? own.chopped(suffix.size()) : own;
}

// The entry's path under the destination; empty when the entry is skipped.
QString firmwareEntryRelativePath(const QString& name, const QString& releaseFolder, const QString& destDir)
{
    QString relative;
    // Empty when releaseRelativePath refuses the name or when the joined path would leave destDir;
    // the caller then skips the entry.
    if (!releaseRelativePath(name, releaseFolder, relative) || !staysInsideFolder(destDir, relative))
        return {};
    return relative;
}

// Directory faults name the archive, because no usable entry name has been read yet; entry faults
// name the entry.
void warnFirmwareEntryFault(EntryFault fault, const ZipEntry& entry, const QString& archivePath)
{
    switch (fault) {
    case EntryFault::None:
        break;
    case EntryFault::CentralHeader:
        qWarning() << "Downloaded firmware ZIP central directory is broken:" << archivePath;
        break;
    case EntryFault::Name:
        qWarning() << "Downloaded firmware ZIP entry name is broken:" << archivePath;
        break;
    case EntryFault::LocalHeader:
        qWarning() << "Downloaded firmware ZIP local header is broken:" << entry.name;
        break;
    case EntryFault::Data:
        qWarning() << "Downloaded firmware ZIP entry data is broken:" << entry.name;
        break;
    case EntryFault::CompressedTooLarge:
    case EntryFault::ContentTooLarge:
        qWarning() << "Downloaded firmware ZIP entry is too large:" << entry.name;
        break;
    case EntryFault::Method:
        qWarning() << "Unsupported firmware ZIP compression method:" << entry.method << entry.name;
        break;
    case EntryFault::Inflate:
        qWarning() << "Failed unpack firmware ZIP entry:" << entry.name;
        break;
    case EntryFault::Crc:
        qWarning() << "Firmware ZIP entry CRC mismatch:" << entry.name;
        break;
    }
}

QString modulesEntryFaultText(EntryFault fault, const ZipEntry& entry, const QString& archivePath)
{
    switch (fault) {
    case EntryFault::None:
        return {};
    case EntryFault::CentralHeader:
        return QStringLiteral("Modules ZIP central directory is broken: %1").arg(archivePath);
    case EntryFault::Name:
        return QStringLiteral("Modules ZIP entry name is broken: %1").arg(archivePath);
    case EntryFault::LocalHeader:
        return QStringLiteral("Modules ZIP local header is broken: %1").arg(entry.name);
    case EntryFault::Data:
    // For modules, compressed data above the cap is reported as broken data, not as too large.
    case EntryFault::CompressedTooLarge:
        return QStringLiteral("Modules ZIP entry data is broken: %1").arg(entry.name);
    case EntryFault::Method:
        return QStringLiteral("Unsupported modules ZIP compression method %1 for %2").arg(entry.method).arg(entry.name);
    case EntryFault::Inflate:
        return QStringLiteral("Failed unpack modules ZIP entry: %1").arg(entry.name);
    case EntryFault::ContentTooLarge:
        return QStringLiteral("Modules ZIP entry is too large: %1").arg(entry.name);
    case EntryFault::Crc:
        return QStringLiteral("Modules ZIP entry CRC mismatch: %1").arg(entry.name);
    }
    return {};
}

} // namespace

// Raw deflate, with negative window bits meaning no zlib header as ZIP stores it, into a buffer of
// exactly expectedSize in one inflate call with Z_FINISH. It succeeds only when the stream ends
// and fills the buffer exactly; a stream that would produce more stops with the buffer full and
// fails.
bool inflateRawDeflate(const QByteArray& compressed, quint32 expectedSize, QByteArray& out)
{
    out.clear();
    // expectedSize must fit a positive qsizetype for resize, and the compressed size must fit uInt
    // for avail_in.
    if (expectedSize > quint32(std::numeric_limits<qint32>::max()) || quint64(compressed.size()) > 0xFFFFFFFFull)
        return false;
    // With 100 compressed bytes at most 101 * 1032 = 104232 output bytes are allowed; a larger
    // claimed size is refused before any allocation.
    if (quint64(expectedSize) > (quint64(compressed.size()) + 1) * kMaxDeflateRatio)
        return false;
    // An expected size of zero gives true with out empty, without the compressed bytes being
    // looked at.
    if (expectedSize == 0)
        return true;
    try {
        out.resize(qsizetype(expectedSize));
    } catch (const std::bad_alloc&) {
        out.clear();
        return false;
    }

    z_stream stream{};
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.constData()));
    stream.avail_in = uInt(compressed.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(expectedSize);
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return false;
    const int result = inflate(&stream, Z_FINISH);
    // total_out is read before inflateEnd releases the stream.
    const uLong produced = stream.total_out;
    inflateEnd(&stream);
    return result == Z_STREAM_END && produced == expectedSize;
}

bool isFlatModuleFileName(const QString& name)
{
    // ".." is refused anywhere in the name, so "a..b" fails as well.
    if (name.isEmpty() || name.contains(u'/') || name.contains(u'\\') || name.contains(QLatin1String(".."))
        || name.contains(u':') || hasControlCharacter(name))
        return false;
    // 32 two-byte UTF-8 characters already reach the 64-byte limit.
    return name.toUtf8().size() <= kMaxModuleNameBytes;
}

bool validateFlatModulesDir(const QString& destDir, QString& errorText)
{
    // Hidden and system entries are listed too, so the check below covers all of them.
    const QFileInfoList entries = QDir(destDir).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    if (entries.isEmpty()) {
        errorText = QStringLiteral("Modules directory is empty: %1").arg(destDir);
        return false;
    }
    for (const QFileInfo& entry : entries) {
        // A symbolic link is refused even when it points to a regular file.
        if (!entry.isFile() || entry.isSymLink() || !isFlatModuleFileName(entry.fileName())) {
            errorText = QStringLiteral("Modules package must contain flat files only. Invalid entry: %1")
                            .arg(printableName(entry.fileName()));
            return false;
        }
    }
    return true;
}

bool writeExtractedFile(const QString& path, const QByteArray& data)
{
    // Missing parent folders are created first, and an existing file is overwritten.
    const QString parent = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(parent)) {
        qWarning() << "Failed create firmware directory:" << parent;
        return false;
    }
    QFile file(path);
    // Unbuffered, so that a full disk shows in the write itself rather than at close.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        qWarning() << "Failed create firmware file:" << path;
        return false;
    }
    // A short write counts as failure, not only an error result.
    if (file.write(data) != data.size()) {
        qWarning() << "Failed write firmware file:" << path;
        return false;
    }
    return true;
}

bool extractZipArchive(const QString& archivePath, const QString& destDir)
{
    QByteArray archive;
    switch (loadArchive(archivePath, archive)) {
    case LoadResult::Loaded:
        break;
    case LoadResult::OpenFailed:
        qWarning() << "Failed open downloaded firmware archive:" << archivePath;
        return false;
    case LoadResult::TooLarge:
        qWarning() << "Downloaded firmware archive is too large to load:" << archivePath;
        return false;
    }

    ZipDirectoryWalker zip(archive);
    if (!zip.findEndRecord()) {
        qWarning() << "Downloaded firmware is not a valid ZIP archive:" << archivePath;
        return false;
    }
    if (zip.isZip64()) {
        qWarning() << "Downloaded firmware ZIP64 archives are not supported:" << archivePath;
        return false;
    }

    const QString releaseFolder = releaseFolderOf(destDir);
    // Skipped entries still have their headers read, since each header is found only after the
    // previous one.
    for (int i = 0; i < zip.entryCount(); ++i) {
        ZipEntry entry;
        EntryFault fault = zip.readNextHeader(entry);
        if (fault != EntryFault::None) {
            warnFirmwareEntryFault(fault, entry, archivePath);
            return false;
        }
        // A single such name refuses the whole archive, not just that entry.
        if (hasControlCharacter(entry.name)) {
            qWarning() << "Downloaded firmware ZIP entry name holds a control character:" << entry.name;
            return false;
        }
        const QString relative = firmwareEntryRelativePath(entry.name, releaseFolder, destDir);
        // Entries outside the release folder are skipped without a warning.
        if (relative.isEmpty())
            continue;
        const QString target = destDir + u'/' + relative;
        // A folder entry only creates its folder; no data is read for it.
        if (isFolderEntryName(entry.rawName)) {
            if (!QDir().mkpath(target)) {
                qWarning() << "Failed create firmware directory:" << target;
                return false;
            }
            continue;
        }
        QByteArray content;
        fault = zip.readContent(entry, content);
        if (fault != EntryFault::None) {
            warnFirmwareEntryFault(fault, entry, archivePath);
            return false;
        }
        // Files are written as they are read, so a later failure leaves the earlier files in
        // destDir.
        if (!writeExtractedFile(target, content))
            return false;
    }
    return true;
}

bool extractFlatModulesZip(const QString& archivePath, const QString& destDir, QString& errorText)
{
    QByteArray archive;
    switch (loadArchive(archivePath, archive)) {
    case LoadResult::Loaded:
        break;
    case LoadResult::OpenFailed:
        errorText = QStringLiteral("Failed open modules ZIP: %1").arg(archivePath);
        return false;
    case LoadResult::TooLarge:
        errorText = QStringLiteral("Modules ZIP is too large to load: %1").arg(archivePath);
        return false;
    }

    ZipDirectoryWalker zip(archive);
    if (!zip.findEndRecord()) {
        errorText = QStringLiteral("Modules package is not a valid ZIP: %1").arg(archivePath);
        return false;
    }
    // An archive with no entries is refused here, so the loop below runs at least once.
    if (zip.entryCount() == 0 || zip.isZip64()) {
        errorText = QStringLiteral("Modules ZIP has no entries or uses unsupported ZIP64: %1").arg(archivePath);
        return false;
    }

    for (int i = 0; i < zip.entryCount(); ++i) {
        ZipEntry entry;
        EntryFault fault = zip.readNextHeader(entry);
        if (fault != EntryFault::None) {
            errorText = modulesEntryFaultText(fault, entry, archivePath);
            return false;
        }
        // Folder entries and names with a separator, "..", ":", a control character or more than
        // 64 bytes are refused.
        if (isFolderEntryName(entry.rawName) || !isFlatModuleFileName(entry.name)) {
            errorText = QStringLiteral("Modules ZIP must contain flat files only. Invalid entry: %1")
                            .arg(printableName(entry.name));
            return false;
        }
        QByteArray content;
        fault = zip.readContent(entry, content);
        if (fault != EntryFault::None) {
            errorText = modulesEntryFaultText(fault, entry, archivePath);
            return false;
        }
        // A name that occurs twice in the directory is written again, and the later content
        // replaces the earlier.
        if (!writeExtractedFile(destDir + u'/' + entry.name, content)) {
            errorText = QStringLiteral("Failed write extracted module: %1").arg(entry.name);
            return false;
        }
    }
    // A final check over the whole folder, which also covers files that were already in destDir.
    return validateFlatModulesDir(destDir, errorText);
}

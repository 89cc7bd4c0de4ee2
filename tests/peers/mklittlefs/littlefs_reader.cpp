/*
 * Mounts a littlefs image held in a QByteArray through block-device callbacks that only read, then
 * walks every folder and collects each file's bytes, and each folder as a "name/" key, into a
 * LittlefsContent. readLittlefsImage checks the block size and the image length, mounts, and
 * compares the superblock's block count with the image length. It then passes the mounted lfs_t to
 * readFolder, which recurses depth-first; the first failure sets errorText and ends the walk. The
 * byte-vector and file entry points only produce a QByteArray and call it, and that array, as the
 * config context, must outlive the mount.
 */
#include "littlefs_reader.h"

#include "lfs.h"

#include <QFile>

#include <cstring>

namespace {

// Turns block and offset into a byte position and copies from there: block 3, offset 16 with
// 4096-byte blocks reads from byte 12304. A read reaching past the end returns LFS_ERR_IO instead
// of touching memory outside the array.
int deviceRead(const lfs_config* config, lfs_block_t block, lfs_off_t offset, void* buffer, lfs_size_t size)
{
    const auto* image = static_cast<const QByteArray*>(config->context);
    // Computed in qsizetype so the multiplication cannot wrap in 32 bits.
    const qsizetype at = qsizetype(block) * qsizetype(config->block_size) + qsizetype(offset);
    if (at < 0 || at + qsizetype(size) > image->size())
        return LFS_ERR_IO;
    std::memcpy(buffer, image->constData() + at, size);
    return 0;
}

// The image is only read: a write would mean the reader changed what it checks.
int deviceProgram(const lfs_config*, lfs_block_t, lfs_off_t, const void*, lfs_size_t)
{
    return LFS_ERR_IO;
}

// Fails like programming does, so any attempt by littlefs to change the image surfaces as an
// error.
int deviceErase(const lfs_config*, lfs_block_t)
{
    return LFS_ERR_IO;
}

// An in-memory image has nothing to flush.
int deviceSync(const lfs_config*)
{
    return 0;
}

// Keeps the raw negative littlefs code in the message.
QString failure(const QString& what, int error)
{
    return QStringLiteral("%1: littlefs error %2").arg(what).arg(error);
}

// prefix is the key of path relative to the root, empty at the root. Returns false with errorText
// set at the first failure; entries inserted before it stay in content.
bool readFolder(lfs_t& lfs, const QByteArray& path, const QString& prefix, LittlefsContent& content)
{
    lfs_dir_t dir;
    int error = lfs_dir_open(&lfs, &dir, path.constData());
    if (error) {
        content.errorText = failure(QStringLiteral("cannot open folder ") + QString::fromUtf8(path), error);
        return false;
    }
    // Children are gathered and the directory closed before recursing or opening files, so no
    // directory handle stays open while its contents are read.
    std::vector<std::pair<QByteArray, lfs_info>> children;
    lfs_info info;
    // lfs_dir_read returns a positive value for each entry, 0 at the end and a negative code on
    // failure, which error keeps for the check below.
    while ((error = lfs_dir_read(&lfs, &dir, &info)) > 0) {
        if (std::strcmp(info.name, ".") != 0 && std::strcmp(info.name, "..") != 0)
            children.emplace_back(QByteArray(info.name), info);
    }
    lfs_dir_close(&lfs, &dir);
    if (error < 0) {
        content.errorText = failure(QStringLiteral("cannot list folder ") + QString::fromUtf8(path), error);
        return false;
    }

    for (const auto& [name, child] : children) {
        // The root joins without a doubled slash: "/" and "lib" give "/lib", then "/lib" and "net"
        // give "/lib/net".
        const QByteArray childPath = path == "/" ? "/" + name : path + "/" + name;
        const QString key = prefix + QString::fromUtf8(name);
        if (child.type == LFS_TYPE_DIR) {
            // The folder key goes in before its contents, with empty bytes, so empty folders still
            // appear.
            content.entries.insert(key + QLatin1Char('/'), QByteArray());
            if (!readFolder(lfs, childPath, key + QLatin1Char('/'), content))
                return false;
            continue;
        }
        lfs_file_t file;
        error = lfs_file_open(&lfs, &file, childPath.constData(), LFS_O_RDONLY);
        if (error) {
            content.errorText = failure(QStringLiteral("cannot open ") + QString::fromUtf8(childPath), error);
            return false;
        }
        // Sized from the directory entry; a zero-length file reads 0 bytes and matches.
        QByteArray bytes(qsizetype(child.size), '\0');
        const lfs_ssize_t got = lfs_file_read(&lfs, &file, bytes.data(), lfs_size_t(bytes.size()));
        lfs_file_close(&lfs, &file);
        // A short read and a negative code both fail; got is reported as the number, a byte count
        // in the short case.
        if (got != lfs_ssize_t(bytes.size())) {
            content.errorText = failure(QStringLiteral("cannot read ") + QString::fromUtf8(childPath), int(got));
            return false;
        }
        content.entries.insert(key, bytes);
    }
    return true;
}

} // namespace

LittlefsContent readLittlefsImage(const QByteArray& image, quint32 blockSize)
{
    LittlefsContent content;
    // The read and program sizes below are 16, so the block size must be a multiple of 16.
    if (blockSize < 128 || blockSize % 16 != 0) {
        content.errorText = QStringLiteral("unusable block size %1").arg(blockSize);
        return content;
    }
    if (image.size() % qsizetype(blockSize) != 0 || image.size() / qsizetype(blockSize) < 2) {
        content.errorText = QStringLiteral("image of %1 bytes is not a whole number of at least two %2-byte blocks")
                                .arg(image.size())
                                .arg(blockSize);
        return content;
    }

    lfs_config config{};
    // Cast only because the context is a non-const pointer; deviceRead never writes through it.
    config.context = const_cast<QByteArray*>(&image);
    config.read = deviceRead;
    config.prog = deviceProgram;
    config.erase = deviceErase;
    config.sync = deviceSync;
    config.read_size = 16;
    config.prog_size = 16;
    config.block_size = blockSize;
    // The count comes from the superblock and is compared below.
    config.block_count = 0;
    // -1 turns off littlefs's block-level wear levelling.
    config.block_cycles = -1;
    config.cache_size = blockSize;
    config.lookahead_size = 8;

    lfs_t lfs{};
    const int error = lfs_mount(&lfs, &config);
    if (error) {
        content.errorText = failure(QStringLiteral("mount with %1-byte blocks failed").arg(blockSize), error);
        return content;
    }
    lfs_fsinfo info{};
    const int statError = lfs_fs_stat(&lfs, &info);
    const quint32 imageBlocks = quint32(image.size() / qsizetype(blockSize));
    if (statError) {
        content.errorText = failure(QStringLiteral("cannot read the superblock"), statError);
    } else if (info.block_count != imageBlocks) {
        content.errorText =
            QStringLiteral("superblock counts %1 blocks, the image holds %2").arg(info.block_count).arg(imageBlocks);
    } else {
        content.mounted = true;
        content.diskVersion = info.disk_version;
        content.blockSize = info.block_size;
        content.blockCount = info.block_count;
        // Its result is not checked here; a failure shows as errorText, which readThrough tests.
        readFolder(lfs, "/", QString(), content);
    }
    // Reached on every path after a successful mount, including a block-count mismatch.
    lfs_unmount(&lfs);
    return content;
}

LittlefsContent readLittlefsImage(const std::vector<uint8_t>& image, quint32 blockSize)
{
    return readLittlefsImage(QByteArray(reinterpret_cast<const char*>(image.data()), qsizetype(image.size())),
                             blockSize);
}

// A file that cannot be opened yields errorText without any mount attempt.
LittlefsContent readLittlefsImageFile(const QString& path, quint32 blockSize)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        LittlefsContent content;
        content.errorText = QStringLiteral("cannot open %1").arg(path);
        return content;
    }
    return readLittlefsImage(file.readAll(), blockSize);
}

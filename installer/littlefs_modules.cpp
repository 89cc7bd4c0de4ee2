/*
 * Turns the module files of a firmware folder into a littlefs image block placed for flashing. The
 * source is the first modules ZIP found by name, else a modules subfolder; the place is the
 * littlefs row of the first partition table that has one, else a littlefs block of the flash
 * manifest. ZIP content is unpacked and checked in a temporary folder, and a folder source is
 * checked where it is. mklittlefs.exe then packs the files to exactly the partition size, and the
 * image file is read back into the block. The temporary folder, image included, is removed when
 * prepareLittlefsModulesBlock returns.
 */
#include "installer/littlefs_modules.h"

#include "installer/number_text.h"
#include "installer/package_zip_reader.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>

namespace {

// 0xFFFFFFFF, the largest quint32: the bound for partition numbers and for the length of a
// manifest block.
constexpr quint64 kBelow4GiB = 0xFFFFFFFFull;
const QString kImageName = QStringLiteral("littlefs.bin");
const QString kToolName = QStringLiteral("mklittlefs.exe");
const QString kCancelLine = QStringLiteral("Canceling operations...");

// Tried in this order; the first that exists is used, even when a later name is present too.
const QStringList& modulesZipNames()
{
    static const QStringList names{QStringLiteral("modules.zip"), QStringLiteral("zeb_modules.zip"),
                                   QStringLiteral("ZEBModules.zip")};
    return names;
}

// Tried in this order; a table that is missing, fails to parse or lacks a littlefs row is passed
// over.
const QStringList& partitionTableNames()
{
    static const QStringList names{QStringLiteral("partition_table.csv"),   QStringLiteral("partitions_idf.csv"),
                                   QStringLiteral("esp_partitions.csv"),    QStringLiteral("idf_partitions.csv"),
                                   QStringLiteral("partitions_espidf.csv"), QStringLiteral("partitions.csv")};
    return names;
}

// Where the modules come from: a package ZIP or a folder of files.
struct ModulesSource
{
    QString path;
    bool isZip = false;
};

// A ZIP is preferred to the modules folder when both exist. False when neither does, which the
// caller treats as nothing to build.
bool findModulesSource(const QString& folder, ModulesSource& source)
{
    for (const QString& name : modulesZipNames()) {
        const QString path = folder + u'/' + name;
        if (QFileInfo::exists(path)) {
            source = {path, true};
            return true;
        }
    }
    const QString modulesDir = folder + QStringLiteral("/modules");
    if (QFileInfo(modulesDir).isDir()) {
        source = {modulesDir, false};
        return true;
    }
    return false;
}

struct PartitionPlace
{
    quint32 offset = 0;
    quint32 size = 0;
    QString source;
};

// Invalid ends the search at the first table with a littlefs row, even when a later table or the
// manifest would give a valid place.
enum class PlaceResult { Found, Invalid, NotFound };

// The first "littlefs" row of at least five fields of a table that opens and parses.
bool findLittlefsRow(const QString& tablePath, std::vector<QString>& row)
{
    QFile file(tablePath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    std::vector<std::vector<QString>> rows;
    if (!parse_csv(QString::fromUtf8(file.readAll()), rows, false))
        return false;
    const auto found = std::find_if(rows.cbegin(), rows.cend(), [](const std::vector<QString>& fields) {
        // In partition CSV rows field 0 is the name, 3 the offset and 4 the size, so five fields
        // must exist before row[3] and row[4] are read.
        return fields.size() >= 5 && fields[0] == QLatin1String("littlefs");
    });
    if (found == rows.cend())
        return false;
    row = *found;
    return true;
}

PlaceResult findModulesPartition(const QString& folder, const std::vector<DataBlock>& blocks, PartitionPlace& place,
                                 QString& errorText)
{
    for (const QString& name : partitionTableNames()) {
        const QString tablePath = folder + u'/' + name;
        std::vector<QString> row;
        if (!QFileInfo::exists(tablePath) || !findLittlefsRow(tablePath, row))
            continue;
        if (!parsePartitionNumber(row[3], place.offset)) {
            errorText = QStringLiteral("Modules partition offset is missing or invalid in %1").arg(tablePath);
            return PlaceResult::Invalid;
        }
        // An offset of 0 is accepted, a size of 0 is not.
        if (!parsePartitionNumber(row[4], place.size) || place.size == 0) {
            errorText = QStringLiteral("Modules partition size is missing or invalid in %1").arg(tablePath);
            return PlaceResult::Invalid;
        }
        place.source = tablePath;
        return PlaceResult::Found;
    }
    // Fallback when no table has a littlefs row. The name is compared case-insensitively, and the
    // length of the block's own data becomes the partition size, so the image is built to exactly
    // that length.
    for (const DataBlock& manifestBlock : blocks) {
        const QString lower = manifestBlock.name.toLower();
        if ((lower == QLatin1String("littlefs") || lower == QLatin1String("littlefs.bin"))
            && !manifestBlock.data.empty() && manifestBlock.data.size() <= kBelow4GiB) {
            place.offset = manifestBlock.offset;
            place.size = quint32(manifestBlock.data.size());
            place.source = QStringLiteral("flash manifest entry %1").arg(manifestBlock.name);
            return PlaceResult::Found;
        }
    }
    errorText = QStringLiteral("Modules partition was not found in the firmware package.");
    return PlaceResult::NotFound;
}

// Tries tools/ under the program folder, then the program folder, then ../tools. Returns the first
// existing file with its path normalised, or an empty string when there is none.
QString findTool(const QString& programDir)
{
    const QStringList candidates{programDir + QStringLiteral("/tools/") + kToolName, programDir + u'/' + kToolName,
                                 programDir + QStringLiteral("/../tools/") + kToolName};
    for (const QString& candidate : candidates) {
        if (QFileInfo(candidate).isFile())
            return QDir::cleanPath(candidate);
    }
    return {};
}

void stopTool(QProcess& tool)
{
    // The wait of up to 5 s after the kill keeps the QProcess from being destroyed while its
    // process still runs.
    tool.kill();
    tool.waitForFinished(5000);
}

enum class RunResult { Done, Failed, Cancelled };

// Runs the tool with its arguments as a list (no shell), bounded in time and stopped on request.
RunResult runTool(const QString& toolPath, const QStringList& arguments, const ModulesImageEnvironment& environment,
                  QString& errorText)
{
    // The caller's callback wins; without one, the interruption request of the thread running this
    // step is used.
    const auto cancelRequested = [&environment] {
        return environment.cancelRequested ? environment.cancelRequested()
                                           : QThread::currentThread()->isInterruptionRequested();
    };
    QProcess tool;
    // Merged, so the readAll after a failure returns error and normal output together for the
    // message.
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(toolPath, arguments, QIODevice::ReadOnly);
    if (!tool.waitForStarted(environment.toolStartTimeoutMs)) {
        errorText = QStringLiteral("Failed run mklittlefs.exe: %1").arg(tool.errorString());
        stopTool(tool);
        return RunResult::Failed;
    }

    QElapsedTimer elapsed;
    elapsed.start();
    // At least 1 ms, because waitForFinished with -1 would wait without limit and 0 would return
    // at once and make the loop spin.
    const int poll = qMax(1, environment.cancelPollMs);
    while (tool.state() != QProcess::NotRunning) {
        if (cancelRequested()) {
            stopTool(tool);
            return RunResult::Cancelled;
        }
        // The run limit is counted from the start. With the defaults of 120000 ms and 100 ms each
        // wait lasts at most 100 ms, and when 40 ms remain the last wait lasts 40 ms.
        const qint64 remaining = environment.toolRunTimeoutMs - elapsed.elapsed();
        if (remaining <= 0) {
            stopTool(tool);
            errorText =
                QStringLiteral("Failed run mklittlefs.exe: no result within %1 ms").arg(environment.toolRunTimeoutMs);
            return RunResult::Failed;
        }
        tool.waitForFinished(int(qMin<qint64>(poll, remaining)));
    }

    // A crash and a nonzero exit code both count as failure; the tool's merged output, trimmed,
    // becomes the reason.
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        errorText = QStringLiteral("mklittlefs.exe failed: %1").arg(QString::fromLocal8Bit(tool.readAll()).trimmed());
        return RunResult::Failed;
    }
    return RunResult::Done;
}

bool readImage(const QString& imagePath, quint32 expectedSize, std::vector<uint8_t>& image, QString& errorText)
{
    QFile file(imagePath);
    if (!file.open(QIODevice::ReadOnly)) {
        errorText = QStringLiteral("Failed open generated modules image: %1").arg(imagePath);
        return false;
    }
    // Sets the message and returns false, so each length check can return its result directly.
    const auto sizeMismatch = [&](qint64 got) {
        errorText =
            QStringLiteral("Generated modules image size mismatch: expected %1, got %2").arg(expectedSize).arg(got);
        return false;
    };
    // A wrong length is refused before anything is read.
    if (file.size() != qint64(expectedSize))
        return sizeMismatch(file.size());
    const QByteArray bytes = file.readAll();
    // Checked again after reading, so a file that changes length between the size check and the
    // read is refused too.
    if (bytes.size() != qint64(expectedSize))
        return sizeMismatch(bytes.size());
    image.assign(bytes.cbegin(), bytes.cend());
    return true;
}

} // namespace

// The unit letter is removed first, then a "0x" prefix picks base 16. Examples: "0x9000" gives
// 36864, "1M" gives 1048576, "0x10K" gives 16384, and "4096M" fails because 4096 exceeds
// 0xFFFFFFFF / 1048576 = 4095. White space before the unit, as in "1 M", fails because the space
// is not a digit.
bool parsePartitionNumber(QString text, quint32& value)
{
    QString rest = text.trimmed();
    if (rest.isEmpty())
        return false;
    quint64 multiplier = 1;
    const QChar unit = rest.back().toUpper();
    if (unit == u'K') {
        multiplier = 1024;
        rest.chop(1);
    } else if (unit == u'M') {
        multiplier = 1048576;
        rest.chop(1);
    }
    quint64 number = 0;
    const bool hex = rest.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
    const bool ok = hex ? parseUnsignedDigits(QStringView(rest).mid(2), 16, kBelow4GiB, number)
                        : parseUnsignedDigits(rest, 10, kBelow4GiB, number);
    // Dividing the limit, rather than multiplying the number, keeps the check itself from
    // overflowing.
    if (!ok || number > kBelow4GiB / multiplier)
        return false;
    value = quint32(number * multiplier);
    return true;
}

bool prepareLittlefsModulesBlock(const QString& folder, const std::vector<DataBlock>& blocks, DataBlock& block,
                                 bool& built, QString& errorText, const ModulesImageEnvironment& environment,
                                 bool* cancelled)
{
    // Reset first, so that every return leaves built and *cancelled defined.
    built = false;
    if (cancelled)
        *cancelled = false;

    ModulesSource source;
    if (!findModulesSource(folder, source)) {
        qInfo() << "No ZEB modules package in firmware folder; skipping modules image generation";
        // Not an error: true with built still false.
        return true;
    }

    PartitionPlace place;
    // findModulesPartition has set errorText for both Invalid and NotFound.
    if (findModulesPartition(folder, blocks, place, errorText) != PlaceResult::Found)
        return false;

    // Removed with its content when workDir goes out of scope, so the image must be read into
    // memory before this function returns.
    QTemporaryDir workDir(QDir::tempPath() + QStringLiteral("/zeb-modules-XXXXXX"));
    if (!workDir.isValid()) {
        errorText = QStringLiteral("Failed create temporary directory for modules image");
        return false;
    }

    QString modulesDir;
    if (source.isZip) {
        modulesDir = workDir.filePath(QStringLiteral("modules"));
        if (!QDir().mkpath(modulesDir)) {
            errorText = QStringLiteral("Failed create temporary directory for modules image");
            return false;
        }
        // extractFlatModulesZip also validates the unpacked folder, so only the folder source
        // needs validateFlatModulesDir here.
        if (!extractFlatModulesZip(source.path, modulesDir, errorText))
            return false;
    } else {
        modulesDir = source.path;
        if (!validateFlatModulesDir(modulesDir, errorText))
            return false;
    }

    const QString toolPath =
        findTool(environment.programDir.isEmpty() ? QCoreApplication::applicationDirPath() : environment.programDir);
    if (toolPath.isEmpty()) {
        errorText = QStringLiteral("mklittlefs.exe not found. Put it in deploy/tools/mklittlefs.exe or "
                                   "tools/mklittlefs.exe before building the release.");
        return false;
    }

    const QString imagePath = workDir.filePath(kImageName);
    // -c packs the folder, -b and -p set a 4096-byte block and a 256-byte page, and -s sets the
    // image size to the partition size in bytes. The arguments are passed as a list, so paths with
    // spaces need no quoting.
    const QStringList arguments{QStringLiteral("-c"),          QDir(modulesDir).absolutePath(),
                                QStringLiteral("-b"),          QStringLiteral("4096"),
                                QStringLiteral("-p"),          QStringLiteral("256"),
                                QStringLiteral("-s"),          QString::number(place.size),
                                QDir(imagePath).absolutePath()};
    switch (runTool(toolPath, arguments, environment, errorText)) {
    case RunResult::Done:
        break;
    case RunResult::Failed:
        return false;
    // The cancel line goes to both the log and errorText, and the caller learns of the cancel
    // through *cancelled when it passed one.
    case RunResult::Cancelled:
        qInfo().noquote() << kCancelLine;
        errorText = kCancelLine;
        if (cancelled)
            *cancelled = true;
        return false;
    }

    std::vector<uint8_t> image;
    // An image whose length differs from the partition size is refused.
    if (!readImage(imagePath, place.size, image, errorText))
        return false;

    // block is written only here, after every step has succeeded, so any false return leaves it as
    // it was given.
    block.name = kImageName;
    block.offset = place.offset;
    block.data = std::move(image);
    built = true;
    qInfo().noquote() << QStringLiteral("[SUCCESS] Modules image generated from %1 using %2: offset=0x%3 size=%4")
                             .arg(source.path, place.source, QString::number(place.offset, 16))
                             .arg(place.size);
    return true;
}

bool prepareLittlefsModulesBlock(const QString& folder, const std::vector<DataBlock>& blocks, DataBlock& block,
                                 bool& built, QString& errorText)
{
    // Default environment; no pointer is passed, so a cancel shows only as a false return with the
    // cancel line in errorText.
    return prepareLittlefsModulesBlock(folder, blocks, block, built, errorText, ModulesImageEnvironment());
}

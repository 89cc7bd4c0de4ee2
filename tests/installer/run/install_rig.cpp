/*
 * Builds and checks the whole-installation rig. The constructor starts the simulated chip and
 * wires its reset lines, port name and clock into the flasher part of the worker environment. It
 * copies the littlefs tool into the scratch program folder, and only then starts the worker. The
 * free functions serve the tests: makeZip packs files with the system zip tool, corruptFirstEntry
 * damages such a ZIP, and littlefsPartitionMismatch reads the chip's flash back as littlefs and
 * names the first difference. publish, installReport and prepareInstaller drive the server and the
 * client on the worker thread.
 */
#include "install_rig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

QString littlefsPartitionMismatch(const espsim::SimulatedChip& chip, const TestRelease& release, const FileList& files)
{
    const LittlefsContent content = readLittlefsImage(chip.flash(release.littlefsOffset, release.littlefsSize));
    if (!content.readThrough())
        return QStringLiteral("the partition does not read as littlefs: ") + content.errorText;
    if (content.diskVersion != 0x00020000)
        return QStringLiteral("on-disk version 0x%1 instead of 2.0").arg(content.diskVersion, 8, 16, QLatin1Char('0'));
    // The image must fill the partition: for example, 65536 bytes at 4096 bytes per block give 16
    // blocks.
    if (content.blockCount != release.littlefsSize / kLittlefsBlockSize)
        return QStringLiteral("%1 blocks instead of %2")
            .arg(content.blockCount)
            .arg(release.littlefsSize / kLittlefsBlockSize);
    const QMap<QString, QByteArray> expected = fileMap(files);
    // QMap keys come sorted, so the order of the files does not matter, but a missing or extra
    // name does.
    if (content.entries.keys() != expected.keys()) {
        return QStringLiteral("entries %1 instead of %2")
            .arg(content.entries.keys().join(QLatin1Char(' ')), expected.keys().join(QLatin1Char(' ')));
    }
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        if (content.entries.value(it.key()) != it.value())
            return QStringLiteral("the bytes of %1 differ").arg(it.key());
    }
    return QString();
}

QByteArray makeZip(const QString& workFolder, const FileList& files)
{
    // The work folder is cleared first so that files from an earlier call do not get into the
    // archive.
    QDir(workFolder).removeRecursively();
    QDir().mkpath(workFolder + QStringLiteral("/in"));
    // Info-ZIP options: quiet, no extra file attributes, stored without compression, and names
    // without folders, so the ZIP holds the raw bytes under flat names.
    QStringList arguments{QStringLiteral("-q"), QStringLiteral("-X"), QStringLiteral("-0"), QStringLiteral("-j"),
                          workFolder + QStringLiteral("/out.zip")};
    for (const auto& file : files) {
        const QString path = workFolder + QStringLiteral("/in/") + file.first;
        if (!writeFile(path, file.second))
            qFatal("cannot write %s", qPrintable(path));
        arguments.append(path);
    }
    QProcess zip;
    zip.start(QStringLiteral(ZIP_TOOL), arguments);
    if (!zip.waitForFinished(30000) || zip.exitStatus() != QProcess::NormalExit || zip.exitCode() != 0)
        qFatal("zip failed: %s", zip.readAllStandardError().constData());
    QFile out(workFolder + QStringLiteral("/out.zip"));
    if (!out.open(QIODevice::ReadOnly))
        qFatal("zip wrote nothing");
    return out.readAll();
}

QByteArray corruptFirstEntry(QByteArray zip)
{
    const auto le16 = [&zip](int at) {
        return static_cast<int>(static_cast<uint8_t>(zip[at]))
               | static_cast<int>(static_cast<uint8_t>(zip[at + 1])) << 8;
    };
    // The first local file header is 30 fixed bytes followed by the name and the extra field,
    // whose little-endian lengths sit at offsets 26 and 28; the data starts right after them. With
    // a 5-byte name and no extra field, that is offset 35.
    const int dataStart = 30 + le16(26) + le16(28);
    // Entries are stored, so inverting this byte changes the entry's content and its CRC-32 no
    // longer matches.
    zip[dataStart] = static_cast<char>(~static_cast<uint8_t>(zip[dataStart]));
    return zip;
}

// ---- the rig ------------------------------------------------------------------------------------

InstallRig::InstallRig(ZebTestServer& server, const TestRelease& release, const QString& downloadBaseUrl,
                       const RigPauses& pauses)
    : InstallRoad(server), release(release), clock(pauses.resetScale, 1.0)
{
    if (!chip.start())
        qFatal("simulated chip: %s", chip.errorText().c_str());
    clock.setShortestWaitMs(kShortestWaitMs);
    chip.setWiring(espsim::Wiring::Classic);
    chip.setBaseMac(kMac);
    // The installation's layout reaches the OTA data at 0xC10000: a 16 MiB part.
    chip.setFlashSize(16u << 20);
    lines.attach(&chip);
    ports.setNames({QString::fromStdString(chip.portPath())});
    QDir().mkpath(programDir());
    QDir().mkpath(homeDir() + QStringLiteral("/VantorelRovu/ZEBDeviceInstaller"));
    installTool();

    InstallerBackendEnvironment environment =
        workerEnvironment(server, programDir(), downloadBaseUrl, pauses.settleMs);
    // The seams are set on the environment before startWorker hands it over, so the worker's
    // flasher uses the simulated chip's port list, lines and clock.
    environment.flasher.ports = &ports;
    environment.flasher.lines = &lines;
    environment.flasher.clock = &clock;
    startWorker(clientSettings(server, programDir(), cookieFile()), environment);
}

// The destructor of InstallRoad later calls stopWorker again and does nothing, because the thread
// has already stopped.
InstallRig::~InstallRig()
{
    // The worker goes before the chip its flasher talks to.
    stopWorker();
}

void InstallRig::installTool()
{
    const QString tool = programDir() + QStringLiteral("/tools/mklittlefs.exe");
    QDir().mkpath(QFileInfo(tool).absolutePath());
    // QFile::copy does not overwrite an existing file, so an older copy is removed first; the
    // owner then gets execute rights so the tool can run.
    QFile::remove(tool);
    if (!QFile::copy(QStringLiteral(MKLITTLEFS_TOOL), tool))
        qFatal("cannot copy the littlefs image tool");
    QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void InstallRig::writePackageFolder()
{
    for (const auto& file : release.packageFiles())
        writeFile(packageFolder() + QLatin1Char('/') + file.first, file.second);
}

QByteArray InstallRig::packageZip() const
{
    return makeZip(scratch.filePath(QStringLiteral("zipwork")), release.packageFiles());
}

void InstallRig::publish(const QJsonObject& releaseJson, const QByteArray& packageZip, bool withModules)
{
    // Without modules the ZIP is empty, and publishCatalogue then leaves modules_package out.
    publishCatalogue(release.version, releaseJson, packageZip,
                     withModules ? makeZip(scratch.filePath(QStringLiteral("moduleswork")), release.modules)
                                 : QByteArray());
}

bool InstallRig::installReport(qulonglong espId, uint serial, bool success, const QString& message,
                               ZebInstallReportResult& result)
{
    // The call blocks until the client, on the worker thread, has filled result; version is copied
    // out first for the lambda.
    const Version version = release.version;
    QMetaObject::invokeMethod(
        https, [&] { https->slotSendZebInstallReport(espId, serial, version, success, message, &result); },
        Qt::BlockingQueuedConnection);
    return result.ok;
}

bool InstallRig::prepareInstaller(qulonglong& espId, uint& serial)
{
    ZebProvisionResult result;
    // The steps stop at the first failure, and serial is set only when all four succeed.
    if (!login(QStringLiteral("installer"), QStringLiteral("install-pass")) || !fetchReleaseList() || !preflight(espId)
        || !provision(espId, result))
        return false;
    serial = result.serialN;
    return true;
}

// The serial-number and device-list files and the older update hand-off.
#include "tst_installer_ovix.h"

#include "ovix_rig.h"

#include "installer/legacy_device_files.h"

#include <QFile>
#include <QTest>

// Checks the installer's older file hand-offs: reading and writing SerialNumber.txt, reading
// Devices.txt, and what slotFirmwareDownloaded does with the configs folder and Updater.exe. Each
// data function lists cases as columns of inputs and expectations. Its test writes the inputs into
// the fixture folder with writeFile, calls the function under test, and compares the result, the
// written bytes and the captured log lines. The hand-off test works out which files must change
// from the expected errors instead of listing them for each row.
void InstallerOvixTest::serialNumberRead_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("present");
    QTest::addColumn<uint>("sn");
    QTest::addColumn<QString>("logLine");

    // A parsed serial number is logged padded with zeros to seven digits, so 42 appears as
    // 0000042, while eight digits appear unchanged.
    const QString parsed = QStringLiteral("[OK] SN parsed from SerialNumber.txt. SN: %1");
    const QString unparsable = QStringLiteral("[INFO] Can't parse number from SerialNumber.txt. Using SN: 0");
    QTest::newRow("number and line end") << QByteArray("42\n") << true << 42u << parsed.arg("0000042");
    QTest::newRow("blanks around") << QByteArray("  1234567 \r\n") << true << 1234567u << parsed.arg("1234567");
    QTest::newRow("eight digits") << QByteArray("12345678") << true << 12345678u << parsed.arg("12345678");
    QTest::newRow("largest signed 32-bit")
        << QByteArray("2147483647") << true << 2147483647u << parsed.arg("2147483647");
    // 2147483648 is one past the largest signed 32-bit value, so it counts as unparsable and gives
    // 0 even though it fits in a uint.
    QTest::newRow("above the signed 32-bit range") << QByteArray("2147483648") << true << 0u << unparsable;
    QTest::newRow("letters") << QByteArray("abc") << true << 0u << unparsable;
    QTest::newRow("negative") << QByteArray("-5") << true << 0u << unparsable;
    // An empty file exists but gets the unparsable message, unlike the missing file below, which
    // has its own message.
    QTest::newRow("empty") << QByteArray() << true << 0u << unparsable;
    QTest::newRow("no file") << QByteArray() << false << 0u << "[INFO] No SerialNumber.txt in folder. Using SN: 0";
}

void InstallerOvixTest::serialNumberRead()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, present);
    QFETCH(uint, sn);
    QFETCH(QString, logLine);

    if (present)
        writeFile("SerialNumber.txt", content);
    // The capture starts before the call so that the call's message is caught; exactly one info
    // line is expected.
    zebtest::MessageCapture log;
    QCOMPARE(getSnFromFile(path(".")), quint32(sn));
    QCOMPARE(log.texts(QtInfoMsg), QStringList{logLine});
}

void InstallerOvixTest::serialNumberWritten_data()
{
    QTest::addColumn<QByteArray>("earlier");
    QTest::addColumn<uint>("sn");
    QTest::addColumn<QByteArray>("written");

    QTest::newRow("new file, padded") << QByteArray() << 42u << QByteArray("0000042");
    QTest::newRow("eight digits in full") << QByteArray() << 12345678u << QByteArray("12345678");
    // An eight-digit number with a line end is overwritten by a seven-digit one, so the file must
    // be truncated, or the 8 and the line end would remain after 0000042.
    QTest::newRow("shorter over longer leaves no tail") << QByteArray("12345678\n") << 42u << QByteArray("0000042");
    QTest::newRow("zero") << QByteArray("7") << 0u << QByteArray("0000000");
}

void InstallerOvixTest::serialNumberWritten()
{
    QFETCH(QByteArray, earlier);
    QFETCH(uint, sn);
    QFETCH(QByteArray, written);

    if (!earlier.isEmpty())
        writeFile("SerialNumber.txt", earlier);
    writeSnToFile(sn, path("."));
    QCOMPARE(readFile("SerialNumber.txt"), written);
    QCOMPARE(getSnFromFile(path(".")), quint32(sn));
}

void InstallerOvixTest::serialNumberUnwritable()
{
    zebtest::MessageCapture log;
    // The folder does not exist, so the write fails; the test expects the info line and no file at
    // that path.
    writeSnToFile(42, path("missing-folder"));
    QCOMPARE(log.texts(QtInfoMsg), QStringList{"[INFO] Can't write to SerialNumber.txt"});
    QVERIFY(!QFile::exists(path("missing-folder/SerialNumber.txt")));
}

void InstallerOvixTest::deviceList_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("devices");

    // A '#' starts a comment that runs to the line end, and the text before it is kept as is, so
    // the blank before '# spare' stays in 'Device A '. Lines left empty are dropped.
    QTest::newRow("comments, empty line and a trailing blank")
        << QByteArray("# header\n\nDevice A # spare\nDevice B\n") << QStringList{"Device A ", "Device B"};
    QTest::newRow("CR LF") << QByteArray("One\r\nTwo\r\n") << QStringList{"One", "Two"};
    QTest::newRow("CR alone") << QByteArray("One\rTwo") << QStringList{"One", "Two"};
    QTest::newRow("blanks around a name stay") << QByteArray("  Spaced  \n") << QStringList{"  Spaced  "};
    QTest::newRow("UTF-8 name") << QByteArray("Ger\xc3\xa4t 1\n") << QStringList{QString::fromUtf8("Ger\xc3\xa4t 1")};
    QTest::newRow("only comments") << QByteArray("# a\n#b\n\n") << QStringList();
    QTest::newRow("empty file") << QByteArray() << QStringList();
}

void InstallerOvixTest::deviceList()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, devices);

    writeFile("Devices.txt", content);
    QCOMPARE(getDevicesFromFile(path(".")), devices);
}

void InstallerOvixTest::deviceListMissing()
{
    zebtest::MessageCapture log;
    // Without Devices.txt the list holds only kDefaultDeviceName, and the log line is expected to
    // name it ZEB.
    QCOMPARE(getDevicesFromFile(path(".")), QStringList{QString::fromLatin1(kDefaultDeviceName)});
    QCOMPARE(log.texts(QtInfoMsg), QStringList{"[INFO] No Devices.txt in folder. Using device: ZEB"});
}

void InstallerOvixTest::updateHandOff_data()
{
    QTest::addColumn<int>("curlCode");
    QTest::addColumn<int>("httpCode");
    QTest::addColumn<bool>("configsFolder");
    QTest::addColumn<bool>("updater");
    QTest::addColumn<bool>("earlierTarget");
    QTest::addColumn<QStringList>("errors");
    QTest::addColumn<QString>("logLine");

    const QStringList none;
    // A non-200 HTTP code and a transfer error with HTTP 200 both end in this same single error at
    // STEP_FLASH.
    const QStringList serverError{errorEntry("Update Failed", "Server return error", STEP_FLASH)};
    QTest::newRow("HTTP 404") << 0 << 404 << true << true << false << serverError << QString();
    QTest::newRow("transfer error with HTTP 200")
        << int(CURLE_COULDNT_CONNECT) << 200 << true << true << false << serverError << QString();
    QTest::newRow("updater moved") << 0 << 200 << true << true << false << none
                                   << "Moved updater to application directory successfully.";
    // An Updater.exe already in the program folder is not replaced: the move is logged as failed
    // and the old bytes stay.
    QTest::newRow("updater already there") << 0 << 200 << true << true << true << none << "Failed to move updater.";
    QTest::newRow("no updater") << 0 << 200 << true << false << false
                                << QStringList{errorEntry("Update Failed", "Updater.exe not exist", STEP_FLASH)}
                                << "Start update proccess...";
    // Without the configs folder the unpacking still starts, and a debug line records that
    // update.txt could not be opened.
    QTest::newRow("no configs folder") << 0 << 200 << false << true << false << none << "Unpacking Firmware";
}

void InstallerOvixTest::updateHandOff()
{
    QFETCH(int, curlCode);
    QFETCH(int, httpCode);
    QFETCH(bool, configsFolder);
    QFETCH(bool, updater);
    QFETCH(bool, earlierTarget);
    QFETCH(QStringList, errors);
    QFETCH(QString, logLine);

    if (configsFolder)
        writeFile("configs/update.txt", "status: updated\n");
    if (updater)
        writeFile("VarneloUpdate/Updater.exe", "new updater");
    if (earlierTarget)
        writeFile("Updater.exe", "old updater");

    OvixRig rig(false, path("."));
    rig.backend.slotFirmwareDownloaded(static_cast<CURLcode>(curlCode), httpCode);
    QCOMPARE(rig.errors, errors);
    if (!logLine.isEmpty())
        ZEB_VERIFY_LOGGED_AS(rig.log, QtInfoMsg, logLine);

    // The hand-off counts as reached when there is no error or when the first error names
    // Updater.exe; a server error stops before it.
    const bool handedOff = errors.isEmpty() || errors.first().contains("Updater.exe");
    if (configsFolder)
        QCOMPARE(readFile("configs/update.txt"), handedOff ? QByteArray() : QByteArray("status: updated\n"));
    else
        ZEB_VERIFY_LOGGED_AS(rig.log, QtDebugMsg, "Failed open update txt");

    // '<missing>' is what readFile is compared against when no Updater.exe is present. The new
    // updater lands there only when the hand-off is reached with the configs folder, the new
    // updater and no earlier target, so the 'no configs folder' row keeps it missing.
    QByteArray target = earlierTarget ? "old updater" : "<missing>";
    if (handedOff && configsFolder && updater && !earlierTarget)
        target = "new updater";
    QCOMPARE(readFile("Updater.exe"), target);
    // A moved updater must end up readable, writable and executable by its owner; all other
    // permission bits are masked out.
    if (target == "new updater") {
        const QFileDevice::Permissions userRwx = QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
        QCOMPARE(QFile::permissions(path("Updater.exe")) & userRwx, userRwx);
    }
}

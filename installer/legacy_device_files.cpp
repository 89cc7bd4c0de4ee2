/*
 * Reads and writes the legacy text files of a folder: a serial number in SerialNumber.txt and
 * device names in Devices.txt. A file that can't be opened or parsed is logged at info level and
 * gives a fallback value, not an error: serial 0, or the default device name alone. The serial
 * number is written as zero-padded decimal digits, a form getSnFromFile reads back.
 */
#include "installer/legacy_device_files.h"

#include <QDebug>
#include <QFile>
#include <QRegularExpression>
#include <QTextStream>

const char kDefaultDeviceName[] = "ZEB";

namespace {

const QString kSerialFile = QStringLiteral("SerialNumber.txt");
const QString kDevicesFile = QStringLiteral("Devices.txt");

QString filePath(const QString& folder, const QString& name)
{
    return folder + QLatin1Char('/') + name;
}

QString sevenDigits(quint32 sn)
{
    // Field width 7 is a minimum, not a cut: 42 becomes "0000042", while 12345678 keeps all eight
    // digits.
    return QStringLiteral("%1").arg(sn, 7, 10, QLatin1Char('0'));
}

} // namespace

quint32 getSnFromFile(QString folder)
{
    QFile file(filePath(folder, kSerialFile));
    if (!file.open(QIODevice::ReadOnly)) {
        qInfo() << "[INFO] No SerialNumber.txt in folder. Using SN: 0";
        return 0;
    }
    const QString text = QString::fromUtf8(file.readAll()).trimmed();
    file.close();

    bool ok = false;
    // Text beyond the int range, such as "4294967295", fails here and gives 0, though it would fit
    // a quint32.
    const int number = text.toInt(&ok, 10);
    // A serial number is never negative.
    if (!ok || number < 0) {
        qInfo() << "[INFO] Can't parse number from SerialNumber.txt. Using SN: 0";
        return 0;
    }
    const auto sn = static_cast<quint32>(number);
    qInfo().noquote() << QStringLiteral("[OK] SN parsed from SerialNumber.txt. SN: %1").arg(sevenDigits(sn));
    return sn;
}

void writeSnToFile(quint32 sn, QString folder)
{
    QFile file(filePath(folder, kSerialFile));
    // Truncated, so that a shorter number leaves no tail of a longer earlier one.
    if (!file.open(QIODevice::ReadWrite | QIODevice::Truncate)) {
        qInfo() << "[INFO] Can't write to SerialNumber.txt";
        return;
    }
    QTextStream out(&file);
    out << sevenDigits(sn);
    out.flush();
    file.close();
}

QStringList getDevicesFromFile(QString folder)
{
    QFile file(filePath(folder, kDevicesFile));
    if (!file.open(QIODevice::ReadOnly)) {
        qInfo().noquote() << QStringLiteral("[INFO] No Devices.txt in folder. Using device: %1")
                                 .arg(QLatin1String(kDefaultDeviceName));
        return {QString::fromLatin1(kDefaultDeviceName)};
    }
    const QString text = QString::fromUtf8(file.readAll());
    file.close();

    // At a "\r" the alternative "\r\n" matches before "\r" alone, so a Windows line end is one
    // break and gives no empty line.
    static const QRegularExpression lineBreak(QStringLiteral("\n|\r\n|\r"));
    QStringList devices;
    for (QString line : text.split(lineBreak)) {
        line.remove(QLatin1Char('\r'));
        line.remove(QLatin1Char('\n'));
        // Everything from "#" on is dropped, but white space is not trimmed: "ZEB # main" gives
        // "ZEB ", and a line of spaces alone is kept as a name.
        const qsizetype comment = line.indexOf(QLatin1Char('#'));
        if (comment >= 0)
            line.truncate(comment);
        if (!line.isEmpty())
            devices.append(line);
    }
    // A file that exists but holds no names gives an empty list, not the default name.
    return devices;
}

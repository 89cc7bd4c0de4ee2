/*
 * Reads a flash manifest. parse_csv turns its text into rows of fields, and parse_block_string
 * turns one row into a DataBlock by loading the named image file from the package folder and
 * parsing its hex offset. Both report failures as information lines prefixed "[ERROR]".
 */
#include "installer/flash_manifest.h"

#include "installer/number_text.h"
#include "server/package_paths.h"

#include <QDebug>
#include <QFile>
#include <QRegularExpression>

namespace {

constexpr quint64 kMaxOffset = 0x7FFFFFFF;

void logError(const QString& text)
{
    qInfo().noquote() << text;
}

} // namespace

bool parse_csv(QString text, std::vector<std::vector<QString>>& rows, bool)
{
    // In the alternation a CR LF pair matches as one break, so the 1-based line numbers in the
    // messages match the file.
    static const QRegularExpression lineBreak(QStringLiteral("\n|\r\n|\r"));
    const QStringList lines = text.split(lineBreak);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines.at(i);
        line.remove(u'\r');
        line.remove(u'\n');
        // Blanks are stripped before the comment cut, so " a.bin , 0x1000 # x" becomes
        // "a.bin,0x1000".
        line.remove(u' ');
        const qsizetype comment = line.indexOf(u'#');
        if (comment >= 0)
            line.truncate(comment);
        if (line.isEmpty())
            continue;
        const QStringList fields = line.split(u',');
        if (fields.size() < 2) {
            logError(QStringLiteral("[ERROR] Line %1 has less then 2 arguments").arg(i + 1));
            return false;
        }
        rows.emplace_back(fields.cbegin(), fields.cend());
    }
    if (rows.empty()) {
        logError(QStringLiteral("[ERROR] No valid data in file"));
        return false;
    }
    return true;
}

bool parse_block_string(std::vector<QString> fields, QString folder, DataBlock& block)
{
    if (fields.size() < 2) {
        logError(QStringLiteral("[ERROR] block_string size is less than 2"));
        return false;
    }
    const QString& fileName = fields[0];
    QStringList parts;
    if (!splitPackageRelativeName(fileName, parts)
        || (!parts.isEmpty() && !staysInsideFolder(folder, parts.join(u'/')))) {
        logError(QStringLiteral("[ERROR] Image file name leaves the firmware folder: %1").arg(fileName));
        return false;
    }

    const QString path = folder + u'/' + fileName;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        logError(QStringLiteral("[ERROR] Can't open file %1").arg(path));
        return false;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    block.data.insert(block.data.end(), bytes.cbegin(), bytes.cend());

    const QString& offsetText = fields[1];
    // The prefix test is case-sensitive, so "0X1000" is refused.
    if (!offsetText.startsWith(QLatin1String("0x"))) {
        logError(QStringLiteral("[ERROR] Offset of file is not in hex format. Please use 0xFFFFFFFF format.\n%1 ")
                     .arg(path));
        return false;
    }
    quint64 offset = 0;
    // Hex digits after the prefix are capped at 0x7FFFFFFF: "0x10000" gives 65536.
    if (!parseUnsignedDigits(QStringView(offsetText).mid(2), 16, kMaxOffset, offset)) {
        logError(QStringLiteral("[ERROR] Failed to parse offset of file:\n%1").arg(path));
        return false;
    }
    // Name and offset are set only after every check passes.
    block.name = fileName;
    block.offset = uint32_t(offset);
    return true;
}

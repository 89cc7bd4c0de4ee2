/*
 * Checks and normalises file names taken from a firmware package so that each one names a file
 * inside its target folder. releaseRelativePath strips leading separators and one leading
 * release-folder part, then relies on splitPackageRelativeName to refuse drive, NUL and ".."
 * names, and refuses "." parts itself. staysInsideFolder checks a joined path again after
 * normalisation.
 */
#include "server/package_paths.h"

#include <QDir>

bool splitPackageRelativeName(const QString& name, QStringList& parts)
{
    parts.clear();
    // Checked before splitting, because splitting drops the empty parts that show a rooted name
    // such as "\\host\share".
    if (name.startsWith(u'/') || name.startsWith(u'\\') || name.contains(u':') || name.contains(QChar(u'\0')))
        return false;
    QString path = name;
    path.replace(u'\\', u'/');
    // SkipEmptyParts turns "a//b/" into a and b; "." parts get through here and are refused only
    // by releaseRelativePath.
    const QStringList split = path.split(u'/', Qt::SkipEmptyParts);
    for (const QString& part : split) {
        if (part == QLatin1String(".."))
            return false;
    }
    parts = split;
    return true;
}

bool staysInsideFolder(const QString& folder, const QString& relative)
{
    const QString root = QDir::cleanPath(QDir(folder).absolutePath());
    const QString target = QDir::cleanPath(root + u'/' + relative);
    const QString prefix = root.endsWith(u'/') ? root : root + u'/';
    // The slash on the prefix keeps a sibling from matching: root "/r" with "../r2/x" gives
    // "/r2/x", which does not start with "/r/". The length test covers root "/", where "."
    // normalises to "/" itself.
    return target.startsWith(prefix) && target.size() > prefix.size();
}

bool hasControlCharacter(const QString& name)
{
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

QString printableName(const QString& name)
{
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control)
            out += QStringLiteral("\\u") + QString::number(c.unicode(), 16).rightJustified(4, u'0').toUpper();
        else
            out += c;
    }
    return out;
}

bool releaseRelativePath(const QString& name, const QString& releaseFolder, QString& relative)
{
    relative.clear();
    if (hasControlCharacter(name))
        return false;
    QString unrooted = name;
    unrooted.replace(u'\\', u'/');
    // Leading separators are stripped before the split check, so "/a" or "\\host\a" is taken as
    // relative instead of refused.
    while (unrooted.startsWith(u'/'))
        unrooted.remove(0, 1);
    QStringList parts;
    if (!splitPackageRelativeName(unrooted, parts))
        return false;
    const QString temporaryFolder = releaseFolder + QLatin1String(kFirmwareExtractingSuffix);
    // Only one part is dropped: with release folder "rel", "rel/rel/x" keeps "rel/x", and
    // "rel.extracting/x" becomes "x".
    if (!parts.isEmpty() && (parts.first() == releaseFolder || parts.first() == temporaryFolder))
        parts.removeFirst();
    if (parts.isEmpty() || parts.contains(QStringLiteral(".")))
        return false;
    relative = parts.join(u'/');
    return true;
}

#pragma once

#include <QString>

// Per-user folder tree: <home>/VantorelRovu/<appName>/...
// Every function works the path out afresh and creates the folders on the way.
// An empty result means there is no path (no home folder, or it cannot be created).

QString baseAppPath(const QString& appName);
// A sub-path below the base folder (a leading "/" or "\" is ignored), or an absolute
// path used unchanged; only the parent folder of the result is created.
QString baseAppPath(const QString& appName, QString sub);

QString confDirPath(const QString& appName);
QString confDirPath(const QString& appName, QString sub);

// <base>/logs/<appName>_<yyyyMMdd>.log for today's local date.
QString makeDailyLogPath(const QString& appName);

QString scriptsDirPath(const QString& appName);
QString scriptsExamplesDirPath(const QString& appName);
QString programmerUtilsDirPath(const QString& appName);
QString programmerUtilsStLinkPath(const QString& appName);
QString programmerUtilsUsbdmPath(const QString& appName);
QString targetsConfDirPath(const QString& appName);

// Copies (or, with move, moves) the folder tree source into destination.
// A missing source is nothing to do (true); stops at the first entry that fails.
bool copyFolderRecursively(const QString& source, const QString& destination, bool move);

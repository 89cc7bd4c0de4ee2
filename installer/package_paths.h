#pragma once

#include <QString>
#include <QStringList>

// Splits a file name taken from a package (a ZIP entry, a manifest row) into its path parts; '/' and
// '\' both separate and empty parts are dropped. False when the name could leave the folder it is
// meant for: a leading separator (absolute, root-relative or UNC), a ':' (drive or stream), a NUL
// character, or a ".." part.
bool splitPackageRelativeName(const QString& name, QStringList& parts);

// True when folder/relative, normalised, still lies strictly inside folder.
bool staysInsideFolder(const QString& folder, const QString& relative);

// True when name holds a control character (U+0000 to U+001F, U+007F to U+009F). Such a name is cut
// short or refused by the file system, so it could name another entry's file.
bool hasControlCharacter(const QString& name);

// name with each control character written as \uXXXX, for messages.
QString printableName(const QString& name);

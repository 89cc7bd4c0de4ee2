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

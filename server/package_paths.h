#pragma once

// Names of the files of a firmware package: the rules that the package reader and the catalogue's
// check of an unpacked release folder share.

#include <QString>
#include <QStringList>

// Suffix of the temporary folder a firmware package is unpacked into before it is moved into place.
inline constexpr char kFirmwareExtractingSuffix[] = ".extracting";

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

// The path inside the release folder named releaseFolder (the snapshot name) at which the package
// reader unpacks the file name, and at which the catalogue check looks for it. '/' and '\' both
// separate; leading separators are dropped, so a rooted or UNC name lands inside like a relative
// one; a first part named like the release folder, or like its temporary unpack folder, is dropped.
// False when the name stands for no file inside the folder: empty once unrooted, a ':' or NUL, a
// control character, or a "." or ".." part.
bool releaseRelativePath(const QString& name, const QString& releaseFolder, QString& relative);

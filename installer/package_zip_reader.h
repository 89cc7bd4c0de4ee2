#pragma once

#include "server/package_paths.h"

#include <QByteArray>
#include <QString>

// The workflow's own ZIP readers for the firmware package and the flat modules package: the whole
// archive is read into memory, its central directory walked, stored and deflated entries are taken
// and every entry's CRC-32 is checked.

// Inflates a raw deflate stream into exactly expectedSize bytes. False when the stream does not end
// at exactly that size, or when expectedSize is more than a stream of this length could hold.
bool inflateRawDeflate(const QByteArray& compressed, quint32 expectedSize, QByteArray& out);

// Not empty, no '/', '\', ':', ".." or control character, and at most 64 bytes in UTF-8.
bool isFlatModuleFileName(const QString& name);

// The folder holds at least one entry and only plain files with flat names.
bool validateFlatModulesDir(const QString& destDir, QString& errorText);

// Writes data to path, creating the missing parent folders; failures are logged as warnings.
bool writeExtractedFile(const QString& path, const QByteArray& data);

// Unpacks a firmware package into the existing folder destDir, keeping its folder structure. Names
// are placed by releaseRelativePath, with destDir's name (without kFirmwareExtractingSuffix) as the
// release folder; entries placed nowhere are skipped, and a name holding a control character fails
// the extraction. Failures are logged as warnings.
bool extractZipArchive(const QString& archivePath, const QString& destDir);

// Unpacks a modules package, flat files only, into the existing folder destDir and checks the
// result. On failure errorText holds the reason; nothing is logged here.
bool extractFlatModulesZip(const QString& archivePath, const QString& destDir, QString& errorText);

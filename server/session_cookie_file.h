#pragma once

#include <QString>
#include <QStringList>

#include <curl/curl.h>

// Where the login session cookies live: the current file and the older places migrated from.
struct SessionCookieFiles
{
    QString current;
    QStringList legacy;

    // Session.txt in the per-user folder; older: the Varnelo per-user folder, then <program>/configs.
    static SessionCookieFiles standard();
};

QString cookieFilePath();
QStringList legacyCookieFilePaths();

// Whether the cookie file holds a login: a trimmed line starting "#HttpOnly_" or holding a cookie named id.
bool cookieFileHasSession(const QString& path);

// Whether the file belongs to the user running this program.
bool isOwnedByCurrentUser(const QString& path);

// Copies the first older file that holds a session over a current file that holds none. Only a file
// owned by the current user is taken.
void migrateLegacyCookieFile(const SessionCookieFiles& files);
void migrateLegacyCookieFile();

// Restricts the cookie file to its owner (creating it empty when missing).
void restrictCookieFile(const QString& path);

// Migrates, then points the handle's cookie engine at the current file.
void setCookies(CURL* handle, const SessionCookieFiles& files);

// Deletes the current and the older cookie files.
void clearSessionFiles(const SessionCookieFiles& files);

#pragma once

#include <QByteArray>
#include <QList>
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

// A cookie as one Set-Cookie header value gives it.
struct SetCookie
{
    QByteArray name;
    QByteArray value;
    bool httpOnly = false;
};

// Reads name, value and the HttpOnly mark of a Set-Cookie header value ("id=abc; Path=/; HttpOnly");
// false when it holds no name=value pair.
bool parseSetCookie(const QByteArray& header, SetCookie& cookie);

// Whether the cookie file holds a login that the next request to host sends: a cookie that counts as
// a session (HttpOnly or named id) whose domain covers host, whose path is "/" and that has not
// expired. When setByAnswer holds session cookies, only one of those (same name and value) counts.
bool cookieFileHoldsUsableSession(const QString& path, const QString& host, const QList<SetCookie>& setByAnswer);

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

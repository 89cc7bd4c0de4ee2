/*
 * Redirects Qt's message output into a list that tests can read. The constructor installs a static
 * handler and registers the object as the single active capture, and the destructor puts the
 * earlier handler back. While a capture is active, messages are stored and not passed on to the
 * earlier handler.
 */
#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects Qt messages while alive, as "<type> <text>" lines (types: debug, info, warning, critical).
class MessageCapture
{
public:
    MessageCapture() { previous = qInstallMessageHandler(&MessageCapture::handler); active() = this; }
    ~MessageCapture()
    {
        qInstallMessageHandler(previous);
        // Clears the slot instead of restoring an outer capture, so the newest capture is the only
        // one that ever receives messages.
        active() = nullptr;
    }
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    QStringList lines() const
    {
        QMutexLocker lock(&mutex);
        return captured;
    }
    bool contains(const QString& line) const { return lines().contains(line); }
    // Lines whose text contains part.
    QStringList matching(const QString& part) const { return lines().filter(part); }
    void clear()
    {
        QMutexLocker lock(&mutex);
        captured.clear();
    }

private:
    static MessageCapture*& active()
    {
        static MessageCapture* instance = nullptr;
        return instance;
    }
    static void handler(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        // Indexed by QtMsgType's numeric values: debug 0, warning 1, critical 2, fatal 3, info 4.
        static const char* const names[] = {"debug", "warning", "critical", "fatal", "info"};
        MessageCapture* self = active();
        if (!self)
            return;
        // The lock covers messages logged from other threads while lines() copies the list.
        QMutexLocker lock(&self->mutex);
        self->captured.append(QString::fromLatin1(names[type]) + QLatin1Char(' ') + text);
    }

    QtMessageHandler previous = nullptr;
    mutable QMutex mutex;
    QStringList captured;
};

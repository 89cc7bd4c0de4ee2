/*
 * Routes Qt messages into a list for the lifetime of one object. The constructor registers a
 * static handler and keeps the handler it replaced, and the destructor reinstalls that handler.
 * The static handle function reaches the object through a static pointer.
 */
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QtGlobal>

// Collects every Qt message while alive and puts the previous handler back afterwards.
class MessageCapture
{
public:
    using Message = QPair<QtMsgType, QString>;

    MessageCapture()
    {
        current = this;
        previous = qInstallMessageHandler(&MessageCapture::handle);
    }
    ~MessageCapture()
    {
        qInstallMessageHandler(previous);
        current = nullptr;
    }
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    QList<Message> messages;

private:
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& msg)
    {
        if (current)
            current->messages.append({type, msg});
    }

    // Only the newest capture receives messages, because each constructor overwrites this pointer.
    // Destroying any capture sets it back to null.
    static inline MessageCapture* current = nullptr;
    QtMessageHandler previous = nullptr;
};

/*
 * Swaps in a static Qt message handler on construction and puts the previous one back on
 * destruction. In between, each message goes to the one live instance's list.
 */
#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

// Collects the Qt messages logged while it lives.
class MessageCapture
{
public:
    MessageCapture()
    {
        active = this;
        previous = qInstallMessageHandler(&MessageCapture::handle);
    }
    ~MessageCapture()
    {
        qInstallMessageHandler(previous);
        active = nullptr;
    }
    MessageCapture(const MessageCapture &) = delete;
    MessageCapture &operator=(const MessageCapture &) = delete;

    struct Message
    {
        QtMsgType type;
        QString text;
    };
    QList<Message> messages;

private:
    // Appends only to the current instance and does not pass the message on to the previous
    // handler, so captured messages are not printed.
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &text)
    {
        if (active)
            active->messages.append({type, text});
    }

    static inline MessageCapture *active = nullptr;
    QtMessageHandler previous = nullptr;
};

#pragma once

// Plays the user in front of the styled message boxes of a whole installation through the window.

#include "ui/styled_message_box.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <functional>

// One message box as the user saw it: "kind|title|text".
inline QString boxLine(const QString& kind, const QString& title, const QString& text)
{
    return kind + QLatin1Char('|') + title + QLatin1Char('|') + text;
}

// Reads every styled box that opens and clicks the button named by the next answer (none left: the
// first button).
class BoxAnswerer : public QObject
{
public:
    BoxAnswerer()
    {
        poll.setInterval(10);
        connect(&poll, &QTimer::timeout, this, &BoxAnswerer::look);
        poll.start();
    }

    QStringList seen;
    QStringList answers;
    // The first box is answered only once this holds (the user takes a while).
    std::function<bool()> holdFirstUntil;

private:
    void look()
    {
        auto* box = qobject_cast<StyledMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || box == lastBox)
            return;
        if (holdFirstUntil) {
            if (!holdFirstUntil())
                return;
            holdFirstUntil = nullptr;
        }
        lastBox = box;
        const auto* title = box->findChild<QLabel*>(QStringLiteral("titleLabel"));
        const auto* text = box->findChild<QLabel*>(QStringLiteral("messageLabel"));
        seen << boxLine(box->windowTitle(), title ? title->text() : QString(), text ? text->text() : QString());
        const QString answer = answers.isEmpty() ? QString() : answers.takeFirst();
        const QList<QPushButton*> buttons = box->findChildren<QPushButton*>();
        QPushButton* press = buttons.value(0);
        for (QPushButton* button : buttons) {
            if (button->text() == answer)
                press = button;
        }
        QTest::mouseClick(press, Qt::LeftButton);
    }

    QTimer poll;
    QPointer<StyledMessageBox> lastBox;
};

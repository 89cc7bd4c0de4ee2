#pragma once

#include "ui_mainwindow.h"

#include <QApplication>
#include <QColor>
#include <QDialog>
#include <QFile>
#include <QImage>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

// The installer's main window built from the form, optionally with the stylesheet.
struct FormWindowRig
{
    explicit FormWindowRig(bool styled = false)
    {
        form.setupUi(&window);
        if (styled) {
            QFile sheet(QStringLiteral(":/style/device_installer.qss"));
            if (sheet.open(QIODevice::ReadOnly | QIODevice::Text))
                window.setStyleSheet(QString::fromUtf8(sheet.readAll()));
        }
    }

    QMainWindow window;
    Ui_MainWindow form;
};

// Opens a modal box through open() and, once it is the active modal widget, hands it to
// act, which plays the user (keys, clicks). A box that act leaves open is closed after a
// while so that a failing test cannot hang; boxLeftOpen then reports it.
class ModalDriver
{
public:
    void run(const std::function<void()>& open, const std::function<void(QDialog*)>& act)
    {
        boxSeen = false;
        boxLeftOpen = false;
        int ticksAfterAct = 0;
        bool didAct = false;
        QPointer<QDialog> acted;
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!didAct) {
                if (box && box->isVisible()) {
                    boxSeen = true;
                    didAct = true;
                    acted = box;
                    act(box);
                }
                return;
            }
            if (acted && acted->isVisible() && ++ticksAfterAct > 200) {
                boxLeftOpen = true;
                acted->done(-1);
            }
        });
        poll.start();
        open();
        poll.stop();
    }

    bool boxSeen = false;
    bool boxLeftOpen = false;
};

inline bool sameColour(QRgb pixel, const QColor& expected, int tolerance = 3)
{
    return qAbs(qRed(pixel) - expected.red()) <= tolerance && qAbs(qGreen(pixel) - expected.green()) <= tolerance
           && qAbs(qBlue(pixel) - expected.blue()) <= tolerance && qAlpha(pixel) >= 250;
}

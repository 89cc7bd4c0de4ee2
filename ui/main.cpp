// Temporary entry point: shows the window form with its stylesheet.
#include "ui_mainwindow.h"

#include <QApplication>
#include <QFile>
#include <QMainWindow>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    Ui_MainWindow form;
    form.setupUi(&window);
    QFile style(QStringLiteral(":/style/device_installer.qss"));
    if (style.open(QIODevice::ReadOnly | QIODevice::Text))
        window.setStyleSheet(QString::fromUtf8(style.readAll()));
    window.setWindowTitle(QStringLiteral("ZEB Device Installer 1.4.15"));
    window.show();
    return app.exec();
}

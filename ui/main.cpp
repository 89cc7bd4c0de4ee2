// The installer's entry: the application object and its one window.
#include "ui/mainwindow.h"

#include <QApplication>

int qMain(int argc, char** argv);

int qMain(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The constructor asks the server which page to show first, before the window is shown.
    MainWindow window;
    window.setWindowTitle(installerWindowTitle());
    window.show();
    return app.exec();
}

int main(int argc, char** argv)
{
    return qMain(argc, argv);
}

// The installer's entry: the application object and its one window.
#include "foundation/utils.h"
#include "ui/mainwindow.h"

#include <QApplication>

int qMain(int argc, char** argv);

int qMain(int argc, char** argv)
{
    avoidRegularExpressionJitInThreads();
    QApplication app(argc, argv);
    // The constructor asks the server which page to show first, before the window is shown.
    MainWindow window;
    window.setWindowTitle(installerWindowTitle());
    window.show();
    return app.exec();
}

// On Windows, Qt's entry point calls qMain (QT_NEEDS_QMAIN); elsewhere main hands over to it.
#ifndef QT_NEEDS_QMAIN
int main(int argc, char** argv)
{
    return qMain(argc, argv);
}
#endif

// Widget tests of the installer window's parts, on the offscreen platform.
#include "tst_ui.h"

#include <QApplication>
#include <QTest>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int failed = 0;
    {
        FormTest form;
        failed += QTest::qExec(&form, argc, argv);
    }
    {
        StyledMessageBoxTest boxes;
        failed += QTest::qExec(&boxes, argc, argv);
    }
    {
        // Last: the Logger takes over the message handler for the rest of the process.
        LogViewTest logView;
        failed += QTest::qExec(&logView, argc, argv);
    }
    return failed == 0 ? 0 : 1;
}

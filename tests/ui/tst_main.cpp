// Widget tests of the installer window's parts, on the offscreen platform.
//
//   tst_ui_form                          all three test classes
//   tst_ui_form <Class> [Qt Test args]   one class (FormTest, StyledMessageBoxTest, LogViewTest)
#include "tst_ui.h"

#include <QApplication>
#include <QTest>

#include <cstring>
#include <vector>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);

    const char* only = nullptr;
    std::vector<char*> args(argv, argv + argc);
    if (argc > 1 && argv[1][0] != '-' && std::strstr(argv[1], "Test") && !std::strchr(argv[1], ':')) {
        only = argv[1];
        args.erase(args.begin() + 1);
    }
    const auto wanted = [only](const char* name) { return !only || std::strcmp(only, name) == 0; };

    int failed = 0;
    if (wanted("FormTest")) {
        FormTest form;
        failed += QTest::qExec(&form, int(args.size()), args.data());
    }
    if (wanted("StyledMessageBoxTest")) {
        StyledMessageBoxTest boxes;
        failed += QTest::qExec(&boxes, int(args.size()), args.data());
    }
    if (wanted("LogViewTest")) {
        // Last: the Logger takes over the message handler for the rest of the process.
        LogViewTest logView;
        failed += QTest::qExec(&logView, int(args.size()), args.data());
    }
    return failed == 0 ? 0 : 1;
}

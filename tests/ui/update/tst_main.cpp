// One executable for the self-update tests: the parts without a window, then the window's side.
#include <QApplication>

int runSelfUpdateTests(int argc, char** argv);
#ifdef ZEB_TEST_SELF_UPDATE_WINDOW
int runSelfUpdateWindowTests(int argc, char** argv);
#endif

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int failed = runSelfUpdateTests(argc, argv);
#ifdef ZEB_TEST_SELF_UPDATE_WINDOW
    failed += runSelfUpdateWindowTests(argc, argv);
#endif
    return failed;
}

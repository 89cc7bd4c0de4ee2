// One executable for the self-update tests: the parts without a window, then the window's side.
#include <QApplication>

int runSelfUpdateTests(int argc, char** argv);
int runSelfUpdateWindowTests(int argc, char** argv);

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int failed = runSelfUpdateTests(argc, argv);
    failed += runSelfUpdateWindowTests(argc, argv);
    return failed;
}

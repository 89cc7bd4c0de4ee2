/*
 * Runs the three foundation suites in one process and returns the sum of their failure counts.
 * When a logger child mode is requested, it runs only that mode and returns its exit code.
 */
#include <QApplication>

int runAppStoragePathsTests(int argc, char** argv);
int runUtilsTests(int argc, char** argv);
int runLoggerTests(int argc, char** argv);
bool runLoggerChildIfAsked(int* exitCode);

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int childExit = 0;
    if (runLoggerChildIfAsked(&childExit))
        return childExit;
    int failures = 0;
    failures += runAppStoragePathsTests(argc, argv);
    failures += runUtilsTests(argc, argv);
    failures += runLoggerTests(argc, argv);
    return failures;
}

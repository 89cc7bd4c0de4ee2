/*
 * Runs the updater test classes one after another in one process under a single QCoreApplication.
 * It adds up the failure counts returned by QTest::qExec and exits with 1 if any class failed,
 * else 0.
 */
#include "command_line_test.h"
#include "file_operations_test.h"
#include "process_test.h"
#include "stages_test.h"

#include <QCoreApplication>
#include <QTest>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int failures = 0;
    {
        CommandLineTest test;
        failures += QTest::qExec(&test, argc, argv);
    }
    {
        FileOperationsTest test;
        failures += QTest::qExec(&test, argc, argv);
    }
    {
        StagesTest test;
        failures += QTest::qExec(&test, argc, argv);
    }
    {
        ProcessTest test;
        failures += QTest::qExec(&test, argc, argv);
    }
    {
        WineProcessTest test;
        failures += QTest::qExec(&test, argc, argv);
    }
    return failures == 0 ? 0 : 1;
}

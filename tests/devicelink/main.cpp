/*
 * Runs the transport, discovery and protocol test objects one after another in one process.
 */
#include <QCoreApplication>
#include <QTest>

#include <memory>
#include <vector>

QObject* makeTransportTest();
QObject* makeDiscoveryTest();
QObject* makeProtocolTest();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::vector<std::unique_ptr<QObject>> tests;
    tests.emplace_back(makeTransportTest());
    tests.emplace_back(makeDiscoveryTest());
    tests.emplace_back(makeProtocolTest());
    int failed = 0;
    for (auto& test : tests)
        failed += QTest::qExec(test.get(), argc, argv);
    return failed;
}

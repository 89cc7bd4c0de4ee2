// One executable for the server client: the request frame and cookie file, then the requests of
// every server operation, against one local HTTPS test server.

#include "server_test_support.h"

#include <QCoreApplication>
#include <QtTest>

#include <cstdio>

int runHttpsClientTests(ServerTestBed& bed, int argc, char** argv);
int runServerRequestTests(ServerTestBed& bed, int argc, char** argv);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ServerTestBed bed;
    if (!bed.scratch.isValid())
        return 1;
    // The per-user folder of the client lies in the scratch folder.
    qputenv("HOME", bed.scratch.filePath("home").toLocal8Bit());
    QString error;
    if (!bed.server.start(&error)) {
        std::fprintf(stderr, "test server did not start: %s\n", qPrintable(error));
        return 1;
    }
    int failures = runHttpsClientTests(bed, argc, argv);
    failures += runServerRequestTests(bed, argc, argv);
    return failures;
}

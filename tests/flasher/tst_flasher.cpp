#include "tst_flasher.h"

#include "support/message_capture.h"

#include <QTest>

namespace {

QtMessageHandler g_default = nullptr;

// The flasher logs every step at information level; keep test output to what went wrong.
void quietInfo(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtInfoMsg || zebtest::verbose())
        g_default(type, context, message);
}

} // namespace

void FlasherTest::initTestCase()
{
    g_default = qInstallMessageHandler(quietInfo);
}

QTEST_GUILESS_MAIN(FlasherTest)

#include "tst_flasher.h"

#include <QTest>

QTEST_GUILESS_MAIN(TestFlasher)

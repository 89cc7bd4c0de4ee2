// The built Updater program run natively as a process through a whole self-update.
#include "process_test.h"

#include <QTest>

QTEST_GUILESS_MAIN(UpdaterProcessTest)

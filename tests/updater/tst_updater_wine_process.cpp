// The Windows Updater program run under wine as a process through a whole self-update.
#include "process_test.h"

#include <QTest>

QTEST_GUILESS_MAIN(UpdaterWineProcessTest)

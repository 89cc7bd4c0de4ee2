// The Windows Updater program run under wine as a process through a whole self-update.
#include "tst_updater_process.h"

#include <QTest>

QTEST_GUILESS_MAIN(UpdaterWineProcessTest)

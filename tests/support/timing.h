#pragma once

// Waiting for something the code under test does on its own time.

#include <QTest>

namespace zebtest {

// Spins the event loop until done() holds or timeoutMs pass; done()'s last answer.
template<class Predicate> bool waitUntil(Predicate done, int timeoutMs = 5000)
{
    return QTest::qWaitFor(done, timeoutMs);
}

} // namespace zebtest

#pragma once

// A test peer on a pseudo-terminal of the build machine, for a test program under wine: such a
// program can neither read the output of a Unix program it starts nor end it. The peer broker
// beside the test (tests/windows/with_peer_broker.sh) names its request folder in
// ZEB_TEST_PEER_BROKER; the request holds the peer's arguments, the answer the COM port that leads
// to the peer's terminal. The destructor ends the peer and waits until its port is gone.

#include <QString>
#include <QStringList>

namespace zebtest {

class BrokeredPeer
{
public:
    explicit BrokeredPeer(const QStringList& arguments, int answerTimeoutMs = 30000);
    ~BrokeredPeer();
    BrokeredPeer(const BrokeredPeer&) = delete;
    BrokeredPeer& operator=(const BrokeredPeer&) = delete;

    // The peer's port (COM<n>); empty when there is no peer, and error() says why.
    QString port() const { return m_port; }
    QString error() const { return m_error; }

private:
    QString m_base; // the request folder and this request's name; empty when nothing was asked
    QString m_port;
    QString m_error;
};

} // namespace zebtest

/*
 * Tests the device-link cryptography. X25519 and ChaCha20 are checked against fixed vectors, along
 * with CryptoGraph's sealed-packet layouts and its refusal of low-order public keys. CryptoSession
 * handshakes and encrypted traffic are run against an external responder process, against a second
 * session over an in-memory loopback, and over a scripted FakeTransport with a preset key. Later
 * tests check ProtocolIface on a session: status and command framing, length limits, deadlines,
 * and the warnings logged when a session or transport is missing.
 */
#include "fake_transport.h"
#include "support/brokered_peer.h"
#include "support/log_assert.h"

#include "devicelink/crypto.h"
#include "devicelink/crypto_session.h"
#include "devicelink/crypto_test.h"
#include "devicelink/desktop_to_esp32_transport.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QWaitCondition>
#include <QProcess>
#include <QSerialPort>
#include <QTest>

#include <memory>
#include <optional>
#include <thread>

using Bytes = std::vector<uint8_t>;

namespace {
// Bytes from a hex text, used for keys, vectors and expected outputs.
Bytes hex(const char* text)
{
    const QByteArray raw = QByteArray::fromHex(text);
    return Bytes(raw.begin(), raw.end());
}

const char* kPskHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// The independent responder (Python cryptography) on a pseudo-terminal of its own. A Windows test
// program under wine cannot start it: the peer broker beside the test does, and names its COM port.
class Responder
{
public:
    // Off Windows, starts the Python responder and waits up to 10 s for its first output line,
    // which is taken as its terminal path. On failure the path stays empty and error() explains
    // why; SessionRig then stops the test program.
    explicit Responder(const QString& mode, const char* pskHex = kPskHex)
    {
        const QStringList arguments{QStringLiteral("--psk"), QString::fromLatin1(pskHex), QStringLiteral("--mode"),
                                    mode};
#ifdef Q_OS_WIN
        m_peer = std::make_unique<zebtest::BrokeredPeer>(arguments);
        m_path = m_peer->port();
        m_error = m_peer->error();
#else
        m_process.setProgram(QStringLiteral(OVIX_PYTHON));
        m_process.setArguments(QStringList{QStringLiteral(OVIX_CRYPTO_RESPONDER)} + arguments);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        if (m_process.waitForReadyRead(10000))
            m_path = QString::fromUtf8(m_process.readLine()).trimmed();
        else
            m_error = QStringLiteral("no terminal named: %1").arg(m_process.errorString());
#endif
    }
    ~Responder()
    {
        // Ending the process closes its terminal; the wait of up to 3 s keeps it from outliving
        // the test that started it.
        m_process.kill();
        m_process.waitForFinished(3000);
    }
    QString path() const { return m_path; }
    QString error() const { return m_error; }

private:
    QProcess m_process;
    std::unique_ptr<zebtest::BrokeredPeer> m_peer;
    QString m_path;
    QString m_error;
};

// Frame waits against the responder, a Python process that may be descheduled for a while:
// long where an answer is due (the wait ends when it arrives), short where a handshake is
// meant to fail and the waits run out.
constexpr uint32_t kAnswerFrameMs = 3000;
// failedHandshakes requires each failed handshake to end within 5 s; this short wait keeps the
// runs well under that.
constexpr uint32_t kFailingFrameMs = 200;

// A transport open on the responder's port and an initiator session on it.
struct SessionRig
{
    Responder responder;
    DesktopToEsp32Transport transport;
    std::unique_ptr<CryptoSession> session;

    // responder is declared first, so it is built and its port named before the transport opens
    // it. The handshake timeout is 1.5 frame waits: 4500 ms normally, 300 ms for failing runs.
    explicit SessionRig(const QString& mode, const Bytes& psk = hex(kPskHex), uint32_t frameMs = kAnswerFrameMs)
        : responder(mode)
    {
        TransportTimings timings;
        timings.waitPacketMs = frameMs;
        transport.setTimings(timings);
        transport.recreateSerial();
        transport.serialPort->setPortName(responder.path());
        if (responder.path().isEmpty())
            qFatal("responder port did not open: %s", qPrintable(responder.error()));
        if (!transport.serialPort->open(QIODevice::ReadWrite))
            qFatal("responder port did not open: %s: %s", qPrintable(responder.path()),
                   qPrintable(transport.serialPort->errorString()));
        session = std::make_unique<CryptoSession>(SESSION_INITIATOR, &transport);
        session->setHandshakeTimeout(frameMs + frameMs / 2);
        session->setPreSharedKey(psk);
    }
};

// One end of an in-memory frame line; what one end writes, the other reads.
class LoopbackEnd : public TransportIface
{
public:
    // Shared by both ends: one end pushes frames and wakes the reader, the other waits on the
    // condition. The mutex guards the deque.
    struct Queue
    {
        QMutex mutex;
        QWaitCondition ready;
        std::deque<Bytes> frames;
    };
    LoopbackEnd(Queue& in, Queue& out) : m_in(in), m_out(out) {}

    bool prot_read_packet(Bytes& buffer, uint32_t timeout_ms) override
    {
        QMutexLocker lock(&m_in.mutex);
        // Waits at most once, for timeout_ms; after a timeout or a wake with no frame, the second
        // check gives false.
        if (m_in.frames.empty())
            m_in.ready.wait(&m_in.mutex, timeout_ms);
        if (m_in.frames.empty())
            return false;
        buffer = m_in.frames.front();
        m_in.frames.pop_front();
        return true;
    }
    bool prot_write_packet(Bytes& buffer, uint32_t) override
    {
        QMutexLocker lock(&m_out.mutex);
        m_out.frames.push_back(buffer);
        m_out.ready.wakeAll();
        return true;
    }
    // These ignore lengths and sizes and pass one whole frame; prot_wait_packet waits 2000 ms.
    bool prot_read_stream(Bytes& b, uint16_t, uint32_t t) override { return prot_read_packet(b, t); }
    bool prot_write_stream(Bytes& b, uint32_t t) override { return prot_write_packet(b, t); }
    bool prot_wait_packet(Bytes& b) override { return prot_read_packet(b, 2000); }
    bool prot_read_chunk(Bytes& b, uint32_t, uint32_t t) override { return prot_read_packet(b, t); }

private:
    Queue& m_in;
    Queue& m_out;
};

// A session whose key is set directly, over a scripted transport.
struct KeyedSession
{
    FakeTransport transport;
    // Declared after transport, so the session is built with a pointer to a transport that already
    // exists.
    CryptoSession session{SESSION_INITIATOR, &transport};
    CryptoGraph peer;
    Bytes key = hex("a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf");

    KeyedSession()
    {
        // Sets the key and marks the session established without a handshake, so peer can seal and
        // open frames with the same key.
        std::copy(key.begin(), key.end(), session.session_key);
        session.established = true;
    }
    void deviceSends(Bytes plain)
    {
        Bytes sealed;
        // The sealed frame becomes the next scripted read; hostSent opens the index-th recorded
        // write the same way.
        peer.encrypt_chacha20(key.data(), plain, sealed);
        transport.reads.push_back(sealed);
    }
    Bytes hostSent(size_t index)
    {
        Bytes plain;
        peer.decrypt_chacha20(key.data(), transport.writes.at(index), plain);
        return plain;
    }
};
} // namespace

class DevicelinkCryptoTest : public QObject
{
    Q_OBJECT
private slots:
    void x25519Vectors_data();
    void x25519Vectors();
    void chacha20Vectors();
    void chachaForm();
    void poly1305Form();
    void selfCheck();
    void lowOrderPointsRefused_data();
    void lowOrderPointsRefused();
    void handshakeAndCommands();
    void recordsOverSession();
    void streamOverSession();
    void failedHandshakes_data();
    void failedHandshakes();
    void responderRole();
    void missingKey();
    void ioBeforeEstablishment();
    void streamLengthWrap();
    void protocolLayer();
    void waitCommand();
};

void DevicelinkCryptoTest::x25519Vectors_data()
{
    QTest::addColumn<Bytes>("scalar");
    QTest::addColumn<Bytes>("u");
    QTest::addColumn<Bytes>("result");
    const Bytes base = hex("0900000000000000000000000000000000000000000000000000000000000000");
    QTest::newRow("RFC 7748 5.2 first") << hex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4")
                                        << hex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c")
                                        << hex("c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
    QTest::newRow("RFC 7748 5.2 second, u with its top bit set")
        << hex("4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d")
        << hex("e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493")
        << hex("95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957");
    QTest::newRow("RFC 7748 6.1 Alice public key")
        << hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a") << base
        << hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    QTest::newRow("RFC 7748 6.1 Bob public key")
        << hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb") << base
        << hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    QTest::newRow("RFC 7748 6.1 shared secret")
        << hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a")
        << hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f")
        << hex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
}

void DevicelinkCryptoTest::x25519Vectors()
{
    QFETCH(Bytes, scalar);
    QFETCH(Bytes, u);
    QFETCH(Bytes, result);
    CryptoGraph graph;
    Bytes out(32);
    // Both inputs and the output are 32 bytes; the call must succeed and match the expected result
    // exactly.
    QVERIFY(graph.x25519(scalar.data(), u.data(), out.data()));
    QCOMPARE(out, result);
}

void DevicelinkCryptoTest::chacha20Vectors()
{
    // RFC 8439 2.4.2: counter 1.
    const Bytes key = hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const Bytes nonce = hex("000000000000004a00000000");
    const std::string text = "Ladies and Gentlemen of the class of '99: If I could offer you only "
                             "one tip for the future, sunscreen would be it.";
    Bytes out(text.size());
    QVERIFY(CryptoGraph::chacha20(key.data(), nonce.data(), 1, reinterpret_cast<const uint8_t*>(text.data()),
                                  text.size(), out.data()));
    QCOMPARE(out, hex("6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0b"
                      "f91b65c5524733ab8f593dabcd62b3571639d624e65152ab8f530c359f0861d8"
                      "07ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf806818ce91ab7793736"
                      "5af90bbf74a35be6b40b8eedf2785e42874d"));

    // RFC 8439 A.2 #1 (zero key and nonce, counter 0) through the session's ChaCha20 form.
    CryptoGraph graph;
    Bytes sealed = hex("76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7"
                       "da41597c5157488d7724e03fb8d84a376a43b8f41518a11cc387b669b2ee6586");
    // Puts 12 nonce bytes after the 64 ciphertext bytes, the layout decrypt_chacha20 reads (nonce
    // last, as chachaForm shows).
    sealed.resize(64 + 12, 0x00);
    Bytes zeroKey(32, 0), plain;
    QVERIFY(graph.decrypt_chacha20(zeroKey.data(), sealed, plain));
    QCOMPARE(plain, Bytes(64, 0));
}

void DevicelinkCryptoTest::chachaForm()
{
    CryptoGraph graph;
    Bytes key(32, 0x42), five{1, 2, 3, 4, 5}, sealed, again, plain;
    QVERIFY(graph.encrypt_chacha20(key.data(), five, sealed));
    // 5 plaintext bytes plus a 12-byte nonce; this form carries no tag.
    QCOMPARE(sealed.size(), size_t(17));
    QVERIFY(graph.encrypt_chacha20(key.data(), five, again));
    QVERIFY(sealed != again); // fresh nonce each time
    Bytes keystream(5);
    // Running ChaCha20 with counter 0 and the nonce read at offset 5 reproduces the first five
    // sealed bytes. This shows the layout is ciphertext then nonce.
    QVERIFY(CryptoGraph::chacha20(key.data(), sealed.data() + 5, 0, five.data(), 5, keystream.data()));
    QCOMPARE(Bytes(sealed.begin(), sealed.begin() + 5), keystream); // nonce comes last
    QVERIFY(graph.decrypt_chacha20(key.data(), sealed, plain));
    QCOMPARE(plain, five);
    Bytes nonceOnly(12, 0);
    // A frame with a nonce but no ciphertext is refused, and a null key is refused both ways.
    QVERIFY(!graph.decrypt_chacha20(key.data(), nonceOnly, plain));
    QVERIFY(!graph.encrypt_chacha20(nullptr, five, sealed));
    QVERIFY(!graph.decrypt_chacha20(nullptr, again, plain));
}

void DevicelinkCryptoTest::poly1305Form()
{
    // Made with Python cryptography's ChaCha20Poly1305: [nonce][ciphertext][tag].
    const Bytes key = hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    Bytes sealed = hex("070000004041424344454647d02da005218e25c9668be09516f36fcdaeb2ec77"
                       "051562e05e89ca168bcdb75959e77c");
    CryptoGraph graph;
    Bytes out;
    QVERIFY(graph.decrypt_chacha20_poly1305(key.data(), sealed, out));
    QCOMPARE(out,
             (Bytes{'O', 'V', 'I', 'X', ' ', 's', 'e', 's', 's', 'i', 'o', 'n', ' ', 'r', 'e', 'c', 'o', 'r', 'd'}));
    // Byte 14 lies in the ciphertext, after the 12-byte nonce; a single flipped bit fails the tag
    // check, and out is left empty instead of holding unchecked text.
    sealed[14] ^= 0x01;
    QVERIFY(!graph.decrypt_chacha20_poly1305(key.data(), sealed, out));
    QVERIFY(out.empty());
    // 28 bytes: a 12-byte nonce and a 16-byte tag with no ciphertext. Opening it succeeds and
    // clears the {9} that out held.
    const Bytes emptyText = hex("070000004041424344454647a0784d7a4716f3feb4f64e7f4b39bf04");
    out = {9};
    QVERIFY(graph.decrypt_chacha20_poly1305(key.data(), emptyText, out));
    QVERIFY(out.empty());
    out = {9};
    // Without its first byte the frame is 27 bytes, shorter than nonce plus tag; this is refused,
    // and out is still cleared.
    QVERIFY(!graph.decrypt_chacha20_poly1305(key.data(), Bytes(emptyText.begin() + 1, emptyText.end()), out));
    QVERIFY(out.empty());
    QVERIFY(!graph.decrypt_chacha20_poly1305(nullptr, emptyText, out));
}

void DevicelinkCryptoTest::selfCheck()
{
    // The self check must pass; crypto_testing must only run without stopping the program.
    QVERIFY(crypto_self_check());
    crypto_testing();
}

void DevicelinkCryptoTest::lowOrderPointsRefused_data()
{
    QTest::addColumn<Bytes>("point");
    QTest::newRow("zero") << Bytes(32, 0);
    Bytes one(32, 0);
    one[0] = 1;
    QTest::newRow("one") << one;
    QTest::newRow("order 8") << hex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800");
}

void DevicelinkCryptoTest::lowOrderPointsRefused()
{
    QFETCH(Bytes, point);
    CryptoGraph graph;
    QVERIFY(graph.resetEcdh());
    Bytes params;
    QVERIFY(graph.makeParams(params));
    // A leading byte 32 and then the 32-byte point. The row passes if readPublic refuses the point
    // or calcSecret refuses the result.
    Bytes message{32};
    message.insert(message.end(), point.begin(), point.end());
    uint8_t secret[32];
    QVERIFY(!(graph.readPublic(message) && graph.calcSecret(secret)));
}

void DevicelinkCryptoTest::handshakeAndCommands()
{
    SessionRig rig(QStringLiteral("normal"));
    QVERIFY(rig.session->session_handshake());
    QVERIFY(rig.session->established);
    ProtocolIface protocol(rig.session.get());
    zebtest::MessageCapture logs;

    Bytes none;
    OvixStatus status;
    QString message, text;
    // A ping is answered by a bare status, which read_status turns into the status text compared
    // below.
    QVERIFY(protocol.send_command(none, CMD_PING, kAnswerFrameMs));
    QVERIFY(protocol.read_status(status, message, kAnswerFrameMs));
    QCOMPARE(status.ovixStatus, OVIX_OK);
    QCOMPARE(message, QStringLiteral("OVIX Status: a9 OK Status\n"));

    status = OvixStatus{};
    QVERIFY(protocol.send_command(none, CMD_CONFIG_APP, kAnswerFrameMs));
    QVERIFY(protocol.read_status(status, message, text, kAnswerFrameMs));
    QCOMPARE(status.ovixStatus, OVIX_OK);
    QCOMPARE(status.targetStatus, STS_ACK);
    QCOMPARE(message, QStringLiteral("Config app"));
    // read_status logs both the switch notice and the success line of the final status.
    ZEB_VERIFY_LINE(logs.lines(), "info Switching");
    ZEB_VERIFY_LINE(logs.lines(), "info [SUCCESS]Config app");

    Bytes data, count{16};
    status = OvixStatus{};
    // The 16-byte answer is taken as data, so no status is read and ovixStatus stays OVIX_UNKNOWN.
    QVERIFY(protocol.send_command(count, VarneloCommand(0x60), kAnswerFrameMs));
    QVERIFY(protocol.read_data_and_status(data, 16, message, status, kAnswerFrameMs));
    QCOMPARE(data.size(), size_t(16));
    QCOMPARE(data[5], uint8_t(15));
    QCOMPARE(status.ovixStatus, OVIX_UNKNOWN);

    QVERIFY(protocol.send_command(none, VarneloCommand(0x61), kAnswerFrameMs));
    // Here the answer is 3 bytes, taken as a status and spelled out in message.
    QVERIFY(protocol.read_data_and_status(data, 16, message, status, kAnswerFrameMs));
    QCOMPARE(data.size(), size_t(3));
    QCOMPARE(message, QStringLiteral("OVIX Status: 80 General Error\nTarget Status: 1c Write "
                                     "Error\nCommand: 40 Programming Command\n"));
}

void DevicelinkCryptoTest::recordsOverSession()
{
    SessionRig rig(QStringLiteral("normal"));
    QVERIFY(rig.session->session_handshake());
    ProtocolIface protocol(rig.session.get());
    zebtest::MessageCapture logs;
    GlStatus record;
    record.firstU8 = 0xA1;
    record.secondU8 = 0xA2;
    record.thirdU8 = 0xA3;
    record.firstU32 = 0x04030201;
    record.secondU32 = 0x08070605;
    record.firstU64 = 0x100F0E0D0C0B0A09ull;
    record.thirdU32 = 0x14131211;
    record.fourthU32 = 0x18171615;
    OvixStatus status;
    QString message, text;
    QVERIFY(protocol.write_gl_status(record, kAnswerFrameMs));
    QVERIFY(protocol.read_status(status, message, text, kAnswerFrameMs));
    // The responder echoes each field of the record in hex without leading zeros, in field order.
    QCOMPARE(text, QStringLiteral("a1 a2 a3 4030201 8070605 100f0e0d0c0b0a09 14131211 18171615"));
    QCOMPARE(message, QStringLiteral("record"));

    uint8_t byte = 7;
    uint16_t a = 1, b = 0x0203, c = 0xFFFF;
    QVERIFY(protocol.write_byte_dumping_cks(byte, a, b, c, kAnswerFrameMs));
    QVERIFY(protocol.read_status(status, message, text, kAnswerFrameMs));
    // Integers come back in decimal; b's 0x0203 reads 515.
    QCOMPARE(text, QStringLiteral("byte=7 a=1 b=515 c=65535"));

    QVERIFY(protocol.write_u16(0x1234, kAnswerFrameMs));
    QVERIFY(protocol.read_status(status, message, text, kAnswerFrameMs));
    QCOMPARE(text, QStringLiteral("u16=4660"));

    OvixStatus full{OVIX_OK, STS_ACK, CC_UNKNOWN};
    QVERIFY(protocol.send_status_full(full, CC_VERIFY, kAnswerFrameMs));
    QVERIFY(protocol.read_status(status, message, kAnswerFrameMs));
    QCOMPARE(status.ovixStatus, OVIX_GENERAL_ERROR); // the responder does not know it
}

void DevicelinkCryptoTest::streamOverSession()
{
    SessionRig rig(QStringLiteral("normal"));
    QVERIFY(rig.session->session_handshake());
    ProtocolIface protocol(rig.session.get());
    Bytes length{100};
    // Command 0x62 with length 100 makes the responder send back the following 100-byte stream in
    // reverse order.
    QVERIFY(protocol.send_command(length, VarneloCommand(0x62), kAnswerFrameMs));
    Bytes data(100);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i);
    QVERIFY(protocol.write_stream(data, kAnswerFrameMs));
    Bytes back;
    QVERIFY(protocol.read_stream(back, 100, kAnswerFrameMs));
    QCOMPARE(back, Bytes(data.rbegin(), data.rend()));
}

void DevicelinkCryptoTest::failedHandshakes_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<Bytes>("hostKey");
    const Bytes psk = hex(kPskHex);
    Bytes otherKey = psk;
    // Flipping one bit of the host's key makes the two sides derive different keys.
    otherKey[0] ^= 0x80;
    QTest::newRow("host holds another key") << "normal" << otherKey;
    QTest::newRow("first message altered on the line") << "tamper-first" << psk;
    QTest::newRow("low-order public key zero") << "low-order-zero" << psk;
    QTest::newRow("low-order public key of order 8") << "low-order-8" << psk;
    QTest::newRow("responder never acknowledges") << "silent" << psk;
    QTest::newRow("responder never answers") << "mute" << psk;
}

void DevicelinkCryptoTest::failedHandshakes()
{
    QFETCH(QString, mode);
    QFETCH(Bytes, hostKey);
    SessionRig rig(mode, hostKey, kFailingFrameMs);
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!rig.session->session_handshake());
    QVERIFY2(timer.elapsed() < 5000, "a failed handshake ends in bounded time");
    QVERIFY(!rig.session->established);
    // Capture starts only after the handshake, so the single expected line is the refused write's
    // warning.
    zebtest::MessageCapture logs;
    Bytes payload{0x22};
    QVERIFY(!rig.session->write_encrypted_packet(payload, 100));
    QCOMPARE(logs.lines(), QStringList{"warning write_encrypted_packet: session not established"});
}

void DevicelinkCryptoTest::responderRole()
{
    LoopbackEnd::Queue toResponder, toInitiator;
    // The queues cross: the initiator writes into toResponder and reads from toInitiator, and the
    // responder the other way round.
    LoopbackEnd initiatorEnd(toInitiator, toResponder), responderEnd(toResponder, toInitiator);
    CryptoSession initiator(SESSION_INITIATOR, &initiatorEnd);
    CryptoSession responder(SESSION_RESPONDER, &responderEnd);
    initiator.setPreSharedKey(hex(kPskHex));
    responder.setPreSharedKey(hex(kPskHex));
    bool responderOk = false;
    // The responder runs on its own thread, because each handshake blocks waiting for the other
    // side's frames.
    std::thread peer([&] { responderOk = responder.session_handshake(); });
    const bool initiatorOk = initiator.session_handshake();
    peer.join();
    QVERIFY(initiatorOk);
    QVERIFY(responderOk);
    // Both sides must end with the same 32-byte session key.
    QVERIFY(std::equal(initiator.session_key, initiator.session_key + 32, responder.session_key));

    Bytes ping{0x22}, got;
    QVERIFY(initiator.write_encrypted_packet(ping, 100));
    QVERIFY(responder.read_encrypted_packet(got, 100));
    QCOMPARE(got, ping);

    // A confirmation longer than the message but starting with it still confirms.
    Bytes longer(std::begin(kSessionConfirmMessage), std::end(kSessionConfirmMessage));
    longer.push_back(0x00);
    Bytes sealed;
    QVERIFY(initiator.graph.encrypt_chacha20(initiator.session_key, longer, sealed));
    // The frame is pushed straight into the queue, bypassing the initiator; check_session opens
    // it, compares its start with message and writes kSessionConfirmValue back.
    toResponder.frames.push_back(sealed);
    Bytes message(std::begin(kSessionConfirmMessage), std::end(kSessionConfirmMessage));
    QVERIFY(responder.check_session(message));
    QCOMPARE(toInitiator.frames.back(), Bytes{kSessionConfirmValue});
    Bytes other{0x4F, 0x56};
    QVERIFY(initiator.graph.encrypt_chacha20(initiator.session_key, other, sealed));
    toResponder.frames.push_back(sealed);
    // A sealed message that does not start with the confirmation is refused.
    QVERIFY(!responder.check_session(message));
}

void DevicelinkCryptoTest::missingKey()
{
    FakeTransport transport;
    CryptoSession initiator(SESSION_INITIATOR, &transport);
    // A 31-byte key is refused; without a key the initiator writes nothing.
    QVERIFY(!initiator.setPreSharedKey(Bytes(31, 1)));
    QVERIFY(!initiator.session_handshake());
    QVERIFY(transport.writes.empty());

    transport.reads = {Bytes(48, 0x33)};
    CryptoSession responder(SESSION_RESPONDER, &transport);
    // The responder reads the first frame, then fails before writing anything.
    QVERIFY(!responder.session_handshake());
    QCOMPARE(transport.readCalls, 1);
    QVERIFY(transport.writes.empty());

    CryptoSession none(SESSION_NONE, &transport);
    none.setPreSharedKey(hex(kPskHex));
    // A session with no role cannot handshake, even with a key.
    QVERIFY(!none.session_handshake());
}

void DevicelinkCryptoTest::ioBeforeEstablishment()
{
    FakeTransport transport;
    transport.reads = {Bytes(20, 1)};
    CryptoSession session(SESSION_INITIATOR, &transport);
    zebtest::MessageCapture logs;
    Bytes data{1, 2, 3};
    QVERIFY(!session.write_encrypted_packet(data, 10));
    QVERIFY(!session.write_encrypted_stream(data, 10));
    QVERIFY(!session.read_encrypted_packet(data, 10));
    QVERIFY(!session.read_encrypted_stream(data, 3, 10));
    QVERIFY(transport.writes.empty());
    // Before establishment nothing reaches the transport; each of the four calls logs one warning
    // instead.
    QCOMPARE(transport.readCalls, 0);
    QCOMPARE(zebtest::countStarting(logs.lines(), "warning "), 4);
    ZEB_VERIFY_LINE(logs.lines(), "warning read_encrypted_stream: session not established");

    // Forcing established with a null transport still refuses the write, with a warning of its
    // own.
    CryptoSession detached(SESSION_INITIATOR, nullptr);
    detached.established = true;
    QVERIFY(!detached.write_encrypted_packet(data, 10));
    ZEB_VERIFY_LINE(logs.lines(), "warning write_encrypted_packet: transport is null");

    // With no session, each ProtocolIface call fails and logs its own name.
    ProtocolIface noSession(nullptr);
    VarneloCommand command;
    OvixStatus status;
    QString message;
    QVERIFY(!noSession.send_command(data, CMD_PING, 10));
    QVERIFY(!noSession.read_command(data, command, 10));
    QVERIFY(!noSession.read_status(status, message, 10));
    QVERIFY(!noSession.write_stream(data, 10));
    ZEB_VERIFY_LINE(logs.lines(), "warning send_command: session is null");
    ZEB_VERIFY_LINE(logs.lines(), "warning read_command: session is null");
    ZEB_VERIFY_LINE(logs.lines(), "warning read_status: session is null");
    ZEB_VERIFY_LINE(logs.lines(), "warning write_stream: session is null");
}

void DevicelinkCryptoTest::streamLengthWrap()
{
    KeyedSession k;
    zebtest::MessageCapture logs;
    Bytes data;
    // 65524 plus a 12-byte nonce is 65536, one more than 16 bits hold, so the call is refused
    // before any read; 65523 + 12 = 65535 fits.
    QVERIFY(!k.session.read_encrypted_stream(data, 65524, 10));
    QCOMPARE(k.transport.readCalls, 0);
    QCOMPARE(logs.lines(), QStringList{"warning read_encrypted_stream: length 65524 and its nonce do not fit a "
                                       "16-bit stream length"});
    k.transport.reads = {Bytes(65523 + 12, 0)};
    QVERIFY(k.session.read_encrypted_stream(data, 65523, 10));
    QCOMPARE(data.size(), size_t(65523));
}

void DevicelinkCryptoTest::protocolLayer()
{
    KeyedSession k;
    ProtocolIface protocol(&k.session);
    zebtest::MessageCapture logs;
    QVERIFY(protocol.simple_status(SIMPLE_INFO, std::string(253, 'x'), 10));
    // 253 text bytes plus 3 header bytes make 256 plain bytes, and 268 once sealed with the nonce.
    // 254 text bytes is refused with nothing written.
    QCOMPARE(k.transport.writes.at(0).size(), size_t(268));
    QCOMPARE(k.hostSent(0).size(), size_t(256));
    QVERIFY(!protocol.simple_status(SIMPLE_INFO, std::string(254, 'x'), 10));
    QCOMPARE(k.transport.writes.size(), size_t(1));
    QVERIFY(protocol.write_u16(0xBEEF, 10));
    // write_u16 sends the low byte first: 0xBEEF goes out as EF BE.
    QCOMPARE(k.hostSent(1), (Bytes{0xEF, 0xBE}));

    k.deviceSends({0x57, 0x01});
    Bytes payload;
    VarneloCommand command;
    QVERIFY(protocol.read_command(payload, command, 10));
    QCOMPARE(command, CMD_CONFIG_APP);
    // payload holds the whole decrypted frame, including the byte read as the command.
    QCOMPARE(payload, (Bytes{0x57, 0x01}));

    OvixStatus status;
    QString message, text;
    k.deviceSends({0xA9});
    QVERIFY(protocol.read_status(status, message, 10));
    QCOMPARE(message, QStringLiteral("OVIX Status: a9 OK Status\n"));

    k.deviceSends({0x85, 0xAB, 0x03, 'a', 'b', 'c'});
    k.deviceSends({0x85, 0x05, 0x04, 'D', 'o', 'n', 'e'});
    // The first simple status is not final: its text is returned in text and logged at debug.
    // Reading goes on to the final one, whose text becomes message.
    QVERIFY(protocol.read_status(status, message, text, 10));
    QCOMPARE(text, QStringLiteral("abc"));
    QCOMPARE(message, QStringLiteral("Done"));
    ZEB_VERIFY_LINE(logs.lines(), "info [SUCCESS]Done");
    ZEB_VERIFY_LINE(logs.lines(), "debug abc");

    k.deviceSends({0x85, 0x03, 0x00, 0x00});
    // A malformed simple status ends the read with false and a critical log line.
    QVERIFY(!protocol.read_status(status, message, 10));
    QCOMPARE(logs.lines().last(), QStringLiteral("critical Bad simple status"));

    Bytes data;
    k.deviceSends({0xA9, 0x06, 0x13});
    status = OvixStatus{};
    // read_data_and_status tells the two apart: a 3-byte frame is read as a status with its
    // command, and a 16-byte frame as data, with the status left unknown.
    QVERIFY(protocol.read_data_and_status(data, 16, message, status, 10));
    QCOMPARE(data.size(), size_t(3));
    QCOMPARE(status.command, CC_VERIFY);
    k.deviceSends(Bytes(16, 0x85));
    status = OvixStatus{};
    QVERIFY(protocol.read_data_and_status(data, 16, message, status, 10));
    QCOMPARE(data, Bytes(16, 0x85));
    QCOMPARE(status.ovixStatus, OVIX_UNKNOWN);

    // A device that keeps sending non-final statuses meets the overall deadline.
    protocol.setStatusDeadline(30);
    // 200 non-final statuses with a 1 ms delay per read outlast the 30 ms deadline, so the read
    // stops on the deadline and not on running out of frames.
    for (int i = 0; i < 200; ++i)
        k.deviceSends({0x85, 0x02, 0x01, 'p'});
    k.transport.readDelayMs = 1;
    QVERIFY(!protocol.read_status(status, message, 10));
    QCOMPARE(logs.lines().last(), QStringLiteral("warning read_status: no final status within 30 ms"));
}

void DevicelinkCryptoTest::waitCommand()
{
    KeyedSession k;
    ProtocolIface protocol(&k.session);
    protocol.setWaitCommandTimeout(10);
    // An empty sealed frame and a failed read come before the ping; wait_command skips both and
    // returns the ping on its third read.
    k.deviceSends({});
    Bytes nonceOnly(12, 0);
    k.transport.reads.push_back(std::nullopt);
    k.deviceSends({0x22});
    Bytes payload;
    VarneloCommand command;
    QVERIFY(protocol.wait_command(payload, command));
    QCOMPARE(command, CMD_PING);
    QCOMPARE(k.transport.readCalls, 3);

    // The frames holding only a nonce cannot be opened; wait_command gives up after three reads,
    // leaving the empty frame and the ping unread.
    k.transport.reads = {nonceOnly, nonceOnly, nonceOnly, Bytes{}};
    k.deviceSends({0x22});
    QVERIFY(!protocol.wait_command(payload, command));
    QCOMPARE(k.transport.reads.size(), size_t(2));
}

#include "tst_devicelink_crypto.moc"

QTEST_GUILESS_MAIN(DevicelinkCryptoTest)

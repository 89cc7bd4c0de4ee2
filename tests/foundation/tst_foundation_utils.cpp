/*
 * Data-driven Qt tests for the foundation helpers: password, email and username checks, conversion
 * between QString and byte vectors, and two byte-copy helpers that report failures as a critical
 * message. Each *_data slot builds a table of rows, and QtTest runs the matching slot once per
 * row, fetching the columns, calling the helper and comparing its return value. The byte-copy
 * tests also compare the output vector and create a MessageCapture before the call, whose recorded
 * messages verifyOnlyCritical then checks.
 */
#include "foundation/utils.h"

#include "support/message_capture.h"

#include <QtTest>

using Bytes = std::vector<uint8_t>;
// Registers the byte vector with the meta-type system so it can be a QTest data column and pass
// through QFETCH.
Q_DECLARE_METATYPE(Bytes)

namespace {

// No message at all when error is empty, otherwise exactly that one critical message.
void verifyOnlyCritical(const zebtest::MessageCapture& capture, const QString& error)
{
    // An empty expected error marks a success row, so any captured message at all, even a debug
    // one, fails it.
    if (error.isEmpty()) {
        QVERIFY(capture.messages().isEmpty());
        return;
    }
    // The text is compared exactly, so the expected strings in the rows must match the helper's
    // wording character for character.
    QCOMPARE(capture.messages().size(), 1);
    QCOMPARE(capture.messages().first().type, QtCriticalMsg);
    QCOMPARE(capture.messages().first().text, error);
}

} // namespace

class FoundationUtilsTest : public QObject
{
    Q_OBJECT

private slots:
    void passwordRules_data();
    void passwordRules();
    void emailRules_data();
    void emailRules();
    void usernameRules_data();
    void usernameRules();
    void textBytes_data();
    void textBytes();
    void pushByte_data();
    void pushByte();
    void copyBytes_data();
    void copyBytes();
};

void FoundationUtilsTest::passwordRules_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("valid");

    // Each row breaks at most one rule of a valid password: at least 8 characters, no two equal
    // neighbouring characters compared case-sensitively, a digit, an upper-case letter and a
    // special character that is not a blank.
    QTest::newRow("7 characters, every other rule met") << "Ab1#cde" << false;
    QTest::newRow("8 characters, every rule met") << "Ab1#cdef" << true;
    QTest::newRow("equal neighbours at the start") << "AAb1#cde" << false;
    QTest::newRow("equal neighbours at the end") << "Ab1#cdee" << false;
    QTest::newRow("equal characters two apart") << "AbA1#cde" << true;
    QTest::newRow("neighbours differing only in case") << "Aab1#cde" << true;
    QTest::newRow("no digit") << "Abx#cdef" << false;
    QTest::newRow("no upper-case letter") << "ab1#cdef" << false;
    QTest::newRow("no special character") << "Ab1xcdef" << false;
    QTest::newRow("blank is not special") << "Ab1 cdef" << false;
    QTest::newRow("grave accent is special") << "Ab1`cdef" << true;
    QTest::newRow("double quote is special") << "Ab1\"cdef" << true;
    // The expected result means upper case and digits are judged by Unicode character properties,
    // not only ASCII ranges: U+00C5 counts as a capital and U+0663 as a digit.
    QTest::newRow("non-ASCII capital and digit count") << QString::fromUtf8("\u00C5b\u0663#cdef") << true;
    QTest::newRow("non-ASCII lower-case is no capital") << QString::fromUtf8("\u00E5b1#cdef") << false;
    QTest::newRow("empty") << "" << false;
}

void FoundationUtilsTest::passwordRules()
{
    QFETCH(QString, password);
    QFETCH(bool, valid);
    QCOMPARE(isPasswordValid(password), valid);
}

void FoundationUtilsTest::emailRules_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<bool>("valid");

    // Plus signs and several domain dots are accepted, but the last part must be at least two
    // letters with no digits, and the match must cover the whole string, so a trailing blank
    // rejects it.
    QTest::newRow("plain address") << "john.doe+x@mail.example.com" << true;
    QTest::newRow("one-letter last part") << "a@b.c" << false;
    QTest::newRow("two-letter last part") << "a@b.co" << true;
    QTest::newRow("digit in last part") << "a@b.c0m" << false;
    QTest::newRow("no at sign") << "ab.com" << false;
    QTest::newRow("empty local part") << "@b.com" << false;
    QTest::newRow("blank inside") << "a b@c.com" << false;
    QTest::newRow("trailing text after last part") << "a@b.com " << false;
}

void FoundationUtilsTest::emailRules()
{
    QFETCH(QString, email);
    QFETCH(bool, valid);
    QCOMPARE(isEmailValid(email), valid);
}

void FoundationUtilsTest::usernameRules_data()
{
    QTest::addColumn<QString>("userName");
    QTest::addColumn<bool>("valid");

    // Length bounds are checked on both sides of each edge: 3 to 32 characters inclusive; dot,
    // underscore and dash are allowed, while blanks and non-ASCII letters are not.
    QTest::newRow("2 characters") << "ab" << false;
    QTest::newRow("3 characters") << "abc" << true;
    QTest::newRow("32 characters") << QString(32, 'a') << true;
    QTest::newRow("33 characters") << QString(33, 'a') << false;
    QTest::newRow("dot, underscore and dash") << "a.b_c-d" << true;
    QTest::newRow("blank") << "ab cd" << false;
    QTest::newRow("non-ASCII letter") << QString::fromUtf8("ab\u00E9") << false;
}

void FoundationUtilsTest::usernameRules()
{
    QFETCH(QString, userName);
    QFETCH(bool, valid);
    QCOMPARE(isUsernameValid(userName), valid);
}

void FoundationUtilsTest::textBytes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Bytes>("utf8");
    QTest::addColumn<QString>("latin1");

    // The latin1 column is what VectorToQString gives back for the utf8 bytes, so it equals the
    // text column only when the text is ASCII.
    QTest::newRow("empty") << "" << Bytes{} << "";
    QTest::newRow("ASCII") << "Wi-Fi" << Bytes{'W', 'i', '-', 'F', 'i'} << "Wi-Fi";
    // Back from bytes: one character per byte, no UTF-8 decoding.
    QTest::newRow("two-byte character") << QString::fromUtf8("\u00E9") << Bytes{0xC3, 0xA9}
                                        << QString::fromUtf8("\u00C3\u00A9");
}

void FoundationUtilsTest::textBytes()
{
    QFETCH(QString, text);
    QFETCH(Bytes, utf8);
    QFETCH(QString, latin1);
    QCOMPARE(QStringToVector(text), utf8);
    // Converts the expected bytes, not the result of the line above, so each direction is checked
    // on its own.
    QCOMPARE(VectorToQString(utf8), latin1);
}

void FoundationUtilsTest::pushByte_data()
{
    QTest::addColumn<quint64>("offset");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<Bytes>("out");
    QTest::addColumn<QString>("error");

    // data is {1, 2, 3}; out starts as {9}
    QTest::newRow("first byte") << quint64(0) << true << Bytes{9, 1} << "";
    QTest::newRow("last byte") << quint64(2) << true << Bytes{9, 3} << "";
    // Offset 3 is the first invalid index into three bytes; on failure out stays {9} and the
    // message gives the offset, then the size.
    QTest::newRow("offset equal to size")
        << quint64(3) << false << Bytes{9} << "utils_push_byte_at_vec::offset >= data.size() 3 3";
    QTest::newRow("middle byte") << quint64(1) << true << Bytes{9, 2} << "";
    // The largest 64-bit offset checks that the whole value is compared and printed, here as
    // 18446744073709551615.
    QTest::newRow("huge offset") << quint64(0xFFFFFFFFFFFFFFFFull) << false << Bytes{9}
                                 << "utils_push_byte_at_vec::offset >= data.size() 18446744073709551615 3";
}

void FoundationUtilsTest::pushByte()
{
    QFETCH(quint64, offset);
    QFETCH(bool, ok);
    QFETCH(Bytes, out);
    QFETCH(QString, error);

    const Bytes data{1, 2, 3};
    // Out starts non-empty so the rows show the helper appends: success gives {9, x} rather than
    // {x}.
    Bytes actual{9};
    zebtest::MessageCapture capture;
    QCOMPARE(utils_push_byte_at_vec(data, offset, actual), ok);
    QCOMPARE(actual, out);
    verifyOnlyCritical(capture, error);
}

void FoundationUtilsTest::copyBytes_data()
{
    QTest::addColumn<quint64>("offset");
    QTest::addColumn<quint64>("size");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<Bytes>("out");
    QTest::addColumn<QString>("error");

    // The message carries %1 as the offset and %2 as the size, with the data size of 4 fixed in
    // the text.
    const QString rangeError = "utils_append_bytes_from_vec::range error. offset size data.size() %1 %2 4";
    // data is {1, 2, 3, 4}; out starts as {9, 9}
    QTest::newRow("middle replaces out") << quint64(1) << quint64(2) << true << Bytes{2, 3} << "";
    QTest::newRow("whole data") << quint64(0) << quint64(4) << true << Bytes{1, 2, 3, 4} << "";
    // An empty range that starts exactly at the end is accepted and leaves out empty.
    QTest::newRow("offset equal to size, size 0") << quint64(4) << quint64(0) << true << Bytes{} << "";
    QTest::newRow("offset beyond size") << quint64(5) << quint64(0) << false << Bytes{9, 9} << rangeError.arg(5).arg(0);
    QTest::newRow("one byte past the end")
        << quint64(2) << quint64(3) << false << Bytes{9, 9} << rangeError.arg(2).arg(3);
    // Offset 1 plus the largest 64-bit size wraps to 0 in unsigned arithmetic, and this row still
    // expects the range to be rejected and out left as {9, 9}.
    QTest::newRow("size that would wrap around") << quint64(1) << quint64(0xFFFFFFFFFFFFFFFFull) << false << Bytes{9, 9}
                                                 << rangeError.arg(1).arg(quint64(0xFFFFFFFFFFFFFFFFull));
}

void FoundationUtilsTest::copyBytes()
{
    QFETCH(quint64, offset);
    QFETCH(quint64, size);
    QFETCH(bool, ok);
    QFETCH(Bytes, out);
    QFETCH(QString, error);

    const Bytes data{1, 2, 3, 4};
    // Starting from {9, 9} makes "unchanged on failure" and "replaced on success" tell apart in
    // every row.
    Bytes actual{9, 9};
    zebtest::MessageCapture capture;
    QCOMPARE(utils_copy_bytes_from_vec(data, offset, size, actual), ok);
    QCOMPARE(actual, out);
    verifyOnlyCritical(capture, error);
}

// QTEST_MAIN supplies main(), which runs every private slot; the moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(FoundationUtilsTest)

#include "tst_foundation_utils.moc"

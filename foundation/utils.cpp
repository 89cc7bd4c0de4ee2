/*
 * Checks user-entered passwords, e-mail addresses and user names, converts between QString and
 * byte vectors, and copies single bytes or byte ranges out of a vector. The range helpers log a
 * critical message on failure. The validators keep their compiled patterns in function statics, so
 * each pattern is built on the first call and then shared by every later call.
 */
#include "foundation/utils.h"

#include <QDebug>
#include <QRegularExpression>

namespace {

// ASCII is tested against '0'..'9' directly; any other character counts when its Unicode category
// is a decimal digit, so digits of other scripts pass too.
bool isDigitChar(QChar c)
{
    if (c.unicode() <= 0x7F)
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    return c.category() == QChar::Number_DecimalDigit;
}

// Same split as isDigitChar, for upper-case letters.
bool isUpperChar(QChar c)
{
    if (c.unicode() <= 0x7F)
        return c >= QLatin1Char('A') && c <= QLatin1Char('Z');
    return c.category() == QChar::Letter_Uppercase;
}

} // namespace

bool isPasswordValid(const QString& password)
{
    static const QString specialChars = QStringLiteral("!@#$%^&*()-_=+[]{};:'\",.<>?/|`~");

    if (password.size() < 8)
        return false;

    bool hasDigit = false;
    bool hasUpper = false;
    bool hasSpecial = false;
    // One pass sets the three class flags and compares each character with its right neighbour;
    // "Abcdef1!" passes, while "Abcdeff1!" fails at the doubled f even though every flag would be
    // set.
    for (qsizetype i = 0; i < password.size(); ++i) {
        const QChar c = password.at(i);
        if (isDigitChar(c))
            hasDigit = true;
        else if (isUpperChar(c))
            hasUpper = true;
        if (specialChars.contains(c))
            hasSpecial = true;
        if (i + 1 < password.size() && password.at(i + 1) == c)
            return false;
    }
    return hasDigit && hasUpper && hasSpecial;
}

bool isEmailValid(const QString& email)
{
    static const QRegularExpression pattern(QStringLiteral("^[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\\.[a-zA-Z]{2,}$"));
    return pattern.match(email).hasMatch();
}

bool isUsernameValid(const QString& userName)
{
    static const QRegularExpression pattern(QStringLiteral("^[a-zA-Z0-9._-]+$"));
    // Both length bounds are inclusive and are checked before the pattern runs.
    if (userName.size() < 3 || userName.size() > 32)
        return false;
    return pattern.match(userName).hasMatch();
}

void avoidRegularExpressionJitInThreads()
{
#ifdef __MINGW32__
    // Qt reads the setting once, when it first optimizes a pattern.
    qputenv("QT_ENABLE_REGEXP_JIT", "0");
#endif
}

std::vector<uint8_t> QStringToVector(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return std::vector<uint8_t>(utf8.cbegin(), utf8.cend());
}

QString VectorToQString(const std::vector<uint8_t>& bytes)
{
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    // Each byte becomes one UTF-16 unit, so the UTF-8 bytes C3 A9 give two characters rather than
    // one.
    for (uint8_t b : bytes)
        text.append(QChar(static_cast<char16_t>(b)));
    return text;
}

bool utils_push_byte_at_vec(const std::vector<uint8_t>& data, uint64_t offset, std::vector<uint8_t>& out)
{
    if (offset < data.size()) {
        out.push_back(data[static_cast<size_t>(offset)]);
        return true;
    }
    qCritical() << "utils_push_byte_at_vec::offset >= data.size()" << quint64(offset) << quint64(data.size());
    return false;
}

bool utils_copy_bytes_from_vec(const std::vector<uint8_t>& data, uint64_t offset, uint64_t size,
                               std::vector<uint8_t>& out)
{
    // Comparing size with data.size() - offset, instead of adding offset + size, keeps a huge size
    // from wrapping; with 16 bytes, offset 10 and size 6 pass, size 7 fails, and offset 16 with
    // size 0 empties out.
    if (offset > data.size() || size > data.size() - offset) {
        qCritical() << "utils_append_bytes_from_vec::range error. offset size data.size()" << quint64(offset)
                    << quint64(size) << quint64(data.size());
        return false;
    }
    const auto first = data.begin() + static_cast<std::ptrdiff_t>(offset);
    out.assign(first, first + static_cast<std::ptrdiff_t>(size));
    return true;
}

/*
 * Parses a run of digits in a base from 2 to 16 into a quint64 that may not pass a given limit.
 */
#include "installer/number_text.h"

namespace {

int digitValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    // Letters map to 10 to 35, so in base 16 "g" gives 16 and is refused by the base check below.
    if (u >= u'a' && u <= u'z')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'Z')
        return u - u'A' + 10;
    return -1;
}

} // namespace

bool parseUnsignedDigits(QStringView text, int base, quint64 limit, quint64& value)
{
    if (text.isEmpty() || base < 2 || base > 16)
        return false;
    quint64 result = 0;
    for (const QChar c : text) {
        const int digit = digitValue(c);
        if (digit < 0 || digit >= base)
            return false;
        // Checked before multiplying, so nothing overflows. With limit 0xFFFFFFFF in base 10,
        // 429496729 followed by 5 gives 4294967295, but followed by 6 it is refused.
        if (result > (limit - quint64(digit)) / quint64(base))
            return false;
        result = result * quint64(base) + quint64(digit);
    }
    value = result;
    return true;
}

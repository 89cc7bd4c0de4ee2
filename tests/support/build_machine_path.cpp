/*
 * Converts a UTF-8 build-machine path; under Windows an absolute one gains the Z: drive prefix.
 */
#include "build_machine_path.h"

namespace zebtest {

QString buildMachinePath(const char* path)
{
    const QString text = QString::fromUtf8(path);
#ifdef Q_OS_WIN
    if (text.startsWith(QLatin1Char('/')))
        return QStringLiteral("Z:") + text;
#endif
    return text;
}

} // namespace zebtest

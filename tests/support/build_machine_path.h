#pragma once

#include <QString>

namespace zebtest {

// A path of the build machine as this program names it: under Windows (wine) an absolute path lies on
// drive Z:, the root of the build machine's file system.
QString buildMachinePath(const char* path);

} // namespace zebtest

#pragma once

#include <QMetaType>

#include <cstdint>
#include <string>

// Result of an account action; message is UTF-8 text for the user.
struct ActionResult
{
    bool success = false;
    std::string message;
};

struct ZebProvisionResult
{
    bool ok = false;
    int32_t httpCode = 0;
    uint64_t espId = 0;
    uint32_t serialN = 0;
    std::string status;
    std::string zebState;
    std::string message;
};

struct ZebInstallReportResult
{
    bool ok = false;
    int32_t httpCode = 0;
    std::string status;
    std::string message;
};

Q_DECLARE_METATYPE(ActionResult)
Q_DECLARE_METATYPE(ZebProvisionResult)
Q_DECLARE_METATYPE(ZebInstallReportResult)

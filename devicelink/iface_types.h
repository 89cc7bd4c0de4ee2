#pragma once

#include <QString>

#include <cstdint>
#include <vector>

// Abstract packet transport to the OVIX firmware. Time-outs are milliseconds.
class TransportIface
{
public:
    virtual ~TransportIface() = default;
    virtual bool prot_read_packet(std::vector<uint8_t>& buffer, uint32_t timeout_ms) = 0;
    virtual bool prot_write_packet(std::vector<uint8_t>& buffer, uint32_t timeout_ms) = 0;
    virtual bool prot_read_stream(std::vector<uint8_t>& buffer, uint16_t length, uint32_t timeout_ms) = 0;
    virtual bool prot_write_stream(std::vector<uint8_t>& buffer, uint32_t timeout_ms) = 0;
    virtual bool prot_wait_packet(std::vector<uint8_t>& buffer) = 0;
    virtual bool prot_read_chunk(std::vector<uint8_t>& buffer, uint32_t size, uint32_t timeout_ms) = 0;
};

// First payload byte of a request.
enum VarneloCommand : uint8_t {
    CMD_PING = 0x22,
    CMD_UART_TEST = 0x29,
    CMD_SET_WIFI = 0x50,
    CMD_CHECK_WIFI = 0x51,
    CMD_OTA_INSTALL = 0x52,
    CMD_SCAN_WIFI = 0x53,
    CMD_INIT_HTTP_CLIENT = 0x55,
    CMD_LOGIN = 0x56,
    CMD_CONFIG_APP = 0x57,
    CMD_DEVICE_APP = 0x58,
    CMD_WRITE_FILE = 0x62,
    CMD_SIMPLE_STATUS = 0x85,
    CMD_PING_RESPONSE = 0xA9,
};

enum OvixStatusCode : uint8_t {
    OVIX_TX_ECHO_ERROR = 0x34,
    OVIX_TIMEOUT_ACK = 0x35,
    OVIX_ERROR_DATA_ACK = 0x36,
    OVIX_TIMEOUT_DATA_FRAME = 0x37,
    OVIX_DEBUG_LOCKED = 0x67,
    OVIX_READ_UNSUPPORTED = 0x77,
    OVIX_GENERAL_ERROR = 0x80,
    OVIX_RX_PIN_FAULT = 0x81,
    OVIX_SECURITY_BOOT_WRITE = 0x98,
    OVIX_SECURITY_BOOT_ERASE = 0x99,
    OVIX_INFO_VERIFIED = 0xA4,
    OVIX_OK = 0xA9,
    OVIX_OCD_SYNC = 0xD2,
    OVIX_OCD_PING = 0xD3,
    OVIX_OCD_LOCK_STATE = 0xD4,
    OVIX_ID_CODE_INCORRECT = 0xD5,
    OVIX_OCD_WRITE = 0xD6,
    OVIX_OCD_EXECUTE = 0xD7,
    OVIX_STATUS_FOR_DEBUG = 0xD8,
    OVIX_READ_STREAM_FALSE = 0xD9,
    OVIX_APPLICATION_BUSY = 0xDA,
    OVIX_INTERNAL_AG_SIZE = 0xDC,
    OVIX_INTERNAL_WEV_SIZE = 0xDF,
    OVIX_UNKNOWN = 0xFF,
};

enum StatusCode : uint8_t {
    STS_COMMAND_ERROR = 0x04,
    STS_PARAMETER_ERROR = 0x05,
    STS_ACK = 0x06,
    STS_CHECKSUM_ERROR = 0x07,
    STS_VERIFICATION_ERROR = 0x0F,
    STS_PROTECTION_ERROR = 0x10,
    STS_NACK = 0x15,
    STS_ERASURE_ERROR = 0x1A,
    STS_BLANK_OR_VERIFY_ERROR = 0x1B,
    STS_WRITE_ERROR = 0x1C,
    STS_FREQUENCY_ERROR = 0x23,
    STS_ID_AUTH_ERROR = 0x24,
    STS_UNKNOWN = 0xFF,
};

enum CommandCode : uint8_t {
    CC_RESET = 0x00,
    CC_VERIFY = 0x13,
    CC_CHIP_ERASE = 0x20,
    CC_BLOCK_ERASE = 0x22,
    CC_BLOCK_BLANK_CHECK = 0x32,
    CC_PROGRAMMING = 0x40,
    CC_BAUD_RATE_SET = 0x9A,
    CC_SECURITY_ID_AUTH = 0x9C,
    CC_SECURITY_SET = 0xA0,
    CC_SECURITY_GET = 0xA1,
    CC_SECURITY_RELEASE = 0xA2,
    CC_EXTRA_OPTION_SET = 0xA5,
    CC_FLASH_READ_PROTECTION_SET = 0xAB,
    CC_FLASH_SHIELD_WINDOW_SET = 0xAC,
    CC_FLASH_SHIELD_WINDOW_GET = 0xAD,
    CC_CHECKSUM = 0xB0,
    CC_SILICON_SIGNATURE = 0xC0,
    CC_GET_VERSION = 0xC5,
    CC_UNKNOWN = 0xFF,
};

// Type byte of a simple-status text packet [0x85][type][length][text].
enum OvixSimpleStatusType : uint8_t {
    SIMPLE_WARNING = 1,
    SIMPLE_DEBUG = 2,
    SIMPLE_INFO = 3,
    SIMPLE_SUCCESS = 5,
    SIMPLE_TEXT = 0xAB,
    SIMPLE_ERROR = 0xFF,
};

bool is_valid_ovix_simple_type(uint8_t type);
// The final types: success and error.
bool is_result_simple_type(uint8_t type);

// 0xFF in a member means the member is absent.
struct OvixStatus
{
    OvixStatusCode ovixStatus = OVIX_UNKNOWN;
    StatusCode targetStatus = STS_UNKNOWN;
    CommandCode command = CC_UNKNOWN;
};

// [command][payload...]
std::vector<uint8_t> commandPayload(VarneloCommand command, const std::vector<uint8_t>& payload);
// A reply of 1 byte sets ovixStatus, one of 3 bytes all three members.
void applyStatusReply(OvixStatus& status, const std::vector<uint8_t>& reply);
// [0x85][valid type][length][text...] with at least 4 bytes; the text is not checked.
bool isSimpleStatusPayload(const std::vector<uint8_t>& payload);
// Logs "<operation>: <what> is null" as a warning when pointer is null; true then.
bool warnIfNull(const void* pointer, const char* operation, const char* what);

QString ovixStatusCodeToString(OvixStatusCode code);
QString statusCodeToString(StatusCode code);
QString commandCodeToString(CommandCode code);
QString raw_ovix_statusCodeToQString(uint8_t code, QString prefix);
// One line per present member, codes in lower-case hex.
QString statusToQString(const OvixStatus& status);

/*
 * Defines the server base address from its build-time setting.
 */
#include "server/server_address.h"

const char serverBaseUrl[] = ZEB_SERVER_BASE_URL;

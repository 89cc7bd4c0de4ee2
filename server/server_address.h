#pragma once

// Base address of the maker's HTTPS server: scheme and host, no trailing slash. Fixed at build time
// (CMake setting ZEB_SERVER_BASE_URL).
extern const char serverBaseUrl[];

#pragma once

#include <cstdint>
#include <vector>

// The chip maker's flasher stub images, compiled in as standard base64 text by the build
// (which checks their sizes and digests first; see CMakeLists.txt).
struct StubImageBase64
{
    const char* text;
    const char* data;
};

namespace stub_images {

extern const StubImageBase64 esp8266;
extern const StubImageBase64 esp32;
extern const StubImageBase64 esp32s2;
extern const StubImageBase64 esp32s3;
extern const StubImageBase64 esp32c2;
extern const StubImageBase64 esp32c3;
extern const StubImageBase64 esp32c6;
extern const StubImageBase64 esp32h2;
extern const StubImageBase64 esp32p4;

// Decodes one stored image into a new vector.
std::vector<uint8_t> decode(const char* base64);

} // namespace stub_images

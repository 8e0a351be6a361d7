// Random identifiers.

#include "platform/random.h"

#include <cstdio>

namespace kesta {

std::string platform_uuid_v4() {
    unsigned char b[16];
    if (platform_random_bytes(b, sizeof b) != 0) return std::string();
    // Sets the version nibble of byte 6 to 4 and the top two bits of byte 8 to binary 10, as a
    // version-4 UUID requires.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    char text[37];
    // 32 hex digits and 4 hyphens fill 36 characters; the 37th holds the NUL.
    snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
             b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

}  // namespace kesta

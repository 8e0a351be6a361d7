// Random bytes from the operating system's cryptographic source, and the
// identifiers made from them.
#pragma once

#include <cstddef>
#include <string>

namespace kesta {

// 0 on success, -1 when the source fails.
int platform_random_bytes(void* out, size_t count);

// A random version-4 UUID in lower case with hyphens ("" when the source fails).
std::string platform_uuid_v4();

}  // namespace kesta

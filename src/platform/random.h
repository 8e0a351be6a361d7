// Identifiers made from the kernel's random source.
#pragma once

#include <string>

#include "platform/platform.h"

namespace kesta {

// A random version-4 UUID in lower case with hyphens ("" when the source fails).
std::string platform_uuid_v4();

}  // namespace kesta

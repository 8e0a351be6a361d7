// The company's settings: text values under fixed keys in the settings table.
#pragma once

#include <cstddef>

namespace kesta {

// Copies the value of key into buf (cut to size - 1 bytes). Returns 1 when the
// key is set, 0 when it is not or no company file is open (buf is then "").
int settings_get(const char* key, char* buf, size_t size);

}  // namespace kesta

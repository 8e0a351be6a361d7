// Lookup in the embedded asset table; the table itself is generated.

#include "main/assets.h"

#include <cstring>

namespace kesta {

const unsigned char* asset_lookup(const char* path, uint64_t* size, const char** content_type) {
    if (!path) return nullptr;
    for (const AssetEntry& a : g_assets) {
        if (strcmp(a.path, path) != 0) continue;
        if (size) *size = a.size;
        if (content_type) *content_type = a.content_type;
        return a.bytes;
    }
    return nullptr;
}

}  // namespace kesta

// The web client's files, compiled into the program at build time and served
// from constant memory: the page, its scripts, the style sheet and the icon.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kesta {

struct AssetEntry {
    const char* path;          // URL path, beginning with "/"
    const unsigned char* bytes;
    uint64_t size;
    const char* content_type;  // the Content-Type header value
};

constexpr size_t kAssetCount = 15;

// The table in its fixed order (generated from web/ by the build).
extern const AssetEntry g_assets[kAssetCount];

// The bytes of the asset whose path equals path exactly (case-sensitive, no
// normalization), or null. size and content_type are written when given.
const unsigned char* asset_lookup(const char* path, uint64_t* size, const char** content_type);

}  // namespace kesta

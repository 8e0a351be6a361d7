// Fixed sizes at the edges of the local API. Each *_MAX is the longest text a
// field holds; the buffer is one byte larger for the NUL.
#pragma once

#include <cstddef>

namespace kesta {

constexpr size_t kMethodMax = 15;
constexpr size_t kPathMax = 511;
constexpr size_t kQueryMax = 4095;
constexpr size_t kContentTypeMax = 63;

// Scratch space of one formatted append: at most 1023 bytes land in the body.
constexpr size_t kFormatScratch = 1024;

// A fresh response body starts this large and doubles as it grows.
constexpr size_t kInitialBodyCapacity = 256;

// The quoted member name the JSON readers search for ("name" with quotes).
constexpr size_t kQuotedNameMax = 127;

// Value copies made by the integer and boolean readers.
constexpr size_t kIntValueMax = 31;
constexpr size_t kBoolValueMax = 7;
constexpr size_t kQueryIntBuffer = 64;

}  // namespace kesta

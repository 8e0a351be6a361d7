// Splits a fuzzer's bytes into NUL-terminated heap texts of exactly their own
// size, so that a read one byte past the end is caught by AddressSanitizer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace kesta::fuzz {

class Text {
public:
    Text(const uint8_t* data, size_t n) : p_(static_cast<char*>(malloc(n + 1))) {
        if (n) memcpy(p_, data, n);
        p_[n] = '\0';
    }
    ~Text() { free(p_); }
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    const char* c_str() const { return p_; }

private:
    char* p_;
};

// The first byte gives the length of the name (at most 63), the name follows,
// the rest is the text to read.
struct NameAndText {
    Text name;
    Text text;
    NameAndText(const uint8_t* data, size_t size)
        : name(data + (size ? 1 : 0), name_len(data, size)),
          text(data + (size ? 1 : 0) + name_len(data, size), rest_len(data, size)) {}

private:
    static size_t name_len(const uint8_t* data, size_t size) {
        if (!size) return 0;
        size_t n = data[0] % 64;
        return n < size - 1 ? n : size - 1;
    }
    static size_t rest_len(const uint8_t* data, size_t size) {
        return size ? size - 1 - name_len(data, size) : 0;
    }
};

}  // namespace kesta::fuzz

// The date-format guesser on arbitrary samples: a format it names must read
// the sample, and read it as the guess saw it.

#include <string>

#include "import/csv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kesta;
    std::string sample(reinterpret_cast<const char*>(data), size);
    std::string format = detect_date_format(sample);
    if (format.empty()) return 0;
    int64_t date = 0;
    if (!parse_import_date(sample, format, date)) __builtin_trap();
    // The guess looks at 63 bytes and the reader at all of them; a number cut
    // at that edge may read longer, so the ranges hold for short samples only.
    if (sample.size() > 63) return 0;
    int64_t year = date / 10000, month = date / 100 % 100, day = date % 100;
    if (format == "%Y%m%d") {
        if (date < 19000102 || date > 21000100) __builtin_trap();
        return 0;
    }
    if (year < 1901 || month < 1 || month > 12 || day < 1 || day > 31) __builtin_trap();
    // Month first whenever both readings are possible.
    if (format == "%d/%m/%Y") {
        int64_t other = 0;
        if (!parse_import_date(sample, "%m/%d/%Y", other)) __builtin_trap();
        int64_t m = other / 100 % 100, d = other % 100;
        if (m >= 1 && m <= 12 && d >= 1 && d <= 31) __builtin_trap();
    }
    return 0;
}

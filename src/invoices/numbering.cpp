#include "invoices/numbering.h"

namespace kesta {

std::string next_document_number(const std::string& last, const char* first) {
    if (last.empty()) return first;
    size_t start = last.size();
    while (start > 0 && last[start - 1] >= '0' && last[start - 1] <= '9') start--;
    if (start == last.size()) return last + "1";
    std::string next = last;
    // Decimal increment of the digit run, keeping its width while the carry lasts.
    size_t i = next.size();
    while (i > start) {
        i--;
        if (next[i] != '9') {
            next[i]++;
            return next;
        }
        next[i] = '0';
    }
    return next.substr(0, start) + "1" + next.substr(start);
}

}  // namespace kesta

// Document numbers: the number after the last one used, shared by invoices,
// estimates and credit memos.
#pragma once

#include <string>

namespace kesta {

// The number after last: its trailing digits incremented in place (INV-0099
// gives INV-0100, A-999 gives A-1000), "1" appended when it ends in no digit,
// first when last is empty.
std::string next_document_number(const std::string& last, const char* first);

}  // namespace kesta

// Running requests through the real router in tests, with the audit coverage
// check on, and comparing the company file's rows before and after.
#pragma once

#include <string>
#include <vector>

#include "api/records.h"

namespace kesta::test {

struct Reply {
    unsigned status = 0;
    std::string body;
};

// Routes one request against the open company file.
Reply call(const char* method, const std::string& path, const std::string& body = "", const char* query = "");

// The same with the audit coverage check on: fails the current test when the
// request changed a books row that no recorded field change covers.
Reply call_checked(const char* method, const std::string& path, const std::string& body = "", const char* query = "");

// Every row of every table of the open file (temp tables aside) as text, one
// table after another; tables named in `skip` are left out.
std::string dump_rows(const std::vector<std::string>& skip = {});

// The audit tables, which undo and history legitimately add to.
const std::vector<std::string>& audit_tables();

}  // namespace kesta::test

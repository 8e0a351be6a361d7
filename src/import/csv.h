// Delimited-text bank statements: the profile that says which columns hold
// what, the date formats, and the parser that turns the text into rows of
// (date, signed amount in cents, description).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kesta {

struct ImportProfile {
    std::string date_col, amount_col, desc_col, date_format = "%Y-%m-%d", credit_col;
    int64_t skip_rows = 1;
    bool negate_amount = false;
};

// False when the profile does not exist.
bool load_profile(int64_t profile_id, ImportProfile& out);

// One good row: date YYYYMMDD, amount in cents, description, external id ("" when none).
using ImportRowSink = std::function<void(int64_t date, int64_t cents, const std::string& description,
                                         const std::string& external_id)>;

struct ParseCounts {
    int rows = 0;    // data rows seen after the skipped ones
    int errors = 0;  // rows rejected
    std::string first_error;
};

void parse_delimited(const std::string& text, const ImportProfile& profile, const ImportRowSink& sink,
                     ParseCounts& counts);

// The format name that reads the sample ("" when none does).
std::string detect_date_format(const std::string& sample);

// Reads a date with a format of the table; false for a bad date.
bool parse_import_date(const std::string& text, const std::string& format, int64_t& date);

// Reads an amount field into cents (spaces, "$", ")" and "," dropped; "(" and
// "-" make it negative). False when it does not parse or exceeds 10^15.
bool parse_import_amount(const std::string& field, int64_t& cents, bool& marked_negative);

}  // namespace kesta

// Delimited-text parsing with a profile, and the date formats of bank exports.

#include "import/csv.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "db/connection.h"
#include "db/stmt.h"
#include "ledger/transactions.h"

namespace kesta {

namespace {

// Fields past the 64th are still read, so the position stays in step, but they are not stored; a
// record never holds more than 64 fields.
constexpr size_t kMaxFields = 64;
// Header names are compared only on their first 63 characters, so two names that differ only after
// that point count as equal.
constexpr size_t kNameCompare = 63;
constexpr size_t kMaxLine = 1 << 20;  // a record longer than this is refused, not read

// One parsed record: bad input sets a flag instead of stopping, so the caller can report the row
// by number and go on to the next one.
struct Record {
    std::vector<std::string> fields;
    bool unterminated_quote = false;
    bool too_long = false;
};

// Reads one record from text at pos; false at the end of the text.
bool read_record(const std::string& text, size_t& pos, Record& rec) {
    // Resets the record so that fields and flags from the previous call never carry over.
    rec = Record{};
    size_t n = text.size();
    while (pos < n && (text[pos] == '\r' || text[pos] == '\n')) pos++;
    // Blank lines are skipped before this check, so they never become records, and trailing line
    // breaks end the text.
    if (pos >= n) return false;
    size_t start = pos;
    for (;;) {
        std::string field;
        // Decided before the field is read, so an extra field is still consumed but then dropped.
        bool keep = rec.fields.size() < kMaxFields;
        // In a quoted field, commas and line breaks belong to the field, so one record can span
        // several lines.
        if (pos < n && text[pos] == '"') {
            pos++;
            bool closed = false;
            while (pos < n) {
                if (text[pos] == '"') {
                    // A doubled quote inside quotes gives one quote: "a""b" reads as a"b.
                    if (pos + 1 < n && text[pos + 1] == '"') {
                        field += '"';
                        pos += 2;
                        continue;
                    }
                    pos++;
                    closed = true;
                    break;
                }
                field += text[pos++];
            }
            // If the text ends inside quotes, the field holds everything up to the end. Any text
            // between the closing quote and the next comma or line break is discarded, so "ab"x
            // reads as ab.
            if (!closed) rec.unterminated_quote = true;
            while (pos < n && text[pos] != ',' && text[pos] != '\r' && text[pos] != '\n') pos++;
        } else {
            while (pos < n && text[pos] == ' ') pos++;
            // Unquoted fields lose leading spaces but keep trailing ones.
            size_t b = pos;
            while (pos < n && text[pos] != ',' && text[pos] != '\r' && text[pos] != '\n') pos++;
            field.assign(text, b, pos - b);
        }
        if (keep) rec.fields.push_back(std::move(field));
        // A comma always starts another field, so a line ending in a comma gets a final empty
        // field.
        if (pos < n && text[pos] == ',') {
            pos++;
            continue;
        }
        break;
    }
    // The length is checked only after the whole record has been consumed, so even a flagged
    // record moves pos past itself.
    if (pos - start > kMaxLine) rec.too_long = true;
    while (pos < n && (text[pos] == '\r' || text[pos] == '\n')) pos++;
    // Returns true for flagged records as well; the caller decides whether to reject them.
    return true;
}

// Case-insensitive match on the first 63 characters: "Date" matches "DATE". Two empty strings also
// match.
bool equal_nocase(const std::string& a, const std::string& b) {
    std::string x = a.substr(0, kNameCompare), y = b.substr(0, kNameCompare);
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); i++)
        if (tolower(static_cast<unsigned char>(x[i])) != tolower(static_cast<unsigned char>(y[i]))) return false;
    return true;
}

// Used for the generated "Column N" names, so a profile with no header must spell them exactly.
bool equal_exact(const std::string& a, const std::string& b) {
    return a.substr(0, kNameCompare) == b.substr(0, kNameCompare);
}

// Output longer than 255 characters is cut short by snprintf. Arguments the format does not use
// are ignored.
std::string printf_string(const char* fmt, const std::string& a, const std::string& b = "", const std::string& c = "") {
    char buf[256];
    snprintf(buf, sizeof buf, fmt, a.c_str(), b.c_str(), c.c_str());
    return buf;
}

std::string printf_int(const char* fmt, int v) {
    char buf[256];
    snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

}  // namespace

// A NULL date_format becomes the default format. Returns false when the statement fails to prepare
// or no profile has this id.
bool load_profile(int64_t profile_id, ImportProfile& out) {
    Stmt st(db_conn(),
            "SELECT date_col,amount_col,desc_col,date_format,skip_rows,negate_amount,credit_col FROM import_profiles "
            "WHERE id=?");
    if (!st) return false;
    st.bind(1, profile_id);
    if (!st.row()) return false;
    out.date_col = st.col_text(0);
    out.amount_col = st.col_text(1);
    out.desc_col = st.col_text(2);
    out.date_format = st.col_null(3) ? "%Y-%m-%d" : st.col_text(3);
    out.skip_rows = st.col_int(4);
    out.negate_amount = st.col_int(5) != 0;
    out.credit_col = st.col_text(6);
    return true;
}

// Gives the date as the integer YYYYMMDD. For example, "03/04/2024" is 20240304 with %m/%d/%Y and
// 20240403 with %d/%m/%Y. Month and day ranges are not checked here, and text after the parsed
// fields is ignored.
bool parse_import_date(const std::string& text, const std::string& format, int64_t& date) {
    int a = 0, b = 0, c = 0;
    const char* s = text.c_str();
    if (format == "%Y-%m-%d") {
        if (sscanf(s, "%4d-%2d-%2d", &a, &b, &c) != 3 || a < 1901) return false;
        date = a * 10000LL + b * 100 + c;
    } else if (format == "%m/%d/%Y") {
        if (sscanf(s, "%2d/%2d/%4d", &a, &b, &c) != 3 || c < 1901) return false;
        date = c * 10000LL + a * 100 + b;
    } else if (format == "%d/%m/%Y") {
        if (sscanf(s, "%2d/%2d/%4d", &a, &b, &c) != 3 || c < 1901) return false;
        date = c * 10000LL + b * 100 + a;
    } else if (format == "%m/%d/%y") {
        if (sscanf(s, "%2d/%2d/%2d", &a, &b, &c) != 3) return false;
        // Two-digit years always land in the 2000s: "12/31/99" becomes 20991231.
        date = (2000 + c) * 10000LL + a * 100 + b;
    } else if (format == "%m-%d-%Y") {
        if (sscanf(s, "%2d-%2d-%4d", &a, &b, &c) != 3 || c < 1901) return false;
        date = c * 10000LL + a * 100 + b;
    } else if (format == "%Y%m%d") {
        // Reads up to eight digits as a single number and takes it as the date.
        if (sscanf(s, "%8d", &a) != 1 || a < 19000102) return false;
        date = a;
    } else {
        return false;
    }
    return true;
}

// Tries the formats in a fixed order and returns the first whose fields are in range. An ambiguous
// sample such as 03/04/2024 is taken as month first. 13/04/2024 fails the month-first test and
// gives %d/%m/%Y.
std::string detect_date_format(const std::string& sample) {
    std::string s = sample.substr(0, 63);
    const char* t = s.c_str();
    int a = 0, b = 0, c = 0;
    auto in = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
    if (sscanf(t, "%4d-%2d-%2d", &a, &b, &c) == 3 && a >= 1901 && in(b, 1, 12) && in(c, 1, 31)) return "%Y-%m-%d";
    if (sscanf(t, "%2d/%2d/%4d", &a, &b, &c) == 3 && c >= 1901) {
        if (in(a, 1, 12) && in(b, 1, 31)) return "%m/%d/%Y";
        if (in(a, 1, 31) && in(b, 1, 12)) return "%d/%m/%Y";
    }
    if (sscanf(t, "%2d/%2d/%2d", &a, &b, &c) == 3 && in(a, 1, 12) && in(b, 1, 31)) return "%m/%d/%y";
    if (sscanf(t, "%2d-%2d-%4d", &a, &b, &c) == 3 && c >= 1901 && in(a, 1, 12) && in(b, 1, 31)) return "%m-%d-%Y";
    if (sscanf(t, "%8d", &a) == 1 && in(a, 19000102, 21000100)) return "%Y%m%d";
    return "";
}

// Takes a '(' or '-' anywhere in the field as a negative sign. Example: "(1,234.567)" keeps
// "1234.567", so whole is 1234 and frac is "567". f2 is 56, and the 7 rounds up, giving 123457,
// returned as -123457.
bool parse_import_amount(const std::string& field, int64_t& cents, bool& marked_negative) {
    std::string digits;
    marked_negative = false;
    for (char ch : field) {
        if (ch == ' ' || ch == '$' || ch == ')' || ch == ',') continue;
        if (ch == '(' || ch == '-') {
            marked_negative = true;
            continue;
        }
        digits += ch;
        if (digits.size() > 63) return false;
    }
    // Only one leading '+' is removed. Any other character that is not a digit or the first '.'
    // makes the check below fail.
    if (!digits.empty() && digits[0] == '+') digits.erase(0, 1);
    size_t dot = digits.find('.');
    std::string whole = digits.substr(0, dot), frac = dot == std::string::npos ? "" : digits.substr(dot + 1);
    // An empty field or a lone "." is refused. ".5" reads as 50 cents.
    if (whole.empty() && frac.empty()) return false;
    for (char ch : whole + frac)
        if (ch < '0' || ch > '9') return false;
    while (whole.size() > 1 && whole[0] == '0') whole.erase(0, 1);
    // More than 10^15 (sixteen whole digits) is refused.
    if (whole.size() > 16) return false;
    // Leading zeros are stripped first, so the size check counts only significant digits, and
    // stoll always gets at most sixteen.
    int64_t w = whole.empty() ? 0 : std::stoll(whole);
    if (w > 1000000000000000LL) return false;
    int64_t f2 = 0;
    for (size_t i = 0; i < 2; i++) f2 = f2 * 10 + (i < frac.size() ? frac[i] - '0' : 0);
    // value * 100 + 0.5, truncated: the third decimal rounds half up.
    int64_t value = w * 100 + f2 + (frac.size() > 2 && frac[2] >= '5' ? 1 : 0);
    // Exactly 10^15 is accepted only when every fraction digit is zero, so 1000000000000000.001 is
    // refused.
    if (w == 1000000000000000LL && (f2 || (frac.size() > 2 && frac.find_first_not_of('0', 2) != std::string::npos)))
        return false;
    cents = marked_negative ? -value : value;
    return true;
}

// The first record gives the column positions: header names when skip_rows is at least 1,
// otherwise "Column 1", "Column 2", and so on. Each later record either calls the sink once or
// adds one error. first_error keeps only the first message.
void parse_delimited(const std::string& input, const ImportProfile& p, const ImportRowSink& sink, ParseCounts& counts) {
    // Skips a three-byte prefix when the text begins with it.
    size_t pos = input.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    Record rec;
    auto fail = [&counts](const std::string& message) {
        counts.errors++;
        if (counts.first_error.empty()) counts.first_error = message.substr(0, 255);
    };
    // An empty file sets a message but counts no row and no error.
    if (!read_record(input, pos, rec)) {
        if (counts.first_error.empty()) counts.first_error = "the file is empty";
        return;
    }
    int date_pos = -1, amount_pos = -1, desc_pos = -1, credit_pos = -1;
    bool header = p.skip_rows >= 1;
    size_t first_data = pos;
    // A later match overwrites an earlier one, so when two columns match, the rightmost wins. One
    // column may fill several roles.
    for (size_t i = 0; i < rec.fields.size(); i++) {
        std::string name = header ? rec.fields[i] : "Column " + std::to_string(i + 1);
        auto same = [&](const std::string& col) { return header ? equal_nocase(name, col) : equal_exact(name, col); };
        if (same(p.date_col)) date_pos = static_cast<int>(i);
        if (same(p.amount_col)) amount_pos = static_cast<int>(i);
        if (same(p.desc_col)) desc_pos = static_cast<int>(i);
        if (!p.credit_col.empty() && same(p.credit_col)) credit_pos = static_cast<int>(i);
    }
    if (date_pos < 0 || amount_pos < 0 || desc_pos < 0) {
        if (counts.first_error.empty())
            counts.first_error = printf_string("column not found (date=%s,amount=%s,desc=%s)", p.date_col, p.amount_col,
                                               p.desc_col);
        return;
    }
    // With no header, reading starts again from the beginning, so the first line becomes data row
    // 1.
    if (!header) pos = input.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;  // the first line is data
    else pos = first_data;
    // The count starts at 1 because the header line already counts as a skipped row: skip_rows 3
    // skips two more records. Without a header the loop does not run.
    for (int64_t skip = 1; skip < p.skip_rows && read_record(input, pos, rec); skip++) {
    }
    // The credit column is left out here, so a short row that lacks it falls back to the single
    // amount column.
    int highest = std::max(date_pos, std::max(amount_pos, desc_pos));
    int row = 0;
    while (read_record(input, pos, rec)) {
        row++;
        counts.rows++;
        // Every record after the skipped ones is counted, rejected ones included, so messages
        // number the data rows from 1.
        if (rec.too_long) {
            fail(printf_int("row %d is too long to be a bank statement line", row));
            continue;
        }
        if (rec.unterminated_quote) {
            fail(printf_int("row %d has a quoted field that is never closed", row));
            continue;
        }
        if (static_cast<int>(rec.fields.size()) <= highest) {
            fail(printf_int("too few columns in row %d", row));
            continue;
        }
        int64_t date = 0;
        // A date that reads but names no day of the calendar is as bad as one that does not read.
        if (!parse_import_date(rec.fields[date_pos], p.date_format, date) || !tx_date_valid(date)) {
            fail(printf_string("bad date: %s", rec.fields[date_pos].substr(0, 200)));
            continue;
        }
        int64_t amount = 0;
        bool neg = false;
        const std::string& amount_field = rec.fields[amount_pos];
        // Without a credit column, the amount field carries its own sign.
        if (credit_pos < 0 || credit_pos >= static_cast<int>(rec.fields.size())) {
            if (!parse_import_amount(amount_field, amount, neg)) {
                fail(printf_string("bad amount: %s", amount_field.substr(0, 200)));
                continue;
            }
        } else {
            const std::string& credit_field = rec.fields[credit_pos];
            int64_t debit = 0, credit = 0;
            bool debit_neg = false, credit_neg = false;
            // A field that is empty or holds only spaces counts as blank.
            bool debit_empty = amount_field.find_first_not_of(' ') == std::string::npos;
            bool credit_empty = credit_field.find_first_not_of(' ') == std::string::npos;
            bool debit_ok = !debit_empty && parse_import_amount(amount_field, debit, debit_neg);
            bool credit_ok = !credit_empty && parse_import_amount(credit_field, credit, credit_neg);
            // Debit only, credit only, or both are accepted. Both blank, or a non-blank field that
            // fails to parse, is refused. Example: debit "12.50" with credit "" gives -1250. Debit
            // "5" with credit "20" gives 1500.
            if (!((debit_empty || debit_ok) && (credit_ok || (debit_ok && credit_empty)))) {
                fail(printf_int("bad amount in row %d", row));
                continue;
            }
            amount = (credit_ok ? credit : 0) - (debit_ok ? debit : 0);
        }
        // Applied after either path, so it flips debit/credit results too.
        if (p.negate_amount) amount = -amount;
        // The external id is always empty for delimited text.
        sink(date, amount, rec.fields[desc_pos], "");
    }
}

}  // namespace kesta

// The delimited-text statement reader, its date formats and its amount
// reader, on arbitrary statements and profiles. The input's first line is the
// profile, its fields separated by '|':
//   date column|amount column|description column|date format|skip rows|negate (1)|credit column
// and the rest is the statement.

#include <cstdlib>
#include <string>
#include <vector>

#include "import/csv.h"
#include "ledger/transactions.h"

namespace {

using namespace kesta;

constexpr int64_t kMaxCents = 100000000000000000;  // the largest amount, 10^15, in cents
const char* const kFormats[] = {"%Y-%m-%d", "%m/%d/%Y", "%d/%m/%Y", "%m/%d/%y", "%m-%d-%Y", "%Y%m%d"};

struct Row {
    int64_t date, cents;
    std::string desc;
};

struct Parsed {
    std::vector<Row> rows;
    ParseCounts counts;
};

Parsed parse(const std::string& text, const ImportProfile& p) {
    Parsed out;
    parse_delimited(
        text, p,
        [&out](int64_t date, int64_t cents, const std::string& desc, const std::string& id) {
            if (!id.empty()) __builtin_trap();  // statements carry no external ids
            out.rows.push_back({date, cents, desc});
        },
        out.counts);
    return out;
}

// Equal rows and counts; with flip, every amount of b is minus the one of a.
bool same(const Parsed& a, const Parsed& b, bool flip = false) {
    if (a.counts.rows != b.counts.rows || a.counts.errors != b.counts.errors ||
        a.counts.first_error != b.counts.first_error || a.rows.size() != b.rows.size())
        return false;
    for (size_t i = 0; i < a.rows.size(); i++)
        if (a.rows[i].date != b.rows[i].date || a.rows[i].cents != (flip ? -b.rows[i].cents : b.rows[i].cents) ||
            a.rows[i].desc != b.rows[i].desc)
            return false;
    return true;
}

std::vector<std::string> split(const std::string& s, const char* seps) {
    std::vector<std::string> out;
    size_t b = 0;
    for (;;) {
        size_t e = s.find_first_of(seps, b);
        out.push_back(s.substr(b, e == std::string::npos ? e : e - b));
        if (e == std::string::npos) return out;
        b = e + 1;
    }
}

ImportProfile read_profile(const std::string& line) {
    std::vector<std::string> f = split(line, "|");
    f.resize(7);
    ImportProfile p;
    p.date_col = f[0];
    p.amount_col = f[1];
    p.desc_col = f[2];
    if (!f[3].empty()) p.date_format = f[3];
    if (!f[4].empty()) p.skip_rows = strtoll(f[4].c_str(), nullptr, 10);
    p.negate_amount = f[5] == "1";
    p.credit_col = f[6];
    return p;
}

// The cents of a plain "-?D{1,15}(.D*)?", worked out digit by digit with the
// third decimal rounding half up; false for any other text.
bool plain_cents(const std::string& s, int64_t& cents) {
    size_t i = s.size() && s[0] == '-' ? 1 : 0, start = i;
    int64_t whole = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 16) whole = whole * 10 + (s[i++] - '0');
    if (i == start || i - start > 15 || s.size() > 63) return false;
    int frac[3] = {0, 0, 0};
    if (i < s.size()) {
        if (s[i++] != '.') return false;
        for (int k = 0; i < s.size(); i++, k++) {
            if (s[i] < '0' || s[i] > '9') return false;
            if (k < 3) frac[k] = s[i] - '0';
        }
    }
    cents = whole * 100 + frac[0] * 10 + frac[1] + (frac[2] >= 5 ? 1 : 0);
    if (start) cents = -cents;
    return true;
}

void check_amount(const std::string& field) {
    int64_t cents = 0;
    bool neg = false;
    bool ok = parse_import_amount(field, cents, neg);
    if (ok) {
        if (cents > kMaxCents || cents < -kMaxCents) __builtin_trap();
        if (neg != (field.find_first_of("(-") != std::string::npos)) __builtin_trap();
        if ((cents < 0 && !neg) || (cents > 0 && neg)) __builtin_trap();
    }
    // Spaces, "$", ")" and "," are dropped wherever they stand.
    std::string bare;
    for (char c : field)
        if (c != ' ' && c != '$' && c != ')' && c != ',') bare += c;
    int64_t bare_cents = 0;
    bool bare_neg = false;
    if (parse_import_amount(bare, bare_cents, bare_neg) != ok || (ok && bare_cents != cents)) __builtin_trap();
    int64_t want = 0;
    if (plain_cents(field, want) && (!ok || cents != want)) __builtin_trap();
}

void check_dates(const std::string& field) {
    for (const char* format : kFormats) {
        int64_t date = 0;
        // Whatever the numbers, an accepted date is eight digits.
        if (parse_import_date(field, format, date) && (date < 10000000 || date > 99999999)) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t eol = input.find('\n');
    ImportProfile profile = read_profile(input.substr(0, eol));
    std::string text = eol == std::string::npos ? "" : input.substr(eol + 1);

    Parsed got = parse(text, profile);
    if (got.counts.rows != static_cast<int>(got.rows.size()) + got.counts.errors) __builtin_trap();
    if (got.counts.errors > 0 && got.counts.first_error.empty()) __builtin_trap();
    if (got.counts.first_error.size() > 255) __builtin_trap();
    bool quoted = text.find('"') != std::string::npos;
    // With a credit column an amount is a credit less a debit.
    int64_t limit = profile.credit_col.empty() ? kMaxCents : 2 * kMaxCents;
    for (const Row& r : got.rows) {
        if (!tx_date_valid(r.date)) __builtin_trap();
        if (r.cents > limit || r.cents < -limit) __builtin_trap();
        if (r.desc.size() > text.size()) __builtin_trap();
        // Unquoted, a description is a piece of one line of the text.
        if (!quoted && (r.desc.find_first_of(",\r\n") != std::string::npos || text.find(r.desc) == std::string::npos))
            __builtin_trap();
    }

    // The sign flag flips every amount and nothing else.
    ImportProfile flipped = profile;
    flipped.negate_amount = !profile.negate_amount;
    if (!same(got, parse(text, flipped), true)) __builtin_trap();
    // A byte-order mark in front changes nothing.
    if (text.compare(0, 3, "\xEF\xBB\xBF") != 0 && !same(got, parse("\xEF\xBB\xBF" + text, profile)))
        __builtin_trap();
    // Outside quotes, CR LF line ends read as LF ones.
    if (!quoted && text.find('\r') == std::string::npos) {
        std::string crlf;
        for (char c : text) {
            if (c == '\n') crlf += '\r';
            crlf += c;
        }
        if (!same(got, parse(crlf, profile))) __builtin_trap();
    }

    // The field readers on each comma-separated piece of the statement.
    std::vector<std::string> fields = split(text, ",\n");
    if (fields.size() > 16) fields.resize(16);
    for (const std::string& f : fields) {
        check_amount(f);
        check_dates(f);
    }
    return 0;
}

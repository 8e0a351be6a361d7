// Parsing delimited bank statements.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import/csv.h"

namespace kesta {
namespace {

// One row as the parser hands it out: the date as a YYYYMMDD integer, the amount in cents and the
// description; the callback's fourth argument is ignored here.
struct Row {
    int64_t date, cents;
    std::string desc;
    bool operator==(const Row& o) const { return date == o.date && cents == o.cents && desc == o.desc; }
};

std::ostream& operator<<(std::ostream& os, const Row& r) { return os << r.date << "|" << r.cents << "|" << r.desc; }

struct Parsed {
    std::vector<Row> rows;
    ParseCounts counts;
};

// Collects every accepted row in order; rejected rows only show up in the counts.
Parsed parse(const std::string& text, const ImportProfile& p) {
    Parsed out;
    parse_delimited(text, p, [&out](int64_t d, int64_t c, const std::string& s, const std::string&) { out.rows.push_back({d, c, s}); },
                    out.counts);
    return out;
}

// Header names default to lowercase; the first case shows they match headers in any case.
ImportProfile profile(const char* date = "date", const char* amount = "amount", const char* desc = "description") {
    ImportProfile p;
    p.date_col = date;
    p.amount_col = amount;
    p.desc_col = desc;
    return p;
}

TEST(Csv, RealWorldShapes) {
    struct Case {
        const char* name;
        std::string text;
        ImportProfile profile;
        std::vector<Row> rows;
        int errors;
    };
    // A debit is money out and turns negative, a credit turns positive, and a row with neither is
    // an error.
    ImportProfile debit_credit = profile("Date", "Debit", "Memo");
    debit_credit.credit_col = "Credit";
    // Without a header the columns are named "Column 1", "Column 2" and so on in file order, and
    // skip_rows 0 makes the first line data.
    ImportProfile no_header = profile("Column 1", "Column 3", "Column 2");
    no_header.skip_rows = 0;
    // skip_rows counts the header line, so 3 skips the header and the two lines after it.
    ImportProfile skip3 = profile();
    skip3.skip_rows = 3;
    ImportProfile us = profile();
    us.date_format = "%m/%d/%y";
    ImportProfile flip = profile();
    flip.negate_amount = true;
    const Case cases[] = {
        {"header in any case, CRLF", "Date,Amount,Description\r\n2026-01-05,-12.50,Coffee\r\n2026-01-06,100,Pay\r\n",
         profile(), {{20260105, -1250, "Coffee"}, {20260106, 10000, "Pay"}}, 0},
        {"byte-order mark and LF", "\xEF\xBB\xBF" "date,amount,description\n2026-01-05,1.005,x\n", profile(),
         {{20260105, 101, "x"}}, 0},
        {"quoted fields keep commas, quotes and line breaks",
         "date,amount,description\n2026-01-05,\"(1,234.50)\",\"Acme, \"\"the\"\" shop\nand more\"\n", profile(),
         {{20260105, -123450, "Acme, \"the\" shop\nand more"}}, 0},
        {"dollar sign and minus", "date,amount,description\n2026-01-05,$-5,a\n2026-01-06, 7 ,b\n", profile(),
         {{20260105, -500, "a"}, {20260106, 700, "b"}}, 0},
        {"debit and credit columns",
         "Date,Debit,Credit,Memo\n2026-01-05,12.50,,out\n2026-01-06,,12.50,in\n2026-01-07,,,none\n2026-01-08,-3,,refund\n",
         debit_credit, {{20260105, -1250, "out"}, {20260106, 1250, "in"}, {20260108, 300, "refund"}}, 1},
        {"no header: the first line is data", "2026-01-05,Coffee,-3\n2026-01-06,Tea,-2\n", no_header,
         {{20260105, -300, "Coffee"}, {20260106, -200, "Tea"}}, 0},
        {"skip rows after the header", "date,amount,description\nignored\nignored too\n2026-01-05,1,a\n", skip3,
         {{20260105, 100, "a"}}, 0},
        {"two-digit years are this century", "date,amount,description\n12/31/99,1,a\n", us, {{20991231, 100, "a"}}, 0},
        {"negated amounts", "date,amount,description\n2026-01-05,-1,a\n", flip, {{20260105, 100, "a"}}, 0},
        {"bad rows are counted, good ones go on",
         "date,amount,description\n2026-13-45,1,a\nnot a date,1,b\n2026-01-05,abc,c\n2026-01-05\n2026-01-06,2,d\n",
         profile(), {{20260106, 200, "d"}}, 4},
        {"a quote that never closes", "date,amount,description\n2026-01-05,1,ok\n2026-01-06,2,\"open\n2026-01-07,3,x\n",
         profile(), {{20260105, 100, "ok"}}, 1},
    };
    for (const Case& c : cases) {
        Parsed p = parse(c.text, c.profile);
        EXPECT_EQ(p.rows, c.rows) << c.name;
        EXPECT_EQ(p.counts.errors, c.errors) << c.name << ": " << p.counts.first_error;
    }
}

// Row numbers count data rows from 1 after the header; counts.rows includes the rejected rows,
// here all three.
TEST(Csv, ErrorMessages) {
    Parsed p = parse("date,amount,description\n2026-01-05\nx,1,a\n2026-01-05,zz,a\n", profile());
    EXPECT_EQ(p.counts.first_error, "too few columns in row 1");
    EXPECT_EQ(p.counts.rows, 3);
    p = parse("date,amount,description\nx,1,a\n", profile());
    EXPECT_EQ(p.counts.first_error, "bad date: x");
    p = parse("date,amount,description\n2026-01-05,zz,a\n", profile());
    EXPECT_EQ(p.counts.first_error, "bad amount: zz");
    // Missing headers are reported with the profile's names for all three columns, and no row is
    // read.
    p = parse("Day,Value,Text\n2026-01-05,1,a\n", profile());
    EXPECT_EQ(p.counts.first_error, "column not found (date=date,amount=amount,desc=description)");
    EXPECT_TRUE(p.rows.empty());
    p = parse("", profile());
    EXPECT_EQ(p.counts.first_error, "the file is empty");
}

// Years before 1901 are refused, and text that does not fit the format, like dashes for dots,
// fails.
TEST(Csv, DateFormats) {
    struct {
        const char* text;
        const char* format;
        int64_t date;  // 0: bad
    } cases[] = {
        {"2026-01-05", "%Y-%m-%d", 20260105}, {"1900-01-05", "%Y-%m-%d", 0},   {"01/05/2026", "%m/%d/%Y", 20260105},
        {"05/01/2026", "%d/%m/%Y", 20260105}, {"12/31/99", "%m/%d/%y", 20991231}, {"01-05-2026", "%m-%d-%Y", 20260105},
        {"20260105", "%Y%m%d", 20260105},     {"19000101", "%Y%m%d", 0},        {"2026-01-05", "%d.%m.%Y", 0},
    };
    for (auto& c : cases) {
        int64_t d = 0;
        bool ok = parse_import_date(c.text, c.format, d);
        EXPECT_EQ(ok ? d : 0, c.date) << c.text << " " << c.format;
    }
    // 05/06 fits either order and is read month-first; a sample with no year fits no format and
    // gives an empty string.
    struct {
        const char* sample;
        const char* format;
    } guesses[] = {
        {"2024-01-13", "%Y-%m-%d"}, {"13/01/2024", "%d/%m/%Y"}, {"01/13/2024", "%m/%d/%Y"}, {"05/06/2024", "%m/%d/%Y"},
        {"05/06/24", "%m/%d/%y"},   {"01-13-2024", "%m-%d-%Y"}, {"20240113", "%Y%m%d"},     {"Jan 13", ""},
    };
    for (auto& g : guesses) EXPECT_EQ(detect_date_format(g.sample), g.format) << g.sample;
}

// Rounding is half away from zero: 12.345 is 1234.5 cents and becomes 1235, -0.005 becomes -1.
// Parentheses and a minus both make a value negative. 10^15 units is accepted and one more cent is
// refused.
TEST(Csv, Amounts) {
    struct {
        const char* text;
        bool ok;
        int64_t cents;
    } cases[] = {
        {"(1,234.50)", true, -123450}, {"$-5", true, -500},  {"12.345", true, 1235},  {"12.344", true, 1234},
        {"-0.005", true, -1},          {".5", true, 50},     {"1e5", false, 0},       {"", false, 0},
        {"1000000000000000", true, 100000000000000000}, {"1000000000000000.01", false, 0}, {"abc", false, 0},
    };
    for (auto& c : cases) {
        int64_t cents = 0;
        bool neg = false;
        EXPECT_EQ(parse_import_amount(c.text, cents, neg), c.ok) << c.text;
        if (c.ok) EXPECT_EQ(cents, c.cents) << c.text;
    }
}

}  // namespace
}  // namespace kesta

// Line, tax and whole-invoice arithmetic from the case table the web client
// reads too: each case runs through the real routes (or, where no request can
// carry the value, the tax operation the routes use).

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "api/json_read.h"
#include "api/records.h"
#include "invoices/document_lines.h"
#include "invoices/numbering.h"
#include "invoice_books.h"

namespace kesta {
namespace {

using test::call;

// Reads the case table as text from the source tree, so KESTA_SOURCE_DIR must be defined when this
// test is built. Each test then asserts that its rows are not empty, so an unreadable or missing
// table fails instead of passing with no cases.
std::string read_cases() {
    std::ifstream in(std::string(KESTA_SOURCE_DIR) + "/tests/invoices/arithmetic_cases.json");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Returns each object of the named array as its own raw JSON text. A failed open is only an
// EXPECT, so the failure is reported with the array name while whatever was gathered is still
// returned to the caller.
std::vector<std::string> elements(const std::string& text, const char* name) {
    std::vector<std::string> out;
    JsonObjectArray it;
    EXPECT_TRUE(json_array_open(it, text.c_str(), name, 1000)) << name;
    std::string e;
    while (json_array_next(it, e)) out.push_back(e);
    return out;
}

// The buffer starts as an empty string, so the result stays empty unless the reader writes into
// it. The tests treat an empty "error" as a case that is expected to succeed.
std::string text_of(const std::string& obj, const char* name) {
    char buf[256] = "";
    json_read_string(obj.c_str(), name, buf, sizeof buf);
    return buf;
}

int64_t int_of(const std::string& obj, const char* name) { return json_read_int(obj.c_str(), name, 0); }

// Builds an unparsed member fragment. For example, member("tax_cents", 150) gives "tax_cents":150
// with the name quoted. The tests search reply bodies for such fragments instead of parsing the
// replies.
std::string member(const char* name, int64_t v) { return "\"" + std::string(name) + "\":" + std::to_string(v); }

class Arithmetic : public test::InvoiceBooks {
protected:
    // gtest builds a new fixture for each test, so every test reads the table again from disk.
    std::string cases = read_cases();
};

TEST_F(Arithmetic, LineAmounts) {
    std::vector<std::string> rows = elements(cases, "lines");
    ASSERT_FALSE(rows.empty());
    for (const std::string& c : rows) {
        std::string name = text_of(c, "case"), error = text_of(c, "error");
        // Each case becomes a one-line invoice with the case's quantity and unit price, sent
        // through the real create route.
        test::Reply r = call("POST", "/api/invoices",
                             body(line(services, int_of(c, "quantity_e4"), int_of(c, "unit_price_e4"))));
        // A case that names an error must be refused with 400 and exactly that message as the
        // whole body.
        if (!error.empty()) {
            EXPECT_EQ(r.status, 400u) << name;
            EXPECT_EQ(r.body, "{\"error\":\"" + error + "\"}") << name;
            continue;
        }
        ASSERT_EQ(r.status, 201u) << name << " " << r.body;
        // The expected amount must be followed directly by the account_id member. This ties it to
        // the line's own amount, so an invoice total with the same digits cannot satisfy the
        // check.
        EXPECT_NE(r.body.find(member("amount_cents", int_of(c, "amount_cents")) + ",\"account_id\""),
                  std::string::npos)
            << name << " " << r.body;
    }
}

TEST_F(Arithmetic, TaxOnTheTaxableBase) {
    std::vector<std::string> rows = elements(cases, "tax");
    ASSERT_FALSE(rows.empty());
    int n = 0;
    for (const std::string& c : rows) {
        std::string name = text_of(c, "case"), error = text_of(c, "error");
        // The largest bases need more than one line can carry: the operation the
        // routes use takes the line amounts as they are.
        std::vector<DocumentLine> lines(1);
        lines[0].amount_cents = int_of(c, "base_cents");
        lines[0].taxable = true;
        // Each case creates its own rate, named "Rate 0", "Rate 1" and so on, so the names never
        // repeat.
        int64_t rate = tax_rate("Rate " + std::to_string(n++), int_of(c, "rate_e4"));
        TaxSnapshot snap;
        ApiResponse resp;
        // The request body carries only the rate id, and the single taxable line holds the whole
        // base. The result is computed only from that line's amount.
        int rc = doc_resolve_tax(("{\"tax_rate_id\":" + id(rate) + "}").c_str(), nullptr, 0, lines, snap, resp);
        // A refusal must return -1 and fill the response with 400 and the case's exact message.
        if (!error.empty()) {
            EXPECT_EQ(rc, -1) << name;
            EXPECT_EQ(resp.status, 400u) << name;
            EXPECT_EQ(std::string(api_response_text(resp)), "{\"error\":\"" + error + "\"}") << name;
            continue;
        }
        // On success the snapshot must hold the computed tax, along with the rate id and rate that
        // were used.
        EXPECT_EQ(rc, 0) << name;
        EXPECT_EQ(snap.tax_cents, int_of(c, "tax_cents")) << name;
        EXPECT_EQ(snap.tax_rate_id, rate) << name;
        EXPECT_EQ(snap.tax_rate_e4, int_of(c, "rate_e4")) << name;
    }
}

TEST_F(Arithmetic, WholeInvoices) {
    std::vector<std::string> rows = elements(cases, "invoices");
    ASSERT_FALSE(rows.empty());
    int n = 0;
    for (const std::string& c : rows) {
        std::string name = text_of(c, "case"), error = text_of(c, "error");
        std::string lines;
        // Joins the line fragments with commas. A line counts as taxable only when the reader
        // returns exactly 1.
        for (const std::string& l : elements(c, "lines"))
            lines += (lines.empty() ? "" : ",") + line(services, int_of(l, "quantity_e4"), int_of(l, "unit_price_e4"),
                                                       json_read_bool(l.c_str(), "taxable", 0) == 1);
        int64_t rate = tax_rate("Rate " + std::to_string(n++), int_of(c, "rate_e4"));
        std::string request = body(lines, ",\"tax_rate_id\":" + id(rate));
        if (!error.empty()) {
            // Takes a snapshot of every row before the refused request. Comparing it afterwards
            // proves that the refusal wrote nothing.
            std::string before = test::dump_rows();
            test::Reply r = call("POST", "/api/invoices", request);
            EXPECT_EQ(r.status, 400u) << name;
            EXPECT_EQ(r.body, "{\"error\":\"" + error + "\"}") << name;
            EXPECT_EQ(test::dump_rows(), before) << name;
            continue;
        }
        test::Reply r = test::call_checked("POST", "/api/invoices", request);
        ASSERT_EQ(r.status, 201u) << name << " " << r.body;
        // The totals must appear in exactly this order, each followed by a comma. The name uses n
        // - 1 because n was already incremented when this case's rate was created.
        std::string totals = member("subtotal_cents", int_of(c, "subtotal_cents")) + ",\"tax_rate_id\":" + id(rate) +
                             ",\"tax_rate_name\":\"Rate " + std::to_string(n - 1) + "\"," +
                             member("tax_rate_e4", int_of(c, "rate_e4")) + "," +
                             member("tax_cents", int_of(c, "tax_cents")) + "," +
                             member("total_cents", int_of(c, "total_cents")) + ",";
        EXPECT_NE(r.body.find(totals), std::string::npos) << name << " " << r.body;
        // The taxable subtotal must be the member that comes directly before the lines array.
        EXPECT_NE(r.body.find(member("taxable_subtotal_cents", int_of(c, "taxable_subtotal_cents")) + ",\"lines\""),
                  std::string::npos)
            << name << " " << r.body;
    }
}

// For example, "INV-0099" becomes "INV-0100" and keeps its zero padding, "A-999" grows to
// "A-1000", and "X9Y09" increments only its trailing digits. Text with no trailing digits, such as
// "ABC" or "-", gets "1" appended. An empty last number returns the given first number unchanged.
TEST(Numbering, NextDocumentNumber) {
    struct {
        const char* last;
        const char* first;
        const char* next;
    } cases[] = {
        {"", "1000", "1000"},          {"", "EST-1000", "EST-1000"}, {"INV-0099", "1000", "INV-0100"},
        {"A-999", "1000", "A-1000"},   {"99", "1000", "100"},        {"ABC", "1000", "ABC1"},
        {"1000", "1000", "1001"},      {"X9Y09", "1000", "X9Y10"},   {"2026-009", "1000", "2026-010"},
        {"-", "1000", "-1"},           {"0", "1000", "1"},           {"Q1-9", "1000", "Q1-10"},
    };
    // On a failure the message shows the last number that was fed in.
    for (const auto& c : cases) EXPECT_EQ(next_document_number(c.last, c.first), c.next) << c.last;
}

}  // namespace
}  // namespace kesta

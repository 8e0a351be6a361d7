// The /api/estimates routes on a real company file: every answer and refusal,
// making invoices from an estimate whole or in parts (the lines, amounts,
// memos and tax of each part), what each change records, and that each
// undoes exactly.

#include <gtest/gtest.h>

#include <string>

#include "invoice_books.h"
#include "support/undo_roundtrip.h"

namespace kesta {
namespace {

using test::call;
using test::call_checked;
using test::dump_rows;
using test::expect_undo_round_trip;

// Fixture for the estimate route tests. It adds path, request and row-reading helpers on top of
// test::InvoiceBooks, whose accounts (services, goods, rent), customer acme, body and line
// builders and co.scalar and co.exec these helpers and tests use.
class Estimates : public test::InvoiceBooks {
protected:
    // Builds a route from the estimate id, so path(est) is the estimate itself and path(est,
    // "/invoice") is its invoicing route.
    std::string path(int64_t est, const std::string& rest = "") { return "/api/estimates/" + id(est) + rest; }
    int64_t create_estimate(const std::string& request) {
        // Goes through call_checked, then checks for 201 with EXPECT rather than ASSERT, so a
        // refused create lets the test go on and report the mismatches that follow.
        test::Reply r = call_checked("POST", "/api/estimates", request);
        EXPECT_EQ(r.status, 201u) << request << " " << r.body;
        // The new estimate is taken to be the one with the highest id. COALESCE makes an empty
        // table answer 0, and a refused create answers the previous estimate's id.
        return std::stoll(co.scalar("SELECT COALESCE(MAX(id),0) FROM estimates"));
    }
    // Lines 100.00 (Services) and 50.00 (Goods), numbered Q-1 unless header says otherwise.
    int64_t hundred_and_fifty(const std::string& header = "", bool taxable = false) {
        // Services is one unit at 100.00 (quantity_e4 10000, unit_price_e4 1000000) and Goods is
        // two units at 25.00, so the subtotal is 15000 cents. The taxable flag applies to the
        // Services line only. The caller's header is placed before the number key.
        return create_estimate(body(line(services, 10000, 1000000, taxable, R"(,"description":"Design")") + "," +
                                        line(goods, 20000, 250000, false, R"(,"description":"Paper")"),
                                    header + R"(,"number":"Q-1")"));
    }
    // Makes an invoice; answers the reply.
    test::Reply invoice(int64_t est, const std::string& request) {
        // Leaves the status check to the caller, which compares against 201 or sends refusals
        // through expect_refused instead.
        return call_checked("POST", path(est, "/invoice"), request);
    }
    // Follows the same highest-id rule as create_estimate: the invoice just made is the last one,
    // and 0 means there is none yet.
    int64_t last_invoice() { return std::stoll(co.scalar("SELECT COALESCE(MAX(id),0) FROM invoices")); }
    // "account:quantity:price:amount:sort:taxable:description" per line of the invoice, in order.
    std::string invoice_lines(int64_t inv) {
        // Each line also ends with its product_id, empty when there is none, so a line with no
        // description or product ends in "::". Ordering by sort_order and then id gives the order
        // in which the invoice shows its lines.
        return co.scalar("SELECT group_concat(x,' | ') FROM (SELECT account_id||':'||quantity_e4||':'||unit_price_e4||"
                         "':'||amount_cents||':'||sort_order||':'||taxable||':'||description||':'||"
                         "COALESCE(product_id,'') AS x FROM invoice_lines WHERE invoice_id=" + id(inv) +
                         " ORDER BY sort_order,id)");
    }
    // "number|customer|status|date|memo|bill_to|estimate|tax rate|tax name|rate|tax" of the invoice.
    std::string invoice_row(int64_t inv) {
        // Only tax_rate_id is wrapped in COALESCE. In SQLite a NULL in any other column makes the
        // whole concatenation NULL, so these rows rely on memo and bill_to being stored as text,
        // even when empty.
        return co.scalar("SELECT number||'|'||name_id||'|'||status||'|'||issue_date||'|'||memo||'|'||bill_to||'|'||"
                         "estimate_id||'|'||COALESCE(tax_rate_id,'')||'|'||tax_rate_name||'|'||tax_rate_e4||'|'||"
                         "tax_cents FROM invoices WHERE id=" + id(inv));
    }
    // Reads the raw JSON value of the first "key": in the text, up to the next comma or closing
    // brace. Strings keep their quotes, and objects or arrays come back cut short. The answer is
    // "?" when the key is missing.
    std::string member(const std::string& json, const std::string& key) {
        // The leading quote in the pattern stops "status" from matching inside "display_status".
        size_t p = json.find("\"" + key + "\":");
        if (p == std::string::npos) return "?";
        // Skips past the two quotes, the key and the colon. For {"a":12} and key a, p lands on the
        // 1 and the answer is 12.
        p += key.size() + 3;
        return json.substr(p, json.find_first_of(",}", p) - p);
    }
};

TEST_F(Estimates, CreateAnswersTheFullEstimateAndNumbersIt) {
    // On a file with no estimates yet, the suggested number is EST-1000. The create below names no
    // number, so it takes that one.
    EXPECT_EQ(call("GET", "/api/estimates/next-number").body, R"({"number":"EST-1000"})");
    co.exec("INSERT INTO products(name,income_account_id) VALUES('Widget'," + id(goods) + ")");
    int64_t widget = co.last_id();
    // The rate is given in e4 units, so 200000 is 20 %. This is borne out by the 10 cents of tax
    // on a taxable 50 cents below.
    int64_t vat = tax_rate("VAT", 200000);
    // Consult is 1.5 × 0.3333 = 0.49995, which rounds to 50 cents. The Widget line is -1 × 0.0050,
    // which rounds to -1 cent, so the subtotal is 49. Only Consult is taxable, so tax is 20 % of
    // 50 = 10 and the total is 59. The entry with only a description has no account and leaves no
    // row.
    test::Reply r = call_checked(
        "POST", "/api/estimates",
        body(line(services, 15000, 3333, true, R"(,"description":"Consult \"A\"","sort_order":5)") + "," +
                 line(goods, -10000, 50, false, ",\"product_id\":" + id(widget)) + R"(,{"description":"no account"})",
             R"(,"expiry_date":20260204,"memo":"Thanks","bill_to":"Acme\n1 Main St","tax_rate_id":)" + id(vat)));
    ASSERT_EQ(r.status, 201u) << r.body;
    int64_t est = std::stoll(co.scalar("SELECT MAX(id) FROM estimates"));
    // l1 is the Consult line, inserted first, and l2 is the Widget line. The reply lists lines by
    // sort_order. The Widget line was given no sort_order and has 1, matching its place as the
    // second line, so it comes ahead of Consult's explicit 5.
    std::string l1 = co.scalar("SELECT MIN(id) FROM estimate_lines");
    std::string l2 = co.scalar("SELECT MAX(id) FROM estimate_lines");
    // The product line keeps an empty description instead of taking the product's name.
    // taxable_subtotal_cents counts only the taxable line.
    EXPECT_EQ(r.body,
              "{\"id\":" + id(est) + R"(,"number":"EST-1000","name_id":)" + id(acme) +
                  R"(,"customer_name":"Acme","status":"draft","display_status":"draft","issue_date":20260105,)"
                  R"("expiry_date":20260204,"memo":"Thanks","subtotal_cents":49,"tax_rate_id":)" + id(vat) +
                  R"(,"tax_rate_name":"VAT","tax_rate_e4":200000,"tax_cents":10,"total_cents":59,"invoiced_cents":0,)"
                  R"("remaining_cents":49,"last_emailed_at":null,"last_emailed_to":"","bill_to":"Acme\n1 Main St",)"
                  R"("taxable_subtotal_cents":50,"lines":[)"
                  R"({"id":)" + l2 + R"(,"sort_order":1,"description":"","quantity_e4":-10000,"unit_price_e4":50,)"
                  R"("amount_cents":-1,"account_id":)" + id(goods) + R"(,"account_name":"Goods","product_id":)" +
                  id(widget) + R"(,"product_name":"Widget","taxable":false},)"
                  R"({"id":)" + l1 + R"(,"sort_order":5,"description":"Consult \"A\"","quantity_e4":15000,)"
                  R"("unit_price_e4":3333,"amount_cents":50,"account_id":)" + id(services) +
                  R"(,"account_name":"Services","product_id":null,"product_name":"","taxable":true}],"invoices":[]})");
    // A GET of the estimate answers exactly what the create answered.
    EXPECT_EQ(call("GET", path(est)).body, r.body);
    EXPECT_EQ(co.scalar("SELECT value FROM settings WHERE key='last_estimate_number'"), "EST-1000");
    // scalar reads the only audit row, since the create is the only change so far.
    EXPECT_EQ(co.scalar("SELECT action||'|'||summary||'|'||undo_version FROM audit_operations"),
              "estimate.create|Created estimate|1");

    // Any created number becomes the last one; the next is counted from it.
    create_estimate(body("", R"(,"number":"Q-0099")"));
    // Incrementing keeps the zero padding: Q-0099 becomes Q-0100.
    EXPECT_EQ(call("GET", "/api/estimates/next-number").body, R"({"number":"Q-0100"})");
    // With no number in the request, the suggested Q-0100 is used. An absent expiry date or tax
    // rate is stored as NULL.
    create_estimate(body(""));
    EXPECT_EQ(co.scalar("SELECT number||'|'||COALESCE(expiry_date,'none')||'|'||COALESCE(tax_rate_id,'none') FROM "
                        "estimates ORDER BY id DESC LIMIT 1"),
              "Q-0100|none|none");
    // Nothing an estimate does touches the books or the invoice numbers.
    EXPECT_EQ(co.count("transactions"), 0);
    // No invoice number was drawn, so that setting row was never written.
    EXPECT_EQ(co.count("settings WHERE key='last_invoice_number'"), 0);
}

TEST_F(Estimates, CreateAndEditRefusalsChangeNothing) {
    int64_t est = hundred_and_fifty();
    int64_t archived = tax_rate("Old", 50000);
    co.exec("UPDATE tax_rates SET archived_at=1 WHERE id=" + id(archived));
    // These strings sit exactly at each limit. Every case adds one "y", putting it one character
    // over.
    std::string chars64(64, 'x'), chars255(255, 'x'), chars1000(1000, 'x');
    std::string many;
    // This builds 129 lines, one past the limit of 128.
    for (int i = 0; i < 129; i++) many += (i ? "," : "") + line(services, 10000, 100);
    const std::string bad_issue = "issue_date must be a calendar date from 19000101 to 29991231";
    const std::string bad_expiry = "expiry_date must be a calendar date from 19000101 to 29991231";
    // Each case pairs a request with the message its refusal must carry. In the overflow case,
    // 3037000500 squared is 9223372037000250000, just above the largest signed 64-bit value, so
    // that line's quantity_e4 times unit_price_e4 overflows.
    struct {
        std::string request;
        std::string message;
    } cases[] = {
        {body("", R"(,"number":")" + chars64 + "y\""), "estimate numbers must be 64 characters or fewer"},
        {body("", R"(,"memo":")" + chars255 + "y\""), "memos must be 255 characters or fewer"},
        {body("", R"(,"bill_to":")" + chars1000 + "y\""), "bill-to addresses must be 1000 characters or fewer"},
        {R"({"number":"N","issue_date":20260105})", "name_id (customer) required"},
        {R"({"number":"N","name_id":999,"issue_date":20260105})", "customer not found"},
        {"{\"number\":\"N\",\"name_id\":" + id(acme) + "}", "issue_date required"},
        {"{\"number\":\"N\",\"name_id\":" + id(acme) + ",\"issue_date\":20260230}", bad_issue},
        {"{\"number\":\"N\",\"name_id\":" + id(acme) + ",\"issue_date\":18991231}", bad_issue},
        {"{\"number\":\"N\",\"name_id\":" + id(acme) + ",\"issue_date\":30000101}", bad_issue},
        {body("", R"(,"number":"N","expiry_date":20261301)"), bad_expiry},
        {body("", R"(,"number":"N","expiry_date":-5)"), bad_expiry},
        {body(line(services, 3037000500, 3037000500), R"(,"number":"N")"), "invoice line amount is too large"},
        {body(many, R"(,"number":"N")"), "an estimate can have at most 128 lines"},
        {body(line(services, 1, 1, false, R"(,"description":")" + chars255 + "y\""), R"(,"number":"N")"),
         "line descriptions must be 255 characters or fewer"},
        {body(line(rent, 10000, 100), R"(,"number":"N")"), "estimate lines must use income accounts"},
        {body(line(999, 10000, 100), R"(,"number":"N")"), "estimate lines must use income accounts"},
        {body(line(services, 10000, 100, false, R"(,"product_id":999)"), R"(,"number":"N")"), "product not found"},
        {body("", R"(,"number":"N","tax_rate_id":-1)"), "tax rate not found"},
        {body("", R"(,"number":"N","tax_rate_id":999)"), "tax rate not found"},
        {body("", R"(,"number":"N","tax_rate_id":)" + id(archived)), "archived tax rate cannot be applied"},
    };
    // Create and edit share the same validation, so each case is sent to both and must give the
    // same 400 message.
    for (const auto& c : cases) {
        expect_refused("POST", "/api/estimates", c.request, 400, c.message);
        expect_refused("PUT", path(est), c.request, 400, c.message);
    }
    // An edit must name its number; a missing estimate is refused first.
    expect_refused("PUT", path(est), body(""), 400, "number required");
    // est is the only estimate, so est + 1 names none, and the request is refused with 404 even
    // though its body is valid.
    expect_refused("PUT", path(est + 1), body("", R"(,"number":"N")"), 404, "not found");
    // A filled number past the limit is refused too.
    co.exec("UPDATE settings SET value='" + std::string(64, '9') + "' WHERE key='last_estimate_number'");
    expect_refused("POST", "/api/estimates", body(""), 400, "estimate numbers must be 64 characters or fewer");
}

TEST_F(Estimates, ListOrdersFiltersAndShowsTheInvoicingState) {
    co.exec("INSERT INTO names(name) VALUES('Zed')");
    int64_t zed = co.last_id();
    int64_t a = hundred_and_fifty(R"(,"number":"A")");
    // B has the latest issue date, which puts it first in the list.
    int64_t b = hundred_and_fifty(R"(,"number":"B","issue_date":20260301)");
    // C belongs to Zed and has a single 50.00 line.
    int64_t c = create_estimate("{\"name_id\":" + id(zed) + ",\"issue_date\":20260105,\"number\":\"C\",\"lines\":[" +
                                cents_line(services, 5000) + "]}");
    int64_t d = hundred_and_fifty(R"(,"number":"D")");
    // C is accepted, A is fully invoiced, B is invoiced for 1.00 and D is deleted, so each display
    // state checked below appears once.
    ASSERT_EQ(call_checked("POST", path(c, "/status"), R"({"status":"accepted"})").status, 200u);
    ASSERT_EQ(invoice(a, R"({"mode":"all"})").status, 201u);
    ASSERT_EQ(invoice(b, R"({"mode":"amount","amount_cents":100})").status, 201u);
    ASSERT_EQ(call_checked("DELETE", path(d)).body, R"({"ok":true})");
    // Reduces a list reply to "letter:display_status" pairs. It takes only the first character of
    // each number, which works because every number here is one letter.
    auto list = [&](const std::string& query) {
        test::Reply r = call("GET", "/api/estimates", "", query.c_str());
        EXPECT_EQ(r.status, 200u);
        std::string out;
        for (size_t p = r.body.find("\"number\":\""); p != std::string::npos; p = r.body.find("\"number\":\"", p + 1))
            out += r.body.substr(p + 10, 1) + ":" + member(r.body.substr(p), "display_status") + " ";
        return out;
    };
    // The order is latest issue date first, then the later id first for A and C, which share a
    // date. The deleted D is absent.
    EXPECT_EQ(list(""), "B:\"partially_invoiced\" C:\"accepted\" A:\"converted\" ");
    EXPECT_EQ(list("status=accepted&customer=" + id(zed)), "C:\"accepted\" ");
    // The status filter matches the stored status. A and B are still stored as draft, although
    // their display status shows their invoicing.
    EXPECT_EQ(list("status=draft"), "B:\"partially_invoiced\" A:\"converted\" ");
    // The filter matches whole values only, so a prefix finds nothing.
    EXPECT_EQ(list("status=draf"), "");
    EXPECT_EQ(list("customer=" + id(acme)), "B:\"partially_invoiced\" A:\"converted\" ");
    // List rows leave out lines, bill_to, taxable_subtotal_cents and invoices, and a missing
    // expiry date shows as 0.
    EXPECT_EQ(call("GET", "/api/estimates", "", ("customer=" + id(zed)).c_str()).body,
              "[{\"id\":" + id(c) + R"(,"number":"C","name_id":)" + id(zed) +
                  R"(,"customer_name":"Zed","status":"accepted","display_status":"accepted","issue_date":20260105,)"
                  R"("expiry_date":0,"memo":"","subtotal_cents":5000,"tax_rate_id":null,"tax_rate_name":"",)"
                  R"("tax_rate_e4":0,"tax_cents":0,"total_cents":5000,"invoiced_cents":0,"remaining_cents":5000,)"
                  R"("last_emailed_at":null,"last_emailed_to":""}])");
    // B's single 1.00 invoice took number 1001, because A's invoice drew 1000.
    std::string full = call("GET", path(b)).body;
    EXPECT_NE(full.find(R"("invoiced_cents":100,"remaining_cents":14900,)"), std::string::npos) << full;
    EXPECT_NE(full.find(R"("invoices":[{"id":)" + id(last_invoice()) +
                        R"(,"number":"1001","status":"draft","issue_date":)"),
              std::string::npos)
        << full;
    // A deleted estimate is gone from every route.
    EXPECT_EQ(call("GET", path(d)).status, 404u);
    expect_refused("GET", path(d), "", 404, "not found");
    expect_refused("PUT", path(d), body("", R"(,"number":"D")"), 404, "not found");
    expect_refused("DELETE", path(d), "", 404, "not found");
    expect_refused("POST", path(d, "/status"), R"({"status":"sent"})", 404, "not found");
    expect_refused("POST", path(d, "/invoice"), R"({"mode":"all"})", 404, "not found");
}

TEST_F(Estimates, PathsAndMethods) {
    int64_t est = hundred_and_fifty();
    // A known path with the wrong method answers 405. An unknown, non-numeric or zero id, or an
    // unknown subpath, answers 404.
    struct {
        const char* method;
        std::string path;
        unsigned status;
        const char* answer;
    } cases[] = {
        {"POST", "/api/estimates/next-number", 405, R"({"error":"method not allowed"})"},
        {"PATCH", "/api/estimates", 405, R"({"error":"method not allowed"})"},
        {"PATCH", path(est), 405, R"({"error":"method not allowed"})"},
        {"GET", path(est, "/status"), 405, R"({"error":"method not allowed"})"},
        {"PUT", path(est, "/invoice"), 405, R"({"error":"method not allowed"})"},
        {"GET", "/api/estimates/abc", 404, R"({"error":"not found"})"},
        {"GET", "/api/estimates/0", 404, R"({"error":"not found"})"},
        {"GET", path(est + 1), 404, R"({"error":"not found"})"},
        {"POST", path(est, "/other"), 404, R"({"error":"not found"})"},
        // E-mail comes later.
        {"POST", path(est, "/email"), 404, R"({"error":"not found"})"},
    };
    // Each route is sent "{}" and must answer exactly the listed error. Comparing the row dump
    // before and after shows that the refused call stored nothing.
    for (const auto& c : cases) {
        std::string before = dump_rows();
        test::Reply r = call(c.method, c.path, "{}");
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(r.body, c.answer) << c.method << " " << c.path;
        EXPECT_EQ(dump_rows(), before) << c.method << " " << c.path;
    }
}

TEST_F(Estimates, EditKeepsTheTaxSnapshotAndTheNumberRule) {
    // 100000 is 10 %.
    int64_t rate = tax_rate("State", 100000);
    int64_t est = hundred_and_fifty(",\"tax_rate_id\":" + id(rate), true);
    // The rate is changed behind the estimate's back, so the edits below show whether they use the
    // stored snapshot or the current rate.
    co.exec("UPDATE tax_rates SET name='Renamed',rate_e4=200000 WHERE id=" + id(rate));
    // An unrelated last number shows that an edit which keeps its own number leaves the setting
    // alone.
    co.exec("UPDATE settings SET value='Z-5' WHERE key='last_estimate_number'");
    // Omitting the key keeps the stored rate; the number is unchanged, so the setting is too.
    std::string edit = body(cents_line(services, 20000, true), R"(,"number":"Q-1","memo":"Edited")");
    test::Reply r = call_checked("PUT", path(est), edit);
    ASSERT_EQ(r.status, 200u) << r.body;
    // 200.00 taxable at the stored 10 % gives 20.00 of tax and a 220.00 total, still under the
    // stored name State.
    EXPECT_NE(r.body.find(R"("tax_rate_name":"State","tax_rate_e4":100000,"tax_cents":2000,"total_cents":22000,)"),
              std::string::npos)
        << r.body;
    EXPECT_EQ(co.scalar("SELECT value FROM settings WHERE key='last_estimate_number'"), "Z-5");
    EXPECT_EQ(co.scalar("SELECT summary FROM audit_operations ORDER BY id DESC LIMIT 1"), "Updated estimate");
    // refresh_tax_rate picks up the current rate; a new number is stored.
    r = call_checked("PUT", path(est), body(cents_line(services, 20000, true),
                                            R"(,"number":"Q-2","refresh_tax_rate":true,"tax_rate_id":)" + id(rate)));
    // The same 200.00 at the renamed rate's 20 % gives 40.00.
    EXPECT_NE(r.body.find(R"("tax_rate_name":"Renamed","tax_rate_e4":200000,"tax_cents":4000,)"), std::string::npos)
        << r.body;
    EXPECT_EQ(co.scalar("SELECT value FROM settings WHERE key='last_estimate_number'"), "Q-2");
    // null removes the tax.
    r = call_checked("PUT", path(est),
                     body(cents_line(services, 20000, true), R"(,"number":"Q-2","tax_rate_id":null)"));
    EXPECT_NE(r.body.find(R"("tax_rate_id":null,"tax_rate_name":"","tax_rate_e4":0,"tax_cents":0,)"), std::string::npos)
        << r.body;

    // An edit may bring the lines down to what has been invoiced, not below.
    ASSERT_EQ(invoice(est, R"({"mode":"amount","amount_cents":5000})").status, 201u);
    expect_refused("PUT", path(est), body(cents_line(services, 4999), R"(,"number":"Q-2")"), 409,
                   "the estimate total is below what has been invoiced from it");
    EXPECT_EQ(call_checked("PUT", path(est), body(cents_line(services, 5000), R"(,"number":"Q-2")")).status, 200u);
}

TEST_F(Estimates, StatusIsFreeAmongTheFourValues) {
    int64_t est = hundred_and_fifty();
    // The sequence moves freely, including back to draft. No two consecutive entries repeat, so
    // each call is a real change that records an audit row.
    for (const char* status : {"sent", "accepted", "declined", "draft", "declined"}) {
        test::Reply r = call_checked("POST", path(est, "/status"), std::string(R"({"status":")") + status + "\"}");
        ASSERT_EQ(r.status, 200u) << r.body;
        // member finds the top-level status before any line.
        EXPECT_EQ(member(r.body, "status"), std::string("\"") + status + "\"");
        EXPECT_EQ(co.scalar("SELECT action||'|'||summary FROM audit_operations ORDER BY id DESC LIMIT 1"),
                  std::string("estimate.status|Marked estimate ") + status);
    }
    // Marking it with the status it has changes nothing and records nothing.
    long long ops = co.count("audit_operations");
    EXPECT_EQ(call_checked("POST", path(est, "/status"), R"({"status":"declined"})").status, 200u);
    EXPECT_EQ(co.count("audit_operations"), ops);
    // The refused values are an unknown word, wrong case, an empty string, a missing key, null, a
    // number, and a longer string that starts with a valid value.
    for (const char* request : {R"({"status":"void"})", R"({"status":"Sent"})", R"({"status":""})", R"({})",
                                R"({"status":null})", R"({"status":1})", R"({"status":"acceptedaccepted"})"})
        expect_refused("POST", path(est, "/status"), request, 400, "status is draft, sent, accepted or declined");
}

TEST_F(Estimates, HalfThenTheRemainder) {
    int64_t est = hundred_and_fifty(R"(,"bill_to":"Acme\nMain St")");
    // Taking 50 % of each line, Design's 100.00 gives 50.00 and Paper's 50.00 gives 25.00, 75.00
    // in all.
    test::Reply r = invoice(est, R"({"mode":"percent","percentage":50,"issue_date":20260201})");
    ASSERT_EQ(r.status, 201u) << r.body;
    int64_t first = last_invoice();
    EXPECT_EQ(r.body, "{\"invoice_id\":" + id(first) + ",\"amount_cents\":7500}");
    // A part line has quantity 1 and its part amount as unit price. Sort orders are renumbered
    // from 0, and taxable is 0 because the estimate carries no tax.
    EXPECT_EQ(invoice_lines(first), id(services) + ":10000:500000:5000:0:0:Design: | " + id(goods) +
                                        ":10000:250000:2500:1:0:Paper:");
    // The first invoice number on this file is 1000. The row copies bill_to and links the
    // estimate, and its tax fields are empty or zero.
    EXPECT_EQ(invoice_row(first), "1000|" + id(acme) + "|draft|20260201|Part of estimate Q-1|Acme\nMain St|" +
                                      id(est) + "|||0|0");
    EXPECT_EQ(co.scalar("SELECT action||'|'||summary FROM audit_operations ORDER BY id DESC LIMIT 1"),
              "estimate.invoice|Made an invoice from an estimate");
    EXPECT_EQ(co.scalar("SELECT value FROM settings WHERE key='last_invoice_number'"), "1000");

    // The remaining 75.00 is split the same way. The memo switches to "Balance" because this part
    // clears the estimate.
    r = invoice(est, R"({"mode":"remaining","issue_date":20260301})");
    ASSERT_EQ(r.status, 201u) << r.body;
    int64_t second = last_invoice();
    EXPECT_EQ(r.body, "{\"invoice_id\":" + id(second) + ",\"amount_cents\":7500}");
    EXPECT_EQ(invoice_lines(second), id(services) + ":10000:500000:5000:0:0:Design: | " + id(goods) +
                                         ":10000:250000:2500:1:0:Paper:");
    EXPECT_EQ(invoice_row(second), "1001|" + id(acme) + "|draft|20260301|Balance of estimate Q-1|Acme\nMain St|" +
                                       id(est) + "|||0|0");
    std::string full = call("GET", path(est)).body;
    EXPECT_NE(full.find(R"("display_status":"converted",)"), std::string::npos) << full;
    // Both invoices count, so nothing is left and the display status reads converted.
    EXPECT_NE(full.find(R"("invoiced_cents":15000,"remaining_cents":0,)"), std::string::npos) << full;
    EXPECT_NE(full.find(R"("invoices":[{"id":)" + id(first) +
                        R"(,"number":"1000","status":"draft","issue_date":20260201,"total_cents":7500},{"id":)" +
                        id(second) +
                        R"(,"number":"1001","status":"draft","issue_date":20260301,"total_cents":7500}]})"),
              std::string::npos)
        << full;
    // Even an unknown mode gets 409 here rather than 400, because the fully-invoiced check comes
    // before the mode is read.
    for (const char* mode : {"remaining", "all", "bogus"})
        expect_refused("POST", path(est, "/invoice"), std::string(R"({"mode":")") + mode + "\"}", 409,
                       "the whole estimate has been invoiced");
}

TEST_F(Estimates, ModesAndTheirRefusals) {
    // E-1 is one 100.00 line, E-2 totals zero, and E-3 totals one cent.
    int64_t est = create_estimate(body(cents_line(services, 10000, false), R"(,"number":"E-1")"));
    int64_t empty = create_estimate(body(cents_line(services, 0), R"(,"number":"E-2")"));
    int64_t tiny = create_estimate(body(cents_line(services, 1), R"(,"number":"E-3")"));
    // A zero total is refused with 409, before any part can be worked out.
    expect_refused("POST", path(empty, "/invoice"), R"({"mode":"all"})", 409, "the estimate has nothing to invoice");
    expect_refused("POST", path(est + 99, "/invoice"), R"({"mode":"all"})", 404, "not found");
    struct {
        std::string request;
        std::string message;
    } refusals[] = {
        {R"({"mode":"percent","percentage":0})", "percentage is 1 to 100"},
        {R"({"mode":"percent","percentage":101})", "percentage is 1 to 100"},
        {R"({"mode":"percent"})", "percentage is 1 to 100"},
        {R"({"mode":"amount","amount_cents":0})", "amount_cents must be positive"},
        {R"({"mode":"amount","amount_cents":-5})", "amount_cents must be positive"},
        {R"({"mode":"amount"})", "amount_cents must be positive"},
        {R"({"mode":"everything"})", "mode is all, percent, amount or remaining"},
        {R"({"mode":"All"})", "mode is all, percent, amount or remaining"},
        {R"({})", "mode is all, percent, amount or remaining"},
        {R"({"mode":"all","issue_date":20260230})", "issue_date must be a calendar date from 19000101 to 29991231"},
    };
    // Each malformed request is refused with 400.
    for (const auto& c : refusals) expect_refused("POST", path(est, "/invoice"), c.request, 400, c.message);
    // 10 % of one cent is a tenth of a cent, which is less than a cent and so is refused.
    expect_refused("POST", path(tiny, "/invoice"), R"({"mode":"percent","percentage":10})", 400,
                   "percentage comes to less than one cent");

    // Percent 33 of 100.00 is 33.00; the next part is a "Part of" while it is below the remainder.
    test::Reply r = invoice(est, R"({"mode":"percent","percentage":33})");
    ASSERT_EQ(r.status, 201u) << r.body;
    EXPECT_EQ(member(r.body, "amount_cents"), "3300");
    int64_t first = last_invoice();
    // No date: today's, in local time.
    EXPECT_EQ(co.scalar("SELECT issue_date=CAST(strftime('%Y%m%d','now','localtime') AS INTEGER) FROM invoices "
                        "WHERE id=" + id(first)),
              "1");
    // Once any part exists, "all" is refused and the message points to "remaining".
    expect_refused("POST", path(est, "/invoice"), R"({"mode":"all"})", 409,
                   "part of the estimate has been invoiced; invoice the remaining amount instead");
    // 10.00 leaves 57.00 still open, so this part's memo still says "Part of".
    ASSERT_EQ(invoice(est, R"({"mode":"amount","amount_cents":1000})").status, 201u);
    EXPECT_NE(invoice_row(last_invoice()).find("|Part of estimate E-1|"), std::string::npos);
    // An amount past the remainder is cut to it and balances the estimate.
    r = invoice(est, R"({"mode":"amount","amount_cents":999999})");
    ASSERT_EQ(r.status, 201u) << r.body;
    EXPECT_EQ(member(r.body, "amount_cents"), "5700");
    EXPECT_NE(invoice_row(last_invoice()).find("|Balance of estimate E-1|"), std::string::npos);
    // This gives one line, quantity 1 at 57.00, with an empty description as on the estimate line.
    EXPECT_EQ(invoice_lines(last_invoice()), id(services) + ":10000:570000:5700:0:0::");

    // The whole estimate at once copies its lines as they are.
    int64_t whole = hundred_and_fifty(R"(,"number":"W-1")");
    // The memo is "Estimate W-1", and Paper keeps quantity 2 at 25.00 instead of becoming one
    // unit.
    r = invoice(whole, R"({"mode":"all","issue_date":20260110})");
    ASSERT_EQ(r.status, 201u) << r.body;
    EXPECT_EQ(member(r.body, "amount_cents"), "15000");
    EXPECT_EQ(invoice_lines(last_invoice()),
              id(services) + ":10000:1000000:10000:0:0:Design: | " + id(goods) + ":20000:250000:5000:1:0:Paper:");
    EXPECT_NE(invoice_row(last_invoice()).find("|Estimate W-1|"), std::string::npos);
    // So does 100 percent, or the remainder of an untouched estimate.
    for (const char* request : {R"({"mode":"percent","percentage":100})", R"({"mode":"remaining"})"}) {
        // Each pass makes another estimate numbered W-2. Both creates succeed, so estimate numbers
        // need not be unique.
        int64_t again = hundred_and_fifty(R"(,"number":"W-2")");
        ASSERT_EQ(invoice(again, request).status, 201u);
        EXPECT_NE(invoice_row(last_invoice()).find("|Estimate W-2|"), std::string::npos) << request;
        EXPECT_EQ(invoice_lines(last_invoice()),
                  id(services) + ":10000:1000000:10000:0:0:Design: | " + id(goods) + ":20000:250000:5000:1:0:Paper:");
    }
    // Neither the estimate's status nor the invoice's own numbering limit is bypassed.
    int64_t declined = hundred_and_fifty(R"(,"number":"X")");
    // A declined estimate can still be invoiced, as the last request shows.
    ASSERT_EQ(call_checked("POST", path(declined, "/status"), R"({"status":"declined"})").status, 200u);
    // Incrementing sixty-four 9s gives a 65-character invoice number, so making the invoice is
    // refused with 400.
    co.exec("UPDATE settings SET value='" + std::string(64, '9') + "' WHERE key='last_invoice_number'");
    expect_refused("POST", path(declined, "/invoice"), R"({"mode":"all"})", 400,
                   "invoice numbers must be 64 characters or fewer");
    co.exec("UPDATE settings SET value='X-1' WHERE key='last_invoice_number'");
    // With X-1 as the last invoice number the invoice goes through, so the earlier refusal came
    // from the number alone.
    EXPECT_EQ(invoice(declined, R"({"mode":"all"})").status, 201u);
}

TEST_F(Estimates, PartsAddUpPerLineAndTaxFollowsTheInvoicedPart) {
    // Three equal lines: each part's cents go to the largest remainders, and the
    // parts add up to exactly each line.
    int64_t thirds = create_estimate(body(cents_line(services, 100) + "," + cents_line(goods, 100) + "," +
                                              cents_line(services, 100),
                                          R"(,"number":"T")"));
    ASSERT_EQ(invoice(thirds, R"({"mode":"amount","amount_cents":100})").status, 201u);
    EXPECT_EQ(invoice_lines(last_invoice()), id(services) + ":10000:3400:34:0:0:: | " + id(goods) +
                                                 ":10000:3300:33:1:0:: | " + id(services) + ":10000:3300:33:2:0::");
    // What is left per line is 66, 67 and 67. One cent's shares are 0.33, 0.335 and 0.335, which
    // all floor to 0, so the cent goes to Goods, the first of the two largest remainders. Lines
    // left at zero are dropped, and the one kept is renumbered 0.
    ASSERT_EQ(invoice(thirds, R"({"mode":"amount","amount_cents":1})").status, 201u);
    EXPECT_EQ(invoice_lines(last_invoice()), id(goods) + ":10000:100:1:0:0::");
    // The remainder closes every line, so per account the parts add up to the estimate: Services
    // 200 and Goods 100, in account-id order.
    ASSERT_EQ(invoice(thirds, R"({"mode":"remaining"})").status, 201u);
    EXPECT_EQ(co.scalar("SELECT group_concat(s,' ') FROM (SELECT SUM(l.amount_cents) AS s FROM invoice_lines l JOIN "
                        "invoices i ON i.id=l.invoice_id WHERE i.estimate_id=" + id(thirds) +
                        " GROUP BY l.account_id ORDER BY l.account_id)"),
              "200 100");

    // Tax at 10 % on the taxable Design line of 100.00: half the estimate
    // carries 50.00 of it, so 5.00 of tax.
    int64_t rate = tax_rate("State", 100000);
    int64_t est = hundred_and_fifty(",\"number\":\"TX\",\"tax_rate_id\":" + id(rate), true);
    // 10 % of the 100.00 taxable line is 10.00.
    EXPECT_EQ(co.scalar("SELECT tax_cents FROM estimates WHERE id=" + id(est)), "1000");
    ASSERT_EQ(invoice(est, R"({"mode":"percent","percentage":50,"issue_date":20260201})").status, 201u);
    // Number 1003 follows the three invoices made from T. The row carries the rate id, name and e4
    // rate with 5.00 of tax, and bill_to is empty.
    EXPECT_EQ(invoice_row(last_invoice()),
              "1003|" + id(acme) + "|draft|20260201|Part of estimate TX||" + id(est) + "|" + id(rate) +
                  "|State|100000|500");
    EXPECT_EQ(invoice_lines(last_invoice()),
              id(services) + ":10000:500000:5000:0:1:Design: | " + id(goods) + ":10000:250000:2500:1:0:Paper:");
    std::string full = call("GET", "/api/invoices/" + id(last_invoice())).body;
    EXPECT_NE(full.find(R"("subtotal_cents":7500,)"), std::string::npos) << full;
    EXPECT_NE(full.find(R"("tax_cents":500,"total_cents":8000,)"), std::string::npos) << full;
    // invoiced_cents counts the part's 75.00 subtotal, not its 80.00 total with tax, while the
    // estimate's invoices list shows that total.
    full = call("GET", path(est)).body;
    EXPECT_NE(full.find(R"("invoiced_cents":7500,"remaining_cents":7500,)"), std::string::npos) << full;
    EXPECT_NE(full.find(R"(,"total_cents":8000}]})"), std::string::npos) << full;
    // The part's tax is figured on the snapshot rate, not the rate as it stands.
    co.exec("UPDATE tax_rates SET rate_e4=900000 WHERE id=" + id(rate));
    ASSERT_EQ(invoice(est, R"({"mode":"remaining"})").status, 201u);
    EXPECT_EQ(co.scalar("SELECT tax_cents FROM invoices WHERE id=" + id(last_invoice())), "500");
}

TEST_F(Estimates, VoidingOrDeletingAnInvoiceGivesItsAmountBack) {
    int64_t est = hundred_and_fifty();
    ASSERT_EQ(invoice(est, R"({"mode":"percent","percentage":50})").status, 201u);
    int64_t part = last_invoice();
    // An estimate that invoices were made from cannot be deleted.
    expect_refused("DELETE", path(est), "", 409, "invoices were made from this estimate; delete or void them first");
    // Voiding the part hands back its amount, and the estimate's display status returns to draft.
    ASSERT_EQ(call_checked("POST", "/api/invoices/" + id(part) + "/void").status, 200u);
    std::string full = call("GET", path(est)).body;
    EXPECT_NE(full.find(R"("display_status":"draft",)"), std::string::npos) << full;
    EXPECT_NE(full.find(R"("invoiced_cents":0,"remaining_cents":15000,)"), std::string::npos) << full;
    // The void invoice is still listed; the whole estimate can be invoiced at once again.
    EXPECT_NE(full.find(R"("status":"void")"), std::string::npos) << full;
    // The void part no longer counts, so "all" is accepted instead of being refused as it is after
    // a live part, and the memo is the whole-estimate form.
    ASSERT_EQ(invoice(est, R"({"mode":"all"})").status, 201u);
    int64_t whole = last_invoice();
    EXPECT_NE(invoice_row(whole).find("|Estimate Q-1|"), std::string::npos);
    expect_refused("DELETE", path(est), "", 409, "invoices were made from this estimate; delete or void them first");
    // Deleting the whole invoice also hands its amount back, after which the estimate can be
    // deleted.
    ASSERT_EQ(call_checked("DELETE", "/api/invoices/" + id(whole)).status, 200u);
    EXPECT_EQ(member(call("GET", path(est)).body, "remaining_cents"), "15000");
    test::Reply r = call_checked("DELETE", path(est));
    EXPECT_EQ(r.body, R"({"ok":true})");
    EXPECT_EQ(co.scalar("SELECT action||'|'||summary FROM audit_operations ORDER BY id DESC LIMIT 1"),
              "estimate.delete|Deleted estimate");
}

TEST_F(Estimates, EveryChangeUndoes) {
    // 82500 is 8.25 %.
    int64_t rate = tax_rate("State", 82500);
    std::string lines = line(services, 10000, 1000000, true, R"(,"description":"Design")") + "," +
                        line(goods, 20000, 250000, false, R"(,"description":"Paper")");
    // Each change goes through expect_undo_round_trip. The create here carries taxable and
    // non-taxable lines and a rate.
    expect_undo_round_trip("POST", "/api/estimates", body(lines, ",\"tax_rate_id\":" + id(rate)));
    int64_t est = hundred_and_fifty(",\"tax_rate_id\":" + id(rate), true);
    // This edit changes lines, number and expiry date in one request.
    expect_undo_round_trip("PUT", path(est),
                           body(cents_line(goods, 9000), R"(,"number":"Q-7","expiry_date":20260301)"));
    expect_undo_round_trip("POST", path(est, "/status"), R"({"status":"accepted"})");
    // scalar finds exactly one status audit row after the round trip, with the summary the status
    // route writes.
    EXPECT_EQ(co.scalar("SELECT summary FROM audit_operations WHERE action='estimate.status'"),
              "Marked estimate accepted");
    expect_undo_round_trip("DELETE", path(est));
    // "estimate.invoice" removes the invoice it made, its lines and the number it took.
    long long invoices = co.count("invoices");
    expect_undo_round_trip("POST", path(est, "/invoice"), R"({"mode":"percent","percentage":50})");
    // The count is unchanged, so the round trip left no invoice behind.
    EXPECT_EQ(co.count("invoices"), invoices);
    // A 1.00 part is made first, so the round trips below start from a partly invoiced estimate:
    // one clears the remaining 149.00 and one takes 7 cents.
    ASSERT_EQ(invoice(est, R"({"mode":"amount","amount_cents":100})").status, 201u);
    expect_undo_round_trip("POST", path(est, "/invoice"), R"({"mode":"remaining","issue_date":20260301})");
    expect_undo_round_trip("POST", path(est, "/invoice"), R"({"mode":"amount","amount_cents":7})");
}

}  // namespace
}  // namespace kesta

// The /api/products routes through the router on a real company file: every
// answer and refusal, uniqueness among active products, archiving, deletion
// of products in use, what each change records, and that each undoes exactly.

#include <gtest/gtest.h>

#include <string>

#include "support/route.h"
#include "support/test_db.h"
#include "support/undo_roundtrip.h"

namespace kesta {
namespace {

using test::call;
using test::call_checked;
using test::dump_rows;
using test::expect_undo_round_trip;

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += s;
    return out;
}

// Each test gets its own fixture instance, so the rows seeded in SetUp and the ids kept in sales,
// food and client belong to that test's co alone.
class ProductRoutesTest : public ::testing::Test {
protected:
    // Seeds one income account, one expense account and one customer. Food exists only so that a
    // real but non-income account can be refused, and client is the name every document made by
    // use_on points at.
    void SetUp() override {
        co.exec("INSERT INTO accounts(name,type) VALUES('Sales','income')");
        sales = co.last_id();
        co.exec("INSERT INTO accounts(name,type) VALUES('Food','expense')");
        food = co.last_id();
        co.exec("INSERT INTO names(name,type) VALUES('Client','customer')");
        client = co.last_id();
    }
    // Posts through call_checked and expects 201, then takes the largest product id as the new
    // one. That holds because ids only grow, which the delete test checks. COALESCE turns an empty
    // table into 0 rather than a failed conversion.
    int64_t create(const std::string& body) {
        test::Reply r = call_checked("POST", "/api/products", body);
        EXPECT_EQ(r.status, 201u) << body << " " << r.body;
        return std::stoll(co.scalar("SELECT COALESCE(MAX(id),0) FROM products"));
    }
    // For example, path(7, "/archive") gives "/api/products/7/archive", and path(7) gives
    // "/api/products/7".
    std::string path(int64_t id, const std::string& rest = "") { return "/api/products/" + std::to_string(id) + rest; }
    // The stored value is later spliced into expected JSON without quotes, so the response must
    // carry it in exactly that bare form.
    std::string created_at(int64_t id) { return co.scalar("SELECT created_at FROM products WHERE id=" + std::to_string(id)); }
    std::string archived_at(int64_t id) {
        // NULL comes back as the text null, so the result can go straight into expected JSON. Call
        // this only after any archive, since it reads the current row.
        return co.scalar("SELECT COALESCE(archived_at,'null') FROM products WHERE id=" + std::to_string(id));
    }
    // The product object as the routes write it.
    std::string json(int64_t id, const std::string& name, const std::string& sku, const std::string& description,
                     long long price, int64_t account, const std::string& account_name, int taxable, int in_use) {
        // Builds the exact expected body, key order included. Strings are not escaped, so names
        // passed here must not hold quotes or backslashes. Account 0 becomes null. archived_at and
        // created_at are read from the row, so the product must already exist.
        return "{\"id\":" + std::to_string(id) + ",\"name\":\"" + name + "\",\"sku\":\"" + sku +
               "\",\"description\":\"" + description + "\",\"unit_price_e4\":" + std::to_string(price) +
               ",\"income_account_id\":" + (account ? std::to_string(account) : "null") +
               ",\"income_account_name\":\"" + account_name + "\",\"taxable\":" + std::to_string(taxable) +
               ",\"archived_at\":" + archived_at(id) + ",\"created_at\":" + created_at(id) +
               ",\"in_use\":" + std::to_string(in_use) + "}";
    }
    void expect_refused(const char* method, const std::string& p, const std::string& body, unsigned status,
                        const std::string& message) {
        // The rows are snapshotted before the call, so a refusal must leave everything that
        // dump_rows captures untouched, as well as return the exact status and error body.
        std::string before = dump_rows();
        test::Reply r = call(method, p, body);
        EXPECT_EQ(r.status, status) << method << " " << p << " " << body;
        EXPECT_EQ(r.body, "{\"error\":\"" + message + "\"}") << method << " " << p << " " << body;
        EXPECT_EQ(dump_rows(), before) << method << " " << p << " " << body << " changed the file";
    }
    // The field changes of the latest operation: "field:old>new" in order.
    std::string last_changes() {
        // Renders each change of the newest operation as entity_id.field:old>new, joined by single
        // spaces. A SQL NULL prints as the word NULL, while an empty string prints as nothing,
        // e.g. "5.description:>NULL".
        return co.scalar("SELECT group_concat(x,' ') FROM (SELECT c.entity_id||'.'||c.field||':'||"
                         "COALESCE(c.old_value,'NULL')||'>'||COALESCE(c.new_value,'NULL') AS x FROM audit_changes c "
                         "JOIN audit_events e ON e.id=c.event_id WHERE e.audit_operation_id=(SELECT MAX(id) FROM "
                         "audit_operations) ORDER BY e.id,c.ordinal,c.id)");
    }
    std::string last_operation() {
        // Only the newest operation is read, so call this right after the request being checked.
        return co.scalar("SELECT action||'|'||summary||'|'||undo_version FROM audit_operations ORDER BY id DESC LIMIT 1");
    }
    void use_on(const char* lines_table, int64_t product) {
        // Puts the product on one line of a new document, using the sales account and the client.
        // The document numbers are fixed.
        const std::string p = std::to_string(product), a = std::to_string(sales), n = std::to_string(client);
        if (std::string(lines_table) == "invoice_lines") {
            co.exec("INSERT INTO invoices(number,name_id,issue_date) VALUES('1000'," + n + ",20240101)");
            co.exec("INSERT INTO invoice_lines(invoice_id,account_id,product_id) VALUES(" + std::to_string(co.last_id()) +
                    "," + a + "," + p + ")");
        } else if (std::string(lines_table) == "estimate_lines") {
            co.exec("INSERT INTO estimates(number,name_id,issue_date) VALUES('EST-1000'," + n + ",20240101)");
            co.exec("INSERT INTO estimate_lines(estimate_id,account_id,product_id) VALUES(" +
                    std::to_string(co.last_id()) + "," + a + "," + p + ")");
        } else {
            co.exec("INSERT INTO customer_credits(number,name_id,issue_date) VALUES('CM-1000'," + n + ",20240101)");
            co.exec("INSERT INTO credit_lines(credit_id,account_id,product_id) VALUES(" + std::to_string(co.last_id()) +
                    "," + a + "," + p + ")");
        }
    }
    test::Company co;
    int64_t sales = 0, food = 0, client = 0;
};

TEST_F(ProductRoutesTest, CreateTrimsStoresAndRecordsEveryField) {
    // The name's surrounding spaces and tab and the SKU's spaces are expected to be trimmed. The
    // description keeps its outer spaces, as the expected body below shows.
    test::Reply r = call_checked("POST", "/api/products",
                                 R"({"name":"  Widget \t","sku":" W-1 ","description":" Blue, large ","unit_price_e4":125000,)"
                                 R"("income_account_id":)" + std::to_string(sales) + R"(,"taxable":false})");
    int64_t id = std::stoll(co.scalar("SELECT MAX(id) FROM products"));
    EXPECT_EQ(r.status, 201u);
    EXPECT_EQ(r.body, json(id, "Widget", "W-1", " Blue, large ", 125000, sales, "Sales", 0, 0));
    EXPECT_EQ(last_operation(), "product.create|Created product Widget|1");
    const std::string i = std::to_string(id) + ".";
    // A create records exists 0>1 and then every field rising from NULL, archived_at included even
    // though it stays NULL. The description's trailing space is why two spaces follow it here.
    EXPECT_EQ(last_changes(), i + "exists:0>1 " + i + "name:NULL>Widget " + i + "sku:NULL>W-1 " + i +
                                  "description:NULL> Blue, large  " + i + "unit_price_e4:NULL>125000 " + i +
                                  "income_account_id:NULL>" + std::to_string(sales) + " " + i + "taxable:NULL>0 " + i +
                                  "archived_at:NULL>NULL " + i + "created_at:NULL>" + created_at(id));

    // Only a name is needed; income_account_id 0 means none.
    r = call_checked("POST", "/api/products", R"({"name":"Plain","income_account_id":0})");
    // With only a name given, SKU and description are empty strings, price is 0, taxable defaults
    // to 1, and income_account_id 0 comes back as null.
    EXPECT_EQ(r.body, json(id + 1, "Plain", "", "", 0, 0, "", 1, 0));
    EXPECT_EQ(call("GET", path(id + 1)).body, r.body);

    // taxable is given as true here but as 0 in the update test, so both a boolean and a number
    // are exercised.
    r = expect_undo_round_trip("POST", "/api/products", R"({"name":"Gadget","sku":"G","taxable":true})");
    EXPECT_EQ(r.status, 201u);
}

TEST_F(ProductRoutesTest, InputRefusalsInOrder) {
    // 201 copies of the two-byte sequence are 201 characters in 402 bytes. name_ok is 200
    // characters in 400 bytes, which only passes if characters rather than bytes are counted.
    const std::string long_name = repeat("\xC3\xA9", 201), name_ok = repeat("\xC3\xA9", 200);
    const std::string s = std::to_string(sales), f = std::to_string(food);
    // Most bodies break several rules at once, and only the first rule in checking order may be
    // reported. For example, an over-long name with an over-long SKU must report the name. The
    // order is: body, name, SKU, description, price, account form, account kind.
    struct {
        std::string body;
        const char* message;
    } cases[] = {
        {"", "request body required"},
        {R"({"name":")" + long_name + R"(","sku":")" + repeat("x", 65) + R"("})",
         "product names must be 200 characters or fewer"},
        {"{}", "product name is required"},
        {R"({"name":" \t\n "})", "product name is required"},
        {R"({"name":null,"sku":")" + repeat("x", 65) + R"("})", "product name is required"},
        {R"({"name":"A","sku":")" + repeat("x", 65) + R"(","description":")" + repeat("d", 256) + R"("})",
         "SKUs must be 64 characters or fewer"},
        {R"({"name":"A","description":")" + repeat("d", 256) + R"(","unit_price_e4":-1})",
         "descriptions must be 255 characters or fewer"},
        {R"({"name":"A","unit_price_e4":-1,"income_account_id":-1})", "unit_price_e4 must be non-negative and within range"},
        {R"({"name":"A","unit_price_e4":100000000000000})", "unit_price_e4 must be non-negative and within range"},
        {R"({"name":"A","unit_price_e4":12.5})", "unit_price_e4 must be non-negative and within range"},
        {R"({"name":"A","unit_price_e4":"ten"})", "unit_price_e4 must be non-negative and within range"},
        {R"({"name":"A","unit_price_e4":99999999999999999999999})", "unit_price_e4 must be non-negative and within range"},
        {R"({"name":"A","income_account_id":-1})", "income_account_id must be a valid income account"},
        {R"({"name":"A","income_account_id":"x"})", "income_account_id must be a valid income account"},
        {R"({"name":"A","income_account_id":)" + f + "}", "product default account must be an income account"},
        {R"({"name":"A","income_account_id":99999})", "product default account must be an income account"},
    };
    // Every case must also change nothing, whether it is a POST or a PUT. The same list is then
    // replayed as a PUT against a real product.
    for (auto& c : cases) expect_refused("POST", "/api/products", c.body, 400, c.message);
    int64_t id = create(R"({"name":"B"})");
    for (auto& c : cases) expect_refused("PUT", path(id), c.body, 400, c.message);
    // The limits themselves are accepted; characters are counted, not bytes.
    int64_t edge = create(R"({"name":")" + name_ok + R"(","sku":")" + repeat("\xE2\x82\xAC", 64) +
                          R"(","description":")" + repeat("d", 255) + R"(","unit_price_e4":99999999999999,)"
                          R"("income_account_id":)" + s + "}");
    EXPECT_EQ(co.scalar("SELECT length(name)||'|'||length(sku)||'|'||unit_price_e4 FROM products WHERE id=" +
                        std::to_string(edge)),
              "200|64|99999999999999");
}

TEST_F(ProductRoutesTest, ActiveNamesAndSkusAreUniqueIgnoringCase) {
    int64_t widget = create(R"({"name":"Widget","sku":"W-1"})");
    int64_t gadget = create(R"({"name":"Gadget"})");
    // Gadget also has no SKU, so this makes a second empty SKU that must be accepted.
    create(R"({"name":"Gizmo","sku":""})");  // empty SKUs never clash
    struct {
        const char* method;
        std::string path, body, message;
    } cases[] = {
        {"POST", "/api/products", R"({"name":"wIDGET"})", "a product with that name already exists"},
        {"POST", "/api/products", R"({"name":"Other","sku":" w-1 "})", "a product with that SKU already exists"},
        {"PUT", path(gadget), R"({"name":"WIDGET"})", "a product with that name already exists"},
        {"PUT", path(gadget), R"({"name":"Gadget","sku":"w-1"})", "a product with that SKU already exists"},
    };
    // The second case's " w-1 " is trimmed and compared without regard to case, so it clashes with
    // W-1.
    for (auto& c : cases) expect_refused(c.method, c.path, c.body, 409, c.message);
    // A product keeps its own name and SKU on edit.
    EXPECT_EQ(call_checked("PUT", path(widget), R"({"name":"widget","sku":"W-1"})").status, 200u);

    // An archived product blocks nothing, but the new one then blocks its restore.
    EXPECT_EQ(call_checked("POST", path(widget, "/archive")).status, 200u);
    // The archived Widget no longer holds the name, so a new one can take it.
    int64_t again = create(R"({"name":"Widget"})");
    expect_refused("POST", path(widget, "/unarchive"), "", 409, "an active product with that name already exists");
    // Renaming frees the name but takes W-1, which only the archived widget holds. The restore is
    // therefore refused again, now on the SKU.
    EXPECT_EQ(call_checked("PUT", path(again), R"({"name":"Widget 2","sku":"W-1"})").status, 200u);
    expect_refused("POST", path(widget, "/unarchive"), "", 409, "an active product with that SKU already exists");
    // While archived, an edit is not checked against active products.
    EXPECT_EQ(call_checked("PUT", path(widget), R"({"name":"Widget 2","sku":"W-1"})").status, 200u);
    // The archived widget and the active again now share name and SKU, since edits to an archived
    // product skip the check.
    EXPECT_EQ(co.count("products WHERE name='Widget 2'"), 2);
}

TEST_F(ProductRoutesTest, UpdateWritesAllFieldsAndRecordsOnlyWhatChanged) {
    int64_t id = create(R"({"name":"Widget","sku":"W","description":"d","unit_price_e4":5,"income_account_id":)" +
                        std::to_string(sales) + "}");
    // The PUT omits income_account_id and taxable. The expected body shows the account cleared to
    // null and taxable at 1, so a PUT replaces every field, and omitted ones fall back to their
    // create defaults.
    test::Reply r = call_checked("PUT", path(id), R"({"name":" Widget XL ","sku":"W","description":"d","unit_price_e4":7})");
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, json(id, "Widget XL", "W", "d", 7, 0, "", 1, 0));
    EXPECT_EQ(last_operation(), "product.update|Updated product Widget XL|1");
    const std::string i = std::to_string(id) + ".";
    // Only the fields whose values differ are recorded. sku and description were resent unchanged,
    // and taxable stayed 1, so none of them appear.
    EXPECT_EQ(last_changes(), i + "name:Widget>Widget XL " + i + "unit_price_e4:5>7 " + i + "income_account_id:" +
                                  std::to_string(sales) + ">NULL");

    // Writing the same values again answers the product and records nothing.
    long long ops = co.count("audit_operations");
    r = call_checked("PUT", path(id), R"({"name":"Widget XL","sku":"W","description":"d","unit_price_e4":7})");
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, json(id, "Widget XL", "W", "d", 7, 0, "", 1, 0));
    EXPECT_EQ(co.count("audit_operations"), ops);

    expect_undo_round_trip("PUT", path(id), R"({"name":"Renamed","sku":"","description":"new","unit_price_e4":1,)"
                                            R"("income_account_id":)" + std::to_string(sales) + R"(,"taxable":0})");
}

TEST_F(ProductRoutesTest, ArchiveAndRestore) {
    int64_t id = create(R"({"name":"Widget"})");
    test::Reply r = call_checked("POST", path(id, "/archive"));
    EXPECT_EQ(r.status, 200u);
    // json reads archived_at back from the row, so the expected body below already holds the new
    // stamp.
    EXPECT_NE(archived_at(id), "null");
    EXPECT_EQ(r.body, json(id, "Widget", "", "", 0, 0, "", 1, 0));
    EXPECT_EQ(last_operation(), "product.archive|Archived product|1");
    // The stamp is kept so that the restore's record can be checked against the same value.
    const std::string stamp = archived_at(id);
    EXPECT_EQ(last_changes(), std::to_string(id) + ".archived_at:NULL>" + stamp);

    // Archiving an archived product, or restoring an active one, changes and records nothing.
    std::string before = dump_rows();
    // A repeated archive must answer with the same body and leave every row as it was.
    EXPECT_EQ(call_checked("POST", path(id, "/archive")).body, r.body);
    EXPECT_EQ(dump_rows(), before);
    r = call_checked("POST", path(id, "/unarchive"));
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, json(id, "Widget", "", "", 0, 0, "", 1, 0));
    EXPECT_EQ(last_operation(), "product.unarchive|Restored product|1");
    EXPECT_EQ(last_changes(), std::to_string(id) + ".archived_at:" + stamp + ">NULL");
    before = dump_rows();
    EXPECT_EQ(call_checked("POST", path(id, "/unarchive")).body, r.body);
    EXPECT_EQ(dump_rows(), before);

    expect_undo_round_trip("POST", path(id, "/archive"));
    // The product is archived after this call whatever the round trip left behind, so the next
    // line restores an archived product.
    EXPECT_EQ(call_checked("POST", path(id, "/archive")).status, 200u);
    expect_undo_round_trip("POST", path(id, "/unarchive"));
}

TEST_F(ProductRoutesTest, ListingFiltersAndOrdersByNameIgnoringCase) {
    int64_t banana = create(R"({"name":"banana"})");
    int64_t apple = create(R"({"name":"Apple","income_account_id":)" + std::to_string(sales) + "}");
    int64_t cherry = create(R"({"name":"Cherry"})");
    int64_t old_apple = create(R"({"name":"apple pie"})");
    // The archived product is then renamed to apple, which clashes in case with the active Apple.
    // This is allowed only because it is archived.
    call_checked("POST", path(old_apple, "/archive"));
    call_checked("PUT", path(old_apple), R"({"name":"apple"})");
    // Cherry goes on an estimate line, so its expected in_use is 1.
    use_on("estimate_lines", cherry);
    const std::string a = json(apple, "Apple", "", "", 0, sales, "Sales", 1, 0), b = json(banana, "banana", "", "", 0, 0, "", 1, 0),
                      c = json(cherry, "Cherry", "", "", 0, 0, "", 1, 1), o = json(old_apple, "apple", "", "", 0, 0, "", 1, 0);
    struct {
        const char* query;
        std::string body;
    } cases[] = {
        {"", "[" + a + "," + b + "," + c + "]"},
        {"archived=0", "[" + a + "," + b + "," + c + "]"},
        {"archived=1", "[" + o + "]"},
        {"archived=true", "[" + o + "]"},
        {"archived=all", "[" + a + "," + o + "," + b + "," + c + "]"},
    };
    for (auto& q : cases) {
        test::Reply r = call("GET", "/api/products", "", q.query);
        EXPECT_EQ(r.status, 200u) << q.query;
        EXPECT_EQ(r.body, q.body) << q.query;
    }
}

TEST_F(ProductRoutesTest, ProductsInUseCannotBeDeleted) {
    // One product per kind of line, named after its table, so a failure message names the case.
    for (const char* lines : {"invoice_lines", "estimate_lines", "credit_lines"}) {
        int64_t id = create(std::string(R"({"name":")") + lines + "\"}");
        use_on(lines, id);
        // in_use is the last key, so its closing brace anchors the match.
        EXPECT_EQ(call("GET", path(id)).body.find("\"in_use\":1}") != std::string::npos, true) << lines;
        expect_refused("DELETE", path(id), "", 409,
                       "This product is used on invoices, estimates, or credit memos \xE2\x80\x94 archive it instead.");
        // Archiving is the way out.
        EXPECT_EQ(call_checked("POST", path(id, "/archive")).status, 200u) << lines;
    }
}

TEST_F(ProductRoutesTest, DeleteRecordsTheWholeRowAndIdsAreNeverReused) {
    int64_t keep = create(R"({"name":"Keep"})");
    int64_t gone = create(R"({"name":"Gone","sku":"G","unit_price_e4":10,"income_account_id":)" +
                          std::to_string(sales) + "}");
    // The global id is read before the row goes, so the deletion record can be matched to it
    // afterwards.
    std::string gid = co.scalar("SELECT global_id FROM products WHERE id=" + std::to_string(gone));
    std::string created = created_at(gone);
    test::Reply r = call_checked("DELETE", path(gone));
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, R"({"ok":true})");
    EXPECT_EQ(co.count("products WHERE id=" + std::to_string(gone)), 0);
    EXPECT_EQ(last_operation(), "product.delete|Deleted product|1");
    const std::string i = std::to_string(gone) + ".";
    // A delete records exists 1>0 and every field falling to NULL. The stored empty description
    // shows as nothing before the arrow.
    EXPECT_EQ(last_changes(), i + "exists:1>0 " + i + "name:Gone>NULL " + i + "sku:G>NULL " + i +
                                  "description:>NULL " + i + "unit_price_e4:10>NULL " + i + "income_account_id:" +
                                  std::to_string(sales) + ">NULL " + i + "taxable:1>NULL " + i + "archived_at:NULL>NULL " +
                                  i + "created_at:" + created + ">NULL");
    // Exactly one exists change to 0 carries the deleted row's global_id.
    EXPECT_EQ(co.count("audit_changes WHERE entity_id=" + std::to_string(gone) + " AND field='exists' AND "
                       "new_value='0' AND entity_global_id='" + gid + "'"),
              1);
    // The next product takes a fresh id, even though the deleted one was the largest.
    EXPECT_EQ(create(R"({"name":"Next"})"), gone + 1);
    EXPECT_GT(gone, keep);
    expect_undo_round_trip("DELETE", path(keep));
}

TEST_F(ProductRoutesTest, PathsMethodsAndMissingProducts) {
    int64_t id = create(R"({"name":"Widget"})");
    const std::string body = R"({"name":"X"})";
    struct {
        const char* method;
        std::string path;
        unsigned status;
        const char* message;
    } cases[] = {
        {"GET", "/api/products/abc", 404, "not found"},
        {"GET", "/api/products/0", 404, "not found"},
        {"GET", "/api/products/", 404, "not found"},
        {"GET", "/api/productsx", 404, "not found"},
        {"GET", path(id, "/x"), 404, "not found"},
        {"POST", path(id, "/archive/x"), 404, "not found"},
        {"PATCH", "/api/products", 405, "method not allowed"},
        {"POST", path(id), 405, "method not allowed"},
        {"GET", path(id, "/archive"), 405, "method not allowed"},
        {"DELETE", path(id, "/unarchive"), 405, "method not allowed"},
        {"GET", path(999), 404, "product not found"},
        {"PUT", path(999), 404, "product not found"},
        {"DELETE", path(999), 404, "product not found"},
        {"POST", path(999, "/archive"), 404, "product not found"},
        {"POST", path(999, "/unarchive"), 404, "product not found"},
    };
    for (auto& c : cases) expect_refused(c.method, c.path, body, c.status, c.message);
}

TEST_F(ProductRoutesTest, AFailedWriteRollsBackWithItsAudit) {
    int64_t id = create(R"({"name":"Widget"})");
    struct {
        const char* trigger;  // makes the write fail
        const char* method;
        std::string path, body;
        unsigned status;
        const char* message;
    } cases[] = {
        {"BEFORE INSERT ON products BEGIN SELECT RAISE(ABORT,'no'); END", "POST", "/api/products", R"({"name":"New"})",
         409, "could not create product"},
        {"BEFORE UPDATE ON products BEGIN SELECT RAISE(ABORT,'no'); END", "PUT", path(id), R"({"name":"New"})", 409,
         "could not update product"},
        {"BEFORE UPDATE ON products BEGIN SELECT RAISE(ABORT,'no'); END", "POST", path(id, "/archive"), "", 500,
         "could not archive product"},
        {"BEFORE DELETE ON products BEGIN SELECT RAISE(ABORT,'no'); END", "DELETE", path(id), "", 409,
         "could not delete product"},
        // A failure that is not a constraint is a 500.
        {"AFTER INSERT ON products BEGIN INSERT INTO no_such_table VALUES(1); END", "POST", "/api/products",
         R"({"name":"New"})", 500, "could not create product"},
    };
    for (auto& c : cases) {
        // The trigger is created for one case and dropped after it, so only one trigger is ever
        // active. expect_refused checks that the failed write left no rows, audit included.
        co.exec(std::string("CREATE TRIGGER fail_write ") + c.trigger);
        expect_refused(c.method, c.path, c.body, c.status, c.message);
        co.exec("DROP TRIGGER fail_write");
    }
    // This archives by direct SQL, with no route or audit involved. The product must be archived
    // first, since a restore of an active product changes nothing and would never reach the
    // failing update.
    co.exec("UPDATE products SET archived_at=1 WHERE id=" + std::to_string(id));
    co.exec("CREATE TRIGGER fail_write BEFORE UPDATE ON products BEGIN SELECT RAISE(ABORT,'no'); END");
    expect_refused("POST", path(id, "/unarchive"), "", 409, "could not restore product");
}

}  // namespace
}  // namespace kesta

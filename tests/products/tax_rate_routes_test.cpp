// The /api/tax-rates routes through the router on a real company file: every
// answer and refusal, the one company default, archiving, deletion of rates
// in use, what each change records, and that each undoes exactly.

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

// Each test gets a fresh fixture. It holds one customer name, helpers that post and read rates,
// and helpers that read the audit tables directly, so every expectation is checked against the
// stored rows as well as the reply.
class TaxRateRoutesTest : public ::testing::Test {
protected:
    // The customer gives later tests a name_id for invoices and a row whose default_tax_rate_id
    // can point at a rate.
    void SetUp() override {
        co.exec("INSERT INTO names(name,type) VALUES('Client','customer')");
        client = co.last_id();
    }
    // Creates a rate and returns the highest tax_rates id. That id is the new row only because ids
    // keep growing, which the delete test checks. COALESCE turns an empty table into 0, so a
    // refused create still leaves a number for stoll to parse.
    int64_t create(const std::string& body) {
        test::Reply r = call_checked("POST", "/api/tax-rates", body);
        EXPECT_EQ(r.status, 201u) << body << " " << r.body;
        return std::stoll(co.scalar("SELECT COALESCE(MAX(id),0) FROM tax_rates"));
    }
    // For example, path(7, "/archive") gives "/api/tax-rates/7/archive"; the suffix defaults to
    // empty.
    std::string path(int64_t id, const std::string& rest = "") { return "/api/tax-rates/" + std::to_string(id) + rest; }
    // Returns the column already written as a JSON value: the stored stamp, or the bare word null
    // when unset. json() can splice it in as is.
    std::string archived_at(int64_t id) {
        return co.scalar("SELECT COALESCE(archived_at,'null') FROM tax_rates WHERE id=" + std::to_string(id));
    }
    // The rate object as the routes write it.
    std::string json(int64_t id, const std::string& name, long long rate, bool is_default, bool in_use) {
        // archived_at and created_at are read from the row rather than passed in, because the
        // routes stamp them. The caller supplies only name, rate, default flag and in_use, in the
        // key order the routes emit.
        return "{\"id\":" + std::to_string(id) + ",\"name\":\"" + name + "\",\"rate_e4\":" + std::to_string(rate) +
               ",\"is_default\":" + (is_default ? "true" : "false") + ",\"archived_at\":" + archived_at(id) +
               ",\"created_at\":" + co.scalar("SELECT created_at FROM tax_rates WHERE id=" + std::to_string(id)) +
               ",\"in_use\":" + (in_use ? "true" : "false") + "}";
    }
    // A refusal must give this exact status and an {"error":message} body. It must also leave
    // dump_rows unchanged, which catches any partial write, including stray audit rows.
    void expect_refused(const char* method, const std::string& p, const std::string& body, unsigned status,
                        const std::string& message) {
        std::string before = dump_rows();
        test::Reply r = call(method, p, body);
        EXPECT_EQ(r.status, status) << method << " " << p << " " << body;
        EXPECT_EQ(r.body, "{\"error\":\"" + message + "\"}") << method << " " << p << " " << body;
        EXPECT_EQ(dump_rows(), before) << method << " " << p << " " << body << " changed the file";
    }
    // The field changes of the latest operation, "id.field:old>new", creation times left out.
    std::string last_changes() {
        // Lists every field change of the newest audit operation in event, ordinal, then id order.
        // This order makes a moved default show the old rate's 1>0 before the new rate's changes.
        // COALESCE writes absent values as NULL, so creating rate 3 reads "3.exists:0>1
        // 3.name:NULL>State ...".
        return co.scalar("SELECT group_concat(x,' ') FROM (SELECT c.entity_id||'.'||c.field||':'||"
                         "COALESCE(c.old_value,'NULL')||'>'||COALESCE(c.new_value,'NULL') AS x FROM audit_changes c "
                         "JOIN audit_events e ON e.id=c.event_id WHERE e.audit_operation_id=(SELECT MAX(id) FROM "
                         "audit_operations) AND c.field<>'created_at' ORDER BY e.id,c.ordinal,c.id)");
    }
    std::string last_operation() {
        // For example "tax_rate.create|Created tax rate|1": action, summary and undo_version
        // joined by bars.
        return co.scalar("SELECT action||'|'||summary||'|'||undo_version FROM audit_operations ORDER BY id DESC LIMIT 1");
    }
    // The comma-joined ids of every flagged rate. It is empty when none is flagged, so a second id
    // here would mean two defaults.
    std::string defaults() { return co.scalar("SELECT group_concat(id) FROM tax_rates WHERE is_default=1"); }
    test::Company co;
    int64_t client = 0;
};

TEST_F(TaxRateRoutesTest, CreateAndASecondDefaultMovesTheFlag) {
    // The name is sent with surrounding spaces and comes back as "State", so names are trimmed
    // before storing.
    test::Reply r = call_checked("POST", "/api/tax-rates", R"({"name":"  State  ","rate_e4":82500})");
    // create() is bypassed here so the reply itself can be inspected. MAX(id) then identifies the
    // row.
    int64_t state = std::stoll(co.scalar("SELECT MAX(id) FROM tax_rates"));
    EXPECT_EQ(r.status, 201u);
    EXPECT_EQ(r.body, json(state, "State", 82500, false, false));
    EXPECT_EQ(last_operation(), "tax_rate.create|Created tax rate|1");
    const std::string s = std::to_string(state) + ".";
    // A new rate records exists 0>1 and every field from NULL. An omitted is_default is stored and
    // recorded as 0, and archived_at is recorded even though it stays NULL.
    EXPECT_EQ(last_changes(), s + "exists:0>1 " + s + "name:NULL>State " + s + "rate_e4:NULL>82500 " + s +
                                  "is_default:NULL>0 " + s + "archived_at:NULL>NULL");

    // rate_e4 given as the string "10000" and is_default given as true are both accepted.
    int64_t city = create(R"({"name":"City","rate_e4":"10000","is_default":true})");
    EXPECT_EQ(defaults(), std::to_string(city));
    // is_default given as 1 works like true. County takes the flag from City, so exactly one id
    // remains in defaults().
    int64_t county = create(R"({"name":"County","rate_e4":0,"is_default":1})");
    EXPECT_EQ(defaults(), std::to_string(county));
    // The audit shows both rates: the old default losing its flag, the new one created.
    const std::string c = std::to_string(county) + ".";
    // One operation, two events: City losing its flag comes first, then County's creation fields.
    EXPECT_EQ(last_changes(), std::to_string(city) + ".is_default:1>0 " + c + "exists:0>1 " + c + "name:NULL>County " +
                                  c + "rate_e4:NULL>0 " + c + "is_default:NULL>1 " + c + "archived_at:NULL>NULL");
    // 1000000 is the top of the allowed range. After the round trip County holds the flag again,
    // so the undo removed Metro and also restored the earlier default.
    r = expect_undo_round_trip("POST", "/api/tax-rates", R"({"name":"Metro","rate_e4":1000000,"is_default":true})");
    EXPECT_EQ(r.status, 201u);
    EXPECT_EQ(defaults(), std::to_string(county));
}

TEST_F(TaxRateRoutesTest, InputRefusalsInOrder) {
    // One character over the 120 limit.
    const std::string long_name = std::string(121, 'n');
    // Several bodies break more than one rule, so the expected message shows which check runs
    // first. The first case has both a long name and rate -1 yet reports the length. A blank or
    // missing name is reported before a bad rate, and null, negative, too large, fractional and
    // non-numeric rates share one message.
    struct {
        std::string body;
        const char* message;
    } cases[] = {
        {R"({"name":")" + long_name + R"(","rate_e4":-1})", "tax rate names must be 120 characters or fewer"},
        {"", "tax rate name required"},
        {R"({"rate_e4":-1})", "tax rate name required"},
        {R"({"name":"   ","rate_e4":-1})", "tax rate name required"},
        {R"({"name":"A"})", "rate_e4 must be between 0 and 1000000 (0% to 100%)"},
        {R"({"name":"A","rate_e4":null})", "rate_e4 must be between 0 and 1000000 (0% to 100%)"},
        {R"({"name":"A","rate_e4":-1})", "rate_e4 must be between 0 and 1000000 (0% to 100%)"},
        {R"({"name":"A","rate_e4":1000001})", "rate_e4 must be between 0 and 1000000 (0% to 100%)"},
        {R"({"name":"A","rate_e4":82.5})", "rate_e4 must be between 0 and 1000000 (0% to 100%)"},
        {R"({"name":"A","rate_e4":"eight"})", "rate_e4 must be between 0 and 1000000 (0% to 100%)"},
    };
    // The same table is replayed against PUT on an existing rate, so updates validate the same way
    // and in the same order.
    for (auto& c : cases) expect_refused("POST", "/api/tax-rates", c.body, 400, c.message);
    // A 120-character name and rate 1000000 are accepted, so both limits are inclusive.
    int64_t id = create(R"({"name":")" + std::string(120, 'x') + R"(","rate_e4":1000000})");
    for (auto& c : cases) expect_refused("PUT", path(id), c.body, 400, c.message);
    // A name of 120 characters counts characters, not bytes.
    std::string euros;
    // Each appended escape sequence is one three-byte UTF-8 character, giving 360 bytes but 120
    // characters.
    for (int i = 0; i < 120; i++) euros += "\xE2\x82\xAC";
    int64_t wide = create(R"({"name":")" + euros + R"(","rate_e4":0})");
    // SQLite's length() on text counts characters, so 120 shows the name was accepted and stored
    // whole.
    EXPECT_EQ(co.scalar("SELECT length(name) FROM tax_rates WHERE id=" + std::to_string(wide)), "120");
}

TEST_F(TaxRateRoutesTest, ActiveNamesAreUniqueIgnoringCase) {
    int64_t state = create(R"({"name":"State","rate_e4":1})");
    int64_t city = create(R"({"name":"City","rate_e4":2})");
    const char* clash = "an active tax rate with that name already exists";
    // "sTATE" clashes with the active "State", so the comparison ignores case. The refusal is 409,
    // not 400.
    expect_refused("POST", "/api/tax-rates", R"({"name":"sTATE","rate_e4":3})", 409, clash);
    // Renaming another rate into the clash is refused the same way.
    expect_refused("PUT", path(city), R"({"name":"STATE","rate_e4":2})", 409, clash);
    // A rate may recase its own name; it is not compared with itself.
    EXPECT_EQ(call_checked("PUT", path(state), R"({"name":"state","rate_e4":1})").status, 200u);
    // An archived rate blocks nothing, but the new one then blocks its restore.
    EXPECT_EQ(call_checked("POST", path(state, "/archive")).status, 200u);
    // The archived State no longer reserves its name, so a new active State is created.
    int64_t again = create(R"({"name":"State","rate_e4":4})");
    // Restoring the archived rate would give two active rates named State, so unarchive is refused
    // with the same clash message and nothing changes.
    expect_refused("POST", path(state, "/unarchive"), "", 409, clash);
    // While archived, an edit is not checked against active rates.
    EXPECT_EQ(call_checked("PUT", path(state), R"({"name":"CITY","rate_e4":1})").status, 200u);
    // Confirms the new rate got a higher id than both earlier ones.
    EXPECT_GT(again, city);
}

TEST_F(TaxRateRoutesTest, UpdateKeepsMovesOrClearsTheDefault) {
    int64_t state = create(R"({"name":"State","rate_e4":60000,"is_default":true})");
    int64_t city = create(R"({"name":"City","rate_e4":20000})");
    // The invoice copies State's name and value and references it by id. That reference is what
    // makes in_use true for State below.
    co.exec("INSERT INTO invoices(number,name_id,issue_date,tax_rate_id,tax_rate_name,tax_rate_e4) VALUES('1000'," +
            std::to_string(client) + ",20240101," + std::to_string(state) + ",'State',60000)");

    // Absent keeps the flag; documents keep the name and value they copied.
    test::Reply r = call_checked("PUT", path(state), R"({"name":"State tax","rate_e4":62500})");
    EXPECT_EQ(r.status, 200u);
    // is_default stays true because the body left it out, and in_use is true because of the
    // invoice.
    EXPECT_EQ(r.body, json(state, "State tax", 62500, true, true));
    EXPECT_EQ(last_operation(), "tax_rate.update|Updated tax rate|1");
    const std::string s = std::to_string(state) + ".";
    // Only the fields that changed are recorded; is_default and archived_at add nothing.
    EXPECT_EQ(last_changes(), s + "name:State>State tax " + s + "rate_e4:60000>62500");
    // The invoice keeps the copied "State" and 60000 after the rate is renamed and repriced.
    EXPECT_EQ(co.scalar("SELECT tax_rate_name||'|'||tax_rate_e4 FROM invoices"), "State|60000");

    // True on another rate moves it, recorded on both.
    r = call_checked("PUT", path(city), R"({"name":"City","rate_e4":20000,"is_default":true})");
    EXPECT_EQ(r.body, json(city, "City", 20000, true, false));
    // Both rates appear in one operation, State's 1>0 before City's 0>1.
    EXPECT_EQ(last_changes(), s + "is_default:1>0 " + std::to_string(city) + ".is_default:0>1");
    EXPECT_EQ(defaults(), std::to_string(city));
    // Moving the flag back to State, and with it a rate change, undoes to the state before the
    // call.
    expect_undo_round_trip("PUT", path(state), R"({"name":"State","rate_e4":1,"is_default":true})");
    // is_default false clears City's flag, and that change also undoes exactly.
    expect_undo_round_trip("PUT", path(city), R"({"name":"City","rate_e4":20000,"is_default":false})");

    // An archived rate can be edited but never made the default.
    EXPECT_EQ(call_checked("POST", path(state, "/archive")).status, 200u);
    // Archived State accepts edits but not the default flag. The 400 leaves City as the only
    // default.
    expect_refused("PUT", path(state), R"({"name":"State","rate_e4":1,"is_default":true})", 400,
                   "an archived tax rate cannot be set as default");
    r = call_checked("PUT", path(state), R"({"name":"Old state","rate_e4":1})");
    // The rename succeeds and is_default is still false. in_use stays true from the invoice even
    // though State is archived.
    EXPECT_EQ(r.body, json(state, "Old state", 1, false, true));
    EXPECT_EQ(defaults(), std::to_string(city));
}

TEST_F(TaxRateRoutesTest, ArchivingTheDefaultLeavesNoneAndRestoringKeepsItOrdinary) {
    int64_t state = create(R"({"name":"State","rate_e4":1,"is_default":true})");
    // Archiving the current default is allowed.
    test::Reply r = call_checked("POST", path(state, "/archive"));
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, json(state, "State", 1, false, false));
    // Archiving clears the flag and no other rate receives it, so the file has no default at all.
    EXPECT_EQ(defaults(), "");
    EXPECT_EQ(last_operation(), "tax_rate.archive|Archived tax rate|1");
    const std::string s = std::to_string(state) + ".", stamp = archived_at(state);
    // Recorded in order: the flag 1>0, then archived_at from NULL to the stamp read back from the
    // row.
    EXPECT_EQ(last_changes(), s + "is_default:1>0 " + s + "archived_at:NULL>" + stamp);
    std::string before = dump_rows();
    // A second archive answers with the same body and writes nothing, not even an audit operation.
    EXPECT_EQ(call_checked("POST", path(state, "/archive")).body, r.body);
    EXPECT_EQ(dump_rows(), before);

    r = call_checked("POST", path(state, "/unarchive"));
    // Restoring does not bring the default flag back.
    EXPECT_EQ(r.body, json(state, "State", 1, false, false));
    EXPECT_EQ(last_operation(), "tax_rate.unarchive|Restored tax rate|1");
    // Only archived_at is recorded, from the old stamp back to NULL.
    EXPECT_EQ(last_changes(), s + "archived_at:" + stamp + ">NULL");
    before = dump_rows();
    // A second unarchive is likewise a no-op with the same answer.
    EXPECT_EQ(call_checked("POST", path(state, "/unarchive")).body, r.body);
    EXPECT_EQ(dump_rows(), before);

    // State is made default again so the next round trip covers archiving a default, with its flag
    // clear.
    EXPECT_EQ(call_checked("PUT", path(state), R"({"name":"State","rate_e4":1,"is_default":true})").status, 200u);
    expect_undo_round_trip("POST", path(state, "/archive"));
    EXPECT_EQ(call_checked("POST", path(state, "/archive")).status, 200u);
    // The rate is archived for real first, so the unarchive round trip has something to restore.
    expect_undo_round_trip("POST", path(state, "/unarchive"));
}

TEST_F(TaxRateRoutesTest, ListingFiltersAndPutsTheDefaultFirst) {
    int64_t b = create(R"({"name":"beta","rate_e4":2})");
    int64_t a = create(R"({"name":"Alpha","rate_e4":1})");
    int64_t z = create(R"({"name":"zeta","rate_e4":3,"is_default":true})");
    int64_t old = create(R"({"name":"aardvark","rate_e4":4})");
    call_checked("POST", path(old, "/archive"));
    // Every name now defaults to beta, which makes beta in use even though no document references
    // it.
    co.exec("UPDATE names SET default_tax_rate_id=" + std::to_string(b));
    const std::string jb = json(b, "beta", 2, false, true), ja = json(a, "Alpha", 1, false, false),
                      jz = json(z, "zeta", 3, true, false), jo = json(old, "aardvark", 4, false, false);
    // The default comes first, then names sorted ignoring case (Alpha before beta). "archived=1"
    // lists only archived rates and "all" merges both, with aardvark sorting ahead of Alpha.
    // "archived=true" is answered like no filter.
    struct {
        const char* query;
        std::string body;
    } cases[] = {
        {"", "[" + jz + "," + ja + "," + jb + "]"},
        {"archived=1", "[" + jo + "]"},
        {"archived=true", "[" + jz + "," + ja + "," + jb + "]"},
        {"archived=all", "[" + jz + "," + jo + "," + ja + "," + jb + "]"},
    };
    for (auto& q : cases) {
        // The query string is passed apart from the path.
        test::Reply r = call("GET", "/api/tax-rates", "", q.query);
        EXPECT_EQ(r.status, 200u) << q.query;
        EXPECT_EQ(r.body, q.body) << q.query;
    }
    // One rate, as the payee screen reads it, archived or not.
    EXPECT_EQ(call("GET", path(b)).body, jb);
    EXPECT_EQ(call("GET", path(old)).body, jo);
}

TEST_F(TaxRateRoutesTest, RatesInUseCannotBeDeletedEvenByDeletedDocuments) {
    const std::string n = std::to_string(client);
    // Each statement references the new rate through its % placeholder. The invoice carries a
    // deleted_at, yet its reference still counts as a use.
    const std::string uses[] = {
        "INSERT INTO invoices(number,name_id,issue_date,deleted_at,tax_rate_id) VALUES('1000'," + n + ",20240101,5,%)",
        "INSERT INTO estimates(number,name_id,issue_date,tax_rate_id) VALUES('EST-1000'," + n + ",20240101,%)",
        "INSERT INTO customer_credits(number,name_id,issue_date,tax_rate_id) VALUES('CM-1000'," + n + ",20240101,%)",
        "UPDATE names SET default_tax_rate_id=% WHERE id=" + n,
    };
    for (const std::string& use : uses) {
        // Names R0, R1, and so on come from the row count, so each new rate avoids the active-name
        // clash.
        int64_t id = create(R"({"name":"R)" + std::to_string(co.count("tax_rates")) + R"(","rate_e4":5})");
        std::string sql = use;
        // Only the first % is replaced; each statement holds exactly one.
        sql.replace(sql.find('%'), 1, std::to_string(id));
        co.exec(sql);
        // Deleting is refused with 409 and the file is left untouched, whatever kind of row holds
        // the reference.
        expect_refused("DELETE", path(id), "", 409, "this tax rate is in use by a customer or document; archive it instead");
        // Archiving remains possible for a rate in use.
        EXPECT_EQ(call_checked("POST", path(id, "/archive")).status, 200u) << use;
        co.exec("UPDATE names SET default_tax_rate_id=NULL");
    }
}

TEST_F(TaxRateRoutesTest, DeleteRecordsTheWholeRowAndIdsAreNeverReused) {
    int64_t keep = create(R"({"name":"Keep","rate_e4":1})");
    // A default rate can be deleted when nothing uses it.
    int64_t gone = create(R"({"name":"Gone","rate_e4":2,"is_default":true})");
    test::Reply r = call_checked("DELETE", path(gone));
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, R"({"ok":true})");
    EXPECT_EQ(last_operation(), "tax_rate.delete|Deleted tax rate|1");
    const std::string g = std::to_string(gone) + ".";
    // Deletion records the whole row going away: exists 1>0 and each field to NULL, including
    // archived_at though it was already NULL.
    EXPECT_EQ(last_changes(),
              g + "exists:1>0 " + g + "name:Gone>NULL " + g + "rate_e4:2>NULL " + g + "is_default:1>NULL " + g +
                  "archived_at:NULL>NULL");
    // The next rate gets gone+1, not gone's id, so deleted ids are never handed out again.
    EXPECT_EQ(create(R"({"name":"Next","rate_e4":3})"), gone + 1);
    // Deleting Keep undoes back to the exact earlier rows.
    expect_undo_round_trip("DELETE", path(keep));
}

TEST_F(TaxRateRoutesTest, PathsMethodsAndMissingRates) {
    int64_t id = create(R"({"name":"State","rate_e4":1})");
    const std::string body = R"({"name":"X","rate_e4":1})";
    // Malformed ids, a trailing slash, a longer prefix and unknown suffixes get the generic "not
    // found". A known path with a wrong method gets 405. A well-formed id with no row gets "tax
    // rate not found". Every case sends the same body, even GET.
    struct {
        const char* method;
        std::string path;
        unsigned status;
        const char* message;
    } cases[] = {
        {"GET", "/api/tax-rates/abc", 404, "not found"},
        {"GET", "/api/tax-rates/", 404, "not found"},
        {"GET", "/api/tax-ratesx", 404, "not found"},
        {"GET", path(id, "/default"), 404, "not found"},
        {"PATCH", "/api/tax-rates", 405, "method not allowed"},
        {"POST", path(id), 405, "method not allowed"},
        {"GET", path(id, "/unarchive"), 405, "method not allowed"},
        {"GET", path(999), 404, "tax rate not found"},
        {"PUT", path(999), 404, "tax rate not found"},
        {"DELETE", path(999), 404, "tax rate not found"},
        {"POST", path(999, "/archive"), 404, "tax rate not found"},
        {"POST", path(999, "/unarchive"), 404, "tax rate not found"},
    };
    // Each case must also leave the file unchanged.
    for (auto& c : cases) expect_refused(c.method, c.path, body, c.status, c.message);
}

TEST_F(TaxRateRoutesTest, AFailedWriteRollsBackWithItsAudit) {
    int64_t id = create(R"({"name":"State","rate_e4":1,"is_default":true})");
    const std::string p = path(id);
    // Each case installs a trigger that aborts one kind of write. The first aborts while clearing
    // the current default, because the fixture rate is the default. An abort before an insert or
    // update on PUT comes back as a 409 conflict, while a failure inside an after-insert trigger,
    // an archive or a delete gives a 500 with its own message.
    struct {
        const char* trigger;  // makes a write fail
        const char* method;
        std::string path, body;
        unsigned status;
        const char* message;
    } cases[] = {
        {"BEFORE UPDATE OF is_default ON tax_rates BEGIN SELECT RAISE(ABORT,'no'); END", "POST", "/api/tax-rates",
         R"({"name":"City","rate_e4":2,"is_default":true})", 500, "failed to clear previous default tax rate"},
        {"BEFORE INSERT ON tax_rates BEGIN SELECT RAISE(ABORT,'no'); END", "POST", "/api/tax-rates",
         R"({"name":"City","rate_e4":2})", 409, "tax rate conflicts with existing data"},
        {"AFTER INSERT ON tax_rates BEGIN INSERT INTO no_such_table VALUES(1); END", "POST", "/api/tax-rates",
         R"({"name":"City","rate_e4":2})", 500, "failed to create tax rate"},
        {"BEFORE UPDATE ON tax_rates BEGIN SELECT RAISE(ABORT,'no'); END", "PUT", p, R"({"name":"City","rate_e4":2})",
         409, "tax rate conflicts with existing data"},
        {"BEFORE UPDATE ON tax_rates BEGIN SELECT RAISE(ABORT,'no'); END", "POST", path(id, "/archive"), "", 500,
         "failed to archive tax rate"},
        {"BEFORE DELETE ON tax_rates BEGIN SELECT RAISE(ABORT,'no'); END", "DELETE", p, "", 500,
         "failed to delete tax rate"},
    };
    for (auto& c : cases) {
        // Every case reuses the trigger name fail_write, so the drop below must run before the
        // next case can create it.
        co.exec(std::string("CREATE TRIGGER fail_write ") + c.trigger);
        // expect_refused's row comparison shows the route's writes and its audit rows were rolled
        // back together.
        expect_refused(c.method, c.path, c.body, c.status, c.message);
        co.exec("DROP TRIGGER fail_write");
    }
    // The rate is archived by direct SQL, outside the routes and the audit, so that unarchive has
    // an update to attempt. The trigger then makes that update fail.
    co.exec("UPDATE tax_rates SET archived_at=1,is_default=0 WHERE id=" + std::to_string(id));
    co.exec("CREATE TRIGGER fail_write BEFORE UPDATE ON tax_rates BEGIN SELECT RAISE(ABORT,'no'); END");
    expect_refused("POST", path(id, "/unarchive"), "", 500, "failed to restore tax rate");
}

}  // namespace
}  // namespace kesta

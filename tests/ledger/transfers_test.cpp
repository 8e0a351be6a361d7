// Transfers through the router: linking, unlinking, removing and editing
// transfers, and the candidates for a link.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/company_seed.h"
#include "db/system_accounts.h"
#include "support/route.h"
#include "support/test_db.h"
#include "support/undo_roundtrip.h"

namespace kesta {
namespace {

using test::call;
using test::call_checked;
using test::dump_rows;
using test::expect_undo_round_trip;

// Fixture for the transfer routes. Gtest builds a new fixture for each test, so co_ is constructed
// anew every time. SetUp makes five accounts and looks up the two uncategorized system accounts.
// The helpers create rows through the routes and read them back as plain strings for comparison.
class TransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_bookkeeping(false);
        // Ids are held as strings because every use pastes them into SQL or JSON text.
        checking_ = account("Checking", "asset");
        savings_ = account("Savings", "asset");
        card_ = account("Card", "liability");
        food_ = account("Food", "expense");
        salary_ = account("Salary", "income");
        // ue_ and ui_ are the accounts that unlink, delete and remove-transfer use to balance a
        // side. The expected shapes in the tests compare against these ids.
        ue_ = id(uncat_expense_id());
        ui_ = id(uncat_income_id());
    }
    std::string account(const std::string& name, const char* type) {
        // The name and type are spliced straight into the SQL text, so callers pass plain names
        // without quotes.
        co_.exec("INSERT INTO accounts(name,type) VALUES('" + name + "','" + type + "')");
        return id(co_.last_id());
    }
    static std::string id(int64_t v) { return std::to_string(v); }
    // A transaction through the create route: the staging split on `account`
    // with `cents`, the category split on `category` (uncategorized when empty).
    std::string create(int64_t date, int64_t cents, const std::string& account, const std::string& category = "",
                       bool is_transfer = false) {
        // tx_type follows the sign of cents: -500 gives "expense", while 0 or more gives "income".
        // The category key is only sent when a category is given, and is_transfer only when it is
        // true.
        std::string body = R"({"date":)" + id(date) + R"(,"amount_cents":)" + id(cents) + R"(,"account_id":)" + account +
                           R"(,"tx_type":")" + (cents < 0 ? "expense" : "income") + "\"" +
                           (category.empty() ? "" : R"(,"category_account_id":)" + category) +
                           (is_transfer ? R"(,"is_transfer":true)" : "") + "}";
        // A create is expected to answer 201. On any other status the request body and reply are
        // printed to help find the failing call.
        test::Reply r = call_checked("POST", "/api/transactions", body);
        EXPECT_EQ(r.status, 201u) << body << " " << r.body;
        // The new id is read as MAX(id) rather than from the reply, so ids are expected to grow
        // with each insert.
        return co_.scalar("SELECT MAX(id) FROM transactions");
    }
    // "account:amount" of each split, by id, then the type and the partner.
    std::string shape(const std::string& tx) {
        // Example: a transaction with checking split id 3 at -500 and an uncategorized split at
        // +500, type expense and no partner, reads "3:-500 7:500 expense/-". COALESCE turns a NULL
        // transfer_id into '-'.
        return co_.scalar("SELECT group_concat(account_id||':'||amount_cents,' ') FROM (SELECT * FROM splits WHERE "
                          "tx_id=" + tx + " ORDER BY id)") +
               " " + co_.scalar("SELECT tx_type||'/'||COALESCE(transfer_id,'-') FROM transactions WHERE id=" + tx);
    }
    // Only the reply body is returned; callers compare it with {"ok":true} or ignore it.
    std::string link(const std::string& a, const std::string& b) {
        return call_checked("POST", "/api/transfers", R"({"tx_id_a":)" + a + R"(,"tx_id_b":)" + b + "}").body;
    }
    void expect_refused(const char* method, const std::string& path, const std::string& body, unsigned status,
                        const std::string& message, const char* query = "") {
        // Every row is snapshotted before the call. Comparing the snapshot afterwards proves a
        // refused request wrote nothing.
        std::string before = dump_rows();
        test::Reply r = call(method, path, body, query);
        EXPECT_EQ(r.status, status) << method << " " << path << " " << body;
        // The error body must match exactly: one "error" key holding the message.
        EXPECT_EQ(r.body, R"({"error":")" + message + "\"}") << method << " " << path << " " << body;
        EXPECT_EQ(dump_rows(), before) << method << " " << path << " " << body << " changed the file";
    }
    // A reconciliation of the account stamping the split (balanced on it); returns its id.
    std::string reconcile(const std::string& account, const std::string& split, int64_t statement_date = 20260331) {
        // The statement balance is the account's latest reconciliation balance (latest
        // statement_date, then highest id), or 0 if there is none, plus the split's amount.
        // Example: with no earlier reconciliation, a split of -500 gives -500, so the
        // reconciliation balances on that split alone.
        co_.exec("INSERT INTO reconciliations(account_id,statement_date,statement_balance_cents,created_at) SELECT " +
                 account + "," + id(statement_date) + ",COALESCE((SELECT statement_balance_cents FROM reconciliations "
                 "WHERE account_id=" + account + " ORDER BY statement_date DESC,id DESC LIMIT 1),0)+amount_cents,"
                 "1700000000 FROM splits WHERE id=" + split);
        std::string rec = id(co_.last_id());
        // Stamping the split as cleared and tied to the reconciliation is what the guarded routes
        // must then detect and amend.
        co_.exec("UPDATE splits SET cleared=1, reconciliation_id=" + rec + " WHERE id=" + split);
        return rec;
    }
    // MIN(id) picks the earliest split on that account when the transaction has several. It yields
    // an empty string when there is none.
    std::string split_of(const std::string& tx, const std::string& account) {
        return co_.scalar("SELECT MIN(id) FROM splits WHERE tx_id=" + tx + " AND account_id=" + account);
    }
    // The newest audit operation by id is the one written by the most recent route call.
    std::string last_action() { return co_.scalar("SELECT action FROM audit_operations ORDER BY id DESC LIMIT 1"); }

    test::Company co_;
    std::string checking_, savings_, card_, food_, salary_, ue_, ui_;
};

// Linking two single-split entries removes their uncategorized splits. Each side is left with only
// its money split, the transfer type and the other's id as partner.
TEST_F(TransferTest, LinkLeavesEachSideWithItsMoneySplit) {
    std::string out = create(20260105, -500, checking_);
    std::string in = create(20260106, 500, savings_);
    EXPECT_EQ(link(out, in), R"({"ok":true})");
    EXPECT_EQ(shape(out), checking_ + ":-500 transfer/" + in);
    EXPECT_EQ(shape(in), savings_ + ":500 transfer/" + out);
    // Peer pointers cross: out's splits have the lower ids, so out's money split comes first and
    // holds in's savings split id. It is followed by in's split holding out's checking split id.
    // group_concat skips NULL peers.
    EXPECT_EQ(co_.scalar("SELECT group_concat(transfer_peer_split_id) FROM (SELECT transfer_peer_split_id FROM splits "
                         "WHERE tx_id IN (" + out + "," + in + ") ORDER BY id)"),
              split_of(in, savings_) + "," + split_of(out, checking_));
    EXPECT_EQ(last_action(), "transfer.link");
    // The link is recorded as one operation with undo_version 1.
    EXPECT_EQ(co_.scalar("SELECT summary||'/'||undo_version FROM audit_operations ORDER BY id DESC LIMIT 1"),
              "Linked transfer/1");

    // A side that keeps a real category split keeps its type, and unlinking a
    // side that still balances leaves its type as it was.
    std::string fee = create(20260107, -700, checking_, food_);
    // Both sides here carry a real category (food, salary), unlike the uncategorized sides above.
    std::string pay = create(20260108, 700, card_, salary_);
    EXPECT_EQ(link(fee, pay), R"({"ok":true})");
    EXPECT_EQ(shape(fee), checking_ + ":-700 " + food_ + ":700 expense/" + pay);
    // Unlinking goes by either side's id; here it is fee's.
    EXPECT_EQ(call_checked("DELETE", "/api/transfers/" + fee).body, R"({"ok":true})");
    EXPECT_EQ(shape(fee), checking_ + ":-700 " + food_ + ":700 expense/-");
    // Neither side gains an uncategorized split, because each still balances on its own category.
    EXPECT_EQ(shape(pay), card_ + ":700 " + salary_ + ":-700 income/-");

    // A transfer split inside one side goes as well.
    std::string inner = create(20260110, -300, checking_, savings_, true);
    // inner holds a checking split of -300 and a savings transfer split of +300. The arrival is
    // the matching +300 on savings.
    std::string arrival = create(20260110, 300, savings_);
    EXPECT_EQ(link(inner, arrival), R"({"ok":true})");
    // After the link, the savings transfer split is gone, and inner's own checking split is the
    // one peered with the arrival.
    EXPECT_EQ(shape(inner), checking_ + ":-300 transfer/" + arrival);
}

// Each refusal goes through expect_refused, which also checks that no row changed.
TEST_F(TransferTest, LinkRefusals) {
    std::string out = create(20260105, -500, checking_);
    std::string in = create(20260106, 400, savings_);
    // This pair is linked first so that linked_b can trigger the "already linked" refusal.
    // linked_a is reused below for the 405 on the item path.
    std::string linked_a = create(20260105, -100, checking_), linked_b = create(20260105, 100, savings_);
    link(linked_a, linked_b);
    std::string deleted = create(20260105, 500, savings_);
    // The deleted row stays readable in the table (shape reads deleted transactions in another
    // test), yet routes answer 404 for it.
    call_checked("DELETE", "/api/transactions/" + deleted);
    std::string invoice_payment = create(20260105, 500, savings_);
    // Setting tx_type to 'payment' directly marks it as invoice-posted, which the routes refuse
    // with 409.
    co_.exec("UPDATE transactions SET tx_type='payment' WHERE id=" + invoice_payment);
    // Food and salary are expense and income accounts, so no split sits on an asset or liability.
    std::string no_money = create(20260105, 500, food_, salary_);
    auto body = [](const std::string& a, const std::string& b) {
        return R"({"tx_id_a":)" + a + R"(,"tx_id_b":)" + b + "}";
    };
    struct {
        std::string body;
        unsigned status;
        std::string message;
    } cases[] = {
        {"{}", 400, "tx_id_a and tx_id_b required"},
        {R"({"tx_id_a":)" + out + "}", 400, "tx_id_a and tx_id_b required"},
        {body(out, out), 400, "cannot link transaction to itself"},
        {body(out, "99999"), 404, "transaction not found"},
        {body(deleted, out), 404, "transaction not found"},
        {body(out, invoice_payment), 409, "posted from an invoice — change it from the Invoices tab"},
        {body(no_money, out), 400, "no asset/liability split found"},
        {body(out, linked_b), 409, "One of these transactions is already linked. Unlink it first."},
        // -500 against +400.
        {body(out, in), 400, "These amounts don't match, so they can't be linked as a transfer."},
    };
    // The cases run in order against the same rows, which is possible because none of them may
    // write anything.
    for (auto& c : cases) expect_refused("POST", "/api/transfers", c.body, c.status, c.message);
    // Only POST is accepted on the collection path.
    for (const char* method : {"GET", "PUT", "PATCH"})
        expect_refused(method, "/api/transfers", "", 405, "method not allowed");
    // On the item path only DELETE is accepted.
    expect_refused("POST", "/api/transfers/" + linked_a, "", 405, "method not allowed");
}

TEST_F(TransferTest, UnlinkBalancesEachSideOnUncategorized) {
    std::string out = create(20260105, -500, checking_);
    std::string in = create(20260106, 500, savings_);
    link(out, in);
    // Unlinking from in clears both sides; the partner is found through the link.
    EXPECT_EQ(call_checked("DELETE", "/api/transfers/" + in).body, R"({"ok":true})");
    // Out sent money, so it balances on the uncategorized expense account at +500 and becomes an
    // expense.
    EXPECT_EQ(shape(out), checking_ + ":-500 " + ue_ + ":500 expense/-");
    // In received money, so it balances on uncategorized income at -500 and becomes income.
    EXPECT_EQ(shape(in), savings_ + ":500 " + ui_ + ":-500 income/-");
    EXPECT_EQ(co_.count("splits WHERE transfer_peer_split_id IS NOT NULL"), 0);
    EXPECT_EQ(last_action(), "transfer.unlink");

    std::string deleted = create(20260107, -5, checking_);
    call_checked("DELETE", "/api/transactions/" + deleted);
    // out is now unlinked, so it gets the same 404 as an unknown or deleted id.
    expect_refused("DELETE", "/api/transfers/" + out, "", 404, "not found or not linked");
    expect_refused("DELETE", "/api/transfers/99999", "", 404, "not found or not linked");
    expect_refused("DELETE", "/api/transfers/" + deleted, "", 404, "not found or not linked");
    // Paths that do not fit /api/transfers/{number} get the shorter "not found" instead of "not
    // found or not linked".
    expect_refused("DELETE", "/api/transfers", "", 404, "not found");
    expect_refused("DELETE", "/api/transfers/abc", "", 404, "not found");
    expect_refused("DELETE", "/api/transfers/1/x", "", 404, "not found");
    expect_refused("GET", "/api/transfers/" + out, "", 405, "method not allowed");
}

TEST_F(TransferTest, DeletingOneSideBalancesTheOther) {
    std::string out = create(20260105, -500, checking_);
    std::string in = create(20260106, 500, savings_);
    link(out, in);
    // Deleting one side through the transactions route also unlinks it from its partner.
    EXPECT_EQ(call_checked("DELETE", "/api/transactions/" + out).body, R"({"ok":true})");
    EXPECT_EQ(shape(in), savings_ + ":500 " + ui_ + ":-500 income/-");
    // The deleted side stays as it was, unlinked.
    EXPECT_EQ(shape(out), checking_ + ":-500 transfer/-");
    // No peer pointer is left on either side, including the deleted one.
    EXPECT_EQ(co_.count("splits WHERE transfer_peer_split_id IS NOT NULL"), 0);
}

TEST_F(TransferTest, RemoveTransferMakesOrdinaryTransactions) {
    // A transfer held in one transaction: the transfer split goes to the
    // uncategorized account of the money's direction.
    std::string inner = create(20260105, -500, checking_, savings_, true);
    // A single transaction can hold both ends of a transfer through its transfer split.
    EXPECT_EQ(call_checked("POST", "/api/transactions/" + inner + "/remove-transfer").body, R"({"ok":true})");
    // Money leaves checking (-500), so the +500 transfer split moves to uncategorized expense and
    // the type becomes expense.
    EXPECT_EQ(shape(inner), checking_ + ":-500 " + ue_ + ":500 expense/-");
    EXPECT_EQ(co_.count("splits WHERE is_transfer_split=1"), 0);
    EXPECT_EQ(last_action(), "transfer.remove");

    // A linked pair: both sides, from either one.
    std::string out = create(20260106, -800, card_);
    std::string in = create(20260106, 800, checking_);
    link(out, in);
    // Calling it on in unlinks and balances both sides, each on the uncategorized account matching
    // its direction.
    EXPECT_EQ(call_checked("POST", "/api/transactions/" + in + "/remove-transfer").body, R"({"ok":true})");
    EXPECT_EQ(shape(out), card_ + ":-800 " + ue_ + ":800 expense/-");
    EXPECT_EQ(shape(in), checking_ + ":800 " + ui_ + ":-800 income/-");
    EXPECT_EQ(co_.count("splits WHERE transfer_peer_split_id IS NOT NULL"), 0);

    // Nothing to remove: no history.
    long long ops = co_.count("audit_operations");
    // in is already ordinary, so the route still answers ok but records no audit operation.
    EXPECT_EQ(call_checked("POST", "/api/transactions/" + in + "/remove-transfer").body, R"({"ok":true})");
    EXPECT_EQ(co_.count("audit_operations"), ops);

    std::string deleted = create(20260107, -5, checking_);
    call_checked("DELETE", "/api/transactions/" + deleted);
    // A transaction with a transfer split whose tx_type is set to 'payment' is refused as
    // invoice-posted.
    std::string posted = create(20260107, 500, checking_, savings_, true);
    co_.exec("UPDATE transactions SET tx_type='payment' WHERE id=" + posted);
    expect_refused("POST", "/api/transactions/99999/remove-transfer", "", 404, "not found");
    expect_refused("POST", "/api/transactions/" + deleted + "/remove-transfer", "", 404, "not found");
    expect_refused("POST", "/api/transactions/" + posted + "/remove-transfer", "", 409,
                   "posted from an invoice — change it from the Invoices tab");
    // remove-transfer accepts POST only.
    expect_refused("GET", "/api/transactions/" + in + "/remove-transfer", "", 405, "method not allowed");
}

// Moving, dropping or re-amounting a reconciled split amends its reconciliation
// on every route that can do it.
TEST_F(TransferTest, ReconciledSplitsAreGuarded) {
    // Each case names a route and the one stamped split it touches. It also gives the state
    // expected for that split afterwards.
    struct Case {
        // The name is shown through SCOPED_TRACE so a failure points at its case.
        const char* name;
        std::string tx;           // the transaction holding the stamped split
        std::string split;        // the stamped split
        // The request that should amend the reconciliation.
        std::string path, method, body;
        std::string after;        // the stamped split's reconciliation_id/cleared, or "gone"
    };
    // Each block creates its own transaction, so no two cases share a split or a reconciliation.
    std::vector<Case> cases;
    {
        std::string inner = create(20260105, -500, checking_, savings_, true);
        // The savings transfer split moves to uncategorized expense. Its reconciliation_id is
        // cleared, but cleared stays 1, hence "NULL/1".
        cases.push_back({"remove-transfer moves the transfer split", inner, split_of(inner, savings_),
                         "/api/transactions/" + inner + "/remove-transfer", "POST", "", "NULL/1"});
    }
    {
        std::string inner = create(20260105, -500, checking_, savings_, true);
        std::string arrival = create(20260105, 500, savings_);
        // The link deletes the transfer split itself. The later lookup finds no row and yields an
        // empty string, hence "gone".
        cases.push_back({"link drops the transfer split", inner, split_of(inner, savings_), "/api/transfers", "POST",
                         R"({"tx_id_a":)" + inner + R"(,"tx_id_b":)" + arrival + "}", "gone"});
    }
    {
        std::string inner = create(20260105, -500, checking_, savings_, true);
        // account_2 changes from savings to card, so the stamped savings split moves to another
        // account and loses its reconciliation.
        cases.push_back({"patch transfer moves the transfer split", inner, split_of(inner, savings_),
                         "/api/transactions/" + inner + "/transfer", "PATCH",
                         R"({"account_1":)" + checking_ + R"(,"account_2":)" + card_ + R"(,"amount_cents":500})",
                         "NULL/1"});
    }
    {
        std::string inner = create(20260105, -500, checking_, savings_, true);
        // Here the stamped split is the checking money split, and it stays on checking with its
        // amount going from -500 to -650. "REC/1" stands for keeping its own reconciliation id.
        cases.push_back({"patch transfer re-amounts the money split", inner, split_of(inner, checking_),
                         "/api/transactions/" + inner + "/transfer", "PATCH",
                         R"({"account_1":)" + checking_ + R"(,"account_2":)" + savings_ + R"(,"amount_cents":-650})",
                         "REC/1"});
    }
    // Each reconciliation is made just before its case's call, so it covers only that case's
    // split.
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reconciliation is made on the split's own account, so its balance includes that
        // split.
        std::string account = co_.scalar("SELECT account_id FROM splits WHERE id=" + c.split);
        std::string rec = reconcile(account, c.split);
        test::Reply r = call_checked(c.method.c_str(), c.path, c.body);
        EXPECT_EQ(r.body, R"({"ok":true})");
        // Every route marks the reconciliation as amended, whether the split was moved, dropped or
        // re-amounted.
        EXPECT_EQ(co_.scalar("SELECT amended_at IS NOT NULL FROM reconciliations WHERE id=" + rec), "1");
        // COALESCE turns a NULL reconciliation_id into readable text. A missing split row gives an
        // empty result.
        std::string after = co_.scalar("SELECT COALESCE(reconciliation_id,'NULL')||'/'||cleared FROM splits WHERE id=" +
                                       c.split);
        // "REC/1" is replaced by the real reconciliation id before comparing.
        if (c.after == "gone") EXPECT_EQ(after, "");
        else EXPECT_EQ(after, c.after == "REC/1" ? rec + "/1" : c.after);
        // The amendment is part of the route's own operation.
        EXPECT_EQ(co_.scalar("SELECT COUNT(*) FROM audit_changes c JOIN audit_events e ON e.id=c.event_id WHERE "
                             "e.audit_operation_id=(SELECT MAX(id) FROM audit_operations) AND c.entity_type="
                             "'reconciliation' AND c.field='amended_at'"),
                  "1");
    }
}

TEST_F(TransferTest, PatchTransfer) {
    // inner starts as checking -500 with a savings +500 transfer split.
    std::string inner = create(20260105, -500, checking_, savings_, true);
    std::string path = "/api/transactions/" + inner + "/transfer";
    // From card to savings: the first (non-transfer) split holds the outgoing side.
    EXPECT_EQ(call_checked("PATCH", path,
                           R"({"memo":"Top up","account_1":)" + card_ + R"(,"account_2":)" + savings_ +
                               R"(,"amount_cents":-700})")
                  .body,
              R"({"ok":true})");
    // account_1 takes the sign of amount_cents (-700) and account_2 the opposite. The result is
    // two plain splits with no transfer split, so the type becomes expense.
    EXPECT_EQ(shape(inner), card_ + ":-700 " + savings_ + ":700 expense/-");
    EXPECT_EQ(co_.scalar("SELECT memo FROM transactions WHERE id=" + inner), "Top up");
    // Changing memo, accounts and amount in one request is recorded as a single transfer.update.
    EXPECT_EQ(last_action(), "transfer.update");
    // Money arriving on the first split: it takes account_2.
    std::string incoming = create(20260105, 900, checking_, card_, true);
    call_checked("PATCH", "/api/transactions/" + incoming + "/transfer",
                 R"({"account_1":)" + savings_ + R"(,"account_2":)" + checking_ + "}");
    // No amount is sent, so 900 is kept. The first split receives money and takes account_2
    // (checking); account_1 (savings) pays -900, and the type becomes income.
    EXPECT_EQ(shape(incoming), checking_ + ":900 " + savings_ + ":-900 income/-");

    // A memo reaches both sides of a linked pair.
    std::string out = create(20260106, -800, card_), in = create(20260106, 800, checking_);
    link(out, in);
    // The memo is set through out alone.
    EXPECT_EQ(call_checked("PATCH", "/api/transactions/" + out + "/transfer", R"({"memo":"Card payment"})").body,
              R"({"ok":true})");
    EXPECT_EQ(co_.scalar("SELECT group_concat(memo,'|') FROM transactions WHERE id IN (" + out + "," + in + ")"),
              "Card payment|Card payment");
    // in is recorded as a 'related' entity on the latest audit event, beside out.
    EXPECT_EQ(co_.scalar("SELECT relationship FROM audit_event_entities WHERE event_id=(SELECT MAX(event_id) FROM "
                         "audit_changes) AND entity_id=" + in + " AND entity_type='transaction' AND relationship="
                         "'related'"),
              "related");
    // A memo alone is fine on any shape.
    std::string three = create(20260107, -900, checking_, food_);
    // After this splits request, three is not a two-split transfer. The refusal cases rely on
    // that, while a memo-only patch is still accepted.
    call_checked("PUT", "/api/transactions/" + three + "/splits",
                 R"({"splits":[{"account_id":)" + food_ + R"(,"amount_cents":400},{"account_id":)" + savings_ +
                     R"(,"amount_cents":500,"is_transfer_split":1}]})");
    EXPECT_EQ(call_checked("PATCH", "/api/transactions/" + three + "/transfer", R"({"memo":"Mixed"})").body,
              R"({"ok":true})");

    std::string posted = create(20260107, 500, checking_, savings_, true);
    co_.exec("UPDATE transactions SET tx_type='payment' WHERE id=" + posted);
    std::string deleted = create(20260107, -5, checking_);
    call_checked("DELETE", "/api/transactions/" + deleted);
    // The same pair of accounts is used in several cases, so only the fact under test differs.
    std::string accounts = R"("account_1":)" + checking_ + R"(,"account_2":)" + savings_;
    struct {
        std::string tx, body;
        unsigned status;
        std::string message;
    } cases[] = {
        {out, "{" + accounts + R"(,"amount_cents":100,"memo":"x"})", 409,
         "Unlink this transfer before changing its amount"},
        {three, "{" + accounts + R"(,"amount_cents":100,"memo":"x"})", 400,
         "Only a transfer of two splits can have its accounts or amount changed here"},
        {inner, R"({"memo":")" + std::string(2001, 'm') + "\"}", 400, "Descriptions must be 2000 characters or fewer"},
        {inner, R"({"account_1":)" + checking_ + R"(,"account_2":99999})", 400, "account not found"},
        {inner, R"({"account_1":)" + checking_ + R"(,"account_2":)" + savings_ + R"(,"amount_cents":-9223372036854775808})",
         400, "amount_cents is outside the supported range"},
        {posted, R"({"memo":"x"})", 409, "posted from an invoice — change it from the Invoices tab"},
        {"99999", R"({"memo":"x"})", 404, "not found"},
        {deleted, R"({"memo":"x"})", 404, "not found"},
    };
    // Cases cover a linked side's amount, a shape that is not two splits, a 2001-character memo,
    // an unknown account and the smallest int64 amount. They also cover invoice-posted, unknown
    // and deleted transactions.
    for (auto& c : cases) expect_refused("PATCH", "/api/transactions/" + c.tx + "/transfer", c.body, c.status, c.message);
    // The transfer path accepts PATCH only.
    expect_refused("POST", "/api/transactions/" + inner + "/transfer", "{}", 405, "method not allowed");

    // Nothing changed: no history.
    long long ops = co_.count("audit_operations");
    // The memo already reads "Top up", so nothing changes and no audit operation is written.
    call_checked("PATCH", "/api/transactions/" + inner + "/transfer", R"({"memo":"Top up"})");
    EXPECT_EQ(co_.count("audit_operations"), ops);
}

TEST_F(TransferTest, LinkCandidates) {
    // Around 1 March of a leap year, three days either side: 27 Feb to 4 Mar.
    std::string self = create(20240301, -500, checking_);
    std::string early = create(20240226, 500, savings_);
    std::string first = create(20240227, 500, savings_);
    // Subtracting the stored integers for this date and self's would give 72. The expected
    // date_diff of 1 shows the route counts calendar days.
    std::string leap = create(20240229, 500, card_);
    std::string near = create(20240302, 500, savings_);
    std::string last = create(20240304, 500, savings_);
    std::string late = create(20240305, 500, savings_);
    // Same day but +400, so it is not listed.
    std::string other_amount = create(20240301, 400, savings_);
    // same_day holds +500 on savings and a checking transfer split, so it is listed with
    // is_transfer true.
    std::string same_day = create(20240301, 500, savings_, checking_, true);
    (void)early, (void)late, (void)other_amount;
    // Field order and formatting must match the route's JSON byte for byte. memo is always empty
    // here because create sends none.
    auto candidate = [&](const std::string& tx, int64_t date, int64_t cents, const std::string& account, int diff,
                         bool transfer) {
        return R"({"tx_id":)" + tx + R"(,"date":)" + id(date) + R"(,"memo":"","amount_cents":)" + id(cents) +
               R"(,"account_name":")" + account + R"(","date_diff":)" + id(diff) + R"(,"is_transfer":)" +
               (transfer ? "true" : "false") + "}";
    };
    test::Reply r = call("GET", "/api/transactions/" + self + "/link-candidates", "", "days=3");
    EXPECT_EQ(r.status, 200u);
    // Candidates come by date_diff ascending. Ties list the higher transaction id first: near
    // before leap, and last before first.
    EXPECT_EQ(r.body, R"({"linked_peer":null,"candidates":[)" + candidate(same_day, 20240301, 500, "Savings", 0, true) +
                          "," + candidate(near, 20240302, 500, "Savings", 1, false) + "," +
                          candidate(leap, 20240229, 500, "Card", 1, false) + "," +
                          candidate(last, 20240304, 500, "Savings", 3, false) + "," +
                          candidate(first, 20240227, 500, "Savings", 3, false) + "]}");

    // Linked: the partner is shown as the peer, always a transfer.
    link(self, near);
    // With days=0 only same_day fits the window. The linked peer is still reported, with its real
    // date_diff of 1.
    r = call("GET", "/api/transactions/" + self + "/link-candidates", "", "days=0");
    EXPECT_EQ(r.body, R"({"linked_peer":)" + candidate(near, 20240302, 500, "Savings", 1, true) + R"(,"candidates":[)" +
                          candidate(same_day, 20240301, 500, "Savings", 0, true) + "]}");

    // With a transfer split, candidates are found by its account: entries on
    // that account with the opposite of the money amount, whatever else they hold.
    std::string mirror = create(20240302, -500, checking_, food_);
    std::string bank_only = create(20240229, -500, checking_);
    // This one is on card, not checking, so it is not listed.
    std::string wrong_account = create(20240302, 500, card_, food_);
    (void)wrong_account;
    // same_day's transfer split is on checking and its money is +500, so the search looks for -500
    // on checking within one day. self is listed as a transfer because it is linked to near.
    r = call("GET", "/api/transactions/" + same_day + "/link-candidates", "", "days=1");
    EXPECT_EQ(r.body, R"({"linked_peer":null,"candidates":[)" + candidate(self, 20240301, -500, "Checking", 0, true) +
                          "," + candidate(bank_only, 20240229, -500, "Checking", 1, false) + "," +
                          candidate(mirror, 20240302, -500, "Checking", 1, false) + "]}");
    // split_id picks the account to search: here the money split's own.
    r = call("GET", "/api/transactions/" + same_day + "/link-candidates", "",
             ("days=1&split_id=" + split_of(same_day, savings_)).c_str());
    // Searching savings within one day finds near alone; the other savings entries differ in
    // amount or lie further away.
    EXPECT_EQ(r.body, R"({"linked_peer":null,"candidates":[)" + candidate(near, 20240302, 500, "Savings", 1, true) +
                          "]}");

    std::string deleted = create(20240301, -500, checking_);
    call_checked("DELETE", "/api/transactions/" + deleted);
    // Unknown and deleted transactions are both 404, and an unknown split_id gives "split not
    // found".
    expect_refused("GET", "/api/transactions/99999/link-candidates", "", 404, "not found");
    expect_refused("GET", "/api/transactions/" + deleted + "/link-candidates", "", 404, "not found");
    expect_refused("GET", "/api/transactions/" + self + "/link-candidates", "", 404, "split not found",
                   "split_id=99999");
    // link-candidates accepts GET only.
    expect_refused("POST", "/api/transactions/" + self + "/link-candidates", "", 405, "method not allowed");
}

TEST_F(TransferTest, EveryChangeRoundTrips) {
    std::string out = create(20260105, -500, checking_), in = create(20260106, 500, savings_);
    // Each route is passed to expect_undo_round_trip in turn, on the same rows.
    expect_undo_round_trip("POST", "/api/transfers", R"({"tx_id_a":)" + out + R"(,"tx_id_b":)" + in + "}");
    // Link the pair so the unlink, remove, patch and delete calls that follow have a linked
    // transfer to act on.
    link(out, in);
    expect_undo_round_trip("DELETE", "/api/transfers/" + out);
    expect_undo_round_trip("POST", "/api/transactions/" + out + "/remove-transfer");
    expect_undo_round_trip("PATCH", "/api/transactions/" + out + "/transfer", R"({"memo":"Savings"})");
    expect_undo_round_trip("DELETE", "/api/transactions/" + out);

    std::string inner = create(20260107, -300, checking_, savings_, true);
    // The transfer split is reconciled, so the round trips below also touch the reconciliation's
    // amendment.
    reconcile(savings_, split_of(inner, savings_));
    expect_undo_round_trip("POST", "/api/transactions/" + inner + "/remove-transfer");
    expect_undo_round_trip("PATCH", "/api/transactions/" + inner + "/transfer",
                           R"({"memo":"Moved","account_1":)" + card_ + R"(,"account_2":)" + savings_ +
                               R"(,"amount_cents":450})");
    std::string arrival = create(20260107, 300, savings_);
    // Linking drops inner's reconciled transfer split, so this round trip covers a deleted stamped
    // split.
    expect_undo_round_trip("POST", "/api/transfers", R"({"tx_id_a":)" + inner + R"(,"tx_id_b":)" + arrival + "}");
}

}  // namespace
}  // namespace kesta

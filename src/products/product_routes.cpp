// /api/products: the products and services that invoice, estimate and
// credit-memo lines name. Listing, creating, editing, archiving, restoring and
// deleting one. Lines keep only the product's id; what a line copies from the
// product is the web client's business, so nothing here touches documents.
//
// Every change is recorded by comparing a snapshot of the product row taken
// after the request transaction opens with the row afterwards, so the audit
// holds exactly what changed and undo can put it back.

#include "products/product_routes.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/json_read.h"
#include "api/request_txn.h"
#include "audit/audit.h"
#include "db/connection.h"
#include "db/stmt.h"

namespace kesta {

namespace {

// Serves both as the collection path and as the prefix that path_read_id and path_rest strip from
// item paths.
constexpr const char* kPrefix = "/api/products";
constexpr size_t kNameMaxChars = 200;
constexpr size_t kSkuMaxChars = 64;
constexpr size_t kDescriptionMaxChars = 255;
// Because the test is >=, the largest unit_price_e4 accepted is 99999999999999.
constexpr int64_t kUnitPriceLimitE4 = 100000000000000;  // exclusive

// The columns that take_snapshot copies (with id and global_id) and record_table_diff compares.
// Adding one here widens both the before-image and the diff.
const std::vector<std::string>& audited_columns() {
    static const std::vector<std::string> kColumns = {"name",   "sku",         "description", "unit_price_e4",
                                                      "income_account_id", "taxable", "archived_at", "created_at"};
    return kColumns;
}

// Every product answer is built from this one row shape.
constexpr const char* kProductSelect =
    "SELECT p.id,p.name,p.sku,p.description,p.unit_price_e4,p.income_account_id,COALESCE(a.name,''),p.taxable,"
    "p.archived_at,p.created_at,";
// Gives 1 when any invoice, estimate or credit line names the product. Appended after
// kProductSelect, it becomes the eleventh column, which append_product reads as in_use.
constexpr const char* kInUseOne =
    "(EXISTS(SELECT 1 FROM invoice_lines WHERE product_id=p.id) OR "
    "EXISTS(SELECT 1 FROM estimate_lines WHERE product_id=p.id) OR "
    "EXISTS(SELECT 1 FROM credit_lines WHERE product_id=p.id))";

// The checked request body. An income_account_id of 0 is bound as NULL, and taxable keeps 1 when
// the member is absent.
struct ProductInput {
    std::string name, sku, description;
    int64_t unit_price_e4 = 0;
    int64_t income_account_id = 0;  // 0: none
    int taxable = 1;
};

// Holds only what the conflict checks and the archive toggles need from the stored row.
struct ProductState {
    std::string name, sku;
    bool archived = false;
};

enum class IntMember { kAbsent, kOk, kBad };

// An integer member, written as a JSON number or a numeric string; absent and
// null read as absent. Fractions, exponents and out-of-range values are bad
// rather than silently cut.
IntMember read_integer(const char* body, const char* name, int64_t& out) {
    // 32 bytes holds any int64 in decimal with its sign. Longer text sets cut and reads as bad.
    char buf[32];
    bool cut = false;
    if (!json_read_string(body, name, buf, sizeof buf, &cut)) return IntMember::kAbsent;
    if (cut) return IntMember::kBad;
    // An empty value and the text null both read as absent, so the caller applies its own default.
    if (!buf[0] || strcmp(buf, "null") == 0) return IntMember::kAbsent;
    const char* p = buf[0] == '-' ? buf + 1 : buf;
    if (!*p) return IntMember::kBad;
    // Only digits after an optional leading minus are accepted. "12.5", "1e3", "+7" and "-" are
    // all bad.
    for (const char* q = p; *q; q++)
        if (*q < '0' || *q > '9') return IntMember::kBad;
    errno = 0;
    out = strtoll(buf, nullptr, 10);
    // strtoll clamps at the int64 limits and sets ERANGE, so "9223372036854775808" is rejected
    // rather than stored as the maximum.
    return errno == ERANGE ? IntMember::kBad : IntMember::kOk;
}

// False when resp holds the refusal.
bool read_product_input(const ApiRequest& req, ProductInput& in, ApiResponse& resp) {
    if (!req.body || req.body_len == 0) {
        api_set_error(resp, 400, "request body required");
        return false;
    }
    const char* body = api_body_text(req);
    std::string raw;
    bool ok = json_read_text(body, "name", raw);
    // The name is trimmed before its checks, so a value of only spaces fails as missing. Length is
    // counted in characters, not bytes.
    in.name = trim_white_space(raw);
    if (!ok || json_count_chars(in.name.c_str()) > kNameMaxChars) {
        api_set_error(resp, 400, "product names must be 200 characters or fewer");
        return false;
    }
    if (in.name.empty()) {
        api_set_error(resp, 400, "product name is required");
        return false;
    }
    ok = json_read_text(body, "sku", raw);
    in.sku = trim_white_space(raw);
    if (!ok || json_count_chars(in.sku.c_str()) > kSkuMaxChars) {
        api_set_error(resp, 400, "SKUs must be 64 characters or fewer");
        return false;
    }
    if (!json_read_text(body, "description", in.description) ||
        json_count_chars(in.description.c_str()) > kDescriptionMaxChars) {
        api_set_error(resp, 400, "descriptions must be 255 characters or fewer");
        return false;
    }
    IntMember price = read_integer(body, "unit_price_e4", in.unit_price_e4);
    // An absent price means 0, which the range test accepts.
    if (price == IntMember::kAbsent) in.unit_price_e4 = 0;
    if (price == IntMember::kBad || in.unit_price_e4 < 0 || in.unit_price_e4 >= kUnitPriceLimitE4) {
        api_set_error(resp, 400, "unit_price_e4 must be non-negative and within range");
        return false;
    }
    IntMember account = read_integer(body, "income_account_id", in.income_account_id);
    if (account == IntMember::kAbsent) in.income_account_id = 0;
    if (account == IntMember::kBad || in.income_account_id < 0) {
        api_set_error(resp, 400, "income_account_id must be a valid income account");
        return false;
    }
    // Only a nonzero account is looked up, and it must exist with type income. The lookup runs
    // before any request transaction opens.
    if (in.income_account_id > 0 &&
        !db_scalar_int("SELECT EXISTS(SELECT 1 FROM accounts WHERE id=? AND type='income')", in.income_account_id, 0)) {
        api_set_error(resp, 400, "product default account must be an income account");
        return false;
    }
    in.taxable = json_read_bool(body, "taxable", 1);
    return true;
}

// False when there is no such product.
bool load_state(int64_t id, ProductState& s) {
    // The third column turns archived_at into 0 or 1.
    Stmt st(db_conn(), "SELECT name,sku,archived_at IS NOT NULL FROM products WHERE id=?");
    if (!st) return false;
    st.bind(1, id);
    if (!st.row()) return false;
    s.name = st.col_text(0);
    s.sku = st.col_text(1);
    s.archived = st.col_int(2) != 0;
    return true;
}

// Names and SKUs are compared as the partial unique indexes compare them.
bool active_name_taken(const std::string& name, int64_t except_id) {
    // COLLATE NOCASE matches names regardless of letter case. Archived rows and the product itself
    // (except_id) are left out; create passes 0.
    Stmt st(db_conn(),
            "SELECT EXISTS(SELECT 1 FROM products WHERE archived_at IS NULL AND name=? COLLATE NOCASE AND id<>?)");
    if (!st) return false;
    st.bind(1, std::string_view(name)).bind(2, except_id);
    return st.row() && st.col_int(0) != 0;
}

bool active_sku_taken(const std::string& sku, int64_t except_id) {
    // An empty SKU never conflicts, so any number of active products may have none.
    if (sku.empty()) return false;
    Stmt st(db_conn(),
            "SELECT EXISTS(SELECT 1 FROM products WHERE archived_at IS NULL AND sku<>'' AND sku=? COLLATE NOCASE "
            "AND id<>?)");
    if (!st) return false;
    st.bind(1, std::string_view(sku)).bind(2, except_id);
    return st.row() && st.col_int(0) != 0;
}

void append_product(ApiResponse& resp, const Stmt& st) {
    api_appendf(resp, "{\"id\":%lld,\"name\":", static_cast<long long>(st.col_int(0)));
    api_append_json_string(resp, st.col_text(1));
    api_append_raw(resp, ",\"sku\":");
    api_append_json_string(resp, st.col_text(2));
    api_append_raw(resp, ",\"description\":");
    api_append_json_string(resp, st.col_text(3));
    api_appendf(resp, ",\"unit_price_e4\":%lld,\"income_account_id\":", static_cast<long long>(st.col_int(4)));
    // A NULL income account is written as JSON null, not 0; archived_at below follows the same
    // rule.
    if (st.col_null(5)) api_append_raw(resp, "null"); else api_append_int(resp, st.col_int(5));
    api_append_raw(resp, ",\"income_account_name\":");
    api_append_json_string(resp, st.col_text(6));
    api_appendf(resp, ",\"taxable\":%d,\"archived_at\":", st.col_int(7) ? 1 : 0);
    if (st.col_null(8)) api_append_raw(resp, "null"); else api_append_int(resp, st.col_int(8));
    api_appendf(resp, ",\"created_at\":%lld,\"in_use\":%d}", static_cast<long long>(st.col_int(9)),
                st.col_int(10) ? 1 : 0);
}

// Answers the product as it now stands; status is 200 or 201.
void answer_product(int64_t id, uint32_t status, ApiResponse& resp) {
    // The SQL text is built once per process.
    static const std::string sql = std::string(kProductSelect) + kInUseOne +
                                   " FROM products p LEFT JOIN accounts a ON a.id=p.income_account_id WHERE p.id=?";
    Stmt st(db_conn(), sql.c_str());
    if (!st) return api_set_error(resp, 500, "db error");
    st.bind(1, id);
    if (!st.row()) return api_set_error(resp, 404, "product not found");
    api_reset(resp, status);
    append_product(resp, st);
}

void list_products(const ApiRequest& req, ApiResponse& resp) {
    char which[8];
    query_read_string(req.query, "archived", which, sizeof which);
    const char* filter = "p.archived_at IS NULL";
    // "1" or "true" lists archived products only, "all" lists every product, and any other value
    // lists active ones. Rows are ordered by case-blind name, then id.
    if (strcmp(which, "1") == 0 || strcmp(which, "true") == 0) filter = "p.archived_at IS NOT NULL";
    if (strcmp(which, "all") == 0) filter = "1";
    // The ids in use, gathered once: the line tables have no index on product_id.
    std::string sql = std::string(kProductSelect) +
                      "u.pid IS NOT NULL FROM products p LEFT JOIN accounts a ON a.id=p.income_account_id "
                      "LEFT JOIN (SELECT product_id AS pid FROM invoice_lines WHERE product_id IS NOT NULL "
                      "UNION SELECT product_id FROM estimate_lines WHERE product_id IS NOT NULL "
                      "UNION SELECT product_id FROM credit_lines WHERE product_id IS NOT NULL) u ON u.pid=p.id WHERE " +
                      filter + " ORDER BY p.name COLLATE NOCASE, p.id";
    Stmt st(db_conn(), sql.c_str());
    if (!st) return api_set_error(resp, 500, "db error");
    api_reset(resp, 200);
    api_append_raw(resp, "[");
    // A comma goes before every element but the first, so no rows gives "[]".
    for (bool first = true; st.row(); first = false) {
        if (!first) api_append_raw(resp, ",");
        append_product(resp, st);
    }
    api_append_raw(resp, "]");
}

// --- writes ----------------------------------------------------------------

// The before-image of the one product a request changes (none for a create)
// and the largest id, so that the diff also sees a row created after it.
bool take_snapshot(int64_t id) {
    std::string cols = "id,global_id";
    for (const std::string& c : audited_columns()) cols += "," + c;
    // The maximum must be taken before the write. For a create, id is 0 and the row snapshot is
    // empty, so the new row is found only through the id > max filter.
    return snapshot_table("audit_prod_max", "SELECT COALESCE(MAX(id),0) AS m FROM products") == 0 &&
           snapshot_table("audit_prod_row",
                          "SELECT " + cols + " FROM products WHERE id=" + std::to_string(id)) == 0;
}

void drop_snapshots() {
    drop_snapshot("audit_prod_row");
    drop_snapshot("audit_prod_max");
}

// One operation holding what changed; an operation that found no change is removed.
void record_product_change(const char* action, const std::string& summary) {
    // The operation is opened inside the still-open request transaction, so its audit rows commit
    // or roll back together with the change.
    int64_t op = open_operation(action, summary.c_str());
    int changes = record_table_diff(op, action, "product", "products", "audit_prod_row",
                                    "id>(SELECT m FROM temp.audit_prod_max)", audited_columns());
    // Only an operation holding at least one change keeps an undo version. An update that
    // resubmits identical values leaves no operation behind.
    if (changes > 0)
        set_undo_version(op, 1);
    else
        discard_empty_operation(op);
    drop_snapshots();
}

// Rolls the request back and answers: a constraint failure of the write is a
// conflict with the stored rows (409) when the route allows one, else 500.
void fail(ApiResponse& resp, int rc, const char* message, bool conflict_is_409 = true) {
    api_txn_rollback();
    drop_snapshots();
    // The low byte of an extended result code is its primary code, so an extended constraint code
    // such as a unique violation still counts as a conflict.
    bool constraint = (rc & 0xff) == SQLITE_CONSTRAINT;
    api_set_error(resp, constraint && conflict_is_409 ? 409 : 500, message);
}

// Opens the request transaction with the snapshot; false when resp holds the failure.
bool begin_write(int64_t id, const char* message, ApiResponse& resp) {
    if (api_txn_begin() != SQLITE_OK) {
        // No transaction was opened, so there is nothing to roll back and no snapshot to drop.
        api_set_error(resp, 500, message);
        return false;
    }
    if (!take_snapshot(id)) {
        fail(resp, SQLITE_ERROR, message);
        return false;
    }
    return true;
}

// The SQLite result of running st to completion (SQLITE_DONE on success).
int run(Stmt& st) { return st ? st.step() : st.prepare_rc(); }

// Commits and answers the product, or answers the failure.
void finish(int64_t id, uint32_t status, const char* message, ApiResponse& resp) {
    // SQLITE_ERROR makes a failed commit a 500, never a 409.
    if (!api_txn_commit()) return fail(resp, SQLITE_ERROR, message);
    // The answer is read after the commit, so it shows the stored row, including created_at set by
    // the database.
    answer_product(id, status, resp);
}

void bind_input(Stmt& st, const ProductInput& in) {
    // Positions 1 to 6 follow the same column order in both the INSERT and the UPDATE, and each
    // binds the id as 7.
    st.bind(1, std::string_view(in.name)).bind(2, std::string_view(in.sku)).bind(3, std::string_view(in.description));
    st.bind(4, in.unit_price_e4);
    if (in.income_account_id) st.bind(5, in.income_account_id); else st.bind_null(5);
    st.bind(6, in.taxable);
}

void create_product(const ApiRequest& req, ApiResponse& resp) {
    const char* message = "could not create product";
    ProductInput in;
    if (!read_product_input(req, in, resp)) return;
    // These checks run before the transaction opens. A clash that slips in between reaches fail as
    // a constraint error and answers 409.
    if (active_name_taken(in.name, 0)) return api_set_error(resp, 409, "a product with that name already exists");
    if (active_sku_taken(in.sku, 0)) return api_set_error(resp, 409, "a product with that SKU already exists");
    if (!begin_write(0, message, resp)) return;
    // Ids are never reused: a deleted product's id still names it in the history.
    int64_t id = db_scalar_int("SELECT COALESCE(MAX(id),0) FROM products", 0);
    int64_t audited = audit_max_entity_id("product");
    // Worked example: a live maximum of 10 with product 12 seen in the audit (since deleted) gives
    // the new id 13.
    id = (audited > id ? audited : id) + 1;
    Stmt st(db_conn(),
            "INSERT INTO products(name,sku,description,unit_price_e4,income_account_id,taxable,id) "
            "VALUES(?,?,?,?,?,?,?)");
    // When preparation failed nothing is bound, and run returns the prepare code instead of
    // stepping.
    if (st) {
        bind_input(st, in);
        st.bind(7, id);
    }
    int rc = run(st);
    if (rc != SQLITE_DONE) return fail(resp, rc, message);
    record_product_change("product.create", "Created product " + in.name);
    finish(id, 201, message, resp);
}

void update_product(int64_t id, const ApiRequest& req, ApiResponse& resp) {
    const char* message = "could not update product";
    ProductState old;
    // Existence is checked before the body, so a missing product answers 404 even when the body is
    // bad.
    if (!load_state(id, old)) return api_set_error(resp, 404, "product not found");
    ProductInput in;
    if (!read_product_input(req, in, resp)) return;
    // An archived product may share its name with an active one; it is checked on restore.
    if (!old.archived && active_name_taken(in.name, id))
        return api_set_error(resp, 409, "a product with that name already exists");
    if (!old.archived && active_sku_taken(in.sku, id))
        return api_set_error(resp, 409, "a product with that SKU already exists");
    if (!begin_write(id, message, resp)) return;
    Stmt st(db_conn(),
            "UPDATE products SET name=?,sku=?,description=?,unit_price_e4=?,income_account_id=?,taxable=? WHERE id=?");
    if (st) {
        bind_input(st, in);
        st.bind(7, id);
    }
    int rc = run(st);
    if (rc != SQLITE_DONE) return fail(resp, rc, message);
    record_product_change("product.update", "Updated product " + in.name);
    finish(id, 200, message, resp);
}

void archive_product(int64_t id, ApiResponse& resp) {
    const char* message = "could not archive product";
    ProductState old;
    if (!load_state(id, old)) return api_set_error(resp, 404, "product not found");
    // Archiving an already archived product answers its current state, with no transaction and no
    // audit entry.
    if (old.archived) return answer_product(id, 200, resp);
    if (!begin_write(id, message, resp)) return;
    Stmt st(db_conn(), "UPDATE products SET archived_at=CAST(strftime('%s','now') AS INTEGER) WHERE id=?");
    if (st) st.bind(1, id);
    int rc = run(st);
    // false here makes any constraint failure a 500 rather than a 409.
    if (rc != SQLITE_DONE) return fail(resp, rc, message, false);
    record_product_change("product.archive", "Archived product");
    finish(id, 200, message, resp);
}

void unarchive_product(int64_t id, ApiResponse& resp) {
    const char* message = "could not restore product";
    ProductState old;
    if (!load_state(id, old)) return api_set_error(resp, 404, "product not found");
    // Restoring an active product likewise answers it unchanged.
    if (!old.archived) return answer_product(id, 200, resp);
    // The stored name and SKU, not a new body, must be free among active products before the row
    // rejoins them.
    if (active_name_taken(old.name, id))
        return api_set_error(resp, 409, "an active product with that name already exists");
    if (active_sku_taken(old.sku, id))
        return api_set_error(resp, 409, "an active product with that SKU already exists");
    if (!begin_write(id, message, resp)) return;
    Stmt st(db_conn(), "UPDATE products SET archived_at=NULL WHERE id=?");
    if (st) st.bind(1, id);
    int rc = run(st);
    if (rc != SQLITE_DONE) return fail(resp, rc, message);
    record_product_change("product.unarchive", "Restored product");
    finish(id, 200, message, resp);
}

void delete_product(int64_t id, ApiResponse& resp) {
    const char* message = "could not delete product";
    ProductState old;
    if (!load_state(id, old)) return api_set_error(resp, 404, "product not found");
    static const std::string in_use = std::string("SELECT ") + kInUseOne + " FROM products p WHERE p.id=?";
    // A product named on any document line cannot be deleted; archiving keeps it available to
    // those lines.
    if (db_scalar_int(in_use.c_str(), id, 0))
        return api_set_error(resp, 409,
                             "This product is used on invoices, estimates, or credit memos \xE2\x80\x94 archive it instead.");
    if (!begin_write(id, message, resp)) return;
    Stmt st(db_conn(), "DELETE FROM products WHERE id=?");
    if (st) st.bind(1, id);
    int rc = run(st);
    if (rc != SQLITE_DONE) return fail(resp, rc, message);
    // finish is not used here because the row is gone and answer_product would answer 404; commit
    // and the plain ok answer are done directly.
    record_product_change("product.delete", "Deleted product");
    if (!api_txn_commit()) return fail(resp, SQLITE_ERROR, message);
    api_reset(resp, 200);
    api_append_ok(resp);
}

}  // namespace

void products_route(const ApiRequest& req, ApiResponse& resp) {
    // Only the exact prefix is the collection; every other path must carry an id after it.
    if (strcmp(req.path, kPrefix) == 0) {
        if (api_is_get(req)) return list_products(req, resp);
        if (api_is_post(req)) return create_product(req, resp);
        return api_set_error(resp, 405, "method not allowed");
    }
    int64_t id = path_read_id(req.path, kPrefix);
    // A 0 from path_read_id means no usable id. Real ids start at 1, since create adds 1 to a
    // maximum that starts at 0.
    if (!id) return api_set_error(resp, 404, "not found");
    // What follows the id: empty for the product itself, or "/archive" or "/unarchive".
    const char* rest = path_rest(req.path, kPrefix);
    if (!rest[0]) {
        if (api_is_get(req)) return answer_product(id, 200, resp);
        if (api_is_put(req)) return update_product(id, req, resp);
        if (api_is_delete(req)) return delete_product(id, resp);
        return api_set_error(resp, 405, "method not allowed");
    }
    if (strcmp(rest, "/archive") == 0) {
        if (!api_is_post(req)) return api_set_error(resp, 405, "method not allowed");
        return archive_product(id, resp);
    }
    if (strcmp(rest, "/unarchive") == 0) {
        if (!api_is_post(req)) return api_set_error(resp, 405, "method not allowed");
        return unarchive_product(id, resp);
    }
    api_set_error(resp, 404, "not found");
}

}  // namespace kesta

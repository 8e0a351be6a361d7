// Entity types of the audit history: which table and key each names, their
// global ids, and which fields point at other entities.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "audit/audit.h"
#include "audit/internal.h"
#include "db/connection.h"
#include "db/stmt.h"

namespace kesta {

// Fixed list of (entity type, table, key column). It is built once as a function-local static, so
// pointers returned by the lookups below stay valid for the program's life. Three entities key on
// rowid rather than id.
const std::vector<AuditEntity>& audit_entities() {
    static const std::vector<AuditEntity> kEntities = {
        {"account", "accounts", "id"},
        {"name", "names", "id"},
        {"import_profile", "import_profiles", "id"},
        {"import", "imports", "id"},
        {"transaction", "transactions", "id"},
        {"reconciliation", "reconciliations", "id"},
        {"split", "splits", "id"},
        {"rule", "rules", "id"},
        {"rule_condition", "rule_conditions", "id"},
        {"bank_connection", "bank_connections", "id"},
        {"bank_account", "bank_accounts", "id"},
        {"invoice", "invoices", "id"},
        {"invoice_line", "invoice_lines", "id"},
        {"invoice_payment", "invoice_payments", "id"},
        {"bill", "bills", "id"},
        {"bill_line", "bill_lines", "id"},
        {"bill_payment", "bill_payments", "id"},
        {"deposit_item", "deposit_items", "id"},
        {"estimate", "estimates", "id"},
        {"estimate_line", "estimate_lines", "id"},
        {"customer_credit", "customer_credits", "id"},
        {"credit_line", "credit_lines", "id"},
        {"credit_application", "credit_applications", "id"},
        {"product", "products", "id"},
        {"tax_rate", "tax_rates", "id"},
        {"setting", "settings", "rowid"},
        {"category_map", "plaid_category_map", "rowid"},
        {"profile_pref", "account_profile_pref", "rowid"},
    };
    return kEntities;
}

// Linear search by entity type. A null or unknown type yields nullptr.
const AuditEntity* entity_table(const char* entity_type) {
    if (!entity_type) return nullptr;
    for (const AuditEntity& e : audit_entities())
        if (strcmp(e.type, entity_type) == 0) return &e;
    return nullptr;
}

// Inverse of entity_table, searching by table name; the coverage hook uses it to map a changed
// table to its entity.
const AuditEntity* entity_for_table(const char* table) {
    if (!table) return nullptr;
    for (const AuditEntity& e : audit_entities())
        if (strcmp(e.table, table) == 0) return &e;
    return nullptr;
}

// Reads the global_id of one row. It returns "" for an unknown type, id 0, a statement that fails
// to prepare, or a missing row. Negative ids are still queried.
std::string lookup_global_id(const char* entity_type, int64_t id) {
    const AuditEntity* e = entity_table(entity_type);
    if (!e || id == 0) return std::string();
    // Table and key come from the fixed table above, never from input.
    std::string sql = std::string("SELECT global_id FROM ") + e->table + " WHERE " + e->key + "=?";
    Stmt st(db_conn(), sql.c_str());
    if (!st) return std::string();
    st.bind(1, id);
    if (!st.row()) return std::string();
    std::string gid = st.col_text(0);
    // Any stored value that is not exactly 32 characters long is treated as no global id.
    return gid.size() == 32 ? gid : std::string();
}

// Returns the audited column names of one entity type. A null or unlisted type gets the shared
// empty kNone. The returned reference points into static storage and stays valid.
const std::vector<std::string>& audit_entity_columns(const char* entity_type) {
    static const std::vector<std::pair<const char*, std::vector<std::string>>> kColumns = {
        {"transaction",
         {"date", "memo", "reference", "name_id", "reviewed_at", "reviewed_by", "name_reviewed", "tx_type",
          "transfer_id", "deleted_at", "review_status", "pending_amount_cents", "merchant_name", "import_hash",
          "imported_at", "import_id", "external_id", "plaid_category", "possible_duplicate", "duplicate_of"}},
        {"split",
         {"tx_id", "account_id", "amount_cents", "memo", "name_id", "cleared", "is_transfer_split",
          "transfer_peer_split_id", "reconciliation_id"}},
        {"reconciliation", {"account_id", "statement_date", "statement_balance_cents", "created_at", "amended_at"}},
        {"account", {"name", "description", "type", "parent_id", "tax_pct", "system_role", "created_at",
                     "report_section"}},
        {"name",
         {"name", "type", "address1", "address2", "city", "state", "zip", "phone", "email", "contact_name", "ssn",
          "eligible_1099", "tax_exempt", "default_tax_rate_id", "created_at"}},
        {"rule", {"action_type", "account_id", "name_id", "sign", "priority", "enabled", "created_at"}},
        {"rule_condition", {"rule_id", "field", "operator", "negate", "value", "value2"}},
        {"invoice",
         {"number", "name_id", "status", "issue_date", "due_date", "terms", "memo", "post_tx_id", "bill_to",
          "po_number", "created_at", "deleted_at", "estimate_id", "tax_rate_id", "tax_rate_name", "tax_rate_e4",
          "tax_cents"}},
        {"invoice_line", {"invoice_id", "sort_order", "description", "quantity_e4", "unit_price_e4", "amount_cents",
                          "account_id", "product_id", "taxable"}},
        {"credit_line", {"credit_id", "sort_order", "description", "quantity_e4", "unit_price_e4", "amount_cents",
                         "account_id", "product_id", "taxable"}},
        {"estimate_line", {"estimate_id", "sort_order", "description", "quantity_e4", "unit_price_e4",
                           "amount_cents", "account_id", "product_id", "taxable"}},
        {"bill_line",
         {"bill_id", "sort_order", "description", "quantity_e4", "unit_price_e4", "amount_cents", "account_id"}},
        {"invoice_payment", {"invoice_id", "tx_id", "amount_cents", "created_at"}},
        {"bill_payment", {"bill_id", "tx_id", "amount_cents", "created_at"}},
        {"credit_application", {"credit_id", "tx_id", "amount_cents", "created_at"}},
        {"deposit_item", {"deposit_tx_id", "payment_tx_id", "amount_cents", "created_at"}},
        {"bill", {"ref", "name_id", "status", "bill_date", "due_date", "terms", "memo", "post_tx_id", "created_at",
                  "deleted_at"}},
        {"customer_credit",
         {"kind", "number", "name_id", "status", "issue_date", "memo", "bill_to", "post_tx_id", "created_at",
          "deleted_at", "tax_rate_id", "tax_rate_name", "tax_rate_e4", "tax_cents"}},
        {"estimate",
         {"number", "name_id", "status", "issue_date", "expiry_date", "memo", "bill_to", "created_at", "deleted_at",
          "tax_rate_id", "tax_rate_name", "tax_rate_e4", "tax_cents"}},
        {"product", {"name", "sku", "description", "unit_price_e4", "income_account_id", "taxable", "archived_at",
                     "created_at"}},
        {"tax_rate", {"name", "rate_e4", "is_default", "archived_at", "created_at"}},
        {"import", {"created_at", "profile_id", "filename", "row_count", "conn_id"}},
        {"bank_connection", {"plaid_item_id", "institution_name", "user_id", "cursor", "error_code", "created_at",
                             "last_sync_at", "sync_from"}},
        {"bank_account", {"connection_id", "plaid_account_id", "kesta_account_id", "name", "official_name", "mask",
                          "type", "subtype", "created_at"}},
        {"category_map", {"plaid_category", "account_id"}},
        {"setting", {"key", "value"}},
        {"import_profile", {"name", "date_col", "amount_col", "desc_col", "date_format", "skip_rows",
                            "negate_amount", "credit_col"}},
        {"profile_pref", {"account_id", "file_type", "profile_id", "ofx_negate", "ofx_desc_fields"}},
    };
    static const std::vector<std::string> kNone;
    if (!entity_type) return kNone;
    // First match wins; each type appears once in the list, so order does not matter.
    for (const auto& [type, columns] : kColumns)
        if (strcmp(type, entity_type) == 0) return columns;
    return kNone;
}

namespace {
// States that field of entity_type holds the id of a row of reference_type.
struct Reference {
    const char* entity_type;
    const char* field;
    const char* reference_type;
};
// Fixed pairs searched linearly by audit_reference_type. A field may appear here without being in
// audit_entity_columns, e.g. transaction merchant_map_name_id and category_map_account_id.
const Reference kReferences[] = {
    {"account", "parent_id", "account"},
    {"transaction", "name_id", "name"},
    {"transaction", "merchant_map_name_id", "name"},
    {"transaction", "transfer_id", "transaction"},
    {"transaction", "import_id", "import"},
    {"transaction", "category_map_account_id", "account"},
    {"split", "tx_id", "transaction"},
    {"split", "account_id", "account"},
    {"split", "name_id", "name"},
    {"split", "transfer_peer_split_id", "split"},
    {"split", "reconciliation_id", "reconciliation"},
    {"reconciliation", "account_id", "account"},
    {"rule", "account_id", "account"},
    {"rule", "name_id", "name"},
    {"rule_condition", "rule_id", "rule"},
    {"name", "default_tax_rate_id", "tax_rate"},
    {"invoice", "name_id", "name"},
    {"invoice", "post_tx_id", "transaction"},
    {"invoice", "estimate_id", "estimate"},
    {"invoice", "tax_rate_id", "tax_rate"},
    {"invoice_line", "invoice_id", "invoice"},
    {"invoice_line", "account_id", "account"},
    {"invoice_line", "product_id", "product"},
    {"estimate", "name_id", "name"},
    {"estimate", "tax_rate_id", "tax_rate"},
    {"estimate_line", "estimate_id", "estimate"},
    {"estimate_line", "account_id", "account"},
    {"estimate_line", "product_id", "product"},
    {"customer_credit", "name_id", "name"},
    {"customer_credit", "post_tx_id", "transaction"},
    {"customer_credit", "tax_rate_id", "tax_rate"},
    {"credit_line", "credit_id", "customer_credit"},
    {"credit_line", "account_id", "account"},
    {"credit_line", "product_id", "product"},
    {"credit_application", "credit_id", "customer_credit"},
    {"credit_application", "tx_id", "transaction"},
    {"product", "income_account_id", "account"},
    {"invoice_payment", "invoice_id", "invoice"},
    {"invoice_payment", "tx_id", "transaction"},
    {"bill", "name_id", "name"},
    {"bill", "post_tx_id", "transaction"},
    {"bill_line", "bill_id", "bill"},
    {"bill_line", "account_id", "account"},
    {"bill_payment", "bill_id", "bill"},
    {"bill_payment", "tx_id", "transaction"},
    {"deposit_item", "deposit_tx_id", "transaction"},
    {"deposit_item", "payment_tx_id", "transaction"},
    {"import", "profile_id", "import_profile"},
    {"import", "conn_id", "bank_connection"},
    {"bank_account", "connection_id", "bank_connection"},
    {"bank_account", "kesta_account_id", "account"},
    {"category_map", "account_id", "account"},
    {"profile_pref", "account_id", "account"},
    {"profile_pref", "profile_id", "import_profile"},
};
}  // namespace

// Resolves what a field points at. Only rule_condition "value" depends on row data: it reads the
// condition's field at call time, so "account" gives account, "payee" gives name, and any other
// field gives "". Every other pair comes from kReferences, or "" when unlisted.
std::string audit_reference_type(const char* entity_type, int64_t entity_id, const char* field) {
    // A condition's value points at whatever its field names, read now.
    if (strcmp(entity_type, "rule_condition") == 0 && strcmp(field, "value") == 0) {
        Stmt st(db_conn(), "SELECT field FROM rule_conditions WHERE id=?");
        if (!st) return kUnresolvedReference;
        st.bind(1, entity_id);
        // An unpreparable statement, a missing row or a NULL field yields kUnresolvedReference,
        // keeping an unreadable condition apart from one whose value points at nothing.
        if (!st.row() || st.col_null(0)) return kUnresolvedReference;
        const char* f = st.col_text(0);
        if (strcmp(f, "account") == 0) return "account";
        if (strcmp(f, "payee") == 0) return "name";
        return "";
    }
    for (const Reference& r : kReferences)
        if (strcmp(r.entity_type, entity_type) == 0 && strcmp(r.field, field) == 0) return r.reference_type;
    return "";
}

// Accepts only plain positive decimal text: "12" gives 12 and true. "", "0", "-3", "+12", " 12",
// "12a", and values past the int64 range (ERANGE) give false, and *id is untouched.
bool audit_positive_id(const char* text, int64_t* id) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    long long v = strtoll(text, &end, 10);
    // strtoll skips leading spaces and accepts a sign, so the first-character digit test rejects
    // those forms; *end catches trailing text.
    if (errno || *end || v <= 0 || !(text[0] >= '0' && text[0] <= '9')) return false;
    *id = v;
    return true;
}

}  // namespace kesta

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

const AuditEntity* entity_table(const char* entity_type) {
    if (!entity_type) return nullptr;
    for (const AuditEntity& e : audit_entities())
        if (strcmp(e.type, entity_type) == 0) return &e;
    return nullptr;
}

const AuditEntity* entity_for_table(const char* table) {
    if (!table) return nullptr;
    for (const AuditEntity& e : audit_entities())
        if (strcmp(e.table, table) == 0) return &e;
    return nullptr;
}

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
    return gid.size() == 32 ? gid : std::string();
}

namespace {
struct Reference {
    const char* entity_type;
    const char* field;
    const char* reference_type;
};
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

std::string audit_reference_type(const char* entity_type, int64_t entity_id, const char* field) {
    // A condition's value points at whatever its field names, read now.
    if (strcmp(entity_type, "rule_condition") == 0 && strcmp(field, "value") == 0) {
        Stmt st(db_conn(), "SELECT field FROM rule_conditions WHERE id=?");
        if (!st) return kUnresolvedReference;
        st.bind(1, entity_id);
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

bool audit_positive_id(const char* text, int64_t* id) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    long long v = strtoll(text, &end, 10);
    if (errno || *end || v <= 0 || !(text[0] >= '0' && text[0] <= '9')) return false;
    *id = v;
    return true;
}

}  // namespace kesta

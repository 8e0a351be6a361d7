// The invoice audit snapshot, kept in memory and scoped to the rows a request
// can touch, so that it costs the same in a file of ten invoices or of fifty
// thousand.

#include "invoices/invoice_audit.h"

#include <string>
#include <utility>
#include <vector>

#include "audit/audit.h"
#include "db/connection.h"
#include "db/stmt.h"
#include "invoices/doc_family.h"

namespace kesta {

namespace {

struct Scope {
    std::string entity;     // audit entity type
    std::string table;      // live table
    std::string condition;  // the rows in question; ?1 the documents, ?2 the transactions (JSON arrays)
    std::string scope;      // the same, and the rows created since (?3, the largest id before)
};

// The scopes of a family, in the order of the DocAuditKind bits; a family
// without credits leaves their scopes empty.
std::vector<Scope> family_scopes(const DocFamily& fam) {
    const std::string docs = "(SELECT value FROM json_each(?1))", txs = "(SELECT value FROM json_each(?2))";
    auto scope = [](std::string entity, std::string table, std::string condition) {
        return Scope{std::move(entity), std::move(table), condition, "(" + condition + ") OR id>?3"};
    };
    std::vector<Scope> out = {
        scope("account", "accounts", std::string("system_role IN ") + fam.account_roles),
        scope(fam.name, fam.documents, "id IN " + docs),
        scope(fam.line_entity, fam.lines, std::string(fam.key) + " IN " + docs),
        scope(fam.payment_entity, fam.payments, std::string(fam.key) + " IN " + docs + " OR tx_id IN " + txs),
        scope("transaction", "transactions", "id IN " + txs),
        scope("split", "splits", "tx_id IN " + txs),
        Scope(),
        Scope(),
    };
    if (fam.credits) {
        out[6] = scope("customer_credit", "customer_credits", "post_tx_id IN " + txs);
        out[7] = scope("credit_application", "credit_applications", "tx_id IN " + txs);
    }
    return out;
}

const std::vector<Scope>& scopes_of(const DocFamily& fam) {
    // Families are few and fixed; their scopes are built once.
    static const std::vector<Scope> invoices = family_scopes(kInvoiceFamily), bills = family_scopes(kBillFamily);
    return &fam == &kBillFamily ? bills : invoices;
}

int64_t max_id(const char* table) {
    return db_scalar_int((std::string("SELECT COALESCE(MAX(id),0) FROM ") + table).c_str(), 0);
}

}  // namespace

InvoiceAudit invoice_audit_begin(int64_t invoice_id, const std::vector<int64_t>& tx_ids, unsigned kinds) {
    return doc_audit_begin(kInvoiceFamily, std::vector<int64_t>{invoice_id}, tx_ids, kinds, false);
}

InvoiceAudit invoice_audit_begin(const std::vector<int64_t>& invoice_ids, const std::vector<int64_t>& tx_ids,
                                 unsigned kinds, bool payment_txs) {
    return doc_audit_begin(kInvoiceFamily, invoice_ids, tx_ids, kinds, payment_txs);
}

DocAudit doc_audit_begin(const DocFamily& fam, const std::vector<int64_t>& doc_ids, const std::vector<int64_t>& tx_ids,
                         unsigned kinds, bool payment_txs) {
    DocAudit a;
    a.family = &fam;
    a.kinds = kinds;
    std::vector<int64_t> txs;
    for (int64_t t : tx_ids)
        if (t) txs.push_back(t);
    std::vector<int64_t> docs;
    for (int64_t d : doc_ids)
        if (d) docs.push_back(d);
    // Table and column names below come from the family, never from input.
    {
        // The documents that the transactions in question pay change with them.
        std::string given = json_id_array(txs), listed = json_id_array(docs);
        std::string sql = std::string("SELECT DISTINCT ") + fam.key + " FROM " + fam.payments +
                          " WHERE tx_id IN (SELECT value FROM json_each(?1)) AND " + fam.key +
                          " NOT IN (SELECT value FROM json_each(?2))";
        Stmt st(db_conn(), sql.c_str());
        st.bind(1, std::string_view(given)).bind(2, std::string_view(listed));
        while (st && st.row()) docs.push_back(st.col_int(0));
    }
    a.invoices = json_id_array(docs);
    if (payment_txs) {
        std::string given = json_id_array(txs);
        std::string sql = std::string("SELECT DISTINCT tx_id FROM ") + fam.payments + " WHERE " + fam.key +
                          " IN (SELECT value FROM json_each(?1)) AND tx_id NOT IN (SELECT value FROM json_each(?2))";
        Stmt st(db_conn(), sql.c_str());
        st.bind(1, std::string_view(a.invoices)).bind(2, std::string_view(given));
        while (st && st.row()) txs.push_back(st.col_int(0));
    }
    a.txs = json_id_array(txs);
    const std::vector<Scope>& scopes = scopes_of(fam);
    for (size_t i = 0; i < scopes.size(); i++) {
        if (!(kinds & (1u << i)) || scopes[i].table.empty()) continue;
        a.max[i] = max_id(scopes[i].table.c_str());
        a.before[i] = capture_rows(scopes[i].entity.c_str(), scopes[i].condition.c_str(), {a.invoices, a.txs});
    }
    return a;
}

void invoice_audit_record(const InvoiceAudit& a, int64_t op, const char* action) {
    const std::vector<Scope>& scopes = scopes_of(a.family ? *a.family : kInvoiceFamily);
    for (size_t i = 0; i < scopes.size(); i++)
        if ((a.kinds & (1u << i)) && !scopes[i].table.empty())
            record_rows_diff(op, action, a.before[i], scopes[i].scope.c_str(), {a.invoices, a.txs, a.max[i]});
}

}  // namespace kesta

// The invoice audit snapshot, kept in memory and scoped to the rows a request
// can touch, so that it costs the same in a file of ten invoices or of fifty
// thousand.

#include "invoices/invoice_audit.h"

#include <iterator>
#include <string>

#include "audit/audit.h"
#include "db/connection.h"
#include "db/stmt.h"

namespace kesta {

namespace {

struct Scope {
    const char* entity;     // audit entity type
    const char* table;      // live table
    const char* condition;  // the rows in question; ?1 the invoices, ?2 the transactions (JSON arrays)
    const char* scope;      // the same, and the rows created since (?3, the largest id before)
};

#define INVOICES "(SELECT value FROM json_each(?1))"
#define TXS "(SELECT value FROM json_each(?2))"
#define SCOPE(c) c, "(" c ") OR id>?3"
const Scope kScopes[] = {
    {"account", "accounts",
     SCOPE("system_role IN ('ar','sales_tax_payable','customer_credits','undeposited','uncat_income',"
           "'uncat_expense')")},
    {"invoice", "invoices", SCOPE("id IN " INVOICES)},
    {"invoice_line", "invoice_lines", SCOPE("invoice_id IN " INVOICES)},
    {"invoice_payment", "invoice_payments", SCOPE("invoice_id IN " INVOICES " OR tx_id IN " TXS)},
    {"transaction", "transactions", SCOPE("id IN " TXS)},
    {"split", "splits", SCOPE("tx_id IN " TXS)},
    {"customer_credit", "customer_credits", SCOPE("post_tx_id IN " TXS)},
    {"credit_application", "credit_applications", SCOPE("tx_id IN " TXS)},
};
#undef SCOPE
#undef TXS
#undef INVOICES

int64_t max_id(const char* table) {
    return db_scalar_int((std::string("SELECT COALESCE(MAX(id),0) FROM ") + table).c_str(), 0);
}

}  // namespace

InvoiceAudit invoice_audit_begin(int64_t invoice_id, const std::vector<int64_t>& tx_ids, unsigned kinds) {
    return invoice_audit_begin(std::vector<int64_t>{invoice_id}, tx_ids, kinds, false);
}

InvoiceAudit invoice_audit_begin(const std::vector<int64_t>& invoice_ids, const std::vector<int64_t>& tx_ids,
                                 unsigned kinds, bool payment_txs) {
    InvoiceAudit a;
    a.kinds = kinds;
    std::vector<int64_t> txs;
    for (int64_t t : tx_ids)
        if (t) txs.push_back(t);
    std::vector<int64_t> invoices = invoice_ids;
    {
        // The invoices that the transactions in question pay change with them.
        std::string given = json_id_array(txs), listed = json_id_array(invoices);
        Stmt st(db_conn(),
                "SELECT DISTINCT invoice_id FROM invoice_payments WHERE tx_id IN "
                "(SELECT value FROM json_each(?1)) AND invoice_id NOT IN (SELECT value FROM json_each(?2))");
        st.bind(1, std::string_view(given)).bind(2, std::string_view(listed));
        while (st && st.row()) invoices.push_back(st.col_int(0));
    }
    a.invoices = json_id_array(invoices);
    if (payment_txs) {
        std::string given = json_id_array(txs);
        Stmt st(db_conn(),
                "SELECT DISTINCT tx_id FROM invoice_payments WHERE invoice_id IN "
                "(SELECT value FROM json_each(?1)) AND tx_id NOT IN (SELECT value FROM json_each(?2))");
        st.bind(1, std::string_view(a.invoices)).bind(2, std::string_view(given));
        while (st && st.row()) txs.push_back(st.col_int(0));
    }
    a.txs = json_id_array(txs);
    for (size_t i = 0; i < std::size(kScopes); i++) {
        if (!(kinds & (1u << i))) continue;
        a.max[i] = max_id(kScopes[i].table);
        a.before[i] = capture_rows(kScopes[i].entity, kScopes[i].condition, {a.invoices, a.txs});
    }
    return a;
}

void invoice_audit_record(const InvoiceAudit& a, int64_t op, const char* action) {
    for (size_t i = 0; i < std::size(kScopes); i++)
        if (a.kinds & (1u << i))
            record_rows_diff(op, action, a.before[i], kScopes[i].scope, {a.invoices, a.txs, a.max[i]});
}

}  // namespace kesta

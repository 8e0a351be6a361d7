// The invoice audit snapshot: taken right after a changing invoice route
// opens its request transaction, compared with the books after the change.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audit/audit.h"

namespace kesta {

// What the snapshot covers: the invoices (with the invoices paid by the
// transactions in question), their lines and payments, those transactions and
// their splits, the overpayment credits they post and the credits' uses, the
// system accounts documents post to, and every row created since (ids above
// the largest at the snapshot).
// The kinds of rows a change can touch; a route compares only those it may
// change (the others could show no difference).
enum InvoiceAuditKind : unsigned {
    kAuditAccounts = 1u << 0,
    kAuditInvoices = 1u << 1,  // the family's documents
    kAuditDocuments = kAuditInvoices,
    kAuditLines = 1u << 2,
    kAuditPayments = 1u << 3,
    kAuditTransactions = 1u << 4,
    kAuditSplits = 1u << 5,
    kAuditCredits = 1u << 6,
    kAuditCreditUses = 1u << 7,
    kAuditPosting = kAuditAccounts | kAuditTransactions | kAuditSplits,
    kAuditEverything = 0xffu,
};

struct DocFamily;

struct DocAudit {
    const DocFamily* family = nullptr;  // null: invoices
    unsigned kinds = 0;
    std::string invoices;  // JSON arrays of ids (the family's documents), the conditions' parameters
    std::string txs;
    int64_t max[8] = {};       // per kind, the largest id at the snapshot
    RowImages before[8];       // per kind, the rows in scope before the change
};

using InvoiceAudit = DocAudit;

// tx_ids: the transactions in question (the posting, payments); zeros are
// ignored. kinds: InvoiceAuditKind bits.
InvoiceAudit invoice_audit_begin(int64_t invoice_id, const std::vector<int64_t>& tx_ids, unsigned kinds);
// The same for several invoices. With payment_txs, every transaction that pays
// one of them is in question too: re-spreading an invoice on cash books
// rewrites the splits of all its payments.
InvoiceAudit invoice_audit_begin(const std::vector<int64_t>& invoice_ids, const std::vector<int64_t>& tx_ids,
                                 unsigned kinds, bool payment_txs);
// The same for any family's documents (a family without credits has no
// credit kinds).
DocAudit doc_audit_begin(const DocFamily& fam, const std::vector<int64_t>& doc_ids, const std::vector<int64_t>& tx_ids,
                         unsigned kinds, bool payment_txs);
// Records every difference as events of the operation.
void invoice_audit_record(const InvoiceAudit& a, int64_t op, const char* action);

}  // namespace kesta

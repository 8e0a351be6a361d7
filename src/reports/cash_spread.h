// Cash-basis spreading: a payment on a document books the document's income
// (or expense) in proportion to its lines, at the payment's date. Shares are
// differences of cumulative largest-remainder allocations, so the parts of all
// payments of a document add up, per line, to exactly the line amounts,
// whatever the order in which the payments arrive.
//
// One implementation serves the payment transactions of cash books, the
// cash-basis view of accrual books, the conversion and the reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kesta {

// A payable document family.
struct SpreadKind {
    const char* payments_table;   // "invoice_payments"
    const char* document_column;  // "invoice_id"
    const char* lines_table;      // "invoice_lines"
    const char* documents_table;  // "invoices"
    int sign;                     // -1 for invoices (income is credited), +1 for bills
    const char* reviewed_by;      // "invoice"
    bool taxed;                   // the document's tax_cents is a pseudo-line
};

extern const SpreadKind kInvoiceSpread;
extern const SpreadKind kBillSpread;

// Lines past this many are left out of a spread.
constexpr size_t kSpreadMaxLines = 500;

// shares[i] for i < n, summing to amount: each the floor of
// amount * weights[i] / sum (exact in 128 bits), the missing cents going to
// the largest remainders, the lowest index winning a tie. With a sum of
// weights at or below zero the first share takes the whole amount.
void allocate_by_weight(const int64_t* weights, size_t n, int64_t amount, int64_t* shares);
std::vector<int64_t> allocate_by_weight(const std::vector<int64_t>& weights, int64_t amount);

// (account, amount) pairs, one per account in order of first appearance.
struct Leg {
    int64_t account_id;
    int64_t amount_cents;
};
using LegList = std::vector<Leg>;
void leg_add(LegList& legs, int64_t account_id, int64_t amount_cents);

// One line of a document as spreading sees it.
struct SpreadLine {
    int64_t account_id;
    int64_t amount_cents;
};

// The document's lines by sort_order, id (at most kSpreadMaxLines), then for a
// taxed kind with tax_cents > 0 the tax pseudo-line on sales tax payable
// (tax_account, or the account with that role, created when missing).
bool spread_document_lines(const SpreadKind& kind, int64_t document_id, std::vector<SpreadLine>& out,
                           int64_t tax_account = 0);

// Adds the legs of a payment of `amount` on a document with these lines when
// `earlier` was paid by the payments before it.
void payment_legs_from(const std::vector<SpreadLine>& lines, int64_t earlier, int64_t amount, int sign,
                       LegList& legs);

// The same, reading the document's lines and its earlier payments (those with
// a lower payment id). False when the books cannot be read.
bool payment_legs(const SpreadKind& kind, int64_t payment_id, int64_t document_id, int64_t amount, LegList& legs);

// A split of a payment transaction derived from its applications; name_id 0
// is none.
struct DerivedSplit {
    int64_t account_id;
    int64_t amount_cents;
    int64_t name_id;
};

// Replaces every split of the transaction but its staging split with these,
// in order, under ids no row or recorded change has used. False on a failed
// write.
bool replace_derived_splits(int64_t tx_id, int64_t staging_id, const std::vector<DerivedSplit>& splits);

// Cash books: rebuilds the derived splits of a payment transaction from the
// documents it pays (writing nothing when they already match) and sets its
// review state. False on a failed read or write.
bool spread_payment_tx(const SpreadKind& kind, int64_t tx_id);

// Cash books: spread_payment_tx for every transaction among the document's
// payments, however many there are.
bool respread_document(const SpreadKind& kind, int64_t document_id);

}  // namespace kesta

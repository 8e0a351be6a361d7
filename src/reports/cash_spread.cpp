// Largest-remainder allocation and the spreading of document payments.

#include "reports/cash_spread.h"

#include <algorithm>
#include <numeric>
#include <string>

#include "audit/audit.h"
#include "db/connection.h"
#include "db/stmt.h"
#include "db/system_accounts.h"

namespace kesta {

const SpreadKind kInvoiceSpread = {"invoice_payments", "invoice_id", "invoice_lines", "invoices", -1, "invoice", true};
const SpreadKind kBillSpread = {"bill_payments", "bill_id", "bill_lines", "bills", +1, "bill", false};

namespace {

using i128 = __int128;

// Floor of a / b for b > 0, whatever the sign of a.
i128 floor_div(i128 a, i128 b) {
    // C++ division truncates toward zero, so for a negative a with a remainder the quotient is one
    // too high. For example, -7 / 2 gives -3, which is corrected to -4, the floor of -3.5.
    i128 q = a / b;
    if (a % b != 0 && a < 0) q--;
    return q;
}

std::string sql(const char* a, const char* b = "", const char* c = "", const char* d = "", const char* e = "",
                const char* f = "", const char* g = "") {
    return std::string(a) + b + c + d + e + f + g;
}

}  // namespace

void allocate_by_weight(const int64_t* weights, size_t n, int64_t amount, int64_t* shares) {
    if (n == 0) return;
    i128 sum = 0;
    for (size_t i = 0; i < n; i++) sum += weights[i];
    if (sum <= 0) {
        shares[0] = amount;
        std::fill(shares + 1, shares + n, 0);
        return;
    }
    std::vector<i128> remainder(n);
    i128 given = 0;
    // Worked example: amount 10 over weights 1, 1, 1 (sum 3). Each product is 10, giving share 3
    // and remainder 1. The total given is 9, so one cent is missing and index 0 gets it, for
    // shares of 4, 3, 3.
    for (size_t i = 0; i < n; i++) {
        // Two int64 values multiply exactly in 128 bits. floor_div keeps the remainder
        // non-negative even for a negative amount or weight, so missing is never negative.
        i128 product = static_cast<i128>(amount) * weights[i];
        i128 share = floor_div(product, sum);
        remainder[i] = product - share * sum;
        shares[i] = static_cast<int64_t>(share);
        given += share;
    }
    // Fewer than n cents are missing, since every remainder is below sum.
    i128 missing = static_cast<i128>(amount) - given;
    // A single weight gets amount * w / w = amount exactly, so no ranking is needed.
    if (n == 1) {
        shares[0] = static_cast<int64_t>(shares[0] + missing);
        return;
    }
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t{0});
    // Largest remainder first, the lowest index winning a tie: the same as
    // handing the cents out one at a time.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return remainder[a] > remainder[b]; });
    // Hands one cent to each of the first `missing` indices in ranked order.
    for (size_t k = 0; k < n && missing > 0; k++, missing--) shares[order[k]]++;
}

std::vector<int64_t> allocate_by_weight(const std::vector<int64_t>& weights, int64_t amount) {
    std::vector<int64_t> shares(weights.size());
    allocate_by_weight(weights.data(), weights.size(), amount, shares.data());
    return shares;
}

// Linear scan: an account already present absorbs the amount, so legs keep first-appearance order.
// A leg whose amounts sum to 0 stays in the list.
void leg_add(LegList& legs, int64_t account_id, int64_t amount_cents) {
    for (Leg& l : legs)
        if (l.account_id == account_id) {
            l.amount_cents += amount_cents;
            return;
        }
    legs.push_back({account_id, amount_cents});
}

bool spread_document_lines(const SpreadKind& kind, int64_t document_id, std::vector<SpreadLine>& out,
                           int64_t tax_account) {
    out.clear();
    {
        Stmt st(db_conn(), sql("SELECT account_id,amount_cents FROM ", kind.lines_table, " WHERE ",
                               kind.document_column, "=? ORDER BY sort_order,id LIMIT 500")
                               .c_str());
        if (!st) return false;
        st.bind(1, document_id);
        while (st.row()) out.push_back({st.col_int(0), st.col_int(1)});
    }
    if (!kind.taxed) return true;
    int64_t tax = db_scalar_int(sql("SELECT tax_cents FROM ", kind.documents_table, " WHERE id=?").c_str(),
                                document_id, 0);
    // A missing document reads as tax 0 and, like zero or negative tax, adds no pseudo-line.
    if (tax <= 0) return true;
    if (!tax_account) tax_account = sales_tax_payable_id();
    // Without a tax account the spread fails, with the lines already in out.
    if (!tax_account) return false;
    out.push_back({tax_account, tax});
    return true;
}

// Each line's share of a payment is the allocation of everything paid through this payment minus
// the allocation of everything paid before it. Worked example: two lines of 1 cent, paid by two
// payments of 1 cent. The first moves the allocation from 0, 0 to 1, 0 (the tie goes to index 0),
// and the second from 1, 0 to 1, 1.
void payment_legs_from(const std::vector<SpreadLine>& lines, int64_t earlier, int64_t amount, int sign,
                       LegList& legs) {
    size_t n = lines.size();
    if (n == 0) return;
    std::vector<int64_t> weights(n), before(n), after(n);
    for (size_t i = 0; i < n; i++) weights[i] = lines[i].amount_cents;
    allocate_by_weight(weights.data(), n, earlier, before.data());
    allocate_by_weight(weights.data(), n, earlier + amount, after.data());
    for (size_t i = 0; i < n; i++)
        if (after[i] != before[i]) leg_add(legs, lines[i].account_id, sign * (after[i] - before[i]));
}

// The earlier payments are those on the same document with a lower id, whatever their dates.
bool payment_legs(const SpreadKind& kind, int64_t payment_id, int64_t document_id, int64_t amount, LegList& legs) {
    std::vector<SpreadLine> lines;
    if (!spread_document_lines(kind, document_id, lines)) return false;
    Stmt st(db_conn(), sql("SELECT COALESCE(SUM(amount_cents),0) FROM ", kind.payments_table, " WHERE ",
                           kind.document_column, "=? AND id<?")
                           .c_str());
    if (!st) return false;
    st.bind(1, document_id).bind(2, payment_id);
    if (!st.row()) return false;
    payment_legs_from(lines, st.col_int(0), amount, kind.sign, legs);
    return true;
}

bool replace_derived_splits(int64_t tx_id, int64_t staging_id, const std::vector<DerivedSplit>& splits) {
    // Taken before the old splits go, so that none of their ids comes back.
    int64_t next = audit_fresh_id("splits", "split");
    // Every other split of the transaction goes; the staging split stays as the payment's own
    // side.
    Stmt del(db_conn(), "DELETE FROM splits WHERE tx_id=? AND id<>?");
    del.bind(1, tx_id).bind(2, staging_id);
    if (!del || del.step() != SQLITE_DONE) return false;
    for (const DerivedSplit& s : splits) {
        Stmt ins(db_conn(), "INSERT INTO splits(id,tx_id,account_id,amount_cents,name_id) VALUES(?,?,?,?,NULLIF(?,0))");
        ins.bind(1, next++).bind(2, tx_id).bind(3, s.account_id).bind(4, s.amount_cents).bind(5, s.name_id);
        if (!ins || ins.step() != SQLITE_DONE) return false;
    }
    return true;
}

bool spread_payment_tx(const SpreadKind& kind, int64_t tx_id) {
    int64_t staging = 0, m = 0, name_id = 0;
    {
        // The lowest-id split is the staging split, and its amount m is what the transaction
        // moves.
        Stmt st(db_conn(), "SELECT id,amount_cents,name_id FROM splits WHERE tx_id=? ORDER BY id LIMIT 1");
        if (!st) return false;
        st.bind(1, tx_id);
        if (!st.row()) return true;
        staging = st.col_int(0);
        m = st.col_int(1);
        name_id = st.col_int(2);  // 0 when none
    }
    struct Payment {
        int64_t id, document, amount;
    };
    std::vector<Payment> payments;
    {
        Stmt st(db_conn(), sql("SELECT id,", kind.document_column, ",amount_cents FROM ", kind.payments_table,
                               " WHERE tx_id=? ORDER BY id")
                               .c_str());
        if (!st) return false;
        st.bind(1, tx_id);
        while (st.row()) payments.push_back({st.col_int(0), st.col_int(1), st.col_int(2)});
    }
    LegList legs;
    int64_t applied = 0;
    for (const Payment& p : payments) {
        if (!payment_legs(kind, p.id, p.document, p.amount, legs)) return false;
        applied += p.amount;
    }
    // leftover is the part of m that no payment absorbs. Worked example: a receipt of m = 100
    // applying 80 (sign -1) leaves 20; a bill payment of m = -100 applying 100 (sign +1) leaves 0.
    int64_t leftover = m + kind.sign * applied;
    bool invoice_receipt = kind.sign < 0 && m >= 0;
    bool credit = invoice_receipt && live_overpayment_credit(tx_id);
    if (leftover != 0) {
        // A receipt's leftover goes to customer credits when an overpayment credit applies, and
        // otherwise to uncategorized income. On a bill transaction, money in (m > 0) goes to
        // uncategorized income; everything else goes to uncategorized expense.
        int64_t account = invoice_receipt ? (credit ? customer_credits_id() : uncat_income_id())
                          : kind.sign > 0 && m > 0 ? uncat_income_id()
                                                   : uncat_expense_id();
        if (!account) return false;
        // Negated so that this leg, the payment legs and the staging split m together sum to zero.
        leg_add(legs, account, -leftover);
    }
    // Legs that net to 0 are dropped, so they are neither compared nor written.
    legs.erase(std::remove_if(legs.begin(), legs.end(), [](const Leg& l) { return l.amount_cents == 0; }),
               legs.end());

    LegList current;
    {
        Stmt st(db_conn(), "SELECT account_id,amount_cents FROM splits WHERE tx_id=? AND id<>? ORDER BY id");
        if (!st) return false;
        st.bind(1, tx_id).bind(2, staging);
        while (st.row()) current.push_back({st.col_int(0), st.col_int(1)});
    }
    // Equal only with the same count, and the same accounts and amounts in the same order. Any
    // difference rewrites every derived split.
    bool same = current.size() == legs.size() &&
                std::equal(current.begin(), current.end(), legs.begin(), [](const Leg& a, const Leg& b) {
                    return a.account_id == b.account_id && a.amount_cents == b.amount_cents;
                });
    if (!same) {
        std::vector<DerivedSplit> splits;
        for (const Leg& l : legs) splits.push_back({l.account_id, l.amount_cents, name_id});
        if (!replace_derived_splits(tx_id, staging, splits)) return false;
    }
    // Written only when the state differs, so a matching transaction keeps
    // its rows untouched.
    bool reviewed = leftover == 0 || credit;
    Stmt st(db_conn(), reviewed ? "UPDATE transactions SET reviewed_at=strftime('%s','now'),reviewed_by=?2 "
                                  "WHERE id=?1 AND (reviewed_at IS NULL OR reviewed_by IS NOT ?2)"
                                : "UPDATE transactions SET reviewed_at=NULL WHERE id=?1 AND reviewed_at IS NOT NULL");
    st.bind(1, tx_id);
    if (reviewed) st.bind(2, kind.reviewed_by);
    return st && st.step() == SQLITE_DONE;
}

bool respread_document(const SpreadKind& kind, int64_t document_id) {
    std::vector<int64_t> txs;
    {
        Stmt st(db_conn(), sql("SELECT DISTINCT tx_id FROM ", kind.payments_table, " WHERE ", kind.document_column,
                               "=? ORDER BY tx_id")
                               .c_str());
        if (!st) return false;
        st.bind(1, document_id);
        while (st.row()) txs.push_back(st.col_int(0));
    }
    // Every paying transaction is rebuilt, since a change on the document moves the shares of all
    // its payments. The first failure stops the loop.
    for (int64_t tx : txs)
        if (!spread_payment_tx(kind, tx)) return false;
    return true;
}

}  // namespace kesta

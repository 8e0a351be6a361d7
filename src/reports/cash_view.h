// The cash-basis view of accrual books: `cash_view_splits`, every split of
// the books except the postings of invoices and bills and the receivable and
// payable legs of their payments, which are replaced by the payments' spread
// of the documents' lines (one row per transaction, account and payee, with
// id NULL, is_transfer_split 0 and memo '').
//
// A copy of every split per request would cost seconds on large books, so the
// view is kept between requests on the connection: a temporary view over
// `splits` that leaves out the postings and the receivable and payable splits
// of paying transactions (both listed in temporary tables), joined with a
// temporary table of the legs. Row changes of the file (through the change
// watch) mark what must be recomputed; another connection's commit, a new
// file, a change of the system roles or a rolled back refresh make it rebuild
// from nothing.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

namespace kesta {

// Makes cash_view_splits current on the open connection. False when the books
// cannot be read (the view is then rebuilt at the next call), with the
// database's message in err when given.
bool cash_view_refresh(std::string* err = nullptr);

// Forgets the kept view: the next refresh builds it from nothing.
void cash_view_reset();

// How the view differs from the stored splits, for a reader that has their
// sums already: each(date, account, amount, transfer, sign) for every stored
// split of an active transaction the view leaves out (sign -1) and every row
// it adds (sign 1). The view must be current. False on a database error.
using CashViewDifference = std::function<void(int64_t date, int64_t account, int64_t amount, bool transfer, int sign)>;
bool cash_view_difference(const CashViewDifference& each, std::string* err);

// The same for a reader that scans the splits itself: which stored splits
// the view leaves out (every split of `whole` transactions, the receivable
// and payable splits of `legs` transactions), and its own rows through
// added(tx, account, amount, transfer). The view must be current.
struct CashViewOmits {
    std::unordered_set<int64_t> whole, legs;
    std::vector<int64_t> leg_accounts;
    bool omits(int64_t tx, int64_t account) const {
        if (whole.count(tx)) return true;
        return legs.count(tx) && std::find(leg_accounts.begin(), leg_accounts.end(), account) != leg_accounts.end();
    }
};
using CashViewRow = std::function<void(int64_t tx, int64_t account, int64_t amount, bool transfer)>;
bool cash_view_omits(CashViewOmits& out, const CashViewRow& added, std::string* err);

// Told, at the end of each refresh that changed something, which
// transactions' rows of the view may have changed (txs, n), or, with all set,
// that every row may have (a rebuild). Called outside the change watch: a
// listener may read the connection.
using CashViewListener = void (*)(const int64_t* txs, size_t n, bool all);
void cash_view_listen(CashViewListener listener);

}  // namespace kesta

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
#include <cstdint>
#include <string>

namespace kesta {

// Makes cash_view_splits current on the open connection. False when the books
// cannot be read (the view is then rebuilt at the next call), with the
// database's message in err when given.
bool cash_view_refresh(std::string* err = nullptr);

// Forgets the kept view: the next refresh builds it from nothing.
void cash_view_reset();

// Told, at the end of each refresh that changed something, which
// transactions' rows of the view may have changed (txs, n), or, with all set,
// that every row may have (a rebuild). Called outside the change watch: a
// listener may read the connection.
using CashViewListener = void (*)(const int64_t* txs, size_t n, bool all);
void cash_view_listen(CashViewListener listener);

}  // namespace kesta

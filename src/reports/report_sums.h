// Per-account sums of the splits of active transactions, by date, kept in
// memory between requests. Summing millions of splits through the join with
// the transactions costs seconds; the statements need only each account's sum
// over a range of dates, which the kept day totals give in milliseconds.
//
// Two sets are kept: over the stored splits and over the cash-basis view.
// They follow the file's row changes (through the change watch) and the cash
// view's own changes, recomputing only the days that changed; another
// connection's commit, a new file or a change too large to patch rebuilds
// them. Every answer equals what a fresh computation over the table gives.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace kesta {

// Wide enough that no sum of stored amounts overflows: a report checks only
// the figures it shows.
struct AccountSums {
    __int128 all = 0;    // every split
    __int128 plain = 0;  // the splits that are not transfer splits
};

using SumsByAccount = std::unordered_map<int64_t, AccountSums>;

// The sums per account of the splits in `source` ("splits", or
// "cash_view_splits", which the caller has made current) of the active
// transactions dated from `from` to `to`, both included. Accounts without
// such splits may be absent. False with the database's message in err.
// Inside a transaction the answer includes its changes; a later rollback,
// also to a savepoint, is noticed at the next call.
bool report_sums(const char* source, int64_t from, int64_t to, SumsByAccount& out, std::string& err);

}  // namespace kesta

// Large company files for benchmarks: a realistic chart of accounts, a payee
// list and years of balanced transactions, written with direct SQL.
#pragma once

#include <cstdint>
#include <string>

namespace kesta {

// Creates a company file at path (which must not exist) holding
// n_transactions balanced transactions with their splits, dated over several
// years before 2025. The same arguments always give the same books. Returns 0
// on success; -1 (with the reason on standard error) on failure, leaving no
// file behind.
int bench_make_books(const char* path, int64_t n_transactions);

// A company file with n_transactions under the system's temporary folder,
// made on first use and kept for later runs. Returns its path, "" on failure.
std::string bench_books_file(int64_t n_transactions);

// Opens a scratch copy of the kept books at `kept`, so that what a run writes
// does not pile up in the kept file: made again on each call, after the open
// file is closed and earlier copies removed; the last is removed at exit.
// Returns the copy's path, "" on failure.
std::string bench_open_scratch(const std::string& kept);

}  // namespace kesta

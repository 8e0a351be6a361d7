// The invoice-and-payment books for benchmarks: the 1,000,000-transaction
// books with 50,000 issued invoices of 2,000 customers (1 to 10 lines, most
// taxed) paid in one to three payments, some only in part, as cash books
// (payments carry the invoices' income) or as accrual books (postings, and
// payments that clear receivables).
#pragma once

#include <string>

namespace kesta {

// The kept file of the books of the method, made on first use from
// bench_books_file(1000000). Its name changes whenever what the generator
// writes changes, so that a kept file of an older generator is never reused.
// Returns "" on failure (the reason on standard error).
std::string bench_documents_file(bool accrual);

// Makes a scratch copy of the kept books of the method the open company file
// (unless it already is), so that what a run writes does not pile up in the
// kept file; the copy is removed at exit. False on failure.
bool bench_open_documents(bool accrual);

// The scratch copy bench_open_documents made last ("" before).
const std::string& bench_documents_scratch();

}  // namespace kesta

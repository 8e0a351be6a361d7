// The invoice-and-payment books for benchmarks: the 1,000,000-transaction
// books with 50,000 issued invoices of 2,000 customers (1 to 10 lines, most
// taxed) paid in one to three payments, some only in part, as cash books
// (payments carry the invoices' income) or as accrual books (postings, and
// payments that clear receivables); the bill books (bench_bills_file); and
// the estimate and credit books made from the cash ones.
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

// The scratch copy a bench_open_* function here made last ("" before).
const std::string& bench_documents_scratch();

// The bill books: the 1,000,000-transaction books kept on the cash method, with
// 10,000 posted bills of the books' vendors (three lines each), half of them
// paid: a quarter in full by two payments, a quarter in part by one; and one
// more bill of three lines with 500 payments recorded through the routes.
// Every payment is a bill_payment transaction from Checking, spread over the
// bill's lines. Kept like bench_documents_file; "" on failure.
std::string bench_bills_file();

// A scratch copy of the kept bill books as the open company file (unless it
// already is), as bench_open_documents. False on failure.
bool bench_open_bills();

// The estimate books: the cash invoice-and-payment books with 10,000 estimates
// of the 2,000 customers (1 to 10 lines, three in four taxed) and two draft
// invoices made from each, all through the routes. The first invoice takes 10
// to 90 percent; the second the remainder for even estimates, 20 percent for
// odd ones (cut to the remainder), so that about a third stay partly invoiced.
// Kept like bench_documents_file; "" on failure.
std::string bench_estimates_file();
bool bench_open_estimates();

// The credit books: the cash invoice-and-payment books with 10,000 credit memos
// of the 2,000 customers (1 to 3 lines, half taxed), all through the routes:
// one in twenty left a draft, one in twenty issued and voided, the other 9,000
// issued and each applied for half its amount to an issued invoice of its own
// customer made for it (so both keep money open), and one in four of those
// also refunded a tenth from the bank account. Kept like bench_documents_file;
// "" on failure.
std::string bench_credits_file();
bool bench_open_credits();

}  // namespace kesta

// Customer credits: money the business owes a customer, held on the customer
// credits system account until it is applied to the customer's invoices or
// refunded. A credit is a credit memo (priced lines that reverse income) or an
// overpayment kept from a payment or a deposit. What the credit routes share
// lives here; the routes are in credit_routes.cpp (memo documents) and
// credit_uses.cpp (receiving, applying, refunding, removing a use).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/records.h"
#include "audit/audit.h"
#include "invoices/document_lines.h"

namespace kesta {

constexpr const char* kCreditReconciled = "its transaction is reconciled — remove it from the reconciliation first";
constexpr const char* kCreditUsed = "the credit has been used; remove where it was applied first";

// A live credit as stored.
struct CreditRow {
    int64_t id = 0;
    std::string kind;    // "memo" or "overpayment"
    std::string number;  // "" for an overpayment
    int64_t name_id = 0;
    std::string status;  // "draft", "issued" or "void"
    int64_t issue_date = 0;
    std::string memo, bill_to;
    int64_t post_tx_id = 0;  // 0: none
    TaxSnapshot tax;
};

// False when the credit is missing or deleted.
bool credit_find(int64_t id, CreditRow& out);
// What an issued live credit still holds (its amount less its uses); 0 for
// any other credit.
int64_t credit_open_cents(int64_t id);
// True when the credit has a use (an application or a refund).
bool credit_has_uses(int64_t id);
// "Credit memo CM-1000" for a memo, "Customer credit" otherwise: the text a
// use's transaction names the credit by.
std::string credit_label(const CreditRow& c);
// Today as YYYYMMDD, the default date of a use.
int64_t credit_today();

// The audit snapshot of a credit route, taken right after the request
// transaction opens: the credits, invoices and transactions in question,
// extended by the credits' postings and uses, the invoices those pay and, for
// cash-book re-spreading, every payment of those invoices; plus every row
// created since. Compared with the books when the change is recorded.
struct CreditAudit {
    std::string credits, invoices, txs;  // JSON arrays of ids
    std::vector<int64_t> max;            // per entity, the largest id at the snapshot
    std::vector<RowImages> before;       // per entity, the rows in question
};
CreditAudit credit_audit_begin(const std::vector<int64_t>& credits, const std::vector<int64_t>& invoices,
                               const std::vector<int64_t>& txs);

// Records the differences on op, marks it undoable, commits and answers the
// full credit answer_id with status (or {"ok":true} when it is 0). A failed
// write rolls everything back and answers 500.
void credit_finish(const CreditAudit& audit, int64_t op, const char* action, bool ok, ApiResponse& resp,
                   uint32_t status, int64_t answer_id);

// Refuses after writes: rolls back and answers the error.
void credit_refuse_after_writes(ApiResponse& resp, uint32_t status, const char* message);

// --- JSON -------------------------------------------------------------------------

// Answers the full credit with status (404 "not found" when it is not live).
void credit_answer(ApiResponse& resp, uint32_t status, int64_t id);
// Answers 200 with the summaries of live credits, newest issue date first;
// customer 0 filters nothing; open_only keeps issued credits with money left.
void credit_answer_list(ApiResponse& resp, int64_t customer, bool open_only);

// --- uses (credit_uses.cpp) ---------------------------------------------------------

void credit_receive(const ApiRequest& req, ApiResponse& resp);
void credit_apply(const ApiRequest& req, ApiResponse& resp);
void credit_refund(int64_t id, const ApiRequest& req, ApiResponse& resp);
void credit_remove_use(int64_t id, int64_t tx, const ApiRequest& req, ApiResponse& resp);

}  // namespace kesta

// The lifecycle steps invoices and bills share: issuing (posting) a draft,
// voiding and deleting a draft. Each validates first (a refusal writes
// nothing), then writes, records one undoable operation and answers.
#pragma once

#include <cstdint>

#include "api/records.h"
#include "invoices/invoices.h"
#include "invoices/payments.h"

namespace kesta {

struct DocFamily;

// What a family's issue step says and does.
struct DocIssue {
    const char* action;        // "invoice.send"
    const char* label;         // "Issued invoice"
    const char* not_draft;     // 409 "only a draft can be issued"
    const char* not_positive;  // 400 "invoice total must be positive"
    const char* wrong_type;    // 400 "invoice lines must use income accounts"
};

// The audit kinds a posting may change: its transactions and splits, and
// the system accounts it posts to when they still have to be created.
unsigned doc_posting_kinds(const DocFamily& fam);

void doc_issue(const DocFamily& fam, DocAnswer answer, const DocPoster& poster, const DocIssue& texts, int64_t id,
               ApiResponse& resp);
// paid_refusal: 409 while payments are applied ("remove payments before
// voiding a paid invoice"); label: the audit label ("Voided invoice").
void doc_void(const DocFamily& fam, DocAnswer answer, int64_t id, const char* paid_refusal, const char* label,
              ApiResponse& resp);
// not_draft: 409 for anything but a draft; label: the audit label.
void doc_delete_draft(const DocFamily& fam, int64_t id, const char* not_draft, const char* label, ApiResponse& resp);

}  // namespace kesta

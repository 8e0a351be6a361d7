// One bill as it stands, in place of the list (doc-detail.js draws it):
// vendor, ref, dates and terms, its lines and total, what was paid and what
// is owed, and where it is on the books (on accrual books the posting on
// Accounts Payable). Posted, it is paid from here (the dialogs are in
// bill-payments.js).
// Routes: those of doc-detail.js for /bills and of bill-payments.js.
//
// Keys: E or Enter edit, O post, P pay, Escape or Backspace back to the
// list, R the posting in the register.

import { formatDate, today } from "../fields.js";
import { BILL } from "./bill-model.js";
import { docStatusPill, showDoc } from "./doc-detail.js";
import { openBillPayDialog, openBillUnpay } from "./bill-payments.js";

export const billStatusPill = (bill, day = today()) => docStatusPill(BILL, bill, day);

const VIEW = {
  activate: { id: "bill-post", title: "Post (O)", label: "Post", key: "o" },
  actions: [{ id: "bill-pay", title: "Pay this bill (P)", label: "Pay bill", key: "p", linkId: "bill-pay-link", open: openBillPayDialog }],
  facts: (bill) => [
    ["Vendor's bill number", bill.ref],
    ["Bill date", formatDate(bill.bill_date)],
    ["Due date", bill.due_date ? formatDate(bill.due_date) : ""],
    ["Terms", bill.terms],
  ],
  nameId: "bill-vendor",
  fixedColumns: true,
  unpay: openBillUnpay,
};

export const showBill = (host, ctx, bill) => showDoc(host, ctx, bill, VIEW);

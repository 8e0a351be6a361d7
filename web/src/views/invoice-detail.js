// One invoice as it stands, in place of the list (doc-detail.js draws it):
// customer and bill-to, dates, terms and PO, its lines and totals with the
// tax, what was paid, and where it is on the books (on accrual books the
// posting on Accounts Receivable). Issued, it takes a payment or a deposit
// already in the register (the dialogs are in invoice-payments.js).
// Routes: those of doc-detail.js for /invoices and of invoice-payments.js.
//
// Keys: E or Enter edit, I issue, P record a payment, D apply a deposit,
// Escape or Backspace back to the list, R the posting in the register.

import { el, formatDate, today } from "../fields.js";
import { INVOICE } from "./invoice-model.js";
import { docStatusPill, showDoc } from "./doc-detail.js";
import { openPayDialog, openRemovePayment, openApplyDepositDialog } from "./invoice-payments.js";

export const statusPill = (inv, day = today()) => docStatusPill(INVOICE, inv, day);

const VIEW = {
  activate: { id: "inv-issue", title: "Issue (I)", label: "Issue", key: "i" },
  actions: [
    { id: "inv-pay", title: "Record a payment (P)", label: "Record payment", key: "p", linkId: "inv-pay-link", open: openPayDialog },
    { id: "inv-apply-deposit", title: "Apply a deposit that is already in the register (D)", label: "Apply a deposit…", key: "d",
      linkId: "inv-deposit-link", open: openApplyDepositDialog },
  ],
  facts: (inv) => [
    ["Invoice date", formatDate(inv.issue_date)],
    ["Due date", inv.due_date ? formatDate(inv.due_date) : ""],
    ["Terms", inv.terms],
    ["PO number", inv.po_number],
  ],
  party: (inv) => el("div", { class: "inv-billto" },
    el("span", { class: "field-label" }, "Bill to"),
    el("div", { class: "inv-billto-text" }, inv.bill_to || inv.customer_name)),
  unpay: openRemovePayment,
};

export const showInvoice = (host, ctx, inv) => showDoc(host, ctx, inv, VIEW);

// One invoice as it stands, in place of the list (doc-detail.js draws it):
// customer and bill-to, dates, terms and PO, its lines and totals with the
// tax, what was paid, and where it is on the books (on accrual books the
// posting on Accounts Receivable). Issued, it takes a payment or a deposit
// already in the register (the dialogs are in invoice-payments.js), and
// the customer's open credit when there is some (credit-dialogs.js).
// Routes: those of doc-detail.js for /invoices, of invoice-payments.js and
// of credit-dialogs.js (GET /credits?customer=…&open=1, POST /credits/apply).
//
// Keys: E or Enter edit, I issue, P record a payment, D apply a deposit,
// C apply customer credit, Escape or Backspace back to the list, R the
// posting in the register.

import { el, formatDate, formatMoney, today } from "../fields.js";
import { INVOICE } from "./invoice-model.js";
import { docStatusPill, showDoc } from "./doc-detail.js";
import { openPayDialog, openRemovePayment, openApplyDepositDialog } from "./invoice-payments.js";
import { openCredits, openApplyCreditsToInvoice } from "./credit-dialogs.js";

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

// An open invoice whose customer holds open credit is offered that credit:
// the button shows once the customer's credits have been read.
export function showInvoice(host, ctx, inv) {
  let credit = 0;
  const offered = (d) => d.status === "sent" && d.remaining_cents > 0 && credit > 0;
  const view = {
    ...VIEW,
    actions: [...VIEW.actions, { id: "inv-apply-credit", title: "Apply the customer's open credit (C)", label: "Apply customer credit…",
                                 key: "c", linkId: "inv-credit-link", shown: offered, open: openApplyCreditsToInvoice }],
  };
  const page = showDoc(host, ctx, inv, view);
  if (inv.status === "sent" && inv.remaining_cents > 0) {
    openCredits(inv.name_id).then((got) => {
      credit = got ? got.open : 0;
      if (!credit || !host.isConnected) return;
      for (const id of ["inv-apply-credit", "inv-credit-link"]) {
        const b = host.querySelector(`#${id}`);
        if (b) {
          b.hidden = false;
          b.title = `${inv.customer_name} has ${formatMoney(credit)} of open credit (C)`;
        }
      }
    });
  }
  return page;
}

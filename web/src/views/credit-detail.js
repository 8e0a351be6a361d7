// One customer credit as it stands, in place of the list (doc-detail.js
// draws it): the customer, its date, a memo's lines and totals with the
// tax, what was used and what is open, where it is on the books, and its
// uses (invoices paid, refunds), each removable. Issued with something
// open, it is applied to the customer's open invoices or refunded (the
// dialogs are in credit-dialogs.js). A credit kept from money received has
// no lines and is removed rather than voided.
// Routes: those of doc-detail.js for /credits and of credit-dialogs.js.
//
// Keys: E or Enter edit, I issue, A apply to invoices, F refund, Escape or
// Backspace back to the list, R the posting in the register.

import { el, formatDate, formatMoney, today } from "../fields.js";
import { api } from "../backend.js";
import { icon } from "../components/icons.js";
import { docStatusPill, showDoc } from "./doc-detail.js";
import { CREDIT, asDoc, isMemo } from "./credit-model.js";
import { openApplyCreditToInvoices, openRefundDialog, removeUse } from "./credit-dialogs.js";

export const creditStatusPill = (c, day = today()) => docStatusPill(CREDIT, c, day);

export function showCredit(host, ctx, credit) {
  const doc = asDoc(credit);
  return showDoc(host, ctx, doc, {
    activate: { id: "cred-issue", title: "Issue (I)", label: "Issue", key: "i" },
    actions: [
      { id: "cred-apply", title: "Apply to the customer's open invoices (A)", label: "Apply to invoices…", key: "a",
        open: (c, d) => openApplyCreditToInvoices(c, d) },
      { id: "cred-refund", title: "Pay back what is left (F)", label: "Refund…", key: "f", open: (c, d) => openRefundDialog(c, d) },
    ],
    facts: (c) => [
      [isMemo(c) ? "Date" : "Received", formatDate(c.issue_date)],
      ["Kind", isMemo(c) ? "Credit memo" : "Money received, kept as credit"],
    ],
    party: (c) => (c.bill_to ? el("div", { class: "inv-billto" },
      el("span", { class: "field-label" }, "Bill to"), el("div", { class: "inv-billto-text" }, c.bill_to)) : null),
    plain: (c) => !isMemo(c),
    totals: (c) => (c.status === "issued"
      ? [["Used", formatMoney(c.used_cents), "cred-view-used"], ["Open", formatMoney(c.open_cents), "cred-view-open"]] : []),
    sections: (c, books) => [books(), usesSection(c)],
  });

  // Where the credit went: each invoice it paid and each refund, with the
  // transaction in the register and a button that takes the use back.
  function usesSection(c) {
    const uses = c.uses || [];
    const useRow = (u) => el("tr", { dataset: { tx: String(u.tx_id) } },
      el("td", null, formatDate(u.date)),
      el("td", null, u.kind === "refund"
        ? el("button", { type: "button", class: "link-btn inv-link", title: "Show the refund in the register",
                         onclick: () => openTransaction(u.tx_id) }, "Refund")
        : el("button", { type: "button", class: "link-btn inv-link", title: `Open invoice ${u.invoice_number}`,
                         onclick: () => ctx.app.setView("invoices", { invoice: u.invoice_id }) }, `Invoice ${u.invoice_number}`)),
      el("td", { class: "num" }, formatMoney(u.amount_cents)),
      el("td", { class: "inv-pay-tools" }, el("button", {
        type: "button", class: "inv-line-btn danger", title: "Remove this use",
        "aria-label": `Remove the use of ${formatMoney(u.amount_cents)} from ${formatDate(u.date)}`,
        onclick: async () => { if (await removeUse(ctx, c, u)) ctx.show(c.id); },
      }, icon("trash"))));
    const body = uses.length
      ? el("table", { class: "inv-payments-table", id: "cred-uses" },
          el("thead", null, el("tr", null, el("th", null, "Date"), el("th", null, "Used for"), el("th", { class: "num" }, "Amount"),
            el("th", null, el("span", { class: "visually-hidden" }, "Remove")))),
          el("tbody", null, uses.map(useRow)))
      : el("div", { class: "muted", id: "cred-uses" }, c.status === "issued" ? "Not used yet." : "—");
    return el("div", { class: "inv-section" }, el("h2", null, "Uses"), body);
  }

  // A refund went out of the account on its first split.
  async function openTransaction(txId) {
    const tx = await api("GET", `/transactions/${txId}`);
    if (!tx) return;
    const first = (tx.splits || []).slice().sort((a, b) => a.id - b.id)[0];
    ctx.app.setView("register", { account: first ? first.account_id : null, transaction: txId });
  }
}

// One estimate as it stands, in place of the list (doc-detail.js draws
// it): customer and bill-to, dates, its lines and totals with the tax, how
// much of it was invoiced and what remains, and the invoices made from it
// (each opens in the Invoices screen). It is marked sent, accepted,
// declined or draft again, and invoiced in whole or in part from here
// (estimate-actions.js); the new draft invoice opens at once.
// Routes: those of doc-detail.js for /estimates and of estimate-actions.js.
//
// Keys: E or Enter edit, M make an invoice, S mark sent, A mark accepted,
// D mark declined, Escape or Backspace back to the list.

import { el, formatDate, formatMoney, today } from "../fields.js";
import { ESTIMATE, ESTIMATE_LABELS, invoiceModes } from "./estimate-model.js";
import { docStatusPill, showDoc } from "./doc-detail.js";
import { markEstimate, makeInvoice } from "./estimate-actions.js";

export const estimateStatusPill = (est, day = today()) => docStatusPill(ESTIMATE, est, day);

// The status the user set, beside the invoicing state once that is shown instead.
export function estimatePills(est) {
  const set = est.display_status && est.display_status !== est.status
    ? el("span", { class: "est-set-status" }, ESTIMATE_LABELS[est.status] || est.status) : null;
  return el("span", { class: "est-pills" }, estimateStatusPill(est), set);
}

const INVOICE_LABELS = { draft: "Draft", sent: "Issued", void: "Void" };
const INVOICE_PILLS = { draft: "draft", sent: "open", void: "void" };

const mark = (status, label, key) => ({
  id: `est-mark-${status}`, title: `Mark the estimate ${label.toLowerCase()} (${key.toUpperCase()})`, label: `Mark ${label.toLowerCase()}`, key,
  shown: (est) => est.status !== status,
  open: (ctx, est) => markEstimate(ctx, est, status),
});

const VIEW = {
  actions: [
    {
      id: "est-make-invoice", title: "Make an invoice from this estimate (M)", label: "Make invoice…", key: "m",
      shown: (est) => invoiceModes(est).length > 0,
      async open(ctx, est) {
        const r = await makeInvoice(ctx, est);
        if (r) ctx.app.setView("invoices", { invoice: r.invoice_id });
        return false;
      },
    },
    mark("sent", "Sent", "s"),
    mark("accepted", "Accepted", "a"),
    mark("declined", "Declined", "d"),
    { ...mark("draft", "Draft", "f"), key: null, title: "Mark the estimate a draft again" },
  ],
  facts: (est) => [
    ["Estimate date", formatDate(est.issue_date)],
    ["Expiry date", est.expiry_date ? formatDate(est.expiry_date) : ""],
    ["Marked", est.display_status !== est.status ? ESTIMATE_LABELS[est.status] : ""],
  ],
  party: (est) => el("div", { class: "inv-billto" },
    el("span", { class: "field-label" }, "Bill to"),
    el("div", { class: "inv-billto-text" }, est.bill_to || est.customer_name)),
  fixedColumns: true,
  totals: (est) => [
    ["Invoiced (before tax)", formatMoney(est.invoiced_cents), "est-view-invoiced"],
    ["Remaining to invoice", formatMoney(est.remaining_cents), "est-view-remaining"],
  ],
};

// The invoices made from the estimate, each opened in the Invoices screen.
function invoicesSection(est, ctx) {
  const open = (inv) => ctx.app.setView("invoices", { invoice: inv.id });
  const list = (est.invoices || []).length
    ? el("table", { class: "inv-payments-table", id: "est-invoices" },
        el("thead", null, el("tr", null, el("th", null, "Invoice"), el("th", null, "Date"), el("th", null, "Status"),
          el("th", { class: "num" }, "Total"))),
        el("tbody", null, est.invoices.map((inv) => el("tr", { dataset: { invoice: String(inv.id) } },
          el("td", null, el("button", { type: "button", class: "link-btn inv-link", title: "Open this invoice",
                                        onclick: () => open(inv) }, inv.number)),
          el("td", null, formatDate(inv.issue_date)),
          el("td", null, el("span", { class: `inv-status inv-status-${INVOICE_PILLS[inv.status] || inv.status}` },
            INVOICE_LABELS[inv.status] || inv.status)),
          el("td", { class: "num" }, formatMoney(inv.total_cents))))))
    : el("div", { class: "muted", id: "est-invoices" }, "No invoice has been made from this estimate.");
  return el("div", { class: "inv-section" }, el("h2", null, "Invoices made from it"), list);
}

// The invoices made from it stand where other documents show their place on the books.
export const showEstimate = (host, ctx, est) => showDoc(host, ctx, est, { ...VIEW, sections: () => [invoicesSection(est, ctx)] });

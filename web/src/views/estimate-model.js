// What the Estimates screen works out without the page: what an estimate
// is to the shared document screens (ESTIMATE), its statuses and the
// list's filters (the status the user set, and how much of it was
// invoiced), the checks and body of a save, and what "Make invoice" would
// invoice before tax, figured as the books figure it.

import { formatMoney } from "../fields.js";
import { docHeaderProblem } from "./doc-model.js";

export const ESTIMATE_FILTERS = [
  { key: "all", label: "All" },
  { key: "draft", label: "Draft" },
  { key: "sent", label: "Sent" },
  { key: "accepted", label: "Accepted" },
  { key: "declined", label: "Declined" },
  { key: "partially_invoiced", label: "Partially invoiced" },
  { key: "converted", label: "Converted" },
];

export const ESTIMATE_LABELS = Object.fromEntries(ESTIMATE_FILTERS.slice(1).map((f) => [f.key, f.label]));

// The statuses a user sets, in the order they are offered.
export const USER_STATUSES = ["draft", "sent", "accepted", "declined"];

// The one status shown: the books' `display_status` (the status set while
// nothing is invoiced, then partially_invoiced or converted).
export const shownStatus = (est) => est.display_status || est.status;

// Under a filter: the four set statuses by what the user set (a converted
// estimate that was accepted is still under Accepted), the invoicing
// states by what the books derived.
export function matchesFilter(est, key) {
  if (!key || key === "all") return true;
  if (key === "partially_invoiced" || key === "converted") return est.display_status === key;
  return est.status === key;
}

// An estimate to the shared document screens (doc-*.js). It never touches
// the books: no void, no payments, and it may be deleted in any status
// (the books refuse while invoices made from it stand).
export const ESTIMATE = {
  route: "/estimates", idp: "est", dlg: "e", word: "estimate", words: "estimates", title: "Estimates",
  numberKey: "number", nameKey: "customer_name", dateKey: "issue_date", numberClass: "inv-number",
  nameType: "customer", active: null, products: true, tax: true, payments: false, account: "income",
  voidable: false,
  deletable: () => true,
  deleteMessage: "The estimate leaves the list. Invoices made from it must be deleted or voided first.",
  filters: ESTIMATE_FILTERS,
  statusLabels: ESTIMATE_LABELS,
  shownStatus,
  matchesFilter,
  label: (est) => `estimate ${est.number}`,
  heading: (est) => `Estimate ${est.number}`,
};

// What was offered but not yet invoiced, over the estimates given, counting
// only those the customer accepted.
export function acceptedRemaining(list) {
  return list.reduce((s, e) => s + (e.status === "accepted" && e.remaining_cents > 0 ? e.remaining_cents : 0), 0);
}

// The header limits the books count in characters, with their texts.
const HEADER_LIMITS = [
  ["number", 64, "estimate numbers must be 64 characters or fewer"],
  ["memo", 255, "memos must be 255 characters or fewer"],
  ["bill_to", 1000, "bill-to addresses must be 1000 characters or fewer"],
];

export const headerProblem = (h) => docHeaderProblem(HEADER_LIMITS, "issue_date", h);

// The body of POST or PUT /estimates. `refresh` asks for the chosen rate's
// current values.
export function saveBody(h, lines, { refresh = false } = {}) {
  const body = {
    name_id: h.name_id,
    number: h.number,
    issue_date: h.issue_date,
    expiry_date: h.expiry_date || 0,
    memo: h.memo || "",
    bill_to: h.bill_to || "",
    tax_rate_id: h.tax_rate_id || null,
    lines,
  };
  if (refresh && h.tax_rate_id) body.refresh_tax_rate = true;
  return body;
}

// --- making an invoice -------------------------------------------------------------

// The ways an estimate can be invoiced now: the whole of it only while
// nothing was invoiced, the remainder only after a part was; none once all
// of it is invoiced or when it comes to nothing.
export function invoiceModes(est) {
  if (!(est.subtotal_cents >= 1) || !(est.remaining_cents > 0)) return [];
  return est.invoiced_cents > 0 ? ["percent", "amount", "remaining"] : ["all", "percent", "amount"];
}

// A whole percentage from 1 to 100 as typed, or null.
export function readPercentage(text) {
  const t = String(text ?? "").trim().replace(/%$/, "").trim();
  if (!/^\d{1,3}$/.test(t)) return null;
  const n = Number(t);
  return n >= 1 && n <= 100 ? n : null;
}

// What an invoice made now would come to before tax: { amount, capped }
// (capped: the request was more than remains and is cut to it), or
// { error } in the user's words. `percentage` is a whole number or null,
// `amount` cents or null. Percentages of the whole estimate round half up
// to the cent, as the books round them.
export function invoiceAmount(est, { mode, percentage = null, amount = null }) {
  const subtotal = est.subtotal_cents;
  const remaining = est.remaining_cents;
  if (!(subtotal >= 1)) return { error: "The estimate has nothing to invoice." };
  if (!(remaining > 0)) return { error: "The whole estimate has been invoiced." };
  let requested;
  if (mode === "all") {
    if (est.invoiced_cents > 0) return { error: "Part of the estimate has been invoiced; invoice the remainder instead." };
    requested = subtotal;
  } else if (mode === "remaining") {
    requested = remaining;
  } else if (mode === "percent") {
    if (percentage === null || percentage === undefined) return { error: "Enter a whole percentage from 1 to 100." };
    requested = Number((BigInt(subtotal) * BigInt(percentage) + 50n) / 100n);
    if (requested < 1) return { error: "That percentage comes to less than a cent." };
  } else if (mode === "amount") {
    if (amount === null || amount === undefined) return { error: "Enter the amount to invoice." };
    if (amount < 1) return { error: "Enter an amount above zero." };
    requested = amount;
  } else {
    return { error: "Choose how much to invoice." };
  }
  return { amount: Math.min(requested, remaining), capped: requested > remaining };
}

// The sentence under the choices: what the invoice comes to before tax and
// what would remain after it.
export function invoiceOutcome(est, got) {
  if (got.error) return got.error;
  const left = est.remaining_cents - got.amount;
  const cut = got.capped ? ", cut to what remains" : "";
  return `The invoice comes to ${formatMoney(got.amount)} before tax${cut}. ` +
    (left > 0 ? `${formatMoney(left)} of the estimate remains to invoice after it.` : "Nothing remains to invoice after it.");
}

// The body of POST /estimates/{id}/invoice.
export function invoiceBody({ mode, percentage, amount, issueDate }) {
  const body = { mode };
  if (mode === "percent") body.percentage = percentage;
  if (mode === "amount") body.amount_cents = amount;
  if (issueDate) body.issue_date = issueDate;
  return body;
}

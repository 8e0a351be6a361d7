// What the Customer credits screen works out without the page: what a
// credit is to the shared document screens (CREDIT), the status a user
// sees (draft, open, used, void) and the list's filters, the checks and
// body of a save, and the rows, checks and body of applying credits to
// invoices (from a credit: the customer's open invoices; from an invoice:
// the customer's open credits) and of a refund.
//
// A credit's figures differ in name from an invoice's: `amount_cents` is
// its total and `open_cents` what is left to use. `asDoc` gives the shared
// screens the names they read.

import { formatMoney, formatDate } from "../fields.js";
import { docHeaderProblem, docApplyRows, spreadOldestFirst } from "./doc-model.js";
import { INVOICE } from "./invoice-model.js";

export const FILTERS = [
  { key: "all", label: "All" },
  { key: "open", label: "Open" },
  { key: "draft", label: "Draft" },
  { key: "used", label: "Used" },
  { key: "void", label: "Void" },
];

export const STATUS_LABELS = { draft: "Draft", open: "Open", used: "Used", void: "Void" };

// The one status shown: a draft or void memo as it is; an issued credit is
// open while something is left to use, else used.
export function shownStatus(c) {
  if (c.status !== "issued") return c.status;
  return c.open_cents > 0 ? "open" : "used";
}

export const isMemo = (c) => c.kind === "memo";

// The books' refusal for a credit with uses.
export const USED = "the credit has been used; remove where it was applied first";

// A credit's name in sentences and as a heading. Overpayment credits have no number.
export const creditLabel = (c) => (isMemo(c) ? `credit memo ${c.number}` : `the credit of ${c.customer_name || "the customer"}`);
export const creditTitle = (c) => (isMemo(c) ? `Credit memo ${c.number}` : "Customer credit");

// A credit as the shared document screens read one: its total and what is
// left under the names an invoice uses.
export const asDoc = (c) => ({ ...c, total_cents: c.amount_cents, remaining_cents: c.status === "issued" ? c.open_cents : 0 });

// A credit to the shared document screens (doc-*.js).
export const CREDIT = {
  route: "/credits", idp: "cred", dlg: "c", word: "credit", words: "credits", title: "Customer credits",
  numberKey: "number", nameKey: "customer_name", dateKey: "issue_date", applyId: "credit_id", numberClass: "inv-number",
  nameType: "customer", active: "issued", postingRole: "customer_credits", postingAccount: "Customer credits",
  activate: { path: "issue", past: "Issued", gerund: "issuing" },
  products: true, tax: true, payments: false, account: "income",
  owing: "Open", owingShort: "Open", owingId: "open", source: "credit", uncategorized: "income",
  totalKey: "amount_cents",
  deleteRefusal: "only a draft credit memo can be deleted; void an issued one",
  // Only memos are written and voided; a credit kept from money received is
  // removed instead, which the books allow while it is unused.
  editRefusal: (c) => (!isMemo(c) ? "A credit kept from money received has no lines to edit."
    : c.used_cents > 0 ? USED : ""),
  voidable: isMemo,
  deletable: (c) => !isMemo(c) || c.status === "draft",
  deleteMessage: (c) => (isMemo(c) ? "The draft leaves the list; nothing of it was on the books."
    : "The money it holds goes back to uncategorized income in its register, for you to review."),
  filters: FILTERS,
  statusLabels: STATUS_LABELS,
  shownStatus: (c) => shownStatus(c),
  matchesFilter: (c, key) => shownStatus(c) === key,
  isOverdue: () => false,
  label: creditLabel,
  heading: creditTitle,
  newHeading: "New credit memo",
  rowName: (r) => (r.number ? `Credit memo ${r.number}` : `The credit from ${formatDate(r.issue_date)}`),
};

// The header limits the books count in characters, with their texts.
const HEADER_LIMITS = [
  ["number", 64, "credit memo numbers must be 64 characters or fewer"],
  ["memo", 255, "memos must be 255 characters or fewer"],
  ["bill_to", 1000, "bill-to addresses must be 1000 characters or fewer"],
];

export const headerProblem = (h) => docHeaderProblem(HEADER_LIMITS, "issue_date", h);

// The body of POST or PUT /credits. `refresh` asks for the chosen rate's current values.
export function saveBody(h, lines, { refresh = false } = {}) {
  const body = {
    name_id: h.name_id,
    number: h.number,
    issue_date: h.issue_date,
    memo: h.memo || "",
    bill_to: h.bill_to || "",
    tax_rate_id: h.tax_rate_id || null,
    lines,
  };
  if (refresh && h.tax_rate_id) body.refresh_tax_rate = true;
  return body;
}

// --- applying credits to invoices -------------------------------------------------

// From a credit: its customer's open invoices, oldest first, each row
// { invoice_id, number, issue_date, due_date, max, amount }, filled oldest
// first up to what the credit has open.
export function invoiceRows(credit, invoices) {
  return docApplyRows(INVOICE, { docs: invoices, existing: [], nameId: credit.name_id, available: credit.open_cents })
    .map((r) => ({ ...r, key: r.invoice_id, label: `Invoice ${r.number}`, date: r.issue_date }));
}

// From an invoice: its customer's open credits, oldest first, each row
// { credit_id, label, date, max, amount }, filled oldest first up to what
// the invoice owes.
export function creditRows(invoice, credits) {
  const rows = (credits || [])
    .filter((c) => c.status === "issued" && c.open_cents > 0 && String(c.name_id) === String(invoice.name_id))
    .sort((a, b) => a.issue_date - b.issue_date || a.id - b.id)
    .map((c) => ({ credit_id: c.id, key: c.id, label: isMemo(c) ? `Credit memo ${c.number}` : "Customer credit", date: c.issue_date,
                   max: c.open_cents, amount: 0 }));
  return spreadOldestFirst(rows, invoice.remaining_cents);
}

// What the typed amounts add up to and the first thing that stops applying
// them (or ""). Each row takes at most its `max`; together they take at
// most `limit` (`limitText` names it: "credit memo CM-1000 has", "invoice
// 1001 owes"). An amount is null when its field holds no number.
export function applyCheck(rows, limit, limitText) {
  let total = 0;
  for (const r of rows) {
    if (r.amount === null || r.amount === undefined) return { total, error: `${r.label}: the amount is not a number.` };
    if (r.amount < 0) return { total, error: `${r.label}: the amount can't be negative.` };
    if (r.amount > r.max) return { total, error: `${r.label} can take at most ${formatMoney(r.max)}.` };
    total += r.amount;
  }
  if (total > limit) return { total, error: `The amounts add up to ${formatMoney(total)}; ${limitText} only ${formatMoney(limit)}.` };
  if (total === 0) return { total, error: "Enter an amount for at least one row." };
  return { total, error: "" };
}

// The body of POST /credits/apply: the rows with an amount, each with the
// credit and the invoice it pays (`fixed` holds whichever one is the same
// for every row).
export function applyBody(rows, fixed, date) {
  return {
    applications: rows.filter((r) => r.amount > 0).map((r) => ({
      credit_id: fixed.credit_id ?? r.credit_id, invoice_id: fixed.invoice_id ?? r.invoice_id, amount_cents: r.amount,
    })),
    date,
  };
}

// A refund's problem before anything is sent, or "": the books refund at
// most what is open without saying so, so more is refused here.
export function refundProblem({ accountId, amount, date, open }) {
  if (!accountId) return "Choose the account the refund is paid from.";
  if (!date) return "Enter the refund date.";
  if (amount === null || amount === undefined || amount < 1) return "Enter an amount above zero.";
  if (amount > open) return `Only ${formatMoney(open)} of the credit is left to refund.`;
  return "";
}

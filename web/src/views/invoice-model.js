// What the Invoices screen works out without the page: what an invoice is
// to the shared document screens (INVOICE), the status a user sees (with
// overdue), the list's filters, the bill-to text of a customer, which tax
// rate a new invoice starts with and which rate its totals use, the order
// of customers in the picker, and the checks and body of a save.

import { invoiceTotals } from "./invoice-math.js";
import {
  shownDocStatus, docMatchesFilter, filterDocs, payeeOptions, blankDocLine, docLinesToSend, docHeaderProblem,
} from "./doc-model.js";

export { FILTERS, STATUS_LABELS, TERMS, termsDays, addDays, dueFromTerms, moveLine } from "./doc-model.js";

// Issued, not paid in full, and due before today.
export function isOverdue(inv, today) {
  return inv.status === "sent" && (inv.pay_status === "open" || inv.pay_status === "partially_paid") &&
    inv.due_date > 0 && inv.due_date < today;
}

// An invoice to the shared document screens (doc-*.js).
export const INVOICE = {
  route: "/invoices", idp: "inv", dlg: "", word: "invoice", words: "invoices", title: "Invoices",
  numberKey: "number", nameKey: "customer_name", dateKey: "issue_date", applyId: "invoice_id", numberClass: "inv-number",
  nameType: "customer", active: "sent", postingRole: "ar", postingAccount: "Accounts Receivable",
  activate: { path: "send", past: "Issued", gerund: "issuing" },
  products: true, tax: true, payments: true, account: "income",
  owing: "Balance due", owingShort: "Balance due", owingId: "balance", source: "deposit", uncategorized: "income",
  cashNote: "Cash books: the sale is recorded when a payment comes in.",
  deleteRefusal: "only a draft can be deleted; void an issued invoice instead",
  isOverdue,
  label: (inv) => `invoice ${inv.number}`,
  heading: (inv) => `Invoice ${inv.number}`,
  rowName: (r) => `Invoice ${r.number}`,
};

// The one status shown for an invoice: draft, open, partially_paid, paid,
// overdue or void.
export const shownStatus = (inv, today) => shownDocStatus(INVOICE, inv, today);

// Whether an invoice belongs under a filter (an overdue one also under Open).
export const matchesFilter = (inv, key, today) => docMatchesFilter(INVOICE, inv, key, today);

// Rows of the list: the filter, the customer (an id or null), and typed
// words that must each appear in the number, customer, memo or total.
export function filterInvoices(list, { status = "all", customer = null, text = "" } = {}, today) {
  return filterDocs(INVOICE, list, { status, name: customer, text }, today);
}

// A customer's address as the bill-to text: name, street lines, then
// "City, ST 12345".
export function billToOf(n) {
  if (!n) return "";
  const place = [[n.city, n.state].filter((x) => x && x.trim()).join(", "), n.zip].filter((x) => x && x.trim()).join(" ");
  return [n.name, n.address1, n.address2, place].map((x) => (x || "").trim()).filter(Boolean).join("\n");
}

// The rate a new invoice starts with for a customer: none when the customer
// is tax-exempt, else the customer's own default, else the company's
// default (the active rate marked default); only active rates count.
export function startingRateId(customer, rates) {
  if (customer && customer.tax_exempt) return null;
  const active = (rates || []).filter((r) => !r.archived_at);
  if (customer && customer.default_tax_rate_id && active.some((r) => r.id === customer.default_tax_rate_id)) {
    return customer.default_tax_rate_id;
  }
  const def = active.find((r) => r.is_default);
  return def ? def.id : null;
}

// Customers first, then every other payee, each by name.
export const customerOptions = (names) => payeeOptions(names, "customer", "Customers");

// The rate the totals use. `stored` is the invoice's snapshot ({ tax_rate_id,
// tax_rate_name, tax_rate_e4 }, or null for a new invoice); `chosen` the id
// picked (null for none); `refresh` whether the user asked for the current
// rate. The stored snapshot holds while the same rate stays chosen; a
// newly chosen rate is taken as it is now. `changed` says that the chosen
// rate's current row differs from the snapshot (so the current rate can
// be offered).
export function rateInEffect({ chosen, stored, refresh, rates }) {
  if (chosen === null || chosen === undefined) return { id: null, name: "", rate_e4: 0, changed: false };
  const current = (rates || []).find((r) => String(r.id) === String(chosen)) || null;
  const keeps = stored && stored.tax_rate_id && String(stored.tax_rate_id) === String(chosen);
  // An archived rate cannot be applied again, so it is never offered.
  const usable = current && !current.archived_at ? current : null;
  const changed = !!(keeps && usable && (usable.name !== stored.tax_rate_name || usable.rate_e4 !== stored.tax_rate_e4));
  if (keeps && !(refresh && usable)) {
    return { id: chosen, name: stored.tax_rate_name, rate_e4: stored.tax_rate_e4, changed };
  }
  if (!current) return { id: chosen, name: "", rate_e4: 0, changed: false, missing: true };
  return { id: chosen, name: current.name, rate_e4: current.rate_e4, changed: false, refreshed: !!keeps };
}

// A line the user left untouched: nothing typed, nothing picked.
export const blankLine = blankDocLine;

// Checks the editor's lines and gives the lines to send (each with its
// product and taxable mark), or { error, line, field } with what to fix.
export const linesToSend = (lines) => docLinesToSend(lines, INVOICE);

// The editor's figures: totals of the lines it would send, at the rate in
// effect. Lines not yet readable count as nothing.
export function editorTotals(lines, rateE4) {
  const usable = lines.filter((l) => l.quantity_e4 !== null && l.unit_price_e4 !== null)
    .map((l) => ({ quantity_e4: l.quantity_e4, unit_price_e4: l.unit_price_e4, taxable: l.taxable }));
  return invoiceTotals(usable, rateE4);
}

// The header limits the server counts in characters, with its texts: checked
// before anything is sent, so that a refused save creates no customer either.
const HEADER_LIMITS = [
  ["number", 64, "invoice numbers must be 64 characters or fewer"],
  ["terms", 64, "terms must be 64 characters or fewer"],
  ["memo", 255, "memos must be 255 characters or fewer"],
  ["bill_to", 1000, "bill-to addresses must be 1000 characters or fewer"],
  ["po_number", 64, "PO numbers must be 64 characters or fewer"],
];

export const headerProblem = (h) => docHeaderProblem(HEADER_LIMITS, "issue_date", h);

// The body of POST or PUT /invoices from the editor's header and lines.
// `refresh` asks for the chosen rate's current values.
export function saveBody(h, lines, { refresh = false } = {}) {
  const body = {
    name_id: h.name_id,
    number: h.number,
    issue_date: h.issue_date,
    due_date: h.due_date || 0,
    terms: h.terms || "",
    memo: h.memo || "",
    bill_to: h.bill_to || "",
    po_number: h.po_number || "",
    tax_rate_id: h.tax_rate_id || null,
    lines,
  };
  if (refresh && h.tax_rate_id) body.refresh_tax_rate = true;
  return body;
}

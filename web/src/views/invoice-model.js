// What the Invoices screen works out without the page: the status a user
// sees (with overdue), the list's filters, terms and due dates, the bill-to
// text of a customer, which tax rate a new invoice starts with and which
// rate its totals use, the order of customers in the picker, and the body
// of a save.

import { centsToText } from "../fields.js";
import { invoiceTotals } from "./invoice-math.js";

export const FILTERS = [
  { key: "all", label: "All" },
  { key: "draft", label: "Draft" },
  { key: "open", label: "Open" },
  { key: "partially_paid", label: "Partially paid" },
  { key: "paid", label: "Paid" },
  { key: "overdue", label: "Overdue" },
  { key: "void", label: "Void" },
];

export const STATUS_LABELS = {
  draft: "Draft", open: "Open", partially_paid: "Partially paid", paid: "Paid", overdue: "Overdue", void: "Void",
};

// Issued, not paid in full, and due before today.
export function isOverdue(inv, today) {
  return inv.status === "sent" && (inv.pay_status === "open" || inv.pay_status === "partially_paid") &&
    inv.due_date > 0 && inv.due_date < today;
}

// The one status shown for an invoice: draft, open, partially_paid, paid,
// overdue or void.
export function shownStatus(inv, today) {
  if (inv.status === "draft" || inv.status === "void") return inv.status;
  if (isOverdue(inv, today)) return "overdue";
  return inv.pay_status === "paid" || inv.pay_status === "partially_paid" ? inv.pay_status : "open";
}

// Whether an invoice belongs under a filter. An overdue invoice is still
// open (or partially paid) and shows under that filter as well.
export function matchesFilter(inv, key, today) {
  if (!key || key === "all") return true;
  if (key === "overdue") return isOverdue(inv, today);
  if (key === "draft" || key === "void") return inv.status === key;
  return inv.status === "sent" && inv.pay_status === key;
}

// Rows of the list: the filter, the customer (an id or null), and typed
// words that must each appear in the number, customer, memo or total.
export function filterInvoices(list, { status = "all", customer = null, text = "" } = {}, today) {
  const words = String(text).toLowerCase().split(/\s+/).filter(Boolean);
  return list.filter((inv) => {
    if (!matchesFilter(inv, status, today)) return false;
    if (customer !== null && customer !== undefined && String(inv.name_id) !== String(customer)) return false;
    if (!words.length) return true;
    const hay = [inv.number, inv.customer_name, inv.memo, centsToText(inv.total_cents)].join(" ").toLowerCase();
    return words.every((w) => hay.includes(w.replace(/[$,]/g, "")));
  });
}

// Terms offered in the editor, with the days to the due date.
export const TERMS = [
  { label: "Due on receipt", days: 0 },
  { label: "Net 7", days: 7 },
  { label: "Net 15", days: 15 },
  { label: "Net 30", days: 30 },
  { label: "Net 45", days: 45 },
  { label: "Net 60", days: 60 },
  { label: "Net 90", days: 90 },
];

// Days to the due date for terms text ("Net 30", "net30", "Due on
// receipt"), or null when the terms say nothing about it.
export function termsDays(terms) {
  const t = String(terms ?? "").trim().toLowerCase();
  if (!t) return null;
  if (t === "due on receipt" || t === "on receipt") return 0;
  const m = /^net\s*(\d{1,3})$/.exec(t);
  return m ? Number(m[1]) : null;
}

// YYYYMMDD plus a number of days, in the calendar (no time zone involved).
export function addDays(ymd, days) {
  const d = new Date(Date.UTC(Math.floor(ymd / 10000), Math.floor(ymd / 100) % 100 - 1, ymd % 100));
  d.setUTCDate(d.getUTCDate() + days);
  return d.getUTCFullYear() * 10000 + (d.getUTCMonth() + 1) * 100 + d.getUTCDate();
}

// The due date that terms give for an issue date, or null.
export function dueFromTerms(terms, issueDate) {
  const days = termsDays(terms);
  return days === null || !issueDate ? null : addDays(issueDate, days);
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
export function customerOptions(names) {
  const byName = (a, b) => a.name.localeCompare(b.name, undefined, { sensitivity: "base" });
  const customers = names.filter((n) => n.type === "customer").sort(byName);
  const others = names.filter((n) => n.type !== "customer").sort(byName);
  return [
    ...customers.map((n) => ({ value: n.id, label: n.name, group: "Customers" })),
    ...others.map((n) => ({ value: n.id, label: n.name, group: "Other payees" })),
  ];
}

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

// Moves lines[index] by delta (−1 up, +1 down); the same array when it cannot move.
export function moveLine(lines, index, delta) {
  const to = index + delta;
  if (index < 0 || index >= lines.length || to < 0 || to >= lines.length) return lines;
  const out = lines.slice();
  const [line] = out.splice(index, 1);
  out.splice(to, 0, line);
  return out;
}

// A line the user left untouched: nothing typed, nothing picked.
export function blankLine(l) {
  return !l.product_id && !l.account_id && !String(l.description || "").trim() &&
    (l.unit_price_e4 === null || l.unit_price_e4 === 0) && !l.qtyText && !l.priceText;
}

// Checks the editor's lines ({ product_id, account_id, description,
// quantity_e4, unit_price_e4, taxable, qtyText, priceText }) and gives the
// lines to send, or { error } with what to fix. Untouched lines are left
// out; a line with content but no account would be dropped by the books
// without a word, so it is refused here instead.
export function linesToSend(lines) {
  const out = [];
  for (let i = 0; i < lines.length; i++) {
    const l = lines[i];
    if (blankLine(l)) continue;
    const n = i + 1;
    if (l.quantity_e4 === null) return { error: `Line ${n}: the quantity is not a number.`, line: i, field: "qty" };
    if (l.unit_price_e4 === null) return { error: `Line ${n}: the price is not a number.`, line: i, field: "price" };
    if (!l.account_id) return { error: `Line ${n}: choose an income account.`, line: i, field: "account" };
    out.push({
      account_id: l.account_id,
      product_id: l.product_id || 0,
      quantity_e4: l.quantity_e4,
      unit_price_e4: l.unit_price_e4,
      sort_order: out.length,
      taxable: !!l.taxable,
      description: l.description || "",
    });
  }
  return { lines: out };
}

// The editor's figures: totals of the lines it would send, at the rate in
// effect. Lines not yet readable count as nothing.
export function editorTotals(lines, rateE4) {
  const usable = lines.filter((l) => l.quantity_e4 !== null && l.unit_price_e4 !== null)
    .map((l) => ({ quantity_e4: l.quantity_e4, unit_price_e4: l.unit_price_e4, taxable: l.taxable }));
  return invoiceTotals(usable, rateE4);
}

// The body of POST or PUT /invoices from the editor's header and lines.
// `refresh` asks for the chosen rate's current values.
// The header limits the server counts in characters, with its texts: checked
// before anything is sent, so that a refused save creates no customer either.
const HEADER_LIMITS = [
  ["number", 64, "invoice numbers must be 64 characters or fewer"],
  ["terms", 64, "terms must be 64 characters or fewer"],
  ["memo", 255, "memos must be 255 characters or fewer"],
  ["bill_to", 1000, "bill-to addresses must be 1000 characters or fewer"],
  ["po_number", 64, "PO numbers must be 64 characters or fewer"],
];

export function headerProblem(h) {
  for (const [key, max, text] of HEADER_LIMITS) if ([...String(h[key] || "")].length > max) return text;
  if (!h.issue_date) return "issue_date required";
  return "";
}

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

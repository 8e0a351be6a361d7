// What every document screen (invoices, bills and the documents made like
// them) works out without the page: the status a user sees and the list's
// filters, typed words over a list, the picker's order of payees, terms and
// due dates, the editor's lines and header checks, and spreading and
// checking money applied over several documents. Each function takes the
// few names that differ between documents (`kind`, described in each
// document's model file) instead of knowing any one of them.

import { centsToText, formatMoney } from "../fields.js";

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

export const plural = (n, one, many) => `${n.toLocaleString("en-US")} ${n === 1 ? one : many}`;
export const capital = (s) => s.charAt(0).toUpperCase() + s.slice(1);

// The heading of the lines' account: "Income account", "Expense account".
export const accountHead = (kind) => `${capital(kind.account)} account`;

// The one status shown for a document: its own status until it is on the
// books (`kind.active`, e.g. "sent"), then overdue, paid, partially_paid or
// open. A document with statuses of its own says so (`kind.shownStatus`,
// `kind.matchesFilter`, with `kind.filters` and `kind.statusLabels`).
export function shownDocStatus(kind, doc, today) {
  if (kind.shownStatus) return kind.shownStatus(doc, today);
  if (doc.status !== kind.active) return doc.status;
  if (kind.isOverdue(doc, today)) return "overdue";
  return doc.pay_status === "paid" || doc.pay_status === "partially_paid" ? doc.pay_status : "open";
}

// Whether a document belongs under a filter. An overdue document is still
// open (or partially paid) and shows under that filter as well.
export function docMatchesFilter(kind, doc, key, today) {
  if (!key || key === "all") return true;
  if (kind.matchesFilter) return kind.matchesFilter(doc, key, today);
  if (key === "overdue") return kind.isOverdue(doc, today);
  if (key === "draft" || key === "void") return doc.status === key;
  return doc.status === kind.active && doc.pay_status === key;
}

// Rows of a list: the filter, the payee (an id or null), and typed words
// that must each appear in the number, payee, memo or total.
export function filterDocs(kind, list, { status = "all", name = null, text = "" } = {}, today) {
  const words = String(text).toLowerCase().split(/\s+/).filter(Boolean);
  return list.filter((d) => {
    if (!docMatchesFilter(kind, d, status, today)) return false;
    if (name !== null && name !== undefined && String(d.name_id) !== String(name)) return false;
    if (!words.length) return true;
    const hay = [d[kind.numberKey], d[kind.nameKey], d.memo, centsToText(d[kind.totalKey || "total_cents"])].join(" ").toLowerCase();
    return words.every((w) => hay.includes(w.replace(/[$,]/g, "")));
  });
}

// Payees of one type first (under `group`), then every other payee, each by name.
export function payeeOptions(names, type, group) {
  const byName = (a, b) => a.name.localeCompare(b.name, undefined, { sensitivity: "base" });
  const mine = names.filter((n) => n.type === type).sort(byName);
  const others = names.filter((n) => n.type !== type).sort(byName);
  return [
    ...mine.map((n) => ({ value: n.id, label: n.name, group })),
    ...others.map((n) => ({ value: n.id, label: n.name, group: "Other payees" })),
  ];
}

// --- terms and dates -------------------------------------------------------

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

// The due date that terms give for a document date, or null.
export function dueFromTerms(terms, date) {
  const days = termsDays(terms);
  return days === null || !date ? null : addDays(date, days);
}

// --- the editor's lines and header ---------------------------------------------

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
export function blankDocLine(l) {
  return !l.product_id && !l.account_id && !String(l.description || "").trim() &&
    (l.unit_price_e4 === null || l.unit_price_e4 === 0) && !l.qtyText && !l.priceText;
}

// Checks the editor's lines ({ product_id, account_id, description,
// quantity_e4, unit_price_e4, taxable, qtyText, priceText }) and gives the
// lines to send, or { error, line, field } with what to fix. Untouched
// lines are left out; a line with content but no account would be dropped
// by the books without a word, so it is refused here instead. From the
// document's kind: `products`, whether its lines carry a product and a
// taxable mark; `account`, the account a line needs ("income", "expense").
export function docLinesToSend(lines, { products, account }) {
  const out = [];
  for (let i = 0; i < lines.length; i++) {
    const l = lines[i];
    if (blankDocLine(l)) continue;
    const n = i + 1;
    if (l.quantity_e4 === null) return { error: `Line ${n}: the quantity is not a number.`, line: i, field: "qty" };
    if (l.unit_price_e4 === null) return { error: `Line ${n}: the price is not a number.`, line: i, field: "price" };
    if (!l.account_id) return { error: `Line ${n}: choose an ${account} account.`, line: i, field: "account" };
    const sent = { account_id: l.account_id };
    if (products) sent.product_id = l.product_id || 0;
    Object.assign(sent, { quantity_e4: l.quantity_e4, unit_price_e4: l.unit_price_e4, sort_order: out.length });
    if (products) sent.taxable = !!l.taxable;
    sent.description = l.description || "";
    out.push(sent);
  }
  return { lines: out };
}

// The first header text over its limit (`limits`: [key, most characters,
// the books' text]), counted in characters as the books count them, then
// a missing date; "" when the header can be sent.
export function docHeaderProblem(limits, dateKey, h) {
  for (const [key, max, text] of limits) if ([...String(h[key] || "")].length > max) return text;
  if (!h[dateKey]) return `${dateKey} required`;
  return "";
}

// --- money applied over several documents ---------------------------------------

// Accounts money moves in and out through: assets and liabilities the
// books do not keep for themselves, assets first, each group by name.
export function moneyAccounts(accounts) {
  const byName = (a, b) => a.name.localeCompare(b.name, undefined, { sensitivity: "base" });
  const usable = (accounts || []).filter((a) => !a.system_role && (a.type === "asset" || a.type === "liability"));
  return [...usable.filter((a) => a.type === "asset").sort(byName), ...usable.filter((a) => a.type === "liability").sort(byName)];
}

// Fills the rows' amounts, in their order, each up to what it can take,
// until the money is used up. Changes and returns the rows.
export function spreadOldestFirst(rows, available) {
  let left = Math.max(0, available || 0);
  for (const r of rows) {
    r.amount = Math.min(r.max, left);
    left -= r.amount;
  }
  return rows;
}

// The rows of an apply dialog: the documents the money pays now (whoever
// the payee, since applying replaces every application) and the chosen
// payee's other open documents, oldest first. `docs` are list rows on the
// books; `existing` the transaction's applications, each with the
// document's id under `kind.applyId`. Each row: that id, the number, the
// payee's name, name_id, the date, due_date, applied (what the money pays
// on it now), max (the most it can take), amount (what the dialog starts
// with). Money not yet applied starts spread oldest first.
export function docApplyRows(kind, { docs, existing, nameId, available }) {
  const { applyId, numberKey, nameKey, dateKey } = kind;
  const byId = new Map((docs || []).map((d) => [String(d.id), d]));
  const rows = [];
  const seen = new Set();
  const row = (id, number, name, d, applied, max) => ({
    [applyId]: id, [numberKey]: number, [nameKey]: name, name_id: d.name_id ?? null,
    [dateKey]: d[dateKey] || 0, due_date: d.due_date || 0, applied, max, amount: applied,
  });
  for (const a of existing || []) {
    seen.add(String(a[applyId]));
    rows.push(row(a[applyId], a[numberKey], a[nameKey], byId.get(String(a[applyId])) || {}, a.amount_cents, a.avail_cents));
  }
  for (const d of docs || []) {
    if (seen.has(String(d.id)) || d.status !== kind.active || !(d.remaining_cents > 0)) continue;
    if (nameId === null || nameId === undefined || String(d.name_id) !== String(nameId)) continue;
    rows.push(row(d.id, d[numberKey], d[nameKey], d, 0, d.remaining_cents));
  }
  rows.sort((a, b) => (a[dateKey] - b[dateKey]) || (a[applyId] - b[applyId]));
  if (!(existing || []).length) spreadOldestFirst(rows, available);
  return rows;
}

// What the typed amounts add up to, what stays of the money (`kind.source`:
// "deposit", "withdrawal"), and the first thing that stops the application
// (or ""). An amount is null when its field holds no number.
export function docApplyCheck(kind, rows, available) {
  let total = 0;
  for (const r of rows) {
    const who = kind.rowName(r);
    if (r.amount === null || r.amount === undefined) return { total, left: available - total, error: `${who}: the amount is not a number.` };
    if (r.amount < 0) return { total, left: available - total, error: `${who}: the amount can't be negative.` };
    if (r.amount > r.max) return { total, left: available - total, error: `${who} can take at most ${formatMoney(r.max)}.` };
    total += r.amount;
  }
  const left = available - total;
  if (left < 0) return { total, left, error: `The amounts add up to ${formatMoney(total)}, more than the ${kind.source}'s ${formatMoney(available)}.` };
  if (total === 0) return { total, left, error: `Enter an amount for at least one ${kind.word}.` };
  return { total, left, error: "" };
}

// The applications of an apply body: the rows with an amount, in order.
export function docApplications(kind, rows) {
  return rows.filter((r) => r.amount > 0).map((r) => ({ [kind.applyId]: r[kind.applyId], amount_cents: r.amount }));
}

// A transaction's money side: its first split, into (`sign` 1) or out of
// (−1) an asset or liability account of the user's own (`accountOf(id)`
// gives the account row), on a transaction of one of `types`. Returns that
// split, or null.
export function moneySplit(tx, accountOf, types, sign) {
  if (!tx || tx.deleted_at || !types.includes(tx.tx_type)) return null;
  const s = (tx.splits || []).slice().sort((a, b) => a.id - b.id)[0];
  if (!s || !(s.amount_cents * sign > 0)) return null;
  const a = accountOf(s.account_id);
  if (!a || a.system_role || !(a.type === "asset" || a.type === "liability")) return null;
  return s;
}

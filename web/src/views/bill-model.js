// What the Bills screen works out without the page: the status a user sees
// (with overdue), the list's filters and what is owed, vendors first in the
// picker, the checks and body of a save, paying several bills at once, and
// the rows of applying a withdrawal to bills. Line amounts come from
// invoice-math.js (bills round their lines the same way and carry no tax).

import { centsToText, formatMoney, formatDate } from "../fields.js";
import { lineAmount } from "./invoice-math.js";
import { spreadOldestFirst } from "./invoice-payments.js";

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

// Posted, not paid in full, and due before today.
export function isOverdue(bill, today) {
  return bill.status === "posted" && bill.remaining_cents > 0 && bill.due_date > 0 && bill.due_date < today;
}

// The one status shown for a bill: draft, open, partially_paid, paid,
// overdue or void.
export function shownStatus(bill, today) {
  if (bill.status !== "posted") return bill.status;
  if (isOverdue(bill, today)) return "overdue";
  return bill.pay_status === "paid" || bill.pay_status === "partially_paid" ? bill.pay_status : "open";
}

// Whether a bill belongs under a filter; an overdue bill shows under Open
// (or Partially paid) as well.
export function matchesFilter(bill, key, today) {
  if (!key || key === "all") return true;
  if (key === "overdue") return isOverdue(bill, today);
  if (key === "draft" || key === "void") return bill.status === key;
  return bill.status === "posted" && bill.pay_status === key;
}

// Rows of the list: the filter, the vendor (an id or null), and typed words
// that must each appear in the ref, vendor, memo or total.
export function filterBills(list, { status = "all", vendor = null, text = "" } = {}, today) {
  const words = String(text).toLowerCase().split(/\s+/).filter(Boolean);
  return list.filter((b) => {
    if (!matchesFilter(b, status, today)) return false;
    if (vendor !== null && vendor !== undefined && String(b.name_id) !== String(vendor)) return false;
    if (!words.length) return true;
    const hay = [b.ref, b.vendor_name, b.memo, centsToText(b.total_cents)].join(" ").toLowerCase();
    return words.every((w) => hay.includes(w.replace(/[$,]/g, "")));
  });
}

// What is owed on the bills given (posted ones only) and how much of it is overdue.
export function owedTotals(list, today) {
  let owed = 0;
  let overdue = 0;
  for (const b of list) {
    if (b.status !== "posted" || !(b.remaining_cents > 0)) continue;
    owed += b.remaining_cents;
    if (isOverdue(b, today)) overdue += b.remaining_cents;
  }
  return { owed, overdue };
}

// A bill's name in sentences: "bill 4417" with its ref, else "the bill from Acme".
export function billLabel(b) {
  return b.ref ? `bill ${b.ref}` : `the bill from ${b.vendor_name || "the vendor"}`;
}

// Vendors first, then every other payee, each by name.
export function vendorOptions(names) {
  const byName = (a, b) => a.name.localeCompare(b.name, undefined, { sensitivity: "base" });
  const vendors = names.filter((n) => n.type === "vendor").sort(byName);
  const others = names.filter((n) => n.type !== "vendor").sort(byName);
  return [
    ...vendors.map((n) => ({ value: n.id, label: n.name, group: "Vendors" })),
    ...others.map((n) => ({ value: n.id, label: n.name, group: "Other payees" })),
  ];
}

// A line the user left untouched.
export function blankLine(l) {
  return !l.account_id && !String(l.description || "").trim() &&
    (l.unit_price_e4 === null || l.unit_price_e4 === 0) && !l.qtyText && !l.priceText;
}

// Checks the editor's lines ({ account_id, description, quantity_e4,
// unit_price_e4, qtyText, priceText }) and gives the lines to send, or
// { error, line, field }. Untouched lines are left out; a line with content
// but no account would be dropped by the books without a word, so it is
// refused here.
export function linesToSend(lines) {
  const out = [];
  for (let i = 0; i < lines.length; i++) {
    const l = lines[i];
    if (blankLine(l)) continue;
    const n = i + 1;
    if (l.quantity_e4 === null) return { error: `Line ${n}: the quantity is not a number.`, line: i, field: "qty" };
    if (l.unit_price_e4 === null) return { error: `Line ${n}: the price is not a number.`, line: i, field: "price" };
    if (!l.account_id) return { error: `Line ${n}: choose an expense account.`, line: i, field: "account" };
    out.push({
      account_id: l.account_id,
      quantity_e4: l.quantity_e4,
      unit_price_e4: l.unit_price_e4,
      sort_order: out.length,
      description: l.description || "",
    });
  }
  return { lines: out };
}

export const BILL_LINE_TOO_LARGE = "bill line amount is too large";

// Each readable line's amount and the total, as the books round them; an
// amount that does not fit gives { error }.
export function billTotals(lines) {
  let total = 0n;
  const amounts = [];
  for (const l of lines) {
    if (l.quantity_e4 === null || l.unit_price_e4 === null) {
      amounts.push(null);
      continue;
    }
    const a = lineAmount(l.quantity_e4 ?? 10000, l.unit_price_e4 ?? 0);
    if (a.error) return { error: BILL_LINE_TOO_LARGE };
    amounts.push(a.amount_cents);
    total += BigInt(a.amount_cents);
  }
  return { amounts, total_cents: Number(total) };
}


// The header limits the books count in characters, with their texts:
// checked before anything is sent, so that a refused save makes no vendor.
const HEADER_LIMITS = [
  ["ref", 64, "bill numbers must be 64 characters or fewer"],
  ["terms", 64, "terms must be 64 characters or fewer"],
  ["memo", 255, "memos must be 255 characters or fewer"],
];

export function headerProblem(h) {
  for (const [key, max, text] of HEADER_LIMITS) if ([...String(h[key] || "")].length > max) return text;
  if (!h.bill_date) return "bill_date required";
  return "";
}

// The body of POST or PUT /bills.
export function saveBody(h, lines) {
  return {
    name_id: h.name_id,
    ref: h.ref || "",
    bill_date: h.bill_date,
    due_date: h.due_date || 0,
    terms: h.terms || "",
    memo: h.memo || "",
    lines,
  };
}

// --- paying several bills ------------------------------------------------------

// The bills that can take a payment, oldest due first (no due date counts
// as the bill date), then by bill date and id.
export function payableBills(list) {
  const due = (b) => b.due_date || b.bill_date;
  return (list || []).filter((b) => b.status === "posted" && b.remaining_cents > 0)
    .sort((a, b) => due(a) - due(b) || a.bill_date - b.bill_date || a.id - b.id);
}

// What the pay-several dialog would send: one /pay body per chosen row
// ({ bill, chosen, amount }), or the first problem. Amounts above what a
// bill owes are refused here: the books would clamp them without a word.
export function payManyPlan(rows, { accountId, date }) {
  if (!accountId) return { error: "Choose the account the bills are paid from." };
  if (!date) return { error: "Enter the payment date." };
  const out = [];
  for (const r of rows) {
    if (!r.chosen) continue;
    const who = r.bill.ref ? `Bill ${r.bill.ref}` : `The bill from ${r.bill.vendor_name}`;
    if (r.amount === null || r.amount === undefined) return { error: `${who}: the amount is not a number.`, id: r.bill.id };
    if (r.amount < 1) return { error: `${who}: enter an amount above zero.`, id: r.bill.id };
    if (r.amount > r.bill.remaining_cents) {
      return { error: `${who} owes only ${formatMoney(r.bill.remaining_cents)}.`, id: r.bill.id };
    }
    out.push({ id: r.bill.id, body: { account_id: Number(accountId), date, amount_cents: r.amount } });
  }
  if (!out.length) return { error: "Choose at least one bill to pay." };
  return { requests: out, total: out.reduce((s, x) => s + x.body.amount_cents, 0) };
}

// --- applying a withdrawal to bills ---------------------------------------------

// A withdrawal's money side: its first split, out of an asset or liability
// account of the user's own (`accountOf(id)` gives the account row), on an
// expense or a bill payment. Returns that split, or null.
export function withdrawalSplit(tx, accountOf) {
  if (!tx || tx.deleted_at || !(tx.tx_type === "expense" || tx.tx_type === "bill_payment")) return null;
  const s = (tx.splits || []).slice().sort((a, b) => a.id - b.id)[0];
  if (!s || !(s.amount_cents < 0)) return null;
  const a = accountOf(s.account_id);
  if (!a || a.system_role || !(a.type === "asset" || a.type === "liability")) return null;
  return s;
}

const oldestFirst = (a, b) => (a.bill_date - b.bill_date) || (a.bill_id - b.bill_id);

// The rows of the apply dialog: the bills the withdrawal pays now (whoever
// the vendor, since applying replaces every application) and the vendor's
// other open bills, oldest first. `bills` are posted bills (list rows);
// `existing` the withdrawal's applications. A withdrawal not yet applied
// starts spread over the bills, oldest first, up to `available`.
export function applyRows({ bills, existing, vendorId, available }) {
  const byId = new Map((bills || []).map((b) => [String(b.id), b]));
  const rows = [];
  const seen = new Set();
  for (const a of existing || []) {
    const b = byId.get(String(a.bill_id)) || {};
    seen.add(String(a.bill_id));
    rows.push({
      bill_id: a.bill_id, ref: a.ref, vendor_name: a.vendor_name, bill_date: b.bill_date || 0, due_date: b.due_date || 0,
      applied: a.amount_cents, max: a.avail_cents, amount: a.amount_cents,
    });
  }
  for (const b of bills || []) {
    if (seen.has(String(b.id)) || b.status !== "posted" || !(b.remaining_cents > 0)) continue;
    if (vendorId === null || vendorId === undefined || String(b.name_id) !== String(vendorId)) continue;
    rows.push({
      bill_id: b.id, ref: b.ref, vendor_name: b.vendor_name, bill_date: b.bill_date, due_date: b.due_date || 0,
      applied: 0, max: b.remaining_cents, amount: 0,
    });
  }
  rows.sort(oldestFirst);
  if (!(existing || []).length) spreadOldestFirst(rows, available);
  return rows;
}

// What the typed amounts add up to, what stays of the withdrawal, and the
// first thing that stops the application (or "").
export function applyCheck(rows, available) {
  let total = 0;
  for (const r of rows) {
    const who = r.ref ? `Bill ${r.ref}` : `The bill of ${r.vendor_name} from ${formatDate(r.bill_date)}`;
    if (r.amount === null || r.amount === undefined) return { total, left: available - total, error: `${who}: the amount is not a number.` };
    if (r.amount < 0) return { total, left: available - total, error: `${who}: the amount can't be negative.` };
    if (r.amount > r.max) return { total, left: available - total, error: `${who} can take at most ${formatMoney(r.max)}.` };
    total += r.amount;
  }
  const left = available - total;
  if (left < 0) return { total, left, error: `The amounts add up to ${formatMoney(total)}, more than the withdrawal's ${formatMoney(available)}.` };
  if (total === 0) return { total, left, error: "Enter an amount for at least one bill." };
  return { total, left, error: "" };
}

// The body of POST /bills/apply: the rows with an amount, in order.
export function applyBody(txId, rows) {
  return {
    tx_id: txId,
    applications: rows.filter((r) => r.amount > 0).map((r) => ({ bill_id: r.bill_id, amount_cents: r.amount })),
  };
}

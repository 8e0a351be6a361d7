// What the Bills screen works out without the page: what a bill is to the
// shared document screens (BILL), the status a user sees (with overdue),
// the list's filters and what is owed, vendors first in the picker, the
// checks and body of a save, paying several bills at once, and the rows of
// applying a withdrawal to bills. Line amounts come from invoice-math.js
// (bills round their lines the same way and carry no tax).

import { formatMoney, formatDate } from "../fields.js";
import { lineAmount } from "./invoice-math.js";
import {
  shownDocStatus, docMatchesFilter, filterDocs, payeeOptions, blankDocLine, docLinesToSend, docHeaderProblem,
  docApplyRows, docApplyCheck, docApplications, moneySplit,
} from "./doc-model.js";

export { FILTERS, STATUS_LABELS } from "./doc-model.js";

// Posted, not paid in full, and due before today.
export function isOverdue(bill, today) {
  return bill.status === "posted" && bill.remaining_cents > 0 && bill.due_date > 0 && bill.due_date < today;
}

// A bill's name in sentences: "bill 4417" with its ref, else "the bill from Acme".
export function billLabel(b) {
  return b.ref ? `bill ${b.ref}` : `the bill from ${b.vendor_name || "the vendor"}`;
}

// A bill's name as a heading.
export const billTitle = (b) => (b.ref ? `Bill ${b.ref}` : `Bill from ${b.vendor_name}`);

// A bill to the shared document screens (doc-*.js).
export const BILL = {
  route: "/bills", idp: "bill", dlg: "b", word: "bill", words: "bills", title: "Bills",
  numberKey: "ref", nameKey: "vendor_name", dateKey: "bill_date", applyId: "bill_id", numberClass: "bill-ref",
  nameType: "vendor", active: "posted", postingRole: "ap", postingAccount: "Accounts Payable",
  activate: { path: "post", past: "Posted", gerund: "posting" },
  products: false, tax: false, payments: true, account: "expense",
  owing: "Still owing", owingShort: "Owing", owingId: "owing", source: "withdrawal", uncategorized: "expense",
  cashNote: "Cash books: the expense is recorded when the bill is paid.",
  deleteRefusal: "only a draft can be deleted; void a posted bill instead",
  isOverdue,
  label: billLabel,
  heading: billTitle,
  rowName: (r) => (r.ref ? `Bill ${r.ref}` : `The bill of ${r.vendor_name} from ${formatDate(r.bill_date)}`),
};

// The one status shown for a bill: draft, open, partially_paid, paid,
// overdue or void.
export const shownStatus = (bill, today) => shownDocStatus(BILL, bill, today);

// Whether a bill belongs under a filter (an overdue one also under Open).
export const matchesFilter = (bill, key, today) => docMatchesFilter(BILL, bill, key, today);

// Rows of the list: the filter, the vendor (an id or null), and typed words
// that must each appear in the ref, vendor, memo or total.
export function filterBills(list, { status = "all", vendor = null, text = "" } = {}, today) {
  return filterDocs(BILL, list, { status, name: vendor, text }, today);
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

// Vendors first, then every other payee, each by name.
export const vendorOptions = (names) => payeeOptions(names, "vendor", "Vendors");

// A line the user left untouched.
export const blankLine = blankDocLine;

// Checks the editor's lines and gives the lines to send, or { error, line,
// field } with what to fix.
export const linesToSend = (lines) => docLinesToSend(lines, BILL);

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

export const headerProblem = (h) => docHeaderProblem(HEADER_LIMITS, "bill_date", h);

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
export const withdrawalSplit = (tx, accountOf) => moneySplit(tx, accountOf, ["expense", "bill_payment"], -1);

// The rows of the apply dialog: the bills the withdrawal pays now (whoever
// the vendor, since applying replaces every application) and the vendor's
// other open bills, oldest first. `bills` are posted bills (list rows);
// `existing` the withdrawal's applications. A withdrawal not yet applied
// starts spread over the bills, oldest first, up to `available`.
export function applyRows({ bills, existing, vendorId, available }) {
  return docApplyRows(BILL, { docs: bills, existing, nameId: vendorId, available });
}

// What the typed amounts add up to, what stays of the withdrawal, and the
// first thing that stops the application (or "").
export const applyCheck = (rows, available) => docApplyCheck(BILL, rows, available);

// The body of POST /bills/apply: the rows with an amount, in order.
export const applyBody = (txId, rows) => ({ tx_id: txId, applications: docApplications(BILL, rows) });

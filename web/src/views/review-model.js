// What the Review screen works out from the queue without touching the page:
// the words for a row's match suggestion and possible duplicate, the text a
// search looks in, which rows a bulk action names, counts in words, and the
// window of rows the list draws. Pure functions, tested under node.

import { formatMoney, formatDate } from "../fields.js";

// The company settings that steer accepting, as the screen's switches show them.
export const AUTOMATION = [
  ["auto_create_payees", "Create missing payees", "Accepting a row without a payee adds one named after the merchant."],
  ["auto_create_accounts", "Create missing accounts", "Accepting an uncategorized row with a bank category files it under an account of that name."],
  ["auto_save_payee_rules", "Remember payee categories", "Accepting saves the category as the payee's default for next time."],
];

export const formatCount = (n) => Number(n).toLocaleString("en-US");

// "1 transaction", "2,500 transactions".
export function plural(n, one, many = one + "s") {
  return `${formatCount(n)} ${n === 1 ? one : many}`;
}

const KIND_WORDS = {
  invoices: ["invoice", "invoices"],
  bills: ["bill", "bills"],
  deposit: ["held payment", "held payments"],
};

// "Matches invoice 1002 · Acme · $150.00", "Matches bills 7 + 9 · Acme · $100.00",
// or null when the row has no suggestion.
export function matchText(match) {
  if (!match || !Array.isArray(match.documents) || !match.documents.length) return null;
  const docs = match.documents;
  const [one, many] = KIND_WORDS[match.kind] || ["document", "documents"];
  const numbers = docs.map((d) => d.number).filter(Boolean);
  const names = [...new Set(docs.map((d) => d.name).filter(Boolean))];
  const total = docs.reduce((sum, d) => sum + (d.amount_cents || 0), 0);
  const parts = [`Matches ${docs.length === 1 ? one : many}${numbers.length ? " " + numbers.join(" + ") : ""}`];
  if (names.length) parts.push(names.join(", "));
  parts.push(formatMoney(total));
  return parts.join(" · ");
}

// "Possible duplicate of 01/05/2026 “BLUE BOTTLE” (also in review)", or null.
export function duplicateText(row) {
  if (!row.possible_duplicate) return null;
  const d = row.duplicate_of;
  if (!d) return "Possible duplicate";
  const what = d.payee || d.memo;
  return `Possible duplicate of ${formatDate(d.date)}${what ? ` “${what}”` : ""}${d.in_review ? " (also in review)" : ""}`;
}

// Everything a search may find in a row, lower case.
export function searchText(row) {
  return [row.memo, row.payee, row.merchant_name, row.bank_account, row.offset_account_name, row.plaid_label,
          formatDate(row.date), formatMoney(row.amount_cents), row.filename, row.institution]
    .filter(Boolean).join("\n").toLowerCase();
}

// Every typed word must appear somewhere in the row.
export function rowMatches(text, query) {
  const words = String(query || "").toLowerCase().split(/\s+/).filter(Boolean);
  return words.every((w) => text.includes(w));
}

// The body of accept-all and exclude-all: when the list is narrowed, exactly
// the rows shown; otherwise every pending row.
export function bulkSelector(shownRows, narrowed) {
  return narrowed ? { ids: shownRows.map((r) => r.id) } : {};
}

// Rows [first, last) to draw for a scroll position, with `extra` rows either side.
export function visibleRange(scrollTop, viewHeight, rowHeight, count, extra = 6) {
  if (count <= 0 || rowHeight <= 0) return [0, 0];
  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - extra);
  const last = Math.min(count, Math.ceil((scrollTop + Math.max(0, viewHeight)) / rowHeight) + extra);
  return [Math.min(first, last), last];
}

// What the deposit screens work out without the page: the total of the
// payments chosen, how far a choice is from the amount a bank transaction
// brought in, which register transactions could take the chosen payments,
// and the words for these. Pure functions, tested under node.

import { formatMoney } from "../fields.js";

// Transactions that already belong to a document or a deposit; the books
// refuse to make any of them a deposit as well.
const OWNED_TYPES = new Set([
  "invoice", "payment", "bill", "bill_payment", "deposit", "credit_memo", "credit_apply", "credit_refund",
]);

export const plural = (n, one, many = one + "s") => `${Number(n).toLocaleString("en-US")} ${n === 1 ? one : many}`;

// The chosen payments, in list order, and what they add up to.
export function chosenPayments(payments, chosen) {
  const list = (payments || []).filter((p) => chosen.has(p.tx_id));
  return { list, total: list.reduce((sum, p) => sum + p.amount_cents, 0) };
}

// How a choice of `chosen` cents stands against `target`: "none" (nothing
// chosen), "short", "exact" or "over", with the difference still to find
// (positive) or chosen too much (negative).
export function matchState(chosen, target) {
  const diff = target - chosen;
  if (chosen <= 0) return { kind: "none", diff };
  return { kind: diff === 0 ? "exact" : diff > 0 ? "short" : "over", diff };
}

// The sentence under a matching list.
export function matchStateText(state, target) {
  switch (state.kind) {
    case "exact": return `The chosen payments add up to ${formatMoney(target)}.`;
    case "short": return `${formatMoney(state.diff)} short of ${formatMoney(target)}: choose more payments.`;
    case "over": return `${formatMoney(-state.diff)} more than ${formatMoney(target)}: leave some payments out.`;
    default: return `Choose the payments that make up ${formatMoney(target)}.`;
  }
}

// The money side of a transaction: its first split.
export function stagingSplit(tx) {
  const splits = (tx && tx.splits) || [];
  let first = null;
  for (const s of splits) if (!first || s.id < first.id) first = s;
  return first;
}

// An account money can be deposited to: an asset or liability the books
// do not keep for themselves.
export const isBankAccount = (a) => !!a && !a.system_role && (a.type === "asset" || a.type === "liability");

// A register transaction that could take payments of `total`: money of
// exactly that amount coming into a bank account, not yet a deposit,
// transfer or document's, and not reconciled beyond its bank side.
export function isMatchCandidate(tx, total, accountOf) {
  if (!tx || tx.deleted_at || total <= 0) return false;
  if (OWNED_TYPES.has(tx.tx_type) || tx.transfer_id || tx.deposit_payments) return false;
  if (tx.applied_invoices || tx.applied_bills) return false;
  const staging = stagingSplit(tx);
  if (!staging || staging.amount_cents !== total || !isBankAccount(accountOf(staging.account_id))) return false;
  return !(tx.splits || []).some((s) => s.id !== staging.id && s.reconciliation_id);
}

// A row of Review that could take payments: money coming into a bank account.
export function reviewRowMatchable(row, accountOf) {
  return !!row && row.amount_cents > 0 && !OWNED_TYPES.has(row.tx_type) && isBankAccount(accountOf(row.bank_account_id));
}

// The payments a Review row's suggestion names, as a set of ids among those waiting.
export function suggestedPayments(row, payments) {
  const out = new Set();
  if (!row || !row.match || row.match.kind !== "deposit") return out;
  const waiting = new Set((payments || []).map((p) => p.tx_id));
  for (const d of row.match.documents || []) if (waiting.has(d.id)) out.add(d.id);
  return out;
}

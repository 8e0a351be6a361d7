// What the deposit screens work out without the page, as tables: the total
// of the ticked payments, how a choice stands against a bank deposit's
// amount, which register transactions may take payments, which Review rows
// may be matched, and which payments a Review suggestion ticks first.
//
//   node --test tests/web/deposits.test.mjs
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  chosenPayments, matchState, matchStateText, isMatchCandidate, reviewRowMatchable, suggestedPayments,
} from "../../web/src/views/deposit-model.js";

const pay = (tx_id, amount_cents) => ({ tx_id, amount_cents, date: 20250301, memo: "", reference: "", name: "" });
const PAYMENTS = [pay(1, 4000), pay(2, 6000), pay(3, 1999)];

test("the ticked payments, in list order, and their exact total", () => {
  const cases = [
    [[], [], 0],
    [[2], [2], 6000],
    [[3, 1], [1, 3], 5999],
    [[1, 2, 3, 99], [1, 2, 3], 11999], // a payment no longer listed counts for nothing
  ];
  for (const [ticked, ids, total] of cases) {
    const r = chosenPayments(PAYMENTS, new Set(ticked));
    assert.deepEqual(r.list.map((p) => p.tx_id), ids, String(ticked));
    assert.equal(r.total, total, String(ticked));
  }
});

test("a choice against the deposit's amount: nothing, short, exact, over, in words", () => {
  const cases = [
    [0, 10000, "none", 10000, "Choose the payments that make up $100.00."],
    [7500, 10000, "short", 2500, "$25.00 short of $100.00: choose more payments."],
    [9999, 10000, "short", 1, "$0.01 short of $100.00: choose more payments."],
    [10000, 10000, "exact", 0, "The chosen payments add up to $100.00."],
    [11999, 10000, "over", -1999, "$19.99 more than $100.00: leave some payments out."],
  ];
  for (const [chosen, target, kind, diff, words] of cases) {
    const s = matchState(chosen, target);
    assert.deepEqual(s, { kind, diff }, `${chosen} of ${target}`);
    assert.equal(matchStateText(s, target), words);
  }
});

const ACCOUNTS = new Map([
  [10, { id: 10, type: "asset", system_role: null }],
  [11, { id: 11, type: "liability", system_role: null }],
  [20, { id: 20, type: "asset", system_role: "undeposited" }],
  [30, { id: 30, type: "income", system_role: "uncat_income" }],
]);
const accountOf = (id) => ACCOUNTS.get(id) || null;
// A transaction whose first split (lowest id) is `amount` on `account`.
const tx = (amount, account = 10, extra = {}, otherSplit = {}) => ({
  id: 5, tx_type: "income", transfer_id: 0, deposit_payments: 0, applied_invoices: "", applied_bills: "", deleted_at: null,
  splits: [{ id: 9, account_id: 30, amount_cents: -amount, reconciliation_id: 0, ...otherSplit },
           { id: 8, account_id: account, amount_cents: amount, reconciliation_id: 0 }],
  ...extra,
});

test("which register transactions may take payments of a total", () => {
  const cases = [
    ["income into a bank account of the amount", tx(10000), true],
    ["into a credit card (a liability)", tx(10000, 11), true],
    ["a cent off", tx(9999), false],
    ["money going out", tx(-10000), false],
    ["on Payments to deposit itself", tx(10000, 20), false],
    ["already a deposit", tx(10000, 10, { deposit_payments: 2 }), false],
    ["a document's payment", tx(10000, 10, { tx_type: "payment" }), false],
    ["a transfer", tx(10000, 10, { transfer_id: 7 }), false],
    ["paying invoices", tx(10000, 10, { applied_invoices: "1002" }), false],
    ["paying bills", tx(10000, 10, { applied_bills: "B-7" }), false],
    ["deleted", tx(10000, 10, { deleted_at: 1700000000 }), false],
    ["its category side reconciled", tx(10000, 10, {}, { reconciliation_id: 4 }), false],
  ];
  for (const [what, t, ok] of cases) assert.equal(isMatchCandidate(t, 10000, accountOf), ok, what);
  // Only the bank side may be reconciled.
  const banked = tx(10000);
  banked.splits[1].reconciliation_id = 4;
  assert.equal(isMatchCandidate(banked, 10000, accountOf), true);
});

test("Review rows that may be matched, and the payments their suggestion ticks", () => {
  const row = (amount_cents, bank_account_id = 10, extra = {}) => ({ id: 1, amount_cents, bank_account_id, tx_type: "income", ...extra });
  assert.equal(reviewRowMatchable(row(10000), accountOf), true);
  assert.equal(reviewRowMatchable(row(-10000), accountOf), false);
  assert.equal(reviewRowMatchable(row(10000, 20), accountOf), false);
  assert.equal(reviewRowMatchable(row(10000, 99), accountOf), false);

  const docs = (kind, ...ids) => ({ match: { kind, documents: ids.map((id) => ({ id })) } });
  assert.deepEqual([...suggestedPayments(row(10000, 10, docs("deposit", 1, 2)), PAYMENTS)], [1, 2]);
  // An invoice suggestion ticks nothing; a payment deposited since is left out.
  assert.deepEqual([...suggestedPayments(row(10000, 10, docs("invoices", 1)), PAYMENTS)], []);
  assert.deepEqual([...suggestedPayments(row(10000, 10, docs("deposit", 2, 77)), PAYMENTS)], [2]);
  assert.deepEqual([...suggestedPayments(row(10000), PAYMENTS)], []);
});

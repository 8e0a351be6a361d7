// The register's pure logic under node's test runner: descending pages over
// the server's ascending offsets, a transaction seen from a register, the
// filter query, the calls an inline edit makes, and the sums and bodies of
// the splits editor and the journal form.
//
//   node --test tests/web/register.test.mjs
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  pageWindow, pageCount, pageOfOffset, perspective, categoryLabel, patchMoneySplit, moneySplit, registerQuery,
  EMPTY_FILTERS, activeFilterCount, editCalls, newTransactionBody, splitsModel, splitsBalance, splitsProblem,
  splitsBody, journalTotals, journalProblem, journalCreateBody, journalEditBody,
} from "../../web/src/views/register-model.js";

// Accounts: 1 checking, 2 savings (assets), 3 card (liability), 10 supplies
// (expense), 11 sales (income), 12 uncategorized expense.
const TYPES = { 1: "asset", 2: "asset", 3: "liability", 10: "expense", 11: "income", 12: "expense" };
const typeOf = (id) => TYPES[id] || "";
const split = (id, account_id, amount_cents, more = {}) => ({
  id, account_id, account_name: `A${account_id}`, amount_cents, memo: "", cleared: 0, name_id: 0,
  is_transfer_split: 0, transfer_peer_split_id: 0, peer_account_id: 0, reconciliation_id: 0, ...more,
});
const tx = (splits, more = {}) => ({ id: 7, date: 20240105, memo: "Paper", reference: "", name_id: 0, name: "", transfer_id: 0, splits, ...more });

test("pages run newest first over the server's oldest-first offsets", () => {
  const cases = [
    // total, page, limit → offset, limit
    [250, 0, 100, 150, 100],
    [250, 1, 100, 50, 100],
    [250, 2, 100, 0, 50],
    [100, 0, 100, 0, 100],
    [101, 1, 100, 0, 1],
    [0, 0, 100, 0, 0],
    [5, 3, 100, 0, 0],
  ];
  for (const [total, page, limit, offset, size] of cases) {
    assert.deepEqual(pageWindow(total, page, limit), { offset, limit: size }, `${total}/${page}`);
  }
  assert.equal(pageCount(0, 100), 1);
  assert.equal(pageCount(250, 100), 3);
  assert.equal(pageCount(300, 100), 3);
  // Every offset lands on the page whose window holds it.
  for (const total of [1, 99, 100, 101, 250]) {
    for (let offset = 0; offset < total; offset++) {
      const w = pageWindow(total, pageOfOffset(total, offset, 100), 100);
      assert.ok(offset >= w.offset && offset < w.offset + w.limit, `${total}: ${offset}`);
    }
  }
  assert.equal(pageOfOffset(0, 0, 100), 0);
  assert.equal(pageOfOffset(250, 999, 100), 0, "an offset past the end is the newest page");
});

test("a transaction as a register shows it", () => {
  const plain = tx([split(1, 1, -1250, { cleared: 1 }), split(2, 10, 1250)]);
  let v = perspective(plain, 1, typeOf);
  assert.equal(v.amount, -1250);
  assert.equal(v.simple, true);
  assert.equal(v.category.account_id, 10);
  assert.equal(v.cleared, "C");
  assert.equal(categoryLabel(plain, v), "A10");
  // From the category's own register the same transaction is a +12.50.
  v = perspective(plain, 10, typeOf);
  assert.equal(v.amount, 1250);
  assert.equal(v.category.account_id, 1);
  assert.equal(v.cleared, "");

  // Every account: the money split, not a transfer split on a bank account.
  const transfer = tx([split(3, 10, 500), split(4, 2, 700, { is_transfer_split: 1 }), split(5, 1, -1200)]);
  assert.equal(moneySplit(transfer.splits, typeOf).id, 5);
  v = perspective(transfer, null, typeOf);
  assert.equal(v.amount, -1200);
  assert.equal(v.simple, false);
  assert.equal(categoryLabel(transfer, v), "Split (2)");

  const reconciled = tx([split(6, 1, -100, { cleared: 1, reconciliation_id: 4 }), split(7, 10, 100)]);
  assert.equal(perspective(reconciled, 1, typeOf).cleared, "R");
  const linked = tx([split(8, 1, -500)], { transfer_id: 9 });
  assert.equal(categoryLabel(linked, perspective(linked, 1, typeOf)), "Linked transfer");
});

test("the split a patched amount goes to is the server's money split", () => {
  const cases = [
    [[split(1, 1, -5), split(2, 10, 5)], 1],                                  // bank first
    [[split(1, 10, 5), split(2, 1, -5)], 2],                                  // category first
    [[split(1, 1, -5), split(2, 2, 5, { is_transfer_split: 1 })], 1],         // transfer inside
    [[split(1, 2, 5, { is_transfer_split: 1 }), split(2, 1, -5)], 2],
    [[split(1, 10, 5), split(2, 11, -5)], 1],                                 // neither on the balance sheet
  ];
  for (const [splits, want] of cases) assert.equal(patchMoneySplit(splits, typeOf).id, want);
});

test("filters become the register query; the basis only on accrual books", () => {
  assert.equal(registerQuery(1, EMPTY_FILTERS), "account_id=1");
  assert.equal(registerQuery(null, EMPTY_FILTERS), "");
  const f = { ...EMPTY_FILTERS, search: "  rent ", from: 20240101, to: 20240131, cleared: "no", kind: "transfers",
              name: 4, category: 10, amtMin: 1000, amtMax: 5000, uncategorized: true, unreviewed: true, basis: "cash" };
  assert.equal(registerQuery(2, f),
    "account_id=2&search=rent&from=20240101&to=20240131&cleared=no&transfers=1&name=4&category=10&amt_min=1000&amt_max=5000&uncategorized=1&unreviewed=1");
  assert.match(registerQuery(2, f, { accrual: true }), /&basis=cash$/);
  assert.equal(registerQuery(null, { ...EMPTY_FILTERS, search: "a&b=c" }), "search=a%26b%3Dc");
  assert.equal(activeFilterCount(EMPTY_FILTERS), 0);
  assert.equal(activeFilterCount(f), 11);
});

test("an inline edit becomes the fewest calls that save it", () => {
  const plain = tx([split(1, 1, -1250), split(2, 10, 1250)], { name_id: 3 });
  const v = perspective(plain, 1, typeOf);
  const same = { date: 20240105, memo: "Paper", reference: "", nameId: 3, amount: -1250, categoryId: 10 };
  const cases = [
    ["nothing changed", same, []],
    ["description and date", { ...same, memo: "Ink", date: 20240106 },
      [{ method: "PATCH", path: "/transactions/7", body: { date: 20240106, memo: "Ink" } }]],
    ["payee cleared", { ...same, nameId: null }, [{ method: "PATCH", path: "/transactions/7", body: { name_id: null } }]],
    ["amount", { ...same, amount: -2000 }, [{ method: "PATCH", path: "/transactions/7", body: { amount_cents: -2000 } }]],
    ["category and amount", { ...same, memo: "Ink", categoryId: 11, amount: 900 }, [
      { method: "PATCH", path: "/transactions/7", body: { memo: "Ink" } },
      { method: "PUT", path: "/transactions/7/splits", body: { replace_all: true, splits: [
        { split_id: 1, account_id: 1, amount_cents: 900, memo: "", name_id: 0, is_transfer_split: 0 },
        { split_id: 2, account_id: 11, amount_cents: -900, memo: "", name_id: 0, is_transfer_split: 0 }] } }]],
    ["a bank account as category is a transfer", { ...same, categoryId: 2 }, [
      { method: "PUT", path: "/transactions/7/splits", body: { replace_all: true, splits: [
        { split_id: 1, account_id: 1, amount_cents: -1250, memo: "", name_id: 0, is_transfer_split: 0 },
        { split_id: 2, account_id: 2, amount_cents: 1250, memo: "", name_id: 0, is_transfer_split: 1 }] } }]],
    ["a zero amount replaces the category side only", { ...same, categoryId: 11, amount: 0 }, [
      { method: "PUT", path: "/transactions/7/splits", body: { total_cents: 0, splits: [
        { account_id: 11, amount_cents: 0, memo: "", name_id: 0, is_transfer_split: 0 }] } }]],
  ];
  for (const [name, edit, calls] of cases) assert.deepEqual(editCalls(plain, v, edit, typeOf), calls, name);

  // Seen from the category's register the patched amount is the money split's: negated.
  const fromCategory = perspective(plain, 10, typeOf);
  assert.deepEqual(editCalls(plain, fromCategory, { ...same, amount: 2000, categoryId: 1 }, typeOf),
    [{ method: "PATCH", path: "/transactions/7", body: { amount_cents: -2000 } }]);
  // A split transaction edits its text fields only.
  const multi = tx([split(1, 1, -1000), split(2, 10, 600), split(3, 11, 400)]);
  assert.deepEqual(editCalls(multi, perspective(multi, 1, typeOf), { ...same, nameId: null, memo: "Mixed", amount: 5 }, typeOf),
    [{ method: "PATCH", path: "/transactions/7", body: { memo: "Mixed" } }]);
});

test("the new-transaction row's body", () => {
  const uncat = (id) => id === 12;
  const base = { date: 20240301, accountId: 1, nameId: 0, memo: "", reference: "" };
  const cases = [
    [{ amount: -4250, categoryId: 10 }, { tx_type: "expense", reviewed: true, is_transfer: false, category_account_id: 10 }],
    [{ amount: 9900, categoryId: null }, { tx_type: "income", reviewed: false, is_transfer: false, category_account_id: 0 }],
    [{ amount: -100, categoryId: 12 }, { tx_type: "expense", reviewed: false, is_transfer: false, category_account_id: 12 }],
    [{ amount: -50000, categoryId: 3 }, { tx_type: "transfer", reviewed: true, is_transfer: true, category_account_id: 3 }],
  ];
  for (const [input, want] of cases) {
    const body = newTransactionBody({ ...base, ...input }, typeOf, uncat);
    assert.deepEqual({ tx_type: body.tx_type, reviewed: body.reviewed, is_transfer: body.is_transfer,
                       category_account_id: body.category_account_id }, want, JSON.stringify(input));
    assert.equal(body.amount_cents, input.amount);
    assert.equal(body.account_id, 1);
  }
});

test("the splits editor: lines count in the total's direction and must add up to it", () => {
  const t = tx([split(1, 1, -5000, { cleared: 1 }), split(2, 10, 3000, { memo: "ink" }), split(3, 2, 2000, { is_transfer_split: 1 })]);
  const m = splitsModel(t, 1, typeOf);
  assert.equal(m.direction, "payment");
  assert.equal(m.total, 5000);
  assert.deepEqual(m.lines.map((l) => [l.splitId, l.accountId, l.amount]), [[2, 10, 3000], [3, 2, 2000]]);
  assert.deepEqual(splitsBalance(m.total, m.lines), { assigned: 5000, remainder: 0 });
  // Unchanged, the body gives back the splits as stored.
  assert.deepEqual(splitsBody(m, m, typeOf).splits.map((s) => [s.split_id, s.account_id, s.amount_cents, s.is_transfer_split]),
    [[1, 1, -5000, 0], [2, 10, 3000, 0], [3, 2, 2000, 1]]);

  const lines = [
    { ...m.lines[0], amount: 2500 },
    { ...m.lines[1], accountId: 11 },                                        // moved off the bank: no longer a transfer
    { splitId: 0, accountId: 3, amount: 500, memo: "", nameId: 4 },          // new, on a card: a transfer split
    { splitId: 0, accountId: null, amount: null, memo: "", nameId: null },   // the empty line to type into
  ];
  assert.deepEqual(splitsBalance(5000, lines), { assigned: 5000, remainder: 0 });
  assert.equal(splitsProblem(5000, lines), "");
  assert.deepEqual(splitsBody(m, { direction: "payment", total: 5000, lines }, typeOf), { replace_all: true, splits: [
    { split_id: 1, account_id: 1, amount_cents: -5000, memo: "", name_id: 0, is_transfer_split: 0 },
    { split_id: 2, account_id: 10, amount_cents: 2500, memo: "ink", name_id: 0, is_transfer_split: 0 },
    { split_id: 3, account_id: 11, amount_cents: 2000, memo: "", name_id: 0, is_transfer_split: 0 },
    { split_id: 0, account_id: 3, amount_cents: 500, memo: "", name_id: 4, is_transfer_split: 1 },
  ] });
  // A deposit turns the signs around.
  const dep = splitsBody(m, { direction: "deposit", total: 100, lines: [{ splitId: 2, accountId: 11, amount: 100, originalAccountId: 10 }] }, typeOf);
  assert.deepEqual(dep.splits.map((s) => s.amount_cents), [100, -100]);

  const problems = [
    [5000, [{ accountId: 10, amount: 4000 }], "The lines must add up to the total."],
    [5000, [{ accountId: null, amount: 5000 }], "Every line with an amount needs an account."],
    [5000, [{ accountId: null, amount: null }], "Add at least one line."],
  ];
  for (const [total, ls, want] of problems) assert.equal(splitsProblem(total, ls), want);
});

test("journal entries: debits equal credits; the bodies put the header before the lines", () => {
  const lines = [
    { accountId: 1, debit: null, credit: 25000, memo: "" },
    { accountId: 10, debit: 20000, credit: null, memo: "stock" },
    { accountId: 11, debit: 5000, credit: null, memo: "", nameId: 4, splitId: 9 },
    { accountId: null, debit: null, credit: null },
  ];
  assert.deepEqual(journalTotals(lines), { debit: 25000, credit: 25000, difference: 0, lines: 3 });
  assert.equal(journalProblem(lines), "");
  const problems = [
    [[{ accountId: 1, debit: 100 }, { accountId: 10, credit: 90 }], "Debits and credits must be equal."],
    [[{ accountId: 1, debit: 100 }, { accountId: null, credit: 100 }], "Every line with an amount needs an account."],
    [[{ accountId: 1, debit: 0 }], "A journal entry needs at least two lines."],
  ];
  for (const [ls, want] of problems) assert.equal(journalProblem(ls), want);

  const create = journalCreateBody({ date: 20240320, memo: "Adjust", nameId: 4, lines });
  assert.deepEqual(Object.keys(create), ["date", "memo", "name_id", "tx_type", "splits"]);
  assert.deepEqual(create.splits, [
    { account_id: 1, amount_cents: -25000, memo: "" },
    { account_id: 10, amount_cents: 20000, memo: "stock" },
    { account_id: 11, amount_cents: 5000, memo: "" },
  ]);
  const edit = journalEditBody({ date: 20240321, memo: "Adjust", lines });
  assert.deepEqual(Object.keys(edit), ["replace_all", "date", "memo", "splits"]);
  assert.deepEqual(edit.splits.map((s) => [s.split_id, s.amount_cents, s.name_id]), [[0, -25000, 0], [0, 20000, 0], [9, 5000, 4]]);
});

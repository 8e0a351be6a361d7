// What the Bills screen works out before anything is sent, as tables: the
// status shown (overdue is posted, owing and due before today) and the
// filters, what is owed, the lines and total of a save, paying several
// bills, which transactions are withdrawals, and how a withdrawal is spread
// over bills and checked.
//
//   node --test tests/web/bills.test.mjs
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  shownStatus, matchesFilter, filterBills, owedTotals, linesToSend, billTotals, headerProblem, payableBills, payManyPlan,
  withdrawalSplit, applyRows, applyCheck, applyBody,
} from "../../web/src/views/bill-model.js";

const TODAY = 20250610;
const bill = (over) => ({ id: 1, ref: "A-1", name_id: 7, vendor_name: "Acme Flour", status: "posted", pay_status: "open",
  bill_date: 20250501, due_date: 20250531, memo: "", total_cents: 10000, paid_cents: 0, remaining_cents: 10000, ...over });

test("status shown and the filters a bill falls under", () => {
  const cases = [
    // bill, shown status, filters it matches (besides All)
    [bill({ status: "draft", pay_status: "draft" }), "draft", ["draft"]],
    [bill({ status: "void", pay_status: "void" }), "void", ["void"]],
    [bill({}), "overdue", ["open", "overdue"]],
    [bill({ due_date: TODAY }), "open", ["open"]],                      // due today is not late
    [bill({ due_date: 0 }), "open", ["open"]],                          // no due date is never late
    [bill({ pay_status: "partially_paid", paid_cents: 4000, remaining_cents: 6000 }), "overdue", ["partially_paid", "overdue"]],
    [bill({ pay_status: "paid", paid_cents: 10000, remaining_cents: 0 }), "paid", ["paid"]],
    [bill({ status: "draft", pay_status: "draft", due_date: 20250101 }), "draft", ["draft"]],  // a late draft is not overdue
  ];
  for (const [b, shown, filters] of cases) {
    assert.equal(shownStatus(b, TODAY), shown, JSON.stringify(b));
    const matched = ["draft", "open", "partially_paid", "paid", "overdue", "void"].filter((k) => matchesFilter(b, k, TODAY));
    assert.deepEqual(matched, filters, shown);
    assert.equal(matchesFilter(b, "all", TODAY), true);
  }
});

test("vendor and words narrow the list; what the shown bills owe and how much is late", () => {
  const list = [
    bill({ id: 1 }),
    bill({ id: 2, ref: "", name_id: 8, vendor_name: "Harbor Dairy", due_date: 20250620, remaining_cents: 2550, memo: "butter" }),
    bill({ id: 3, status: "draft", pay_status: "draft", total_cents: 99999, remaining_cents: 99999 }),
  ];
  assert.deepEqual(filterBills(list, { vendor: 7 }, TODAY).map((b) => b.id), [1, 3]);
  assert.deepEqual(filterBills(list, { text: "dairy BUTTER" }, TODAY).map((b) => b.id), [2]);
  assert.deepEqual(filterBills(list, { text: "$999.99" }, TODAY).map((b) => b.id), [3]);
  assert.deepEqual(owedTotals(list, TODAY), { owed: 12550, overdue: 10000 });
  // Oldest due first; drafts and settled bills are not offered for payment.
  assert.deepEqual(payableBills([...list, bill({ id: 4, due_date: 20250401 }), bill({ id: 5, remaining_cents: 0 })]).map((b) => b.id),
    [4, 1, 2]);
});

test("lines sent and the total, rounded as the books round", () => {
  const line = (over) => ({ account_id: 40, description: "", quantity_e4: 10000, unit_price_e4: 0, qtyText: "", priceText: "", ...over });
  const r = linesToSend([line({ description: "Flour", quantity_e4: 25000, unit_price_e4: 123456 }),
    line({ account_id: null }), line({ account_id: 41, unit_price_e4: -50050, priceText: "-5.005" })]);
  assert.deepEqual(r.lines.map((l) => [l.account_id, l.sort_order, l.quantity_e4, l.unit_price_e4]),
    [[40, 0, 25000, 123456], [41, 1, 10000, -50050]]);
  // 2.5 × 12.3456 = 30.864 → 30.86; −5.005 → −5.01 (half away from zero).
  assert.deepEqual(billTotals(r.lines), { amounts: [3086, -501], total_cents: 2585 });
  assert.deepEqual(billTotals([line({ quantity_e4: 10n ** 10n, unit_price_e4: 10n ** 10n })]), { error: "bill line amount is too large" });
  const problems = [
    [line({ account_id: null, description: "Eggs" }), "Line 1: choose an expense account."],
    [line({ quantity_e4: null }), "Line 1: the quantity is not a number."],
    [line({ unit_price_e4: null }), "Line 1: the price is not a number."],
  ];
  for (const [l, text] of problems) assert.equal(linesToSend([l]).error, text);
  assert.equal(headerProblem({ ref: "x".repeat(65), bill_date: TODAY }), "bill numbers must be 64 characters or fewer");
  assert.equal(headerProblem({ ref: "é".repeat(64), bill_date: TODAY }), "");
  assert.equal(headerProblem({ ref: "", bill_date: 0 }), "bill_date required");
});

test("paying several bills: one body per chosen bill, amounts checked first", () => {
  const a = bill({ id: 1 });
  const b = bill({ id: 2, ref: "", remaining_cents: 2500 });
  const rows = (x, y) => [{ bill: a, chosen: true, amount: x }, { bill: b, chosen: true, amount: y }];
  assert.deepEqual(payManyPlan(rows(10000, 1000), { accountId: "12", date: TODAY }), {
    requests: [{ id: 1, body: { account_id: 12, date: TODAY, amount_cents: 10000 } },
      { id: 2, body: { account_id: 12, date: TODAY, amount_cents: 1000 } }],
    total: 11000,
  });
  const cases = [
    [rows(10000, 2600), { accountId: "12", date: TODAY }, "The bill from Acme Flour owes only $25.00."],
    [rows(null, 1), { accountId: "12", date: TODAY }, "Bill A-1: the amount is not a number."],
    [rows(0, 1), { accountId: "12", date: TODAY }, "Bill A-1: enter an amount above zero."],
    [rows(1, 1), { accountId: "", date: TODAY }, "Choose the account the bills are paid from."],
    [rows(1, 1), { accountId: "12", date: 0 }, "Enter the payment date."],
    [[{ bill: a, chosen: false, amount: 1 }], { accountId: "12", date: TODAY }, "Choose at least one bill to pay."],
  ];
  for (const [r, o, text] of cases) assert.equal(payManyPlan(r, o).error, text);
});

test("a withdrawal of 120.00 over bills owing 100.00 and 50.00 pays them oldest first", () => {
  const accounts = { 5: { id: 5, type: "asset" }, 6: { id: 6, type: "liability", system_role: "ap" }, 7: { id: 7, type: "expense" } };
  const of = (id) => accounts[id] || null;
  const tx = (type, first, amount) => ({ tx_type: type, splits: [{ id: 2, account_id: 7, amount_cents: -amount }, { id: 1, account_id: first, amount_cents: amount }] });
  assert.equal(withdrawalSplit(tx("expense", 5, -12000), of).amount_cents, -12000);
  assert.equal(withdrawalSplit(tx("bill_payment", 5, -12000), of).amount_cents, -12000);
  for (const t of [tx("income", 5, -12000), tx("expense", 5, 12000), tx("expense", 6, -12000), { ...tx("expense", 5, -1), deleted_at: 1 }]) {
    assert.equal(withdrawalSplit(t, of), null, JSON.stringify(t));
  }

  const bills = [bill({ id: 2, bill_date: 20250502, remaining_cents: 5000 }), bill({ id: 1, remaining_cents: 10000 }),
    bill({ id: 3, name_id: 9, remaining_cents: 700 })];
  const rows = applyRows({ bills, existing: [], vendorId: 7, available: 12000 });
  assert.deepEqual(rows.map((r) => [r.bill_id, r.max, r.amount]), [[1, 10000, 10000], [2, 5000, 2000]]);
  assert.deepEqual(applyCheck(rows, 12000), { total: 12000, left: 0, error: "" });
  assert.deepEqual(applyBody(44, rows), { tx_id: 44, applications: [{ bill_id: 1, amount_cents: 10000 }, { bill_id: 2, amount_cents: 2000 }] });
  // Applied already: those applications come first, as they stand, even another vendor's.
  const again = applyRows({ bills, existing: [{ bill_id: 3, ref: "A-1", vendor_name: "Other", amount_cents: 700, avail_cents: 700 }],
    vendorId: 7, available: 12000 });
  assert.deepEqual(again.map((r) => [r.bill_id, r.applied, r.amount]), [[1, 0, 0], [3, 700, 700], [2, 0, 0]]);
  const checks = [
    [[{ ref: "A-1", max: 100, amount: 101 }], 500, "Bill A-1 can take at most $1.00."],
    [[{ ref: "A-1", max: 900, amount: 600 }], 500, "The amounts add up to $6.00, more than the withdrawal's $5.00."],
    [[{ ref: "A-1", max: 900, amount: 0 }], 500, "Enter an amount for at least one bill."],
    [[{ ref: "", vendor_name: "Acme", bill_date: 20250501, max: 900, amount: null }], 500, "The bill of Acme from 05/01/2025: the amount is not a number."],
  ];
  for (const [r, avail, text] of checks) assert.equal(applyCheck(r, avail).error, text);
});

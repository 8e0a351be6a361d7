// What the payment dialogs work out before anything is sent, as tables:
// what a payment does to an invoice and the sentence saying so, the deposit
// accounts offered, which transactions count as money received, how a
// deposit is spread over invoices and checked, and the bodies sent.
//
//   node --test tests/web/invoice-payments.test.mjs
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  depositAccounts, payOutcome, payOutcomeText, payBody, depositSplit, applyRows, spreadOldestFirst, applyCheck, applyBody,
  oneInvoicePlan, oneInvoiceBody,
} from "../../web/src/views/invoice-payments.js";

test("a payment against 100.00 due: applied, received, extra, and what the dialog says", () => {
  const cases = [
    // amount, keep extra as credit → kind, applied, received, extra, text
    [null, false, "none", 0, 0, 0, "Enter the amount received."],
    [0, false, "none", 0, 0, 0, "Enter the amount received."],
    [4000, false, "partial", 4000, 4000, 0, "Records $40.00; $60.00 stays due."],
    [10000, true, "full", 10000, 10000, 0, "Records $100.00 and pays the invoice in full."],
    [15000, true, "credit", 10000, 15000, 5000,
      "Records $150.00 received: $100.00 pays the invoice in full and the extra $50.00 is kept as Blue Door Cafe's credit."],
    [15000, false, "capped", 10000, 10000, 5000,
      "Only the balance due, $100.00, is recorded; the extra $50.00 is not recorded anywhere."],
  ];
  for (const [amount, creditExtra, kind, applied, received, extra, text] of cases) {
    const o = payOutcome({ remaining: 10000, amount, creditExtra });
    assert.deepEqual([o.kind, o.applied, o.received, o.extra], [kind, applied, received, extra], `amount ${amount}`);
    assert.equal(payOutcomeText(o, "Blue Door Cafe"), text);
  }
  assert.match(payOutcomeText(payOutcome({ remaining: 1, amount: 2, creditExtra: true }), ""), /as the customer's credit\.$/);
});

test("deposit accounts: own assets, then own liabilities, by name; the books' accounts and others left out", () => {
  const accounts = [
    { id: 1, name: "Savings", type: "asset", system_role: null },
    { id: 2, name: "Accounts Receivable", type: "asset", system_role: "ar" },
    { id: 3, name: "Payments to deposit", type: "asset", system_role: "undeposited" },
    { id: 4, name: "credit card", type: "liability", system_role: null },
    { id: 5, name: "checking", type: "asset", system_role: null },
    { id: 6, name: "Sales", type: "income", system_role: null },
    { id: 7, name: "Owner equity", type: "equity", system_role: null },
  ];
  assert.deepEqual(depositAccounts(accounts).map((a) => a.id), [5, 1, 4]);
  assert.deepEqual(depositAccounts(undefined), []);
});

test("the pay body: an account or held, the amount, and whether the extra is kept", () => {
  assert.deepEqual(payBody({ date: 20250312, amount: 15000, account: "7", creditExtra: true }),
    { date: 20250312, amount_cents: 15000, credit_extra: true, account_id: 7 });
  assert.deepEqual(payBody({ date: 20250312, amount: 500, account: "hold", creditExtra: false }),
    { date: 20250312, amount_cents: 500, credit_extra: false, hold: true });
});

test("money received: income or a payment whose first split brings money into an account of its own", () => {
  const accounts = { 1: { type: "asset", system_role: null }, 2: { type: "asset", system_role: "undeposited" },
                     3: { type: "income", system_role: null }, 4: { type: "liability", system_role: null } };
  const of = (id) => accounts[id] || null;
  const tx = (tx_type, splits, extra = {}) => ({ tx_type, splits, ...extra });
  const cases = [
    [tx("income", [{ id: 8, account_id: 3, amount_cents: -500 }, { id: 7, account_id: 1, amount_cents: 500 }]), 7],
    [tx("payment", [{ id: 1, account_id: 4, amount_cents: 900 }, { id: 2, account_id: 3, amount_cents: -900 }]), 1],
    // Money out, held payments, other kinds and deleted ones do not count.
    [tx("income", [{ id: 1, account_id: 1, amount_cents: -500 }, { id: 2, account_id: 3, amount_cents: 500 }]), null],
    [tx("payment", [{ id: 1, account_id: 2, amount_cents: 900 }]), null],
    [tx("transfer", [{ id: 1, account_id: 1, amount_cents: 900 }]), null],
    [tx("expense", [{ id: 1, account_id: 1, amount_cents: 900 }]), null],
    [tx("income", [{ id: 1, account_id: 3, amount_cents: 900 }]), null],
    [tx("income", [{ id: 1, account_id: 1, amount_cents: 900 }], { deleted_at: 1700000000 }), null],
    [tx("income", []), null],
  ];
  for (const [t, want] of cases) assert.equal(depositSplit(t, of)?.id ?? null, want, JSON.stringify(t));
});

const issued = [
  { id: 11, number: "1002", name_id: 5, customer_name: "Blue Door", status: "sent", issue_date: 20250301, due_date: 0, remaining_cents: 25000 },
  { id: 10, number: "1001", name_id: 5, customer_name: "Blue Door", status: "sent", issue_date: 20250210, due_date: 20250310, remaining_cents: 10000 },
  { id: 12, number: "1003", name_id: 5, customer_name: "Blue Door", status: "sent", issue_date: 20250301, due_date: 0, remaining_cents: 7000 },
  { id: 13, number: "1004", name_id: 5, customer_name: "Blue Door", status: "sent", issue_date: 20250115, due_date: 0, remaining_cents: 0 },
  { id: 14, number: "2000", name_id: 6, customer_name: "Harbor Inn", status: "sent", issue_date: 20250101, due_date: 0, remaining_cents: 3000 },
];
const amounts = (rows) => rows.map((r) => [r.number, r.amount, r.max]);

test("a deposit not yet applied is spread over the customer's open invoices, oldest first", () => {
  // 300.00 over 100.00, 250.00 and 70.00: the first in full, the rest of it on the second, nothing on the third.
  const rows = applyRows({ invoices: issued, existing: [], customerId: 5, available: 30000 });
  assert.deepEqual(amounts(rows), [["1001", 10000, 10000], ["1002", 20000, 25000], ["1003", 0, 7000]]);
  assert.deepEqual(applyBody(42, rows, true), {
    tx_id: 42, applications: [{ invoice_id: 10, amount_cents: 10000 }, { invoice_id: 11, amount_cents: 20000 }], credit_remainder: true,
  });
  assert.deepEqual(applyRows({ invoices: issued, existing: [], customerId: null, available: 30000 }), []);
  // Filling again after edits starts over from the oldest.
  rows[0].amount = 1;
  assert.deepEqual(amounts(spreadOldestFirst(rows, 12000)), [["1001", 10000, 10000], ["1002", 2000, 25000], ["1003", 0, 7000]]);
});

test("what a deposit pays now stays as it is, whoever the customer, beside the chosen customer's open invoices", () => {
  const existing = [
    { invoice_id: 14, number: "2000", customer_name: "Harbor Inn", amount_cents: 2000, total_cents: 5000, remaining_cents: 3000, avail_cents: 5000 },
    { invoice_id: 13, number: "1004", customer_name: "Blue Door", amount_cents: 4000, total_cents: 4000, remaining_cents: 0, avail_cents: 4000 },
  ];
  const rows = applyRows({ invoices: issued, existing, customerId: 5, available: 30000 });
  assert.deepEqual(amounts(rows), [
    ["2000", 2000, 5000], ["1004", 4000, 4000], ["1001", 0, 10000], ["1002", 0, 25000], ["1003", 0, 7000],
  ]);
  assert.deepEqual(rows.map((r) => r.applied), [2000, 4000, 0, 0, 0]);
});

test("the amounts are checked before sending: numbers, not above what an invoice takes, not above the deposit", () => {
  const row = (number, amount, max) => ({ number, amount, max });
  const cases = [
    [[row("1001", 10000, 10000), row("1002", 5000, 25000)], 20000, { total: 15000, left: 5000, error: "" }],
    [[row("1001", 10000, 10000)], 10000, { total: 10000, left: 0, error: "" }],
    [[row("1001", null, 10000)], 10000, { total: 0, left: 10000, error: "Invoice 1001: the amount is not a number." }],
    [[row("1001", 10001, 10000)], 20000, { total: 0, left: 20000, error: "Invoice 1001 can take at most $100.00." }],
    [[row("1001", 10000, 10000), row("1002", 10001, 25000)], 20000,
      { total: 20001, left: -1, error: "The amounts add up to $200.01, more than the deposit's $200.00." }],
    [[row("1001", 0, 10000)], 20000, { total: 0, left: 20000, error: "Enter an amount for at least one invoice." }],
  ];
  for (const [rows, available, want] of cases) assert.deepEqual(applyCheck(rows, available), want, JSON.stringify(rows));
});

test("applying from one invoice keeps the deposit's other applications and replaces this invoice's", () => {
  const invoice = { id: 11, remaining_cents: 25000 };
  const existing = [
    { invoice_id: 10, number: "1001", amount_cents: 10000 },
    { invoice_id: 11, number: "1002", amount_cents: 5000 },
  ];
  // A 300.00 deposit: 100.00 elsewhere leaves 200.00; the invoice owes 250.00 more and has 50.00 of it already.
  const plan = oneInvoicePlan({ deposit: 30000, existing, invoice });
  assert.deepEqual([plan.usedElsewhere, plan.free, plan.mine, plan.owed, plan.start], [10000, 20000, 5000, 30000, 20000]);
  assert.deepEqual(oneInvoiceBody(9, plan, 11, 20000, false), {
    tx_id: 9, applications: [{ invoice_id: 10, amount_cents: 10000 }, { invoice_id: 11, amount_cents: 20000 }], credit_remainder: false,
  });
  const fresh = oneInvoicePlan({ deposit: 5000, existing: [], invoice });
  assert.deepEqual([fresh.free, fresh.owed, fresh.start, fresh.others], [5000, 25000, 5000, []]);
});

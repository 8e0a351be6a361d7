// What the Rules screen works out without the page, as tables: conditions in
// words, the order rules are tried in, which rules are payee defaults, the
// words a rule takes from a description, and a transaction's prefill.
//
//   node --test tests/web/rules.test.mjs
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  describeCondition, describeAction, runOrder, payeeDefaults, descriptionWords, prefillFromTransaction, operatorWords,
} from "../../web/src/views/rule-model.js";

const names = {
  payee: (v) => ({ 7: "Blue Bottle" })[Number(v)] ?? null,
  account: (v) => ({ 3: "Checking" })[Number(v)] ?? null,
};

test("conditions in words, every field and operator, negated or not", () => {
  const cases = [
    [{ field: "description", operator: "contains", negate: 0, value: "coffee" }, "Description contains “coffee”"],
    [{ field: "description", operator: "contains", negate: 1, value: "coffee" }, "Description does not contain “coffee”"],
    [{ field: "description", operator: "equals", negate: 0, value: "RENT" }, "Description is “RENT”"],
    [{ field: "description", operator: "equals", negate: 1, value: "RENT" }, "Description is not “RENT”"],
    [{ field: "payee", operator: "equals", negate: 0, value: "7" }, "Payee is Blue Bottle"],
    [{ field: "payee", operator: "equals", negate: 1, value: "7" }, "Payee is not Blue Bottle"],
    [{ field: "payee", operator: "equals", negate: 0, value: "99" }, "Payee is a deleted payee (99)"],
    [{ field: "account", operator: "equals", negate: 0, value: "3" }, "Account is Checking"],
    [{ field: "account", operator: "equals", negate: 1, value: "4" }, "Account is not a deleted account (4)"],
    [{ field: "amount", operator: "lt", negate: 0, value: "1000" }, "Amount is less than $10.00"],
    [{ field: "amount", operator: "lte", negate: 0, value: "1000" }, "Amount is at most $10.00"],
    [{ field: "amount", operator: "gt", negate: 0, value: "123456" }, "Amount is more than $1,234.56"],
    [{ field: "amount", operator: "gte", negate: 0, value: "5" }, "Amount is at least $0.05"],
    [{ field: "amount", operator: "equals", negate: 0, value: "450" }, "Amount is exactly $4.50"],
    [{ field: "amount", operator: "equals", negate: 1, value: "450" }, "Amount is not exactly $4.50"],
    [{ field: "amount", operator: "between", negate: 0, value: "500", value2: "2000" }, "Amount is between $5.00 and $20.00"],
    [{ field: "amount", operator: "between", negate: 1, value: "500", value2: "2000" }, "Amount is not between $5.00 and $20.00"],
    // Stored combinations the dialog does not offer are still described.
    [{ field: "amount", operator: "lt", negate: 1, value: "1000" }, "Amount is not less than $10.00"],
    // Values that are not whole cents count as 0, as when rules run.
    [{ field: "amount", operator: "gt", negate: 0, value: "abc" }, "Amount is more than $0.00"],
  ];
  for (const [c, words] of cases) assert.equal(describeCondition(c, names), words, JSON.stringify(c));
  assert.equal(operatorWords("amount", "gte", 1), "is not at least");
  assert.equal(describeAction({ action_type: "category", account_id: 5, account_name: "Meals" }), "Category: Meals");
  assert.equal(describeAction({ action_type: "payee", name_id: 7, name: "" }), "Payee: a deleted payee (7)");
});

test("rules run with more conditions first, then higher priority, then the older one; switched-off rules not at all", () => {
  const c = (n) => Array.from({ length: n }, () => ({ field: "description", operator: "contains", value: "x" }));
  const rules = [
    { id: 1, priority: 0, enabled: 1, conditions: c(1) },
    { id: 2, priority: 5, enabled: 1, conditions: c(1) },
    { id: 3, priority: 0, enabled: 1, conditions: c(2) },
    { id: 4, priority: 0, enabled: 1, conditions: c(1) },
    { id: 5, priority: 9, enabled: 0, conditions: c(3) },
    { id: 6, priority: -1, enabled: 1, conditions: c(2) },
  ];
  assert.deepEqual([...runOrder(rules).entries()], [[3, 1], [6, 2], [2, 3], [1, 4], [4, 5]]);
});

test("payee defaults: the oldest one-condition category rule per payee and sign", () => {
  const payeeIs = (id, negate = 0) => [{ field: "payee", operator: "equals", negate, value: String(id) }];
  const rules = [
    { id: 1, action_type: "category", sign: "negative", conditions: payeeIs(7) },
    { id: 2, action_type: "category", sign: "negative", conditions: payeeIs(7) },   // a later duplicate: a rule
    { id: 3, action_type: "category", sign: "positive", conditions: payeeIs(7) },
    { id: 4, action_type: "category", sign: "any", conditions: payeeIs(8) },        // sign any: a rule
    { id: 5, action_type: "payee", sign: "any", conditions: payeeIs(8) },
    { id: 6, action_type: "category", sign: "negative", conditions: payeeIs(8, 1) }, // negated: a rule
    { id: 7, action_type: "category", sign: "negative",
      conditions: [...payeeIs(9), { field: "amount", operator: "lt", negate: 0, value: "5" }] },
  ];
  assert.deepEqual([...payeeDefaults(rules.reverse()).entries()],
    [[1, { id: 1, payee: 7, sign: "negative" }], [3, { id: 3, payee: 7, sign: "positive" }]]);
});

test("the words of a description a rule matches on", () => {
  const cases = [
    ["BLUE BOTTLE COFFEE #12 OAKLAND", "BLUE BOTTLE COFFEE"],
    ["SQ *HARBOR DELI 0231 04/02", "SQ *HARBOR DELI"],
    ["  Office rent April", "Office rent April"],
    ["POS 4411 SHELL OIL", "SHELL OIL"],
    ["1234 5678 Payroll run", "Payroll run"],
    ["Invoice 1001 paid", "Invoice"],
    ["AMAZON.COM*AB12CD AMZN.COM/BILL WA", "AMZN.COM/BILL WA"],
    ["- - PAYPAL - -", "PAYPAL"],
    ["Transfer  to   savings", "Transfer  to   savings"],
    ["", ""],
    ["12/03 4455", ""],
    ["Northern California Regional Water Utilities District Monthly Service", "Northern California Regional Water Utilities District"],
  ];
  for (const [memo, words] of cases) {
    assert.equal(descriptionWords(memo), words, memo);
    assert.ok(memo.includes(words), "a piece of the description: " + memo);
  }
});

test("what a rule takes from a transaction", () => {
  const accounts = [
    { id: 1, type: "asset", name: "Checking" },
    { id: 2, type: "expense", name: "Uncategorized Expense", system_role: "uncat_expense" },
    { id: 3, type: "expense", name: "Meals" },
    { id: 4, type: "income", name: "Sales" },
    { id: 5, type: "liability", name: "Card" },
  ];
  const tx = (memo, name_id, splits) => ({ memo, name_id, splits });
  const s = (account_id, amount_cents, is_transfer_split = 0) => ({ account_id, amount_cents, is_transfer_split });
  const cases = [
    [tx("CAFE 12", 0, [s(1, -450), s(2, 450)]),
      { words: "CAFE", payee: 0, account: 1, amount: 450, category: 0, sign: "negative" }],
    [tx("CAFE", 7, [s(1, -450), s(3, 450)]),
      { words: "CAFE", payee: 7, account: 1, amount: 450, category: 3, sign: "negative" }],
    [tx("Invoice 1001 paid", 0, [s(1, 90000), s(4, -90000)]),
      { words: "Invoice", payee: 0, account: 1, amount: 90000, category: 4, sign: "positive" }],
    // A transfer has no category.
    [tx("Card payment", 0, [s(1, -2000), s(5, 2000, 1)]),
      { words: "Card payment", payee: 0, account: 1, amount: 2000, category: 0, sign: "negative" }],
  ];
  for (const [t, want] of cases) assert.deepEqual(prefillFromTransaction(t, accounts), want, t.memo);
});

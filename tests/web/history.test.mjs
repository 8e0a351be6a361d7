// The sentences of the Activity screen and of every screen that shows
// history (history/describe.js), as tables: operation items as GET
// /api/history gives them, events as GET /api/history/{id}/events gives
// them, single field changes, and how recorded values are shown.
//
//   node --test tests/web/history.test.mjs
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  describe, describeEvent, describeChange, formatValue, fieldLabel, entityTitle,
} from "../../web/src/history/describe.js";

// A field change as the routes give it.
const ch = (entity_type, entity_id, field, old_value, new_value, transaction_id = 0) =>
  ({ entity_type, entity_id, field, old_value, new_value, transaction_id });
const swapAll = (list) => list.map((c) => ({ ...c, old_value: c.new_value, new_value: c.old_value }));

const ctx = {
  accounts: new Map([[10, { name: "Business Checking", type: "asset" }], [21, { name: "Bank Fees", type: "expense" }],
                     [22, { name: "Office Supplies", type: "expense" }], [30, { name: "Expenses", type: "expense" }],
                     [31, { name: "Meals & Dining", type: "expense" }]]),
  payees: new Map([[5, "Blue Bottle"], [6, "Shell"]]),
};

const coffee = { id: 1, date: 20250304, memo: "Coffee", name: "", amount_cents: -1250, tx_type: "expense" };
// What creating that transaction records (the route's first 40 changes).
const coffeeCreated = [
  ch("transaction", 1, "exists", "0", "1", 1), ch("transaction", 1, "date", null, "20250304", 1),
  ch("transaction", 1, "memo", null, "Coffee", 1), ch("transaction", 1, "tx_type", null, "expense", 1),
  ch("transaction", 1, "name_reviewed", null, "1", 1), ch("transaction", 1, "reviewed_by", null, "", 1),
  ch("split", 1, "exists", "0", "1", 1), ch("split", 1, "account_id", null, "10", 1),
  ch("split", 1, "amount_cents", null, "-1250", 1), ch("split", 1, "cleared", null, "0", 1),
  ch("split", 2, "exists", "0", "1", 1), ch("split", 2, "account_id", null, "21", 1),
  ch("split", 2, "amount_cents", null, "1250", 1), ch("split", 2, "cleared", null, "0", 1),
];
const renamed = [ch("account", 24, "name", "Petty Cash", "Petty Cash Box")];
const accountCreated = [
  ch("account", 24, "exists", "0", "1"), ch("account", 24, "name", null, "Petty Cash"),
  ch("account", 24, "description", null, ""), ch("account", 24, "type", null, "asset"),
  ch("account", 24, "parent_id", null, null), ch("account", 24, "created_at", null, "1741100000"),
];

test("an operation is one sentence a bookkeeper reads", () => {
  const cases = [
    // [what, entry, expected, with names?]
    ["a rename", { action: "account.update", changes: renamed },
     "Changed account name from “Petty Cash” to “Petty Cash Box”"],
    ["a new account", { action: "account.create", changes: accountCreated }, "Created account “Petty Cash”"],
    ["a new transaction", { action: "transaction.create", transaction: coffee, transaction_count: 1, changes: coffeeCreated },
     "Created transaction -$12.50 Coffee on 03/04/2025"],
    ["the payee is named before the memo",
     { action: "transaction.create", transaction: { ...coffee, name: "Blue Bottle", amount_cents: 1250 }, transaction_count: 1,
       changes: coffeeCreated }, "Created transaction $12.50 Blue Bottle on 03/04/2025"],
    ["a journal entry", { action: "journal.create", transaction: coffee, transaction_count: 1, changes: coffeeCreated },
     "Created journal entry -$12.50 Coffee on 03/04/2025"],
    ["an undone rename", { action: "undo", summary: "Undid operation", changes: swapAll(renamed) },
     "Undid: Changed account name from “Petty Cash” to “Petty Cash Box”"],
    // Undoing a creation removes the transaction: the label comes from the changes.
    ["an undone transaction", { action: "undo", transaction: null, transaction_count: 1, changes: swapAll(coffeeCreated) },
     "Undid: Created transaction -$12.50 Coffee on 03/04/2025", true],
    ["an undone new account", { action: "undo", changes: swapAll(accountCreated) }, "Undid: Created account “Petty Cash”"],
    ["an undo with nothing to read", { action: "undo", summary: "Undid operation", changes: [] }, "Undid operation"],
    ["several fields of an account",
     { action: "account.update", changes: [ch("account", 31, "description", "", "Team lunches"),
                                          ch("account", 31, "parent_id", null, "30")] },
     "Changed account “Meals & Dining”: description set to “Team lunches”; parent account set to “Expenses”", true],
    ["an account known by id only",
     { action: "account.update", changes: [ch("account", 99, "description", "Old", "")] },
     "Changed an account: description cleared (was “Old”)"],
    ["a transaction edit",
     { action: "transaction.update", transaction: { ...coffee, memo: "Coffee beans", amount_cents: -1500 }, transaction_count: 1,
       changes: [ch("transaction", 1, "memo", "Coffee", "Coffee beans", 1), ch("split", 1, "amount_cents", "-1250", "-1500", 1),
                 ch("split", 2, "amount_cents", "1250", "1500", 1)] },
     "Changed transaction -$15.00 Coffee beans on 03/04/2025: memo from “Coffee” to “Coffee beans”; amount from -$12.50 to -$15.00"],
    ["a category change names the accounts",
     { action: "transaction.update", transaction: coffee, transaction_count: 1,
       changes: [ch("split", 2, "account_id", "21", "22", 1)] },
     "Changed transaction -$12.50 Coffee on 03/04/2025: account from “Bank Fees” to “Office Supplies”", true],
    ["a deleted transaction", { action: "tx_delete", transaction: coffee, transaction_count: 1,
                                changes: [ch("transaction", 1, "deleted_at", null, "1741100000", 1)] },
     "Deleted transaction -$12.50 Coffee on 03/04/2025"],
    ["an undone deletion", { action: "undo", transaction: coffee, transaction_count: 1,
                             changes: [ch("transaction", 1, "deleted_at", "1741100000", null, 1)] },
     "Undid: Deleted transaction -$12.50 Coffee on 03/04/2025"],
    ["a bulk action", { action: "tx_bulk_categorize", transaction_count: 4, changes: [] }, "Categorized 4 transactions"],
    ["a rule run", { action: "rule.apply", transaction_count: 3, changes: [] }, "Applied rules to 3 transactions"],
    ["one transaction of a rule run", { action: "rule.apply", transaction: coffee, transaction_count: 1, changes: [] },
     "Applied rules to transaction -$12.50 Coffee on 03/04/2025"],
    ["an import", { action: "import.create", transaction_count: 25,
                    changes: [ch("import", 2, "exists", "0", "1"), ch("import", 2, "filename", null, "march.csv")] },
     "Imported 25 transactions from “march.csv”"],
    ["an import undone", { action: "undo", transaction_count: 1,
                           changes: swapAll([ch("import", 2, "exists", "0", "1"), ch("import", 2, "filename", null, "a.csv"),
                                             ...coffeeCreated]) },
     "Undid: Imported 1 transaction from “a.csv”"],
    ["tax percent of several accounts", { action: "account.tax.update",
                                          changes: [ch("account", 21, "tax_pct", "50", "100"), ch("account", 22, "tax_pct", null, "100")] },
     "Changed the tax percent of 2 accounts"],
    ["tax percent of one account", { action: "account.tax.update", changes: [ch("account", 31, "tax_pct", "50", "100")] },
     "Changed account “Meals & Dining”: tax percent from 50% to 100%", true],
    ["the company name", { action: "config.company", summary: "Changed company name",
                           changes: [ch("setting", 3, "value", "Harbor", "Harbor Bakery")] },
     "Changed the company name from “Harbor” to “Harbor Bakery”"],
    ["settings are named by the summary", { action: "config.settings", summary: "Changed automation settings",
                                            changes: [ch("setting", 4, "value", "1", "0")] }, "Changed automation settings"],
    ["a deleted payee", { action: "name.delete", changes: [ch("name", 5, "exists", "1", "0"), ch("name", 5, "name", "Blue Bottle", null)] },
     "Deleted payee “Blue Bottle”"],
    ["a payee picked in review",
     { action: "review.payee", transaction: { ...coffee, name: "Shell", memo: "SHELL 123", amount_cents: -800, date: 20250102 },
       transaction_count: 1, changes: [ch("transaction", 7, "name_id", null, "6", 7)] },
     "Set the payee of imported transaction -$8.00 Shell on 01/02/2025 to “Shell”", true],
    ["a category picked in review",
     { action: "review.category", transaction: coffee, transaction_count: 1, changes: [ch("split", 2, "account_id", "21", "22", 1)] },
     "Categorized imported transaction -$12.50 Coffee on 03/04/2025 as “Office Supplies”", true],
    ["a rule with its condition",
     { action: "rule.create", transaction_count: 2,
       changes: [ch("rule", 3, "exists", "0", "1"), ch("rule", 3, "account_id", null, "31"),
                 ch("rule_condition", 4, "exists", "0", "1"), ch("rule_condition", 4, "value", null, "STARBUCKS")] },
     "Created a rule for “STARBUCKS” that files under “Meals & Dining”, and applied it to 2 transactions", true],
    ["an unknown action falls back on the changes",
     { action: "product.archive", summary: "Archived product",
       changes: [ch("product", 8, "archived_at", null, "1741100000")] }, "Archived a product"],
    ["nothing recorded: the summary", { action: "config.invoice", summary: "Changed invoice presentation", changes: [] },
     "Changed invoice presentation"],
    ["nothing at all: the action in words", { action: "bank.sync_from", changes: "not a list" }, "Bank sync from"],
    ["not an entry", null, ""],
  ];
  for (const [what, entry, expected, named] of cases) {
    assert.equal(describe(entry, named ? ctx : undefined), expected, what);
  }
});

test("an event says what happened to its row", () => {
  const cases = [
    ["a new account", { id: 1, action: "account.create", entities: [{ entity_type: "account", entity_id: 24, relationship: "primary" }],
                        changes: accountCreated }, undefined, "Created account “Petty Cash”"],
    ["a transaction with its splits",
     { id: 2, action: "transaction.create", entities: [{ entity_type: "transaction", entity_id: 1, relationship: "primary" },
                                                       { entity_type: "split", entity_id: 1, relationship: "changed" }],
       changes: coffeeCreated }, { transaction: coffee }, "Created transaction -$12.50 Coffee on 03/04/2025"],
    ["the same, named from the changes alone",
     { id: 2, action: "transaction.create", entities: [{ entity_type: "transaction", entity_id: 1, relationship: "primary" }],
       changes: coffeeCreated }, ctx, "Created transaction -$12.50 Coffee on 03/04/2025"],
    // The events of an undo carry the reversed changes: they say what the undo did.
    ["an undo event", { id: 9, action: "undo", entities: [{ entity_type: "account", entity_id: 24, relationship: "primary" }],
                        changes: swapAll(accountCreated) }, undefined, "Deleted account “Petty Cash”"],
    ["a linked row without changes",
     { id: 3, action: "rule.apply", entities: [{ entity_type: "name", entity_id: 5, relationship: "primary" }], changes: [] },
     ctx, "No fields of payee “Blue Bottle” changed"],
    ["no links", { id: 4, action: "account.update", entities: [], changes: renamed }, undefined,
     "Changed account name from “Petty Cash” to “Petty Cash Box”"],
  ];
  for (const [what, event, c, expected] of cases) assert.equal(describeEvent(event, c), expected, what);
  assert.equal(describeEvent(null), "");
});

test("a field change is one sentence; values are shown as the books mean them", () => {
  const sentences = [
    [ch("account", 24, "name", "A", "B"), "Changed account name from “A” to “B”"],
    [ch("transaction", 1, "memo", null, "x"), "Set transaction memo to “x”"],
    [ch("transaction", 1, "memo", "x", ""), "Cleared transaction memo (was “x”)"],
    [ch("split", 1, "amount_cents", "-1250", "-1500"), "Changed split amount from -$12.50 to -$15.00"],
    [ch("split", 1, "exists", "0", "1"), "Created split"],
    [ch("name", 5, "exists", "1", "0"), "Deleted payee"],
    [ch("transaction", 1, "date", "20250304", "20250305"), "Changed transaction date from 03/04/2025 to 03/05/2025"],
    [ch("split", 1, "cleared", "0", "1"), "Changed split cleared from No to Yes"],
    [ch("split", 2, "account_id", "21", "22"), "Changed split account from “Bank Fees” to “Office Supplies”", ctx],
    [ch("split", 2, "account_id", "21", "22"), "Changed split account from account #21 to account #22"],
    [ch("account", 3, "type", "expense", "income"), "Changed account type from Expense to Income"],
  ];
  for (const [change, expected, c] of sentences) assert.equal(describeChange(change, c), expected, expected);

  const values = [
    // [entity type, field, stored text, shown]
    ["split", "amount_cents", "123456", "$1,234.56"],
    ["transaction", "date", "20240131", "01/31/2024"],
    ["tax_rate", "rate_e4", "62500", "6.25%"],
    ["invoice_line", "quantity_e4", "15000", "1.5"],
    ["invoice_line", "unit_price_e4", "12500", "$1.25"],
    ["account", "tax_pct", "50", "50%"],
    ["account", "report_section", "cogs", "Cost of goods sold"],
    ["transaction", "name_id", "5", "Blue Bottle"],
    ["transaction", "name_id", "77", "payee #77"],
    ["transaction", "transfer_id", "12", "transaction #12"],
    ["transaction", "reviewed_by", "rule:4", "A rule"],
    ["transaction", "review_status", "pending", "Waiting for review"],
    ["name", "type", "vendor", "Vendor"],
    ["name", "ssn", "123-45-6789", "•••6789"],
    ["transaction", "memo", "", ""],
    ["transaction", "memo", null, null],
    ["setting", "value", "anything", "anything"],
  ];
  for (const [type, field, value, shown] of values) assert.equal(formatValue(type, field, value, ctx), shown, `${type}.${field}`);
  const titles = [
    [["split", 1, coffeeCreated, ctx], "Split: Business Checking, -$12.50"],
    [["split", 2, coffeeCreated], "Split: account #21, $12.50"],
    [["transaction", 1, coffeeCreated, { transaction: coffee }], "Transaction -$12.50 Coffee on 03/04/2025"],
    [["account", 24, accountCreated], "Account “Petty Cash”"],
    [["rule", 3, []], "Rule"],
  ];
  for (const [args, expected] of titles) assert.equal(entityTitle(...args), expected, expected);
  assert.equal(fieldLabel("account", "parent_id"), "Parent account");
  assert.equal(fieldLabel("rule_condition", "field"), "Field");
  assert.equal(fieldLabel("widget", "odd_column"), "Odd column");
});

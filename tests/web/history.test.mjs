// The sentences of the Activity screen and of every screen that shows
// history (history/describe.js), as tables: operation items as GET
// /api/history gives them, events as GET /api/history/{id}/events gives
// them, single field changes, and how recorded values are shown.
//
//   node --test tests/web/history.test.mjs
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  describe, describeEvent, describeChange, formatValue, fieldLabel, entityTitle, formatWhen,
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
    [ch("split", 1, "cleared", "0", "1"), "Marked split as cleared"],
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

// Reconciling, clearing and transfers: a reconciliation of Business
// Checking (10) through 03/31/2025 stamping splits 1 and 3.
const reconCreated = [
  ch("reconciliation", 5, "exists", "0", "1"), ch("reconciliation", 5, "account_id", null, "10"),
  ch("reconciliation", 5, "statement_date", null, "20250331"),
  ch("reconciliation", 5, "statement_balance_cents", null, "102500"), ch("reconciliation", 5, "created_at", null, "1743400000"),
  ch("split", 1, "reconciliation_id", null, "5", 1), ch("split", 3, "reconciliation_id", null, "5", 2),
];
const reconDeleted = [
  ch("reconciliation", 5, "exists", "1", "0"), ch("reconciliation", 5, "account_id", "10", null),
  ch("reconciliation", 5, "statement_date", "20250331", null),
  ch("split", 1, "reconciliation_id", "5", null, 1), ch("split", 1, "cleared", "1", "0", 1),
  ch("split", 3, "reconciliation_id", "5", null, 2), ch("split", 3, "cleared", "1", "0", 2),
];

test("reconciliations, cleared marks, split edits and transfers read as what happened", () => {
  const cases = [
    ["a completed reconciliation", { action: "reconciliation.create", transaction_count: 2, changes: reconCreated },
     "Reconciled “Business Checking” through 03/31/2025 (2 transactions)", true],
    ["the same, undone", { action: "undo", transaction_count: 2, changes: swapAll(reconCreated) },
     "Undid: Reconciled “Business Checking” through 03/31/2025 (2 transactions)", true],
    ["re-completed with a new balance and one more transaction",
     { action: "reconciliation.amend", transaction_count: 1,
       changes: [ch("reconciliation", 5, "statement_balance_cents", "102500", "100000"),
                 ch("reconciliation", 5, "amended_at", "1743500000", null), ch("split", 9, "reconciliation_id", null, "5", 4)] },
     "Re-completed a reconciliation: statement balance from $1,025.00 to $1,000.00 (1 more transaction reconciled)"],
    ["re-completed as it was", { action: "reconciliation.amend", changes: [ch("reconciliation", 5, "amended_at", "1743500000", null)] },
     "Re-completed a reconciliation"],
    ["a removed reconciliation", { action: "reconciliation.delete", transaction_count: 2, changes: reconDeleted },
     "Removed the reconciliation of “Business Checking” through 03/31/2025; 2 transactions no longer cleared", true],
    ["one tick", { action: "split.cleared", transaction: coffee, transaction_count: 1, changes: [ch("split", 1, "cleared", "0", "1", 1)] },
     "Marked transaction -$12.50 Coffee on 03/04/2025 as cleared"],
    ["a stamp taken off", { action: "split.unreconcile", transaction: coffee, transaction_count: 1,
                            changes: [ch("split", 1, "reconciliation_id", "5", null, 1), ch("reconciliation", 5, "amended_at", null, "1743500000")] },
     "Took transaction -$12.50 Coffee on 03/04/2025 out of its reconciliation"],
    ["mark all, the transactions not linked", { action: "split.cleared_bulk", change_count: 3,
                                                changes: [ch("split", 1, "cleared", "0", "1"), ch("split", 3, "cleared", "0", "1"),
                                                          ch("split", 4, "cleared", "0", "1")] },
     "Marked 3 transactions as cleared"],
    ["unmark all", { action: "split.cleared_bulk", transaction_count: 2,
                     changes: [ch("split", 1, "cleared", "1", "0", 1), ch("split", 3, "cleared", "1", "0", 2)] },
     "Marked 2 transactions as not cleared"],
    ["a split moved to another account", { action: "split.update", transaction: coffee, transaction_count: 1,
                                           changes: [ch("split", 2, "account_id", "21", "22", 1)] },
     "Changed a split of transaction -$12.50 Coffee on 03/04/2025: account from “Bank Fees” to “Office Supplies”", true],
    ["a transfer's memo, on both sides", { action: "transfer.update", transaction_count: 2,
                                           changes: [ch("transaction", 1, "memo", "Move", "Savings move", 1),
                                                     ch("transaction", 2, "memo", "Move", "Savings move", 2)] },
     "Changed a transfer: memo from “Move” to “Savings move”"],
    ["a transfer linked", { action: "transfer.link", transaction_count: 2,
                            changes: [ch("transaction", 1, "transfer_id", null, "2", 1), ch("transaction", 2, "transfer_id", null, "1", 2)] },
     "Linked 2 transactions as a transfer"],
    ["an unlink inside another edit", { action: "transaction.update", transaction: coffee, transaction_count: 1,
                                        changes: [ch("transaction", 1, "transfer_id", "2", null, 1),
                                                  ch("split", 1, "transfer_peer_split_id", "4", null, 1)] },
     "Changed transaction -$12.50 Coffee on 03/04/2025: transfer with transaction #2 unlinked"],
    ["a suggestion cleared", { action: "transaction.clear_suggestion", transaction: coffee, transaction_count: 1,
                               changes: [ch("transaction", 1, "reviewed_by", "rule:4", "", 1)] },
     "Cleared the suggested category of transaction -$12.50 Coffee on 03/04/2025"],
    ["bulk categorize", { action: "tx_bulk_categorize", transaction_count: 2, changes: [] }, "Categorized 2 transactions"],
    ["bulk delete", { action: "tx_bulk_delete", transaction_count: 3, changes: [] }, "Deleted 3 transactions"],
    ["bulk payee", { action: "tx_bulk_name", transaction_count: 2, changes: [ch("transaction", 1, "name_id", null, "6", 1)] },
     "Set the payee of 2 transactions to “Shell”", true],
    ["bulk review", { action: "tx_bulk_review", transaction_count: 5, changes: [] }, "Reviewed 5 transactions"],
    ["bulk payee approval", { action: "transaction.review_name.bulk", transaction_count: 4, changes: [] }, "Confirmed the payees of 4 transactions"],
    ["bulk suggestions cleared", { action: "transaction.clear_suggestion.bulk", transaction_count: 2, changes: [] },
     "Cleared the suggested categories of 2 transactions"],
  ];
  for (const [what, entry, expected, named] of cases) assert.equal(describe(entry, named ? ctx : undefined), expected, what);

  const events = [
    ["a stamp", { action: "reconciliation.split.stamp",
                  entities: [{ entity_type: "reconciliation", entity_id: 5, relationship: "related" },
                             { entity_type: "split", entity_id: 1, relationship: "primary" },
                             { entity_type: "transaction", entity_id: 1, relationship: "root" }],
                  changes: [ch("split", 1, "reconciliation_id", null, "5")] }, { transaction: coffee },
     "Reconciled a split of transaction -$12.50 Coffee on 03/04/2025 in reconciliation #5"],
    ["a stamp removed with the tick", { action: "reconciliation.split.unstamp",
                                        entities: [{ entity_type: "split", entity_id: 3, relationship: "primary" },
                                                   { entity_type: "transaction", entity_id: 2, relationship: "root" }],
                                        changes: [ch("split", 3, "reconciliation_id", "5", null), ch("split", 3, "cleared", "1", "0")] },
     undefined, "Took a split of transaction #2 out of reconciliation #5 and marked it not cleared"],
    ["a stamp removed, the tick kept (account-wide removal)",
     { action: "reconciliation.split.unstamp", entities: [{ entity_type: "split", entity_id: 3, relationship: "primary" }],
       changes: [ch("split", 3, "reconciliation_id", "5", null)] }, undefined, "Took a split out of reconciliation #5"],
    ["one suggestion of a bulk clear", { action: "transaction.clear_suggestion",
                                          entities: [{ entity_type: "transaction", entity_id: 1, relationship: "primary" }],
                                          changes: [ch("transaction", 1, "reviewed_by", "rule:4", "", 1)] }, { transaction: coffee },
     "Cleared the suggested category of transaction -$12.50 Coffee on 03/04/2025"],
  ];
  for (const [what, event, c, expected] of events) assert.equal(describeEvent(event, c), expected, what);

  const sentences = [
    [ch("split", 1, "cleared", "1", "0"), "Marked split as not cleared"],
    [ch("split", 1, "cleared", null, "0"), "Set split cleared to No"],   // noted at creation: not an act
    [ch("split", 1, "reconciliation_id", null, "5"), "Reconciled split in reconciliation #5"],
    [ch("split", 1, "reconciliation_id", "5", null), "Took split out of reconciliation #5"],
    [ch("reconciliation", 5, "amended_at", null, "1743500000"), `Marked reconciliation as amended on ${formatWhen(1743500000)}`],
    [ch("reconciliation", 5, "amended_at", "1743500000", null), "Removed the amended mark of reconciliation"],
    [ch("reconciliation", 5, "statement_balance_cents", "102500", "100000"),
     "Changed reconciliation statement balance from $1,025.00 to $1,000.00"],
    [ch("transaction", 1, "transfer_id", null, "12"), "Linked transaction as a transfer with transaction #12"],
    [ch("transaction", 1, "transfer_id", "12", null), "Unlinked transaction from the transfer with transaction #12"],
    [ch("split", 1, "transfer_peer_split_id", null, "3"), "Paired split with split #3, the other side of the transfer"],
    [ch("split", 1, "transfer_peer_split_id", "3", null), "Unpaired split from split #3 of the transfer"],
    [ch("split", 1, "cleared", "1", "1"), "Changed split cleared from Yes to Yes"],
  ];
  for (const [change, expected] of sentences) assert.equal(describeChange(change), expected, expected);
});

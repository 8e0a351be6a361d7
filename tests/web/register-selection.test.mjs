// The register's selection of many rows and the words of its bulk actions,
// under node's test runner: clicks with and without Shift and Ctrl, Space,
// Shift+arrows and Ctrl+A over a page while the selection outlives it; the
// splits that the cleared actions and the C toggle change; the warning
// before a reconciled transaction changes; and the status messages.
//
//   node --test tests/web/register-selection.test.mjs
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  createSelection, toggleTargets, clearedTargets, reconciliationIds, reconciledWarning, bulkMessage,
} from "../../web/src/views/register-selection.js";

const PAGE = [50, 49, 48, 47, 46]; // ids as shown, newest first
const sorted = (s) => s.ids().map(Number).sort((a, b) => a - b);

test("clicks: plain selects one row, Shift adds the range from the anchor, Ctrl toggles", () => {
  const s = createSelection();
  s.click(49, PAGE);
  assert.deepEqual(sorted(s), [49]);
  s.click(47, PAGE, { shift: true });
  assert.deepEqual(sorted(s), [47, 48, 49]);
  // The anchor stays where the range began: Shift upwards replaces nothing, it adds.
  s.click(50, PAGE, { shift: true });
  assert.deepEqual(sorted(s), [47, 48, 49, 50]);
  s.click(48, PAGE, { ctrl: true });
  assert.deepEqual(sorted(s), [47, 49, 50]);
  s.click(46, PAGE, { ctrl: true });
  assert.deepEqual(sorted(s), [46, 47, 49, 50]);
  // A Shift range now starts at the row Ctrl last touched.
  s.click(48, PAGE, { shift: true });
  assert.deepEqual(sorted(s), [46, 47, 48, 49, 50]);
  s.click(48, PAGE);
  assert.deepEqual(sorted(s), [48]);
  s.clear();
  assert.equal(s.size, 0);
  // Shift with no anchor on this page selects only the row and anchors there.
  s.click(46, PAGE, { shift: true });
  assert.deepEqual(sorted(s), [46]);
  assert.equal(s.anchor, 46);
});

test("a one-row click selection moves with the cursor; a built selection does not", () => {
  const s = createSelection();
  s.click(49, PAGE);
  s.cursorMoved(48);
  assert.deepEqual(sorted(s), [48]);
  // Space on a row and moving on keeps what Space chose.
  s.clear();
  s.toggle(50);
  s.cursorMoved(49);
  s.cursorMoved(48);
  s.toggle(48);
  assert.deepEqual(sorted(s), [48, 50]);
  s.toggle(48);
  assert.deepEqual(sorted(s), [50]);
  // Shift+arrows add both ends of each step.
  s.clear();
  s.extendStep(50, 49);
  s.extendStep(49, 48);
  s.cursorMoved(47);
  assert.deepEqual(sorted(s), [48, 49, 50]);
});

test("Ctrl+A selects the page first, then asks for every matching row; the selection outlives the page", () => {
  const s = createSelection();
  s.click(49, PAGE);
  assert.equal(s.selectAllStep(PAGE), "page");
  assert.deepEqual(sorted(s), [46, 47, 48, 49, 50]);
  assert.equal(s.selectAllStep(PAGE), "all");
  s.setAll([1, 2, 3, ...PAGE]);
  assert.equal(s.size, 8);
  // Another page: its rows are added to those kept from the first.
  const next = [45, 44];
  assert.equal(s.pageSelected(next), false);
  s.togglePage(next);
  assert.equal(s.size, 10);
  s.togglePage(next);
  assert.equal(s.size, 8);
  assert.equal(s.has("3"), true, "ids compare as text, as the server's and the page's may differ in kind");
  // Ids keep the kind they came in: numbers for the routes' integer arrays.
  assert.ok(s.ids().every((id) => typeof id === "number"));
  assert.equal(s.pageSelected([]), false);
});

const TYPES = { 1: "asset", 2: "asset", 10: "expense" };
const typeOf = (id) => TYPES[id] || "";
const split = (id, account_id, amount_cents, more = {}) => ({
  id, account_id, account_name: `A${account_id}`, amount_cents, cleared: 0, is_transfer_split: 0, reconciliation_id: 0, ...more,
});
const tx = (id, splits) => ({ id, splits });

test("the C toggle: a reconciled split first, else all cleared ones, else the uncleared ones", () => {
  const cases = [
    [[split(1, 1, -5, { cleared: 1, reconciliation_id: 9 }), split(2, 1, -5, { cleared: 1 })], [1]],
    [[split(1, 1, -5, { cleared: 1 }), split(2, 1, -5, { cleared: 1 })], [1, 2]],
    [[split(1, 1, -5, { cleared: 1 }), split(2, 1, -5)], [2]],
    [[split(1, 1, -5)], [1]],
    [[], []],
  ];
  for (const [own, want] of cases) assert.deepEqual(toggleTargets(own).map((s) => s.id), want);
});

test("cleared actions change the register account's splits that are not yet in that state, never a reconciled one", () => {
  const rows = [
    tx(1, [split(11, 1, -500), split(12, 10, 500)]),                                   // uncleared
    tx(2, [split(21, 1, -500, { cleared: 1 }), split(22, 10, 500)]),                   // cleared
    tx(3, [split(31, 1, -500, { cleared: 1, reconciliation_id: 4 }), split(32, 10, 500)]), // reconciled
    tx(4, [split(41, 2, -500), split(42, 1, 500, { is_transfer_split: 1 })]),           // seen from account 1: split 42
  ];
  assert.deepEqual(clearedTargets(rows, 1, typeOf, 1), { splitIds: [11, 42], changed: 2, reconciled: 0, unchanged: 2 });
  assert.deepEqual(clearedTargets(rows, 1, typeOf, 0), { splitIds: [21], changed: 1, reconciled: 1, unchanged: 2 });
  // Every account: the money split of each row (the first non-transfer balance-sheet split).
  assert.deepEqual(clearedTargets(rows, null, typeOf, 1).splitIds, [11, 41]);
});

test("the reconciliations a change would amend, each once", () => {
  const rows = [
    tx(1, [split(11, 1, -500, { reconciliation_id: 4 }), split(12, 2, 500, { reconciliation_id: 7 })]),
    tx(2, [split(21, 1, -500, { reconciliation_id: 4 })]),
    tx(3, [split(31, 1, -500)]),
  ];
  assert.deepEqual(reconciliationIds(rows), [4, 7]);
  assert.deepEqual(reconciliationIds(rows, 2), [7]);
  assert.deepEqual(reconciliationIds([rows[2]]), []);
});

test("the warning names the reconciliations and what the change does to them", () => {
  const one = [{ date: "03/31/2024", account: "Checking" }];
  assert.equal(reconciledWarning(one),
    "This transaction is part of the reconciliation of 03/31/2024 (Checking). Changing it marks that reconciliation amended.");
  assert.equal(reconciledWarning(one, { action: "delete" }),
    "This transaction is part of the reconciliation of 03/31/2024 (Checking). Deleting it marks that reconciliation amended.");
  assert.equal(reconciledWarning(one, { action: "edit" }),
    "This transaction is part of the reconciliation of 03/31/2024 (Checking). Changing its date, amount or accounts marks that reconciliation amended.");
  assert.equal(reconciledWarning(one, { action: "toggle" }),
    "This transaction is part of the reconciliation of 03/31/2024 (Checking). Changing its cleared mark takes it out of that reconciliation and marks it amended.");
  const two = [...one, { date: "04/30/2024", account: "Savings" }];
  assert.equal(reconciledWarning(two, { rows: 3, action: "delete" }),
    "3 of these transactions are part of the reconciliations of 03/31/2024 (Checking) and 04/30/2024 (Savings). Deleting them marks those reconciliations amended.");
  assert.equal(reconciledWarning(one, { rows: 1, action: "delete" }),
    "1 of these transactions is part of the reconciliation of 03/31/2024 (Checking). Deleting it marks that reconciliation amended.");
  // A reconciliation that could not be read is still named as one.
  assert.equal(reconciledWarning([{ date: "", account: "" }]),
    "This transaction is part of an earlier reconciliation. Changing it marks that reconciliation amended.");
});

test("each bulk action ends in one message with its counts", () => {
  const cases = [
    ["delete", { deleted: 3, skipped: 0 }, "Deleted 3 transactions."],
    ["delete", { deleted: 1, skipped: 1 }, "Deleted 1 transaction, skipped 1."],
    ["categorize", { categorized: 12, skipped: 1 }, "Categorized 12 transactions, skipped 1."],
    ["uncategorize", { categorized: 2, skipped: 0 }, "Uncategorized 2 transactions."],
    ["name", { sent: 4 }, "Set the payee of 4 transactions."],
    ["unname", { sent: 1 }, "Cleared the payee of 1 transaction."],
    ["review", { sent: 5 }, "Accepted the suggestions of 5 transactions."],
    ["review-names", { sent: 5 }, "Accepted the suggestions and payees of 5 transactions."],
    ["approve-names", { sent: 2 }, "Approved the payees of 2 transactions."],
    ["clear-suggestions", { sent: 1200 }, "Cleared the suggestions of 1,200 transactions."],
    ["cleared", { changed: 6 }, "Marked 6 transactions cleared."],
    ["cleared", { changed: 2, unchanged: 1 }, "Marked 2 transactions cleared, 1 already was."],
    ["not-cleared", { changed: 3, reconciled: 2, unchanged: 2 }, "Marked 3 transactions not cleared, 2 already were, skipped 2 reconciled."],
  ];
  for (const [kind, r, want] of cases) assert.equal(bulkMessage(kind, r), want, kind);
});

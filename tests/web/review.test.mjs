// What the Review screen works out without the page, as tables: the words
// for match suggestions and possible duplicates, the search over a row,
// which rows a bulk action names, and the window of rows the list draws.
//
//   node --test tests/web/review.test.mjs
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  matchText, duplicateText, searchText, rowMatches, bulkSelector, visibleRange, plural,
} from "../../web/src/views/review-model.js";

const doc = (id, number, name, amount_cents) => ({ id, number, name_id: id, name, amount_cents });

test("a match suggestion in words, or nothing", () => {
  const cases = [
    [null, null],
    [{ kind: "bills", documents: [] }, null],
    [{ kind: "invoices", documents: [doc(1, "1002", "Acme", 15000)] }, "Matches invoice 1002 · Acme · $150.00"],
    [{ kind: "bills", documents: [doc(1, "B-7", "Acme", 4000), doc(2, "B-9", "Acme", 6000)] },
      "Matches bills B-7 + B-9 · Acme · $100.00"],
    // Held payments without a reference, from two payers.
    [{ kind: "deposit", documents: [doc(1, "", "Ann", 10000), doc(2, "", "Bo", 5000)] },
      "Matches held payments · Ann, Bo · $150.00"],
    [{ kind: "deposit", documents: [doc(1, "", "", 15000)] }, "Matches held payment · $150.00"],
  ];
  for (const [match, want] of cases) assert.equal(matchText(match), want, JSON.stringify(match));
});

test("a possible duplicate in words, or nothing", () => {
  const cases = [
    [{ possible_duplicate: 0, duplicate_of: null }, null],
    [{ possible_duplicate: 1, duplicate_of: null }, "Possible duplicate"],
    [{ possible_duplicate: 1, duplicate_of: { id: 4, date: 20260105, memo: "BLUE BOTTLE", payee: "", in_review: false } },
      "Possible duplicate of 01/05/2026 “BLUE BOTTLE”"],
    [{ possible_duplicate: 1, duplicate_of: { id: 4, date: 20260105, memo: "BLUE BOTTLE", payee: "Blue Bottle", in_review: true } },
      "Possible duplicate of 01/05/2026 “Blue Bottle” (also in review)"],
  ];
  for (const [row, want] of cases) assert.equal(duplicateText(row), want, JSON.stringify(row));
});

test("a search finds a row by any word of what it shows", () => {
  const row = { memo: "BLUE BOTTLE COFFEE", payee: "", merchant_name: "Blue Bottle", bank_account: "Business Checking",
                offset_account_name: "Meals & Dining", plaid_label: "Food & Drink", date: 20260305, amount_cents: -450,
                filename: "march.csv", institution: "" };
  const text = searchText(row);
  const cases = [
    ["", true],
    ["   ", true],
    ["coffee", true],
    ["bottle blue", true],        // words in any order
    ["meals", true],
    ["food", true],
    ["-$4.50", true],
    ["4.50", true],
    ["03/05/2026", true],
    ["march.csv", true],
    ["checking coffee", true],
    ["tea", false],
    ["coffee tea", false],        // every word must be found
  ];
  for (const [q, want] of cases) assert.equal(rowMatches(text, q), want, q);
});

test("accept all and exclude all name the rows shown only when the list is narrowed", () => {
  const rows = [{ id: 3 }, { id: 9 }];
  assert.deepEqual(bulkSelector(rows, true), { ids: [3, 9] });
  assert.deepEqual(bulkSelector(rows, false), {});
});

test("the rows drawn cover the view and a few either side, never past the ends", () => {
  const cases = [
    // scrollTop, view height, row height, count → [first, last)
    [0, 480, 48, 10000, [0, 16]],
    [48 * 100, 480, 48, 10000, [94, 116]],
    [48 * 100 + 20, 480, 48, 10000, [94, 117]],
    [48 * 9990, 480, 48, 10000, [9984, 10000]],
    [0, 480, 48, 3, [0, 3]],
    [0, 0, 48, 50, [0, 6]],      // not laid out yet
    [0, 480, 48, 0, [0, 0]],
  ];
  for (const [top, height, rowHeight, count, want] of cases) {
    assert.deepEqual(visibleRange(top, height, rowHeight, count), want, JSON.stringify([top, height, count]));
  }
});

test("counts in words", () => {
  assert.equal(plural(1, "transaction"), "1 transaction");
  assert.equal(plural(0, "transaction"), "0 transactions");
  assert.equal(plural(10003, "transaction"), "10,003 transactions");
  assert.equal(plural(2, "amount change"), "2 amount changes");
});

// Money, quantity and date entry rules of the web client, as tables: typed
// and pasted text to integers, cents-first typing key by key, the cleaning
// of pasted text, presentation, and identifiers read back from the page.
//
//   node --test tests/web/entry.test.mjs
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  parseMoney, parseE4, formatMoney, formatE4, centsToText, cleanMoneyText, centsFirstKey,
} from "../../web/src/lib/money.js";
import { formatDate, dateToInput, inputToDate } from "../../web/src/lib/dates.js";
import { parseId } from "../../web/src/lib/ids.js";

test("typed money text becomes integer cents, or no value", () => {
  const cases = [
    // text, cents (null: no value), allowNegative
    ["12.34", 1234],
    ["12", 1200],
    ["0", 0],
    [".5", 50],
    ["5.", 500],
    ["$1,234.56", 123456],
    ["  1 234.5 ", 123450],
    ["+7.25", 725],
    ["-7.25", -725],
    ["-$7.25", -725],
    ["(7.25)", -725],
    ["($1,000.00)", -100000],
    ["( 3 )", -300],
    ["-0", 0],
    // third decimal: 5 or more adds a cent to the magnitude, the rest is dropped
    ["1.005", 101],
    ["1.004", 100],
    ["1.0049999", 100],
    ["-1.005", -101],
    ["(2.345)", -235],
    ["0.999", 100],
    // the largest integer the page holds exactly, and one past it
    ["90071992547409.91", 9007199254740991],
    ["-90071992547409.91", -9007199254740991],
    ["90071992547409.92", null],
    ["90071992547409.905", 9007199254740991],
    ["90071992547409.915", null],
    ["99999999999999999999", null],
    // no value, which is not 0
    ["", null],
    [".", null],
    ["-", null],
    ["+", null],
    ["()", null],
    ["$", null],
    ["-.", null],
    ["1.2.3", null],
    ["12a", null],
    ["1e5", null],
    ["--5", null],
    ["5-", null],
    [null, null],
    // negatives where the field refuses them
    ["-5", null, false],
    ["(5)", null, false],
    ["5", 500, false],
    ["-0", 0, false],
  ];
  for (const [text, want, allowNegative = true] of cases) {
    assert.equal(parseMoney(text, { allowNegative }), want, `${JSON.stringify(text)} allowNegative=${allowNegative}`);
  }
});

test("quantities and unit prices parse to four decimals, the fifth rounding", () => {
  const cases = [
    ["1", 10000],
    ["1.5", 15000],
    ["0.0001", 1],
    ["0.00005", 1],
    ["0.00004", 0],
    ["1.23455", 12346],
    ["-1.23455", -12346],
    ["(2)", -20000],
    ["900719925474.0991", 9007199254740991],
    ["900719925474.0992", null],
    [".", null],
    ["", null],
  ];
  for (const [text, want] of cases) assert.equal(parseE4(text), want, JSON.stringify(text));
});

// Types keys into a simulated field the way the money field does: a key
// the rules take sets the text (caret at the end), a refused key is
// dropped, any other key is typed by the "browser" and the text cleaned.
function type(keys, { allowNegative = true, start = "", selectAll = false } = {}) {
  let text = start, mode = null, selStart = selectAll ? 0 : start.length, selEnd = start.length;
  for (const key of keys) {
    const r = centsFirstKey({ text, selStart, selEnd, mode }, key, { allowNegative });
    if (r.handled) {
      if (!r.refused) {
        text = r.text;
        mode = r.mode;
      }
    } else if (key === "Backspace") {
      text = selStart !== selEnd ? text.slice(0, selStart) + text.slice(selEnd) : text.slice(0, -1);
      mode = null;
      text = cleanMoneyText(text, allowNegative);
    } else if (key.length === 1) {
      text = cleanMoneyText(text.slice(0, selStart) + key + text.slice(selEnd), allowNegative);
      mode = null;
    }
    selStart = selEnd = text.length;
  }
  return text;
}

test("cents-first typing, key by key", () => {
  const cases = [
    // keys, shown text
    ["12345", "123.45"],
    ["5", "0.05"],
    ["50", "0.50"],
    ["007", "0.07"],
    ["100", "1.00"],
    ["1234567890123", "12345678901.23"],
    ["12345678901234", "12345678901.23"],   // a 14th digit is refused
    [["1", "2", "3", "Backspace"], "0.12"],
    [["1", "Backspace"], ""],
    // "." moves the digits typed so far to the dollars; typing goes on as written
    ["50.", "50."],
    ["50.2", "50.2"],
    ["50.25", "50.25"],
    ["50.255", "50.255"],
    [".", "0."],
    [".75", "0.75"],
    ["0.", "0."],
    // "-" on a fresh field starts a negative amount
    ["-", "-"],
    ["-125", "-1.25"],
    ["-12.", "-12."],
    [["-", "1", "Backspace"], "-"],
    [["-", "Backspace"], ""],
    // other characters are refused
    ["a1b2", "0.12"],
    ["$5", "0.05"],
    ["1,5", "0.15"],
    ["+5", "0.05"],
  ];
  for (const [keys, want] of cases) {
    assert.equal(type(typeof keys === "string" ? [...keys] : keys), want, JSON.stringify(keys));
  }
  // where negatives are not allowed, "-" is refused
  assert.equal(type([..."-12"], { allowNegative: false }), "0.12");
  // a wholly selected field starts afresh; a field that is not fresh is edited as written
  assert.equal(type([..."9"], { start: "123.45", selectAll: true }), "0.09");
  assert.equal(type([..."9"], { start: "123.45" }), "123.459");
  // what was typed reads back as the cents shown
  assert.equal(parseMoney(type([..."12345"])), 12345);
  assert.equal(parseMoney(type([..."50."])), 5000);
  assert.equal(parseMoney(type([..."-"])), null);
});

test("pasted text is cleaned to digits, one '.', and a leading '-' where allowed", () => {
  const cases = [
    ["$1,234.50", "1234.50"],
    ["($1,234.50)", "-1234.50"],
    ["-$12.00", "-12.00"],
    ["12.34.56", "12.3456"],
    ["USD 99", "99"],
    ["(12.50)", "12.50", false],
    ["-3", "3", false],
    ["1 000,5", "10005"],
  ];
  for (const [text, want, allowNegative = true] of cases) {
    assert.equal(cleanMoneyText(text, allowNegative), want, JSON.stringify(text));
  }
  // pasting leaves cents-first entry: the pasted text is read as written
  assert.equal(parseMoney(cleanMoneyText("($1,234.567)")), -123457);
});

test("money and quantities are shown with sign, dollar sign, thousands commas and fixed decimals", () => {
  const cases = [
    [0, "$0.00"],
    [5, "$0.05"],
    [-5, "-$0.05"],
    [123456, "$1,234.56"],
    [-100000000, "-$1,000,000.00"],
    [9007199254740991, "$90,071,992,547,409.91"],
    [-9007199254740991, "-$90,071,992,547,409.91"],
    [1.5, ""],
    [null, ""],
  ];
  for (const [cents, want] of cases) assert.equal(formatMoney(cents), want, String(cents));
  assert.equal(centsToText(-123456), "-1234.56");
  assert.equal(centsToText(7), "0.07");
  assert.equal(formatE4(12500), "1.25");
  assert.equal(formatE4(10000), "1.00");
  assert.equal(formatE4(12345), "1.2345");
  assert.equal(formatE4(-123456789), "-12,345.6789");
});

test("dates: YYYYMMDD shown as MM/DD/YYYY and edited as YYYY-MM-DD", () => {
  const shown = [
    [20240131, "01/31/2024", "2024-01-31"],
    [19000101, "01/01/1900", "1900-01-01"],
    [29991231, "12/31/2999", "2999-12-31"],
    [20240229, "02/29/2024", "2024-02-29"],
    [20230229, "", ""],
    [20241301, "", ""],
    [20240100, "", ""],
    [0, "", ""],
    [null, "", ""],
  ];
  for (const [ymd, display, input] of shown) {
    assert.equal(formatDate(ymd), display, String(ymd));
    assert.equal(dateToInput(ymd), input, String(ymd));
  }
  const typed = [
    ["2024-01-31", 20240131],
    [" 2024-12-01 ", 20241201],
    ["2000-02-29", 20000229],
    ["1900-02-29", null],
    ["2024-02-30", null],
    ["2024-1-5", null],
    ["01/31/2024", null],
    ["", null],
  ];
  for (const [text, want] of typed) assert.equal(inputToDate(text), want, JSON.stringify(text));
});

test("identifiers: a decimal id stays numeric, a UUID is kept in lower case, anything else is refused", () => {
  const cases = [
    ["42", 42],
    [42, 42],
    [" 7 ", 7],
    ["0", null],
    [0, null],
    ["-3", null],
    ["1.5", null],
    [1.5, null],
    ["9007199254740992", null],
    ["12abc", null],
    ["", null],
    [null, null],
    ["3F2504E0-4F89-41D3-9A0C-0305E82C3301", "3f2504e0-4f89-41d3-9a0c-0305e82c3301"],
    ["3f2504e0-4f89-41d3-9a0c-0305e82c3301", "3f2504e0-4f89-41d3-9a0c-0305e82c3301"],
    ["3f2504e04f8941d39a0c0305e82c3301", null],
    ["3f2504e0-4f89-41d3-9a0c-0305e82c330", null],
  ];
  for (const [value, want] of cases) assert.equal(parseId(value), want, JSON.stringify(value));
});

test("picker matching: label start, then word starts, then anywhere; account options grouped by type", async () => {
  const { matchRank, accountOptions } = await import("../../web/src/components/picker.js");
  const cases = [
    // label, typed, rank (-1: not offered)
    ["Meals & Dining", "", 0],
    ["Meals & Dining", "mea", 0],
    ["Meals & Dining", "din", 1],
    ["Meals & Dining", "m d", 1],
    ["Operating ▸ Bank Fees", "fees", 1],
    ["Groceries", "ceri", 2],
    ["Groceries", "rent", -1],
    ["Café Noir", "CAFÉ", 0],
  ];
  for (const [label, typed, rank] of cases) assert.equal(matchRank(label, typed), rank, `${label} / ${typed}`);

  const opts = accountOptions([
    { id: 1, name: "Travel", type: "expense", parent_id: 0 },
    { id: 2, name: "Checking", type: "asset", parent_id: 0 },
    { id: 3, name: "Air", type: "expense", parent_id: 1 },
    { id: 4, name: "Sales", type: "income", parent_id: 0 },
  ], { types: ["asset", "expense"], exclude: new Set([2]) });
  assert.deepEqual(opts.map((o) => [o.value, o.label, o.group]), [[1, "Travel", "Expenses"], [3, "Travel ▸ Air", "Expenses"]]);
});

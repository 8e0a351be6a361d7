// What the Products & Services screen works out without the page, as
// tables: rates typed as percentages into millionths and shown back, unit
// prices shown as money, a customer's default-rate choices, list searches.
//
//   node --test tests/web/products.test.mjs
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  parseRatePercent, rateText, formatRate, formatPrice, rateLabel, rateChoices, productMatches, rateMatches,
} from "../../web/src/views/products-model.js";

test("a typed percentage becomes millionths exactly, 0 to 100 only", () => {
  const cases = [
    ["8.25", 82500], ["8.25%", 82500], [" 8.25 % ", 82500], ["7", 70000], ["0", 0], ["0.0001", 1],
    ["100", 1000000], ["100.0000", 1000000], [".5", 5000], ["5.", 50000], ["06.5", 65000],
    // The fifth decimal rounds half up; further digits do not count.
    ["8.12345", 81235], ["8.12344999", 81234], ["99.99995", 1000000],
    // 0.1 + 0.2 style floating-point traps come out exact.
    ["0.3", 3000], ["4.35", 43500], ["1.005", 10050],
    // Not a rate: empty, signs, other characters, beyond 100 %.
    ["", null], [" ", null], [".", null], ["%", null], ["-1", null], ["-0.5", null], ["+5", null],
    ["1,5", null], ["1.000,5", null], ["$5", null], ["5 5", null], ["8.25%%", null], ["abc", null], ["1e2", null],
    ["100.0001", null], ["100.00005", null], ["101", null], ["99999999999999999999", null], [null, null], [undefined, null],
  ];
  for (const [text, want] of cases) assert.equal(parseRatePercent(text), want, JSON.stringify(text));
});

test("millionths shown as percentages and read back unchanged", () => {
  const cases = [
    [82500, "8.25", "8.25%"], [70000, "7", "7%"], [0, "0", "0%"], [1, "0.0001", "0.0001%"],
    [1000000, "100", "100%"], [123456, "12.3456", "12.3456%"], [50000, "5", "5%"], [5000, "0.5", "0.5%"],
  ];
  for (const [e4, text, shown] of cases) {
    assert.equal(rateText(e4), text, String(e4));
    assert.equal(formatRate(e4), shown, String(e4));
    assert.equal(parseRatePercent(text), e4, text);
    assert.equal(parseRatePercent(shown), e4, shown);
  }
  assert.equal(formatRate(null), "");
});

test("unit prices shown as money with two to four decimals", () => {
  const cases = [
    [0, "$0.00"], [125000, "$12.50"], [123456, "$12.3456"], [10, "$0.001"], [12345678900000, "$1,234,567,890.00"],
    [-5000, "-$0.50"], [null, ""],
  ];
  for (const [e4, want] of cases) assert.equal(formatPrice(e4), want, String(e4));
});

test("a customer's default-rate choices keep an archived current rate", () => {
  const state = { id: 1, name: "State", rate_e4: 60000, is_default: true, archived_at: null };
  const city = { id: 2, name: "City", rate_e4: 22500, is_default: false, archived_at: null };
  const old = { id: 9, name: "Old county", rate_e4: 10000, is_default: false, archived_at: 1700000000 };
  assert.equal(rateLabel(state), "State (6%) — default");
  assert.equal(rateLabel(old), "Old county (1%) — archived");
  const cases = [
    ["none chosen", [[state, city], 0, null], [[0, "None"], [1, "State (6%) — default"], [2, "City (2.25%)"]]],
    ["an active one chosen", [[state, city], 2, null], [[0, "None"], [1, "State (6%) — default"], [2, "City (2.25%)"]]],
    ["an archived one, read by id", [[city], 9, old], [[0, "None"], [2, "City (2.25%)"], [9, "Old county (1%) — archived"]]],
    ["an archived one, unreadable", [[city], 9, null], [[0, "None"], [2, "City (2.25%)"], [9, "Tax rate 9"]]],
    ["rates unreadable", [null, 2, null], [[0, "None"], [2, "Tax rate 2"]]],
  ];
  for (const [label, args, want] of cases) assert.deepEqual(rateChoices(...args), want, label);
});

test("list searches look through what the lists show", () => {
  const p = { name: "Sourdough loaf", sku: "BRD-01", description: "Whole loaf, 900 g", income_account_name: "Bakery Sales",
              unit_price_e4: 85000 };
  const r = { name: "Oakland sales tax", rate_e4: 102500 };
  const cases = [
    [productMatches, p, "", true], [productMatches, p, "  ", true], [productMatches, p, "SOURDOUGH", true],
    [productMatches, p, "brd-0", true], [productMatches, p, "900 g", true], [productMatches, p, "bakery", true],
    [productMatches, p, "$8.50", true], [productMatches, p, "baguette", false],
    [rateMatches, r, "oakland", true], [rateMatches, r, "10.25", true], [rateMatches, r, "10.25%", true], [rateMatches, r, "9%", false],
  ];
  for (const [fn, row, q, want] of cases) assert.equal(fn(row, q), want, `${fn.name} ${q}`);
});

// What the Reports screen and the Accounts balances work out without the
// page: preset periods around month, quarter and year ends; account trees
// with subtotals (and a parent loop that must not hang); the P&L's sections
// and result lines; tax shares rounded exactly; the register filters a
// drill-down opens with; remembered choices read back safely.
//
//   node --test tests/web/reports.test.mjs
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  presetRange, accountLines, balanceSheetModel, profitLossModel, plSection, effectivePct, taxShare, largestExpenses,
  drillParams, readConfig, DEFAULT_CONFIG,
} from "../../web/src/reports/model.js";
import { balanceTotals } from "../../web/src/views/account-model.js";

test("presets give whole months, quarters and years around today", () => {
  const cases = [
    ["this_month", 20240215, 20240201, 20240229],
    ["this_month", 20230215, 20230201, 20230228],
    ["last_month", 20240115, 20231201, 20231231],
    ["last_month", 20240331, 20240201, 20240229],
    ["this_quarter", 20240515, 20240401, 20240630],
    ["this_quarter", 20241231, 20241001, 20241231],
    ["last_quarter", 20240210, 20231001, 20231231],
    ["last_quarter", 20240815, 20240401, 20240630],
    ["this_year", 20240615, 20240101, 20241231],
    ["last_year", 20240615, 20230101, 20231231],
    ["ytd", 20240615, 20240101, 20240615],
  ];
  for (const [preset, today, start, end] of cases) assert.deepEqual(presetRange(preset, today), { start, end }, `${preset} ${today}`);
  assert.equal(presetRange("custom", 20240615), null);
  assert.equal(presetRange("bogus", 20240615), null);
});

const acct = (id, name, balance, parent = 0, type = "asset") => ({ account_id: id, name, type, parent_id: parent, balance_cents: balance });
const shape = (lines) => lines.map((l) => [l.type, l.row.name, l.depth, l.amount]);

test("account trees: own amounts, then a subtotal after the sub-accounts; zero branches hidden on request", () => {
  const rows = [
    acct(1, "Bank", 1000), acct(2, "Savings", 500, 1), acct(3, "Joint", 0, 1), acct(4, "Petty", 0, 2),
    acct(5, "Empty", 0), acct(6, "Empty child", 0, 5), acct(7, "Orphan", 70, 99),
  ];
  const all = accountLines(rows, (r) => r.balance_cents);
  assert.deepEqual(shape(all), [
    ["account", "Bank", 0, 1000], ["account", "Savings", 1, 500], ["account", "Petty", 2, 0], ["subtotal", "Savings", 1, 500],
    ["account", "Joint", 1, 0], ["subtotal", "Bank", 0, 1500],
    ["account", "Empty", 0, 0], ["account", "Empty child", 1, 0], ["subtotal", "Empty", 0, 0],
    ["account", "Orphan", 0, 70],
  ]);
  // Hidden zeros: Savings keeps no sub-accounts, so it has no subtotal of its own.
  assert.deepEqual(shape(accountLines(rows, (r) => r.balance_cents, { hideZero: true })), [
    ["account", "Bank", 0, 1000], ["account", "Savings", 1, 500], ["subtotal", "Bank", 0, 1500], ["account", "Orphan", 0, 70],
  ]);
  // A branch whose members cancel out still shows: it has activity.
  const cancel = [acct(1, "Loans", 0), acct(2, "Out", 300, 1), acct(3, "Back", -300, 1)];
  assert.deepEqual(shape(accountLines(cancel, (r) => r.balance_cents, { hideZero: true })).at(-1), ["subtotal", "Loans", 0, 0]);
  // A parent loop is drawn once, not forever.
  const loop = accountLines([acct(1, "A", 1, 2), acct(2, "B", 2, 1)], (r) => r.balance_cents);
  assert.deepEqual(shape(loop), [["account", "A", 0, 1], ["account", "B", 1, 2], ["subtotal", "A", 0, 3]]);
});

test("balance sheet: credit-side balances read positive; equity ends with net income and prior earnings", () => {
  const m = balanceSheetModel({
    accounts: [acct(1, "Bank", 10000), acct(2, "Card", -2500, 0, "liability"), acct(3, "Capital", -5000, 0, "equity")],
    asset_cents: 10000, liability_cents: 2500, equity_cents: 7500, liabilities_and_equity_cents: 10000,
    net_income_cents: 2000, prior_earnings_cents: 500,
  });
  assert.deepEqual(m.sections.map((s) => [s.title, s.lines.map((l) => [l.row?.name ?? l.name, l.amount]), s.total]), [
    ["Assets", [["Bank", 10000]], 10000],
    ["Liabilities", [["Card", 2500]], 2500],
    ["Equity", [["Capital", 5000], ["Net income", 2000], ["Prior earnings", 500]], 7500],
  ]);
  assert.deepEqual(m.grand, { name: "Total liabilities and equity", amount: 10000 });
  assert.equal(m.outOfBalance, 0);
});

const plRow = (id, name, type, balance, { parent = 0, section = "", pct = null } = {}) =>
  ({ id, name, type, parent_id: parent, balance_cents: balance, report_section: section, tax_pct: pct });

test("P&L: sections by the computed report section, result lines only beside the sections they follow", () => {
  assert.deepEqual([
    plSection({ type: "income", report_section: "" }), plSection({ type: "income", report_section: "other_income" }),
    plSection({ type: "income", report_section: "income" }), plSection({ type: "expense", report_section: "cogs" }),
    plSection({ type: "expense", report_section: "other_expense" }), plSection({ type: "expense", report_section: "expense" }),
  ], ["income", "other_income", "income", "cogs", "other_expense", "expense"]);

  const base = { income_cents: 50000, expense_cents: 20000, net_cents: 30000, gross_profit_cents: 50000, operating_income_cents: 30000,
                 sections: { income: 50000, cogs: 0, expense: 20000, other_income: 0, other_expense: 0 } };
  const simple = profitLossModel({ ...base, accounts: [plRow(1, "Sales", "income", -50000, { pct: 100 }), plRow(2, "Rent", "expense", 20000)] });
  assert.deepEqual(simple.map((b) => [b.kind, b.title, b.kind === "section" ? b.total : b.amount]),
    [["section", "Income", 50000], ["section", "Expenses", 20000], ["result", "Net income", 30000]]);
  assert.equal(simple[0].lines[0].amount, 50000);
  // A quiet "other" section shows only when zero balances are shown.
  const quiet = { ...base, accounts: [plRow(1, "Sales", "income", -50000), plRow(9, "Interest", "income", 0, { section: "other_income" })] };
  assert.deepEqual(profitLossModel(quiet, { hideZero: true }).map((b) => b.title), ["Income", "Expenses", "Net income"]);
  assert.deepEqual(profitLossModel(quiet).map((b) => b.title), ["Income", "Expenses", "Operating income", "Other income", "Net income"]);

  const full = profitLossModel({
    ...base, gross_profit_cents: 40000, operating_income_cents: 25000, net_cents: 26000,
    sections: { income: 50000, cogs: 10000, expense: 15000, other_income: 2000, other_expense: 1000 },
    accounts: [
      plRow(1, "Sales", "income", -50000), plRow(2, "Interest", "income", -2000, { section: "other_income" }),
      plRow(3, "Materials", "expense", 10000, { section: "cogs" }), plRow(4, "Rent", "expense", 15000),
      plRow(5, "Fees", "expense", 1000, { section: "other_expense" }),
    ],
  });
  assert.deepEqual(full.map((b) => b.title), ["Income", "Cost of goods sold", "Gross profit", "Expenses", "Operating income",
    "Other income", "Other expenses", "Net income"]);
  assert.deepEqual(full.filter((b) => b.kind === "result").map((b) => b.amount), [40000, 25000, 26000]);
});

test("tax: a blank percent takes the nearest ancestor's; shares round half away from zero", () => {
  const rows = [plRow(1, "Travel", "expense", 10001, { pct: 50 }), plRow(2, "Meals", "expense", 333, { parent: 1 }),
                plRow(3, "Gifts", "expense", 999, { parent: 2, pct: 0 }), plRow(4, "Misc", "expense", 5)];
  const byId = new Map(rows.map((r) => [String(r.id), r]));
  assert.deepEqual(rows.map((r) => effectivePct(r, byId)), [50, 50, 0, null]);
  const cases = [[10001, 50, 5001], [-10001, 50, -5001], [333, 50, 167], [3, 33, 1], [-150, 1, -2], [149, 1, 1], [0, 100, 0],
                 [5, null, null], [Number.MAX_SAFE_INTEGER, 100, Number.MAX_SAFE_INTEGER]];
  for (const [cents, pct, want] of cases) assert.equal(taxShare(cents, pct), want, `${cents} × ${pct}%`);
  const [expenses] = profitLossModel({ accounts: rows, sections: {} }).filter((b) => b.key === "expense");
  assert.deepEqual(expenses.lines.filter((l) => l.type === "account").map((l) => [l.row.name, l.pct, l.tax]),
    [["Travel", 50, 5001], ["Meals", 50, 167], ["Gifts", 0, 0], ["Misc", null, null]]);
  assert.equal(expenses.tax, 5168);
});

test("largest expenses: the biggest first, the rest summed, refunds left out", () => {
  const accounts = [plRow(1, "A", "expense", 100), plRow(2, "B", "expense", 900), plRow(3, "C", "expense", 500),
                    plRow(4, "D", "expense", -50), plRow(5, "Sales", "income", -9999), plRow(6, "E", "expense", 20)];
  assert.deepEqual(largestExpenses({ accounts }, 2).map((i) => [i.name, i.amount]), [["B", 900], ["C", 500], ["Everything else", 120]]);
  assert.deepEqual(largestExpenses({ accounts: [] }), []);
});

test("a drill-down opens the account's register, or the cash view's category filter on accrual books", () => {
  const cases = [
    [{ accountId: 7, from: 20240101, to: 20241231, basis: "cash", accrualBooks: false },
     { account: 7, filters: { from: 20240101, to: 20241231, category: null, basis: "" } }],
    [{ accountId: 7, to: 20240615, basis: "accrual", accrualBooks: true },
     { account: 7, filters: { from: null, to: 20240615, category: null, basis: "" } }],
    [{ accountId: 7, from: 20240101, to: 20241231, basis: "cash", accrualBooks: true },
     { account: null, filters: { from: 20240101, to: 20241231, category: 7, basis: "cash" } }],
  ];
  for (const [input, want] of cases) assert.deepEqual(drillParams(input), want, JSON.stringify(input));
});

test("remembered choices are read back safely", () => {
  assert.deepEqual(readConfig(null), { ...DEFAULT_CONFIG });
  assert.deepEqual(readConfig("junk"), { ...DEFAULT_CONFIG });
  assert.deepEqual(readConfig({ report: "pl", preset: "custom", start: 20240101, end: 20240331, hideZero: false }),
    { report: "pl", preset: "custom", start: 20240101, end: 20240331, hideZero: false });
  assert.deepEqual(readConfig({ report: "aging", preset: "forever", start: "20240101", end: 99999999, hideZero: "no" }), { ...DEFAULT_CONFIG });
});

test("Accounts balances: credit-side types read positive, a parent's total holds its branch", () => {
  const list = [
    { id: 1, type: "asset", parent_id: 0 }, { id: 2, type: "asset", parent_id: 1 }, { id: 3, type: "asset", parent_id: 2 },
    { id: 4, type: "liability", parent_id: 0 }, { id: 5, type: "income", parent_id: 0 }, { id: 6, type: "expense", parent_id: 0 },
    { id: 7, type: "equity", parent_id: 0 },
  ];
  const balances = [
    { account_id: 1, balance_cents: 100 }, { account_id: 2, balance_cents: 20 }, { account_id: 3, balance_cents: -5 },
    { account_id: 4, balance_cents: -700 }, { account_id: 5, balance_cents: -900 }, { account_id: 6, balance_cents: 40 },
  ];
  const t = balanceTotals(list, balances);
  assert.deepEqual([...t.entries()].map(([id, v]) => [id, v.own, v.total]),
    [["1", 100, 115], ["2", 20, 15], ["3", -5, -5], ["4", 700, 700], ["5", 900, 900], ["6", 40, 40], ["7", 0, 0]]);
});

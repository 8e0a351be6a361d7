// The Reports screen as a user drives it (harness.mjs), on accrual books
// set before any document exists, with an invoice issued and partly paid
// last year so that the two bases differ: the balance sheet as of a date
// on both bases, equal to the books' figures; the P&L of a preset period;
// a P&L line opened in the register (the rows behind it on the cash basis)
// and Back to the report as it was; a tax percent edited in place and a
// refused one; the charts drawn and redrawn in the other theme; and the
// Accounts screen's balances. Then cash books: no basis switch. Screenshots,
// light and dark, go to test-output/web.
//
//   KESTA_BIN=build/kesta node --test tests/web/reports.browser.test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startKesta } from "./harness.mjs";

let k, page, acct, checking;
// Last year's dates, so that the "Last year" preset holds them whenever this runs.
const year = new Date().getFullYear() - 1;
const day = (mmdd) => year * 10000 + mmdd;
const iso = (ymd) => `${Math.floor(ymd / 10000)}-${String(Math.floor(ymd / 100) % 100).padStart(2, "0")}-${String(ymd % 100).padStart(2, "0")}`;
const money = (c) => (c < 0 ? "-" : "") + "$" + String(Math.floor(Math.abs(c) / 100)).replace(/\B(?=(\d{3})+(?!\d))/g, ",") +
  "." + String(Math.abs(c) % 100).padStart(2, "0");

before(async () => {
  k = await startKesta({ viewport: { width: 1360, height: 900 } });
  ({ page } = k);
  await k.createCompany("Harbor Bakery", { template: "small_biz" });
  await k.api("PUT", "/settings/basis", { bookkeeping: "accrual" });
  checking = await k.api("POST", "/accounts", { name: "Business Checking", type: "asset" });
  acct = await k.accountIds();
  const utilities = await k.api("POST", "/accounts", { name: "Electricity", type: "expense", parent_id: acct["Rent & Utilities"] });
  acct = await k.accountIds();
  const customer = await k.api("POST", "/names", { name: "Blue Door Cafe", type: "customer" });
  // 1,200.00 invoiced, 450.00 of it paid.
  const inv = await k.api("POST", "/invoices", { name_id: customer.id, issue_date: day(305),
    lines: [{ account_id: acct["Sales Revenue"], quantity_e4: 10000, unit_price_e4: 120000 * 100, description: "Catering" }] });
  await k.api("POST", `/invoices/${inv.id}/send`);
  await k.api("POST", `/invoices/${inv.id}/pay`, { account_id: checking.id, date: day(320), amount_cents: 45000 });
  const spend = (date, cents, category, memo) => k.api("POST", "/transactions", { date, amount_cents: -cents, account_id: checking.id,
    category_account_id: category, memo, tx_type: "expense", reviewed: true });
  await spend(day(310), 30000, acct["Rent & Utilities"], "March rent");
  await spend(day(312), 4500, utilities.id, "Power bill");
  await spend(day(315), 2500, acct["Office Supplies"], "Paper");
  await spend(day(316), 1200, acct["Bank Fees"], "Monthly fee");
  // The page reads the books' basis when it loads.
  await page.reload();
  await page.locator("#main .view").first().waitFor();
});

after(async () => {
  if (k) await k.stop();
});

const cell = (name, col = 1) => page.locator("#rpt-table tr.rpt-account", { has: page.locator(`.rpt-drill:text-is("${name}")`) }).locator("td").nth(col);
const totalOf = (label) => page.locator("#rpt-table tr", { has: page.locator(`th:text-is("${label}")`) }).locator("td").first();
const meta = () => page.locator("#rpt-meta");

test("balance sheet as of a date, on both bases, equal to the books' figures", async () => {
  await k.openView("reports");
  await page.locator("#rpt-table[data-report=balance-sheet]").waitFor();
  // Today first, on the company's report basis (accrual by default).
  const now = new Date();
  const todayIso = `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, "0")}-${String(now.getDate()).padStart(2, "0")}`;
  assert.equal(await page.locator("#rpt-as-of").inputValue(), todayIso);
  assert.equal(await page.locator("#rpt-basis-accrual").isChecked(), true);

  await page.fill("#rpt-as-of", iso(day(331)));
  await meta().filter({ hasText: `As of 03/31/${year} · Accrual basis` }).waitFor();
  const accrual = await k.api("GET", `/reports/balance-sheet?as_of=${day(331)}&basis=accrual`);
  assert.equal(await cell("Business Checking").textContent(), money(45000 - 38200));
  const ar = accrual.accounts.find((a) => a.system_role === "ar");
  assert.equal(await cell(ar.name).textContent(), "$750.00");
  assert.equal(await totalOf("Total assets").textContent(), money(accrual.asset_cents));
  assert.equal(await page.locator("#rpt-table tr[data-line=net_income] td.num").textContent(), money(accrual.net_income_cents));
  assert.equal(accrual.net_income_cents, 120000 - 38200);
  assert.equal(await totalOf("Total liabilities and equity").textContent(), money(accrual.liabilities_and_equity_cents));
  // The parent of a sub-account ends with its subtotal.
  assert.equal(await page.locator("#rpt-table tr.rpt-subtotal").count(), 0); // assets and equity here have no branches
  await k.shotBoth("reports-balance-sheet-accrual");

  await page.click("label[for=rpt-basis-cash]");
  await meta().filter({ hasText: "Cash basis" }).waitFor();
  const cash = await k.api("GET", `/reports/balance-sheet?as_of=${day(331)}&basis=cash`);
  assert.equal(cash.net_income_cents, 45000 - 38200);
  assert.equal(await page.locator("#rpt-table tr[data-line=net_income] td.num").textContent(), money(cash.net_income_cents));
  // Nothing is receivable on the cash basis: the zero line is hidden.
  assert.equal(await page.locator(`#rpt-table .rpt-drill:text-is("${ar.name}")`).count(), 0);
  assert.equal(await totalOf("Total assets").textContent(), money(cash.asset_cents));
  await page.locator("#rpt-chart-balance").waitFor();
  await k.shotBoth("reports-balance-sheet-cash");

  // The trial balance on the same date: its two totals agree.
  await page.click("#rpt-tab-trial-balance");
  await page.locator("#rpt-table[data-report=trial-balance]").waitFor();
  const tb = await k.api("GET", `/reports/trial-balance?as_of=${day(331)}&basis=cash`);
  const totals = await page.locator("#rpt-table tr.rpt-grand td").allTextContents();
  assert.deepEqual(totals, [money(tb.total_debit_cents), money(tb.total_credit_cents)]);
  assert.equal(tb.total_debit_cents, tb.total_credit_cents);
  await k.shotBoth("reports-trial-balance");
});

test("P&L of a preset period on both bases; the charts drawn in either theme", async () => {
  await page.click("#rpt-tab-pl");
  await page.locator("#rpt-table[data-report=pl]").waitFor();
  await page.selectOption("#rpt-preset", "last_year");
  await meta().filter({ hasText: `01/01/${year} – 12/31/${year} · Cash basis` }).waitFor();
  assert.equal(await page.locator("#rpt-from").inputValue(), `${year}-01-01`);
  assert.equal(await page.locator("#rpt-to").inputValue(), `${year}-12-31`);
  assert.equal(await cell("Sales Revenue").textContent(), "$450.00");
  // Rent & Utilities: its own 300.00, Electricity under it, then their subtotal.
  assert.equal(await cell("Rent & Utilities").textContent(), "$300.00");
  assert.equal(await cell("Electricity").textContent(), "$45.00");
  assert.equal(await page.locator("#rpt-table tr.rpt-subtotal", { hasText: "Total Rent & Utilities" }).locator("td.num").first().textContent(), "$345.00");
  assert.equal(await totalOf("Total expenses").textContent(), "$382.00");
  assert.equal(await totalOf("Net income").textContent(), "$68.00");

  await page.click("label[for=rpt-basis-accrual]");
  await meta().filter({ hasText: "Accrual basis" }).waitFor();
  assert.equal(await cell("Sales Revenue").textContent(), "$1,200.00");
  assert.equal(await totalOf("Net income").textContent(), "$818.00");

  // Income against expenses, and the largest expenses, from the figures shown.
  const charts = () => page.evaluate(() => ["rpt-chart-income", "rpt-chart-expenses"].map((id) => {
    const c = window.Chart.getChart(document.getElementById(id));
    return c && { labels: c.data.labels, data: c.data.datasets[0].data, tick: c.options.scales?.y?.ticks?.color ?? null,
                  legend: c.options.plugins.legend.labels?.color ?? null };
  }));
  const muted = () => page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--text-muted").trim());
  const text = () => page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--text").trim());
  let [bars, doughnut] = await charts();
  assert.deepEqual(bars.labels, ["Income", "Expenses"]);
  assert.deepEqual(bars.data, [120000, 38200]);
  assert.deepEqual(doughnut.labels, ["Rent & Utilities", "Electricity", "Office Supplies", "Bank Fees"]);
  assert.deepEqual(doughnut.data, [30000, 4500, 2500, 1200]);
  assert.equal(bars.tick, await muted());
  await k.shotBoth("reports-pl");
  // Drawn again in the dark theme's colours.
  await k.setTheme(true);
  [bars, doughnut] = await charts();
  assert.equal(bars.tick, await muted());
  assert.equal(doughnut.legend, await text());
  await k.setTheme(false);
});

test("a P&L line opens the register behind it; Back returns to the report as it was", async () => {
  await page.click("label[for=rpt-basis-cash]");
  await meta().filter({ hasText: "Cash basis" }).waitFor();
  // Every account shown, so that there is something to scroll.
  await page.uncheck("#rpt-hide-zero");
  await page.locator(".rpt-drill:text-is('Interest Expense')").waitFor();
  await page.evaluate(() => { document.querySelector(".reports-body").scrollTop = 120; });
  const scrolled = await page.evaluate(() => document.querySelector(".reports-body").scrollTop);
  assert.ok(scrolled > 0);

  await page.locator(".rpt-drill:text-is('Sales Revenue')").click();
  await page.locator("#view-register #register-back-bar:not([hidden])").waitFor();
  assert.match(await page.locator("#register-back-bar").textContent(), /Back to Profit and loss/);
  assert.match(await page.locator("#register-back-note").textContent(), /transfers/);
  // The cash basis of accrual books: the category filter over the cash view,
  // which holds the payment and not the invoice's posting.
  assert.equal(await page.locator("#filter-basis").inputValue(), "cash");
  assert.equal(await page.locator("#filter-from").inputValue(), `${year}-01-01`);
  assert.equal(await page.locator("#filter-to").inputValue(), `${year}-12-31`);
  const ids = page.locator("#view-register tbody tr[data-id]");
  await page.locator("#register-subtitle", { hasText: "1 transaction" }).waitFor();
  assert.equal(await ids.count(), 1);
  assert.match(await ids.first().textContent(), /450\.00/);
  await k.shotBoth("reports-drill-register");

  await page.click("#register-back");
  await page.locator("#rpt-table[data-report=pl]").waitFor();
  await meta().filter({ hasText: `01/01/${year} – 12/31/${year} · Cash basis` }).waitFor();
  assert.equal(await page.locator("#rpt-preset").inputValue(), "last_year");
  assert.equal(await page.locator("#rpt-basis-cash").isChecked(), true);
  assert.equal(await page.locator("#rpt-hide-zero").isChecked(), false);
  assert.equal(await page.evaluate(() => document.querySelector(".reports-body").scrollTop), scrolled);
  assert.equal(await page.evaluate(() => document.activeElement.textContent), "Sales Revenue");

  // On the accrual basis the account's own register, with the invoice's posting.
  await page.click("label[for=rpt-basis-accrual]");
  await meta().filter({ hasText: "Accrual basis" }).waitFor();
  await page.locator(".rpt-drill:text-is('Sales Revenue')").focus();
  await page.keyboard.press("Enter");
  await page.locator("#register-subtitle", { hasText: /^Sales Revenue · 1 transaction/ }).waitFor();
  assert.equal(await page.locator("#filter-basis").inputValue(), "");
  await page.keyboard.press("Alt+ArrowLeft");
  await page.locator("#rpt-table[data-report=pl]").waitFor();
  await page.check("#rpt-hide-zero");
});

test("a tax percent edited in place; a refused one changes nothing", async () => {
  const input = page.locator(`.rpt-pct[aria-label="Tax percent of Meals & Dining"]`);
  await page.uncheck("#rpt-hide-zero");
  const rent = page.locator(`.rpt-pct[aria-label="Tax percent of Rent & Utilities"]`);
  await rent.fill("50");
  await rent.press("Enter");
  await k.expectStatus("Set the tax percent of “Rent & Utilities” to 50%.");
  const stored = async (name) => (await k.api("GET", "/accounts")).find((a) => a.name === name).tax_pct;
  assert.equal(await stored("Rent & Utilities"), 50);
  assert.equal(await cell("Rent & Utilities", 3).textContent(), "$150.00");
  // Electricity has no percent of its own: its parent's applies.
  assert.equal(await page.locator(`.rpt-pct[aria-label="Tax percent of Electricity"]`).getAttribute("placeholder"), "50");
  assert.equal(await cell("Electricity", 3).textContent(), "$22.50");
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Tax percent of Rent & Utilities");

  await input.fill("150");
  await input.press("Enter");
  await k.expectStatus("The tax percent is a whole number from 0 to 100.");
  assert.equal(await input.inputValue(), String(await stored("Meals & Dining") ?? ""));
  await page.check("#rpt-hide-zero");
  await k.shotInPlace("reports-pl-tax");
});

test("the Accounts screen shows each account's balance, kept current", async () => {
  await k.openView("accounts");
  const balance = (name) => page.locator("#view-accounts tbody tr", { has: page.locator(`.account-name:text-is("${name}")`) }).locator(".account-balance");
  await balance("Business Checking").waitFor();
  assert.equal(await balance("Business Checking").textContent(), money(45000 - 38200));
  // Credit-side accounts read positive; a parent holds its branch.
  assert.equal(await balance("Sales Revenue").textContent(), "$1,200.00");
  assert.equal(await balance("Rent & Utilities").textContent(), "$345.00");
  assert.equal(await balance("Electricity").textContent(), "$45.00");
  await k.api("POST", "/transactions", { date: day(401), amount_cents: -1000, account_id: checking.id,
    category_account_id: acct["Office Supplies"], memo: "Pens", tx_type: "expense", reviewed: true });
  await k.openView("reports");
  await k.openView("accounts");
  await balance("Office Supplies").filter({ hasText: "$35.00" }).waitFor();
  await k.shotBoth("reports-accounts-balances");
  assert.deepEqual(k.pageErrors, []);
});

test("cash books: every report on the cash basis, no basis switch", async () => {
  const c = await startKesta({ viewport: { width: 1360, height: 900 } });
  try {
    await c.createCompany("Corner Shop", { template: "small_biz" });
    await c.openView("reports");
    await c.page.locator("#rpt-table[data-report]").waitFor();
    assert.equal(await c.page.locator("#rpt-basis").isHidden(), true);
    await c.page.locator("#rpt-meta", { hasText: "Cash basis" }).waitFor();
    assert.match(await c.page.locator("#reports-subtitle").textContent(), /Cash books/);
    assert.deepEqual(c.pageErrors, []);
  } finally {
    await c.stop();
  }
});

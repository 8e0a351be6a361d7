// The Products & Services screen as a user drives it (harness.mjs): adds a
// product and a tax rate through the dialogs, a refused save keeping what
// was typed, archives and restores, moves the default rate and sees it
// marked, and finds delete withheld while something is in use, and refused
// by the books when the use came after the list was read. A customer's
// default tax rate is chosen on Payees, an archived one still shown by
// name. Results are checked on screen and through the API. Screenshots
// light and dark.
//
//   KESTA_BIN=build/kesta node --test tests/web/products.browser.test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startKesta } from "./harness.mjs";

let k, page, acct;

before(async () => {
  k = await startKesta();
  page = k.page;
  await k.createCompany("Harbor Bakery", { template: "small_biz" });
  acct = await k.accountIds();
});

after(async () => {
  if (k) await k.stop();
});

const status = (text) => k.status().filter({ hasText: text }).waitFor();
const view = () => page.locator("#view-products");
const productRow = (text) => page.locator("#product-pane tbody tr[data-key]", { hasText: text });
const rateRow = (text) => page.locator("#rate-pane tbody tr[data-key]", { hasText: text });
const cells = (row) => row.locator("td").allTextContents();
const productDlg = () => page.locator("#product-dialog");
const rateDlg = () => page.locator("#rate-dialog");
const nameDlg = () => page.locator("#name-dialog");
const productList = () => page.locator("#product-pane .datatable-scroll");
const rateList = () => page.locator("#rate-pane .datatable-scroll");
const byName = (list, name) => list.find((x) => x.name === name);
const payee = async (name) => byName(await k.api("GET", "/names"), name);

// Products sits under Invoices in the navigation: unfold it when folded.
async function openProducts() {
  if (!(await page.locator("#sidebar [data-view=products]").isVisible())) {
    await page.click("#sidebar [data-view=invoices] .nav-caret");
  }
  await k.openView("products");
}

async function reopen(tab) {
  await k.openView("accounts");
  await openProducts();
  if (tab === "rates") await page.click("#products-tab-rates");
  await view().locator(tab === "rates" ? "#rate-pane" : "#product-pane").waitFor();
}

test("products: add, a refused save keeps the typing, archive and restore, delete only while unused", async () => {
  await openProducts();
  await page.locator("#product-pane .empty-row").waitFor();
  assert.equal(await page.locator("#products-tab-products").getAttribute("aria-selected"), "true");

  // Added from the keyboard: N, then the dialog.
  await productList().focus();
  await page.keyboard.press("n");
  await productDlg().waitFor();
  assert.equal(await productDlg().locator(".dialog-title").textContent(), "New product or service");
  await productDlg().locator("input[name=name]").fill("  Sourdough loaf ");
  await productDlg().locator("input[name=sku]").fill("BRD-01");
  await productDlg().locator("textarea[name=description]").fill("Whole loaf, 900 g");
  await productDlg().locator("input[name=unit_price]").fill("8.5");
  await k.pick(productDlg().locator("#product-income-field input"), "sales rev", "Sales Revenue");
  assert.equal(await productDlg().locator("input[name=unit_price]").inputValue(), "8.50");
  await k.shotInPlace("products-dialog");
  await productDlg().locator("button[type=submit]").click();
  await status("Created product “Sourdough loaf”.");
  const [loaf] = await k.api("GET", "/products");
  assert.deepEqual(
    [loaf.name, loaf.sku, loaf.description, loaf.unit_price_e4, loaf.income_account_id, loaf.taxable, loaf.archived_at],
    ["Sourdough loaf", "BRD-01", "Whole loaf, 900 g", 85000, acct["Sales Revenue"], 1, null]);
  assert.deepEqual(await cells(productRow("Sourdough")),
    ["Sourdough loaf", "BRD-01", "Whole loaf, 900 g", "Sales Revenue", "Yes", "No", "$8.50"]);

  // A second one through the button, not taxable, four-decimal price, no account.
  await page.click("#product-new");
  await productDlg().locator("input[name=name]").fill("Catering hour");
  await productDlg().locator("input[name=unit_price]").fill("45.1234");
  await productDlg().locator(".switch-row", { hasText: "Taxable" }).click();
  await productDlg().locator("button[type=submit]").click();
  await status("Created product “Catering hour”.");
  const catering = byName(await k.api("GET", "/products"), "Catering hour");
  assert.deepEqual([catering.unit_price_e4, catering.taxable, catering.income_account_id], [451234, 0, null]);
  assert.deepEqual(await cells(productRow("Catering")), ["Catering hour", "", "", "", "No", "No", "$45.1234"]);
  assert.deepEqual(await page.locator("#product-pane tbody tr[data-key] td:first-child").allTextContents(),
    ["Catering hour", "Sourdough loaf"]);

  // A name another active product has (letter case aside): refused, the typing kept.
  await productList().focus();
  await page.keyboard.press("n");
  await productDlg().locator("input[name=name]").fill("SOURDOUGH LOAF");
  await productDlg().locator("input[name=sku]").fill("BRD-02");
  await productDlg().locator("input[name=unit_price]").fill("9");
  await productDlg().locator("button[type=submit]").click();
  await status("a product with that name already exists");
  assert.equal(await productDlg().locator(".dialog-error").textContent(), "a product with that name already exists");
  assert.deepEqual([await productDlg().locator("input[name=name]").inputValue(), await productDlg().locator("input[name=sku]").inputValue(),
    await productDlg().locator("input[name=unit_price]").inputValue()], ["SOURDOUGH LOAF", "BRD-02", "9.00"]);
  await productDlg().locator("input[name=name]").fill("Sourdough half loaf");
  await productDlg().locator("button[type=submit]").click();
  await status("Created product “Sourdough half loaf”.");
  assert.equal((await k.api("GET", "/products")).length, 3);

  // Edit with Enter: the price changes, the rest stays.
  await productRow("Sourdough loaf").click();
  await page.keyboard.press("Enter");
  await productDlg().waitFor();
  assert.equal(await productDlg().locator(".dialog-title").textContent(), "Edit product or service");
  assert.equal(await productDlg().locator("#product-income-field input").inputValue(), "Sales Revenue");
  await productDlg().locator("input[name=unit_price]").fill("8.75");
  await productDlg().locator("button[type=submit]").click();
  await status("Saved product “Sourdough loaf”.");
  const edited = await k.api("GET", `/products/${loaf.id}`);
  assert.deepEqual([edited.unit_price_e4, edited.sku, edited.income_account_id], [87500, "BRD-01", acct["Sales Revenue"]]);

  // Archive with A: gone from the list, back with Show archived, restored.
  await productRow("Sourdough loaf").click();
  await page.keyboard.press("a");
  await status("Archived product “Sourdough loaf”. Tick Show archived to see it again.");
  assert.notEqual((await k.api("GET", `/products/${loaf.id}`)).archived_at, null);
  assert.equal(await productRow("Sourdough loaf").count(), 0);
  await page.check("#product-show-archived");
  await productRow("Sourdough loaf").click();
  assert.match(await productRow("Sourdough loaf").locator("td").first().textContent(), /^Sourdough loafArchived$/);
  assert.equal(await page.locator("#product-archive").textContent(), "Restore");
  await k.shotBoth("products-list");
  await page.click("#product-archive");
  await status("Restored product “Sourdough loaf”.");
  assert.equal((await k.api("GET", `/products/${loaf.id}`)).archived_at, null);
  assert.equal(await page.locator("#product-archive").textContent(), "Archive");
  await page.uncheck("#product-show-archived");

  // Delete an unused one: asked first, then gone.
  await productRow("half loaf").click();
  assert.equal(await page.locator("#product-delete").isDisabled(), false);
  await page.keyboard.press("Delete");
  const confirm = page.locator("dialog[open]");
  assert.equal(await confirm.locator(".dialog-title").textContent(), "Delete “Sourdough half loaf”?");
  await confirm.locator("button.danger").click();
  await status("Deleted product “Sourdough half loaf”.");
  assert.deepEqual((await k.api("GET", "/products?archived=all")).map((p) => p.name), ["Catering hour", "Sourdough loaf"]);

  // One on an invoice: delete is withheld, and the Delete key says why.
  const customer = await k.api("POST", "/names", { name: "Loaf Lovers", type: "customer" });
  await k.api("POST", "/invoices", {
    name_id: customer.id, issue_date: 20250310,
    lines: [{ account_id: acct["Sales Revenue"], product_id: loaf.id, quantity_e4: 10000, unit_price_e4: 87500 }],
  });
  await reopen("products");
  await productRow("Sourdough loaf").click();
  assert.deepEqual(await cells(productRow("Sourdough loaf")),
    ["Sourdough loaf", "BRD-01", "Whole loaf, 900 g", "Sales Revenue", "Yes", "Yes", "$8.75"]);
  assert.equal(await page.locator("#product-delete").isDisabled(), true);
  assert.match(await page.locator("#product-delete").getAttribute("title"), /cannot be deleted\. Archive it instead\.$/);
  await page.keyboard.press("Delete");
  await status("“Sourdough loaf” is on invoices, estimates or credit memos, so it cannot be deleted. Archive it instead.");
  assert.equal(await page.locator("dialog[open]").count(), 0);
  assert.equal(await page.locator("#product-archive").isDisabled(), false);
  assert.deepEqual(k.pageErrors, []);
});

test("tax rates: add, the default marked and moved, archive and restore, in use cannot be deleted; a customer's default on Payees", async () => {
  await reopen("rates");
  assert.equal(await page.locator("#products-tab-rates").getAttribute("aria-selected"), "true");
  assert.equal(await page.locator("#product-pane").isVisible(), false);
  await page.locator("#rate-pane .empty-row").waitFor();

  await rateList().focus();
  await page.keyboard.press("n");
  await rateDlg().waitFor();
  await rateDlg().locator("input[name=name]").fill("State sales tax");
  await rateDlg().locator("input[name=rate]").fill("7.25");
  await rateDlg().locator(".switch-row", { hasText: "Company default" }).click();
  await k.shotInPlace("products-rate-dialog");
  await rateDlg().locator("button[type=submit]").click();
  await status("Created tax rate “State sales tax”.");
  const state = byName(await k.api("GET", "/tax-rates"), "State sales tax");
  assert.deepEqual([state.rate_e4, state.is_default], [72500, true]);
  assert.deepEqual(await cells(rateRow("State")), ["State sales taxDefault", "No", "7.25%"]);

  // A rate that is not a percentage stays in the dialog; the fixed one goes.
  await page.click("#rate-new");
  await rateDlg().locator("input[name=name]").fill("City surcharge");
  const typedCases = [["1,5", true], ["-2", true], ["100.5", true], ["1.5", false]];
  for (const [typed, refused] of typedCases) {
    await rateDlg().locator("input[name=rate]").fill(typed);
    await rateDlg().locator("button[type=submit]").click();
    if (!refused) break;
    await status("Enter the rate as a percentage from 0 to 100, for example 8.25.");
    assert.equal(await rateDlg().locator(".dialog-error").textContent(), "Enter the rate as a percentage from 0 to 100, for example 8.25.", typed);
    assert.equal(await rateDlg().locator("input[name=name]").inputValue(), "City surcharge");
  }
  await status("Created tax rate “City surcharge”.");
  const city = byName(await k.api("GET", "/tax-rates"), "City surcharge");
  assert.deepEqual([city.rate_e4, city.is_default], [15000, false]);

  // The books refuse a second active rate of the same name: shown, typing kept.
  await page.click("#rate-new");
  await rateDlg().locator("input[name=name]").fill("state SALES tax");
  await rateDlg().locator("input[name=rate]").fill("6");
  await rateDlg().locator("button[type=submit]").click();
  await status("an active tax rate with that name already exists");
  assert.equal(await rateDlg().locator("input[name=rate]").inputValue(), "6");
  await page.keyboard.press("Escape");
  await rateDlg().waitFor({ state: "detached" });

  // D moves the default; the list shows it first and marked.
  await rateRow("City").click();
  await page.keyboard.press("d");
  await status("“City surcharge” is the default tax rate now.");
  assert.deepEqual((await k.api("GET", "/tax-rates")).map((r) => [r.name, r.is_default]),
    [["City surcharge", true], ["State sales tax", false]]);
  assert.deepEqual(await page.locator("#rate-pane tbody tr[data-key]").evaluateAll((rows) => rows.map((r) => r.cells[0].textContent)),
    ["City surchargeDefault", "State sales tax"]);
  assert.equal(await page.locator("#rate-default").textContent(), "Remove default");
  await k.shotBoth("products-rates");

  // A customer's default rate, chosen on Payees.
  await k.api("POST", "/names", { name: "Dockside Cafe", type: "customer" });
  await k.openView("names");
  await page.locator("#view-names tbody tr[data-key]", { hasText: "Dockside Cafe" }).click();
  await page.keyboard.press("Enter");
  await nameDlg().waitFor();
  const rateSelect = nameDlg().locator("select[name=default_tax_rate]");
  assert.deepEqual(await rateSelect.locator("option").allTextContents(),
    ["None", "City surcharge (1.5%) — default", "State sales tax (7.25%)"]);
  assert.equal(await rateSelect.inputValue(), "0");
  await rateSelect.selectOption({ label: "State sales tax (7.25%)" });
  await k.shotInPlace("products-payee-rate");
  await nameDlg().locator("button[type=submit]").click();
  await status("Saved payee “Dockside Cafe”.");
  assert.equal((await payee("Dockside Cafe")).default_tax_rate_id, state.id);

  // Used by the customer: delete withheld, the Delete key says why.
  await reopen("rates");
  await rateRow("State").click();
  assert.deepEqual(await cells(rateRow("State")), ["State sales tax", "Yes", "7.25%"]);
  assert.equal(await page.locator("#rate-delete").isDisabled(), true);
  await page.keyboard.press("Delete");
  await status("“State sales tax” is used by a customer or a document, so it cannot be deleted. Archive it instead.");

  // Used by a customer added after the list was read: the books refuse, and
  // the list then shows the use.
  await k.api("POST", "/names", { name: "Pier Deli", type: "customer", default_tax_rate_id: city.id });
  await rateRow("City").click();
  assert.equal(await page.locator("#rate-delete").isDisabled(), false);
  await page.click("#rate-delete");
  await page.locator("dialog[open] button.danger").click();
  await status("this tax rate is in use by a customer or document; archive it instead");
  await page.locator("#rate-delete:disabled").waitFor();
  assert.deepEqual(await cells(rateRow("City")), ["City surchargeDefault", "Yes", "1.5%"]);
  assert.equal((await k.api("GET", "/tax-rates")).length, 2);

  // Archiving the default leaves none; the customer keeps it, shown by name.
  await rateRow("City").click();
  await page.keyboard.press("a");
  await status("Archived tax rate “City surcharge”. There is no default tax rate now. Tick Show archived to see it again.");
  assert.deepEqual((await k.api("GET", "/tax-rates?archived=all")).map((r) => [r.name, r.is_default, r.archived_at !== null]),
    [["City surcharge", false, true], ["State sales tax", false, false]]);
  await k.openView("names");
  await page.locator("#view-names tbody tr[data-key]", { hasText: "Pier Deli" }).click();
  await page.keyboard.press("Enter");
  await nameDlg().waitFor();
  assert.equal(await rateSelect.locator("option:checked").textContent(), "City surcharge (1.5%) — archived");
  await nameDlg().locator("input[name=phone]").fill("555-0100");
  await nameDlg().locator("button[type=submit]").click();
  await status("Saved payee “Pier Deli”.");
  const kept = await payee("Pier Deli");
  assert.deepEqual([kept.phone, kept.default_tax_rate_id], ["555-0100", city.id]);

  // Restored: active again, not the default.
  await reopen("rates");
  await page.check("#rate-show-archived");
  await rateRow("City").click();
  assert.equal(await page.locator("#rate-default").isDisabled(), true);
  await page.click("#rate-archive");
  await status("Restored tax rate “City surcharge”.");
  const restored = await k.api("GET", `/tax-rates/${city.id}`);
  assert.deepEqual([restored.archived_at, restored.is_default], [null, false]);
  assert.deepEqual(await cells(rateRow("City")), ["City surcharge", "Yes", "1.5%"]);

  // An unused rate is deleted after asking.
  await k.api("POST", "/tax-rates", { name: "Old county", rate_e4: 2500 });
  await reopen("rates");
  await rateRow("Old county").click();
  await page.keyboard.press("Delete");
  await page.locator("dialog[open] button.danger").click();
  await status("Deleted tax rate “Old county”.");
  assert.equal((await k.api("GET", "/tax-rates?archived=all")).some((r) => r.name === "Old county"), false);
  assert.deepEqual(k.pageErrors, []);
});

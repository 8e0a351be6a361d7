// The Estimates screen as a user drives it (harness.mjs), with a product, a
// customer and a default sales-tax rate made through the API: an estimate
// is drafted with two lines and the rate, its totals on screen equal to the
// books' after the save; it is marked sent and accepted; half of it is
// invoiced and then the rest, each time opening the new draft invoice; it
// then shows as converted with its two invoices, and its deletion is
// refused while they stand. A declined estimate asks before it is invoiced
// and is deleted. Screenshots, light and dark, go to test-output/web.
//
//   KESTA_BIN=build/kesta node --test tests/web/estimates.browser.test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startKesta } from "./harness.mjs";

let k, page, acct, rate, design, northwind, estimateId;

before(async () => {
  k = await startKesta({ viewport: { width: 1360, height: 900 } });
  ({ page } = k);
  await k.createCompany("Harbor Studio", { template: "small_biz" });
  acct = await k.accountIds();
  rate = await k.api("POST", "/tax-rates", { name: "City sales tax", rate_e4: 82500, is_default: true });
  design = await k.api("POST", "/products", { name: "Logo design", description: "Logo design, three rounds",
    unit_price_e4: 1000000, income_account_id: acct["Sales Revenue"], taxable: true });
  northwind = await k.api("POST", "/names", { name: "Northwind Books", type: "customer", address1: "4 Quay St",
    city: "Salem", state: "MA", zip: "01970" });
  await page.reload();
  await page.locator("#main .view").first().waitFor();
});

after(async () => {
  if (k) await k.stop();
});

const line = (i) => page.locator("#est-lines tbody tr.inv-line").nth(i);
const text = (sel) => page.locator(sel).textContent();
const status = (t) => k.expectStatus(t);
const pill = () => text("#view-estimates .inv-title-pill");

// Estimates sits under Invoices in the navigation: unfold it when folded.
async function openEstimates() {
  if (!(await page.locator("#sidebar [data-view=estimates]").isVisible())) {
    await page.click("#sidebar [data-view=invoices] .nav-caret");
  }
  await k.openView("estimates");
}

// Makes an invoice from the estimate shown, choosing `mode`; waits for the
// new draft to open in the Invoices screen and gives it as the books hold it.
async function makeInvoice(mode, fill, outcome) {
  await page.click("#est-make-invoice");
  await page.locator("#est-invoice-dialog").waitFor();
  await page.click(`#est-mode-${mode}`);
  if (fill) await fill();
  assert.equal(await text("#est-invoice-outcome"), outcome);
  const before = (await k.api("GET", "/invoices")).length;
  await page.locator("#est-invoice-dialog button.primary").click();
  await page.locator("#view-invoices #inv-view").waitFor();
  const invoices = await k.api("GET", "/invoices");
  assert.equal(invoices.length, before + 1);
  const made = invoices.reduce((a, b) => (a.id > b.id ? a : b));
  assert.equal(await text("#view-invoices .inv-page h1"), `Invoice ${made.number}`);
  return k.api("GET", `/invoices/${made.id}`);
}

test("draft an estimate with two lines and the tax rate; the totals are the books'", async () => {
  await openEstimates();
  await page.locator("#view-estimates .empty-row").waitFor();
  await page.locator("#view-estimates .windowed-scroll").focus();
  await page.keyboard.press("n");
  await page.locator("#est-editor").waitFor();
  await page.waitForFunction(() => document.querySelector("#est-editor input[name=number]").value === "EST-1000");
  // No void, no issuing: an estimate is simply saved.
  assert.deepEqual(await page.locator("#view-estimates .inv-page-head button:visible").allTextContents(), ["Save", "Cancel"]);

  await k.pick(page.locator("#est-editor .inv-customer input"), "north", "Northwind Books");
  assert.equal(await page.locator("textarea[name=bill_to]").inputValue(), "Northwind Books\n4 Quay St\nSalem, MA 01970");
  assert.equal(await page.locator("#est-tax-rate").inputValue(), String(rate.id));
  await page.fill("input[name=issue_date]", "2026-01-05");
  await page.fill("input[name=expiry_date]", "2026-02-04");

  await k.pick(line(0).locator("input[name=product]"), "logo", "Logo design");
  assert.equal(await line(0).locator(".inv-amount").textContent(), "$100.00");
  await page.click("#est-add-line");
  await line(1).locator("input[name=description]").fill("Printing");
  await k.pick(line(1).locator("input[name=account]"), "sales", "Sales Revenue");
  await line(1).locator("input[name=quantity]").fill("2");
  await line(1).locator("input[name=unit_price]").fill("25");
  await line(1).locator("input[name=taxable]").uncheck();
  await page.fill("#est-editor textarea[name=memo]", "Spring catalogue");
  // 100.00 + 50.00; 8.25 % of the taxable 100.00.
  assert.deepEqual([await text("#est-subtotal"), await text("#est-tax"), await text("#est-total")], ["$150.00", "$8.25", "$158.25"]);
  await k.shotInPlace("estimates-editor");

  await page.click("#est-save");
  await status("Saved draft estimate EST-1000.");
  await page.locator("#est-view").waitFor();
  const [row] = await k.api("GET", "/estimates");
  estimateId = row.id;
  const est = await k.api("GET", `/estimates/${estimateId}`);
  assert.deepEqual([est.name_id, est.issue_date, est.expiry_date, est.memo, est.tax_rate_id, est.status],
    [northwind.id, 20260105, 20260204, "Spring catalogue", rate.id, "draft"]);
  assert.deepEqual([est.subtotal_cents, est.taxable_subtotal_cents, est.tax_cents, est.total_cents], [15000, 10000, 825, 15825]);
  assert.deepEqual(est.lines.map((l) => [l.description, l.quantity_e4, l.unit_price_e4, l.taxable, l.product_id]),
    [["Logo design, three rounds", 10000, 1000000, true, design.id], ["Printing", 20000, 250000, false, null]]);
  assert.deepEqual([await text("#est-view-total"), await text("#est-view-remaining"), await pill()], ["$158.25", "$150.00", "Draft"]);
  assert.equal(await text("#est-invoices"), "No invoice has been made from this estimate.");
  assert.equal(await page.locator("#est-view-void").isVisible(), false);
});

test("mark it sent and accepted", async () => {
  await page.click("#est-mark-sent");
  await status("Marked estimate EST-1000 sent.");
  await page.locator("#view-estimates .inv-status-sent").first().waitFor();
  assert.equal(await page.locator("#est-mark-sent").isVisible(), false);
  // A key does the same.
  await page.keyboard.press("a");
  await status("Marked estimate EST-1000 accepted.");
  await page.locator("#view-estimates .inv-title-pill .inv-status-accepted").waitFor();
  assert.equal((await k.api("GET", `/estimates/${estimateId}`)).status, "accepted");
  await k.shotInPlace("estimates-accepted-view");
});

test("invoice half and then the rest; it shows converted with its two invoices", async () => {
  // Half: 75.00, spread as the books spread it; tax on the taxable part only.
  const first = await makeInvoice("percent", () => page.fill("#est-percent", "50"),
    "The invoice comes to $75.00 before tax. $75.00 of the estimate remains to invoice after it.");
  await status("Made a draft invoice of $75.00 before tax from estimate EST-1000.");
  assert.deepEqual([first.status, first.name_id, first.memo, first.subtotal_cents, first.tax_cents],
    ["draft", northwind.id, "Part of estimate EST-1000", 7500, 413]);
  assert.deepEqual(first.lines.map((l) => [l.description, l.amount_cents, l.taxable]),
    [["Logo design, three rounds", 5000, true], ["Printing", 2500, false]]);

  await openEstimates();
  const row = page.locator(`#view-estimates tr[data-id="${estimateId}"]`);
  await row.waitFor();
  assert.match(await row.textContent(), /EST-1000.*Northwind Books.*\$158\.25.*\$75\.00.*Partially invoiced.*Accepted/);
  await row.dblclick();
  await page.locator("#est-view").waitFor();
  assert.equal(await text("#est-view-invoiced"), "$75.00");

  // The whole is no longer offered; an amount above what remains is cut to it.
  await page.click("#est-make-invoice");
  await page.locator("#est-invoice-dialog").waitFor();
  assert.deepEqual(await page.locator("#est-invoice-dialog .est-mode-label").allTextContents(),
    ["A percentage", "An amount", "The remainder"]);
  await page.click("#est-amount");
  await page.fill("#est-amount", "90.00");
  assert.equal(await text("#est-invoice-outcome"),
    "The invoice comes to $75.00 before tax, cut to what remains. Nothing remains to invoice after it.");
  await k.shotInPlace("estimates-make-invoice");
  await page.keyboard.press("Escape");
  await page.locator("#est-invoice-dialog").waitFor({ state: "detached" });

  const rest = await makeInvoice("remaining", null,
    "The invoice comes to $75.00 before tax. Nothing remains to invoice after it.");
  assert.deepEqual([rest.memo, rest.subtotal_cents, rest.tax_cents], ["Balance of estimate EST-1000", 7500, 413]);

  await openEstimates();
  await page.click("#view-estimates .inv-filter[data-filter=converted]");
  assert.equal(await page.locator("#view-estimates tr.data-row").count(), 1);
  await row.dblclick();
  await page.locator("#est-view").waitFor();
  assert.equal(await pill(), "Converted");
  assert.deepEqual([await text("#est-view-invoiced"), await text("#est-view-remaining")], ["$150.00", "$0.00"]);
  assert.deepEqual(await page.locator("#est-invoices tbody tr").evaluateAll((rows) => rows.map((r) => r.dataset.invoice)),
    [String(first.id), String(rest.id)]);
  assert.equal(await page.locator("#est-make-invoice").isVisible(), false);
  await k.shotBoth("estimates-converted-view");

  // Deleting is refused while its invoices stand; nothing changes.
  await page.click("#est-view-delete");
  await page.locator("dialog[open] button.danger").click();
  await status("invoices were made from this estimate; delete or void them first");
  assert.equal((await k.api("GET", "/estimates")).length, 1);

  // Each invoice opens in the Invoices screen.
  await page.click(`#est-invoices tr[data-invoice="${rest.id}"] button`);
  await page.locator("#view-invoices #inv-view").waitFor();
  assert.equal(await text("#view-invoices .inv-page h1"), `Invoice ${rest.number}`);
});

test("a declined estimate asks before it is invoiced, and is deleted", async () => {
  const lines = [{ account_id: acct["Sales Revenue"], description: "Mural", quantity_e4: 10000, unit_price_e4: 4000000 }];
  const est = await k.api("POST", "/estimates", { name_id: northwind.id, issue_date: 20260110, lines });
  const kept = await k.api("POST", "/estimates", { name_id: northwind.id, issue_date: 20260112, expiry_date: 20260211, lines });
  await k.api("POST", `/estimates/${kept.id}/status`, { status: "sent" });
  await k.api("POST", `/estimates/${est.id}/status`, { status: "declined" });
  await openEstimates();
  await page.click("#view-estimates .inv-filter[data-filter=declined]");
  const row = page.locator(`#view-estimates tr[data-id="${est.id}"]`);
  await row.dblclick();
  await page.locator("#est-view").waitFor();
  const invoices = (await k.api("GET", "/invoices")).length;

  await page.keyboard.press("m");
  await page.locator("dialog[open]", { hasText: "Northwind Books declined this estimate." }).waitFor();
  await k.shotInPlace("estimates-declined-ask");
  await page.locator("dialog[open] button", { hasText: "Cancel" }).click();
  assert.equal(await page.locator("#est-invoice-dialog").count(), 0);
  assert.equal((await k.api("GET", "/invoices")).length, invoices);

  await page.click("#est-view-delete");
  await page.locator("dialog[open] button.danger").click();
  await status(`Deleted estimate ${est.number}.`);
  await page.locator("#view-estimates .inv-list-page").waitFor();
  assert.deepEqual((await k.api("GET", "/estimates")).map((e) => e.id), [kept.id, estimateId]);
  await page.click("#view-estimates .inv-filter[data-filter=all]");
  await k.shotBoth("estimates-list");
});

// The Invoices screen as a user drives it (harness.mjs), on accrual books
// with a product and a sales-tax rate made through the API: an invoice is
// drafted with a product line, a negative line and an untaxed line, a line
// moved by keyboard, the totals on screen equal to the books' after the
// save; a refused save keeps what was typed; the invoice is issued, found
// in the Accounts Receivable register through its view's link and back
// through the register's, and voided. A changed rate is offered and taken;
// a tax-exempt customer starts without tax; a customer typed in is made.
// A list of 50,000 invoices draws only the rows in view. Screenshots,
// light and dark, go to test-output/web.
//
//   KESTA_BIN=build/kesta node --test tests/web/invoices.browser.test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startKesta } from "./harness.mjs";

let k, page, acct, rate, tray, blueDoor, invoiceId;

before(async () => {
  k = await startKesta({ viewport: { width: 1360, height: 900 } });
  ({ page } = k);
  await k.createCompany("Harbor Bakery", { template: "small_biz" });
  await k.api("PUT", "/settings/basis", { bookkeeping: "accrual" });
  acct = await k.accountIds();
  rate = await k.api("POST", "/tax-rates", { name: "City sales tax", rate_e4: 82500, is_default: true });
  tray = await k.api("POST", "/products", { name: "Catering tray", description: "Catering tray, serves 12",
    unit_price_e4: 123456, income_account_id: acct["Sales Revenue"], taxable: true });
  blueDoor = await k.api("POST", "/names", { name: "Blue Door Cafe", type: "customer", address1: "12 Main St",
    city: "Portland", state: "OR", zip: "97201" });
  await k.api("POST", "/names", { name: "Aardvark Supplies", type: "vendor" });
  // The page reads the books' basis when it loads.
  await page.reload();
  await page.locator("#main .view").first().waitFor();
});

after(async () => {
  if (k) await k.stop();
});

const editor = () => page.locator("#inv-editor");
const line = (i) => page.locator("#inv-lines tbody tr.inv-line").nth(i);
const text = (sel) => page.locator(sel).textContent();
const status = (t) => k.expectStatus(t);
// Cents as the screen shows them, "-$1,234.56".
const money = (c) => (c < 0 ? "-" : "") + "$" + String(Math.floor(Math.abs(c) / 100)).replace(/\B(?=(\d{3})+(?!\d))/g, ",") +
  "." + String(Math.abs(c) % 100).padStart(2, "0");

test("draft: product, negative and untaxed lines, moved by keyboard; totals equal the books'", async () => {
  await k.openView("invoices");
  await page.locator("#view-invoices .empty-row").waitFor();
  await page.locator("#view-invoices .windowed-scroll").focus();
  await page.keyboard.press("n");
  await editor().waitFor();
  await page.waitForFunction(() => document.querySelector("input[name=number]").value === "1000");

  // Customers come first; picking one fills the bill-to and the company's rate.
  await page.locator("#inv-editor .inv-customer input").click();
  const groups = await page.locator(".picker-list:not([hidden]) .picker-group").allTextContents();
  assert.deepEqual(groups.slice(0, 2), ["Customers", "Other payees"]);
  await k.pick(page.locator("#inv-editor .inv-customer input"), "blue", "Blue Door Cafe");
  assert.equal(await page.locator("textarea[name=bill_to]").inputValue(), "Blue Door Cafe\n12 Main St\nPortland, OR 97201");
  assert.equal(await page.locator("#inv-tax-rate").inputValue(), String(rate.id));

  // Terms set the due date from the invoice date.
  await page.fill("input[name=issue_date]", "2025-03-10");
  await page.fill("input[name=terms]", "Net 30");
  assert.equal(await page.locator("input[name=due_date]").inputValue(), "2025-04-09");
  await page.fill("input[name=po_number]", "PO-77");

  // A product fills its line; 2.5 at 12.3456 is 30.864 → $30.86.
  await k.pick(line(0).locator("input[name=product]"), "tray", "Catering tray");
  assert.equal(await line(0).locator("input[name=description]").inputValue(), "Catering tray, serves 12");
  assert.equal(await line(0).locator("input[name=unit_price]").inputValue(), "12.3456");
  assert.equal(await line(0).locator("input[name=account]").inputValue(), "Sales Revenue");
  assert.equal(await line(0).locator("input[name=taxable]").isChecked(), true);
  await line(0).locator("input[name=quantity]").fill("2.5");
  assert.equal(await line(0).locator(".inv-amount").textContent(), "$30.86");

  // A discount at -5.005: half a cent rounds away from zero.
  await page.click("#inv-add-line");
  await line(1).locator("input[name=description]").fill("Loyalty discount");
  await k.pick(line(1).locator("input[name=account]"), "sales", "Sales Revenue");
  await line(1).locator("input[name=unit_price]").fill("-5.005");
  assert.equal(await line(1).locator(".inv-amount").textContent(), "-$5.01");

  // Delivery, not taxed.
  await page.click("#inv-add-line");
  await line(2).locator("input[name=description]").fill("Delivery");
  await k.pick(line(2).locator("input[name=account]"), "sales", "Sales Revenue");
  await line(2).locator("input[name=unit_price]").fill("15");
  await line(2).locator("input[name=taxable]").uncheck();

  // 3086 − 501 + 1500 = 4085; tax 8.25 % of 2585 = 213.26 → 213; total 4298.
  assert.deepEqual([await text("#inv-subtotal"), await text("#inv-tax"), await text("#inv-total")], ["$40.85", "$2.13", "$42.98"]);

  // Alt+Up moves the delivery line above the discount, focus staying in it.
  await line(2).locator("input[name=description]").focus();
  await page.keyboard.press("Alt+ArrowUp");
  const descriptions = () => page.locator("#inv-lines tbody input[name=description]").evaluateAll((l) => l.map((x) => x.value));
  assert.deepEqual(await descriptions(), ["Catering tray, serves 12", "Delivery", "Loyalty discount"]);
  assert.equal(await page.evaluate(() => document.activeElement.value), "Delivery");
  await page.keyboard.press("Alt+ArrowDown");
  await page.keyboard.press("Alt+ArrowUp");
  assert.deepEqual(await descriptions(), ["Catering tray, serves 12", "Delivery", "Loyalty discount"]);
  // Also from a picker, whose own list stays shut.
  await line(0).locator("input[name=account]").focus();
  await page.keyboard.press("Alt+ArrowDown");
  assert.deepEqual(await descriptions(), ["Delivery", "Catering tray, serves 12", "Loyalty discount"]);
  assert.equal(await page.locator(".picker-list:not([hidden])").count(), 0);
  await page.keyboard.press("Alt+ArrowUp");
  assert.deepEqual(await descriptions(), ["Catering tray, serves 12", "Delivery", "Loyalty discount"]);
  assert.deepEqual(await page.locator("#inv-lines .inv-c-num").allTextContents(), ["#", "1", "2", "3"]);
  await page.fill("textarea[name=memo]", "Spring menu tasting");
  await k.shotInPlace("invoices-editor");

  // Refused by the books: the Part's text, nothing written, everything kept.
  await page.evaluate(() => document.querySelector("input[name=number]").removeAttribute("maxlength"));
  await page.fill("input[name=number]", "N".repeat(65));
  await page.click("#inv-save");
  await status("invoice numbers must be 64 characters or fewer");
  assert.equal(await text("#inv-error"), "invoice numbers must be 64 characters or fewer");
  assert.deepEqual(await k.api("GET", "/invoices"), []);
  assert.deepEqual(await descriptions(), ["Catering tray, serves 12", "Delivery", "Loyalty discount"]);
  assert.equal(await text("#inv-total"), "$42.98");
  // A line with words but no account would vanish on the books: refused here.
  await page.fill("input[name=number]", "1000");
  await page.click("#inv-add-line");
  await line(3).locator("input[name=description]").fill("Forgot the account");
  await page.click("#inv-save");
  await status("Line 4: choose an income account.");
  assert.deepEqual(await k.api("GET", "/invoices"), []);
  await line(3).locator("button[aria-label='Remove line']").click();

  const shown = { subtotal: await text("#inv-subtotal"), tax: await text("#inv-tax"), total: await text("#inv-total") };
  await page.click("#inv-save");
  await status("Saved draft invoice 1000.");
  await page.locator("#inv-view").waitFor();
  const list = await k.api("GET", "/invoices");
  assert.equal(list.length, 1);
  invoiceId = list[0].id;
  const inv = await k.api("GET", `/invoices/${invoiceId}`);
  assert.deepEqual({ subtotal: money(inv.subtotal_cents), tax: money(inv.tax_cents), total: money(inv.total_cents) }, shown);
  assert.deepEqual([inv.subtotal_cents, inv.taxable_subtotal_cents, inv.tax_cents, inv.total_cents], [4085, 2585, 213, 4298]);
  assert.deepEqual(inv.lines.map((l) => [l.description, l.quantity_e4, l.unit_price_e4, l.amount_cents, l.taxable, l.product_id]),
    [["Catering tray, serves 12", 25000, 123456, 3086, true, tray.id], ["Delivery", 10000, 150000, 1500, false, null],
     ["Loyalty discount", 10000, -50050, -501, true, null]]);
  assert.deepEqual([inv.name_id, inv.issue_date, inv.due_date, inv.terms, inv.po_number, inv.memo, inv.tax_rate_id, inv.status],
    [blueDoor.id, 20250310, 20250409, "Net 30", "PO-77", "Spring menu tasting", rate.id, "draft"]);
  // The view shows what the books hold.
  assert.deepEqual([await text("#inv-view-subtotal"), await text("#inv-view-tax"), await text("#inv-view-total")], ["$40.85", "$2.13", "$42.98"]);
  assert.match(await text("#inv-posting"), /A draft is not on the books/);
  await k.shotInPlace("invoices-draft-view");
});

test("issue, find the posting in the A/R register and come back, void", async () => {
  await page.click("#inv-issue");
  await status("Issued invoice 1000.");
  await page.locator("#inv-open-posting").waitFor();
  const inv = await k.api("GET", `/invoices/${invoiceId}`);
  assert.equal(inv.status, "sent");
  assert.ok(inv.post_tx_id > 0);
  assert.equal(await text("#view-invoices .inv-title-pill"), "Overdue");
  await k.shotInPlace("invoices-issued-view");

  // The view's link opens the posting in the Accounts Receivable register.
  await page.click("#inv-open-posting");
  await page.locator("#view-register").waitFor();
  const ar = (await k.api("GET", "/accounts")).find((a) => a.system_role === "ar");
  const row = page.locator(`#view-register tbody tr[data-id="${inv.post_tx_id}"]`);
  await row.waitFor();
  assert.match(await row.textContent(), /Blue Door Cafe.*Spring menu tasting.*\$42\.98/);
  const posting = await k.api("GET", `/transactions/${inv.post_tx_id}`);
  assert.deepEqual(posting.splits.filter((s) => s.account_id === ar.id).map((s) => s.amount_cents), [4298]);
  assert.equal(posting.posted_document_id, invoiceId);
  await k.shot("invoices-ar-register");

  // And the register's link leads back to the invoice; so does E on the row.
  await row.locator(".doc-link").click();
  await page.locator("#view-invoices #inv-view").waitFor();
  assert.equal(await text("#view-invoices .inv-page h1"), "Invoice 1000");
  await page.evaluate(([account, transaction]) => window.setView("register", { account, transaction }), [ar.id, inv.post_tx_id]);
  await row.waitFor();
  await row.locator("td").first().click();  // not the middle, where the link to the invoice is
  await page.keyboard.press("e");
  await page.locator("#view-invoices #inv-view").waitFor();
  assert.equal(await text("#view-invoices .inv-page h1"), "Invoice 1000");

  // Void: the posting leaves the books.
  await page.click("#inv-view-void");
  await page.locator("dialog[open] button.danger").click();
  await status("Voided invoice 1000.");
  await page.locator("#view-invoices .inv-title-pill .inv-status-void").waitFor();
  const voided = await k.api("GET", `/invoices/${invoiceId}`);
  assert.deepEqual([voided.status, voided.post_tx_id], ["void", 0]);
  const gone = await k.call("GET", `/transactions/${inv.post_tx_id}`);
  assert.ok(gone.status === 404 || gone.body.deleted_at > 0, JSON.stringify(gone));
  const arRows = await k.api("GET", `/transactions?account_id=${ar.id}&limit=100`);
  assert.ok(!(arRows.items || arRows).some((t) => t.id === inv.post_tx_id));

  // Back on the list, the filters sort it out.
  await page.click("#inv-back");
  await page.locator("#view-invoices .windowed-scroll").waitFor();
  const rows = () => page.locator("#view-invoices tbody tr.data-row");
  await page.click(".inv-filter[data-filter=void]");
  assert.equal(await rows().count(), 1);
  assert.match(await rows().first().textContent(), /^1000Blue Door Cafe03\/10\/202504\/09\/2025\$42\.98Void$/);
  await page.click(".inv-filter[data-filter=open]");
  assert.equal(await rows().count(), 0);
  await page.click(".inv-filter[data-filter=all]");
  assert.deepEqual(k.pageErrors, []);
});

test("a changed rate is offered and taken; tax-exempt and typed-in customers", async () => {
  const made = await k.api("POST", "/invoices", { name_id: blueDoor.id, issue_date: 20250401, tax_rate_id: rate.id,
    lines: [{ account_id: acct["Sales Revenue"], quantity_e4: 10000, unit_price_e4: 1000000, taxable: true }] });
  await k.api("PUT", `/tax-rates/${rate.id}`, { name: "City sales tax", rate_e4: 90000 });
  await page.evaluate((id) => window.setView("invoices", { edit: id }), made.id);
  await editor().waitFor();
  // The invoice keeps the rate it was made with until the current one is taken.
  const rateShown = () => page.locator("#inv-tax-rate").evaluate((s) => s.selectedOptions[0].textContent);
  assert.equal(await text("#inv-tax"), "$8.25");
  assert.equal(await rateShown(), "City sales tax (8.25%)");
  await page.locator("#inv-use-current").waitFor();
  assert.match(await text("#inv-rate-note"), /8\.25%.*now City sales tax at 9%/);
  await k.shotInPlace("invoices-rate-changed");
  await page.click("#inv-use-current");
  assert.equal(await text("#inv-tax"), "$9.00");
  assert.equal(await rateShown(), "City sales tax (9%)");
  assert.equal(await text("#inv-total"), "$109.00");
  assert.equal(await page.locator("#inv-use-current").isVisible(), false);
  await page.click("#inv-save");
  await status(`Saved invoice ${made.number}.`);
  const saved = await k.api("GET", `/invoices/${made.id}`);
  assert.deepEqual([saved.tax_rate_e4, saved.tax_cents, saved.total_cents], [90000, 900, 10900]);

  // A tax-exempt customer starts without tax; a name typed in becomes a customer.
  await k.api("POST", "/names", { name: "Harbor School District", type: "customer", tax_exempt: true });
  await page.evaluate(() => window.setView("invoices", { new: true }));
  await editor().waitFor();
  await k.pick(page.locator("#inv-editor .inv-customer input"), "harbor sch", "Harbor School District");
  assert.equal(await page.locator("#inv-tax-rate").inputValue(), "");
  const customer = page.locator("#inv-editor .inv-customer input");
  await customer.fill("Gull Point Marina");
  await customer.press("Tab");
  assert.equal(await page.locator("#inv-tax-rate").inputValue(), String(rate.id));
  await line(0).locator("input[name=description]").fill("Dock party platter");
  await k.pick(line(0).locator("input[name=account]"), "sales", "Sales Revenue");
  await line(0).locator("input[name=unit_price]").fill("80");
  await page.click("#inv-save");
  await status("Saved draft invoice");
  const marina = (await k.api("GET", "/names")).find((n) => n.name === "Gull Point Marina");
  assert.equal(marina.type, "customer");
  const drafts = (await k.api("GET", "/invoices")).filter((i) => i.name_id === marina.id);
  assert.deepEqual(drafts.map((i) => [i.total_cents, i.tax_cents]), [[8720, 720]]);
  assert.equal(await page.locator("#inv-view-delete").isVisible(), true);
  await page.click("#inv-view-delete");
  await page.locator("dialog[open] button.danger").click();
  await status("Deleted draft invoice");
  assert.equal((await k.api("GET", "/invoices")).filter((i) => i.name_id === marina.id).length, 0);
  assert.deepEqual(k.pageErrors, []);
});

test("50,000 invoices: only the rows in view are drawn; keys and filters reach all of them", async () => {
  const n = 50000;
  const big = [];
  for (let i = 0; i < n; i++) {
    const paid = i % 5 === 0;
    big.push({ id: n - i, number: String(100000 + n - i), name_id: 1, customer_name: `Customer ${i % 97}`,
      status: i % 7 === 0 ? "draft" : "sent", pay_status: i % 7 === 0 ? "draft" : paid ? "paid" : "open",
      issue_date: 20240101 + (i % 28), due_date: i % 3 === 0 ? 20240201 : 29991231, terms: "", memo: "",
      post_tx_id: 0, subtotal_cents: 1000 + i, tax_rate_id: null, tax_rate_name: "", tax_rate_e4: 0, tax_cents: 0,
      total_cents: 1000 + i, paid_cents: paid ? 1000 + i : 0, remaining_cents: paid ? 0 : 1000 + i,
      last_emailed_at: null, last_emailed_to: "" });
  }
  const body = JSON.stringify(big);
  await page.route(/\/api\/invoices$/, (route) =>
    route.request().method() === "GET" ? route.fulfill({ contentType: "application/json", body }) : route.continue());
  await k.openView("accounts");
  await k.openView("invoices");
  await page.waitForFunction(() => /^50,000 invoices/.test(document.querySelector("#inv-count")?.textContent || ""));
  const drawn = () => page.locator("#view-invoices tbody tr.data-row").count();
  assert.ok((await drawn()) > 10 && (await drawn()) < 80, `drew ${await drawn()} rows`);
  await page.locator("#view-invoices .windowed-scroll").focus();
  await page.keyboard.press("End");
  await page.locator("#view-invoices tbody tr.data-row.selected").waitFor();
  assert.ok((await drawn()) < 80);
  const last = await page.locator("#view-invoices tbody tr.data-row.selected").getAttribute("aria-rowindex");
  assert.equal(last, "50000");
  await page.keyboard.press("Home");
  assert.equal(await page.locator("#view-invoices tbody tr.data-row.selected").getAttribute("aria-rowindex"), "1");
  // Overdue: sent, not paid, due before today.
  await page.click(".inv-filter[data-filter=overdue]");
  const overdue = big.filter((x) => x.status === "sent" && x.pay_status === "open" && x.due_date === 20240201);
  const due = overdue.reduce((sum, x) => sum + x.remaining_cents, 0);
  assert.equal(await text("#inv-count"), `${overdue.length.toLocaleString("en-US")} invoices · ${money(due)} due`);
  assert.ok((await drawn()) < 80);
  await k.shotBoth("invoices-list");
  await page.unroute(/\/api\/invoices$/);
  assert.deepEqual(k.pageErrors, []);
});

// The Customer credits screen as a user drives it (harness.mjs), on
// accrual books: a credit memo written from the Invoices toolbar's link,
// issued, then applied from an open invoice of its customer (the offer
// shows only there), the invoice's balance dropping; what is left of the
// credit refunded from its view, more than that refused first; the uses
// listed and one removed. A deposit in the register kept from its details
// as a customer's credit, which then opens from there. Screenshots, light
// and dark, go to test-output/web.
//
//   KESTA_BIN=build/kesta node --test tests/web/credits.browser.test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startKesta } from "./harness.mjs";

let k, page, acct, checking, acme, birch;

before(async () => {
  k = await startKesta({ viewport: { width: 1360, height: 900 } });
  ({ page } = k);
  await k.createCompany("Harbor Bakery", { template: "small_biz" });
  await k.api("PUT", "/settings/basis", { bookkeeping: "accrual" });
  checking = await k.api("POST", "/accounts", { name: "Checking", type: "asset" });
  acct = await k.accountIds();
  acme = await k.api("POST", "/names", { name: "Acme Catering", type: "customer", address1: "1 Dock Rd" });
  birch = await k.api("POST", "/names", { name: "Birch Hall", type: "customer" });
  await page.reload();
  await page.locator("#main .view").first().waitFor();
});

after(async () => {
  if (k) await k.stop();
});

const text = async (sel) => (await page.locator(sel).textContent()).trim();
const status = (t) => k.expectStatus(t);
const dialog = (id) => page.locator(`dialog[open]#${id}`);
const action = (id, name) => dialog(id).locator(`button[data-action="${name}"]`);
const line = (i) => page.locator("#cred-lines tbody tr.inv-line").nth(i);

async function sentInvoice(customer, number, cents, date) {
  const inv = await k.api("POST", "/invoices", { name_id: customer.id, number, issue_date: date, lines: [
    { account_id: acct["Sales Revenue"], quantity_e4: 10000, unit_price_e4: cents * 100, description: "Catering" }] });
  return k.api("POST", `/invoices/${inv.id}/send`);
}

test("a credit memo issued, applied from an open invoice, the rest refunded, a use removed", async () => {
  const inv = await sentInvoice(acme, "1001", 8000, 20260110);
  await sentInvoice(birch, "1002", 3000, 20260111);

  // Customer credits are reached from the Invoices toolbar.
  await k.openView("invoices");
  await page.click("#inv-credits");
  await page.locator("#view-credits .empty-row", { hasText: "No customer credits yet" }).waitFor();
  await page.locator("#view-credits .windowed-scroll").focus();
  await page.keyboard.press("n");
  await page.locator("#cred-editor").waitFor();
  await page.waitForFunction(() => document.querySelector("#cred-editor input[name=number]").value === "CM-1000");
  await k.pick(page.locator("#cred-editor .inv-customer input"), "acme", "Acme Catering");
  assert.equal(await page.inputValue("#cred-editor textarea[name=bill_to]"), "Acme Catering\n1 Dock Rd");
  await page.fill("#cred-editor input[name=issue_date]", "2026-01-15");
  await line(0).locator("input[name=description]").fill("Returned trays");
  await k.pick(line(0).locator("input[name=account]"), "sales rev", "Sales Revenue");
  await line(0).locator("input[name=unit_price]").fill("50");
  await page.fill("#cred-editor textarea[name=memo]", "Trays sent back");
  assert.equal(await text("#cred-total"), "$50.00");
  await k.shotBoth("credits-editor");
  await page.click("#cred-save-issue");
  await status("Issued credit memo CM-1000.");
  await page.locator("#cred-view").waitFor();
  assert.equal(await text("#view-credits .inv-title-pill"), "Open");
  assert.equal(await text("#cred-view-open"), "$50.00");
  assert.equal(await text("#cred-uses"), "Not used yet.");
  const memo = (await k.api("GET", "/credits"))[0];
  assert.deepEqual([memo.number, memo.status, memo.amount_cents, memo.open_cents], ["CM-1000", "issued", 5000, 5000]);

  // Another customer's open invoice is not offered the credit.
  const birchInv = (await k.api("GET", "/invoices")).find((x) => x.number === "1002");
  await page.evaluate((id) => window.setView("invoices", { invoice: id }), birchInv.id);
  await page.locator("#inv-view").waitFor();
  await page.locator("#inv-pay:not([hidden])").waitFor();
  await page.waitForTimeout(300);
  assert.equal(await page.locator("#inv-apply-credit").isHidden(), true);

  // Acme's invoice is: the dialog starts filled with what the invoice can take.
  await page.evaluate((id) => window.setView("invoices", { invoice: id }), inv.id);
  await page.locator("#view-invoices h1", { hasText: "Invoice 1001" }).waitFor();
  await page.locator("#inv-apply-credit:not([hidden])").waitFor();
  assert.equal(await text("#inv-view-balance"), "$80.00");
  await page.locator("#inv-view").focus();
  await page.keyboard.press("c");
  await dialog("capply-dialog").waitFor();
  const amounts = () => page.locator("#capply-table tbody input[name=apply]").evaluateAll((l) => l.map((x) => x.value));
  assert.deepEqual(await amounts(), ["50.00"]);
  assert.deepEqual(await page.locator("#capply-table tbody .inv-number").allTextContents(), ["Credit memo CM-1000"]);
  // More than the credit holds is stopped here.
  await page.locator("#capply-table tbody input[name=apply]").fill("60");
  await action("capply-dialog", "capply-save").click();
  await dialog("capply-dialog").locator(".dialog-error", { hasText: "Credit memo CM-1000 can take at most $50.00." }).waitFor();
  await page.locator("#capply-table tbody input[name=apply]").fill("30");
  await page.fill("#capply-date", "2026-01-20");
  await k.shotInPlace("credits-apply-from-invoice");
  await action("capply-dialog", "capply-save").click();
  await status("Applied $30.00 of credit to invoice 1001.");
  await page.locator("#inv-view-balance", { hasText: "$50.00" }).waitFor();
  assert.deepEqual(await page.locator("#inv-payments tbody tr td").evaluateAll((tds) => tds.slice(0, 3).map((td) => td.textContent.trim())),
    ["01/20/2026", "Credit memo CM-1000 - Invoice 1001", "$30.00"]);
  assert.equal((await k.api("GET", `/invoices/${inv.id}`)).remaining_cents, 5000);

  // The credit's view: what is left is refunded, at most that.
  await page.evaluate((id) => window.setView("credits", { credit: id }), memo.id);
  await page.locator("#cred-view-open", { hasText: "$20.00" }).waitFor();
  assert.equal(await text("#cred-view-used"), "$30.00");
  await page.locator("#cred-view").focus();
  await page.keyboard.press("f");
  await dialog("crefund-dialog").waitFor();
  assert.equal(await page.inputValue("#crefund-amount"), "20.00");
  assert.equal(await page.inputValue("#crefund-account"), String(checking.id));
  await page.fill("#crefund-amount", "25");
  await action("crefund-dialog", "crefund-save").click();
  await dialog("crefund-dialog").locator(".dialog-error", { hasText: "Only $20.00 of the credit is left to refund." }).waitFor();
  await page.fill("#crefund-amount", "20");
  await page.fill("#crefund-date", "2026-01-25");
  assert.equal(await text("#crefund-outcome"), "Pays back all that is left, $20.00.");
  await k.shotInPlace("credits-refund");
  await action("crefund-dialog", "crefund-save").click();
  await status("Refunded $20.00 of credit memo CM-1000.");
  await page.locator("#cred-view-open", { hasText: "$0.00" }).waitFor();
  assert.equal(await text("#view-credits .inv-title-pill"), "Used");
  assert.deepEqual(await page.locator("#cred-uses tbody tr").evaluateAll((trs) =>
    trs.map((tr) => [...tr.querySelectorAll("td")].slice(0, 3).map((td) => td.textContent.trim()))),
  [["01/20/2026", "Invoice 1001", "$30.00"], ["01/25/2026", "Refund", "$20.00"]]);
  assert.equal(await page.locator("#cred-apply").isHidden(), true);
  await k.shotBoth("credits-view-used");
  const refund = (await k.api("GET", `/credits/${memo.id}`)).uses[1];
  const refundTx = await k.api("GET", `/transactions/${refund.tx_id}`);
  assert.deepEqual(refundTx.splits.map((s) => [s.account_id, s.amount_cents]).find((s) => s[0] === checking.id), [checking.id, -2000]);

  // Removing the use on the invoice makes it due again and the credit open again.
  await page.locator("#cred-uses tbody tr").first().locator("button.danger").click();
  await page.locator("dialog[open] button.danger", { hasText: "Remove" }).click();
  await status("Removed the $30.00 applied to invoice 1001.");
  await page.locator("#cred-view-open", { hasText: "$30.00" }).waitFor();
  assert.equal((await k.api("GET", `/invoices/${inv.id}`)).remaining_cents, 8000);

  // The list: the open filter and what is open in the title.
  await page.click("#cred-back");
  await page.locator("#view-credits tr.data-row").first().waitFor();
  assert.equal(await text("#cred-count"), "1 credit · $30.00 open");
  await k.shotBoth("credits-list");
  assert.deepEqual(k.pageErrors, []);
});

test("a deposit in the register kept as a customer's credit from its details", async () => {
  const dep = await k.api("POST", "/transactions", { date: 20260201, amount_cents: 12000, memo: "Wire from Birch Hall",
    account_id: checking.id, tx_type: "income" });
  await page.evaluate(([a, t]) => window.setView("register", { account: a, transaction: t }), [checking.id, dep.id]);
  const row = page.locator(`#view-register tbody tr[data-id="${dep.id}"]`);
  await row.waitFor();
  for (let i = 0; i < 20; i++) {
    await row.locator("td").nth(1).click();
    await page.waitForTimeout(250);
    if (await row.evaluate((tr) => tr.classList.contains("selected"))) break;
  }
  await page.click("#register-details");
  await dialog("tx-details").waitFor();
  await action("tx-details", "details-keep-credit").click();
  await dialog("ckeep-dialog").waitFor();
  await k.pick(page.locator("#ckeep-customer"), "birch", "Birch Hall");
  await k.shotInPlace("credits-keep");
  await action("ckeep-dialog", "ckeep-save").click();
  await status("Kept $120.00 as Birch Hall's credit.");
  // The details come back with the credit to open instead of the offer.
  await action("tx-details", "details-open-credit").waitFor();
  assert.equal(await action("tx-details", "details-keep-credit").count(), 0);
  const credits = await k.api("GET", `/credits?customer=${birch.id}`);
  assert.deepEqual(credits.map((c) => [c.kind, c.post_tx_id, c.open_cents]), [["overpayment", dep.id, 12000]]);

  await action("tx-details", "details-open-credit").click();
  await page.locator("#view-credits #cred-view").waitFor();
  assert.equal(await text("#view-credits .inv-page h1"), "Customer credit");
  assert.equal(await text("#cred-view-open"), "$120.00");
  // Kept money has no editor and is removed rather than voided.
  assert.equal(await page.locator("#cred-view-edit").isHidden(), true);
  assert.equal(await page.locator("#cred-view-void").isHidden(), true);
  assert.equal(await page.locator("#cred-view-delete").isHidden(), false);
  await k.shotBoth("credits-view-received");
  assert.deepEqual(k.pageErrors, []);
});

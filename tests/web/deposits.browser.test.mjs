// Payments to deposit as a user handles them (harness.mjs): two payments
// held from invoices are ticked on the screen reached from Invoices (the
// running total follows) and deposited together into the bank, after the
// books refused a description that is too long; a bank deposit imported
// from a statement is matched from its Review row to held payments ticked
// until they add up; and both deposits are removed again from their
// transaction details, the made one deleted and the matched one left in
// the register, uncategorized and not reviewed. Screenshots, light and dark, go to test-output/web.
//
//   KESTA_BIN=build/kesta node --test tests/web/deposits.browser.test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startKesta } from "./harness.mjs";

let k, page, acct, checking, blueDoor, harborInn;

before(async () => {
  k = await startKesta({ viewport: { width: 1360, height: 900 } });
  ({ page } = k);
  await k.createCompany("Harbor Bakery", { template: "small_biz" });
  checking = await k.api("POST", "/accounts", { name: "Business Checking", type: "asset" });
  acct = await k.accountIds();
  blueDoor = await k.api("POST", "/names", { name: "Blue Door Cafe", type: "customer" });
  harborInn = await k.api("POST", "/names", { name: "Harbor Inn", type: "customer" });
});

after(async () => {
  if (k) await k.stop();
});

const text = async (sel) => (await page.locator(sel).textContent()).trim();
const dialog = (id) => page.locator(`dialog[open]#${id}`);
const action = (id, name) => dialog(id).locator(`button[data-action="${name}"]`);
const waiting = async () => (await k.api("GET", "/deposits/waiting")).map((p) => p.amount_cents);

// An issued invoice of one line, paid in full and held for a later deposit.
async function heldPayment(customer, cents, date) {
  const inv = await k.api("POST", "/invoices", { name_id: customer.id, issue_date: date,
    lines: [{ account_id: acct["Sales Revenue"], quantity_e4: 10000, unit_price_e4: cents * 100, description: "Catering" }] });
  await k.api("POST", `/invoices/${inv.id}/send`);
  await k.api("POST", `/invoices/${inv.id}/pay`, { hold: true, date });
  const list = await k.api("GET", "/deposits/waiting");
  return list[list.length - 1];
}

// The splits of a transaction as [account name, amount], by split id.
async function splitsOf(txId) {
  const tx = await k.api("GET", `/transactions/${txId}`);
  return tx.splits.slice().sort((a, b) => a.id - b.id).map((s) => [s.account_name, s.amount_cents]);
}

const tick = (txId) => page.locator(`#view-deposits tbody tr[data-key="${txId}"] .dep-tick`);

// The register of `account` with transaction `id` selected, then its details.
async function openDetails(account, id) {
  await page.evaluate(([a, t]) => window.setView("register", { account: a, transaction: t }), [account, id]);
  const row = page.locator(`#view-register tbody tr[data-id="${id}"]`);
  await row.waitFor();
  // The register may load once more after going to the row.
  for (let i = 0; i < 20; i++) {
    await row.locator("td").nth(1).click();
    await page.waitForTimeout(200);
    if (await row.evaluate((tr) => tr.classList.contains("selected"))) break;
  }
  await page.click("#register-details");
  await dialog("tx-details").waitFor();
}

let madeDeposit = 0;
let matchedDeposit = 0;

test("two held payments deposited together from the screen reached from Invoices", async () => {
  const a = await heldPayment(blueDoor, 4000, 20250305);
  const b = await heldPayment(harborInn, 6000, 20250306);
  await k.openView("invoices");
  await page.locator("#inv-deposits-count", { hasText: "2" }).waitFor();
  await page.click("#inv-deposits");
  await page.locator("#view-deposits").waitFor();
  await page.locator(`#view-deposits tbody tr[data-key="${b.tx_id}"]`).waitFor();
  assert.equal(await text("#deposits-count"), "2 payments waiting · $100.00");
  assert.equal(await page.locator("#deposits-make").isDisabled(), true);

  // The running total follows the ticks, by mouse and by Space.
  await tick(a.tx_id).click();
  assert.equal(await text("#deposits-total"), "1 payment ticked$40.00");
  await page.locator(`#view-deposits tbody tr[data-key="${b.tx_id}"] td`).nth(2).click();
  await page.keyboard.press("Space");
  assert.equal(await text("#deposits-total"), "2 payments ticked$100.00");
  await k.shotBoth("deposits-ticked");

  await page.click("#deposits-make");
  await dialog("deposit-dialog").waitFor();
  assert.equal(await page.inputValue("#dep-account"), String(checking.id));
  // A description beyond what the books keep is refused, and said so; what
  // was typed stays.
  await page.locator("#dep-memo").evaluate((input) => { input.value = "x".repeat(2001); });
  await action("deposit-dialog", "deposit-save").click();
  await dialog("deposit-dialog").locator(".dialog-error", { hasText: "memo is too long (at most 2000 characters)" }).waitFor();
  await k.expectStatus("memo is too long (at most 2000 characters)");
  assert.deepEqual(await waiting(), [4000, 6000]);
  await page.fill("#dep-memo", "Friday bank run");
  await k.shotInPlace("deposits-dialog");
  await action("deposit-dialog", "deposit-save").click();
  await k.expectStatus("Deposited $100.00 (2 payments) into Business Checking.");
  await page.locator("#view-deposits .empty-row").waitFor();
  assert.equal(await text("#deposits-count"), "Nothing waiting");
  assert.deepEqual(await waiting(), []);

  const list = await k.api("GET", `/transactions?account_id=${checking.id}&limit=10`);
  const dep = list.find((t) => t.memo === "Friday bank run");
  assert.equal(dep.tx_type, "deposit");
  madeDeposit = dep.id;
  assert.deepEqual(await splitsOf(dep.id), [["Business Checking", 10000], ["Payments to deposit", -10000]]);
});

test("an imported bank deposit matched from its Review row to held payments", async () => {
  const c = await heldPayment(blueDoor, 2500, 20250310);
  const d = await heldPayment(harborInn, 7500, 20250311);
  await heldPayment(harborInn, 1999, 20250312); // not part of it
  await k.api("POST", "/profiles", { name: "Bank", date_col: "Date", amount_col: "Amount", desc_col: "Description" });
  const profile = (await k.api("GET", "/profiles")).find((p) => p.name === "Bank").id;
  await k.api("POST", "/import", { staging_account_id: checking.id, profile_id: profile, filename: "march.csv",
    csv: "Date,Amount,Description\n2025-03-14,100.00,MOBILE DEPOSIT\n2025-03-15,-12.00,SERVICE FEE\n" });

  await k.openView("review");
  const row = page.locator("#view-review .review-row", { hasText: "MOBILE DEPOSIT" });
  await row.waitFor();
  // Money going out has nothing to match.
  assert.equal(await page.locator("#view-review .review-row", { hasText: "SERVICE FEE" }).locator(".dep-match-chip").count(), 0);
  await row.locator(".dep-match-chip").click();
  await dialog("deposit-match-payments").waitFor();
  // The suggestion comes ticked; the difference is shown as ticks change.
  const state = () => text("#dep-match-state");
  assert.equal(await state(), "The chosen payments add up to $100.00.");
  const box = (p) => dialog("deposit-match-payments").locator(`tr[data-tx="${p.tx_id}"] input`);
  assert.equal(await box(c).isChecked(), true);
  assert.equal(await box(d).isChecked(), true);
  await box(c).click();
  assert.equal(await state(), "$25.00 short of $100.00: choose more payments.");
  assert.equal(await action("deposit-match-payments", "deposit-match-save").isDisabled(), true);
  await dialog("deposit-match-payments").locator("tr", { hasText: "$19.99" }).click();
  assert.equal(await state(), "$5.01 short of $100.00: choose more payments.");
  await dialog("deposit-match-payments").locator("tr", { hasText: "$19.99" }).click();
  await box(c).click();
  assert.equal(await state(), "The chosen payments add up to $100.00.");
  await k.shotInPlace("deposits-match-review");
  await action("deposit-match-payments", "deposit-match-save").click();
  await k.expectStatus("Matched “MOBILE DEPOSIT” ($100.00) to held payments");
  await row.waitFor({ state: "detached" });

  const list = await k.api("GET", `/transactions?account_id=${checking.id}&limit=10`);
  const bank = list.find((t) => t.memo === "MOBILE DEPOSIT");
  matchedDeposit = bank.id;
  assert.equal(bank.deposit_payments, 2);
  assert.deepEqual(await splitsOf(bank.id), [["Business Checking", 10000], ["Payments to deposit", -10000]]);
  assert.deepEqual(await waiting(), [1999]);
});

test("held payments matched from the screen to a bank transaction of exactly their total", async () => {
  const e = await heldPayment(blueDoor, 3001, 20250320);
  const near = await k.api("POST", "/transactions", { date: 20250321, amount_cents: 5000, memo: "Counter deposit",
    account_id: checking.id, tx_type: "income" });
  await k.api("POST", "/transactions", { date: 20250321, amount_cents: 5001, memo: "Not this one",
    account_id: checking.id, tx_type: "income" });
  await page.evaluate((id) => window.setView("register", { account: id }),
    (await k.api("GET", "/accounts")).find((a) => a.system_role === "undeposited").id);
  await page.locator("#register-deposits:not([hidden])").waitFor();
  await page.click("#register-deposits");
  await page.locator(`#view-deposits tbody tr[data-key="${e.tx_id}"]`).waitFor();
  await tick(e.tx_id).click();
  await page.locator("#view-deposits tbody tr", { hasText: "$19.99" }).locator(".dep-tick").click();
  assert.equal(await text("#deposits-total"), "2 payments ticked$50.00");
  await page.click("#deposits-match");
  await dialog("deposit-match-dialog").waitFor();
  const memos = await dialog("deposit-match-dialog").locator("tbody tr").allTextContents();
  assert.equal(memos.length, 1);
  assert.match(memos[0], /Counter deposit/);
  await k.shotInPlace("deposits-match-register");
  await action("deposit-match-dialog", "deposit-match-save").click();
  await k.expectStatus("Matched 2 payments to the bank deposit of $50.00.");
  await page.locator("#view-deposits .empty-row").waitFor();
  assert.deepEqual(await splitsOf(near.id), [["Business Checking", 5000], ["Payments to deposit", -5000]]);
});

test("deposits removed from their details: the made one deleted, the matched one left unreviewed", async () => {
  await openDetails(checking.id, madeDeposit);
  const payments = dialog("tx-details").locator("#details-deposit-payments tbody tr");
  assert.equal(await payments.count(), 2);
  assert.match(await payments.nth(0).textContent(), /Blue Door Cafe.*\$40\.00/);
  await k.shotInPlace("deposits-details");
  await action("tx-details", "details-remove-deposit").click();
  const confirm = page.locator("dialog[open]", { hasText: "The deposit transaction is deleted" });
  await confirm.waitFor();
  await confirm.locator("button", { hasText: "Remove deposit" }).click();
  await k.expectStatus("Deposit removed; its payments wait in Payments to deposit again.");
  await dialog("tx-details").waitFor({ state: "detached" });
  assert.equal((await k.call("GET", `/transactions/${madeDeposit}`)).body.deleted_at > 0, true);
  assert.deepEqual(await waiting(), [4000, 6000]);

  await openDetails(checking.id, matchedDeposit);
  await action("tx-details", "details-remove-deposit").click();
  const back = page.locator("dialog[open]", { hasText: "marked not reviewed" });
  await back.waitFor();
  await back.locator("button", { hasText: "Remove deposit" }).click();
  await k.expectStatus("Deposit removed");
  assert.deepEqual(await waiting(), [4000, 6000, 2500, 7500]);
  const tx = await k.api("GET", `/transactions/${matchedDeposit}`);
  assert.equal(tx.reviewed_at, null);
  assert.deepEqual(await splitsOf(matchedDeposit), [["Business Checking", 10000], ["Uncategorized Income", -10000]]);
  // Now it is no deposit, its details offer no removal.
  await dialog("tx-details").waitFor({ state: "detached" });
  await openDetails(checking.id, matchedDeposit);
  assert.equal(await action("tx-details", "details-remove-deposit").count(), 0);
  assert.equal(await dialog("tx-details").locator("#details-deposit").count(), 0);
  await page.keyboard.press("Escape");
});

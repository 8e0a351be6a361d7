// Money received against invoices as a user handles it (harness.mjs), on
// accrual books set before any document exists: a payment recorded in two
// parts from the invoice view until nothing is due (the second with extra
// kept as credit), one removed again, a refusal shown in the dialog with
// what was typed kept; a deposit entered in the register applied from its
// details to two invoices, and another applied from an invoice's view; and
// an income account's register on the cash basis counting only what was
// paid. Screenshots, light and dark, go to test-output/web.
//
//   KESTA_BIN=build/kesta node --test tests/web/payments.browser.test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startKesta } from "./harness.mjs";

let k, page, acct, checking, blueDoor, harborInn;

before(async () => {
  k = await startKesta({ viewport: { width: 1360, height: 900 } });
  ({ page } = k);
  await k.createCompany("Harbor Bakery", { template: "small_biz" });
  await k.api("PUT", "/settings/basis", { bookkeeping: "accrual" });
  checking = await k.api("POST", "/accounts", { name: "Business Checking", type: "asset" });
  acct = await k.accountIds();
  blueDoor = await k.api("POST", "/names", { name: "Blue Door Cafe", type: "customer" });
  harborInn = await k.api("POST", "/names", { name: "Harbor Inn", type: "customer" });
  // The page reads the books' basis when it loads.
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

// An issued invoice of one line on `account`.
async function issued(customer, cents, date, account = acct["Sales Revenue"]) {
  const inv = await k.api("POST", "/invoices", { name_id: customer.id, issue_date: date,
    lines: [{ account_id: account, quantity_e4: 10000, unit_price_e4: cents * 100, description: "Catering" }] });
  return k.api("POST", `/invoices/${inv.id}/send`);
}

async function showInvoice(id) {
  await page.evaluate((invoice) => window.setView("invoices", { invoice }), id);
  await page.locator("#view-invoices #inv-view").waitFor();
}

// The splits of a transaction as [account name, amount], by split id.
async function splitsOf(txId) {
  const tx = await k.api("GET", `/transactions/${txId}`);
  return tx.splits.slice().sort((a, b) => a.id - b.id).map((s) => [s.account_name, s.amount_cents]);
}

test("pay part, then the rest with extra kept as credit; remove a payment; open one in the register", async () => {
  const inv = await issued(blueDoor, 12000, 20250305);
  await showInvoice(inv.id);
  assert.equal(await text("#inv-view-balance"), "$120.00");

  // P opens the dialog with the balance due; the dialog says what will happen.
  await page.keyboard.press("p");
  await dialog("pay-dialog").waitFor();
  assert.equal(await page.inputValue("#pay-amount"), "120.00");
  assert.equal(await text("#pay-outcome"), "Records $120.00 and pays the invoice in full.");
  await page.fill("#pay-date", "2025-03-20");
  await page.fill("#pay-amount", "50");
  assert.equal(await text("#pay-outcome"), "Records $50.00; $70.00 stays due.");
  assert.equal(await page.locator("#pay-credit-extra").isVisible(), false);
  await page.selectOption("#pay-account", String(checking.id));
  await k.shotInPlace("payments-pay-part");
  await page.keyboard.press("Enter");
  await status("Recorded a payment of $50.00 on invoice");
  await page.locator("#inv-view-balance", { hasText: "$70.00" }).waitFor();
  let books = await k.api("GET", `/invoices/${inv.id}`);
  assert.deepEqual([books.paid_cents, books.remaining_cents, books.payments.length], [5000, 7000, 1]);
  const first = books.payments[0];
  assert.equal(first.date, 20250320);
  assert.deepEqual(await splitsOf(first.tx_id), [["Business Checking", 5000], ["Accounts Receivable", -5000]]);

  // More than is due: the extra is kept as credit only when asked.
  await page.click("#inv-pay");
  await dialog("pay-dialog").waitFor();
  assert.equal(await page.inputValue("#pay-amount"), "70.00");
  // The account chosen last is offered again.
  assert.equal(await page.inputValue("#pay-account"), String(checking.id));
  await page.fill("#pay-date", "2025-03-25");
  await page.fill("#pay-amount", "100");
  await page.locator("#pay-amount").blur();
  assert.equal(await page.locator("#pay-credit-extra").isVisible(), true);
  assert.equal(await text("#pay-dialog .pay-check span"), "Keep the extra $30.00 as the customer's credit");
  assert.equal(await text("#pay-outcome"), "Only the balance due, $70.00, is recorded; the extra $30.00 is not recorded anywhere.");
  await page.check("#pay-credit-extra");
  assert.equal(await text("#pay-outcome"),
    "Records $100.00 received: $70.00 pays the invoice in full and the extra $30.00 is kept as Blue Door Cafe's credit.");
  await k.shotInPlace("payments-pay-extra");
  await action("pay-dialog", "pay-save").click();
  await status("Recorded a payment of $70.00 on invoice");
  await page.locator("#inv-view-balance", { hasText: "$0.00" }).waitFor();
  assert.equal(await text("#view-invoices .inv-title-pill"), "Paid");
  assert.equal(await page.locator("#inv-pay").isVisible(), false);
  books = await k.api("GET", `/invoices/${inv.id}`);
  assert.deepEqual([books.paid_cents, books.remaining_cents, books.pay_status], [12000, 0, "paid"]);
  const second = books.payments.find((p) => p.id !== first.id);
  // Staging +100.00, A/R −70.00, the customer's credit −30.00.
  const parts = await splitsOf(second.tx_id);
  assert.deepEqual(parts.map((p) => p[1]), [10000, -7000, -3000]);
  assert.deepEqual([parts[0][0], parts[1][0]], ["Business Checking", "Accounts Receivable"]);
  // The payments list: date, transaction, amount, newest first.
  assert.deepEqual(await page.locator("#inv-payments tbody tr").evaluateAll((trs) =>
    trs.map((tr) => [...tr.children].slice(0, 3).map((td) => td.textContent.trim()))),
    [["03/25/2025", second.memo, "$70.00"], ["03/20/2025", first.memo, "$50.00"]]);
  await k.shotBoth("payments-paid-invoice");

  // Removing the first payment: asked first, its transaction leaves the books.
  await page.locator(`#inv-payments tr[data-payment="${first.id}"] .inv-pay-tools button`).click();
  await dialog("unpay-dialog").waitFor();
  assert.match(await text("#unpay-dialog .dialog-message"), /deleted from the books/);
  await k.shotInPlace("payments-remove");
  await action("unpay-dialog", "unpay-confirm").click();
  await status("Removed the payment of $50.00 from invoice");
  await page.locator("#inv-view-balance", { hasText: "$50.00" }).waitFor();
  const gone = await k.call("GET", `/transactions/${first.tx_id}`);
  assert.ok(gone.status === 404 || gone.body.deleted_at > 0, JSON.stringify(gone));
  books = await k.api("GET", `/invoices/${inv.id}`);
  assert.deepEqual([books.paid_cents, books.remaining_cents, books.payments.map((p) => p.id)], [7000, 5000, [second.id]]);

  // The payment's transaction opens in the register of the account it went to.
  await page.locator(`#inv-payments tr[data-payment="${second.id}"] .inv-pay-tx button`).click();
  await page.locator(`#view-register tbody tr[data-id="${second.tx_id}"].selected`).waitFor();
  await page.locator("#register-subtitle", { hasText: /^Business Checking/ }).waitFor();
  assert.deepEqual(k.pageErrors, []);
});

test("a refusal of the books shows in the dialog and keeps what was typed", async () => {
  const inv = await issued(blueDoor, 4000, 20250306);
  await showInvoice(inv.id);
  await page.click("#inv-pay");
  await dialog("pay-dialog").waitFor();
  await page.fill("#pay-amount", "25");
  // Held for a later deposit: the dialog says where the money waits.
  assert.equal(await page.locator("#pay-hold-note").isVisible(), false);
  await page.selectOption("#pay-account", "hold");
  assert.equal(await page.locator("#pay-hold-note").isVisible(), true);
  await page.selectOption("#pay-account", String(checking.id));
  // Voided meanwhile (another window, say): the books refuse the payment.
  await k.api("POST", `/invoices/${inv.id}/void`);
  await action("pay-dialog", "pay-save").click();
  await dialog("pay-dialog").locator(".dialog-error", { hasText: "only an issued invoice can take a payment" }).waitFor();
  assert.equal(await page.inputValue("#pay-amount"), "25.00");
  assert.equal(await page.inputValue("#pay-account"), String(checking.id));
  await k.shotInPlace("payments-refused");
  await page.keyboard.press("Escape");
  await dialog("pay-dialog").waitFor({ state: "detached" });
  assert.deepEqual((await k.api("GET", `/invoices/${inv.id}`)).payments, []);
  assert.deepEqual(k.pageErrors, []);
});

test("a deposit in the register applied from its details to two invoices, another from an invoice", async () => {
  const older = await issued(harborInn, 10000, 20250201);
  const newer = await issued(harborInn, 25000, 20250301);
  const deposit = await k.api("POST", "/transactions", { date: 20250315, amount_cents: 30000, memo: "Mobile deposit",
    account_id: checking.id, tx_type: "income", name_id: harborInn.id });
  const depositId = deposit.id;

  await page.evaluate(([account, transaction]) => window.setView("register", { account, transaction }), [checking.id, depositId]);
  // A register already open loads once more after going to the row (see
  // the report), so the row is clicked until its selection holds.
  const row = page.locator(`#view-register tbody tr[data-id="${depositId}"]`);
  await row.waitFor();
  for (let i = 0; i < 20; i++) {
    await row.locator("td").nth(1).click();
    await page.waitForTimeout(250);
    if (await row.evaluate((tr) => tr.classList.contains("selected"))) break;
  }
  await page.click("#register-details");
  await dialog("tx-details").waitFor();
  assert.match(await text("#tx-details .tx-facts"), /Mobile deposit/);
  await action("tx-details", "details-apply").click();
  await dialog("apply-dialog").waitFor();
  // The customer's open invoices, oldest first, filled up to the deposit.
  assert.equal(await page.inputValue("#apply-customer"), String(harborInn.id));
  const amounts = () => page.locator("#apply-table tbody input[name=apply]").evaluateAll((l) => l.map((x) => x.value));
  const numbers = await page.locator("#apply-table tbody .inv-number").allTextContents();
  assert.deepEqual(numbers, [older.number, newer.number]);
  assert.deepEqual(await amounts(), ["100.00", "200.00"]);
  assert.match(await text("#apply-summary"), /^Applying \$300\.00 of \$300\.00\./);
  // Too much on one invoice is stopped here, not clamped by the books unseen.
  await page.locator("#apply-table tbody input[name=apply]").nth(0).fill("120");
  await action("apply-dialog", "apply-save").click();
  await dialog("apply-dialog").locator(".dialog-error", { hasText: `Invoice ${older.number} can take at most $100.00.` }).waitFor();
  await page.click("#apply-fill");
  assert.deepEqual(await amounts(), ["100.00", "200.00"]);
  await k.shotInPlace("payments-apply-deposit");
  await action("apply-dialog", "apply-save").click();
  await status(`Applied $300.00 to invoices ${older.number}, ${newer.number}.`);

  // The details come back with what the deposit pays, each a link.
  await dialog("tx-details").locator("#details-applications").waitFor();
  const applied = await k.api("GET", `/invoices/tx-applications?tx_id=${depositId}`);
  assert.deepEqual(applied.map((a) => [a.invoice_id, a.amount_cents, a.remaining_cents]),
    [[older.id, 10000, 0], [newer.id, 20000, 5000]]);
  assert.deepEqual(await dialog("tx-details").locator("#details-applications tbody tr td:first-child").allTextContents(),
    [older.number, newer.number]);
  await k.shotInPlace("payments-deposit-details");
  await dialog("tx-details").locator("#details-applications button", { hasText: newer.number }).click();
  await page.locator("#view-invoices #inv-view").waitFor();
  assert.equal(await text("#view-invoices .inv-page h1"), `Invoice ${newer.number}`);
  assert.equal(await text("#inv-view-balance"), "$50.00");

  // Another deposit, without a payee, applied from the invoice itself.
  const small = await k.api("POST", "/transactions", { date: 20250320, amount_cents: 8000, memo: "Cash at counter",
    account_id: checking.id, tx_type: "income" });
  await page.click("#inv-apply-deposit");
  await dialog("apply-deposit-dialog").waitFor();
  // Harbor Inn has no unapplied deposit, so every deposit is offered.
  const depRow = page.locator(`#dep-table tr.dep-row[data-id="${small.id}"]`);
  await depRow.waitFor();
  assert.equal(await page.locator("#dep-mine").isChecked(), false);
  assert.match(await depRow.textContent(), /03\/20\/2025.*Cash at counter.*\$80\.00/);
  await depRow.click();
  await page.locator("#dep-amount").waitFor({ state: "visible" });
  assert.equal(await page.inputValue("#dep-amount"), "50.00");
  assert.match(await text("#dep-outcome"), /^Applies \$50\.00 to invoice \d+, paying it in full\. The rest, \$30\.00, stays in the register/);
  await k.shotInPlace("payments-apply-from-invoice");
  await action("apply-deposit-dialog", "dep-apply").click();
  await status(`to invoice ${newer.number}.`);
  await page.locator("#inv-view-balance", { hasText: "$0.00" }).waitFor();
  const paid = await k.api("GET", `/invoices/${newer.id}`);
  assert.deepEqual([paid.remaining_cents, paid.payments.length], [0, 2]);
  assert.deepEqual((await k.api("GET", `/invoices/tx-applications?tx_id=${small.id}`)).map((a) => [a.invoice_id, a.amount_cents]),
    [[newer.id, 5000]]);
  assert.deepEqual(k.pageErrors, []);
});

test("the cash basis of an income account's register counts only what was paid", async () => {
  const catering = await k.api("POST", "/accounts", { name: "Catering Income", type: "income" });
  const inv = await issued(blueDoor, 8000, 20250401, catering.id);
  await k.api("POST", `/invoices/${inv.id}/pay`, { account_id: checking.id, date: 20250410, amount_cents: 3000 });
  // A sale paid on the spot, later in the month.
  await k.api("POST", "/transactions", { date: 20250420, amount_cents: 5000, account_id: checking.id,
    category_account_id: catering.id, memo: "Market stall" });

  await page.evaluate((account) => window.setView("register", { account }), catering.id);
  await page.locator("#register-subtitle", { hasText: /^Catering Income/ }).waitFor();
  const rowsNow = () => page.locator("#view-register tbody tr[data-id]").evaluateAll((trs) =>
    trs.map((tr) => [tr.children[1].textContent.trim(), tr.children[8].textContent.trim().replace("-", "")]));
  await page.locator("#view-register tbody tr[data-id]").nth(1).waitFor();
  // Accrual (newest first): the invoice's posting counts the whole sale.
  assert.deepEqual(await rowsNow(), [["04/20/2025", "$130.00"], ["04/01/2025", "$80.00"]]);
  await page.click("#register-filters-toggle");
  await page.locator("#filter-basis").selectOption("cash");
  // Cash: the same rows, but only the 30.00 paid on 04/10 counts before the stall's sale.
  await page.waitForFunction(() => [...document.querySelectorAll("#view-register tbody tr[data-id]")]
    .some((tr) => /80\.00/.test(tr.children[8].textContent) && /04\/20/.test(tr.children[1].textContent)));
  assert.deepEqual(await rowsNow(), [["04/20/2025", "$80.00"], ["04/01/2025", "$0.00"]]);
  await k.shotBoth("payments-cash-basis-register");
  assert.deepEqual(k.pageErrors, []);
});

// The Bills screen as a user drives it (harness.mjs), on accrual books: a
// two-line bill entered for a vendor typed in (made on saving), posted,
// paid in part, what remains on the bill and the payment in Checking's
// register, which leads back to the bill; two bills paid at once from one
// account while one of them was voided elsewhere (its refusal shown beside
// it, the other paid); a withdrawal in the register applied from its
// details to its vendor's bills, oldest first. Screenshots, light and dark,
// go to test-output/web.
//
//   KESTA_BIN=build/kesta node --test tests/web/bills.browser.test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startKesta } from "./harness.mjs";

let k, page, acct, checking, dairy;

before(async () => {
  k = await startKesta({ viewport: { width: 1360, height: 900 } });
  ({ page } = k);
  await k.createCompany("Harbor Bakery", { template: "small_biz" });
  await k.api("PUT", "/settings/basis", { bookkeeping: "accrual" });
  checking = await k.api("POST", "/accounts", { name: "Checking", type: "asset" });
  acct = await k.accountIds();
  dairy = await k.api("POST", "/names", { name: "Harbor Dairy", type: "vendor" });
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
const line = (i) => page.locator("#bill-lines tbody tr.inv-line").nth(i);

// A posted bill of one line on Cost of Goods Sold.
async function postedBill(vendor, ref, cents, date, due = 0) {
  const b = await k.api("POST", "/bills", { name_id: vendor.id, ref, bill_date: date, due_date: due,
    lines: [{ account_id: acct["Cost of Goods Sold"], quantity_e4: 10000, unit_price_e4: cents * 100, description: "Milk" }] });
  return k.api("POST", `/bills/${b.id}/post`);
}

// Goes to a transaction in the register and opens its details. A register
// already open loads once more after going to the row, so the row is
// clicked until its selection holds.
async function openDetails(account, transaction) {
  await page.evaluate(([a, t]) => window.setView("register", { account: a, transaction: t }), [account, transaction]);
  const row = page.locator(`#view-register tbody tr[data-id="${transaction}"]`);
  await row.waitFor();
  for (let i = 0; i < 20; i++) {
    await row.locator("td").nth(1).click();
    await page.waitForTimeout(250);
    if (await row.evaluate((tr) => tr.classList.contains("selected"))) break;
  }
  await page.click("#register-details");
  await dialog("tx-details").waitFor();
}

test("a two-line bill entered, posted, paid in part; the payment in Checking's register leads back", async () => {
  await k.openView("bills");
  await page.locator("#view-bills .empty-row", { hasText: "No bills yet" }).waitFor();
  await page.locator("#view-bills .windowed-scroll").focus();
  await page.keyboard.press("n");
  await page.locator("#bill-editor").waitFor();

  // Vendors come first; a name typed in becomes a new vendor on saving.
  await page.locator("#bill-editor .bill-vendor input").click();
  assert.deepEqual((await page.locator(".picker-list:not([hidden]) .picker-group").allTextContents()).slice(0, 1), ["Vendors"]);
  await page.locator("#bill-editor .bill-vendor input").fill("Acme Flour Mill");
  await page.keyboard.press("Tab");
  await page.fill("input[name=ref]", "4417");
  await page.fill("input[name=bill_date]", "2025-05-01");
  await page.fill("input[name=terms]", "Net 30");
  assert.equal(await page.locator("input[name=due_date]").inputValue(), "2025-05-31");

  // 2.5 at 12.3456 is 30.864 → $30.86, as the books round it.
  await line(0).locator("input[name=description]").fill("Bread flour");
  await k.pick(line(0).locator("input[name=account]"), "cost", "Cost of Goods Sold");
  await line(0).locator("input[name=quantity]").fill("2.5");
  await line(0).locator("input[name=unit_price]").fill("12.3456");
  assert.equal(await line(0).locator(".inv-amount").textContent(), "$30.86");
  await page.click("#bill-add-line");
  await line(1).locator("input[name=description]").fill("Delivery");
  await k.pick(line(1).locator("input[name=account]"), "office", "Office Supplies");
  await line(1).locator("input[name=unit_price]").fill("19.14");
  assert.equal(await text("#bill-total"), "$50.00");
  await k.shotBoth("bills-editor");

  await page.click("#bill-save-post");
  await status("Posted bill 4417.");
  await page.locator("#bill-view").waitFor();
  const list = await k.api("GET", "/bills");
  assert.equal(list.length, 1);
  const id = list[0].id;
  let books = await k.api("GET", `/bills/${id}`);
  assert.deepEqual([books.vendor_name, books.status, books.due_date, books.total_cents], ["Acme Flour Mill", "posted", 20250531, 5000]);
  assert.deepEqual(books.lines.map((l) => [l.description, l.amount_cents]), [["Bread flour", 3086], ["Delivery", 1914]]);
  const vendor = (await k.api("GET", "/names")).find((n) => n.name === "Acme Flour Mill");
  assert.equal(vendor.type, "vendor");
  // Due in May: overdue now.
  assert.equal(await text("#view-bills .inv-title-pill"), "Overdue");
  assert.equal(await text("#bill-view-total"), "$50.00");

  // P pays it: the amount starts at what is owed; the dialog says what remains.
  await page.keyboard.press("p");
  await dialog("bpay-dialog").waitFor();
  assert.equal(await page.inputValue("#bpay-amount"), "50.00");
  assert.equal(await text("#bpay-outcome"), "Pays $50.00 and settles the bill.");
  await page.fill("#bpay-date", "2025-05-20");
  await page.fill("#bpay-amount", "20");
  assert.equal(await text("#bpay-outcome"), "Pays $20.00; $30.00 stays owing.");
  await page.selectOption("#bpay-account", String(checking.id));
  await k.shotInPlace("bills-pay");
  await page.keyboard.press("Enter");
  await status("Recorded a payment of $20.00 on bill 4417.");
  await page.locator("#bill-view-owing", { hasText: "$30.00" }).waitFor();
  assert.equal(await text("#bill-pay-owing"), "Still owing $30.00");
  assert.equal(await text("#view-bills .inv-title-pill"), "Overdue");
  books = await k.api("GET", `/bills/${id}`);
  assert.deepEqual([books.pay_status, books.paid_cents, books.remaining_cents], ["partially_paid", 2000, 3000]);
  const pay = books.payments[0];
  assert.deepEqual(await page.locator("#bill-payments tbody tr td").evaluateAll((tds) => tds.slice(0, 3).map((td) => td.textContent.trim())),
    ["05/20/2025", "Payment - Bill 4417", "$20.00"]);
  await k.shotBoth("bills-view-partly-paid");

  // The list: what is owed, and overdue, plain to see.
  await page.click("#bill-back");
  await page.locator("#view-bills .windowed-scroll tr.data-row").first().waitFor();
  assert.equal(await text("#bill-count"), "1 bill · $30.00 owed · $30.00 overdue");
  assert.equal(await page.locator("#view-bills tr.data-row.bill-overdue").count(), 1);
  await k.shotBoth("bills-list");

  // The payment is in Checking's register, and leads back to its bill.
  await page.locator("#view-bills .windowed-scroll").focus();
  await page.keyboard.press("Enter");
  await page.locator("#bill-view").waitFor();
  await page.locator(`#bill-payments tr[data-payment="${pay.id}"] .inv-pay-tx button`).click();
  const row = page.locator(`#view-register tbody tr[data-id="${pay.tx_id}"]`);
  await row.waitFor();
  await page.locator("#register-subtitle", { hasText: /^Checking/ }).waitFor();
  assert.match(await row.textContent(), /05\/20\/2025.*Payment - Bill 4417.*\$20\.00/);
  await k.shotBoth("bills-checking-register");
  await row.locator(".doc-link").click();
  await page.locator("#view-bills #bill-view").waitFor();
  assert.equal(await text("#view-bills .inv-page h1"), "Bill 4417");
  assert.deepEqual(k.pageErrors, []);
});

test("two bills paid at once from one account; a refusal shows beside its bill", async () => {
  const a = await postedBill(dairy, "D-1", 4000, 20250601, 20250615);
  const b = await postedBill(dairy, "D-2", 2500, 20250602);
  const gone = await postedBill(dairy, "D-3", 1000, 20250603);
  await k.openView("bills");
  await page.locator(`#view-bills tr.data-row[data-id="${a.id}"]`).click();
  await page.click("#bill-pay-many");
  await dialog("bpm-dialog").waitFor();
  // The chosen bill is ticked; owing bills are offered oldest due first.
  const rowOf = (bill) => page.locator(`#bpm-table tr[data-bill="${bill.id}"]`);
  assert.equal(await rowOf(a).locator("input[name=pay]").isChecked(), true);
  await rowOf(gone).locator("input[name=pay]").check();
  await rowOf(b).locator("input[name=amount]").fill("10");
  assert.equal(await rowOf(b).locator("input[name=pay]").isChecked(), true);
  await page.selectOption("#bpm-account", String(checking.id));
  assert.equal(await text("#bpm-total"), "Pays 3 bills, $60.00 in all.");
  // Voided meanwhile (another window, say): the books refuse that one only.
  await k.api("POST", `/bills/${gone.id}/void`);
  await action("bpm-dialog", "bpm-save").click();
  await rowOf(gone).locator(".bpm-note.error", { hasText: "only a posted bill can take a payment" }).waitFor();
  assert.equal(await text(`#bpm-table tr[data-bill="${a.id}"] .bpm-note`), "Paid $40.00");
  assert.equal(await text(`#bpm-table tr[data-bill="${b.id}"] .bpm-note`), "Paid $10.00");
  await dialog("bpm-dialog").locator(".dialog-error", { hasText: "1 bill could not be paid" }).waitFor();
  await k.shotInPlace("bills-pay-many");
  const now = await Promise.all([a, b, gone].map((x) => k.api("GET", `/bills/${x.id}`)));
  assert.deepEqual(now.map((x) => [x.status, x.paid_cents]), [["posted", 4000], ["posted", 1000], ["void", 0]]);
  const txA = await k.api("GET", `/transactions/${now[0].payments[0].tx_id}`);
  assert.deepEqual(txA.splits.slice().sort((x, y) => x.id - y.id).map((s) => [s.account_name, s.amount_cents]),
    [["Checking", -4000], ["Accounts Payable", 4000]]);
  await action("bpm-dialog", "bpm-close").click();
  await dialog("bpm-dialog").waitFor({ state: "detached" });
  await page.locator(`#view-bills tr.data-row[data-id="${b.id}"]`, { hasText: "$15.00" }).waitFor();
  assert.deepEqual(k.pageErrors, []);
});

test("a withdrawal applied from its details to the vendor's bills, oldest first", async () => {
  const baker = await k.api("POST", "/names", { name: "Baker Supply", type: "vendor" });
  const older = await postedBill(baker, "B-10", 10000, 20250401);
  const newer = await postedBill(baker, "B-11", 5000, 20250410);
  const wd = await k.api("POST", "/transactions", { date: 20250501, amount_cents: -12000, memo: "Check 1203",
    account_id: checking.id, tx_type: "expense", name_id: baker.id });

  await openDetails(checking.id, wd.id);
  await action("tx-details", "details-apply-bills").click();
  await dialog("bapply-dialog").waitFor();
  assert.equal(await page.inputValue("#bapply-vendor"), String(baker.id));
  const amounts = () => page.locator("#bapply-table tbody input[name=apply]").evaluateAll((l) => l.map((x) => x.value));
  assert.deepEqual(await page.locator("#bapply-table tbody .bill-ref").allTextContents(), ["B-10", "B-11"]);
  assert.deepEqual(await amounts(), ["100.00", "20.00"]);
  assert.match(await text("#bapply-summary"), /^Applying \$120\.00 of \$120\.00\./);
  // More than a bill owes is stopped here, not clamped by the books unseen.
  await page.locator("#bapply-table tbody input[name=apply]").nth(1).fill("60");
  await action("bapply-dialog", "bapply-save").click();
  await dialog("bapply-dialog").locator(".dialog-error", { hasText: "Bill B-11 can take at most $50.00." }).waitFor();
  await page.click("#bapply-fill");
  assert.deepEqual(await amounts(), ["100.00", "20.00"]);
  await k.shotInPlace("bills-apply-withdrawal");
  await action("bapply-dialog", "bapply-save").click();
  await status("Applied $120.00 to bills B-10, B-11.");

  // The details come back with the bills it pays, each a link.
  await dialog("tx-details").locator("#details-bill-applications").waitFor();
  const applied = await k.api("GET", `/bills/tx-applications?tx_id=${wd.id}`);
  assert.deepEqual(applied.map((x) => [x.bill_id, x.amount_cents, x.remaining_cents]), [[older.id, 10000, 0], [newer.id, 2000, 3000]]);
  assert.deepEqual(await dialog("tx-details").locator("#details-bill-applications tbody tr td:first-child").allTextContents(),
    ["B-10", "B-11"]);
  assert.equal(await dialog("tx-details").locator('button[data-action="details-apply-bills"]').textContent(), "Change bill applications…");
  await k.shotInPlace("bills-withdrawal-details");
  await dialog("tx-details").locator("#details-bill-applications button", { hasText: "B-11" }).click();
  await page.locator("#view-bills #bill-view").waitFor();
  assert.equal(await text("#view-bills .inv-page h1"), "Bill B-11");
  assert.equal(await text("#bill-view-owing"), "$30.00");
  assert.deepEqual(k.pageErrors, []);
});

// Transfers from the register (harness.mjs: the real program in chromium):
// a −500 checking withdrawal linked with the +500 savings deposit the
// candidates propose; the linked row naming its other side and opening it
// in the savings register; unlinking; and a transfer held in one
// transaction changed and then removed. Screenshots light and dark go to
// test-output/web.
//
//   KESTA_BIN=build/kesta node --test tests/web/transfers.browser.test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startKesta } from "./harness.mjs";

let k, page;
let checking = 0, savings = 0;
let withdrawal = 0, deposit = 0, other = 0;

const post = (body) => k.api("POST", "/transactions", body).then((r) => r.id);

before(async () => {
  k = await startKesta();
  page = k.page;
  await k.createCompany("Birch Lane Books", { template: "small_biz" });
  checking = (await k.api("POST", "/accounts", { name: "Checking", type: "asset" })).id;
  savings = (await k.api("POST", "/accounts", { name: "Savings", type: "asset" })).id;
  withdrawal = await post({ date: 20240301, account_id: checking, amount_cents: -50000, category_account_id: 0, memo: "To savings" });
  deposit = await post({ date: 20240303, account_id: savings, amount_cents: 50000, category_account_id: 0, memo: "From checking" });
  // Not a candidate: the same amount in the same direction.
  other = await post({ date: 20240302, account_id: savings, amount_cents: -50000, category_account_id: 0, memo: "Withdrawal" });
});

after(async () => {
  if (k) {
    assert.deepEqual(k.pageErrors, []);
    await k.stop();
  }
});

const rowsSel = "#view-register tbody tr[data-id]";
const rowOf = (id) => page.locator(`${rowsSel}[data-id="${id}"]`);
const COL = { category: 4, memo: 5 };
const selectedId = () => page.locator(`${rowsSel}.selected`).getAttribute("data-id");
const openRegister = async (account, tx) => {
  await page.evaluate(([a, t]) => window.setView("register", { account: a, transaction: t }), [account, tx]);
  await page.locator(`${rowsSel}.selected[data-id="${tx}"]`).waitFor();
};

test("a withdrawal is linked with the deposit the candidates propose", async () => {
  await k.openView("register");
  await openRegister(checking, withdrawal);
  await page.locator("#view-register .register-scroll").focus();
  await page.keyboard.press("t");
  const dlg = page.locator("#link-transfer");
  await dlg.waitFor();
  const cand = dlg.locator("tbody tr[data-id]");
  await cand.first().waitFor();
  assert.equal(await cand.count(), 1, "only the opposite amount is proposed");
  assert.equal(await cand.first().getAttribute("data-id"), String(deposit));
  assert.deepEqual((await cand.first().locator("td").allTextContents()).slice(1),
    ["03/03/2024", "Savings", "From checking", "$500.00", "2 days"]);
  assert.equal(await cand.first().locator("input").isChecked(), true);
  await k.shotInPlace("transfer-link");
  await page.keyboard.press("Enter");
  await k.expectStatus("Linked the transfer with Savings of 03/03/2024.");
  await dlg.waitFor({ state: "detached" });

  const [a, b] = await Promise.all([withdrawal, deposit].map((id) => k.api("GET", `/transactions/${id}`)));
  assert.equal(a.transfer_id, deposit);
  assert.equal(b.transfer_id, withdrawal);
  assert.equal(a.tx_type, "transfer");
  assert.deepEqual(a.splits.map((s) => [s.account_id, s.amount_cents]), [[checking, -50000]]);
  assert.equal(a.splits[0].transfer_peer_split_id, b.splits[0].id);

  // The row names its other side: account and date.
  const cat = rowOf(withdrawal).locator("td").nth(COL.category);
  await cat.locator(".partner-date", { hasText: "03/03/2024" }).waitFor();
  assert.equal((await cat.textContent()).trim(), "⇄Savings03/03/2024");
  await k.shotInPlace("transfer-linked-row");
});

test("the linked row opens its other side, which shows the pair and unlinks it", async () => {
  await rowOf(withdrawal).locator(".partner-link").click();
  await page.locator("#register-subtitle", { hasText: /^Savings/ }).waitFor();
  await page.locator(`${rowsSel}.selected[data-id="${deposit}"]`).waitFor();
  assert.equal(await selectedId(), String(deposit));

  await page.keyboard.press("t");
  const dlg = page.locator("#linked-transfer");
  await dlg.waitFor();
  const sides = dlg.locator(".transfer-side");
  assert.match(await sides.nth(0).textContent(), /Savings.*03\/03\/2024.*From checking.*\$500\.00/);
  assert.match(await sides.nth(1).textContent(), /Checking.*03\/01\/2024.*To savings.*-\$500\.00/);
  assert.match(await dlg.textContent(), /2 days apart/);
  await k.shotInPlace("transfer-linked");
  await dlg.locator("button", { hasText: "Unlink" }).click();
  await k.expectStatus("Unlinked the transfer");
  await dlg.waitFor({ state: "detached" });

  const [a, b] = await Promise.all([withdrawal, deposit].map((id) => k.api("GET", `/transactions/${id}`)));
  assert.equal(a.transfer_id, 0);
  assert.equal(b.transfer_id, 0);
  assert.equal(a.splits.length, 2, "the withdrawal is balanced on an uncategorized account again");
  assert.equal(a.splits.reduce((sum, s) => sum + s.amount_cents, 0), 0);
  assert.equal(await rowOf(deposit).locator(".partner-link").count(), 0);
  assert.ok((await k.api("GET", `/transactions/${other}`)).transfer_id === 0);
});

test("a transfer held in one transaction is changed, then removed", async () => {
  const id = await post({ date: 20240310, account_id: checking, amount_cents: -20000, category_account_id: savings,
                          tx_type: "transfer", is_transfer: true, reviewed: true, memo: "Move to savings" });
  await openRegister(checking, id);
  await page.keyboard.press("t");
  const dlg = page.locator("#edit-transfer");
  await dlg.waitFor();
  assert.equal(await dlg.locator("#transfer-from").inputValue(), "Checking");
  assert.equal(await dlg.locator("#transfer-to").inputValue(), "Savings");
  assert.equal(await dlg.locator("#transfer-amount").inputValue(), "200.00");
  await dlg.locator("#transfer-memo").fill("Monthly saving");
  await dlg.locator("#transfer-amount").click({ clickCount: 3 });
  await page.keyboard.type("25000");
  await k.shotInPlace("transfer-edit");
  await dlg.locator("button[type=submit]").click();
  await k.expectStatus("Transfer saved.");
  await dlg.waitFor({ state: "detached" });
  let tx = await k.api("GET", `/transactions/${id}`);
  assert.equal(tx.memo, "Monthly saving");
  assert.deepEqual(tx.splits.map((s) => [s.account_id, s.amount_cents]).sort((x, y) => x[1] - y[1]),
    [[checking, -25000], [savings, 25000]]);

  // Two different accounts are needed; nothing is sent otherwise.
  await page.keyboard.press("t");
  await dlg.waitFor();
  await k.pick(dlg.locator("#transfer-to"), "Check", "Checking");
  await dlg.locator("button[type=submit]").click();
  assert.equal(await dlg.locator(".dialog-error").textContent(), "Choose two different accounts.");

  await dlg.locator("button", { hasText: "Remove transfer" }).click();
  const confirm = page.locator("dialog", { hasText: "Remove this transfer?" });
  await confirm.waitFor();
  await confirm.locator("button.danger").click();
  await k.expectStatus("Removed the transfer.");
  await dlg.waitFor({ state: "detached" });
  tx = await k.api("GET", `/transactions/${id}`);
  assert.ok(tx.splits.every((s) => !s.is_transfer_split));
  assert.ok(!tx.splits.some((s) => s.account_id === savings), "the savings side went to an uncategorized account");
  assert.equal(tx.splits.reduce((sum, s) => sum + s.amount_cents, 0), 0);
});

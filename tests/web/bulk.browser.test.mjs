// Many register rows at once (harness.mjs: the real program in chromium):
// rows selected with click, Shift+click, Ctrl+click, Space and Ctrl+A (the
// page, then every matching row), the selection kept across pages and
// dropped with Escape; the selection categorized and that undone with one
// undo on Activity; cleared and not cleared on a selection and the C
// toggle of one row; and a bulk delete with its count. Screenshots light
// and dark go to test-output/web.
//
//   KESTA_BIN=build/kesta node --test tests/web/bulk.browser.test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startKesta } from "./harness.mjs";

let k, page;
let ids = {};
let checking = 0;
const seeded = [];     // ids in the order created (oldest first)
const SEED = 120;      // more than one page of 100

before(async () => {
  k = await startKesta();
  page = k.page;
  await k.createCompany("Linden Studio", { template: "small_biz" });
  checking = (await k.api("POST", "/accounts", { name: "Checking", type: "asset" })).id;
  ids = await k.accountIds();
  // Uncategorized payments, one a day.
  const made = await page.evaluate(async ([n, acct]) => {
    const out = [];
    for (let i = 0; i < n; i++) {
      const d = new Date(2024, 0, 1 + i);
      const date = d.getFullYear() * 10000 + (d.getMonth() + 1) * 100 + d.getDate();
      const r = await fetch("/api/transactions", { method: "POST", headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ date, amount_cents: -(1000 + i), account_id: acct, category_account_id: 0, memo: `Card ${i}` }) });
      if (r.status !== 201) throw new Error("seed refused: " + (await r.text()));
      out.push((await r.json()).id);
    }
    return out;
  }, [SEED, checking]);
  seeded.push(...made);
});

after(async () => {
  if (k) {
    assert.deepEqual(k.pageErrors, []);
    await k.stop();
  }
});

const rowsSel = "#view-register tbody tr[data-id]";
const rowOf = (id) => page.locator(`${rowsSel}[data-id="${id}"]`);
// Newest first: the i-th row of the first page.
const nth = (i) => seeded[SEED - 1 - i];
const COL = { sel: 0, date: 1, ref: 2, payee: 3, category: 4, memo: 5, payment: 6, deposit: 7, balance: 8, cleared: 9 };
const cellOf = async (id, col) => (await rowOf(id).locator("td").nth(COL[col]).textContent()).trim();
const checkedIds = () => page.locator(`${rowsSel}.checked`).evaluateAll((trs) => trs.map((tr) => Number(tr.dataset.id)));
const waitCount = (text) => page.locator("#bulk-count", { hasText: new RegExp(`^${text}$`) }).waitFor();
const table = () => page.locator("#view-register .register-scroll");
// Clicks a row on its description, away from the C toggle and the checkbox.
const clickRow = (id, modifiers = []) => rowOf(id).locator("td").nth(COL.memo).click({ modifiers });

test("rows are selected with clicks, Shift and Ctrl; the selection outlives paging; Escape drops it", async () => {
  await k.openView("register");
  await page.locator("#register-pager-info", { hasText: `1–100 of ${SEED}` }).waitFor();
  assert.equal(await page.locator("#bulk-bar").isVisible(), false);

  await clickRow(nth(0));
  await waitCount("1 selected");
  await clickRow(nth(3), ["Shift"]);
  await waitCount("4 selected");
  assert.deepEqual((await checkedIds()).sort(), [nth(0), nth(1), nth(2), nth(3)].sort());
  await clickRow(nth(1), ["Control"]);
  await waitCount("3 selected");
  // The row's checkbox toggles as Ctrl+click does.
  await rowOf(nth(5)).locator("input.row-check").click();
  await waitCount("4 selected");
  assert.deepEqual((await checkedIds()).sort(), [nth(0), nth(2), nth(3), nth(5)].sort());
  assert.equal(await rowOf(nth(5)).locator("input.row-check").isChecked(), true);

  // Another page keeps them; a row there joins them.
  await page.click("#page-older");
  await page.locator("#register-pager-info", { hasText: `101–${SEED} of ${SEED}` }).waitFor();
  await clickRow(seeded[0], ["Control"]);
  await waitCount("5 selected");
  await page.click("#page-newest");
  await page.locator("#register-pager-info", { hasText: `1–100 of ${SEED}` }).waitFor();
  assert.equal((await checkedIds()).length, 4);
  await k.shotInPlace("bulk-selection");

  await table().focus();
  await page.keyboard.press("Escape");
  await page.locator("#bulk-bar").waitFor({ state: "hidden" });
  assert.deepEqual(await checkedIds(), []);

  // Space toggles the cursor's row, Shift+Down extends.
  await clickRow(nth(10), ["Control"]);   // one row, made by Ctrl: it stays when the cursor moves
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Space");
  await waitCount("2 selected");
  await page.keyboard.press("Shift+ArrowDown");
  await page.keyboard.press("Shift+ArrowDown");
  await waitCount("4 selected");
  assert.deepEqual((await checkedIds()).sort(), [nth(10), nth(12), nth(13), nth(14)].sort());
  await page.keyboard.press("Escape");
  await page.locator("#bulk-bar").waitFor({ state: "hidden" });
});

test("Ctrl+A selects the page, then every row the filters find", async () => {
  await table().focus();
  await page.keyboard.press("Control+a");
  await waitCount("100 selected");
  assert.equal(await page.locator("#register-select-page").isChecked(), true);
  assert.equal(await page.locator("#bulk-select-all").textContent(), `Select all ${SEED}`);
  await page.keyboard.press("Control+a");
  await waitCount(`${SEED} selected`);
  await k.expectStatus(`Selected all ${SEED} transactions these filters find.`);
  // Other filters: the selection was of other rows.
  await page.fill("#register-search", "Card 11");
  await page.keyboard.press("Enter");
  await page.locator("#register-pager-info", { hasText: "of 11 ·" }).waitFor(); // Card 11, 110–119
  await page.locator("#bulk-bar").waitFor({ state: "hidden" });
  await table().focus();
  await page.keyboard.press("Control+a");
  await waitCount("11 selected");
  await page.keyboard.press("Escape");
  await page.fill("#register-search", "");
  await page.keyboard.press("Enter");
  await page.locator("#register-pager-info", { hasText: `1–100 of ${SEED}` }).waitFor();
});

test("a selection is categorized in one change, and one undo on Activity puts every row back", async () => {
  await clickRow(nth(0));
  await clickRow(nth(2), ["Shift"]);
  await clickRow(nth(4), ["Control"]);
  await waitCount("4 selected");
  const chosen = [nth(0), nth(1), nth(2), nth(4)];
  const before = await Promise.all(chosen.map((id) => k.api("GET", `/transactions/${id}`)));
  await k.shotBoth("bulk-bar");

  // The theme button took the focus; the keys are the table's.
  await table().focus();
  await page.keyboard.press("k");
  const dlg = page.locator("#bulk-categorize-dialog");
  await dlg.waitFor();
  assert.equal(await dlg.locator(".dialog-title").textContent(), "Categorize 4 transactions");
  await k.pick(dlg.locator("#bulk-account"), "Meals", "Meals & Dining");
  await k.shotInPlace("bulk-categorize");
  await dlg.locator("button[type=submit]").click();
  await k.expectStatus("Categorized 4 transactions.");
  await page.locator("#bulk-bar").waitFor({ state: "hidden" });
  for (const id of chosen) assert.equal(await cellOf(id, "category"), "Meals & Dining");
  assert.notEqual(await cellOf(nth(3), "category"), "Meals & Dining");
  for (const id of chosen) {
    const tx = await k.api("GET", `/transactions/${id}`);
    assert.ok(tx.splits.some((s) => s.account_id === ids["Meals & Dining"]), `split of ${id}`);
    assert.ok(tx.reviewed_at > 0);
  }

  await k.openView("history");
  const first = page.locator("#view-history .datatable tbody tr[data-key]").first();
  await first.waitFor();
  await first.click();
  await page.click("#activity-undo");
  const undo = page.locator("#undo-dialog");
  await undo.waitFor();
  await undo.locator("button[type=submit]").click();
  await k.expectStatus("Undid:");
  for (const [i, id] of chosen.entries()) {
    const tx = await k.api("GET", `/transactions/${id}`);
    assert.deepEqual(tx.splits.map((s) => [s.id, s.account_id, s.amount_cents]),
      before[i].splits.map((s) => [s.id, s.account_id, s.amount_cents]));
    assert.equal(tx.reviewed_at, before[i].reviewed_at);
  }
  await k.openView("register");
  await rowOf(nth(0)).waitFor();
  for (const id of chosen) assert.notEqual(await cellOf(id, "category"), "Meals & Dining");
});

test("cleared and not cleared on a selection; C toggles one row", async () => {
  await clickRow(nth(20));
  await clickRow(nth(22), ["Shift"]);
  await waitCount("3 selected");
  await page.keyboard.press("Shift+C");
  await k.expectStatus("Marked 3 transactions cleared.");
  await page.locator("#bulk-bar").waitFor({ state: "hidden" });
  for (const i of [20, 21, 22]) assert.equal(await cellOf(nth(i), "cleared"), "C");
  assert.equal(await cellOf(nth(23), "cleared"), "");
  const split = async (id) => (await k.api("GET", `/transactions/${id}`)).splits.find((s) => s.account_id === checking);
  assert.equal((await split(nth(21))).cleared, 1);

  await clickRow(nth(21));
  await clickRow(nth(23), ["Shift"]);
  await waitCount("3 selected");
  await page.click("#bulk-not-cleared");
  await k.expectStatus("Marked 2 transactions not cleared, 1 already was.");
  assert.equal(await cellOf(nth(20), "cleared"), "C");
  for (const i of [21, 22, 23]) assert.equal(await cellOf(nth(i), "cleared"), "");
  assert.equal((await split(nth(22))).cleared, 0);

  // The C column is a toggle: a click, or C on the cursor's row.
  await rowOf(nth(30)).locator("td").nth(COL.cleared).locator("button").click();
  await k.expectStatus("Marked cleared.");
  assert.equal(await cellOf(nth(30), "cleared"), "C");
  assert.equal((await split(nth(30))).cleared, 1);
  await table().focus();
  await page.keyboard.press("c");
  await k.expectStatus("Marked not cleared.");
  assert.equal(await cellOf(nth(30), "cleared"), "");
  assert.equal((await split(nth(30))).cleared, 0);
});

test("a selection is deleted after one confirmation that counts it", async () => {
  const doomed = [nth(40), nth(42)];
  await clickRow(doomed[0], ["Control"]);
  await table().focus();
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Space");
  await waitCount("2 selected");
  await page.keyboard.press("Delete");
  const confirm = page.locator("dialog", { hasText: "Delete transactions" });
  await confirm.waitFor();
  assert.match(await confirm.textContent(), /Delete 2 transactions\?/);
  await k.shotInPlace("bulk-delete");
  await confirm.locator("button.danger").click();
  await k.expectStatus("Deleted 2 transactions.");
  for (const id of doomed) await rowOf(id).waitFor({ state: "detached" });
  assert.equal((await k.api("GET", `/transactions/count?account_id=${checking}`)).total, SEED - 2);
  assert.equal(await page.locator("#bulk-bar").isVisible(), false);
});

test("a reconciled row asks first, naming its reconciliation; a bulk delete of it says so too", async () => {
  const split = async (id) => (await k.api("GET", `/transactions/${id}`)).splits.find((s) => s.account_id === checking);
  for (const i of [50, 51]) await k.api("PATCH", `/splits/${(await split(nth(i))).id}/cleared`);
  const s = await k.api("GET", `/accounts/${checking}/reconcile?to=20240630&summary=1`);
  await k.api("POST", "/reconciliations", { account_id: checking, statement_date: 20240630,
                                             statement_balance_cents: s.opening_balance_cents + s.session_cleared });
  await page.reload();
  await k.openView("register");
  await rowOf(nth(50)).waitFor();
  assert.equal(await cellOf(nth(50), "cleared"), "R");
  const warning = "This transaction is part of the reconciliation of 06/30/2024 (Checking). " +
    "Changing its cleared mark takes it out of that reconciliation and marks it amended.";

  await clickRow(nth(50));
  await page.keyboard.press("c");
  const ask = page.locator("dialog", { hasText: "Reconciled transaction" });
  await ask.waitFor();
  assert.equal(await ask.locator(".dialog-message").textContent(), warning);
  await k.shotInPlace("bulk-reconciled-warning");
  await ask.locator("button", { hasText: "Cancel" }).click();
  await ask.waitFor({ state: "detached" });
  assert.equal((await split(nth(50))).reconciliation_id > 0, true, "Cancel changes nothing");

  await table().focus();
  await page.keyboard.press("c");
  await ask.waitFor();
  await ask.locator("button[type=submit]").click();
  await k.expectStatus("Taken out of its reconciliation; it stays cleared.");
  assert.equal(await cellOf(nth(50), "cleared"), "C");
  const after = await split(nth(50));
  assert.deepEqual([after.cleared, after.reconciliation_id], [1, 0]);
  const [rec] = await k.api("GET", `/accounts/${checking}/reconciliations`);
  assert.equal(rec.amended_at, 1);

  // Deleting a selection that holds the other reconciled row says so once.
  await clickRow(nth(51));
  await clickRow(nth(52), ["Shift"]);
  await waitCount("2 selected");
  await page.keyboard.press("Delete");
  const confirm = page.locator("dialog", { hasText: "Delete transactions" });
  await confirm.waitFor();
  assert.match(await confirm.textContent(),
    /1 of these transactions is part of the reconciliation of 06\/30\/2024 \(Checking\)\. Deleting it marks that reconciliation amended\./);
  await confirm.locator("button", { hasText: "Cancel" }).click();
  await confirm.waitFor({ state: "detached" });
  await waitCount("2 selected");
});

test("Reconcile opens the reconciliation of the register's account", async () => {
  await page.click("#register-reconcile");
  await page.locator("#view-reconcile").waitFor();
});

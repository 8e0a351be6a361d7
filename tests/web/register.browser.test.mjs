// The register as a user drives it (harness.mjs: the real program in
// chromium): a few hundred transactions seeded through the API and paged
// with their running balances checked against sums made here; a new
// transaction typed in the top row with a payee created by name; a row
// edited in place; a transaction split and deleted; a journal entry
// recorded, refused and corrected; the details of a transaction with its
// history; searching every account; and opening the register on a given
// transaction. Screenshots light and dark go to test-output/web.
//
//   KESTA_BIN=build/kesta node --test tests/web/register.browser.test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startKesta } from "./harness.mjs";

let k, page;
let ids = {};          // account name → id
let checking = 0;
const seeded = [];     // { id, date, amount } in the order created
const SEED = 250;

before(async () => {
  k = await startKesta();
  page = k.page;
  await k.createCompany("Harbor Bakery", { template: "small_biz" });
  checking = (await k.api("POST", "/accounts", { name: "Checking", type: "asset" })).id;
  await k.api("POST", "/accounts", { name: "Visa Card", type: "liability" });
  ids = await k.accountIds();
  await k.api("POST", "/names", { name: "Corner Grocer" });
  // Two transactions a day, so that equal dates are ordered by id.
  const made = await page.evaluate(async ([n, acct, supplies, sales]) => {
    const out = [];
    const d = new Date(2023, 0, 1);
    for (let i = 0; i < n; i++) {
      if (i % 2 === 0 && i) d.setDate(d.getDate() + 1);
      const date = d.getFullYear() * 10000 + (d.getMonth() + 1) * 100 + d.getDate();
      const amount = ((i * 7919) % 20000) - 12000 || 100;
      const r = await fetch("/api/transactions", { method: "POST", headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ date, amount_cents: amount, account_id: acct, category_account_id: amount < 0 ? supplies : sales,
                               memo: `Seed ${i}`, reviewed: true }) });
      if (r.status !== 201) throw new Error("seed refused: " + (await r.text()));
      out.push({ id: (await r.json()).id, date, amount });
    }
    return out;
  }, [SEED, checking, ids["Office Supplies"], ids["Sales Revenue"]]);
  seeded.push(...made);
});

after(async () => {
  if (k) {
    assert.deepEqual(k.pageErrors, []);
    await k.stop();
  }
});

const money = (c) => (c < 0 ? "-" : "") + "$" + Math.floor(Math.abs(c) / 100).toLocaleString("en-US") + "." + String(Math.abs(c) % 100).padStart(2, "0");
const rowsSel = "#view-register tbody tr[data-id]";
const selectedId = () => page.locator(`${rowsSel}.selected`).getAttribute("data-id");
const table = () => page.locator("#view-register .register-scroll");
// The shown rows as { id, cells[] }.
const shownRows = () => page.locator(rowsSel).evaluateAll((trs) =>
  trs.map((tr) => ({ id: Number(tr.dataset.id), cells: [...tr.children].map((td) => td.textContent.trim()) })));
// Column order of an account's register (the first holds the selection checkbox).
const COL = { sel: 0, date: 1, ref: 2, payee: 3, category: 4, memo: 5, payment: 6, deposit: 7, balance: 8, cleared: 9 };
const rowOf = (id) => page.locator(`${rowsSel}[data-id="${id}"]`);
const cellOf = async (id, col) => (await rowOf(id).locator("td").nth(COL[col]).textContent()).trim();
const waitInfo = (text) => page.locator("#register-pager-info", { hasText: text }).waitFor();

// Balances after each seeded transaction, summed here in creation order
// (which is date and id order).
function expectedBalances() {
  const out = new Map();
  let sum = 0;
  for (const s of seeded) {
    sum += s.amount;
    out.set(s.id, sum);
  }
  return out;
}

test("the register pages with the server, newest first, with running balances", async () => {
  await k.openView("register");
  await waitInfo(`1–100 of ${SEED} · page 1 of 3`);
  assert.match(await page.locator("#register-subtitle").textContent(), new RegExp(`^Checking · ${SEED} transactions`));
  const balances = expectedBalances();
  let rows = await shownRows();
  assert.equal(rows.length, 100, "only one page is in the document");
  assert.equal(rows[0].id, seeded[SEED - 1].id, "newest first");
  for (const r of rows) assert.equal(r.cells[COL.balance], money(balances.get(r.id)), `balance of ${r.id}`);
  const s = seeded[SEED - 1];
  assert.equal(rows[0].cells[s.amount < 0 ? COL.payment : COL.deposit], money(Math.abs(s.amount)));
  assert.equal(await selectedId(), String(rows[0].id));

  // The arrows page at the ends: End, then Down, shows the next older page.
  await table().focus();
  await page.keyboard.press("End");
  assert.equal(await selectedId(), String(rows[99].id));
  await page.keyboard.press("ArrowDown");
  await waitInfo(`101–200 of ${SEED} · page 2 of 3`);
  assert.equal(await selectedId(), String(seeded[SEED - 101].id));
  await page.keyboard.press("ArrowUp");
  await waitInfo(`1–100 of ${SEED}`);
  assert.equal(await selectedId(), String(seeded[SEED - 100].id));

  // The oldest page: a short one, its last row balances to its own amount.
  await page.keyboard.press("Control+End");
  await waitInfo(`201–250 of ${SEED} · page 3 of 3`);
  rows = await shownRows();
  assert.equal(rows.length, 50);
  assert.equal(rows[49].id, seeded[0].id);
  assert.equal(rows[49].cells[COL.balance], money(seeded[0].amount));
  for (const r of rows) assert.equal(r.cells[COL.balance], money(balances.get(r.id)));
  assert.equal(await page.locator("#page-older").isDisabled(), true);
  await page.click("#page-newest");
  await waitInfo(`1–100 of ${SEED} · page 1 of 3`);
  await k.shotInPlace("register");

  // Widths of the table's columns and of the new-transaction fields are remembered.
  const drag = async (grip, dx) => {
    const box = await grip.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 + dx, box.y + box.height / 2, { steps: 4 });
    await page.mouse.up();
  };
  await drag(page.locator("#view-register thead th", { hasText: "Payee" }).locator(".col-resizer"), 40);
  const field = page.locator("#newtx .newtx-field[data-key=payee]");
  const was = Math.round((await field.boundingBox()).width);
  await drag(field.locator(".newtx-grip"), -30);
  const stored = await page.evaluate(() => [localStorage.getItem("kesta-reg-columns"), localStorage.getItem("kesta-newtx-widths")]
    .map((t) => JSON.parse(t)));
  assert.equal(stored[0].payee, 200);
  assert.equal(stored[1].payee, was - 30);
});

let newId = 0;

test("a new transaction is typed in the top row; Enter saves it and a new payee is created", async () => {
  await table().focus();
  await page.keyboard.press("n");
  const date = page.locator("#newtx input[name=date]");
  assert.equal(await date.evaluate((e) => e === document.activeElement), true);
  // Date inputs step through their own segments with Tab, so the date is
  // filled and the next field clicked.
  await date.fill("2024-03-15");
  await page.locator("#newtx input[name=reference]").click();
  await page.keyboard.type("1001");
  await page.keyboard.press("Tab");
  await page.keyboard.type("Bakery Supply Co");
  await page.keyboard.press("Tab");
  await page.keyboard.type("Office Sup");
  await page.keyboard.press("Enter");     // picks from the open list, does not save
  await page.keyboard.press("Tab");
  await page.keyboard.type("Flour and sugar");
  await page.keyboard.press("Tab");
  await page.keyboard.type("4250");       // cents first: 42.50
  assert.equal(await page.locator("#newtx input[name=payment]").inputValue(), "42.50");
  await page.keyboard.press("Enter");
  await k.expectStatus("Transaction added.");
  await page.locator(`${rowsSel}.selected`, { hasText: "Flour and sugar" }).waitFor();
  newId = Number(await selectedId());
  assert.equal(await cellOf(newId, "payee"), "Bakery Supply Co");
  assert.equal(await cellOf(newId, "category"), "Office Supplies");
  assert.equal(await cellOf(newId, "payment"), "$42.50");
  assert.equal(await cellOf(newId, "ref"), "1001");
  // The top row is empty again and ready for the next one, on the same date.
  assert.equal(await page.locator("#newtx input[name=memo]").inputValue(), "");
  assert.equal(await date.inputValue(), "2024-03-15");

  const tx = await k.api("GET", `/transactions/${newId}`);
  assert.equal(tx.date, 20240315);
  assert.equal(tx.name, "Bakery Supply Co");
  assert.deepEqual(tx.splits.map((s) => [s.account_id, s.amount_cents]), [[checking, -4250], [ids["Office Supplies"], 4250]]);
  assert.ok((await k.api("GET", "/names")).some((n) => n.name === "Bakery Supply Co"));

  // Nothing typed: the row says what it needs and sends nothing.
  await page.locator("#newtx input[name=memo]").fill("No amount");
  await page.click("#newtx-save");
  await k.expectStatus("Enter a payment or a deposit.");
  await page.keyboard.press("Escape");
  assert.equal(await page.locator("#newtx input[name=memo]").inputValue(), "");
  assert.equal((await k.api("GET", `/transactions/count?account_id=${checking}`)).total, SEED + 1);
});

test("a row is edited in place: description, category and amount", async () => {
  await rowOf(newId).click();
  await page.keyboard.press("F2");
  const edit = page.locator("#view-register tr.edit-row");
  await edit.waitFor();
  await edit.locator("input[name=memo]").fill("Flour, sugar and yeast");
  await edit.locator("input[name=category]").click();
  await page.keyboard.type("Meals");
  await page.keyboard.press("Enter");
  await edit.locator("input[name=payment]").click({ clickCount: 3 });
  await page.keyboard.type("5000");
  await k.shotInPlace("register-edit");
  await page.keyboard.press("Enter");
  await k.expectStatus("Transaction saved.");
  await edit.waitFor({ state: "detached" });
  assert.equal(await cellOf(newId, "memo"), "Flour, sugar and yeast");
  assert.equal(await cellOf(newId, "category"), "Meals & Dining");
  assert.equal(await cellOf(newId, "payment"), "$50.00");
  const tx = await k.api("GET", `/transactions/${newId}`);
  assert.equal(tx.memo, "Flour, sugar and yeast");
  assert.deepEqual(tx.splits.map((s) => [s.account_id, s.amount_cents]), [[checking, -5000], [ids["Meals & Dining"], 5000]]);

  // Escape leaves a row as it was.
  await table().focus();
  await page.keyboard.press("e");
  await edit.locator("input[name=memo]").fill("Not kept");
  await page.keyboard.press("Escape");
  await edit.waitFor({ state: "detached" });
  assert.equal(await cellOf(newId, "memo"), "Flour, sugar and yeast");
});

test("the splits editor keeps the remainder in view and saves only when it is zero", async () => {
  const before = await k.api("GET", `/transactions/${newId}`);
  await rowOf(newId).click();
  await page.keyboard.press("s");
  const dlg = page.locator("#splits-dialog");
  await dlg.waitFor();
  assert.equal(await dlg.locator("input[name=total]").inputValue(), "50.00");
  const line = (i) => dlg.locator("tr.split-line").nth(i);
  await line(0).locator("input[name=amount]").click({ clickCount: 3 });
  await page.keyboard.type("3000");
  await page.locator("#splits-remainder", { hasText: "$20.00" }).waitFor();
  assert.equal(await dlg.locator("button[type=submit]").isDisabled(), true);
  await line(1).locator("input[name=account]").click();
  await page.keyboard.type("Office Sup");
  await page.keyboard.press("Enter");
  await line(1).locator("input[name=memo]").fill("Paper bags");
  await line(1).locator("input[name=amount]").click();
  await page.keyboard.type("2000");
  await page.locator("#splits-remainder", { hasText: "$0.00" }).waitFor();
  assert.equal(await dlg.locator("button[type=submit]").isDisabled(), false);
  await k.shotInPlace("register-splits");
  await dlg.locator("button[type=submit]").click();
  await k.expectStatus("Splits saved.");
  await dlg.waitFor({ state: "detached" });
  assert.equal(await cellOf(newId, "category"), "Split (2)");
  assert.equal(await cellOf(newId, "payment"), "$50.00");
  const tx = await k.api("GET", `/transactions/${newId}`);
  assert.deepEqual(tx.splits.map((s) => [s.account_id, s.amount_cents, s.memo]),
    [[checking, -5000, ""], [ids["Meals & Dining"], 3000, ""], [ids["Office Supplies"], 2000, "Paper bags"]]);
  // The splits that were there keep their identity.
  assert.deepEqual(tx.splits.slice(0, 2).map((s) => s.id), before.splits.map((s) => s.id));
  assert.equal(tx.splits.reduce((a, s) => a + s.amount_cents, 0), 0);
});

test("transaction details show the splits and the history, each entry opening onto its changes", async () => {
  await rowOf(newId).dblclick();
  const dlg = page.locator("#tx-details");
  await dlg.waitFor();
  const text = await dlg.textContent();
  assert.match(text, /Bakery Supply Co/);
  assert.match(text, /Flour, sugar and yeast/);
  assert.equal(await dlg.locator(".details-splits tbody tr").count(), 3);
  const items = dlg.locator(".history-item");
  try {
    // Newest first, each told in words a person reads rather than action names.
    const what = await items.locator(".history-what").allTextContents();
    const expected = [/^Changed the splits of transaction -\$50\.00 /, /^Changed the splits of transaction /,
      /^Changed transaction .*memo from “Flour and sugar” to “Flour, sugar and yeast”/, /^Created transaction /];
    assert.equal(what.length, expected.length, what.join("\n"));
    expected.forEach((re, i) => assert.match(what[i], re));
    await items.first().locator(".history-toggle").click();
    await items.first().locator(".change-list li", { hasText: "Paper bags" }).waitFor();
    assert.match(await items.first().textContent(), /Office Supplies/);
    await k.shotInPlace("transaction-details");
  } finally {
    // A failure here must not leave the dialog over the screen for the tests that follow.
    await dlg.locator("button", { hasText: "Close" }).click();
    await dlg.waitFor({ state: "detached" });
  }
});

test("a journal entry is recorded line by line, refused while it does not balance, and changed", async () => {
  await page.click("#register-journal");
  const dlg = page.locator("#journal-dialog");
  await dlg.waitFor();
  await dlg.locator("#journal-date").fill("2024-03-20");
  await dlg.locator("#journal-memo").fill("Year-end adjustment");
  const line = (i) => dlg.locator("tr.journal-line").nth(i);
  // The first line is on the register's account already.
  assert.equal(await line(0).locator("input[name=account]").inputValue(), "Checking");
  await line(0).locator("input[name=credit]").click();
  await page.keyboard.type("25000");
  await line(1).locator("input[name=account]").click();
  await page.keyboard.type("Office Sup");
  await page.keyboard.press("Enter");
  await line(1).locator("input[name=debit]").click();
  await page.keyboard.type("20000");
  assert.equal(await dlg.locator("button[type=submit]").isDisabled(), true);
  await page.locator("#journal-difference", { hasText: "$50.00" }).waitFor();
  await line(2).locator("input[name=account]").click();
  await page.keyboard.type("Bank Fees");
  await page.keyboard.press("Enter");
  await line(2).locator("input[name=debit]").click();
  await page.keyboard.type("5000");
  await line(2).locator("input[name=line-payee]").click();
  await page.keyboard.type("Corner Gro");
  await page.keyboard.press("Enter");
  await page.locator("#journal-difference", { hasText: "$0.00" }).waitFor();
  assert.equal(await page.locator("#journal-debits").textContent(), "$250.00");
  assert.equal(await page.locator("#journal-credits").textContent(), "$250.00");
  await k.shotInPlace("journal-entry");
  await dlg.locator("button[type=submit]").click();
  await k.expectStatus("Journal entry recorded.");
  await dlg.waitFor({ state: "detached" });
  await page.locator(`${rowsSel}.selected`, { hasText: "Year-end adjustment" }).waitFor();
  const jid = Number(await selectedId());
  assert.equal(await cellOf(jid, "memo"), "Year-end adjustment");
  assert.equal(await cellOf(jid, "payment"), "$250.00");
  const tx = await k.api("GET", `/transactions/${jid}`);
  assert.equal(tx.tx_type, "journal");
  const grocer = (await k.api("GET", "/names")).find((n) => n.name === "Corner Grocer").id;
  assert.deepEqual(tx.splits.map((s) => [s.account_id, s.amount_cents, s.name_id]),
    [[checking, -25000, 0], [ids["Office Supplies"], 20000, 0], [ids["Bank Fees"], 5000, grocer]]);

  // Opened again it edits the entry; a line without an amount is the server's to refuse.
  await table().focus();
  await page.keyboard.press("F2");
  await dlg.waitFor();
  assert.equal(await dlg.locator(".dialog-title").textContent(), "Journal entry");
  await line(3).locator("input[name=account]").click();
  await page.keyboard.type("Insurance");
  await page.keyboard.press("Enter");
  await dlg.locator("button[type=submit]").click();
  await k.expectStatus("every split needs an account and non-zero amount");
  assert.equal(await dlg.locator(".dialog-error").textContent(), "every split needs an account and non-zero amount");
  await line(3).locator("button[aria-label='Remove this line']").click();
  await dlg.locator("#journal-memo").fill("Year-end adjustment, corrected");
  await dlg.locator("button[type=submit]").click();
  await k.expectStatus("Journal entry saved.");
  await dlg.waitFor({ state: "detached" });
  const after = await k.api("GET", `/transactions/${jid}`);
  assert.equal(after.memo, "Year-end adjustment, corrected");
  assert.deepEqual(after.splits.map((s) => s.id), tx.splits.map((s) => s.id));
});

test("a transaction is deleted after confirmation; Cancel keeps it", async () => {
  await rowOf(newId).click();
  await page.keyboard.press("Delete");
  const confirm = page.locator("dialog", { hasText: "Delete transaction" });
  await confirm.waitFor();
  await confirm.locator("button", { hasText: "Cancel" }).click();
  await confirm.waitFor({ state: "detached" });
  assert.equal(await rowOf(newId).count(), 1);

  await page.click("#register-delete");
  await confirm.waitFor();
  assert.match(await confirm.textContent(), /03\/15\/2024 · Bakery Supply Co · -\$50\.00/);
  await confirm.locator("button.danger").click();
  await k.expectStatus("Transaction deleted.");
  await rowOf(newId).waitFor({ state: "detached" });
  assert.equal((await k.api("GET", `/transactions/${newId}`)).deleted_at > 0, true);
  assert.equal((await k.api("GET", `/transactions/count?account_id=${checking}`)).total, SEED + 1);
});

test("every account is searched; filters narrow the rows as the server counts them", async () => {
  await page.locator("#register-account").click();
  await page.keyboard.type("All acc");
  await page.keyboard.press("Enter");
  await page.locator("#register-subtitle", { hasText: /^All accounts/ }).waitFor();
  // Every account: an Account column, no balance.
  const heads = await page.locator("#view-register thead th").allTextContents();
  assert.ok(heads.includes("Account") && !heads.includes("Balance"), heads.join());

  await page.fill("#register-search", "Seed 1");
  await page.keyboard.press("Enter");
  const want = (await k.api("GET", "/transactions/count?search=Seed%201")).total;
  assert.equal(want, 111); // Seed 1, 10–19, 100–199
  await waitInfo(`1–100 of ${want}`);
  assert.ok((await shownRows()).every((r) => r.cells[6].startsWith("Seed 1"))); // sel, date, ref, payee, account, category, memo

  await page.click("#register-filters-toggle");
  await page.locator("#filter-from").fill("2023-02-01");
  await page.locator("#filter-to").fill("2023-02-28");
  await page.locator("#filter-to").dispatchEvent("change");
  const inFeb = (await k.api("GET", "/transactions/count?search=Seed%201&from=20230201&to=20230228")).total;
  await waitInfo(`of ${inFeb} ·`);
  assert.equal(await page.locator("#register-filters-toggle").textContent(), "Filters (3)");
  // The basis choice is for accrual books only.
  assert.equal(await page.locator("#filter-basis").isVisible(), false);
  await page.locator("#filter-cleared").selectOption("yes");
  await page.locator("#view-register tbody tr.empty-row", { hasText: "No transactions match these filters." }).waitFor();
  await k.shotInPlace("register-filters");
  await page.click("#filter-clear");
  await waitInfo(`of ${SEED + 1} ·`);
  assert.equal(await page.locator("#register-search").inputValue(), "");
});

test("another screen opens the register on a transaction; Create rule hands it to Rules", async () => {
  const old = seeded[5];
  await page.evaluate(([a, t]) => window.setView("register", { account: a, transaction: t }), [checking, old.id]);
  await page.locator("#register-subtitle", { hasText: /^Checking/ }).waitFor();
  await waitInfo("page 3 of 3");
  await page.locator(`${rowsSel}.selected[data-id="${old.id}"]`).waitFor();

  await page.click("#register-rule");
  // The Rules screen takes over, or says it is not there yet.
  await Promise.race([
    page.locator("#view-rules").waitFor(),
    page.locator("#status-message", { hasText: "Rules is not available" }).waitFor(),
  ]);
});

test("on accrual books the register offers the cash basis", async () => {
  await k.api("PUT", "/settings/basis", { bookkeeping: "accrual" });
  await page.reload();
  await k.openView("register");
  await page.locator("#register-subtitle", { hasText: /^Checking/ }).waitFor();
  await page.click("#register-filters-toggle");
  assert.equal(await page.locator("#filter-basis").isVisible(), true);
  // Without invoices or bills both bases show the same rows.
  const rows = await shownRows();
  await page.locator("#filter-basis").selectOption("cash");
  await waitInfo(`1–100 of ${SEED + 1} · page 1 of 3`);
  assert.deepEqual((await shownRows()).map((r) => r.cells[COL.balance]), rows.map((r) => r.cells[COL.balance]));
  // The basis is a view, not a filter.
  assert.equal(await page.locator("#register-filters-toggle").textContent(), "Filters");
});

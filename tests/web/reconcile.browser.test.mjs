// The Reconciliation screen as a user drives it, against the real program
// (harness.mjs): opened from Accounts, a March statement is typed and its
// transactions ticked (mouse and keyboard) until the difference is zero,
// then finished; the register shows the reconciled rows. A reconciled
// amount changed through the API marks the reconciliation amended; opened,
// it is corrected and finished again. Removing it, after the confirmation,
// leaves its transactions uncleared. A long list draws only the rows in
// view. Screenshots, light and dark, go to test-output/web.
//
//   KESTA_BIN=build/kesta node --test tests/web/reconcile.browser.test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startKesta, escapeRegExp } from "./harness.mjs";

let k, page;
let checking;           // the account reconciled
const tx = {};          // memo → transaction id

before(async () => {
  k = await startKesta();
  ({ page } = k);
  await k.createCompany("Harbor Bakery");
  const ids = await k.accountIds();
  checking = (await k.api("POST", "/accounts", { name: "Harbor Checking", type: "asset" })).id;
  const add = async (date, amount_cents, memo, category) => {
    const r = await k.api("POST", "/transactions", { date, amount_cents, memo, account_id: checking, category_account_id: ids[category] });
    tx[memo] = r.id;
  };
  await add(20250302, 100000, "Opening deposit", "Sales Revenue");
  await add(20250305, -2500, "Coffee beans", "Meals & Dining");
  await add(20250310, -15000, "Printer paper", "Bank Fees");
  await add(20250320, -1000, "Service fee", "Bank Fees");
  await add(20250405, -5000, "April rent", "Bank Fees");
});

after(async () => {
  if (k) await k.stop();
});

const view = () => page.locator("#view-reconcile");
const rows = () => page.locator("#recon-list .recon-row");
const row = (memo) => rows().filter({ has: page.locator(".recon-c-memo", { hasText: new RegExp("^" + escapeRegExp(memo)) }) });
const difference = () => page.locator("#recon-difference");
const past = () => page.locator("#recon-history .recon-past-item");
const waitText = (locator, text) => page.waitForFunction(([sel, t]) => document.querySelector(sel)?.textContent === t,
  [locator, text]);
// Runs check until it passes (ticks are saved in the background), at most 5 s.
async function eventually(check) {
  for (let i = 0; ; i++) {
    try {
      return await check();
    } catch (e) {
      if (i >= 50) throw e;
      await page.waitForTimeout(100);
    }
  }
}
// The account's splits (the money side of each transaction) by memo.
async function splitsByMemo() {
  const list = await k.api("GET", `/transactions?account_id=${checking}&limit=100`);
  const items = Array.isArray(list) ? list : list.items || list.transactions || [];
  return Object.fromEntries(items.map((t) => [t.memo, t.splits.find((s) => s.account_id === checking)]));
}

test("a statement is reconciled from Accounts: ticks, a zero difference, Finish", async () => {
  await k.openView("accounts");
  await page.locator("#view-accounts .datatable tbody tr[data-key]", { hasText: "Harbor Checking" }).click();
  await page.keyboard.press("r");
  await view().waitFor();
  // Not a navigation entry; Accounts stays marked.
  assert.equal(await page.locator("#sidebar [data-view=reconcile]").count(), 0);
  assert.equal(await page.locator("#sidebar [data-view=accounts]").getAttribute("aria-current"), "page");
  assert.equal(await page.locator("#recon-account-name").textContent(), "Harbor Checking");
  // Every unreconciled transaction up to today at first.
  await waitText("#recon-count", "5 transactions to reconcile");
  assert.equal(await page.locator("#recon-history .recon-past-empty").count(), 1);

  await page.fill("#recon-date", "2025-03-31");
  await waitText("#recon-count", "4 transactions to reconcile");
  assert.deepEqual(await rows().locator(".recon-c-memo").allTextContents(),
    ["Opening deposit", "Coffee beans", "Printer paper", "Service fee"]);
  assert.equal(await page.locator("#recon-opening").textContent(), "$0.00");
  // Cents-first typing: 82500 is $825.00.
  await page.click("#recon-balance");
  await page.keyboard.type("82500");
  assert.equal(await page.inputValue("#recon-balance"), "825.00");
  assert.equal(await difference().textContent(), "$825.00");
  assert.ok(await page.locator("#recon-finish").isDisabled());

  // A click ticks; then the keyboard: down, Space, down, Space.
  await row("Opening deposit").click();
  assert.equal(await difference().textContent(), "-$175.00");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press(" ");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press(" ");
  assert.equal(await difference().textContent(), "$0.00");
  assert.equal(await page.locator("#recon-cleared").textContent(), "$825.00");
  assert.ok(await page.locator("#recon-finish").isEnabled());
  // A tick too many, and back.
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press(" ");
  assert.equal(await difference().textContent(), "$10.00");
  assert.ok(await page.locator("#recon-finish").isDisabled());
  await page.keyboard.press(" ");
  await waitText("#recon-difference", "$0.00");
  await k.shotBoth("reconcile-ticked");
  // Each tick was saved at once.
  await eventually(async () => {
    const s = await splitsByMemo();
    assert.deepEqual(["Opening deposit", "Coffee beans", "Printer paper", "Service fee", "April rent"].map((m) => s[m].cleared),
      [1, 1, 1, 0, 0]);
  });

  // Enter finishes.
  await page.locator("#recon-list").focus();
  await page.keyboard.press("Enter");
  await k.expectStatus("Reconciled: 3 transactions through 03/31/2025.");
  assert.equal(await page.locator("#recon-result").textContent(), "Reconciled: 3 transactions through 03/31/2025.");
  await past().first().waitFor();
  assert.equal(await past().count(), 1);
  assert.match(await past().first().textContent(), /03\/31\/2025.*\$825\.00.*Completed/);
  assert.equal(await past().first().locator(".recon-amended").count(), 0);
  // What is left: the fee, and the next statement opens at $825.00.
  await waitText("#recon-count", "1 transaction to reconcile");
  assert.equal(await page.locator("#recon-opening").textContent(), "$825.00");
  await k.shotBoth("reconcile-done");

  const splits = await splitsByMemo();
  const stamp = splits["Opening deposit"].reconciliation_id;
  assert.ok(stamp > 0);
  assert.deepEqual(["Coffee beans", "Printer paper", "Service fee"].map((m) => splits[m].reconciliation_id), [stamp, stamp, 0]);

  // The register marks them R.
  await page.evaluate((id) => window.setView("register", { account: id }), checking);
  await page.locator("#view-register tbody tr[data-id]").first().waitFor();
  await page.waitForFunction(() => document.querySelectorAll("#view-register .cleared-mark.reconciled").length === 3);
  // Opened from the register, the register stays marked.
  await page.evaluate((id) => window.setView("reconcile", { account: id }), checking);
  await view().waitFor();
  await past().first().waitFor();
  assert.equal(await page.locator("#sidebar [data-view=register]").getAttribute("aria-current"), "page");
});

test("an amended reconciliation is opened, corrected and finished again", async () => {
  // The coffee was $30.00, not $25.00.
  await k.api("PATCH", `/transactions/${tx["Coffee beans"]}`, { amount_cents: -3000 });
  const list = await k.api("GET", `/accounts/${checking}/reconciliations`);
  assert.equal(list[0].amended_at, 1);
  await page.evaluate((id) => window.setView("reconcile", { account: id }), checking);
  await past().first().locator(".recon-amended").waitFor();
  assert.equal(await past().first().locator(".recon-amended").textContent(), "Amended");

  await past().first().locator("button[data-action=open]").click();
  await page.locator("#recon-amending").waitFor();
  assert.ok(await page.locator("#recon-date").isDisabled());
  assert.equal(await page.inputValue("#recon-date"), "2025-03-31");
  assert.equal(await page.inputValue("#recon-balance"), "825.00");
  // Its three splits and the fee (not cleared) are listed; the difference is the $5.00 change.
  await waitText("#recon-count", "4 transactions to reconcile");
  assert.equal(await rows().locator(".recon-stamped").count(), 3);
  assert.equal(await difference().textContent(), "$5.00");
  await k.shotBoth("reconcile-amending");

  // Unticking a reconciled split really takes it out of the total (stamp off, then uncleared).
  await row("Printer paper").click();
  await waitText("#recon-difference", "-$145.00");
  await eventually(async () => {
    const s = (await splitsByMemo())["Printer paper"];
    assert.deepEqual([s.cleared, s.reconciliation_id], [0, 0]);
  });
  await row("Printer paper").click();
  await waitText("#recon-difference", "$5.00");

  // Unmark all cannot un-clear reconciled splits: the refusal is shown and nothing changes.
  await page.click("#recon-unmark-all");
  await k.expectStatus("Cannot un-clear a reconciled split. Delete the reconciliation first.");
  assert.equal(await difference().textContent(), "$5.00");

  // The statement said $820.00.
  await page.fill("#recon-balance", "820.00");
  await waitText("#recon-difference", "$0.00");
  await page.click("#recon-finish");
  await k.expectStatus("Reconciled again: the statement of 03/31/2025 agrees.");
  await page.locator("#recon-amending").waitFor({ state: "hidden" });
  await page.waitForFunction(() => !document.querySelector("#recon-history .recon-amended"));
  assert.match(await past().first().textContent(), /\$820\.00/);
  const again = await k.api("GET", `/accounts/${checking}/reconciliations`);
  assert.deepEqual([again[0].statement_balance_cents, again[0].amended_at], [82000, null]);
  const splits = await splitsByMemo();
  assert.ok(["Opening deposit", "Coffee beans", "Printer paper"].every((m) => splits[m].reconciliation_id === again[0].id));
});

test("the newest reconciliation is removed after a confirmation and its transactions are uncleared", async () => {
  await past().first().locator("button[data-action=remove]").click();
  const dlg = page.locator("dialog.dialog[open]");
  await dlg.waitFor();
  assert.match(await dlg.textContent(), /03\/31\/2025/);
  await k.shotInPlace("reconcile-remove");
  // Cancel first: nothing happens.
  await dlg.locator("button", { hasText: "Cancel" }).click();
  assert.equal((await k.api("GET", `/accounts/${checking}/reconciliations`)).length, 1);

  await past().first().locator("button[data-action=remove]").click();
  await page.locator("dialog.dialog[open] button.danger").click();
  await k.expectStatus("Removed the reconciliation of 03/31/2025.");
  await page.locator("#recon-history .recon-past-empty").waitFor();
  assert.equal((await k.api("GET", `/accounts/${checking}/reconciliations`)).length, 0);
  const splits = await splitsByMemo();
  for (const m of ["Opening deposit", "Coffee beans", "Printer paper"]) {
    assert.deepEqual([splits[m].cleared, splits[m].reconciliation_id], [0, 0], m);
  }
  await waitText("#recon-count", "4 transactions to reconcile");
  assert.equal(await rows().locator("input:checked").count(), 0);

  // Activity tells the story in words, from what the server recorded.
  const told = await page.evaluate(async () => {
    await window.KestaHistory.loadNames();
    const r = await fetch("/api/history?limit=30").then((x) => x.json());
    return r.items.map((item) => window.KestaHistory.describe(item));
  });
  for (const line of [
    "Removed the reconciliation of “Harbor Checking” through 03/31/2025; 3 transactions no longer cleared",
    "Re-completed a reconciliation: statement balance from $825.00 to $820.00 (1 more transaction reconciled)",
    "Took transaction -$150.00 Printer paper on 03/10/2025 out of its reconciliation",
    "Marked transaction -$150.00 Printer paper on 03/10/2025 as not cleared",
    "Reconciled “Harbor Checking” through 03/31/2025 (3 transactions)",
    "Marked transaction $1,000.00 Opening deposit on 03/02/2025 as cleared",
  ]) assert.ok(told.includes(line), `${line}\n in:\n${told.join("\n")}`);

  // Escape goes back to where the screen was opened: the register of the account.
  await page.locator("#recon-list").focus();
  await page.keyboard.press("Escape");
  await page.locator("#view-register").waitFor();
});

test("a long list draws only the rows in view, and the keys reach its end", async () => {
  const ids = await k.accountIds();
  const savings = (await k.api("POST", "/accounts", { name: "Harbor Savings", type: "asset" })).id;
  const n = 600;
  await page.evaluate(async ([acct, cat, count]) => {
    for (let i = 0; i < count; i++) {
      await fetch("/api/transactions", { method: "POST", headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ date: 20250101 + (i % 28), amount_cents: 100 + i, memo: `Interest ${String(i).padStart(3, "0")}`,
                               account_id: acct, category_account_id: cat }) });
    }
  }, [savings, ids["Sales Revenue"], n]);
  await page.evaluate((id) => window.setView("reconcile", { account: id }), savings);
  await waitText("#recon-count", "600 transactions to reconcile");
  assert.equal(await page.locator("#recon-account").inputValue(), String(savings));
  const drawn = await rows().count();
  assert.ok(drawn > 5 && drawn < 80, `drew ${drawn} rows`);
  await page.locator("#recon-list").focus();
  await page.keyboard.press("End");
  await page.locator("#recon-row-599.active").waitFor();
  assert.ok(await rows().count() < 80);
  await page.keyboard.press(" ");
  // The last row in server order is the latest date.
  assert.equal(await page.locator("#recon-row-599").getAttribute("aria-selected"), "true");
  await page.keyboard.press("Home");
  await page.locator("#recon-row-0.active").waitFor();
  // Mark all is one call for the rest.
  await page.click("#recon-mark-all");
  await k.expectStatus("Ticked 599 transactions.");
  assert.equal(await page.locator("#recon-cleared").textContent(),
    "$" + ((n * 100 + (n * (n - 1)) / 2) / 100).toLocaleString("en-US", { minimumFractionDigits: 2 }));
  await page.click("#recon-unmark-all");
  await k.expectStatus("Unticked 600 transactions.");
  assert.equal(await page.locator("#recon-cleared").textContent(), "$0.00");
  const [unmarked, marked] = await page.evaluate(async () => {
    const r = await fetch("/api/history?limit=2").then((x) => x.json());
    return r.items.map((item) => window.KestaHistory.describe(item));
  });
  assert.deepEqual([unmarked, marked], ["Marked 600 transactions as not cleared", "Marked 599 transactions as cleared"]);
  assert.deepEqual(k.pageErrors, []);
});

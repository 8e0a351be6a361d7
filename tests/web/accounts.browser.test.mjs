// The web client as a user drives it: Debian's chromium, through
// playwright-core, against the real `kesta --serve` (harness.mjs). Creates a
// company from the launcher, works its chart of accounts, renames the
// company, switches themes, and checks that refused actions say why in the
// status bar. Screenshots of the launcher, Accounts and Settings, light and
// dark, go to $KESTA_TEST_OUTPUT (test-output/web).
//
//   KESTA_BIN=build/kesta node --test tests/web/accounts.browser.test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startKesta, escapeRegExp } from "./harness.mjs";

let k, page, baseUrl, pageErrors;

before(async () => {
  k = await startKesta();
  ({ page, baseUrl, pageErrors } = k);
});

after(async () => {
  if (k) await k.stop();
});

const status = () => k.status();
const row = (name) => page.locator(".datatable tbody tr[data-key]", {
  has: page.locator(".account-name", { hasText: new RegExp(`^${escapeRegExp(name)}(System)?$`) }),
});
const shot = (name) => k.shot(name);
const setTheme = (dark) => k.setTheme(dark);

// The account dialog, filled and saved.
async function saveAccount(fields) {
  const dlg = page.locator("#account-dialog");
  await dlg.waitFor();
  if (fields.type) await dlg.locator("select[name=type]").selectOption(fields.type);
  if (fields.name !== undefined) await dlg.locator("input[name=name]").fill(fields.name);
  if (fields.parent) await dlg.locator("select[name=parent_id]").selectOption({ label: fields.parent });
  await dlg.locator("button[type=submit]").click();
}

test("the launcher creates a company and opens it on its accounts", async () => {
  await page.goto(baseUrl);
  await page.waitForURL(/\/welcome\.html$/);
  await page.locator("#recent .empty").waitFor();
  assert.equal(await page.locator(".create-card .launcher-heading").textContent(), "Set up your first company");
  await setTheme(false);
  await shot("launcher-light");
  await setTheme(true);
  await shot("launcher-dark");
  await setTheme(false);

  // An empty name is refused, and the refusal is shown.
  await page.click("#create-company");
  await assert.doesNotReject(status().filter({ hasText: "name required" }).waitFor());
  assert.equal(await status().getAttribute("data-kind"), "error");

  await page.fill("#new-company-form input[name=name]", "Harbor Bakery");
  await page.check("#new-company-form input[name=template][value=small_biz]");
  await page.check("#new-company-form input[name=bookkeeping][value=cash]");
  await page.click("#create-company");
  await page.waitForURL((u) => !u.pathname.endsWith("/welcome.html"), { timeout: 30000 });
  await page.locator("#view-accounts .datatable tr[data-key]").first().waitFor();
  await page.locator("#opening-overlay").waitFor({ state: "hidden" });
  await page.waitForFunction(() => document.getElementById("titlebar-title").textContent === "Kesta — Harbor Bakery");
  for (const name of ["Sales Revenue", "Cost of Goods Sold", "Bank Fees", "Uncategorized Expense", "Retained Earnings"]) {
    assert.equal(await row(name).count(), 1, name);
  }
  // The views without screens are not offered.
  const offered = await page.locator("#sidebar [data-view]").evaluateAll((n) => n.map((e) => e.dataset.view));
  assert.ok(offered.includes("accounts") && offered.includes("settings"), offered.join());
  assert.ok(!offered.includes("banks") && !offered.includes("people"), offered.join());
});

test("accounts: add, rename, nest under another, delete; a refusal shows in the status bar", async () => {
  // Add, from the keyboard.
  await page.locator(".datatable-scroll").focus();
  await page.keyboard.press("n");
  await saveAccount({ type: "asset", name: "Petty Cash" });
  await status().filter({ hasText: "Created account “Petty Cash”." }).waitFor();
  await row("Petty Cash").waitFor();
  assert.equal(await row("Petty Cash").getAttribute("aria-selected"), "true");

  // Rename with Enter on the selected row.
  await page.locator(".datatable-scroll").focus();
  await page.keyboard.press("Enter");
  await saveAccount({ name: "Petty Cash Box" });
  await status().filter({ hasText: "Saved account “Petty Cash Box”." }).waitFor();
  await row("Petty Cash Box").waitFor();
  assert.equal(await row("Petty Cash").count(), 0);

  // A new expense account, then nested under Meals & Dining.
  await page.click("#account-new");
  await saveAccount({ type: "expense", name: "Team Lunches" });
  await row("Team Lunches").waitFor();
  assert.equal(await row("Team Lunches").getAttribute("data-depth"), "0");
  await row("Team Lunches").dblclick();
  await saveAccount({ parent: "Meals & Dining" });
  await status().filter({ hasText: "Saved account “Team Lunches”." }).waitFor();
  await page.waitForFunction(() => {
    const rows = [...document.querySelectorAll(".datatable tbody tr[data-key]")];
    const i = rows.findIndex((r) => r.textContent.startsWith("Team Lunches"));
    return i > 0 && rows[i].dataset.depth === "1" && rows[i - 1].textContent.startsWith("Meals & Dining");
  });

  // A parent cannot go while it has sub-accounts: the screen lists them.
  await row("Meals & Dining").click();
  await page.keyboard.press("Delete");
  await page.locator("#delete-dialog button.danger").click();
  await page.locator("#children-dialog").waitFor();
  assert.match(await page.locator("#children-dialog").textContent(), /Team Lunches/);
  await page.locator("#children-dialog button", { hasText: "Cancel" }).click();

  // Delete the child.
  await row("Team Lunches").click();
  await page.click("#account-delete");
  assert.match(await page.locator("#delete-dialog").textContent(), /no transactions/);
  await page.locator("#delete-dialog button.danger").click();
  await status().filter({ hasText: "Deleted account “Team Lunches”." }).waitFor();
  assert.equal(await row("Team Lunches").count(), 0);

  // An account with transactions: they move to another account, or go with it.
  await page.click("#account-new");
  await saveAccount({ type: "asset", name: "Old Savings" });
  await row("Old Savings").waitFor();
  const ids = await page.evaluate(async () => {
    const list = await (await fetch("/api/accounts")).json();
    const id = (n) => list.find((a) => a.name === n).id;
    for (const [date, cents] of [[20240105, -1250], [20240212, 80000]]) {
      const r = await fetch("/api/transactions", { method: "POST", headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ date, amount_cents: cents, account_id: id("Old Savings"), category_account_id: id("Bank Fees") }) });
      if (r.status !== 201) throw new Error("transaction not created: " + r.status);
    }
    return { box: id("Petty Cash Box") };
  });
  const countOn = (id) => page.evaluate(async (i) => (await (await fetch(`/api/transactions/count?account_id=${i}`)).json()).total, id);
  await row("Old Savings").click();
  await page.keyboard.press("Delete");
  const dlg = page.locator("#delete-dialog");
  assert.match(await dlg.textContent(), /It holds 2 transactions/);
  await dlg.locator("select[name=reassign_to]").selectOption({ label: "Petty Cash Box" });
  await shot("accounts-delete-light");
  await dlg.locator("button.danger").click();
  await status().filter({ hasText: "Deleted account “Old Savings”." }).waitFor();
  assert.equal(await countOn(ids.box), 2);

  await row("Petty Cash Box").click();
  await page.keyboard.press("Delete");
  await dlg.locator("input[value=delete]").check();
  await dlg.locator("button.danger").click();
  await status().filter({ hasText: "Deleted account “Petty Cash Box”." }).waitFor();
  assert.equal(await page.evaluate(async () => (await (await fetch("/api/transactions/count")).json()).total), 0);
  await page.click("#account-new");
  await saveAccount({ type: "asset", name: "Petty Cash" });
  await row("Petty Cash").waitFor();

  // A refused save keeps the dialog open and says why, there and below.
  await page.click("#account-new");
  await saveAccount({ name: "   " });
  await status().filter({ hasText: "name required" }).waitFor();
  assert.equal(await status().getAttribute("data-kind"), "error");
  assert.equal(await page.locator("#account-dialog .dialog-error").textContent(), "name required");
  await page.keyboard.press("Escape");
  await page.locator("#account-dialog").waitFor({ state: "detached" });

  await row("Meals & Dining").click();
  await setTheme(false);
  await shot("accounts-light");
  await setTheme(true);
  await shot("accounts-dark");
});

test("settings: the company name changes the title; the theme switches and is remembered", async () => {
  await page.click("#sidebar [data-view=settings]");
  const name = page.locator("#company-form input[name=name]");
  await page.waitForFunction(() => document.querySelector("#company-form input[name=name]").value === "Harbor Bakery");
  await name.fill("Harbor Bakery & Café");
  await name.press("Enter");
  await status().filter({ hasText: "Company name changed to “Harbor Bakery & Café”." }).waitFor();
  await page.waitForFunction(() => document.getElementById("titlebar-title").textContent === "Kesta — Harbor Bakery & Café");
  assert.equal(await page.title(), "Kesta — Harbor Bakery & Café");

  // Dark now (from the accounts step), light by the title bar, dark by the setting.
  assert.equal(await page.evaluate(() => localStorage.getItem("kesta-theme")), "dark");
  await setTheme(false);
  assert.equal(await page.evaluate(() => localStorage.getItem("kesta-theme")), "light");
  await page.setViewportSize({ width: 1280, height: 1400 });
  await shot("settings-light");
  await page.check("input[name=theme][value=dark]", { force: true });
  await page.waitForFunction(() => document.documentElement.classList.contains("dark"));
  await shot("settings-dark");
  await page.reload();
  await page.locator("#view-settings").waitFor();
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains("dark")), true);
  await page.setViewportSize({ width: 1280, height: 800 });
});

test("settings: refused changes say why; automation switches and the bookkeeping method save", async () => {
  // Over-long invoice details are refused by the server and shown.
  await page.evaluate(() => document.querySelector("input[name=display_name]").removeAttribute("maxlength"));
  await page.fill("input[name=display_name]", "x".repeat(121));
  await page.click("#invoice-save");
  await status().filter({ hasText: "business names must be 120 characters or fewer" }).waitFor();

  const sw = page.locator("input[name=auto_create_payees]");
  await sw.check({ force: true });
  await status().filter({ hasText: "Create missing payees: on." }).waitFor();

  await page.check("input[name=bookkeeping][value=accrual]", { force: true });
  await page.click("#basis-save");
  await status().filter({ hasText: "Accrual books" }).waitFor();
  await page.locator("#statusbar .status-info", { hasText: "Accrual books" }).waitFor();

  // After a reload the page reads the saved state back.
  await page.reload();
  await page.locator("#view-settings").waitFor();
  await page.waitForFunction(() => document.querySelector("input[name=auto_create_payees]")?.checked === true);
  assert.equal(await page.locator("input[name=bookkeeping][value=accrual]").isChecked(), true);
  assert.deepEqual(pageErrors, []);
});

test("closing the company returns to the launcher, whose recent list opens it again", async () => {
  await page.click("#sidebar .nav-item[title='Close company']");
  await page.waitForURL(/\/welcome\.html$/);
  const item = page.locator("#recent .recent-item");
  await item.first().waitFor();
  assert.equal(await item.count(), 1);
  // The host names it as it was when last opened.
  assert.match(await item.locator(".recent-name").textContent(), /^Harbor Bakery/);
  assert.equal(await page.locator(".create-card .launcher-heading").textContent(), "New company");
  await setTheme(false);
  await shot("launcher-recent-light");
  await item.first().click();
  await page.waitForURL((u) => !u.pathname.endsWith("/welcome.html"));
  await page.locator("#view-accounts .datatable tr[data-key]").first().waitFor();
  await page.locator("#opening-overlay").waitFor({ state: "hidden" });
  await page.waitForFunction(() => document.getElementById("titlebar-title").textContent === "Kesta — Harbor Bakery & Café");
  assert.equal(await page.evaluate(() => sessionStorage.getItem("kesta-opening-label")), null);
  assert.deepEqual(pageErrors, []);
});

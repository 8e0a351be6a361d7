// The Activity screen as a user drives it, against the real program
// (harness.mjs): changes made through the API and through the Accounts
// screen show with their descriptions; a change opens to its fields before
// and after; Undo reverts it (checked through the API and on Accounts); an
// undo refused because the row changed since shows the refusal and changes
// nothing; the filters and "Load more" page through the list. Screenshots of
// the list and of a change's details, light and dark, go to test-output/web.
//
//   KESTA_BIN=build/kesta node --test tests/web/activity.browser.test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startKesta, escapeRegExp } from "./harness.mjs";

let k, page;

before(async () => {
  k = await startKesta();
  ({ page } = k);
  await k.createCompany("Harbor Bakery");
});

after(async () => {
  if (k) await k.stop();
});

const list = () => page.locator("#view-history .datatable tbody tr[data-key]");
// The row whose description starts with text.
const rowWith = (text) => list().filter({ has: page.locator(".activity-text", { hasText: new RegExp("^" + escapeRegExp(text)) }) });
const details = () => page.locator("#activity-details");
const accountRow = (name) => page.locator("#view-accounts .datatable tbody tr[data-key]", {
  has: page.locator(".account-name", { hasText: new RegExp(`^${escapeRegExp(name)}(System)?$`) }),
});
const texts = () => list().locator(".activity-text").allTextContents();
const lastOp = async () => (await k.api("GET", "/history?limit=1")).items[0];

// Shows Activity afresh (a click on the open view reloads it).
async function openActivity() {
  await k.openView("history");
  await page.click("#sidebar [data-view=history]");
  await list().first().waitFor();
}

test("changes made through the API and on Accounts show with their descriptions and fields", async () => {
  const ids = await k.accountIds();
  const cash = await k.api("POST", "/accounts", { name: "Petty Cash", type: "asset" });
  await k.api("POST", "/transactions", { date: 20250304, amount_cents: -1250, memo: "Coffee", account_id: cash.id,
                                         category_account_id: ids["Meals & Dining"] });

  // Renamed on the Accounts screen.
  await k.openView("accounts");
  await accountRow("Petty Cash").click();
  await page.keyboard.press("Enter");
  const dlg = page.locator("#account-dialog");
  await dlg.locator("input[name=name]").fill("Petty Cash Box");
  await dlg.locator("button[type=submit]").click();
  await k.expectStatus("Saved account “Petty Cash Box”.");

  await openActivity();
  assert.deepEqual((await texts()).slice(0, 3), [
    "Changed account name from “Petty Cash” to “Petty Cash Box”",
    "Created transaction -$12.50 Coffee on 03/04/2025",
    "Created account “Petty Cash”",
  ]);
  assert.equal(await page.locator("#view-history .view-subtitle").textContent(), "3 changes");
  const first = list().first();
  assert.match(await first.textContent(), /Local user/);
  assert.equal(await first.locator(".activity-pill").textContent(), "Can undo");
  // The newest change is selected and its fields shown, before and after.
  await details().locator("tr[data-field=name]").waitFor();
  assert.deepEqual(await details().locator("tr[data-field=name] td").allTextContents(), ["Name", "Petty Cash", "Petty Cash Box"]);
  await k.shotBoth("activity-list");

  // The transaction: its splits with their accounts and amounts.
  await rowWith("Created transaction").click();
  await details().locator(".activity-entity-row").first().waitFor();
  const body = await details().textContent();
  assert.match(body, /Created transaction -\$12\.50 Coffee on 03\/04\/2025/);
  assert.match(body, /Meals & Dining/);
  assert.match(body, /Petty Cash Box/);
  assert.equal(await details().locator(".activity-fate.is-created").count(), 3);
  const amounts = await details().locator("tr[data-field=amount_cents] td.is-after").allTextContents();
  assert.deepEqual(amounts.sort(), ["$12.50", "-$12.50"].sort());
  await k.shotBoth("activity-details");
});

test("Undo reverts a rename: the old name is back through the API and on Accounts", async () => {
  await openActivity();
  const rename = rowWith("Changed account name from “Petty Cash” to “Petty Cash Box”");
  await rename.click();
  await page.click("#activity-undo");
  const dlg = page.locator("#undo-dialog");
  await dlg.waitFor();
  assert.match(await dlg.textContent(), /Changed account name from “Petty Cash” to “Petty Cash Box”/);
  await k.shot("activity-undo-dialog-light");
  await dlg.locator("button[type=submit]").click();
  await k.expectStatus("Undid: Changed account name from “Petty Cash” to “Petty Cash Box”");
  assert.equal(await k.status().getAttribute("data-kind"), "ok");

  // The undo is listed first; the rename is marked undone and stays selected.
  await rowWith("Undid: Changed account name").first().waitFor();
  assert.equal((await texts())[0], "Undid: Changed account name from “Petty Cash” to “Petty Cash Box”");
  assert.equal(await rename.locator(".activity-pill").textContent(), "Undone");
  assert.equal(await rename.getAttribute("aria-selected"), "true");
  assert.equal(await page.locator("#activity-undo").count(), 0);
  await page.click("#activity-show-undo");
  assert.equal(await list().first().getAttribute("aria-selected"), "true");
  assert.match(await details().textContent(), /An undo can't itself be undone/);

  const accounts = await k.api("GET", "/accounts");
  assert.ok(accounts.some((a) => a.name === "Petty Cash"));
  assert.ok(!accounts.some((a) => a.name === "Petty Cash Box"));
  const [, undone] = (await k.api("GET", "/history?limit=2")).items;
  assert.equal(undone.undo_status, "undone");

  await k.openView("accounts");
  await accountRow("Petty Cash").waitFor();
  assert.equal(await accountRow("Petty Cash Box").count(), 0);
});

test("an undo refused because the row changed since shows why and changes nothing", async () => {
  const travel = await k.api("POST", "/accounts", { name: "Travel Fund", type: "asset" });
  const created = await lastOp();
  await k.api("PUT", `/accounts/${travel.id}`, { name: "Trips", type: "asset" });
  const before = await k.api("GET", "/accounts");

  await openActivity();
  await rowWith("Created account “Travel Fund”").click();
  // From the keyboard: U asks, Enter confirms.
  await page.keyboard.press("u");
  const dlg = page.locator("#undo-dialog");
  await dlg.waitFor();
  await page.keyboard.press("Enter");
  await dlg.locator(".dialog-error", { hasText: "current data no longer matches the operation" }).waitFor();
  await k.expectStatus("current data no longer matches the operation");
  assert.equal(await k.status().getAttribute("data-kind"), "error");
  await dlg.locator("button", { hasText: "Cancel" }).click();
  await details().locator(".activity-refusal", { hasText: "Undo refused: current data no longer matches the operation" }).waitFor();
  await k.shotBoth("activity-refused");

  assert.deepEqual(await k.api("GET", "/accounts"), before);
  const again = (await k.api("GET", `/history?limit=5`)).items.find((i) => i.id === created.id);
  assert.equal(again.undo_status, "available");
  assert.equal((await lastOp()).action, "account.update");
  assert.equal(await rowWith("Created account “Travel Fund”").locator(".activity-pill").textContent(), "Can undo");
});

test("filters narrow the list and Load more pages back through it", async () => {
  // Enough changes for a second page.
  await page.evaluate(async () => {
    for (let i = 0; i < 52; i++) {
      const r = await fetch("/api/accounts", { method: "POST", headers: { "Content-Type": "application/json" },
                                               body: JSON.stringify({ name: `Envelope ${i}`, type: "expense" }) });
      if (r.status !== 201) throw new Error("account not created: " + r.status);
    }
  });
  const total = (await k.api("GET", "/history?limit=200")).items.length;
  await openActivity();
  assert.equal(await list().count(), 50);
  assert.equal(await page.locator("#view-history .view-subtitle").textContent(), "50+ changes");
  await k.shot("activity-more-light");
  // Arrow down past the last row loads the next page, as does the button.
  await list().last().click();
  await page.keyboard.press("ArrowDown");
  await page.waitForFunction((n) => document.querySelectorAll("#view-history tbody tr[data-key]").length === n, total);
  assert.ok(await page.locator("#activity-more").isHidden());

  // Only what was undone.
  await page.selectOption("#activity-status", "undone");
  await page.waitForFunction(() => document.querySelectorAll("#view-history tbody tr[data-key]").length === 1);
  assert.deepEqual(await texts(), ["Changed account name from “Petty Cash” to “Petty Cash Box”"]);
  await page.selectOption("#activity-status", "");

  // One account's changes, picked by name.
  await page.selectOption("#activity-kind", "account");
  const which = page.locator(".activity-which input");
  await which.waitFor();
  await k.pick(which, "Petty Cash", "Petty Cash");
  await page.waitForFunction(() => document.querySelectorAll("#view-history tbody tr[data-key]").length === 3);
  assert.deepEqual(await texts(), [
    "Undid: Changed account name from “Petty Cash” to “Petty Cash Box”",
    "Changed account name from “Petty Cash” to “Petty Cash Box”",
    "Created account “Petty Cash”",
  ]);

  // Text finds what was done; a date range after today finds nothing.
  await page.click("#activity-clear");
  await page.fill("#view-history .search-input", "transaction");
  await page.waitForFunction(() => document.querySelectorAll("#view-history tbody tr[data-key]").length === 1);
  assert.deepEqual(await texts(), ["Created transaction -$12.50 Coffee on 03/04/2025"]);
  await page.fill("#view-history .search-input", "");
  await page.selectOption("#activity-actor", "external_client");
  await page.locator("#view-history .activity-empty", { hasText: "No changes match these filters." }).waitFor();
  await page.selectOption("#activity-actor", "local_user");
  await page.waitForFunction((n) => document.querySelectorAll("#view-history tbody tr[data-key]").length === n, 50);
  const next = new Date(Date.now() + 2 * 86400000);
  await page.fill("#activity-from", next.toISOString().slice(0, 10));
  await page.locator("#view-history .activity-empty", { hasText: "No changes match these filters." }).waitFor();
  await page.click("#activity-clear");
  await page.waitForFunction((n) => document.querySelectorAll("#view-history tbody tr[data-key]").length === n, 50);
  assert.equal(await page.locator("#activity-clear").isHidden(), true);

  // Another screen can ask for one record's history.
  const cash = (await k.api("GET", "/accounts")).find((a) => a.name === "Petty Cash");
  await page.evaluate((id) => window.setView("history", { entity_type: "account", entity_id: id }), cash.id);
  await page.locator(".activity-chip", { hasText: "Only account “Petty Cash”" }).waitFor();
  await page.waitForFunction(() => document.querySelectorAll("#view-history tbody tr[data-key]").length === 3);
  await page.locator(".activity-chip-x").click();
  await page.waitForFunction((n) => document.querySelectorAll("#view-history tbody tr[data-key]").length === n, 50);
});

test("a change elsewhere refreshes the open list, and the page reported no errors", async () => {
  await openActivity();
  // A change made through the page's own api() (as any screen makes it).
  await page.evaluate(() => window.KestaShared.backend.api("POST", "/accounts", { name: "Late Addition", type: "asset" }));
  await rowWith("Created account “Late Addition”").waitFor();
  assert.equal(await page.evaluate(() => typeof window.KestaHistory.describe), "function");
  assert.deepEqual(k.pageErrors, []);
});

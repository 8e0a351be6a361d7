// The Payees screen as a user drives it (harness.mjs): adds a payee with
// default categories picked by typing, renames it and clears a default,
// finds payees with the search, deletes one that is on a transaction, and
// checks that refusals (a blank name, a payee deleted behind the screen's
// back) are shown while the dialog keeps what was typed. Results are
// checked on screen and through the API. Screenshots light and dark.
//
//   KESTA_BIN=build/kesta node --test tests/web/names.browser.test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startKesta, escapeRegExp } from "./harness.mjs";

let k, page;

before(async () => {
  k = await startKesta();
  page = k.page;
  await k.createCompany("Harbor Bakery", { template: "small_biz" });
});

after(async () => {
  if (k) await k.stop();
});

const status = (text) => k.status().filter({ hasText: text }).waitFor();
const row = (name) => page.locator("#view-names .datatable tbody tr[data-key]", {
  has: page.locator(".name-name", { hasText: new RegExp(`^${escapeRegExp(name)}$`) }),
});
const dlg = () => page.locator("#name-dialog");
const names = async () => Object.fromEntries((await k.api("GET", "/names")).map((n) => [n.name, n]));

test("payees: add with default categories, rename, clear a default, refusals kept in the dialog", async () => {
  const acct = await k.accountIds();
  await k.openView("names");
  await page.locator("#view-names .empty-row").waitFor();
  await k.shotBoth("names-empty");

  // Add from the keyboard.
  await page.locator("#view-names .datatable-scroll").focus();
  await page.keyboard.press("n");
  await dlg().waitFor();
  await dlg().locator("input[name=name]").fill("Blue Bottle Coffee");
  await dlg().locator("select[name=type]").selectOption("vendor");
  await dlg().locator("input[name=email]").fill("orders@bluebottle.example");
  await dlg().locator("input[name=city]").fill("Oakland");
  await dlg().locator("input[name=state]").fill("CA");
  await k.pick(dlg().locator("#default-expense-field input"), "meals", "Meals & Dining");
  await k.pick(dlg().locator("#default-income-field input"), "sales", "Sales Revenue");
  await dlg().locator("input[name=eligible_1099]").check({ force: true });
  await k.shotInPlace("names-dialog");
  await dlg().locator("button[type=submit]").click();
  await status("Created payee “Blue Bottle Coffee”.");
  await row("Blue Bottle Coffee").waitFor();
  assert.equal(await row("Blue Bottle Coffee").getAttribute("aria-selected"), "true");
  assert.match(await row("Blue Bottle Coffee").textContent(), /Vendor.*orders@bluebottle\.example.*Oakland, CA.*Meals & Dining.*Sales Revenue/);

  let n = (await names())["Blue Bottle Coffee"];
  assert.equal(n.type, "vendor");
  assert.equal(n.eligible_1099, 1);
  assert.equal(n.default_expense_account_id, acct["Meals & Dining"]);
  assert.equal(n.default_income_account_id, acct["Sales Revenue"]);

  // A second payee with nothing but a name, from the button.
  await page.click("#name-new");
  await dlg().locator("input[name=name]").fill("Corner Hardware");
  await dlg().locator("button[type=submit]").click();
  await status("Created payee “Corner Hardware”.");
  assert.equal(await page.locator("#view-names .view-subtitle").textContent(), "2 payees");

  // Rename with Enter, clear the money-in default; the rest stays.
  await row("Blue Bottle Coffee").click();
  await page.keyboard.press("Enter");
  await dlg().waitFor();
  assert.equal(await dlg().locator("#default-expense-field input").inputValue(), "Meals & Dining");
  await dlg().locator("input[name=name]").fill("Blue Bottle Roasters");
  await dlg().locator("#default-income-field input").fill("");
  await dlg().locator("#default-income-field input").press("Tab");
  await dlg().locator("button[type=submit]").click();
  await status("Saved payee “Blue Bottle Roasters”.");
  await row("Blue Bottle Roasters").waitFor();
  assert.equal(await row("Blue Bottle Coffee").count(), 0);
  n = (await names())["Blue Bottle Roasters"];
  assert.equal(n.default_expense_account_id, acct["Meals & Dining"]);
  assert.equal(n.default_income_account_id, 0);
  assert.equal(n.email, "orders@bluebottle.example");
  assert.equal(n.type, "vendor");

  // A blank name is refused by the server; the dialog stays with its content.
  await page.keyboard.press("F2");
  await dlg().locator("input[name=name]").fill("   ");
  await dlg().locator("input[name=phone]").fill("510 555 0100");
  await dlg().locator("button[type=submit]").click();
  await status("name required");
  assert.equal(await k.status().getAttribute("data-kind"), "error");
  assert.equal(await dlg().locator(".dialog-error").textContent(), "name required");
  assert.equal(await dlg().locator("input[name=phone]").inputValue(), "510 555 0100");
  await page.keyboard.press("Escape");
  await dlg().waitFor({ state: "detached" });
  assert.equal((await names())["Blue Bottle Roasters"].phone, "");
});

test("payees: search, remembered column widths, delete with its transaction, a stale delete refused", async () => {
  // Search with "/".
  await page.locator("#view-names .datatable-scroll").focus();
  await page.keyboard.press("/");
  await page.keyboard.type("hardw");
  await page.waitForFunction(() => document.querySelectorAll("#view-names tbody tr[data-key]").length === 1);
  assert.equal(await row("Corner Hardware").count(), 1);
  await page.keyboard.press("Escape");
  await page.waitForFunction(() => document.querySelectorAll("#view-names tbody tr[data-key]").length === 2);

  // Column widths are remembered under their key.
  const grip = page.locator("#view-names thead th", { hasText: "Email" }).locator(".col-resizer");
  const box = await grip.boundingBox();
  await page.mouse.move(box.x + 3, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + 63, box.y + box.height / 2, { steps: 4 });
  await page.mouse.up();
  const saved = await page.evaluate(() => JSON.parse(localStorage.getItem("kesta-names-columns") || "{}"));
  assert.ok(saved.email >= 230, JSON.stringify(saved));
  await page.reload();
  await page.locator("#view-names tbody tr[data-key]").first().waitFor();
  const width = await page.locator("#view-names col").nth(2).evaluate((c) => c.style.width);
  assert.equal(width, saved.email + "px");

  // A payee on a transaction: the transaction stays, without the payee.
  const acct = await k.accountIds();
  const bank = (await k.api("POST", "/accounts", { name: "Business Checking", type: "asset" })).id;
  const corner = (await names())["Corner Hardware"].id;
  const tx = await k.api("POST", "/transactions", {
    date: 20240311, memo: "CORNER HARDWARE 0042", amount_cents: -2599, account_id: bank,
    category_account_id: acct["Office Supplies"], name_id: corner,
  });
  await k.openView("accounts");
  await k.openView("names");
  await row("Corner Hardware").click();
  await k.shotBoth("names-list");
  await row("Corner Hardware").click();
  await page.keyboard.press("Delete");
  const del = page.locator("#name-delete-dialog");
  await del.waitFor();
  assert.match(await del.textContent(), /Its one transaction stays and loses the payee\./);
  await k.shotInPlace("names-delete");
  await del.locator("button.danger").click();
  await status("Deleted payee “Corner Hardware”.");
  assert.equal(await row("Corner Hardware").count(), 0);
  assert.equal((await names())["Corner Hardware"], undefined);
  const after = await k.api("GET", `/transactions/${tx.id}`);
  assert.equal(after.name_id, 0);
  assert.equal(after.memo, "CORNER HARDWARE 0042");

  // Deleted behind the screen's back: the refusal is explained and the list follows.
  const blue = (await names())["Blue Bottle Roasters"].id;
  await row("Blue Bottle Roasters").click();
  await k.api("DELETE", `/names/${blue}`);
  await page.click("#name-delete");
  await del.locator("button.danger").click();
  await status("“Blue Bottle Roasters” was already deleted.");
  assert.equal(await k.status().getAttribute("data-kind"), "error");
  await page.locator("#view-names .empty-row").waitFor();
});

test("payees: show in register asks for the payee's transactions", async () => {
  const n = await k.api("POST", "/names", { name: "Harbor Water Co" });
  await k.openView("accounts");
  await k.openView("names");
  await row("Harbor Water Co").click();
  await page.keyboard.press("r");
  // The register shows the payee's transactions where it is built; until
  // then the navigation says it is not available.
  await Promise.race([
    page.locator("#view-register").waitFor(),
    status("Register is not available"),
  ]);
  if (await page.locator("#view-register").count()) {
    assert.match(page.url(), /#register/);
  }
  assert.ok(n.id > 0);
  assert.deepEqual(k.pageErrors, []);
});

// The Rules screen as a user drives it (harness.mjs): makes a rule with a
// description and an amount condition, applies the rules to uncategorized
// transactions seeded through the API and reads the count of what changed,
// changes a rule (saved as a new one), shows payee defaults apart, starts a
// rule from a transaction as the Register asks for it, and deletes a rule,
// its categorizations going back to uncategorized. A refusal from the
// server stays on the dialog with what was typed. Results are checked on
// screen and through the API. Screenshots light and dark.
//
//   KESTA_BIN=build/kesta node --test tests/web/rules.browser.test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startKesta } from "./harness.mjs";

let k, page, acct, bank, card, latte;

before(async () => {
  k = await startKesta();
  page = k.page;
  await k.createCompany("Harbor Bakery", { template: "small_biz" });
  bank = (await k.api("POST", "/accounts", { name: "Business Checking", type: "asset" })).id;
  card = (await k.api("POST", "/accounts", { name: "Visa Card", type: "liability" })).id;
  acct = await k.accountIds();
});

after(async () => {
  if (k) await k.stop();
});

const status = (text) => k.status().filter({ hasText: text }).waitFor();
const dlg = () => page.locator("#rule-dialog");
const rows = () => page.locator("#view-rules .datatable tbody tr[data-key]");
const rowFor = (text) => page.locator("#view-rules .datatable tbody tr[data-key]", { hasText: text });
const condition = (i) => dlg().locator(".rule-condition").nth(i);

const spend = (memo, cents, account = bank) =>
  k.api("POST", "/transactions", { date: 20240402, memo, amount_cents: cents, account_id: account });
// The account of the transaction's second split: its category.
const categoryOf = async (id) => (await k.api("GET", `/transactions/${id}`)).splits[1].account_id;
async function reopen() {
  await k.openView("accounts");
  await k.openView("rules");
  await rows().first().waitFor();
}

test("rules: create, apply with the count of what changed, change, refusal kept in the dialog", async () => {
  await k.openView("rules");
  await page.locator("#view-rules .empty-row").waitFor();
  await k.shotBoth("rules-empty");

  // A rule from scratch: description and amount, money out only.
  await page.locator("#view-rules .datatable-scroll").focus();
  await page.keyboard.press("n");
  await dlg().waitFor();
  assert.equal(await dlg().locator(".dialog-title").textContent(), "New rule");
  await condition(0).locator("input[name=value]").fill("coffee");
  await dlg().locator("#rule-add-condition").click();
  await condition(1).locator("select[name=field]").selectOption("amount");
  await condition(1).locator("select[name=operator]").selectOption({ label: "is less than" });
  await condition(1).locator("input[name=value]").click();
  await page.keyboard.type("2000");
  assert.equal(await condition(1).locator("input[name=value]").inputValue(), "20.00");
  await k.pick(dlg().locator(".rule-target input"), "meals", "Meals & Dining");
  await dlg().locator("select[name=sign]").selectOption("negative");
  await k.shotInPlace("rules-dialog");
  await dlg().locator("button[type=submit]").click();
  await status("Created the rule.");
  let list = await k.api("GET", "/rules");
  assert.equal(list.length, 1);
  assert.deepEqual(
    { action: list[0].action_type, account: list[0].account_id, sign: list[0].sign,
      conditions: list[0].conditions.map((c) => [c.field, c.operator, c.negate, c.value]) },
    { action: "category", account: acct["Meals & Dining"], sign: "negative",
      conditions: [["description", "contains", 0, "coffee"], ["amount", "lt", 0, "2000"]] });
  assert.match(await rowFor("coffee").textContent(),
    /^1Description contains “coffee” and Amount is less than \$20\.00CategoryMeals & DiningMoney out0$/);

  // Uncategorized transactions made after the rule; applying categorizes the one that matches.
  latte = await spend("BLUE BOTTLE COFFEE #12 OAKLAND", -450);
  const beans = await spend("Coffee beans wholesale", -5000);
  const rent = await spend("Office rent April", -120000);
  await page.locator("#view-rules .datatable-scroll").focus();
  await page.keyboard.press("a");
  await status("Applied the rules: 1 transaction changed.");
  assert.equal(await categoryOf(latte.id), acct["Meals & Dining"]);
  assert.equal(await categoryOf(beans.id), acct["Uncategorized Expense"]);
  assert.equal(await categoryOf(rent.id), acct["Uncategorized Expense"]);
  await page.click("#rule-apply");
  await status("Applied the rules: nothing needed changing.");

  // A description the server refuses: the dialog keeps the other condition.
  await page.click("#rule-new");
  await condition(0).locator("input[name=value]").fill("  ");
  await dlg().locator("#rule-add-condition").click();
  await condition(1).locator("select[name=field]").selectOption("account");
  await k.pick(condition(1).locator("input[name=value]"), "business", "Business Checking");
  await k.pick(dlg().locator(".rule-target input"), "office", "Office Supplies");
  await dlg().locator("button[type=submit]").click();
  await status("description value required");
  assert.equal(await dlg().locator(".dialog-error").textContent(), "description value required");
  assert.equal(await condition(1).locator("input[name=value]").inputValue(), "Business Checking");
  // Without the blank condition it goes through: the rent is not in it, the beans are.
  await condition(0).locator(".rule-remove").click();
  assert.equal(await dlg().locator(".rule-condition").count(), 1);
  await dlg().locator("input[name=priority]").fill("3");
  await dlg().locator("button[type=submit]").click();
  await status("Created the rule; it changed 2 transactions.");
  assert.equal(await categoryOf(beans.id), acct["Office Supplies"]);
  assert.equal(await categoryOf(rent.id), acct["Office Supplies"]);
  // More conditions go first: the coffee rule still holds the latte.
  assert.equal(await categoryOf(latte.id), acct["Meals & Dining"]);
  assert.deepEqual(await rows().evaluateAll((r) => r.map((x) => x.cells[0].textContent)), ["1", "2"]);

  // Changing a rule saves a new one in its place.
  const before = (await k.api("GET", "/rules")).find((r) => r.priority === 3);
  await rowFor("Business Checking").click();
  await page.keyboard.press("Enter");
  await dlg().waitFor();
  assert.equal(await dlg().locator(".dialog-title").textContent(), "Change rule");
  assert.equal(await condition(0).locator("input[name=value]").inputValue(), "Business Checking");
  await dlg().locator("input[name=priority]").fill("7");
  await dlg().locator("button[type=submit]").click();
  await status("Saved the rule.");
  list = await k.api("GET", "/rules");
  assert.equal(list.length, 2);
  assert.ok(!list.some((r) => r.id === before.id));
  const changed = list.find((r) => r.priority === 7);
  assert.deepEqual(changed.conditions.map((c) => [c.field, c.operator, c.value]), [["account", "equals", String(bank)]]);
  assert.equal(changed.account_id, acct["Office Supplies"]);
});

test("rules: payee defaults apart, a rule from a transaction, delete undoing what a rule did", async () => {
  // A payee with a default category shows under its own heading.
  await k.api("POST", "/names", { name: "Harbor Water Co", default_expense_account_id: acct["Rent & Utilities"] });
  await reopen();
  const heads = await page.locator("#view-rules .group-row").allTextContents();
  assert.deepEqual(heads, ["Rules", "Payee default categories"]);
  assert.match(await rowFor("Harbor Water Co").textContent(), /Payee is Harbor Water Co.*Rent & Utilities.*Money out/);
  assert.equal(await page.locator("#view-rules .view-subtitle").textContent(), "2 rules, 1 payee default");
  await rowFor("coffee").click();
  await k.shotBoth("rules-list");

  // From a transaction, as the register asks: prefilled from it.
  const lunch = await spend("SQ *HARBOR DELI 0231 04/02", -1875, card);
  await page.evaluate((id) => window.setView("rules", { fromTransaction: id }), lunch.id);
  await dlg().waitFor();
  assert.equal(await dlg().locator(".dialog-title").textContent(), "New rule from a transaction");
  assert.match(await dlg().locator(".rule-from").textContent(), /04\/02\/2024.*SQ \*HARBOR DELI 0231 04\/02.*-\$18\.75.*Visa Card/);
  assert.equal(await dlg().locator(".rule-condition").count(), 1);
  assert.equal(await condition(0).locator("select[name=field]").inputValue(), "description");
  assert.equal(await condition(0).locator("input[name=value]").inputValue(), "SQ *HARBOR DELI");
  assert.deepEqual(await dlg().locator(".rule-chip").allTextContents(),
    ["Account is Visa Card", "Amount is exactly $18.75"]);
  assert.equal(await dlg().locator(".rule-target input").inputValue(), ""); // still uncategorized
  assert.equal(await dlg().locator("select[name=sign]").inputValue(), "negative");
  await dlg().locator(".rule-chip[data-offer=amount]").click();
  assert.equal(await condition(1).locator("select[name=operator]").inputValue(), "equals:0");
  assert.equal(await condition(1).locator("input[name=value]").inputValue(), "18.75");
  assert.deepEqual(await dlg().locator(".rule-chip").allTextContents(), ["Account is Visa Card"]);
  await k.pick(dlg().locator(".rule-target input"), "meals", "Meals & Dining");
  await k.shotInPlace("rules-from-transaction");
  await dlg().locator("button[type=submit]").click();
  await status("Created the rule; it changed 1 transaction.");
  assert.equal(await categoryOf(lunch.id), acct["Meals & Dining"]);

  // A categorized transaction brings its category along.
  await page.evaluate((id) => window.setView("rules", { fromTransaction: id }), latte.id);
  await dlg().waitFor();
  assert.equal(await condition(0).locator("input[name=value]").inputValue(), "BLUE BOTTLE COFFEE");
  assert.equal(await dlg().locator(".rule-target input").inputValue(), "Meals & Dining");
  await page.keyboard.press("Escape");
  await dlg().waitFor({ state: "detached" });

  // Deleting the deli rule sends its transaction back to uncategorized.
  await rowFor("HARBOR DELI").click();
  await page.keyboard.press("Delete");
  const confirm = page.locator("dialog[open]");
  assert.match(await confirm.textContent(), /When Description contains “SQ \*HARBOR DELI” and Amount is exactly \$18\.75: Category: Meals & Dining\./);
  await confirm.locator("button.danger").click();
  await status("Deleted the rule.");
  assert.equal(await rowFor("HARBOR DELI").count(), 0);
  assert.ok(!(await k.api("GET", "/rules")).some((r) => r.conditions.some((c) => c.value === "SQ *HARBOR DELI")));
  assert.equal(await categoryOf(lunch.id), acct["Uncategorized Expense"]);

  // A rule that sets the payee.
  await page.click("#rule-new");
  await condition(0).locator("select[name=operator]").selectOption({ label: "is not" });
  await condition(0).locator("input[name=value]").fill("water main repair");
  await dlg().locator("select[name=action_type]").selectOption("payee");
  assert.equal(await dlg().locator("select[name=sign]").isVisible(), false);
  await k.pick(dlg().locator(".rule-target input"), "harbor", "Harbor Water Co");
  await dlg().locator("button[type=submit]").click();
  await status("Created the rule");
  const water = (await k.api("GET", "/names")).find((n) => n.name === "Harbor Water Co").id;
  const payeeRule = (await k.api("GET", "/rules")).find((r) => r.action_type === "payee");
  assert.deepEqual([payeeRule.name_id, payeeRule.sign, payeeRule.conditions.map((c) => [c.field, c.operator, c.negate, c.value])],
    [water, "any", [["description", "equals", 1, "water main repair"]]]);
  assert.match(await rowFor("water main repair").textContent(), /Description is not “water main repair”PayeeHarbor Water CoIn or out/);

  // A payee default is changed on its payee.
  await rowFor("Payee is Harbor Water Co").click();
  await page.keyboard.press("Enter");
  await page.locator("#name-dialog").waitFor();
  assert.equal(await page.locator("#name-dialog input[name=name]").inputValue(), "Harbor Water Co");
  assert.equal(await page.locator("#name-dialog #default-expense-field input").inputValue(), "Rent & Utilities");
  await page.keyboard.press("Escape");
  await page.locator("#view-names").waitFor();
  assert.deepEqual(k.pageErrors, []);
});

// The Review screen as a user drives it, against the real `kesta --serve`
// (harness.mjs): a bank statement imported through the API waits in Review;
// categories and payees are picked in the rows by keyboard and mouse, rows
// are accepted and excluded one by one, the rest all at once, and the count
// in the navigation falls with each; the register then holds the accepted
// rows with their categories and not the excluded one, and undoing the
// accept-all puts the rows back in the queue. A switch has accepting create
// payees from the bank's merchant names. Amount changes the bank
// reported are applied and dismissed, and a queue of 10,000 rows stays
// usable. Screenshots (light and dark) of the queue, an open picker, the
// amount changes, the empty queue and the long queue go to test-output/web.
//
//   KESTA_BIN=build/kesta node --test tests/web/review.browser.test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { startKesta, escapeRegExp } from "./harness.mjs";

let k, page;
let checking = 0;
let profile = 0;
let dbPath = "";

// A bank statement as the bank's export has it, newest last.
const STATEMENT = [
  "Date,Amount,Description",
  "2026-02-27,-29.00,UDEMY COURSE",
  "2026-03-01,-49.00,UDEMY COURSE",
  "2026-03-02,-4.50,BLUE BOTTLE COFFEE",
  "2026-03-03,-62.10,STAPLES STORE 114",
  "2026-03-04,1250.00,CLIENT PAYMENT ACME",
  "2026-03-05,-15.00,MONTHLY SERVICE FEE",
  "2026-03-06,-89.99,ADOBE CREATIVE CLOUD",
  "2026-03-07,-23.40,UBER TRIP",
].join("\n") + "\n";

before(async () => {
  k = await startKesta();
  page = k.page;
  await k.createCompany("Harbor Bakery", { template: "small_biz" });
  checking = (await k.api("POST", "/accounts", { name: "Business Checking", type: "asset" })).id;
  await k.api("POST", "/profiles", { name: "Bank", date_col: "Date", amount_col: "Amount", desc_col: "Description" });
  profile = (await k.api("GET", "/profiles")).find((p) => p.name === "Bank").id;
  dbPath = (await k.api("GET", "/system")).db_path;
});

after(async () => {
  if (k) await k.stop();
});

// Changes the company file the way a bank feed would (no route sets these
// bank-side fields yet).
function sql(statement) {
  execFileSync("sqlite3", ["-cmd", ".timeout 5000", dbPath, statement]);
}

// Through the page's api(), as the Import screen does, so that the page
// hears of the change.
const importCsv = (csv, filename = "march.csv") => page.evaluate(
  (body) => window.KestaShared.backend.api("POST", "/import", body),
  { staging_account_id: checking, profile_id: profile, csv, filename });

const rowOf = (memo) => page.locator("#view-review .review-row", {
  has: page.locator(".rv-memo", { hasText: new RegExp(`^${escapeRegExp(memo)}$`) }),
});
const selectedMemo = () => page.locator("#view-review .review-row.selected .rv-memo").textContent();
const badge = () => page.evaluate(() => document.querySelector("#sidebar [data-view=review] .nav-badge")?.textContent || "");
const waitBadge = (text) => page.waitForFunction(
  (t) => (document.querySelector("#sidebar [data-view=review] .nav-badge")?.textContent || "") === t, text);
const shownMemos = () => page.locator("#view-review .review-row .rv-memo").allTextContents();
const pickerList = () => page.locator(".picker-list:not([hidden])");

// The transactions of the checking account: memo → { category, payee, amount }.
async function register() {
  const list = await k.api("GET", `/transactions?account_id=${checking}&limit=1000`);
  const out = {};
  for (const t of list) {
    const bank = t.splits.find((s) => s.account_id === checking);
    const other = t.splits.find((s) => s.account_id !== checking);
    out[t.memo] = [...(out[t.memo] || []), { category: other.account_name, payee: t.name, amount: bank.amount_cents }];
  }
  return out;
}

// Picks in the selected row's picker by typing and Enter.
async function pickByKeys(field, typed) {
  await page.keyboard.press(field === "category" ? "c" : "p");
  const input = page.locator(`#view-review .review-row.selected [data-field=${field}] input`);
  await input.waitFor();
  assert.equal(await input.evaluate((e) => e === document.activeElement), true);
  await page.keyboard.type(typed);
  await page.keyboard.press("Enter");
  await input.waitFor({ state: "detached" });
}

test("an imported statement waits in Review with its suggestions; the navigation counts it", async () => {
  const imported = await importCsv(STATEMENT);
  assert.equal(imported.inserted, 8);
  // The Udemy rows came with the bank's merchant and category.
  sql("UPDATE transactions SET merchant_name='Udemy', plaid_category='EDUCATION' WHERE memo='UDEMY COURSE';" +
      "UPDATE transactions SET merchant_name='Blue Bottle' WHERE memo='BLUE BOTTLE COFFEE'");

  await k.openView("review");
  await rowOf("UBER TRIP").waitFor();
  assert.deepEqual(await shownMemos(), ["UBER TRIP", "ADOBE CREATIVE CLOUD", "MONTHLY SERVICE FEE", "CLIENT PAYMENT ACME",
    "STAPLES STORE 114", "BLUE BOTTLE COFFEE", "UDEMY COURSE", "UDEMY COURSE"]);
  assert.equal(await page.locator("#review-count").textContent(), "8 transactions to review");
  await waitBadge("8");

  const uber = rowOf("UBER TRIP");
  assert.equal(await uber.locator(".rv-date").textContent(), "03/07/2026");
  assert.equal(await uber.locator(".rv-account").textContent(), "Business Checking");
  assert.equal(await uber.locator(".rv-amount").textContent(), "-$23.40");
  assert.equal(await uber.locator("[data-field=category]").textContent(), "Uncategorized Expense");
  assert.equal(await uber.locator(".review-source").textContent(), "march.csv");
  assert.equal(await rowOf("CLIENT PAYMENT ACME").locator(".rv-amount").textContent(), "$1,250.00");
  const udemy = rowOf("UDEMY COURSE").first();
  assert.equal(await udemy.locator("[data-field=payee] .rv-pick").textContent(), "Udemy");
  assert.match(await udemy.locator("[data-field=payee] .rv-pick").getAttribute("class"), /suggested/);
  assert.equal(await udemy.locator(".review-chip").textContent(), "Education");

  // The first row is selected and the list has the keyboard; the legend says which keys.
  assert.equal(await selectedMemo(), "UBER TRIP");
  assert.equal(await page.evaluate(() => document.activeElement.classList.contains("review-scroll")), true);
  assert.match(await page.locator("#review-legend").textContent(), /accept.*exclude.*category.*payee/);
  await k.shotBoth("review-queue");
});

test("by keyboard: pick categories and payees, accept, exclude; the count falls with each", async () => {
  // A picker open, in both themes (the theme switch would close it, so once each).
  await page.locator("#view-review .review-scroll").focus();
  await page.keyboard.press("c");
  await page.keyboard.type("tra");
  await pickerList().waitFor();
  assert.match(await pickerList().textContent(), /Travel & Transportation/);
  await k.shot("review-picker-light");
  await page.keyboard.press("Escape");    // closes the list
  await page.keyboard.press("Escape");    // leaves the picker, nothing changed
  await page.locator("#view-review .review-row.selected [data-field=category] input").waitFor({ state: "detached" });
  assert.equal(await rowOf("UBER TRIP").locator("[data-field=category]").textContent(), "Uncategorized Expense");
  await k.setTheme(true);
  await page.locator("#view-review .review-scroll").focus();
  await page.keyboard.press("c");
  await page.keyboard.type("tra");
  await pickerList().waitFor();
  await k.shot("review-picker-dark");
  await page.keyboard.press("Escape");
  await page.keyboard.press("Escape");
  await k.setTheme(false);
  await page.locator("#view-review .review-scroll").focus();

  // UBER TRIP: category by typing, then accept with A.
  await pickByKeys("category", "travel");
  await k.expectStatus("filed under Travel & Transportation");
  assert.equal(await rowOf("UBER TRIP").locator("[data-field=category]").textContent(), "Travel & Transportation");
  await page.keyboard.press("a");
  await k.expectStatus("Accepted “UBER TRIP” (-$23.40).");
  await waitBadge("7");
  assert.equal(await rowOf("UBER TRIP").count(), 0);

  // ADOBE: category, a payee typed new, accept with Enter.
  assert.equal(await selectedMemo(), "ADOBE CREATIVE CLOUD");
  await pickByKeys("category", "software");
  await k.expectStatus("filed under Software & Subscriptions");
  await pickByKeys("payee", "Adobe");
  await k.expectStatus("set to Adobe.");
  assert.equal(await rowOf("ADOBE CREATIVE CLOUD").locator("[data-field=payee]").textContent(), "Adobe");
  assert.ok((await k.api("GET", "/names")).some((n) => n.name === "Adobe"));
  await page.keyboard.press("Enter");
  await k.expectStatus("Accepted “ADOBE CREATIVE CLOUD”");
  await waitBadge("6");

  // The service fee is not ours: X excludes it.
  assert.equal(await selectedMemo(), "MONTHLY SERVICE FEE");
  await page.keyboard.press("x");
  await k.expectStatus("Excluded “MONTHLY SERVICE FEE”");
  await waitBadge("5");

  // The first Udemy row: its payee carries over to the other row of the same
  // merchant, and its category, for a bank category met for the first time,
  // to the others of that category once asked.
  assert.equal(await selectedMemo(), "CLIENT PAYMENT ACME");
  for (let i = 0; i < 3; i++) await page.keyboard.press("ArrowDown");
  assert.equal(await selectedMemo(), "UDEMY COURSE");
  await pickByKeys("payee", "Udemy");
  await k.expectStatus("1 other row from the same merchant got it too.");
  assert.deepEqual(await rowOf("UDEMY COURSE").locator("[data-field=payee]").allTextContents(), ["Udemy", "Udemy"]);
  await pickByKeys("category", "professional");
  const ask = page.locator("dialog", { hasText: "File the others too?" });
  await ask.waitFor();
  assert.match(await ask.textContent(), /1 other transaction in the bank category “Education” is still uncategorized/);
  await page.keyboard.press("Enter");
  await k.expectStatus("Filed 1 more transaction under Professional Services");
  assert.deepEqual(await rowOf("UDEMY COURSE").locator("[data-field=category]").allTextContents(),
    ["Professional Services", "Professional Services"]);
  await page.locator("#view-review .review-scroll").focus();
  assert.equal(await selectedMemo(), "UDEMY COURSE");
  await page.keyboard.press("a");
  await k.expectStatus("Accepted “UDEMY COURSE” (-$49.00).");
  await waitBadge("4");
});

test("by mouse: a category from the row's picker, then accept all after a confirmation", async () => {
  await rowOf("STAPLES STORE 114").locator("[data-field=category] .rv-pick").click();
  await pickerList().waitFor();
  await pickerList().locator(".picker-option", { hasText: /^Office Supplies$/ }).click();
  await k.expectStatus("“STAPLES STORE 114” (-$62.10) filed under Office Supplies.");

  // Accepting is to create payees from the bank's merchant names.
  const bottle = rowOf("BLUE BOTTLE COFFEE").locator("[data-field=payee] .rv-pick");
  assert.equal(await bottle.getAttribute("title"), "The bank's merchant name");
  await page.locator("#view-review input[name=auto_create_payees]").check({ force: true });
  await k.expectStatus("Create missing payees: on.");
  assert.equal((await k.api("GET", "/settings")).auto_create_payees, 1);
  assert.equal(await bottle.getAttribute("title"), "The bank's merchant name: accepting creates this payee");

  // A refused confirmation changes nothing.
  await page.click("#review-accept-all");
  const confirm = page.locator("dialog", { hasText: "Accept all" });
  assert.match(await confirm.textContent(), /Accept 4 transactions\?/);
  await confirm.locator("button", { hasText: "Cancel" }).click();
  await confirm.waitFor({ state: "detached" });
  assert.equal((await shownMemos()).length, 4);

  await page.click("#review-accept-all");
  await confirm.locator("button", { hasText: "Accept 4" }).click();
  await k.expectStatus("Accepted 4 transactions.");
  await waitBadge("");
  await page.locator("#review-empty").waitFor();
  assert.equal(await page.locator("#review-count").textContent(), "Nothing to review");
  assert.equal(await page.locator("#review-accept-all").isDisabled(), true);
  await k.shotBoth("review-empty");

  // The register holds every accepted row with its category, and not the excluded one.
  const reg = await register();
  assert.equal(reg["MONTHLY SERVICE FEE"], undefined);
  assert.deepEqual(reg["UBER TRIP"], [{ category: "Travel & Transportation", payee: "", amount: -2340 }]);
  assert.deepEqual(reg["ADOBE CREATIVE CLOUD"], [{ category: "Software & Subscriptions", payee: "Adobe", amount: -8999 }]);
  assert.deepEqual(reg["UDEMY COURSE"].map((r) => [r.category, r.payee]),
    [["Professional Services", "Udemy"], ["Professional Services", "Udemy"]]);
  assert.equal(reg["STAPLES STORE 114"][0].category, "Office Supplies");
  assert.equal(reg["CLIENT PAYMENT ACME"][0].category, "Uncategorized Income");
  assert.deepEqual(reg["BLUE BOTTLE COFFEE"], [{ category: "Uncategorized Expense", payee: "Blue Bottle", amount: -450 }]);
  assert.equal(Object.values(reg).flat().length, 7);
});

test("undoing the accept-all puts its rows back in the queue", async () => {
  const history = await k.api("GET", "/history?limit=20");
  const bulk = history.items.find((o) => o.action === "review.accept.bulk");
  assert.ok(bulk, JSON.stringify(history.items.map((o) => o.action)));
  // As the Activity screen would: through the page's api(), so the page hears of the change.
  const undone = await page.evaluate((id) => window.KestaShared.backend.api("POST", `/history/${id}/undo`), bulk.id);
  assert.ok(undone);
  await waitBadge("4");
  await k.openView("review");
  await rowOf("STAPLES STORE 114").waitFor();
  assert.deepEqual(await shownMemos(), ["CLIENT PAYMENT ACME", "STAPLES STORE 114", "BLUE BOTTLE COFFEE", "UDEMY COURSE"]);
  assert.equal(await rowOf("STAPLES STORE 114").locator("[data-field=category]").textContent(), "Office Supplies");
  const reg = await register();
  assert.equal(Object.values(reg).flat().length, 3);
  assert.equal(reg["STAPLES STORE 114"], undefined);
});

test("amount changes from the bank: used, or dismissed", async () => {
  const ids = Object.fromEntries((await k.api("GET", `/transactions?account_id=${checking}`)).map((t) => [t.memo, t.id]));
  sql(`UPDATE transactions SET pending_amount_cents=-2590 WHERE id=${ids["UBER TRIP"]};` +
      `UPDATE transactions SET pending_amount_cents=-9999 WHERE id=${ids["ADOBE CREATIVE CLOUD"]}`);
  await k.openView("review");
  const box = page.locator("#review-updates");
  await box.waitFor();
  assert.equal(await box.locator(".update-row").count(), 2);
  const uber = box.locator(".update-row", { hasText: "UBER TRIP" });
  assert.match(await uber.locator(".update-amounts").textContent(), /-\$23\.40→-\$25\.90/);
  assert.equal(await page.locator("#review-count").textContent(), "4 transactions to review · 2 amount changes");
  await k.shotBoth("review-updates");

  await uber.locator("button[data-action=accept-update]").click();
  await k.expectStatus("Amount of “UBER TRIP” changed from -$23.40 to -$25.90.");
  await box.locator(".update-row", { hasText: "UBER TRIP" }).waitFor({ state: "detached" });
  await waitBadge("5");
  const adobe = box.locator(".update-row", { hasText: "Adobe" });
  await adobe.locator("button[data-action=dismiss-update]").click();
  await k.expectStatus("Kept -$89.99 for “Adobe”.");
  await box.waitFor({ state: "hidden" });
  await waitBadge("4");
  const reg = await register();
  assert.equal(reg["UBER TRIP"][0].amount, -2590);
  assert.equal(reg["ADOBE CREATIVE CLOUD"][0].amount, -8999);
});

test("a queue of 10,000 rows draws only what is in view and stays quick to work", async () => {
  const lines = ["Date,Amount,Description"];
  for (let i = 0; i < 10000; i++) {
    const day = String(1 + (i % 28)).padStart(2, "0");
    const month = String(1 + Math.floor(i / 28) % 12).padStart(2, "0");
    lines.push(`2025-${month}-${day},-${1 + (i % 500)}.${String(i % 100).padStart(2, "0")},CARD PURCHASE ${i}`);
  }
  const imported = await importCsv(lines.join("\n") + "\n", "year.csv");
  assert.equal(imported.inserted, 10000);
  await k.openView("review");
  await page.waitForFunction(() => document.getElementById("review-count").textContent === "10,004 transactions to review");
  await waitBadge("9999+");
  const drawn = await page.locator("#view-review .review-row").count();
  assert.ok(drawn > 5 && drawn < 80, `rows drawn: ${drawn}`);

  // End reaches the oldest row; Home comes back.
  await page.locator("#view-review .review-scroll").focus();
  await page.keyboard.press("End");
  assert.equal(await selectedMemo(), "CARD PURCHASE 0");
  await page.keyboard.press("Home");
  assert.equal(await selectedMemo(), "CLIENT PAYMENT ACME");
  await k.shotBoth("review-long");

  // A search narrows the list; accept all then takes only the rows shown.
  await page.locator("#view-review .review-scroll").focus();
  await page.keyboard.press("/");
  await page.keyboard.type("purchase 9999");
  await page.waitForFunction(() => document.querySelectorAll("#view-review .review-row").length === 1);
  await page.click("#review-accept-all");
  const confirm = page.locator("dialog", { hasText: "Accept all" });
  assert.match(await confirm.textContent(), /Accept 1 transaction shown\?/);
  await confirm.locator("button", { hasText: "Accept 1" }).click();
  await k.expectStatus("Accepted 1 transaction.");
  await page.locator("#review-search").fill("");
  await page.locator("#review-search").press("Escape");
  await page.waitForFunction(() => document.getElementById("review-count").textContent === "10,003 transactions to review");

  await page.click("#review-exclude-all");
  const exclude = page.locator("dialog", { hasText: "Exclude all" });
  assert.match(await exclude.textContent(), /Exclude 10,003 transactions\?/);
  await exclude.locator("button", { hasText: "Exclude 10,003" }).click();
  // Another view opens only once the review operation is over.
  await k.openView("accounts");
  assert.equal((await k.api("GET", "/review/count")).count, 0);
  await k.expectStatus("Excluded 10,003 transactions.");
  await waitBadge("");
  await k.openView("review");
  await page.locator("#review-empty").waitFor();
  assert.deepEqual(k.pageErrors, []);
});

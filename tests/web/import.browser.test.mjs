// The Import screen as a user drives it (harness.mjs: the real `kesta
// --serve` and Debian's chromium): a CSV statement with separate money-out
// and money-in columns is chosen, mapped, previewed, saved as a profile and
// imported; the same file again brings nothing new; the account's profile is
// picked by itself next time; the import is removed from the list with its
// transactions; and files that are not statements are refused without
// anything being written. Screenshots (light and dark) of the mapping and
// preview, the result and the list of imports go to test-output/web.
//
//   KESTA_BIN=build/kesta node --test tests/web/import.browser.test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { startKesta } from "./harness.mjs";

let k, page, checking, statement;

// Money out and money in apart, US dates, a quoted description with a comma,
// and one row whose amount cannot be read.
const STATEMENT = [
  "Posted,Details,Out,In",
  "01/05/2026,BLUE BOTTLE COFFEE #12,4.50,",
  '01/06/2026,"PAYROLL ACME, INC",,"2,500.00"',
  "01/07/2026,FARMERS MARKET,32.10,",
  "01/08/2026,CARD FEE,n/a,",
  "01/09/2026,HARDWARE STORE,118.00,",
].join("\r\n") + "\r\n";

const file = (name, content) => {
  const path = join(k.dir, name);
  writeFileSync(path, content);
  return path;
};
const status = () => k.status();
const expectStatus = (text) => status().filter({ hasText: text }).waitFor();
const text = (sel) => page.locator(sel).textContent();
const pendingOf = async (importId) => (await k.api("GET", "/review")).rows.filter((r) => r.import_id === importId);

before(async () => {
  k = await startKesta();
  page = k.page;
  await k.createCompany("Harbor Bakery", { template: "small_biz" });
  checking = (await k.api("POST", "/accounts", { name: "Business Checking", type: "asset" })).id;
  await k.api("POST", "/accounts", { name: "Visa Card", type: "liability" });
  // Already in the books: the market purchase, entered by hand a day earlier.
  const fees = (await k.accountIds())["Bank Fees"];
  await k.api("POST", "/transactions", { date: 20260106, amount_cents: -3210, account_id: checking, category_account_id: fees, memo: "Market" });
  statement = file("january.csv", STATEMENT);
});

after(async () => {
  if (k) await k.stop();
});

async function chooseAccount(name) {
  const input = page.locator("#import-account");
  await input.click();
  await input.fill(name);
  await page.locator(".picker-list:not([hidden]) .picker-option", { hasText: name }).first().waitFor();
  await input.press("Enter");
}

const mapSelect = (name) => page.locator(`#import-mapping select[name=${name}]`);

test("a statement is mapped, previewed, saved as a profile and imported", async () => {
  // File ▸ Import: the host runs setView('import') in the page.
  await page.evaluate(() => window.setView("import"));
  await page.locator("#view-import").waitFor();
  await page.locator("#import-file-info", { hasText: "No file chosen" }).waitFor();
  assert.equal(await page.locator("#import-go").isDisabled(), true);

  await page.setInputFiles("#import-file", statement);
  await page.locator("#import-columns:not([hidden])").waitFor();
  assert.match(await text("#import-file-info"), /january\.csv/);
  // Guessed from the header: the description; the others are chosen here.
  assert.equal(await mapSelect("desc_col").inputValue(), "Details");
  assert.equal(await text("#import-action-hint"), "Choose the account to import into.");
  await chooseAccount("Business Checking");

  await mapSelect("date_col").selectOption("Posted");
  // The server names the format of the chosen column's dates.
  await page.locator("#import-date-hint", { hasText: "Found from “01/05/2026”." }).waitFor();
  assert.equal(await mapSelect("date_format").inputValue(), "%m/%d/%Y");
  await mapSelect("amount_mode").selectOption("split");
  await mapSelect("amount_col").selectOption("Out");
  await mapSelect("credit_col").selectOption("In");

  // The preview reads the rows as the import will.
  await page.locator("#import-summary", { hasText: "5 rows" }).waitFor();
  assert.equal(await text("#import-summary"), "5 rows after the skipped lines: 4 will be read, 1 cannot be read.");
  const cells = await page.locator("#import-preview tbody tr").evaluateAll((rows) =>
    rows.map((r) => [...r.querySelectorAll("td")].map((td) => td.textContent)));
  assert.deepEqual(cells, [
    ["1", "01/05/2026", "BLUE BOTTLE COFFEE #12", "-$4.50"],
    ["2", "01/06/2026", "PAYROLL ACME, INC", "$2,500.00"],
    ["3", "01/07/2026", "FARMERS MARKET", "-$32.10"],
    ["4", "bad amount in row 4"],
    ["5", "01/09/2026", "HARDWARE STORE", "-$118.00"],
  ]);
  // Flipping the sign shows at once, and back.
  await page.locator("#import-mapping input[name=negate_amount]").check({ force: true });
  await page.locator("#import-preview tbody tr", { hasText: "$4.50" }).filter({ hasNotText: "-$4.50" }).waitFor();
  await page.locator("#import-mapping input[name=negate_amount]").uncheck({ force: true });
  await page.locator("#import-preview tbody tr", { hasText: "-$4.50" }).waitFor();
  assert.equal(await text("#import-go"), "Import 4 rows");
  await page.setViewportSize({ width: 1280, height: 1080 });
  await k.shotBoth("import-mapping");
  await page.setViewportSize({ width: 1280, height: 800 });

  // The mapping is saved as a profile first; the dialog names it.
  await page.click("#import-go");
  const dlg = page.locator("#import-profile-dialog");
  await dlg.waitFor();
  await dlg.locator("input[name=name]").fill("Harbor Checking CSV");
  await dlg.locator("button[type=submit]").click();
  await page.locator("#import-result:not([hidden])").waitFor();

  assert.equal(await text("#import-result-title"), "Imported 4 transactions");
  assert.equal(await text("#import-total"), "5");
  assert.equal(await text("#import-inserted"), "4");
  assert.equal(await text("#import-duplicates"), "0");
  assert.equal(await text("#import-errors"), "1");
  assert.equal(await text("#import-first-error"), "The row that could not be read: bad amount in row 4");
  // The market row looks like the purchase already in the books.
  await page.locator("#import-flagged .import-flagged-title").waitFor();
  assert.match(await text("#import-flagged"), /1 new row looks like a transaction already in the books/);
  assert.match(await text("#import-flagged tbody"), /FARMERS MARKET.*-\$32\.10.*01\/06\/2026 Market/);
  await expectStatus("Imported 4 transactions into Business Checking.");
  await page.mouse.move(0, 0);
  await k.shotBoth("import-result");

  // The profile holds the mapping; the rows wait in Review with their import.
  const profiles = await k.api("GET", "/profiles");
  assert.equal(profiles.length, 1);
  const { id: profileId, ...stored } = profiles[0];
  assert.deepEqual(stored, { name: "Harbor Checking CSV", date_col: "Posted", amount_col: "Out", desc_col: "Details",
                             date_format: "%m/%d/%Y", skip_rows: 1, negate_amount: 0, credit_col: "In" });
  const imports = await k.api("GET", "/imports");
  assert.equal(imports.length, 1);
  assert.equal(imports[0].filename, "january.csv");
  assert.equal(imports[0].row_count, 4);
  assert.equal(imports[0].profile_name, "Harbor Checking CSV");
  const pending = await pendingOf(imports[0].id);
  assert.deepEqual(pending.map((r) => [r.date, r.memo, r.amount_cents, r.bank_account_id, r.possible_duplicate]).sort(),
    [[20260105, "BLUE BOTTLE COFFEE #12", -450, checking, 0], [20260106, "PAYROLL ACME, INC", 250000, checking, 0],
     [20260107, "FARMERS MARKET", -3210, checking, 1], [20260109, "HARDWARE STORE", -11800, checking, 0]]);
  const pref = await k.api("GET", `/accounts/${checking}/profile_pref?file_type=csv`);
  assert.equal(pref.profile_id, profileId);

  // Accepted in Review, the rows are the account's transactions.
  await k.api("POST", "/review/accept-all", { import_id: imports[0].id });
  const inRegister = await k.api("GET", `/transactions?account_id=${checking}&import_id=${imports[0].id}&include_count=1`);
  assert.deepEqual(inRegister.transactions.map((t) => [t.date, t.memo, t.source_file]).sort(),
    [[20260105, "BLUE BOTTLE COFFEE #12", "january.csv"], [20260106, "PAYROLL ACME, INC", "january.csv"],
     [20260107, "FARMERS MARKET", "january.csv"], [20260109, "HARDWARE STORE", "january.csv"]]);

  // The register, when that screen is in this build, shows them; else the status bar says it is not.
  await page.click("#import-to-register");
  const registerShown = await page.locator("#view-register").waitFor({ timeout: 3000 }).then(() => true, () => false);
  if (registerShown) {
    await page.locator("#view-register", { hasText: "PAYROLL ACME, INC" }).waitFor();
    await k.openView("import");
  } else {
    await expectStatus("Register is not available in this version yet.");
  }
  assert.deepEqual(k.pageErrors, []);
});

test("the same file again commits nothing; the account brings its profile back", async () => {
  // A fresh screen: the account's stored preference chooses the profile.
  await k.openView("accounts");
  await k.openView("import");
  await page.setInputFiles("#import-file", statement);
  await page.locator("#import-columns:not([hidden])").waitFor();
  await chooseAccount("Business Checking");
  await page.locator("#import-account-hint", { hasText: "Uses the profile “Harbor Checking CSV”, as last time." }).waitFor();
  assert.equal(await page.locator("#import-profile option:checked").textContent(), "Harbor Checking CSV");
  assert.equal(await mapSelect("credit_col").inputValue(), "In");
  await page.locator("#import-summary", { hasText: "4 will be read" }).waitFor();
  const before = (await k.api("GET", "/transactions/count")).total;

  // The mapping is the profile's: no dialog, straight to the import.
  await page.click("#import-go");
  await page.locator("#import-result:not([hidden])").waitFor();
  assert.equal(await text("#import-result-title"), "Nothing new in this file");
  assert.equal(await text("#import-inserted"), "0");
  assert.equal(await text("#import-duplicates"), "4");
  assert.equal(await text("#import-errors"), "1");
  await expectStatus("Nothing new was imported.");
  assert.equal((await k.api("GET", "/transactions/count")).total, before);
  assert.equal((await k.api("GET", "/review/count")).count, 0);
  assert.equal(await page.locator("#import-to-review").count(), 0);

  // A card statement with semicolons and one amount column, a new profile.
  await page.click("#import-another");
  await page.setInputFiles("#import-file", file("visa.csv", "Date;Description;Amount\n2026-01-10;BOOKSHOP, MAIN ST;-23.99\n2026-01-11;REFUND;5\n"));
  await page.locator("#import-columns:not([hidden])").waitFor();
  assert.equal(await mapSelect("separator").inputValue(), ";");
  await chooseAccount("Visa Card");
  // Its account has no profile yet: the checking account's profile does not carry over.
  await page.waitForFunction(() => document.querySelector("#import-profile").value === "");
  await page.locator("#import-summary", { hasText: "2 will be read" }).waitFor();
  assert.equal(await mapSelect("date_format").inputValue(), "%Y-%m-%d");
  await page.click("#import-go");
  await page.locator("#import-profile-dialog input[name=name]").fill("Visa");
  await page.keyboard.press("Enter");
  await page.locator("#import-result-title", { hasText: "Imported 2 transactions" }).waitFor();
  const visa = (await k.api("GET", "/imports"))[0];
  assert.deepEqual((await pendingOf(visa.id)).map((r) => [r.date, r.memo, r.amount_cents]).sort(),
    [[20260110, "BOOKSHOP, MAIN ST", -2399], [20260111, "REFUND", 500]]);
  assert.deepEqual(k.pageErrors, []);
});

test("the list of imports removes one import with its transactions", async () => {
  await page.click("#import-another");
  // Another screen may open Import on an account.
  await page.evaluate((id) => window.setView("import", { account: id }), checking);
  await page.waitForFunction(() => document.querySelector("#import-account").value === "Business Checking");
  const rows = page.locator("#import-history tbody tr[data-key]");
  await page.waitForFunction(() => document.querySelectorAll("#import-history tbody tr[data-key]").length === 3);
  const listed = await rows.evaluateAll((trs) => trs.map((tr) => [...tr.querySelectorAll("td")].slice(1).map((td) => td.textContent)));
  assert.deepEqual(listed, [["visa.csv", "Visa", "2"], ["january.csv", "Harbor Checking CSV", "0"], ["january.csv", "Harbor Checking CSV", "4"]]);
  await k.shotBoth("import-list");

  // The first import of January: chosen with the keyboard, removed with Delete.
  await rows.nth(2).click();
  await page.keyboard.press("Delete");
  const dlg = page.locator("#import-remove-dialog");
  await dlg.waitFor();
  assert.equal(await dlg.locator("#import-remove-count").textContent(), "4 transactions (4 already accepted)");
  assert.match(await dlg.locator(".import-remove-list").textContent(), /PAYROLL ACME, INC/);
  await k.shot("import-remove-light");
  await dlg.locator("button.danger").click();
  await expectStatus("Removed the import of “january.csv” and its 4 transactions.");
  await page.waitForFunction(() => document.querySelectorAll("#import-history tbody tr[data-key]").length === 2);
  const first = (await k.api("GET", "/imports")).map((i) => i.row_count);
  assert.deepEqual(first, [2, 0]);
  assert.equal((await k.api("GET", `/transactions/count?account_id=${checking}`)).total, 1);

  // A profile that an import still uses stays; the server's reason is shown.
  await page.locator("#import-profile").selectOption({ label: "Harbor Checking CSV" });
  await page.click("#import-profile-delete");
  await page.locator("dialog button.danger", { hasText: "Delete profile" }).click();
  await expectStatus("This import profile is used by existing imports and cannot be deleted");
  assert.equal((await k.api("GET", "/profiles")).length, 2);

  assert.deepEqual(k.pageErrors, []);
});

test("files that are not statements are refused and nothing is written", async () => {
  const imports = (await k.api("GET", "/imports")).length;
  const count = (await k.api("GET", "/transactions/count")).total;

  // Binary data: the page says so and offers no import.
  await page.setInputFiles("#import-file", file("photo.csv", Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 0x0d])));
  await page.locator("#import-notice", { hasText: "binary data" }).waitFor();
  assert.equal(await page.locator("#import-go").isDisabled(), true);

  // An empty file: nothing to read.
  await page.setInputFiles("#import-file", file("empty.csv", ""));
  await chooseAccount("Business Checking");
  await page.locator("#import-notice", { hasText: "The file is empty" }).waitFor();
  assert.equal(await page.locator("#import-columns").isHidden(), true);
  assert.equal(await page.locator("#import-go").isDisabled(), true);

  // Columns that are not in the file: the preview and the button say why.
  await page.setInputFiles("#import-file", file("other.csv", "When,What,How much\n2026-02-01,x,1\n"));
  await page.locator("#import-profile").selectOption({ label: "Visa" });
  await page.locator("#import-summary", { hasText: "column not found" }).waitFor();
  assert.match(await text("#import-action-hint"), /No row can be read: column not found \(date=Date,amount=Amount,desc=Description\)/);
  assert.equal(await page.locator("#import-go").isDisabled(), true);

  // A file type this version cannot import: the server's refusal is shown, the file stays chosen.
  await page.setInputFiles("#import-file", file("bank.ofx", "OFXHEADER:100\nDATA:OFXSGML\n<OFX></OFX>\n"));
  await page.locator("#import-notice", { hasText: "OFX" }).waitFor();
  await page.click("#import-go");
  await page.locator("#import-error", { hasText: "OFX and QIF files cannot be imported" }).waitFor();
  await expectStatus("OFX and QIF files cannot be imported");
  assert.equal(await status().getAttribute("data-kind"), "error");
  assert.match(await text("#import-file-info"), /bank\.ofx/);
  await k.shot("import-refused-light");

  assert.equal((await k.api("GET", "/imports")).length, imports);
  assert.equal((await k.api("GET", "/transactions/count")).total, count);
  assert.deepEqual(k.pageErrors, []);
});

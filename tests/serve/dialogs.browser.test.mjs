// Browser mode in a real browser (Chromium through playwright-core): the
// page's side of the open dialog. File › Open shows the company files of the
// app-data folder; picking one, or uploading a file, opens that company and
// the page reloads on it.
//
//   KESTA_BIN=build/kesta node --test tests/serve/dialogs.browser.test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { tempHome, startServe, stopServe } from "./serve_process.mjs";

const browserPath = process.env.KESTA_CHROMIUM || "/usr/bin/chromium";
const dir = tempHome("kesta-dialogs-");
const appData = join(dir, "data", "Kesta");
let server, startUrl, browser, page;

before(async () => {
  server = await startServe({ home: dir });
  startUrl = server.url;
  browser = await chromium.launch({ executablePath: browserPath, args: ["--no-sandbox"] });
  page = await browser.newPage();
  // Notes when the page's event stream is open: the host's scripts reach the page only then.
  await page.addInitScript(() => {
    const Native = window.EventSource;
    window.EventSource = function (url, options) {
      const stream = new Native(url, options);
      stream.addEventListener("open", () => (window.__kestaStreamOpen = true));
      return stream;
    };
    window.EventSource.prototype = Native.prototype;
  });
  await page.goto(startUrl);
  await ready();
});

after(async () => {
  await browser?.close();
  if (server) await stopServe(server);
  rmSync(dir, { recursive: true, force: true });
});

// From the test, not the page: a company route may reload the page before
// its answer would reach a script in it.
async function api(path, body) {
  const url = new URL(startUrl);
  const token = url.searchParams.get("token");
  const r = await fetch(new URL(path, url.origin), {
    method: body ? "POST" : "GET",
    headers: { Authorization: `Bearer ${token}` },
    body: body ? JSON.stringify(body) : undefined,
  });
  return { status: r.status, body: await r.json() };
}

// The page has loaded, with its helpers and its event stream.
const ready = () => page.waitForFunction(() => typeof window.kestaChooseCompany === "function" && window.__kestaStreamOpen === true);

// Posts a bridge message as the page's menus do.
const menu = (message) => page.evaluate((m) => window.chrome.webview.postMessage(m), message);

test("File › Open lists the app-data folder's companies; picking one opens it", async () => {
  assert.equal(new URL(page.url()).pathname, "/welcome.html");
  // Two companies made without choosing a place; the second stays open.
  assert.deepEqual(await api("/api/new-company", { name: "Alpha" }), { status: 200, body: { ok: true } });
  await page.waitForURL((u) => u.pathname === "/");
  await ready();
  assert.deepEqual((await api("/api/new-company", { name: "Beta", no_reload: true })).body, { ok: true });
  assert.equal((await api("/api/system")).body.company_name, "Beta");

  await menu("menu:file-open");
  const dialog = page.locator("dialog#kesta-open-company");
  await dialog.waitFor();
  assert.deepEqual(await dialog.locator("li button").allTextContents(), ["Alpha.kesta", "Beta.kesta"]);
  await Promise.all([page.waitForEvent("load"), dialog.getByRole("button", { name: "Alpha.kesta" }).click()]);
  await ready();
  const system = (await api("/api/system")).body;
  assert.equal(system.company_name, "Alpha");
  assert.equal(system.db_path, join(appData, "Alpha.kesta"));
  assert.equal(system.recents[0], join(appData, "Alpha.kesta"));

  // Cancel closes the dialog and changes nothing.
  await menu("menu:file-open");
  await dialog.waitFor();
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await dialog.waitFor({ state: "detached" });
  assert.equal((await api("/api/system")).body.company_name, "Alpha");
});

test("File › Open takes an upload, keeps it in the app-data folder and opens it", async () => {
  await menu("menu:file-open");
  const dialog = page.locator("dialog#kesta-open-company");
  await dialog.waitFor();
  const [chooser] = await Promise.all([
    page.waitForEvent("filechooser"),
    dialog.getByRole("button", { name: "Upload a company file…" }).click(),
  ]);
  await Promise.all([page.waitForEvent("load"), chooser.setFiles(join(appData, "Beta.kesta"))]);
  await ready();
  const system = (await api("/api/system")).body;
  assert.equal(system.db_path, join(appData, "Beta (2).kesta"));
  assert.equal(system.company_name, "Beta");
});

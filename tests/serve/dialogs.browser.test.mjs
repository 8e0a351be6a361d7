// Browser mode in a real browser (Chromium through playwright-core): the
// page's side of the open dialog. File › Open shows the company files of the
// app-data folder; picking one, or uploading a file, opens that company and
// the page reloads on it.
//
//   KESTA_BIN=build/kesta node --test tests/serve/dialogs.browser.test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

const bin = process.env.KESTA_BIN || "build/kesta";
const browserPath = process.env.KESTA_CHROMIUM || "/usr/bin/chromium";
const dir = mkdtempSync(join(tmpdir(), "kesta-dialogs-"));
const appData = join(dir, "data", "Kesta");
let proc, startUrl, browser, page;

before(async () => {
  mkdirSync(join(dir, "run"), { mode: 0o700 });
  const env = { ...process.env, XDG_DATA_HOME: join(dir, "data"), XDG_RUNTIME_DIR: join(dir, "run"),
                XDG_CACHE_HOME: join(dir, "cache"), XDG_CONFIG_HOME: join(dir, "config") };
  delete env.KESTA_TEST_DIALOG;
  proc = spawn(bin, ["--serve"], { env, stdio: ["ignore", "pipe", "inherit"] });
  let out = "";
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("no ready line within 20 s")), 20000);
    proc.stdout.setEncoding("utf8");
    proc.stdout.on("data", (c) => {
      out += c;
      const m = out.match(/serving at (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64})\n/);
      if (m) {
        clearTimeout(timer);
        startUrl = m[1];
        resolve();
      }
    });
  });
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
  proc.kill("SIGTERM");
  await new Promise((r) => proc.on("exit", r));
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

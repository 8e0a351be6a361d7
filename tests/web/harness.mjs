// What every browser test of the web client needs: the real `kesta --serve`
// started with a temporary home, Debian's chromium through playwright-core,
// a company created and opened, and small helpers (status bar, screenshots,
// direct API calls from the page for set-up and checks).
//
//   import { startKesta } from "./harness.mjs";
//   const k = await startKesta();              // in before()
//   await k.createCompany("Harbor Bakery", { template: "small_biz" });
//   await k.openView("register");
//   await k.stop();                            // in after()
import { mkdirSync, rmSync, existsSync } from "node:fs";
import { join, resolve } from "node:path";
import assert from "node:assert/strict";
import { chromium } from "playwright-core";
import { tempHome, startServe, stopServe } from "../serve/serve_process.mjs";

export const shotsDir = resolve(process.env.KESTA_TEST_OUTPUT || "test-output/web");

function chromiumPath() {
  for (const p of ["/usr/bin/chromium", "/usr/bin/chromium-browser"]) if (existsSync(p)) return p;
  throw new Error("chromium is not installed (scripts/deps.sh installs it)");
}

export const escapeRegExp = (t) => t.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

export async function startKesta({ viewport = { width: 1280, height: 800 } } = {}) {
  const dir = tempHome("kesta-web-");
  mkdirSync(shotsDir, { recursive: true });
  mkdirSync(join(dir, "home"));
  const server = await startServe({ home: dir, env: { HOME: join(dir, "home") } });
  const { proc, url: baseUrl } = server;
  const context = await chromium.launchPersistentContext(join(dir, "profile"), {
    executablePath: chromiumPath(),
    headless: true,
    viewport,
    args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
           "--disable-sync", "--no-first-run"],
  });
  context.setDefaultTimeout(15000);
  const page = context.pages()[0] || (await context.newPage());
  const pageErrors = [];
  page.on("pageerror", (e) => pageErrors.push(e.message));

  const k = {
    dir, proc, baseUrl, context, page, pageErrors,
    get exitCode() { return server.exit?.code; },
    status: () => page.locator("#status-message"),
    // Waits for a status-bar message containing `text`.
    expectStatus: (text) => page.locator("#status-message").filter({ hasText: text }).waitFor(),
    shot: (name) => page.screenshot({ path: join(shotsDir, name + ".png") }),

    // A JSON API call made from the page (same origin, same session), for
    // set-up and for checking what the screens did. Resolves { status, body }.
    async call(method, path, body) {
      return page.evaluate(async ([m, p, b]) => {
        const r = await fetch("/api" + p, { method: m, headers: { "Content-Type": "application/json" },
                                            body: b === undefined ? undefined : JSON.stringify(b) });
        const text = await r.text();
        let json = {};
        try { json = JSON.parse(text); } catch { /* not JSON */ }
        return { status: r.status, body: json };
      }, [method, path, body]);
    },
    // As call(), but throws unless the status is 2xx; resolves the body.
    async api(method, path, body) {
      const r = await k.call(method, path, body);
      if (r.status < 200 || r.status > 299) throw new Error(`${method} ${path} → ${r.status} ${JSON.stringify(r.body)}`);
      return r.body;
    },
    // Accounts by name → id.
    async accountIds() {
      const list = await k.api("GET", "/accounts");
      return Object.fromEntries(list.map((a) => [a.name, a.id]));
    },

    // Creates a company from the launcher's route and waits for the
    // application to show its first view.
    async createCompany(name, { template = "small_biz", bookkeeping = "cash" } = {}) {
      await page.goto(baseUrl);
      await page.waitForURL(/\/welcome\.html$/);
      await page.locator("#create-company").waitFor();
      // The host moves the page to the application as soon as the company
      // is open, which may be before the page has read the reply.
      let r = null;
      try {
        r = await k.call("POST", "/setup", { name, template, bookkeeping, mode: "empty" });
      } catch (e) {
        if (!/Execution context was destroyed/.test(String(e && e.message))) throw e;
      }
      if (r && (r.status < 200 || r.status > 299)) throw new Error(`setup → ${r.status} ${JSON.stringify(r.body)}`);
      await page.waitForURL((u) => !u.pathname.endsWith("/welcome.html"), { timeout: 30000 });
      await page.locator("#main .view").first().waitFor();
      await page.locator("#opening-overlay").waitFor({ state: "hidden" });
    },
    // Clicks a view in the navigation and waits for it to be shown.
    async openView(name) {
      await page.click(`#sidebar [data-view=${name}]`);
      await page.locator(`#view-${name}`).waitFor();
    },
    async setTheme(dark) {
      const isDark = await page.evaluate(() => document.documentElement.classList.contains("dark"));
      if (isDark !== dark) await page.click(".titlebar-button.theme");
      await page.waitForFunction((d) => document.documentElement.classList.contains("dark") === d, dark);
      await page.mouse.move(600, 16);
    },
    // Screenshots in both themes: <name>-light.png and <name>-dark.png.
    async shotBoth(name) {
      await k.setTheme(false);
      await k.shot(name + "-light");
      await k.setTheme(true);
      await k.shot(name + "-dark");
      await k.setTheme(false);
    },
    // Both themes without touching the focus: the title bar's theme button
    // would take it, and cannot be reached under a modal dialog, so the
    // page's theme class is switched directly.
    async shotInPlace(name) {
      for (const dark of [false, true]) {
        await page.evaluate((d) => document.documentElement.classList.toggle("dark", d), dark);
        await k.shot(`${name}-${dark ? "dark" : "light"}`);
      }
      await page.evaluate(() => document.documentElement.classList.remove("dark"));
    },
    // Picks an option of a picker by typing part of its label.
    async pick(input, typed, label) {
      await input.click();
      await input.fill(typed);
      await page.locator(".picker-list:not([hidden]) .picker-option", { hasText: label }).first().waitFor();
      await input.press("Enter");
      assert.equal(await input.inputValue(), label);
    },
    async stop() {
      if (context) await context.close();
      await stopServe(server);
      rmSync(dir, { recursive: true, force: true });
    },
  };
  return k;
}

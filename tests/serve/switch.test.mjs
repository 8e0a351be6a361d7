// Browser mode over real HTTP: creating companies through /api/setup and
// /api/new-company, switching companies with the menu messages while requests
// keep coming, the failures of a switch, and the browser's open dialog (a
// pick from the app-data folder or an upload). Dialogs that would need a
// person are answered through KESTA_TEST_DIALOG.
//
//   KESTA_BIN=build/kesta node --test tests/serve/switch.test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { rmSync, existsSync, mkdirSync, writeFileSync, readFileSync, unlinkSync } from "node:fs";
import { join } from "node:path";
import http from "node:http";
import { tempHome, startServe, stopServe } from "./serve_process.mjs";

const dir = tempHome("kesta-switch-");
const appData = join(dir, "data", "Kesta");
const answerFile = join(dir, "dialog-answer");
const SWITCHING = '{"error":"Switching companies. Please wait."}';
const BUSY = '{"error":"A sync is in progress. Please wait."}';
let server, port, token;
const events = [];
let eventWaiters = [];

function request(path, { method = "GET", body, headers = {} } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host: "127.0.0.1", port, path, method, agent: false, headers: { Authorization: `Bearer ${token}`, ...headers } },
      (res) => {
        const chunks = [];
        res.on("data", (c) => chunks.push(c));
        res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks).toString("utf8") }));
      },
    );
    req.on("error", reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}
const post = (path, json) => request(path, { method: "POST", body: JSON.stringify(json) });
const bridge = (message) => request("/__kesta/bridge", { method: "POST", body: message });
const system = async () => JSON.parse((await request("/api/system")).body);

// The host's scripts as the page would receive them.
function subscribe() {
  return new Promise((resolve, reject) => {
    const req = http.get({ host: "127.0.0.1", port, path: "/__kesta/events", agent: false, headers: { Authorization: `Bearer ${token}` } }, (res) => {
      let buffer = "";
      res.setEncoding("utf8");
      res.on("data", (c) => {
        buffer += c;
        let end;
        while ((end = buffer.indexOf("\n\n")) >= 0) {
          const line = buffer.slice(0, end);
          buffer = buffer.slice(end + 2);
          if (line.startsWith("data: ")) events.push(line.slice(6));
        }
        eventWaiters = eventWaiters.filter((w) => !w());
      });
      resolve(req);
    });
    req.on("error", reject);
  });
}

// Waits for an event (after position from) that satisfies pred; returns its index.
function waitEvent(pred, from = 0, ms = 10000) {
  return new Promise((resolve, reject) => {
    const check = () => {
      const i = events.findIndex((e, k) => k >= from && pred(e));
      if (i >= 0) {
        clearTimeout(timer);
        resolve(i);
        return true;
      }
      return false;
    };
    const timer = setTimeout(() => reject(new Error(`no such event; got ${JSON.stringify(events.slice(from))}`)), ms);
    if (!check()) eventWaiters.push(check);
  });
}

// Polls the system summary until pred holds.
async function until(pred, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    const r = await request("/api/system");
    if (r.status === 200) {
      const s = JSON.parse(r.body);
      if (pred(s)) return s;
    }
    if (Date.now() > end) throw new Error("the system summary never got there: " + r.body);
    await new Promise((res) => setTimeout(res, 20));
  }
}

const answer = (text) => writeFileSync(answerFile, text + "\n");
let stream;

before(async () => {
  mkdirSync(join(dir, "books"));
  server = await startServe({ home: dir, env: { KESTA_TEST_DIALOG: answerFile } });
  ({ port, token } = server);
  stream = await subscribe();
});

after(async () => {
  stream?.destroy();
  if (server) await stopServe(server);
  rmSync(dir, { recursive: true, force: true });
});

test("first-run setup creates the company in the app-data folder, opens it and lists it", async () => {
  const start = await system();
  assert.equal(start.is_memory, true);
  assert.deepEqual(start.recents, []);
  const from = events.length;
  const r = await post("/api/setup", { name: "Acme: Books / 2024?", mode: "empty", template: "personal", bookkeeping: "cash" });
  assert.equal(r.status, 200);
  assert.equal(r.body, '{"ok":true}');
  await waitEvent((e) => e === 'location.replace("/")', from);
  const s = await until((s) => s.recents.length === 1);
  const file = join(appData, "Acme_Books_2024.kesta");
  assert.equal(s.db_path, file);
  assert.deepEqual(s.recents, [file]);
  assert.deepEqual(s.recent_names, ["Acme: Books / 2024?"]);
  assert.deepEqual(s.recent_roles, [""]);
  assert.equal(s.company_name, "Acme: Books / 2024?");
  assert.equal(s.is_memory, false);
  assert.equal(s.first_run, false);
  assert.ok(existsSync(file));
  // The start URL now leads to the company, not the welcome page.
  const again = await request(`/?token=${token}`, { headers: { Authorization: "" } });
  assert.equal(again.headers.location, `http://127.0.0.1:${port}/`);
});

test("new companies: a unique name, a chosen place, and a cancelled dialog that changes nothing", async () => {
  assert.equal((await post("/api/new-company", { name: "Acme" })).body, '{"ok":true}');
  await until((s) => s.recents[0] === join(appData, "Acme.kesta"));
  assert.equal((await post("/api/new-company", { name: "Acme", template: "freelance" })).body, '{"ok":true}');
  let s = await until((s) => s.recents[0] === join(appData, "Acme (2).kesta"));
  assert.deepEqual(s.recents, [join(appData, "Acme (2).kesta"), join(appData, "Acme.kesta"), join(appData, "Acme_Books_2024.kesta")]);
  assert.equal(s.db_path, join(appData, "Acme (2).kesta"));

  answer("cancel");
  const before = await system();
  const r = await post("/api/new-company", { name: "Elsewhere", choose_location: true });
  assert.equal(r.status, 200);
  assert.equal(r.body, '{"cancelled":true}');
  assert.deepEqual(await system(), before);
  assert.equal(existsSync(join(appData, "Elsewhere.kesta")), false);

  answer(join(dir, "books", "Chosen"));
  assert.equal((await post("/api/new-company", { name: "Chosen Ltd", choose_location: true })).body, '{"ok":true}');
  s = await until((s) => s.recents[0] === join(dir, "books", "Chosen.kesta"));
  assert.equal(s.company_name, "Chosen Ltd");
  assert.equal(s.recents.length, 4);
});

test("switching over and over while requests keep coming: each answer is the refusal or one whole company", async () => {
  const a = join(appData, "Acme.kesta");
  const b = join(dir, "books", "Chosen.kesta");
  const names = { [a]: "Acme", [b]: "Chosen Ltd" };
  let refused = 0;
  for (let round = 0; round < 16; round++) {
    const target = round % 2 ? a : b;
    assert.equal((await bridge("menu:file-recent:" + target)).status, 204);
    for (let seen = false, tries = 0; !seen; tries++) {
      assert.ok(tries < 500, "the switch never finished");
      const answers = await Promise.all(Array.from({ length: 6 }, () => request("/api/system")));
      for (const r of answers) {
        if (r.status === 503) {
          assert.ok(r.body === SWITCHING || r.body === BUSY, r.body);
          refused++;
          continue;
        }
        assert.equal(r.status, 200, r.body);
        const s = JSON.parse(r.body);
        assert.equal(s.company_name, names[s.db_path], `${s.db_path} answered as ${s.company_name}`);
        if (s.db_path === target) seen = true;
      }
    }
  }
  const s = await until((s) => s.recents[0] === a);
  assert.equal(s.recents.filter((p) => p === a).length, 1);
});

test("a deleted company is dropped with the not-found warning; a file that is no company reopens the previous one", async () => {
  const gone = join(appData, "Acme_Books_2024.kesta");
  const open = (await system()).db_path;
  unlinkSync(gone);
  let from = events.length;
  await bridge("menu:file-recent:" + gone);
  await waitEvent((e) => e === 'alert("\u201cAcme_Books_2024.kesta\u201d could not be found.\\nIt may have been moved or deleted.")', from);
  let s = await system();
  assert.equal(s.db_path, open);
  assert.equal(s.recents.includes(gone), false);

  writeFileSync(join(dir, "books", "notes.kesta"), "these are not books");
  answer(join(dir, "books", "notes.kesta"));
  from = events.length;
  await bridge("menu:file-open");
  const overlay = await waitEvent((e) => e === 'if(window.showOpeningOverlay)window.showOpeningOverlay("Opening notes…")', from);
  const hide = await waitEvent((e) => e === "if(window.hideOpeningOverlay)window.hideOpeningOverlay()", overlay);
  await waitEvent((e) => e === 'alert("This file does not appear to be a Kesta books file.")', hide);
  s = await system();
  assert.equal(s.db_path, open);
  assert.equal(events.slice(from).some((e) => e.startsWith("location.replace")), false);
});

test("the browser's open dialog picks a company of the app-data folder or takes an upload", async () => {
  let from = events.length;
  await bridge("menu:file-open");  // no answer waiting: the browser's own dialog
  const i = await waitEvent((e) => e.startsWith("if(window.kestaChooseCompany)kestaChooseCompany("), from);
  const files = JSON.parse(events[i].slice("if(window.kestaChooseCompany)kestaChooseCompany(".length, -1));
  assert.deepEqual(files.map((f) => f.name), ["Acme (2).kesta", "Acme.kesta"]);

  for (const bad of ["../books/Chosen.kesta", "missing.kesta", "recent.json", ""]) {
    const r = await request("/__kesta/open", { method: "POST", body: bad });
    assert.equal(r.status, 400, bad);
  }
  from = events.length;
  assert.equal((await request("/__kesta/open", { method: "POST", body: "Acme (2).kesta" })).status, 204);
  await waitEvent((e) => e === 'location.replace("/")', from);
  await until((s) => s.db_path === join(appData, "Acme (2).kesta"));

  // An upload is kept in the app-data folder under a unique name and opened.
  const bytes = readFileSync(join(dir, "books", "Chosen.kesta"));
  from = events.length;
  const up = await request("/__kesta/upload?name=" + encodeURIComponent("Chosen: copy.kesta"), { method: "POST", body: bytes });
  assert.equal(up.status, 204);
  let s = await until((s) => s.db_path === join(appData, "Chosen_copy.kesta"));
  assert.equal(s.company_name, "Chosen Ltd");
  // One that is no company is not kept.
  from = events.length;
  assert.equal((await request("/__kesta/upload?name=junk.kesta", { method: "POST", body: "junk" })).status, 204);
  await waitEvent((e) => e === 'alert("This file does not appear to be a Kesta books file.")', from);
  assert.equal(existsSync(join(appData, "junk.kesta")), false);
  s = await system();
  assert.equal(s.db_path, join(appData, "Chosen_copy.kesta"));
});

test("nav:launcher returns to the welcome page and keeps the recent list", async () => {
  const before = await system();
  const from = events.length;
  await bridge("nav:launcher");
  await waitEvent((e) => e === 'location.replace("/welcome.html")', from);
  const s = await until((s) => s.is_memory);
  assert.deepEqual(s.recents, before.recents);
  const start = await request(`/?token=${token}`, { headers: { Authorization: "" } });
  assert.equal(start.headers.location, `http://127.0.0.1:${port}/welcome.html`);
  // Menus with no meaning in a browser tab are accepted and ignored; the about box is an alert.
  assert.equal((await bridge("menu:file-exit")).status, 204);
  await bridge("menu:help-about");
  await waitEvent((e) => e === 'alert("Kesta\\nVersion 1.4.2\\n\\nFast, local-first accounting software.")', from);
  assert.equal(server.exit, undefined);
});

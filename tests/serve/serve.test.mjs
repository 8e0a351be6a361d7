// Browser mode over real HTTP: build/kesta --serve on 127.0.0.1 with a
// company file in a temporary folder. Checks the ready line, the token, the
// Host and Origin checks (a refused request runs nothing), the start URL's
// cookie, the intake's answers and the bridge and event stream.
//
//   KESTA_BIN=build/kesta node --test tests/serve/serve.test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { rmSync, existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import http from "node:http";
import net from "node:net";
import { tempHome, startServe, stopServe } from "./serve_process.mjs";

const dir = tempHome("kesta-serve-");
let server, port, token;

// One request with full control over the headers (Host included).
function request(path, { method = "GET", headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: "127.0.0.1", port, path, method, headers, agent: false, setHost: !("Host" in headers) }, (res) => {
      let data = "";
      res.setEncoding("utf8");
      res.on("data", (c) => (data += c));
      res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body: data }));
    });
    req.on("error", reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}
const bearer = (t = token) => ({ Authorization: `Bearer ${t}` });

before(async () => {
  server = await startServe({ home: dir, args: [join(dir, "Acme.kesta"), "Acme Ltd"] });
  ({ port, token } = server);
});

after(async () => {
  if (server) await stopServe(server);
  rmSync(dir, { recursive: true, force: true });
});

test("requests without the right token, Host or Origin are refused and run nothing", async () => {
  const refused = [
    ["/", {}, 401],
    ["/style.css", {}, 401],
    ["/api/cloud/job", bearer("0".repeat(64)), 401],
    ["/api/cloud/job", { Cookie: "kesta_session=" + "0".repeat(64) }, 401],
    ["/api/cloud/job", { Authorization: "Basic " + token }, 401],
    ["/?token=" + "f".repeat(64), {}, 401],
    ["/api/cloud/job", { ...bearer(), Host: `evil.example:${port}` }, 403],
    ["/api/cloud/job", { ...bearer(), Host: `127.0.0.1:${port + 1}` }, 403],
    ["/api/cloud/job", { ...bearer(), Origin: "https://evil.example" }, 403],
    ["/api/cloud/job", { ...bearer(), Origin: "null" }, 403],
  ];
  for (const [path, headers, status] of refused) {
    const r = await request(path, { headers });
    assert.equal(r.status, status, `${path} ${JSON.stringify(headers)}`);
    assert.equal(r.headers["set-cookie"], undefined);
  }
  // Requests that would change something, refused: no job started, no theme saved.
  for (const headers of [{}, { ...bearer(), Host: "evil.example" }, { ...bearer(), Origin: "http://evil.example" }]) {
    assert.notEqual((await request("/api/banks/3/sync", { method: "POST", headers })).status, 200);
    assert.notEqual((await request("/__kesta/bridge", { method: "POST", headers, body: "dark" })).status, 204);
  }
  const poll = await request("/api/cloud/job", { headers: bearer() });
  assert.equal(poll.body, '{"job":"idle"}');
  assert.equal(existsSync(join(dir, "data/Kesta/prefs.json")), false);
});

test("the start URL sets an HttpOnly, SameSite=Strict cookie and redirects without the token", async () => {
  const r = await request(`/?token=${token}`);
  assert.equal(r.status, 303);
  assert.equal(r.headers.location, `http://127.0.0.1:${port}/`);
  const cookie = r.headers["set-cookie"][0];
  assert.match(cookie, new RegExp(`^kesta_session=${token};`));
  assert.match(cookie, /HttpOnly/);
  assert.match(cookie, /SameSite=Strict/);
  const page = await request("/", { headers: { Cookie: `other=1; kesta_session=${token}` } });
  assert.equal(page.status, 200);
  assert.equal(page.headers["content-type"], "text/html; charset=utf-8");
  assert.match(page.body, /<script src="\/app.js"/);
  // Our own origin is fine, and so is the name localhost.
  const own = await request("/app.js", { headers: { ...bearer(), Origin: `http://127.0.0.1:${port}`, Host: `localhost:${port}` } });
  assert.equal(own.status, 200);
  assert.equal(own.headers["content-type"], "application/javascript; charset=utf-8");
});

test("with the token the intake answers: assets, the 404 bodies, the job poll", async () => {
  const cases = [
    ["/nothing", 404, '{"error":"not found"}', "application/json"],
    ["/App.js", 404, '{"error":"not found"}', "application/json"],
    ["/api/nothing", 404, '{"error":"not found"}', "application/json"],
    ["/api/cloud/job?id=7", 200, '{"job":"idle"}', "application/json"],
  ];
  for (const [path, status, body, type] of cases) {
    const r = await request(path, { headers: bearer() });
    assert.equal(r.status, status, path);
    assert.equal(r.body, body, path);
    assert.equal(r.headers["content-type"], type, path);
  }
  // Requests served on a thread of their own come back through the main loop.
  for (const path of ["/api/invoices/1/email", "/api/banks/2/refresh", "/api/cloud/enable"]) {
    const r = await request(path, { method: "POST", headers: bearer(), body: '{"password":"x"}' });
    assert.equal(r.status, 404, path);
    assert.equal(r.body, '{"error":"not found"}', path);
  }
  // The system summary the web client reads at start.
  const system = await request("/api/system", { headers: bearer() });
  assert.equal(system.status, 200);
  const summary = JSON.parse(system.body);
  assert.deepEqual(Object.keys(summary).slice(0, 6),
    ["uncategorized_expense_id", "uncategorized_income_id", "first_run", "company_name", "is_sample", "is_memory"]);
  assert.equal(summary.company_mode, "local");
  const a = await request("/", { headers: bearer() });
  const b = await request("/index.html?x=1", { headers: bearer() });
  assert.equal(a.body, b.body);
  const chart = await request("/chart.umd.min.js", { headers: bearer() });
  assert.equal(chart.body, readFileSync("node_modules/chart.js/dist/chart.umd.min.js", "utf8"));
});

test("bridge messages reach the host and its scripts reach the page's event stream", async () => {
  let timer;
  const events = await new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error("no events")), 5000);
    const req = http.get({ host: "127.0.0.1", port, path: "/__kesta/events", headers: bearer(), agent: false }, (res) => {
      assert.equal(res.statusCode, 200);
      assert.equal(res.headers["content-type"], "text/event-stream");
      let data = "";
      res.setEncoding("utf8");
      res.on("data", async (c) => {
        data += c;
        if (data.includes("titlebarSetMaximized") && !data.includes("sent")) {
          data += "sent";
          const r = await request("/__kesta/bridge", { method: "POST", headers: bearer(), body: "page:ready" });
          assert.equal(r.status, 204);
        }
        if ((data.match(/titlebarSetTitle/g) || []).length >= 2) {
          req.destroy();
          resolve(data);
        }
      });
    });
    req.on("error", reject);
  });
  clearTimeout(timer);
  assert.match(events, /^data: if\(window\.titlebarSetTitle\)titlebarSetTitle\("Kesta — Acme Ltd"\)\n\n/);

  assert.equal((await request("/__kesta/bridge", { method: "POST", headers: bearer(), body: "win:max" })).status, 204);
  assert.equal((await request("/__kesta/bridge", { method: "POST", headers: bearer(), body: "dark" })).status, 204);
  assert.equal(readFileSync(join(dir, "data/Kesta/prefs.json"), "utf8"), '{"dark_mode":1}\n');
});

test("it listens on 127.0.0.1 only", async () => {
  const reached = await new Promise((resolve) => {
    const s = net.connect({ host: "::1", port }, () => { s.destroy(); resolve(true); });
    s.on("error", () => resolve(false));
  });
  assert.equal(reached, false);
});

test("it stops on SIGTERM with code 0, having printed the ready line once", async () => {
  const { code } = await stopServe(server);
  assert.equal(code, 0);
  const { stdout } = server;
  assert.equal(stdout.split("\n").filter((l) => l.startsWith("Kesta is serving at")).length, 1);
  assert.equal(stdout.trimEnd().split("\n").length, 1);
});

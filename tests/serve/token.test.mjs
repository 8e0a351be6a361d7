// Browser mode with KESTA_SERVE_TOKEN and --port: the given token is the
// session token, and without a company the start URL leads to the welcome page.
import { test } from "node:test";
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { join } from "node:path";
import net from "node:net";
import { tempHome, spawnServe, stopServe } from "./serve_process.mjs";

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer().listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

test("KESTA_SERVE_TOKEN and --port are used; no company starts on the welcome page", async () => {
  const dir = tempHome("kesta-serve-");
  const port = await freePort();
  const server = spawnServe({ home: dir, args: ["--port", String(port)], token: "s3cret-token" });
  try {
    await server.ready;
    assert.equal(server.stdout, `Kesta is serving at http://127.0.0.1:${port}/?token=s3cret-token\n`);
    const base = `http://127.0.0.1:${port}`;
    const start = await fetch(`${base}/?token=s3cret-token`, { redirect: "manual" });
    assert.equal(start.status, 303);
    assert.equal(start.headers.get("location"), `${base}/welcome.html`);
    const ok = await fetch(`${base}/welcome.html`, { headers: { Authorization: "Bearer s3cret-token" } });
    assert.equal(ok.status, 200);
    const wrong = await fetch(`${base}/welcome.html`, { headers: { Authorization: "Bearer s3cret-toke" } });
    assert.equal(wrong.status, 401);
  } finally {
    await stopServe(server);
    rmSync(dir, { recursive: true, force: true });
  }
});

test("a title with quotes and backslashes reaches the page's title function intact", async () => {
  const dir = tempHome("kesta-serve-");
  const name = 'Say "hi" \\ Co';
  const server = spawnServe({ home: dir, args: [join(dir, "Q.kesta"), name], token: "t" });
  try {
    const { port } = await server.ready;
    const res = await fetch(`http://127.0.0.1:${port}/__kesta/events`, { headers: { Authorization: "Bearer t" } });
    const reader = res.body.getReader();
    let text = "";
    while (!text.includes("\n\n")) text += new TextDecoder().decode((await reader.read()).value);
    reader.cancel();
    const script = text.slice("data: ".length, text.indexOf("\n\n"));
    let seen;
    new Function("titlebarSetTitle", "window", script)((t) => (seen = t), { titlebarSetTitle: true });
    assert.equal(seen, `Kesta — ${name}`);
  } finally {
    await stopServe(server);
    rmSync(dir, { recursive: true, force: true });
  }
});

test("a company file that cannot be opened still serves the app, on an in-memory company, and says why", async () => {
  const dir = tempHome("kesta-serve-");
  const server = spawnServe({ home: dir, args: [join(dir, "no/such/folder/Gone.kesta")], token: "t", keepStderr: true });
  try {
    const { port, stderr: err } = await server.ready;
    assert.match(err, /^db_open: /m);
    const base = `http://127.0.0.1:${port}`;
    const start = await fetch(`${base}/?token=t`, { redirect: "manual" });
    assert.equal(start.headers.get("location"), `${base}/`);  // the main page, not the welcome page
    const res = await fetch(`${base}/__kesta/events`, { headers: { Authorization: "Bearer t" } });
    const reader = res.body.getReader();
    await fetch(`${base}/__kesta/bridge`, { method: "POST", headers: { Authorization: "Bearer t" }, body: "page:ready" });
    let text = "";
    while (!text.includes("alert(")) text += new TextDecoder().decode((await reader.read()).value);
    reader.cancel();
    assert.match(text, /data: alert\("[^"]/);
  } finally {
    await stopServe(server);
    rmSync(dir, { recursive: true, force: true });
  }
});

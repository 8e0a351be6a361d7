// Browser mode with KESTA_SERVE_TOKEN and --port: the given token is the
// session token, and without a company the start URL leads to the welcome page.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import net from "node:net";

const bin = process.env.KESTA_BIN || "build/kesta";

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer().listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

test("KESTA_SERVE_TOKEN and --port are used; no company starts on the welcome page", async () => {
  const dir = mkdtempSync(join(tmpdir(), "kesta-serve-"));
  const port = await freePort();
  const env = { ...process.env, XDG_DATA_HOME: join(dir, "data"), XDG_RUNTIME_DIR: dir, KESTA_SERVE_TOKEN: "s3cret-token" };
  const proc = spawn(bin, ["--serve", "--port", String(port)], { env, stdio: ["ignore", "pipe", "inherit"] });
  try {
    let timer;
    const line = await new Promise((resolve, reject) => {
      timer = setTimeout(() => reject(new Error("no ready line")), 20000);
      let out = "";
      proc.stdout.setEncoding("utf8");
      proc.stdout.on("data", (c) => { out += c; if (out.includes("\n")) resolve(out); });
    });
    clearTimeout(timer);
    assert.equal(line, `Kesta is serving at http://127.0.0.1:${port}/?token=s3cret-token\n`);
    const base = `http://127.0.0.1:${port}`;
    const start = await fetch(`${base}/?token=s3cret-token`, { redirect: "manual" });
    assert.equal(start.status, 303);
    assert.equal(start.headers.get("location"), `${base}/welcome.html`);
    const ok = await fetch(`${base}/welcome.html`, { headers: { Authorization: "Bearer s3cret-token" } });
    assert.equal(ok.status, 200);
    const wrong = await fetch(`${base}/welcome.html`, { headers: { Authorization: "Bearer s3cret-toke" } });
    assert.equal(wrong.status, 401);
  } finally {
    proc.kill("SIGTERM");
    await new Promise((r) => proc.on("exit", r));
    rmSync(dir, { recursive: true, force: true });
  }
});

test("a title with quotes and backslashes reaches the page's title function intact", async () => {
  const dir = mkdtempSync(join(tmpdir(), "kesta-serve-"));
  const env = { ...process.env, XDG_DATA_HOME: join(dir, "data"), XDG_RUNTIME_DIR: dir, KESTA_SERVE_TOKEN: "t" };
  const name = 'Say "hi" \\ Co';
  const proc = spawn(bin, ["--serve", join(dir, "Q.kesta"), name], { env, stdio: ["ignore", "pipe", "inherit"] });
  try {
    let timer;
    const port = await new Promise((resolve, reject) => {
      timer = setTimeout(() => reject(new Error("no ready line")), 20000);
      let out = "";
      proc.stdout.setEncoding("utf8");
      proc.stdout.on("data", (c) => { out += c; const m = out.match(/:(\d+)\/\?token=t\n/); if (m) resolve(Number(m[1])); });
    });
    clearTimeout(timer);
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
    proc.kill("SIGTERM");
    await new Promise((r) => proc.on("exit", r));
    rmSync(dir, { recursive: true, force: true });
  }
});

test("a company file that cannot be opened still serves the app, on an in-memory company, and says why", async () => {
  const dir = mkdtempSync(join(tmpdir(), "kesta-serve-"));
  const env = { ...process.env, XDG_DATA_HOME: join(dir, "data"), XDG_RUNTIME_DIR: dir, KESTA_SERVE_TOKEN: "t" };
  const proc = spawn(bin, ["--serve", join(dir, "no/such/folder/Gone.kesta")], { env, stdio: ["ignore", "pipe", "pipe"] });
  let err = "";
  proc.stderr.setEncoding("utf8");
  proc.stderr.on("data", (c) => (err += c));
  try {
    let timer;
    const port = await new Promise((resolve, reject) => {
      timer = setTimeout(() => reject(new Error("no ready line")), 20000);
      let out = "";
      proc.stdout.setEncoding("utf8");
      proc.stdout.on("data", (c) => { out += c; const m = out.match(/:(\d+)\/\?token=t\n/); if (m) resolve(Number(m[1])); });
    });
    clearTimeout(timer);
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
    proc.kill("SIGTERM");
    await new Promise((r) => proc.on("exit", r));
    rmSync(dir, { recursive: true, force: true });
  }
});

// Browser mode started for a test: `kesta --serve` in a temporary home, its
// ready line read for the port and token, and a clean stop. The tests of
// tests/serve and tests/web/harness.mjs share it.
//
//   import { tempHome, startServe, stopServe } from "./serve_process.mjs";
//   const dir = tempHome("kesta-mine-");
//   const server = await startServe({ home: dir, args: [join(dir, "A.kesta"), "A Ltd"] });
//   ... server.port, server.token, server.url ...
//   await stopServe(server);                   // resolves { code, signal }
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

export const bin = process.env.KESTA_BIN || "build/kesta";

// A fresh folder under the system's temporary folder, to be a home.
export const tempHome = (prefix) => mkdtempSync(join(tmpdir(), prefix));

// The environment of a home in dir: data, runtime, cache and config folders of
// its own, and neither the caller's session token nor its dialog answers, so
// nothing outside the test reaches the program. extra comes last.
export function homeEnv(dir, extra = {}) {
  mkdirSync(join(dir, "run"), { mode: 0o700, recursive: true });
  const env = { ...process.env, XDG_DATA_HOME: join(dir, "data"), XDG_RUNTIME_DIR: join(dir, "run"),
                XDG_CACHE_HOME: join(dir, "cache"), XDG_CONFIG_HOME: join(dir, "config") };
  delete env.KESTA_SERVE_TOKEN;
  delete env.KESTA_TEST_DIALOG;
  return { ...env, ...extra };
}

const READY_LINE = /^Kesta is serving at (http:\/\/127\.0\.0\.1:(\d+)\/\?token=(\S*))$/;

// Starts `kesta --serve ...args` in the home dir and returns at once, so that
// a caller may kill it while it is still starting. The object returned has
// proc; stdout, all of it so far; stderr, likewise when keepStderr (otherwise
// it goes to ours); exit, undefined while it runs and then { code, signal };
// exited, a promise of that; and ready, which resolves with the same object,
// now with port, token and url (the start URL), once the ready line has
// come. ready rejects when the program ends first, when its first line is not
// the ready line or after readyMs; the program is killed in the last two cases
// so that no failed start outlives its test. With token, the program is given
// it as KESTA_SERVE_TOKEN and must print it; without, it must make a fresh one.
export function spawnServe({ home, args = [], env = {}, token, readyMs = 20000, keepStderr = false }) {
  const proc = spawn(bin, ["--serve", ...args], {
    env: homeEnv(home, token === undefined ? env : { ...env, KESTA_SERVE_TOKEN: token }),
    stdio: ["ignore", "pipe", keepStderr ? "pipe" : "inherit"],
  });
  const server = { proc, stdout: "", stderr: "", exit: undefined };
  server.exited = new Promise((resolve) => {
    proc.on("exit", (code, signal) => resolve((server.exit = { code, signal })));
    // A program that could not be started at all has no exit to wait for.
    proc.on("error", () => proc.pid === undefined && resolve((server.exit = { code: null, signal: null })));
  });
  proc.stdout.setEncoding("utf8");
  if (keepStderr) {
    proc.stderr.setEncoding("utf8");
    proc.stderr.on("data", (c) => (server.stderr += c));
  }
  server.ready = new Promise((resolve, reject) => {
    let done = false;
    const finish = (error) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      if (error) reject(error);
      else resolve(server);
    };
    const giveUp = (why) => {
      proc.kill("SIGKILL");
      finish(new Error(why));
    };
    const timer = setTimeout(() => giveUp(`no ready line within ${readyMs / 1000} s`), readyMs);
    proc.on("error", finish);
    proc.stdout.on("data", (c) => {
      server.stdout += c;
      const end = server.stdout.indexOf("\n");
      if (done || end < 0) return;
      const line = server.stdout.slice(0, end);
      const m = line.match(READY_LINE);
      const fresh = token === undefined && m && /^[0-9a-f]{64}$/.test(m[3]);
      if (!m || !(fresh || m[3] === token)) return giveUp(`not the ready line: ${JSON.stringify(line)}`);
      server.url = m[1];
      server.port = Number(m[2]);
      server.token = m[3];
      finish();
    });
    server.exited.then(({ code, signal }) =>
      finish(new Error(`kesta ended before its ready line (code ${code}, signal ${signal})` +
                       (keepStderr ? `: ${server.stderr.slice(-4000)}` : ""))));
  });
  return server;
}

// As spawnServe, for a caller that only wants it once it is ready.
export const startServe = (options) => spawnServe(options).ready;

// Stops it with SIGTERM and resolves with its exit, { code, signal }; one that
// has already ended is only waited for.
export async function stopServe(server) {
  if (server.exit === undefined) server.proc.kill("SIGTERM");
  return server.exited;
}

// Crash safety of browser mode: kesta --serve is killed with SIGKILL at random
// moments while two clients write transactions as fast as they can, then
// started again on the same company file, round after round. Whatever was
// answered 201 must be in the file afterwards, whole, and the file must stay
// sound. Writes cut by the kill are not counted: the client never heard back.
//
//   KESTA_BIN=build/kesta node --test tests/serve/crash.test.mjs
//
// KESTA_CRASH_SECONDS lengthens the run (20 by default); KESTA_CRASH_SEED
// replays the same choices of amounts, splits and kill moments.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { rmSync } from "node:fs";
import { join } from "node:path";
import http from "node:http";
import { tempHome, spawnServe } from "./serve_process.mjs";

const dir = tempHome("kesta-crash-");
const file = join(dir, "Crash.kesta");
const COMPANY = "Crash Test Co";
const runMs = 1000 * (Number(process.env.KESTA_CRASH_SECONDS) || 20);
// Generous: a loaded 2-core machine may take long to start or to answer.
const READY_MS = 60000, EXIT_MS = 30000, REQUEST_MS = 30000;

const seed = Number(process.env.KESTA_CRASH_SEED) || 1 + Math.floor(Math.random() * 2147483646);
let state = seed;
// A small seeded generator, so a seed printed by a failing run can be replayed.
function random() {
  state = (state + 0x6d2b79f5) | 0;
  let t = Math.imul(state ^ (state >>> 15), 1 | state);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const between = (lo, hi) => lo + Math.floor(random() * (hi - lo + 1));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise.finally(() => clearTimeout(timer)),
    new Promise((_, reject) => (timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms / 1000} s`)), ms))),
  ]);
}

const running = new Set();
after(async () => {
  for (const server of running) {
    server.proc.kill("SIGKILL");
    await withTimeout(server.exited, EXIT_MS, "leftover kesta").catch(() => {});
  }
  rmSync(dir, { recursive: true, force: true });
});

// Starts kesta --serve on the company file. ready resolves with the port and
// token of the ready line, or rejects when the process ends first.
function start(name) {
  const server = spawnServe({ home: dir, args: [file, ...(name ? [name] : [])], readyMs: READY_MS, keepStderr: true });
  running.add(server);
  server.exited.then(() => running.delete(server));
  server.ready.catch(() => {});  // a start that is killed on purpose never gets ready
  return server;
}

async function kill(server) {
  server.proc.kill("SIGKILL");
  const { signal } = await withTimeout(server.exited, EXIT_MS, "kesta's exit after SIGKILL");
  assert.equal(signal, "SIGKILL");
}

function request(server, path, { method = "GET", body, agent = false } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: "127.0.0.1", port: server.port, path, method, agent,
                               headers: { Authorization: `Bearer ${server.token}` } }, (res) => {
      const chunks = [];
      res.on("data", (c) => chunks.push(c));
      res.on("aborted", () => reject(new Error("answer cut")));
      res.on("error", reject);
      res.on("end", () => resolve({ status: res.statusCode, body: Buffer.concat(chunks).toString("utf8") }));
    });
    req.setTimeout(REQUEST_MS, () => req.destroy(new Error(`${method} ${path}: no answer within ${REQUEST_MS / 1000} s`)));
    req.on("error", reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}
async function getJson(server, path) {
  const r = await request(server, path);
  assert.equal(r.status, 200, `GET ${path}: ${r.body}`);
  return JSON.parse(r.body);
}

let bank, expense, uncategorized;

// One new transaction: half through the register route (two splits, either
// sign), half as journal entries of three to six splits. splits is what the
// file must hold for it, as sorted "account:amount" strings.
function newTransaction(memo) {
  const date = 20260000 + between(1, 12) * 100 + between(1, 28);
  if (random() < 0.5) {
    const amount = between(1, 500000) * (random() < 0.8 ? -1 : 1);
    const category = random() < 0.7 ? expense : uncategorized;
    return {
      path: "/api/transactions",
      body: { date, memo, account_id: bank, category_account_id: category, amount_cents: amount },
      splits: [`${bank}:${amount}`, `${category}:${-amount}`].sort(),
    };
  }
  let lines, total;
  // The bank line balances the rest, so the rest must not sum to zero.
  do {
    lines = [];
    total = 0;
    for (let n = between(2, 5); n > 0; n--) {
      const amount = between(1, 100000) * (random() < 0.9 ? 1 : -1);
      total += amount;
      lines.push({ account_id: random() < 0.6 ? expense : uncategorized, amount_cents: amount });
    }
  } while (total === 0);
  lines.push({ account_id: bank, amount_cents: -total });
  return {
    path: "/api/journal",
    body: { date, memo, splits: lines },
    splits: lines.map((l) => `${l.account_id}:${l.amount_cents}`).sort(),
  };
}

// Writes on one keep-alive connection until the server goes away. A 201 is
// remembered; a refusal from a live server is a fault of its own.
async function writer(server, round, client, acked, refused) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  try {
    for (let seq = 1; ; seq++) {
      const memo = `r${round}-c${client}-${seq}`;
      const tx = newTransaction(memo);
      let r;
      try {
        r = await request(server, tx.path, { method: "POST", body: JSON.stringify(tx.body), agent });
      } catch {
        return;  // cut by the kill
      }
      if (r.status !== 201) {
        refused.push(`${memo} ${tx.path} ${r.status} ${r.body}`);
        return;
      }
      const answer = JSON.parse(r.body);
      assert.equal(answer.memo, memo);
      acked.push({ id: answer.id, memo, splits: tx.splits, path: tx.path, round });
    }
  } finally {
    agent.destroy();
  }
}

// A start after a crash: the company opens with its name and accounts, every
// transaction answered 201 so far is listed, and the last ones answered before
// the kill read back whole.
async function checkReopened(server, acked, lastRound) {
  const system = await getJson(server, "/api/system");
  assert.equal(system.company_name, COMPANY);
  assert.equal(system.is_memory, false);
  const accounts = await getJson(server, "/api/accounts");
  for (const [id, name] of [[bank, "Crash Bank"], [expense, "Crash Supplies"]])
    assert.ok(accounts.some((a) => a.id === id && a.name === name), `account ${name} after the reopen`);
  const listed = new Set(await getJson(server, `/api/transactions/ids?account_id=${bank}`));
  const missing = acked.filter((t) => !listed.has(t.id));
  assert.deepEqual(missing.map((t) => `${t.id} ${t.memo}`), [], "answered 201 but gone after the reopen");
  const recent = acked.filter((t) => t.round === lastRound).slice(-4);
  for (const t of recent) {
    const row = await getJson(server, `/api/transactions/${t.id}`);
    assert.equal(row.memo, t.memo);
    assert.deepEqual(row.splits.map((s) => `${s.account_id}:${s.amount_cents}`).sort(), t.splits, t.memo);
  }
}

function sqlite(sql, json = false) {
  const out = execFileSync("sqlite3", ["-readonly", "-batch", ...(json ? ["-json"] : []), file, sql],
                           { encoding: "utf8", timeout: 120000, maxBuffer: 1 << 28 });
  return json ? (out.trim() ? JSON.parse(out) : []) : out.trim();
}

// The file as the engine itself sees it, with kesta stopped. Returns how many
// of the answered writes are in it whole and how many of ours were committed
// without their answer reaching the client.
function checkFile(acked, label) {
  assert.equal(sqlite("PRAGMA integrity_check"), "ok", `${label}: integrity_check`);
  assert.equal(sqlite("PRAGMA foreign_key_check"), "", `${label}: foreign_key_check`);
  assert.deepEqual(sqlite("SELECT tx_id, SUM(amount_cents) AS total FROM splits GROUP BY tx_id HAVING total<>0", true),
                   [], `${label}: transactions whose splits do not sum to zero`);
  assert.deepEqual(sqlite("SELECT id, memo FROM transactions WHERE id NOT IN (SELECT tx_id FROM splits)", true), [],
                   `${label}: transactions without splits`);
  // A transaction and its history are written together or not at all.
  assert.deepEqual(sqlite("SELECT id FROM transactions EXCEPT SELECT entity_id FROM audit_changes " +
                          "WHERE entity_type='transaction' AND field='exists' AND new_value='1'", true),
                   [], `${label}: transactions without their creation in the history`);
  assert.deepEqual(sqlite("SELECT memo, COUNT(*) AS n FROM transactions GROUP BY memo HAVING n>1", true), [],
                   `${label}: a write applied twice`);

  const rows = sqlite("SELECT t.id, t.memo, t.deleted_at, s.account_id, s.amount_cents FROM transactions t " +
                      "JOIN splits s ON s.tx_id=t.id ORDER BY t.id, s.id", true);
  const stored = new Map();
  for (const r of rows) {
    if (!stored.has(r.id)) stored.set(r.id, { memo: r.memo, deleted: r.deleted_at !== null, splits: [] });
    stored.get(r.id).splits.push(`${r.account_id}:${r.amount_cents}`);
  }
  const lost = [];
  for (const t of acked) {
    const s = stored.get(t.id);
    const whole = s && s.memo === t.memo && !s.deleted && JSON.stringify(s.splits.sort()) === JSON.stringify(t.splits);
    if (!whole) lost.push(`${t.id} ${t.memo} ${t.path} expected [${t.splits}] found ${s ? `${s.memo} [${s.splits}]${s.deleted ? " deleted" : ""}` : "nothing"}`);
  }
  const answered = new Set(acked.map((t) => t.memo));
  const unanswered = [...stored.values()].filter((s) => /^r\d+-c\d+-\d+$/.test(s.memo) && !answered.has(s.memo)).length;
  return { found: acked.length - lost.length, lost, unanswered };
}

test("writes answered 201 survive SIGKILL at random moments, and the file stays sound", { timeout: 15 * 60000 }, async () => {
  const began = Date.now();
  const acked = [], refused = [];
  let kills = 0, startupKills = 0, round = 0;

  // The first start creates the company file.
  let server = await start(COMPANY).ready;
  const created = [];
  for (const body of [{ name: "Crash Bank", type: "asset" }, { name: "Crash Supplies", type: "expense" }]) {
    const r = await request(server, "/api/accounts", { method: "POST", body: JSON.stringify(body) });
    assert.equal(r.status, 201, r.body);
    created.push(JSON.parse(r.body).id);
  }
  [bank, expense] = created;
  uncategorized = (await getJson(server, "/api/system")).uncategorized_expense_id;

  let lastWriteRound = 0;
  for (;;) {
    round++;
    if (round > 1) {
      server = start();
      // Now and then the kill comes while it is still starting.
      if (round % 6 === 0) {
        await sleep(between(0, 150));
        await kill(server);
        kills++;
        startupKills++;
        continue;
      }
      await server.ready;
      await checkReopened(server, acked, lastWriteRound);
    }
    // Mostly anywhere within two seconds of writing, sometimes right away.
    const delay = random() < 0.25 ? between(0, 100) : between(100, 2000);
    const writers = [1, 2].map((client) => writer(server, round, client, acked, refused));
    await sleep(delay);
    await kill(server);
    kills++;
    await withTimeout(Promise.all(writers), REQUEST_MS, "writers after the kill");
    lastWriteRound = round;
    assert.deepEqual(refused, [], "writes refused by a running server");
    if (Date.now() - began >= runMs) break;
  }

  // The file exactly as the last kill left it, then after kesta opened it again
  // and stopped cleanly.
  const crashed = checkFile(acked, "after the last kill");
  const seconds = ((Date.now() - began) / 1000).toFixed(1);
  console.log(`crash rounds ${round} (kills ${kills}, ${startupKills} while starting), acknowledged writes ${acked.length}, ` +
              `found ${crashed.found}, lost ${crashed.lost.length}, committed but unanswered ${crashed.unanswered}, ` +
              `seconds ${seconds}, seed ${seed}`);
  assert.deepEqual(crashed.lost, [], "answered 201 but not in the file whole after the last kill");
  assert.ok(acked.length > 0, "no write was answered at all");

  server = await start().ready;
  await checkReopened(server, acked, lastWriteRound);
  server.proc.kill("SIGTERM");
  const { code } = await withTimeout(server.exited, EXIT_MS, "kesta's exit after SIGTERM");
  assert.equal(code, 0, "exit code after SIGTERM");
  assert.deepEqual(checkFile(acked, "after a clean stop").lost, [], "answered 201 but not in the file whole after the reopen");
});

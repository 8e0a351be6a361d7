// The web client's api() and job wrapper against a scripted fetch: the
// sync-in-progress retry, the error-body shapes, the change counter, the
// job poll, and the one-at-a-time queue of a shared company.
//
//   node --test tests/web/api.test.mjs
import { test, beforeEach } from "node:test";
import assert from "node:assert/strict";
import {
  api, apiJob, configureApi, changeCounter, lastApiError, setSharedCompany,
} from "../../web/src/lib/api.js";

let calls, messages, sleeps, busy, changed;

// Answers fetches from a list of [status, body text] (a function gets the call).
function script(replies) {
  let i = 0;
  configureApi({
    fetch: async (url, init) => {
      calls.push({ url, method: init.method, body: init.body, headers: init.headers });
      const r = typeof replies === "function" ? replies(calls.length, url, init) : replies[Math.min(i++, replies.length - 1)];
      if (r === "network") throw new TypeError("Failed to fetch");
      return { status: r[0], text: async () => (typeof r[1] === "string" ? r[1] : JSON.stringify(r[1])) };
    },
  });
}

beforeEach(() => {
  calls = [];
  messages = [];
  sleeps = [];
  busy = [];
  changed = 0;
  setSharedCompany(false);
  configureApi({
    status: (text, kind) => messages.push([text, kind]),
    sleep: async (ms) => { sleeps.push(ms); },
    busy: (on) => busy.push(on),
    changed: () => changed++,
  });
});

const SYNC = [503, { error: "A sync is in progress. Please wait." }];

test("a write made while a sync runs waits 250 ms at a time and succeeds without a message", async () => {
  script([SYNC, SYNC, SYNC, [200, { ok: true }]]);
  const before = changeCounter();
  assert.deepEqual(await api("PATCH", "/transactions/42", { memo: "x" }), { ok: true });
  assert.equal(calls.length, 4);
  assert.deepEqual(sleeps, [250, 250, 250]);
  assert.deepEqual(messages, []);
  assert.equal(calls[0].url, "/api/transactions/42");
  assert.equal(calls[0].method, "PATCH");
  assert.equal(calls[0].body, '{"memo":"x"}');
  assert.equal(calls[0].headers["Content-Type"], "application/json");
  assert.equal(changeCounter(), before + 1);
});

test("after 40 retries the sync message is shown; other 503s are not retried", async () => {
  script([SYNC]);
  assert.equal(await api("POST", "/accounts", { name: "A" }), null);
  assert.equal(calls.length, 41);
  assert.equal(sleeps.length, 40);
  assert.deepEqual(messages, [["A sync is in progress. Please wait.", "error"]]);

  calls = []; messages = []; sleeps = [];
  script([[503, { error: "SYNC IS IN PROGRESS" }], [200, []]]);
  assert.deepEqual(await api("GET", "/accounts"), []);
  assert.equal(calls.length, 2);

  calls = []; messages = []; sleeps = [];
  script([[503, { error: "Switching companies. Please wait." }]]);
  assert.equal(await api("GET", "/accounts"), null);
  assert.equal(calls.length, 1);
  assert.deepEqual(messages, [["Switching companies. Please wait.", "error"]]);
});

test("the message of a refusal comes from whichever shape the body has", async () => {
  const cases = [
    [400, '{"error":"name required"}', "name required", ""],
    [409, '{"error":{"code":"edit_conflict","message":"name required"}}', "name required", "edit_conflict"],
    [502, '{"message":"service down"}', "service down", ""],
    [500, "{}", "Server error (500)", ""],
    [502, "<html>bad gateway</html>", "Server error (502)", ""],
    [404, "", "Server error (404)", ""],
    [400, '"just text"', "Server error (400)", ""],
  ];
  for (const [status, body, message, code] of cases) {
    messages = [];
    script([[status, body]]);
    assert.equal(await api("DELETE", "/accounts/3"), null, body);
    assert.deepEqual(messages, [[message, "error"]], body);
    assert.equal(lastApiError().status, status);
    assert.equal(lastApiError().message, message);
    assert.equal(lastApiError().code, code);
  }
  messages = [];
  script(["network"]);
  assert.equal(await api("GET", "/system"), null);
  assert.deepEqual(messages, [["Cannot reach server", "error"]]);
});

test("a refusal the screen explains itself is recorded but not shown", async () => {
  script([[409, { error: "has_children", children: [{ id: 4, name: "Fuel" }] }]]);
  assert.equal(await api("DELETE", "/accounts/3", {}, { quiet: ["has_children", "needs_action"] }), null);
  assert.deepEqual(messages, []);
  assert.deepEqual(lastApiError().body.children, [{ id: 4, name: "Fuel" }]);
});

test("successful changes count; reads and refusals do not; a started job does not refresh Activity", async () => {
  const start = changeCounter();
  script([[200, []], [400, { error: "no" }], [201, { id: 5 }], [200, { started: true, job_id: 1 }]]);
  await api("GET", "/accounts");
  await api("POST", "/accounts", {});
  assert.equal(changeCounter(), start);
  await api("POST", "/accounts", { name: "A" });
  assert.equal(changeCounter(), start + 1);
  assert.equal(changed, 1);
  await api("POST", "/banks/3/sync");
  assert.equal(changeCounter(), start + 2);
  assert.equal(changed, 1);
});

test("the job wrapper polls /api/cloud/job every 500 ms behind the overlay and yields the result", async () => {
  script([
    [200, { started: true, job_id: 7 }],
    [200, { job: "running", job_id: 7 }],
    [200, { job: "running", job_id: 7 }],
    [200, '{"job":"done","job_id":7,"status":200,"result":{"added":3}}'],
  ]);
  const start = changeCounter();
  assert.deepEqual(await apiJob("POST", "/cloud/backup-now"), { added: 3 });
  assert.deepEqual(calls.map((c) => c.url), ["/api/cloud/backup-now", "/api/cloud/job?id=7", "/api/cloud/job?id=7", "/api/cloud/job?id=7"]);
  assert.deepEqual(sleeps, [500, 500, 500]);
  assert.deepEqual(busy, [true, false]);
  assert.equal(changeCounter(), start + 2);
  assert.deepEqual(messages, []);

  // A reply without `started` comes back unchanged, without polling.
  calls = [];
  script([[200, { ok: true }]]);
  assert.deepEqual(await apiJob("POST", "/cloud/backup-now"), { ok: true });
  assert.equal(calls.length, 1);
});

test("a failed job shows the result's message, else the server-error text, else that it did not complete", async () => {
  const cases = [
    ['{"job":"error","job_id":2,"status":404,"result":{"error":"not found"}}', "not found"],
    ['{"job":"error","job_id":2,"status":409,"result":{"error":{"code":"x","message":"Company changed before the background job started."}}}',
     "Company changed before the background job started."],
    ['{"job":"error","job_id":2,"status":500,"result":null}', "Server error (500)"],
    ['{"job":"idle"}', "Sync did not complete."],
  ];
  for (const [poll, message] of cases) {
    messages = [];
    busy = [];
    script([[200, { started: true, job_id: 2 }], [200, poll]]);
    assert.equal(await apiJob("POST", "/banks/1/sync"), null, poll);
    assert.deepEqual(messages, [[message, "error"]], poll);
    assert.deepEqual(busy, [true, false]);
  }
  // A bank sync may ask to be told about a retry instead.
  const retry = '{"job":"error","job_id":3,"status":409,"result":{"retry":true,"error":{"code":"TRANSACTIONS_SYNC_MUTATION_DURING_PAGINATION","message":"changed"}}}';
  messages = [];
  script([[200, { started: true, job_id: 3 }], [200, retry]]);
  const r = await apiJob("POST", "/banks/1/sync", undefined, { allowRetry: true });
  assert.equal(r.retry, true);
  assert.deepEqual(messages, []);
});

test("in a shared company each change waits for the previous answer; reads do not wait", async () => {
  setSharedCompany(true);
  const order = [];
  let release;
  const gate = new Promise((r) => (release = r));
  configureApi({
    fetch: async (url, init) => {
      order.push("start " + init.method + " " + url);
      if (url === "/api/a") await gate;
      order.push("end " + init.method + " " + url);
      return { status: 200, text: async () => "{}" };
    },
  });
  const first = api("POST", "/a");
  const second = api("POST", "/b");
  const read = api("GET", "/c");
  await read;
  await new Promise((r) => setTimeout(r, 10));
  // The read was answered while the first change hung; the second waits.
  assert.deepEqual(order.sort(), ["end GET /api/c", "start GET /api/c", "start POST /api/a"]);
  order.length = 0;
  release();
  await Promise.all([first, second]);
  assert.deepEqual(order, ["end POST /api/a", "start POST /api/b", "end POST /api/b"]);
});

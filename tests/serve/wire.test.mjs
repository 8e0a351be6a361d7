// Browser mode's HTTP server on the wire, over raw sockets against the real
// program: the head's size limit, body limits decided before any body byte,
// refusals that read no body, clients that stall mid-head or mid-body while
// others are served, chunked bodies, malformed requests, 100-continue, HEAD
// and pipelined requests answered in order.
//
//   KESTA_BIN=build/kesta node --test tests/serve/wire.test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { rmSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import net from "node:net";
import { tempHome, startServe, stopServe } from "./serve_process.mjs";

const dir = tempHome("kesta-wire-");
let server, port, token, host;
const open = [];

before(async () => {
  server = await startServe({ home: dir, args: [join(dir, "Wire.kesta"), "Wire Ltd"] });
  ({ port, token } = server);
  host = `127.0.0.1:${port}`;
});

after(async () => {
  for (const s of open) s.destroy();
  if (server) await stopServe(server);
  rmSync(dir, { recursive: true, force: true });
});

// A raw connection that reads whole answers one after the other.
async function connect() {
  const sock = net.connect({ host: "127.0.0.1", port });
  await new Promise((resolve, reject) => { sock.once("connect", resolve); sock.once("error", reject); });
  open.push(sock);
  let buf = Buffer.alloc(0), ended = false, wake = () => {};
  sock.on("data", (c) => { buf = Buffer.concat([buf, c]); wake(); });
  sock.on("error", () => {});  // a reset ends it like a close
  sock.on("close", () => { ended = true; wake(); });
  const waitFor = (ready, ms, what) => new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no ${what} within ${ms} ms; got ${JSON.stringify(buf.toString("latin1").slice(0, 200))}`)), ms);
    const check = () => {
      const v = ready();
      if (v === undefined) return;
      clearTimeout(timer);
      resolve(v);
    };
    wake = check;
    check();
  });
  return {
    write: (text) => new Promise((r) => sock.write(text, r)),
    end: () => new Promise((r) => sock.end(r)),  // our side shut; answers still come
    // The next answer: { status, headers, body }. head: true for an answer to HEAD.
    next: ({ ms = 5000, head = false } = {}) => waitFor(() => {
      const end = buf.indexOf("\r\n\r\n");
      if (end < 0) return ended ? null : undefined;
      const lines = buf.subarray(0, end).toString("latin1").split("\r\n");
      const status = Number(lines[0].split(" ")[1]);
      const headers = {};
      for (const l of lines.slice(1)) headers[l.slice(0, l.indexOf(":")).toLowerCase()] = l.slice(l.indexOf(":") + 1).trim();
      const length = status < 200 || head ? 0 : Number(headers["content-length"] || 0);
      if (buf.length < end + 4 + length) return ended ? null : undefined;
      const body = buf.subarray(end + 4, end + 4 + length).toString("utf8");
      buf = buf.subarray(end + 4 + length);
      return { status, headers, body, line: lines[0] };
    }, ms, "answer"),
    // Resolves once the server has closed the connection.
    closed: (ms = 5000) => waitFor(() => (ended ? true : undefined), ms, "close"),
    get pending() { return buf.length; },
  };
}

const auth = () => `Host: ${host}\r\nAuthorization: Bearer ${token}\r\n`;
const json = (o) => JSON.stringify(o);
const post = (path, body, extra = "") =>
  `POST ${path} HTTP/1.1\r\n${auth()}${extra}Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`;

test("a head over 64 KiB is answered 431 as soon as 64 KiB have arrived", async () => {
  const c = await connect();
  await c.write(`GET /api/system HTTP/1.1\r\n${auth()}X-Filler: ${"a".repeat(70000)}`);
  const r = await c.next({ ms: 3000 });
  assert.equal(r.status, 431);
  assert.equal(r.line, "HTTP/1.1 431 Request Header Fields Too Large");
  assert.equal(r.headers.connection, "close");
  await c.closed();
});

test("a body over the route's limit is refused from the head, before the client sends any of it", async () => {
  const cases = [
    ["/api/accounts", "10000000000"],
    ["/__kesta/bridge", String((1 << 20) + 1)],
    ["/__kesta/open", "4097"],
    ["/style.css", String((1 << 20) + 1)],
    ["/__kesta/upload?name=big.kesta", String(16 * 2 ** 30 + 1)],
  ];
  for (const [path, length] of cases) {
    const c = await connect();
    await c.write(`POST ${path} HTTP/1.1\r\n${auth()}Content-Length: ${length}\r\nExpect: 100-continue\r\n\r\n`);
    const r = await c.next({ ms: 3000 });
    assert.equal(r.status, 413, path);
    assert.equal(r.body, '{"error":"request body too large"}', path);
    await c.closed();
  }
  // A chunked body is refused once it passes the limit.
  const c = await connect();
  await c.write(`POST /__kesta/bridge HTTP/1.1\r\n${auth()}Transfer-Encoding: chunked\r\n\r\n`);
  await c.write(`80000\r\n${"x".repeat(0x80000)}\r\n`);
  await c.write(`80001\r\n`);  // 1 MiB and one byte
  assert.equal((await c.next({ ms: 3000 })).status, 413);
  await c.closed();
});

test("refused requests read no body: 401 and 403 come from the head alone", async () => {
  const cases = [
    [`Host: ${host}\r\n`, 401],
    [`Host: ${host}\r\nAuthorization: Bearer ${"0".repeat(64)}\r\n`, 401],
    [`Host: evil.example:${port}\r\nAuthorization: Bearer ${token}\r\n`, 403],
    [`${auth()}Origin: https://evil.example\r\n`, 403],
  ];
  for (const [fields, status] of cases) {
    const c = await connect();
    // Expect: 100-continue gets no "100 Continue" when the request is refused.
    await c.write(`POST /api/accounts HTTP/1.1\r\n${fields}Content-Length: 10000000000\r\nExpect: 100-continue\r\n\r\n`);
    const r = await c.next({ ms: 3000 });
    assert.equal(r.status, status, fields);
    await c.closed();
  }
  // A refusal of a request without a body keeps the connection.
  const c = await connect();
  await c.write(`GET /api/system HTTP/1.1\r\nHost: ${host}\r\n\r\n`);
  assert.equal((await c.next()).status, 401);
  await c.write(`GET /api/system HTTP/1.1\r\n${auth()}\r\n`);
  assert.equal((await c.next()).status, 200);
});

test("clients stalled mid-head and mid-body hold up nobody, and are answered once they go on", async () => {
  const body = json({ name: "Stalled Till", type: "asset" });
  const halfHead = await connect();
  await halfHead.write(`GET /api/system HTTP/1.1\r\nHost: ${host}\r\nAuthoriz`);
  const halfBody = await connect();
  const whole = post("/api/accounts", body);
  const cut = whole.length - 10;
  await halfBody.write(whole.slice(0, cut));

  const c = await connect();
  await c.write(`GET /api/system HTTP/1.1\r\n${auth()}\r\n`);
  const system = await c.next({ ms: 3000 });
  assert.equal(system.status, 200);
  assert.equal(JSON.parse(system.body).company_name, "Wire Ltd");
  await c.write(post("/api/accounts", json({ name: "Prompt Till", type: "asset" })));
  const created = await c.next({ ms: 3000 });
  assert.equal(created.status, 201, created.body);
  assert.equal(JSON.parse(created.body).name, "Prompt Till");
  assert.equal(halfHead.pending + halfBody.pending, 0);

  await halfHead.write(`ation: Bearer ${token}\r\n\r\n`);
  assert.equal((await halfHead.next()).status, 200);
  await halfBody.write(whole.slice(cut));
  const late = await halfBody.next();
  assert.equal(late.status, 201, late.body);
  assert.equal(JSON.parse(late.body).name, "Stalled Till");
});

test("a chunked body is decoded, chunk extensions and trailers skipped; 100-continue comes before the body", async () => {
  const body = json({ name: "Chunked Float", type: "asset" });
  const c = await connect();
  await c.write(`POST /api/accounts HTTP/1.1\r\n${auth()}Transfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n`);
  const cont = await c.next({ ms: 3000 });
  assert.equal(cont.line, "HTTP/1.1 100 Continue");
  await c.write(`5;part=1\r\n${body.slice(0, 5)}\r\n`);
  await c.write(`${(body.length - 5).toString(16)}\r\n${body.slice(5)}\r\n`);
  await c.write("0\r\nX-Trailer: ignored\r\n\r\n");
  const r = await c.next();
  assert.equal(r.status, 201, r.body);
  await c.write(`GET /api/accounts HTTP/1.1\r\n${auth()}\r\n`);
  const list = JSON.parse((await c.next()).body);
  assert.ok(list.some((a) => a.name === "Chunked Float"));
});

test("malformed requests are refused with their status and the connection closed", async () => {
  const cases = [
    [`GET  /api/system HTTP/1.1\r\n${auth()}\r\n`, 400],
    [`GET /api/system\r\n${auth()}\r\n`, 400],
    [`GET /api/system HTTP/1.1\r\n${auth()}X-Folded: a\r\n b\r\n\r\n`, 400],
    [`POST /api/accounts HTTP/1.1\r\n${auth()}Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n`, 400],
    [`POST /api/accounts HTTP/1.1\r\n${auth()}Content-Length: -5\r\n\r\n`, 400],
    [`POST /api/accounts HTTP/1.1\r\n${auth()}Transfer-Encoding: gzip\r\n\r\n`, 501],
    [`POST /api/accounts HTTP/1.0\r\n${auth()}Connection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n`, 400],
    [`GET /api/system HTTP/2.0\r\n${auth()}\r\n`, 505],
  ];
  for (const [bytes, status] of cases) {
    const c = await connect();
    await c.write(bytes);
    const r = await c.next({ ms: 3000 });
    assert.equal(r.status, status, bytes.split("\r\n")[0]);
    assert.equal(r.headers["content-type"], "application/json");
    await c.closed();
  }
});

test("pipelined requests are answered in order, a deferred one included; HEAD gets the head only", async () => {
  const c = await connect();
  await c.write(
    `GET /api/system HTTP/1.1\r\n${auth()}\r\n` +
    post("/api/invoices/1/email", "{}") +  // answered from a thread of its own
    `HEAD /app.js HTTP/1.1\r\n${auth()}\r\n` +
    `GET /nothing HTTP/1.1\r\n${auth()}\r\n` +
    `GET /api/cloud/job HTTP/1.1\r\n${auth()}Connection: close\r\n\r\n`);
  const system = await c.next();
  assert.equal(system.status, 200);
  assert.equal(JSON.parse(system.body).company_name, "Wire Ltd");
  const email = await c.next();
  assert.deepEqual([email.status, email.body], [404, '{"error":"not found"}']);
  const head = await c.next({ head: true });
  assert.equal(head.status, 200);
  assert.equal(head.headers["content-type"], "application/javascript; charset=utf-8");
  assert.ok(Number(head.headers["content-length"]) > 1000);
  const missing = await c.next();
  assert.deepEqual([missing.status, missing.body], [404, '{"error":"not found"}']);
  const job = await c.next();
  assert.deepEqual([job.status, job.body, job.headers.connection], [200, '{"job":"idle"}', "close"]);
  await c.closed();
  assert.equal(c.pending, 0);
});

test("a client that half-closes after sending its requests still gets every answer, a deferred one included", async () => {
  const c = await connect();
  await c.write(`GET /api/system HTTP/1.1\r\n${auth()}\r\n` + post("/api/invoices/1/email", "{}"));
  await c.end();
  assert.equal((await c.next()).status, 200);
  assert.equal((await c.next()).body, '{"error":"not found"}');
  await c.closed();
});

test("an upload is streamed to a private temporary file that goes when the client does", async () => {
  const appData = join(dir, "data", "Kesta");
  const temporaries = () => readdirSync(appData).filter((n) => n.startsWith(".upload-"));
  const c = await connect();
  await c.write(`POST /__kesta/upload?name=half.kesta HTTP/1.1\r\n${auth()}Content-Length: 200000\r\n\r\n`);
  await c.write("x".repeat(100000));
  let names = [];
  for (let i = 0; i < 100 && !(names = temporaries()).length; i++) await new Promise((r) => setTimeout(r, 20));
  assert.equal(names.length, 1);
  const file = join(appData, names[0]);
  assert.equal(statSync(file).mode & 0o777, 0o600);
  for (let i = 0; i < 100 && statSync(file).size < 100000; i++) await new Promise((r) => setTimeout(r, 20));
  assert.equal(statSync(file).size, 100000);
  open.pop().destroy();
  for (let i = 0; i < 150 && temporaries().length; i++) await new Promise((r) => setTimeout(r, 20));
  assert.deepEqual(temporaries(), []);
  assert.equal(readdirSync(appData).some((n) => n.startsWith("half")), false);
});

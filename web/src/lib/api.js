// The one way the page reaches the books: api(method, path, body) fetches
// "/api" + path with a JSON body and yields the parsed reply, or null after
// showing why in the status bar. Also the background-job wrapper that polls
// /api/cloud/job behind the "Syncing…" overlay, the change counter screens
// use to tell stale data, and the last structured error.
//
// The page wires in how messages and the overlay are shown (configureApi);
// without that they go to the console, which is what the unit tests see.

const hooks = {
  status: (text) => console.warn(text),
  busy: () => {},          // busy(true | false): the "Syncing…" overlay
  changed: () => {},       // after a change that did not merely start a job
  verifyDevice: null,      // async () => boolean, for a 401 "mfa_required"
  sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
  fetch: (...args) => fetch(...args),
};

export const SYNC_RETRY_DELAY_MS = 250;
export const SYNC_RETRY_LIMIT = 40;
export const JOB_POLL_MS = 500;

let changeCount = 0;
let lastError = null;
let shared = false;
let changeQueue = Promise.resolve();

export function configureApi(options) {
  Object.assign(hooks, options);
}

// In a shared company, changes go out one at a time (reads never wait).
export function setSharedCompany(on) {
  shared = !!on;
}

// Counts successful changes; a screen keeps the count it loaded at and
// reloads when it moved.
export function changeCounter() {
  return changeCount;
}

// { status, code, message } of the last refused or failed call, or null.
export function lastApiError() {
  return lastError;
}

// The message of an error body: `error` when it is text, else
// `error.message`, else `message`, else "Server error (STATUS)".
export function errorMessage(body, status) {
  if (body && typeof body.error === "string") return body.error;
  if (body && body.error && typeof body.error.message === "string") return body.error.message;
  if (body && typeof body.message === "string") return body.message;
  return `Server error (${status})`;
}

function errorCode(body) {
  if (body && body.error && typeof body.error === "object" && typeof body.error.code === "string") return body.error.code;
  if (body && typeof body.code === "string") return body.code;
  return "";
}

async function send(method, path, body) {
  const init = { method, headers: { "Content-Type": "application/json" } };
  if (body !== undefined && body !== null) init.body = JSON.stringify(body);
  let res;
  try {
    res = await hooks.fetch("/api" + path, init);
  } catch {
    return null;
  }
  let data = {};
  try {
    const text = await res.text();
    data = text ? JSON.parse(text) : {};
    if (data === null || typeof data !== "object") data = {};
  } catch {
    data = {};
  }
  return { status: res.status, data };
}

const isSyncBusy = (r) => r.status === 503 && /sync is in progress/i.test(errorMessage(r.data, r.status));

// options.quiet: error codes or messages the caller explains itself, such
// as "has_children" (no status-bar message; the error is still recorded).
// Returns the reply or null.
async function call(method, path, body, options = {}) {
  let r;
  for (let attempt = 0; ; attempt++) {
    r = await send(method, path, body);
    if (!r) {
      lastError = { status: 0, code: "", message: "Cannot reach server" };
      hooks.status("Cannot reach server", "error");
      return null;
    }
    if (isSyncBusy(r) && attempt < SYNC_RETRY_LIMIT) {
      await hooks.sleep(SYNC_RETRY_DELAY_MS);
      continue;
    }
    if (r.status === 401 && errorCode(r.data) === "mfa_required" && hooks.verifyDevice && attempt === 0) {
      if (await hooks.verifyDevice()) continue;
    }
    break;
  }
  if (r.status < 200 || r.status > 299) {
    const message = errorMessage(r.data, r.status);
    const code = errorCode(r.data);
    lastError = { status: r.status, code, message, body: r.data };
    const quiet = options.quiet && (options.quiet.includes(code) || options.quiet.includes(message));
    if (!quiet) hooks.status(message, "error");
    return null;
  }
  if (method !== "GET") {
    changeCount++;
    if (!r.data.started) hooks.changed();
  }
  return r.data;
}

// api(method, path, body, options): path without the "/api" prefix.
export function api(method, path, body, options) {
  method = String(method || "GET").toUpperCase();
  if (method === "GET" || !shared) return call(method, path, body, options);
  const next = changeQueue.then(() => call(method, path, body, options));
  changeQueue = next.catch(() => null);
  return next;
}

// Calls a route that may start a background job. A reply with `started`
// and a `job_id` is followed by polling /api/cloud/job every 500 ms behind
// the "Syncing…" overlay; "done" yields the job's result. With
// options.allowRetry, a result asking for a retry
// (TRANSACTIONS_SYNC_MUTATION_DURING_PAGINATION) is returned to the caller
// as { retry: true, result } instead of being shown as an error.
export async function apiJob(method, path, body, options = {}) {
  const reply = await api(method, path, body, options);
  if (!reply || !reply.started) return reply;
  const query = reply.job_id ? "?id=" + encodeURIComponent(reply.job_id) : "";
  hooks.busy(true);
  try {
    for (;;) {
      await hooks.sleep(JOB_POLL_MS);
      const r = await send("GET", "/cloud/job" + query);
      if (!r) {
        lastError = { status: 0, code: "", message: "Cannot reach server" };
        hooks.status("Cannot reach server", "error");
        return null;
      }
      const poll = r.data;
      if (poll.job === "running") continue;
      if (poll.job === "done") {
        changeCount++;
        hooks.changed();
        return poll.result;
      }
      const result = poll.result;
      const code = errorCode(result);
      if (options.allowRetry && result && result.retry && code === "TRANSACTIONS_SYNC_MUTATION_DURING_PAGINATION") {
        return { retry: true, result };
      }
      let message;
      if (result && (typeof result.error === "string" || (result.error && typeof result.error.message === "string") ||
                     typeof result.message === "string")) {
        message = errorMessage(result, poll.status);
      } else if (poll.job === "error") {
        message = `Server error (${poll.status})`;
      } else {
        message = "Sync did not complete.";
      }
      lastError = { status: poll.status || 0, code, message, body: result };
      hooks.status(message, "error");
      return null;
    }
  } finally {
    hooks.busy(false);
  }
}

// Activity: every recorded change to the books, newest first, with who made
// it and a sentence saying what it did (the descriptions of /history.js).
// Filters: text, kind of record (and one account or payee), undo status,
// who and from where, and a date range; "Load more" pages back through older changes.
// Selecting a change shows its rows and fields, before and after; "Undo"
// reverts it after a confirmation, and a refusal is shown as the books gave
// it. Routes: GET /api/history (filters, cursor), GET /api/history/{id}/events,
// POST /api/history/{id}/undo; GET /api/accounts and /api/names for the
// account and payee filter.
//
// Keys in the list: arrows move, Enter goes to the details, U undoes the
// selected change, / search; Escape in the details goes back to the list.
//
// View parameters (setView("history", params)): { entity_type, entity_id,
// action, q, operation } show only that record's or action's changes and
// select an operation.

import { el, setChildren, dateField } from "../fields.js";
import { api, lastApiError } from "../backend.js";
import { createDataTable } from "../datatable.js";
import { icon } from "../components/icons.js";
import { openDialog } from "../components/dialog.js";
import { picker, accountOptions, nameOptions } from "../components/picker.js";

const PAGE = 50;
const MAX_PAGE = 200;
const EVENTS_PAGE = 100;

// The descriptions live in /history.js; until it has run (or if it failed)
// the summaries the books recorded stand in.
const plain = {
  describe: (e) => e.summary || e.action,
  describeEvent: (e) => e.action,
  fieldLabel: (type, field) => field,
  formatValue: (type, field, value) => value,
  formatWhen: (ts) => new Date(ts * 1000).toLocaleString(),
  sourceLabel: (s) => s,
  statusLabel: (s) => s,
  entityNoun: (t) => t,
  entityTitle: (t) => t,
  sameValue: (c) => c.old_value === c.new_value,
  loadNames: async () => null,
};
const H = () => window.KestaHistory || plain;

const KINDS = [
  ["", "All records"], ["transaction", "Transactions"], ["account", "Accounts"], ["name", "Payees"],
  ["rule", "Rules"], ["import", "Imports"], ["import_profile", "Import profiles"],
  ["reconciliation", "Reconciliations"], ["invoice", "Invoices"], ["estimate", "Estimates"], ["bill", "Bills"],
  ["customer_credit", "Customer credits"], ["product", "Products"], ["tax_rate", "Tax rates"],
  ["setting", "Settings"], ["bank_connection", "Bank connections"],
];
const STATUSES = [["", "Any status"], ["available", "Can be undone"], ["undone", "Undone"],
                  ["not_available", "Can't be undone"]];
const ACTORS = [["", "Anyone"], ["local_user", "Local user"], ["external_client", "External clients"]];
const SOURCES = [["", "From anywhere"], ["ui", "Kesta"], ["mcp", "Assistant"], ["collaboration", "Shared company"],
                 ["cloud", "Kesta Cloud"], ["api", "API"]];

const selectBox = (label, options, onchange) =>
  el("select", { "aria-label": label, title: label, onchange },
    options.map(([v, l]) => el("option", { value: v }, l)));

// Local midnight of a YYYYMMDD date as unix seconds.
function dayStart(ymd) {
  return Math.floor(new Date(Math.floor(ymd / 10000), Math.floor(ymd / 100) % 100 - 1, ymd % 100).getTime() / 1000);
}

function mount(root, app, params) {
  let items = [];          // operations shown, newest first
  let cursor = 0;
  let hasMore = false;
  let loaded = false;
  let seq = 0;
  let selectedId = null;
  let wanted = null;       // an operation to select once it is loaded
  const events = new Map(); // operation id → { items, next_cursor, has_more }
  const refusals = new Map(); // operation id → the last refusal of its undo
  let pinned = { entity_id: 0, action: "" }; // filters only view parameters set
  let people = { accounts: [], names: [] };

  // --- head: title and filters ----------------------------------------------
  const count = el("span", { class: "view-subtitle" });
  let typing = 0;
  const search = el("input", {
    type: "search", class: "search-input", placeholder: "Find a change", "aria-label": "Find a change",
    title: "Finds changes by what was done (created, updated, payee, rule, import…) or by who made them",
    oninput: () => { clearTimeout(typing); typing = setTimeout(() => reloadFresh(), 250); },
    onkeydown: (e) => {
      if (e.key === "Escape") { search.value = ""; reloadFresh(); table.focus(); }
      else if (e.key === "ArrowDown" || e.key === "Enter") { e.preventDefault(); clearTimeout(typing); reloadFresh().then(() => table.focus()); }
    },
  });
  const kind = selectBox("Kind of record", KINDS, () => { pinned.entity_id = 0; whichChanged(); });
  kind.id = "activity-kind";
  const status = selectBox("Undo status", STATUSES, () => reloadFresh());
  status.id = "activity-status";
  const source = selectBox("Where the change came from", SOURCES, () => reloadFresh());
  source.id = "activity-source";
  const actor = selectBox("Who made the change", ACTORS, () => reloadFresh());
  actor.id = "activity-actor";
  const which = picker({ name: "which", placeholder: "Any", label: "Which one", allowEmpty: true,
                         onChange: () => { pinned.entity_id = 0; reloadFresh(); } });
  const whichWrap = el("span", { class: "activity-which", hidden: true }, which.el);
  const fromInput = el("input", { "aria-label": "From date", title: "From date", id: "activity-from" });
  const toInput = el("input", { "aria-label": "To date", title: "To date", id: "activity-to" });
  const from = dateField(fromInput);
  const to = dateField(toInput);
  fromInput.addEventListener("change", () => reloadFresh());
  toInput.addEventListener("change", () => reloadFresh());
  const chips = el("span", { class: "activity-chips" });
  const clearBtn = el("button", { type: "button", class: "btn", id: "activity-clear", onclick: () => clearFilters() },
    "Clear filters");

  const header = el("header", { class: "view-head" },
    el("div", { class: "view-titles" }, el("h1", null, "Activity"), count),
    el("div", { class: "toolbar activity-filters" },
      el("label", { class: "search" }, icon("search"), search),
      kind, whichWrap, status, actor, source,
      el("span", { class: "activity-dates" }, fromInput, el("span", { class: "muted", "aria-hidden": "true" }, "–"), toInput),
      chips, clearBtn));

  // --- body: the list and the details ------------------------------------------
  const listPane = el("section", { class: "activity-list", "aria-label": "Changes" });
  const empty = el("div", { class: "empty activity-empty", hidden: true });
  const moreBtn = el("button", { type: "button", class: "btn", id: "activity-more", onclick: () => loadMore() },
    "Load more");
  const moreRow = el("div", { class: "activity-more", hidden: true }, moreBtn);
  const details = el("aside", { class: "activity-details", id: "activity-details", tabindex: "-1",
                                "aria-label": "What the change did", onkeydown: (e) => {
    if (e.key === "Escape" && !e.defaultPrevented) { e.preventDefault(); table.focus(); }
  } });
  const body = el("div", { class: "view-body activity-body" }, listPane, details);
  setChildren(root, header, body);

  const table = createDataTable(listPane, {
    label: "Changes",
    rowKey: (r) => r.id,
    emptyText: "No changes recorded yet.",
    columns: [
      { key: "ts", label: "When", width: 164, sortable: false, className: "activity-when",
        render: (r) => H().formatWhen(r.ts) },
      { key: "actor_name", label: "Who", width: 100, sortable: false, className: "muted-cell",
        render: (r) => whoText(r) },
      { key: "text", label: "What happened", flex: true, sortable: false,
        render: (r) => el("span", { class: "activity-what" + (r.action === "undo" ? " is-undo" : "") +
                                       (r.undo_status === "undone" ? " is-undone" : ""), title: r.text },
          r.action === "undo" ? el("span", { class: "activity-undo-mark", "aria-hidden": "true" }, "↶") : null,
          el("span", { class: "activity-text" }, r.text)) },
      { key: "undo_status", label: "Status", width: 104, sortable: false, render: (r) => statusPill(r) },
    ],
    onSelect: (r) => select(r),
    onActivate: () => focusDetails(),
    onKey: (e, r) => {
      if (e.ctrlKey || e.metaKey || e.altKey) return false;
      if (e.key === "/") return search.focus(), true;
      if ((e.key === "u" || e.key === "U") && r) return undo(r), true;
      if (e.key === "ArrowDown" && r && hasMore && items[items.length - 1] === r) return loadMore(), true;
      return false;
    },
  });
  listPane.append(empty, moreRow);

  function whoText(r) {
    const who = r.actor_name || "";
    return r.source && r.source !== "ui" ? `${who} · ${H().sourceLabel(r.source)}` : who;
  }

  // Short labels: the column is narrow; the filter and the details say it in full.
  function statusPill(r) {
    if (r.action === "undo") return el("span", { class: "activity-pill is-reversal", title: "An undo of an earlier change" }, "Undo");
    const look = { available: ["is-available", "Can undo"], undone: ["is-undone", "Undone"],
                   not_available: ["is-locked", "Can't undo"] }[r.undo_status] || ["", r.undo_status];
    return el("span", { class: "activity-pill " + look[0], title: H().statusLabel(r.undo_status) }, look[1]);
  }

  // --- filters -------------------------------------------------------------------
  function query(extra) {
    const q = new URLSearchParams();
    const text = search.value.trim();
    if (text) q.set("q", text);
    if (kind.value) q.set("entity_type", kind.value);
    const id = pinned.entity_id || (kind.value === "account" || kind.value === "name" ? Number(which.get()) || 0 : 0);
    if (kind.value && id) q.set("entity_id", String(id));
    if (pinned.action) q.set("action", pinned.action);
    if (status.value) q.set("undo_status", status.value);
    if (source.value) q.set("source", source.value);
    if (actor.value) q.set("actor_type", actor.value);
    const f = from.get(), t = to.get();
    if (f) q.set("from_ts", String(dayStart(f)));
    if (t) q.set("to_ts", String(nextDayStart(t)));
    for (const [k, v] of Object.entries(extra)) q.set(k, String(v));
    return q.toString();
  }

  // The first moment after the date (days are not always 86400 seconds long).
  function nextDayStart(ymd) {
    const d = new Date(Math.floor(ymd / 10000), Math.floor(ymd / 100) % 100 - 1, ymd % 100 + 1);
    return Math.floor(d.getTime() / 1000);
  }

  const filtered = () => !!(search.value.trim() || kind.value || status.value || source.value || actor.value || from.get() ||
                             to.get() || pinned.action || pinned.entity_id);

  function renderChips() {
    const list = [];
    if (pinned.entity_id && kind.value) {
      list.push(chip(`Only ${recordName(kind.value, pinned.entity_id)}`, () => { pinned.entity_id = 0; reloadFresh(); }));
    }
    if (pinned.action) list.push(chip(`Only “${pinned.action}”`, () => { pinned.action = ""; reloadFresh(); }));
    setChildren(chips, list);
    clearBtn.hidden = !filtered();
  }

  function chip(text, onRemove) {
    return el("span", { class: "activity-chip" }, text,
      el("button", { type: "button", class: "activity-chip-x", "aria-label": "Remove this filter", title: "Remove this filter",
                     onclick: onRemove }, "×"));
  }

  function recordName(type, id) {
    if (type === "account") return "account " + quoteName(H().formatValue("split", "account_id", String(id)));
    if (type === "name") return "payee " + quoteName(H().formatValue("transaction", "name_id", String(id)));
    if (type === "transaction") return `transaction #${id}`;
    return `${H().entityNoun(type)} #${id}`;
  }
  const quoteName = (text) => (/#\d+$/.test(text) ? text.replace(/^\w+ /, "") : `“${text}”`);

  async function whichChanged() {
    const wantsOne = kind.value === "account" || kind.value === "name";
    whichWrap.hidden = !wantsOne;
    which.set(null);
    if (wantsOne) await loadPeople();
    reloadFresh();
  }

  async function loadPeople() {
    const [accounts, names] = await Promise.all([
      kind.value === "account" ? api("GET", "/accounts") : null,
      kind.value === "name" ? api("GET", "/names") : null,
    ]);
    if (accounts) people.accounts = accounts;
    if (names) people.names = names;
    which.setOptions(kind.value === "account" ? accountOptions(people.accounts) : nameOptions(people.names));
  }

  function clearFilters() {
    search.value = "";
    kind.value = "";
    status.value = "";
    source.value = "";
    actor.value = "";
    from.set(null);
    to.set(null);
    which.set(null);
    whichWrap.hidden = true;
    pinned = { entity_id: 0, action: "" };
    reloadFresh().then(() => table.focus());
  }

  function applyParams(p) {
    if (!p || typeof p !== "object") return;
    search.value = typeof p.q === "string" ? p.q : "";
    kind.value = KINDS.some(([v]) => v === p.entity_type) ? p.entity_type : "";
    status.value = "";
    source.value = "";
    actor.value = "";
    from.set(null);
    to.set(null);
    which.set(null);
    whichWrap.hidden = true;
    pinned = { entity_id: kind.value && Number(p.entity_id) > 0 ? Number(p.entity_id) : 0,
               action: typeof p.action === "string" ? p.action : "" };
    wanted = Number(p.operation) > 0 ? Number(p.operation) : null;
  }

  // --- loading ---------------------------------------------------------------------
  function rowsOf(list) {
    return list.map((item) => ({ ...item, text: H().describe(item) }));
  }

  function show() {
    table.setRows(items);
    const none = !items.length;
    table.el.hidden = none;
    empty.hidden = !none;
    empty.textContent = filtered() ? "No changes match these filters."
      : "No changes recorded yet. Every change to the books shows here, and most can be undone.";
    moreRow.hidden = !hasMore;
    count.textContent = items.length === 1 ? "1 change" : `${items.length}${hasMore ? "+" : ""} changes`;
    renderChips();
    if (wanted && items.some((r) => r.id === wanted)) {
      table.select(wanted);
      wanted = null;
    } else if (selectedId !== null && items.some((r) => r.id === selectedId)) {
      table.select(selectedId);
      renderDetails();
    } else if (items.length && (!loaded || selectedId === null || !items.some((r) => r.id === selectedId))) {
      table.select(items[0].id);
    } else if (!items.length) {
      selectedId = null;
      renderDetails();
    }
  }

  // Loads the first page again; with keep, as many rows as are shown now
  // (up to the largest page), so a refresh does not lose what was paged in.
  async function load({ keep = true } = {}) {
    const mine = ++seq;
    const limit = keep ? Math.min(MAX_PAGE, Math.max(PAGE, items.length)) : PAGE;
    await H().loadNames();
    const r = await api("GET", "/history?" + query({ limit }));
    if (mine !== seq || !r) return false; // a newer load wins; a refusal keeps what is shown
    items = rowsOf(r.items || []);
    cursor = r.next_cursor || 0;
    hasMore = !!r.has_more;
    show();
    loaded = true;
    return true;
  }

  function reloadFresh() {
    return load({ keep: false });
  }

  async function loadMore() {
    if (!hasMore || !cursor) return;
    const mine = ++seq;
    moreBtn.disabled = true;
    const r = await api("GET", "/history?" + query({ limit: PAGE, before_id: cursor }));
    moreBtn.disabled = false;
    if (mine !== seq || !r) return;
    const seen = new Set(items.map((x) => x.id));
    const next = rowsOf((r.items || []).filter((x) => !seen.has(x.id)));
    items = items.concat(next);
    cursor = r.next_cursor || 0;
    hasMore = !!r.has_more;
    show();
    if (next.length) table.select(next[0].id);
    table.focus();
  }

  // --- details ------------------------------------------------------------------------
  function current() {
    return items.find((r) => r.id === selectedId) || null;
  }

  function select(r) {
    selectedId = r ? r.id : null;
    renderDetails();
    if (r && !events.has(r.id)) loadEvents(r.id);
  }

  async function loadEvents(id, after = 0) {
    const q = new URLSearchParams({ limit: String(EVENTS_PAGE) });
    if (after) q.set("after_id", String(after));
    const r = await api("GET", `/history/${id}/events?${q}`);
    if (!r) return;
    const had = events.get(id);
    events.set(id, {
      items: after && had ? had.items.concat(r.items || []) : r.items || [],
      next_cursor: r.next_cursor || 0,
      has_more: !!r.has_more,
    });
    if (selectedId === id) renderDetails();
  }

  function focusDetails() {
    const target = details.querySelector("button:not([disabled])") || details;
    target.focus();
  }

  function renderDetails() {
    const r = current();
    if (!r) {
      setChildren(details, el("div", { class: "activity-placeholder" },
        items.length ? "Select a change to see what it did." : "Changes you make show here."));
      return;
    }
    const meta = [H().formatWhen(r.ts), r.actor_name, r.source && r.source !== "ui" ? H().sourceLabel(r.source) : null]
      .filter(Boolean).join(" · ");
    setChildren(details,
      el("header", { class: "activity-details-head" },
        el("h2", { class: "activity-title" }, r.text),
        el("div", { class: "activity-meta" }, meta)),
      undoBlock(r),
      changesBlock(r));
  }

  function undoBlock(r) {
    const refusal = refusals.get(r.id);
    const parts = [];
    if (r.action === "undo") {
      const original = items.find((x) => x.id === r.reverses_operation_id);
      parts.push(el("p", { class: "activity-state" }, "This undid an earlier change. An undo can't itself be undone; make the change again instead."));
      if (original) parts.push(el("button", { type: "button", class: "btn", id: "activity-show-original",
                                              onclick: () => { table.select(original.id); table.focus(); } }, "Show the change it undid"));
    } else if (r.undo_status === "available") {
      parts.push(el("button", { type: "button", class: "btn primary", id: "activity-undo", title: "Undo this change (U)",
                                onclick: () => undo(r) }, "Undo this change"));
      parts.push(el("p", { class: "activity-state" }, "Puts back what this change replaced. The undo is recorded here too."));
    } else if (r.undo_status === "undone") {
      const by = items.find((x) => x.id === r.reversed_by_operation_id);
      parts.push(el("p", { class: "activity-state" }, el("span", { class: "activity-pill is-undone" }, "Undone"),
        by ? ` on ${H().formatWhen(by.ts)}` : ""));
      if (by) parts.push(el("button", { type: "button", class: "btn", id: "activity-show-undo",
                                        onclick: () => { table.select(by.id); table.focus(); } }, "Show the undo"));
    } else {
      parts.push(el("p", { class: "activity-state" }, el("span", { class: "activity-pill is-locked" }, "Can't be undone"),
        " Kesta keeps this change for the record only, or a transaction it touched was deleted since."));
    }
    if (refusal) parts.push(el("p", { class: "note activity-refusal", role: "alert" }, "Undo refused: " + refusal));
    return el("div", { class: "activity-undo-block" }, parts);
  }

  function changesBlock(r) {
    const loadedEvents = events.get(r.id);
    const head = el("h3", { class: "activity-section" }, "What changed",
      el("span", { class: "muted" }, ` ${r.change_count} recorded ${r.change_count === 1 ? "change" : "changes"}`));
    if (!loadedEvents) return el("section", null, head, el("p", { class: "muted" }, "Loading…"));
    const ctx = r.transaction ? { transaction: r.transaction } : undefined;
    const list = loadedEvents.items.map((ev) => eventBlock(ev, ctx, loadedEvents.items.length === 1 ? r.text : null));
    if (!list.length) list.push(el("p", { class: "muted" }, "This change recorded no fields."));
    const more = loadedEvents.has_more
      ? el("button", { type: "button", class: "btn", id: "activity-more-events",
                       onclick: () => loadEvents(r.id, loadedEvents.next_cursor) }, "Load more changes")
      : null;
    return el("section", { class: "activity-events" }, head, list, more);
  }

  // said: the operation's own sentence, not repeated when the event says the same.
  function eventBlock(ev, ctx, said) {
    const byEntity = [];
    const index = new Map();
    for (const c of ev.changes || []) {
      const key = `${c.entity_type}:${c.entity_id}`;
      if (!index.has(key)) {
        index.set(key, { type: c.entity_type, id: c.entity_id, changes: [] });
        byEntity.push(index.get(key));
      }
      index.get(key).changes.push(c);
    }
    const rows = [];
    for (const g of byEntity) {
      const exists = g.changes.find((c) => c.field === "exists");
      const fate = exists && exists.old_value === "0" ? "created" : exists && exists.new_value === "0" ? "deleted" : "";
      if (byEntity.length > 1 || fate) {
        rows.push(el("tr", { class: "activity-entity-row" },
          el("th", { colspan: "3", scope: "rowgroup" }, H().entityTitle(g.type, g.id, g.changes, ctx),
            fate ? el("span", { class: "activity-fate is-" + fate }, fate) : null)));
      }
      for (const c of g.changes) {
        // "exists" is the heading's mark; a column noted empty at creation says nothing.
        if (c.field === "exists" || H().sameValue(c)) continue;
        rows.push(el("tr", { dataset: { field: c.field } },
          el("td", { class: "activity-field" }, H().fieldLabel(c.entity_type, c.field)),
          valueCell(c, c.old_value, "before"),
          valueCell(c, c.new_value, "after")));
      }
    }
    const title = H().describeEvent(ev, ctx);
    return el("div", { class: "activity-event", dataset: { event: String(ev.id) } },
      title === said ? null : el("div", { class: "activity-event-title" }, title),
      rows.length ? el("table", { class: "plain-table activity-changes" },
        el("thead", null, el("tr", null, el("th", null, "Field"), el("th", null, "Before"), el("th", null, "After"))),
        el("tbody", null, rows)) : null);
  }

  function valueCell(c, value, side) {
    const text = H().formatValue(c.entity_type, c.field, value);
    if (text === null || text === undefined) return el("td", { class: `activity-value is-${side} is-none` }, "—");
    if (text === "") return el("td", { class: `activity-value is-${side} is-none` }, "blank");
    return el("td", { class: `activity-value is-${side}`, title: String(text) }, String(text));
  }

  // --- undo -----------------------------------------------------------------------------
  function undo(r) {
    if (!r || r.undo_status !== "available" || r.action === "undo") {
      if (r) app.status(r.action === "undo" ? "An undo can't itself be undone." : r.undo_status === "undone"
        ? "This change was already undone." : "This change can't be undone.", "error");
      return;
    }
    let done = null;
    openDialog({
      id: "undo-dialog",
      title: "Undo this change?",
      body: [
        el("p", { class: "activity-confirm-text" }, r.text),
        el("p", { class: "dialog-message" }, `${H().formatWhen(r.ts)} · ${r.actor_name}. What it changed goes back to how it was before.`),
      ],
      actions: [
        { label: "Undo", kind: "primary", run: async () => {
          const reply = await api("POST", `/history/${r.id}/undo`);
          if (!reply) {
            refusals.set(r.id, lastApiError()?.message || "");
            if (selectedId === r.id) renderDetails();
            return null;
          }
          refusals.delete(r.id);
          done = reply;
          return true;
        } },
        { label: "Cancel" },
      ],
      onClose: async () => {
        if (done) {
          await load();
          app.status(`Undid: ${r.text}`, "ok");
        } else if (refusals.has(r.id)) {
          await load();
        }
        table.focus();
      },
    });
  }

  // --- start ------------------------------------------------------------------------------
  applyParams(params);
  renderDetails();
  load({ keep: false }).then(() => table.focus());

  return {
    reload(next) {
      if (next) {
        applyParams(next);
        return load({ keep: false });
      }
      return load();
    },
    dispose() {
      clearTimeout(typing);
      seq++;
      which.dispose();
    },
  };
}

export default { title: "Activity", mount };

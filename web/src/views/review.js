// Review: the transactions that imports and bank feeds bring in, waiting to
// be accepted into the books or excluded, each with its suggested payee and
// category, a matching open document and a possible-duplicate warning; the
// payee and category are picked in the row. Above the queue, amount changes
// the bank reported for accepted transactions. Accept all and exclude all
// act on the rows shown, after a confirmation; the switches say what
// accepting creates. Review operations run one after another, and other
// views wait for them before they load.
// Routes: GET /api/review, /api/accounts, /api/names, /api/settings;
// POST /api/review/{id}/accept, /api/review/{id}/exclude,
// /api/review/{id}/accept-update, /api/review/{id}/dismiss-update,
// /api/review/accept-all, /api/review/exclude-all, /api/names (a payee typed
// new); PATCH /api/review/{id}/category, /api/review/{id}/payee, /api/settings;
// GET /api/deposits/waiting and those of deposit-dialogs.js: money coming
// into a bank account is matched to held payments from its row.
//
// Keys in the queue: arrows, Page Up and Down, Home and End move; Enter or A
// accepts; X or Delete excludes; C picks the category, P the payee (Escape
// returns to the list); M matches money coming in to held payments; / finds.

import { el, setChildren, formatMoney, formatDate } from "../fields.js";
import { api } from "../backend.js";
import { icon } from "../components/icons.js";
import { picker, accountOptions, nameOptions } from "../components/picker.js";
import { confirmDialog } from "../components/dialog.js";
import { switchInput } from "../components/form.js";
import { createReviewList } from "./review-list.js";
import { openMatchPayments } from "./deposit-dialogs.js";
import { reviewRowMatchable, suggestedPayments } from "./deposit-model.js";
import {
  AUTOMATION, matchText, duplicateText, searchText, rowMatches, bulkSelector, plural, formatCount,
} from "./review-model.js";

const ROW_HEIGHT = 48;
const UNCATEGORIZED = new Set(["uncat_income", "uncat_expense"]);

function mount(root, app) {
  let queue = [];            // pending rows as read, less those being accepted or excluded
  let shown = [];            // queue as narrowed by the account and the search
  let narrowed = false;
  let updates = [];
  let accounts = [];
  let accountsById = new Map();
  let names = [];
  let settings = {};
  let waiting = 0;           // held payments waiting for a deposit
  const leaving = new Set(); // ids on their way out of the queue
  let chain = Promise.resolve();
  let editor = null;         // { id, picker } while a picker is open in a row

  // --- header -------------------------------------------------------------------
  const count = el("span", { class: "view-subtitle", id: "review-count" });
  const acceptAllCount = el("span", { class: "btn-count" });
  const acceptAllBtn = el("button", { type: "button", class: "btn primary", id: "review-accept-all",
                                      title: "Accept every row shown", onclick: () => bulk("accept") },
    icon("review"), el("span", null, "Accept all"), acceptAllCount);
  const excludeAllBtn = el("button", { type: "button", class: "btn", id: "review-exclude-all",
                                       title: "Exclude every row shown", onclick: () => bulk("exclude") },
    icon("trash"), el("span", null, "Exclude all"));
  const accountFilter = el("select", { id: "review-account", "aria-label": "Bank account", onchange: () => applyFilter() });
  const search = el("input", {
    type: "search", class: "search-input", id: "review-search", placeholder: "Find in the queue", "aria-label": "Find in the queue",
    oninput: () => applyFilter(),
    onkeydown: (e) => {
      if (e.key === "Escape") { search.value = ""; applyFilter(); list.focus(); }
      else if (e.key === "ArrowDown" || e.key === "Enter") { e.preventDefault(); list.focus(); }
    },
  });
  const searchBox = el("label", { class: "search" }, icon("search"), search);
  const automation = el("div", { class: "review-automation", role: "group", "aria-label": "When accepting" });
  const header = el("header", { class: "view-head" },
    el("div", { class: "view-titles" }, el("h1", null, "Review"), count),
    el("div", { class: "toolbar" }, acceptAllBtn, excludeAllBtn, el("span", { class: "toolbar-spacer" }),
      accountFilter, searchBox),
    automation);

  // --- body -----------------------------------------------------------------------
  const updatesBox = el("section", { class: "review-updates", id: "review-updates", hidden: true });
  const columns = el("div", { class: "review-columns review-grid", "aria-hidden": "true" },
    ["Date", "Bank account", "Description", "Payee", "Category", "Amount", ""].map((t, i) =>
      el("div", { class: i === 5 ? "num" : null }, t)));
  const listHost = el("div", { class: "review-list" }, columns);
  const key = (k) => el("kbd", null, k);
  const legend = el("div", { class: "review-legend", id: "review-legend" },
    el("span", null, key("↑"), key("↓"), " move"),
    el("span", null, key("Enter"), " or ", key("A"), " accept"),
    el("span", null, key("X"), " exclude"),
    el("span", null, key("C"), " category"),
    el("span", null, key("P"), " payee"),
    el("span", null, key("Esc"), " back to the list"),
    el("span", null, key("/"), " find"));
  const body = el("div", { class: "view-body review-body" }, updatesBox, listHost, legend);
  setChildren(root, header, body);

  const list = createReviewList(listHost, {
    rowHeight: ROW_HEIGHT,
    label: "Transactions to review",
    renderRow,
    emptyNode,
    onKey,
  });

  // --- rows -------------------------------------------------------------------------
  const byId = (id) => queue.find((r) => r.id === id) || null;
  const describe = (row) => `“${row.memo || row.payee || "transaction"}” (${formatMoney(row.amount_cents)})`;
  const isUncategorized = (a) => !!a && UNCATEGORIZED.has(a.system_role);
  const matchable = (row) => waiting > 0 && reviewRowMatchable(row, (id) => accountsById.get(id) || null);

  function pickCell(row, field) {
    let text, cls = "rv-pick", title;
    if (field === "payee") {
      title = "Pick the payee (P)";
      if (row.payee) text = row.payee;
      else if (row.merchant_name) {
        text = row.merchant_name;
        cls += " suggested";
        title = settings.auto_create_payees ? "The bank's merchant name: accepting creates this payee" : "The bank's merchant name";
      } else {
        text = "Add payee";
        cls += " placeholder";
      }
    } else {
      title = "Pick the category (C)";
      text = row.offset_account_name || "Pick a category";
      if (row.offset_uncategorized) cls += " uncategorized";
    }
    return el("div", { class: `rv-${field} rv-pick-cell`, role: "gridcell", dataset: { field } },
      el("button", {
        type: "button", class: cls, tabindex: "-1", title,
        onclick: () => { list.select(row.id); openEditor(row.id, field); },
      }, el("span", { class: "rv-pick-text" }, text), el("span", { class: "rv-caret", "aria-hidden": "true" })));
  }

  function renderRow(row) {
    const hints = [];
    const dup = duplicateText(row);
    if (dup) hints.push(el("span", { class: "review-chip warn", title: dup }, dup));
    const match = matchText(row.match);
    if (match) hints.push(el("span", { class: "review-chip match", title: match }, match));
    if (matchable(row)) {
      hints.push(el("button", { type: "button", class: "review-chip dep-match-chip", tabindex: "-1",
                                title: "Match this bank deposit to payments waiting in Payments to deposit (M)",
                                onclick: (e) => { e.stopPropagation(); list.select(row.id); matchPayments(row); } },
        "Match to payments…"));
    }
    if (row.plaid_label) hints.push(el("span", { class: "review-chip", title: "The bank's category" }, row.plaid_label));
    const source = row.institution || row.filename;
    if (source) hints.push(el("span", { class: "review-source", title: source }, source));
    return el("div", { class: "review-row review-grid" + (row.amount_cents > 0 ? " money-in" : "") },
      el("div", { class: "rv-date", role: "gridcell" }, formatDate(row.date)),
      el("div", { class: "rv-account", role: "gridcell", title: row.bank_account }, row.bank_account),
      el("div", { class: "rv-desc", role: "gridcell" },
        el("div", { class: "rv-memo", title: row.memo }, row.memo || "(no description)"),
        hints.length ? el("div", { class: "rv-hints" }, hints) : null),
      pickCell(row, "payee"),
      pickCell(row, "category"),
      el("div", { class: "rv-amount num", role: "gridcell" }, formatMoney(row.amount_cents)),
      el("div", { class: "rv-actions", role: "gridcell" },
        el("button", { type: "button", class: "row-action accept", tabindex: "-1", title: "Accept (Enter)", "aria-label": "Accept",
                       onclick: () => accept(byId(row.id)) }, icon("review")),
        el("button", { type: "button", class: "row-action exclude", tabindex: "-1", title: "Exclude (X)", "aria-label": "Exclude",
                       onclick: () => exclude(byId(row.id)) }, icon("trash"))));
  }

  function emptyNode() {
    if (queue.length) {
      return el("div", { class: "review-empty small" }, el("p", null, "Nothing in the queue matches."),
        el("button", { type: "button", class: "btn", onclick: () => clearFilter() }, "Show every row"));
    }
    return el("div", { class: "review-empty", id: "review-empty" },
      el("div", { class: "review-empty-mark" }, icon("review")),
      el("h2", null, "All caught up"),
      el("p", null, "No transactions are waiting. Transactions you import from a bank statement or receive from a bank feed wait here until you accept or exclude them."));
  }

  // --- loading ------------------------------------------------------------------------
  async function loadLists() {
    const [a, n] = await Promise.all([api("GET", "/accounts"), api("GET", "/names")]);
    if (a) {
      accounts = a;
      accountsById = new Map(a.map((x) => [x.id, x]));
    }
    if (n) names = n;
  }

  async function loadSettings() {
    const s = await api("GET", "/settings");
    if (!s) return;
    settings = s;
    app.settings = s;
    renderAutomation();
  }

  async function load() {
    const [data, held] = await Promise.all([api("GET", "/review"), api("GET", "/deposits/waiting")]);
    if (!data) return false; // keep what is shown
    if (held) waiting = held.length;
    for (const r of data.rows) r.text = searchText(r);
    queue = data.rows.filter((r) => !leaving.has(r.id));
    updates = data.updates || [];
    renderAccountFilter();
    applyFilter();
    renderUpdates();
    return true;
  }

  function renderAccountFilter() {
    const seen = new Map();
    for (const r of queue) if (!seen.has(r.bank_account_id)) seen.set(r.bank_account_id, r.bank_account);
    const was = accountFilter.value;
    setChildren(accountFilter, el("option", { value: "" }, "All bank accounts"),
      [...seen].sort((x, y) => x[1].localeCompare(y[1])).map(([id, name]) => el("option", { value: String(id) }, name)));
    accountFilter.value = seen.has(Number(was)) ? was : "";
    accountFilter.hidden = seen.size < 2 && !accountFilter.value;
  }

  function applyFilter() {
    const account = Number(accountFilter.value) || 0;
    const q = search.value.trim();
    narrowed = !!account || !!q;
    shown = narrowed ? queue.filter((r) => (!account || r.bank_account_id === account) && rowMatches(r.text, q)) : queue;
    list.setRows(shown);
    if (editor && !shown.some((r) => r.id === editor.id)) closeEditor(false);
    showCounts();
  }

  function clearFilter() {
    search.value = "";
    accountFilter.value = "";
    applyFilter();
    list.focus();
  }

  function showCounts() {
    const parts = [queue.length ? `${plural(queue.length, "transaction")} to review` : "Nothing to review"];
    if (updates.length) parts.push(plural(updates.length, "amount change"));
    count.textContent = parts.join(" · ");
    acceptAllCount.textContent = shown.length ? formatCount(shown.length) : "";
    acceptAllBtn.disabled = excludeAllBtn.disabled = shown.length === 0;
    acceptAllBtn.title = narrowed ? "Accept every row shown" : "Accept every row in the queue";
    excludeAllBtn.title = narrowed ? "Exclude every row shown" : "Exclude every row in the queue";
    listHost.classList.toggle("is-empty", queue.length === 0);
    legend.hidden = searchBox.hidden = queue.length === 0;
  }

  // Drops a row from the screen at once; its request follows in the chain.
  function removeLocal(id) {
    queue = queue.filter((r) => r.id !== id);
    applyFilter();
  }

  // Review operations run one at a time, in the order asked, and other views
  // wait for them.
  function run(fn) {
    const p = chain.then(fn);
    chain = p.catch(() => null);
    return app.waitFor(p);
  }

  // After a change the count in the navigation follows, and accepting may
  // have created payees and accounts the pickers should offer.
  function changed({ lists = false } = {}) {
    app.refreshReviewCount();
    if (lists) loadLists();
  }

  // --- one row --------------------------------------------------------------------------
  function accept(row) {
    if (!row || leaving.has(row.id)) return;
    leaving.add(row.id);
    removeLocal(row.id);
    list.focus();
    run(async () => {
      const r = await api("POST", `/review/${row.id}/accept`, {});
      leaving.delete(row.id);
      if (!r) {
        await load();
        return;
      }
      app.status(`Accepted ${describe(row)}.`, "ok");
      changed({ lists: settings.auto_create_payees === 1 || settings.auto_create_accounts === 1 });
    });
  }

  function exclude(row) {
    if (!row || leaving.has(row.id)) return;
    leaving.add(row.id);
    removeLocal(row.id);
    list.focus();
    run(async () => {
      const r = await api("POST", `/review/${row.id}/exclude`, {});
      leaving.delete(row.id);
      if (!r) {
        await load();
        return;
      }
      app.status(`Excluded ${describe(row)}: it stays out of the books.`, "ok");
      changed();
    });
  }

  function pickCategory(row, accountId) {
    const account = accountsById.get(accountId);
    if (!account || accountId === row.offset_account_id) return;
    run(async () => {
      const r = await api("PATCH", `/review/${row.id}/category`, { account_id: accountId, scope: "one" });
      if (!r) return;
      const current = byId(row.id);
      if (current) {
        current.offset_account_id = accountId;
        current.offset_account_name = account.name;
        current.offset_uncategorized = isUncategorized(account);
        current.text = searchText(current);
        list.redraw(row.id);
      }
      app.status(`${describe(row)} filed under ${account.name}.`, "ok");
      changed();
      if (!(r.propagatable > 0)) return;
      // A bank category met for the first time: its other rows may follow.
      const others = r.propagatable;
      const more = await confirmDialog({
        title: "File the others too?",
        message: `${plural(others, "other transaction")} in the bank category “${row.plaid_label}” ${others === 1 ? "is" : "are"} still uncategorized. File ${others === 1 ? "it" : "them"} under ${account.name} too, and remember ${account.name} for this bank category?`,
        confirmLabel: `File ${formatCount(others)} more`,
      });
      if (!more) {
        list.focus();
        return;
      }
      const all = await api("PATCH", `/review/${row.id}/category`, { account_id: accountId, scope: "all" });
      if (all) {
        await load();
        app.status(`Filed ${plural(all.propagated, "more transaction")} under ${account.name}; the bank category now maps to it.`, "ok");
        changed();
      }
      list.focus();
    });
  }

  function pickPayee(row, value) {
    if ((value ?? null) === (row.name_id || null)) return;
    run(async () => {
      let id = 0;
      let name = "";
      if (value && typeof value === "object") {
        const created = await api("POST", "/names", { name: value.text });
        if (!created) return;
        names = [...names, created];
        ({ id, name } = created);
      } else if (value) {
        id = value;
        name = names.find((n) => n.id === value)?.name || "";
      }
      const r = await api("PATCH", `/review/${row.id}/payee`, { name_id: id });
      if (!r) return;
      // A payee may bring its default category, and carries over to rows of
      // the same merchant: read the queue again.
      await load();
      let text = id ? `Payee of ${describe(row)} set to ${name}.` : `Payee of ${describe(row)} cleared.`;
      if (r.propagated > 0) text += ` ${plural(r.propagated, "other row")} from the same merchant got it too.`;
      app.status(text, "ok");
      changed();
    });
  }

  // --- pickers in a row ------------------------------------------------------------------
  function openEditor(id, field) {
    closeEditor(false);
    const row = byId(id);
    const node = list.rowElement(id);
    const cell = node && node.querySelector(`[data-field="${field}"]`);
    if (!row || !cell) return;
    const category = field === "category";
    const p = picker({
      name: field,
      label: category ? "Category" : "Payee",
      placeholder: category ? "Category" : "Payee (type a new name to add it)",
      options: category ? accountOptions(accounts, { exclude: new Set([row.bank_account_id]) }) : nameOptions(names),
      value: category ? row.offset_account_id : row.name_id || null,
      allowNew: !category,
      allowEmpty: !category,
      onChange: (value) => {
        closeEditor(true);
        if (category) pickCategory(row, value);
        else pickPayee(row, value);
      },
    });
    editor = { id, picker: p };
    list.pin(id);
    cell.classList.add("editing");
    setChildren(cell, p.el);
    p.input.addEventListener("keydown", (e) => {
      if (e.defaultPrevented) return; // the picker closed its list
      if (e.key === "Escape" || e.key === "Enter") {
        e.preventDefault();
        closeEditor(true);
      }
    });
    p.input.addEventListener("blur", () => {
      if (editor && editor.picker === p) closeEditor(false);
    });
    p.focus();
    p.input.click(); // opens the list
  }

  function closeEditor(refocus) {
    if (!editor) return;
    const { id, picker: p } = editor;
    editor = null;
    p.dispose();
    list.pin(null);
    list.redraw(id);
    if (refocus) list.focus();
  }

  function onKey(e, row) {
    if (e.ctrlKey || e.metaKey || e.altKey) return false;
    switch (e.key) {
      case "Enter": case "a": case "A": accept(row); return true;
      case "x": case "X": case "Delete": exclude(row); return true;
      case "c": case "C": if (row) openEditor(row.id, "category"); return true;
      case "p": case "P": if (row) openEditor(row.id, "payee"); return true;
      case "m": case "M": if (row && matchable(row)) matchPayments(row); return true;
      case "/": search.focus(); return true;
      default: return false;
    }
  }

  // Money coming into a bank account matched to held payments: the row
  // leaves the queue, accepted as the deposit of those payments.
  async function matchPayments(row) {
    if (!row || leaving.has(row.id)) return;
    const r = await openMatchPayments(app, row, (payments) => suggestedPayments(row, payments));
    if (r) {
      await run(async () => {
        app.status(`Matched ${describe(row)} to held payments: it is now their deposit.`, "ok");
        await load();
        changed();
      });
    }
    list.focus();
  }

  // --- all rows -----------------------------------------------------------------------------
  async function bulk(kind) {
    const rows = shown.filter((r) => !leaving.has(r.id));
    if (!rows.length) return;
    const n = rows.length;
    const accepting = kind === "accept";
    const where = narrowed ? " shown" : "";
    const ok = await confirmDialog({
      title: accepting ? "Accept all" : "Exclude all",
      message: accepting
        ? `Accept ${plural(n, "transaction")}${where}? They go into the register with the payees and categories shown here.`
        : `Exclude ${plural(n, "transaction")}${where}? They stay out of the books. Undo in Activity brings them back.`,
      confirmLabel: `${accepting ? "Accept" : "Exclude"} ${formatCount(n)}`,
      danger: !accepting,
    });
    if (!ok) {
      list.focus();
      return;
    }
    const body = bulkSelector(rows, narrowed);
    await run(async () => {
      const r = await api("POST", `/review/${kind}-all`, body);
      if (r) {
        const done = accepting ? r.accepted : r.excluded;
        app.status(`${accepting ? "Accepted" : "Excluded"} ${plural(done, "transaction")}.`, "ok");
        changed({ lists: accepting });
      }
      await load();
    });
    list.focus();
  }

  // --- amount changes from the bank ----------------------------------------------------------
  function renderUpdates() {
    updatesBox.hidden = updates.length === 0;
    if (!updates.length) return setChildren(updatesBox);
    setChildren(updatesBox,
      el("header", { class: "review-updates-head" },
        el("h2", null, "Amount changes from the bank"),
        el("p", null, "The bank now reports another amount for these accepted transactions.")),
      el("div", { class: "review-updates-list" }, updates.map((u) => {
        const split = u.splits !== 2;
        const notes = [];
        if (split) notes.push(`Split into ${u.splits} parts: adjust it in the register, then dismiss this change.`);
        if (u.reconciled) notes.push("Reconciled: its reconciliation will be marked as amended.");
        return el("div", { class: "update-row", dataset: { key: String(u.id) } },
          el("span", { class: "rv-date" }, formatDate(u.date)),
          el("span", { class: "update-what" },
            el("span", { class: "update-name" }, u.payee || u.memo || "(no description)"),
            el("span", { class: "update-detail" }, [u.payee ? u.memo : "", u.bank_account].filter(Boolean).join(" · ")),
            notes.length ? el("span", { class: "update-note" }, notes.join(" ")) : null),
          el("span", { class: "update-amounts num" },
            el("s", { title: "Amount in the books" }, formatMoney(u.old_amount_cents)), el("span", { class: "update-arrow" }, "→"),
            el("strong", { title: "Amount the bank reports" }, formatMoney(u.new_amount_cents))),
          el("span", { class: "update-actions" },
            el("button", { type: "button", class: "btn primary", dataset: { action: "accept-update" }, disabled: split,
                           title: split ? "A split transaction is adjusted by hand" : "Change the amount in the books",
                           onclick: () => updateAction(u, "accept-update") }, "Use new amount"),
            el("button", { type: "button", class: "btn", dataset: { action: "dismiss-update" },
                           title: "Keep the amount in the books", onclick: () => updateAction(u, "dismiss-update") }, "Dismiss")));
      })));
  }

  function updateAction(u, action) {
    const what = `“${u.payee || u.memo || "transaction"}”`;
    return run(async () => {
      const r = await api("POST", `/review/${u.id}/${action}`, {});
      if (r) {
        app.status(action === "accept-update"
          ? `Amount of ${what} changed from ${formatMoney(u.old_amount_cents)} to ${formatMoney(u.new_amount_cents)}.`
          : `Kept ${formatMoney(u.old_amount_cents)} for ${what}.`, "ok");
        changed();
      }
      await load();
    });
  }

  // --- automation switches ----------------------------------------------------------------------
  function renderAutomation() {
    setChildren(automation, el("span", { class: "review-automation-label" }, "When accepting:"),
      AUTOMATION.map(([name, label, description]) => {
        const row = switchInput(name, settings[name] === 1, label);
        row.title = description;
        const input = row.querySelector("input");
        input.addEventListener("change", async () => {
          input.disabled = true;
          const r = await api("PATCH", "/settings", { [name]: input.checked });
          input.disabled = false;
          if (!r) {
            input.checked = !input.checked;
            return;
          }
          settings = r;
          app.settings = r;
          app.status(`${label}: ${r[name] === 1 ? "on" : "off"}.`, "ok");
          if (name === "auto_create_payees") applyFilter(); // the payee cells say what accepting creates
        });
        return row;
      }));
  }

  // --- start ----------------------------------------------------------------------------------------
  showCounts();
  Promise.all([loadLists(), loadSettings()])
    .then(() => load())
    .then(() => list.focus());

  return {
    reload: async () => {
      await Promise.all([loadLists(), loadSettings()]);
      await load();
    },
    dispose() {
      closeEditor(false);
      list.dispose();
    },
  };
}

export default { title: "Review", mount };

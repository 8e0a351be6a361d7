// Reconciliation: one asset or liability account agreed with a bank
// statement. The user types the statement date and ending balance (signed
// as the account's register shows its balance), ticks the transactions the
// statement shows, watches the difference fall to zero and finishes. Each
// tick is saved at once; "Mark all" and "Unmark all" are one call each.
// Beside the list, the account's past reconciliations, newest first: one
// opens to be amended (ticks changed, then finished again), and the newest
// can be removed, which returns its transactions to not cleared.
// Not in the navigation: opened from Accounts or the register with
// app.setView("reconcile", { account: id }).
// Routes: GET /api/accounts, /api/accounts/{id}/reconcile,
// /api/accounts/{id}/reconciliations, /api/reconciliations/{id};
// POST /api/reconciliations; PATCH /api/reconciliations/{id},
// /api/splits/{id}/cleared, /api/splits/cleared-bulk;
// DELETE /api/reconciliations/{id}.
//
// Keys: arrows, Page Up and Down, Home and End move in the list; Space
// ticks; Enter finishes when the difference is zero; Escape leaves.

import { el, setChildren, formatMoney, formatDate, moneyField, dateField, today } from "../fields.js";
import { api, parseId } from "../backend.js";
import { confirmDialog } from "../components/dialog.js";
import { icon } from "../components/icons.js";
import {
  createSession, togglesFor, bulkBody, visibleRange, scrollToShow, newestId, defaultStatementDate,
} from "./reconcile-model.js";

const ROW_HEIGHT = 30;
const count = (n, one, many = one + "s") => `${n.toLocaleString("en-US")} ${n === 1 ? one : many}`;

// A unix time as the date it fell on, MM/DD/YYYY.
function dayOf(ts) {
  const n = Number(ts);
  if (!Number.isFinite(n) || n <= 0) return "";
  const d = new Date(n * 1000);
  return formatDate(d.getFullYear() * 10000 + (d.getMonth() + 1) * 100 + d.getDate());
}

function mount(root, app, params) {
  let accountId = parseId(params && params.account);
  // Where Escape goes back to: the view that opened this one, as the
  // navigation still marks it.
  const from = (params && params.from) ||
    document.querySelector("#sidebar .nav-item[aria-current=page]")?.dataset.view || "accounts";
  let accounts = [];
  let past = [];            // GET /accounts/{id}/reconciliations, newest first
  let model = createSession(null);
  let amending = null;      // the past reconciliation being amended, or null
  let active = 0;           // the list row the keys act on
  let chain = Promise.resolve();   // tick calls, one after another
  let loadSeq = 0;
  let disposed = false;
  let drawn = { start: -1, end: -1 };

  // --- header ----------------------------------------------------------------
  const subtitle = el("span", { class: "view-subtitle", id: "recon-account-name" });
  const accountSel = el("select", { id: "recon-account", "aria-label": "Account", onchange: () => switchAccount(parseId(accountSel.value)) });
  const backBtn = el("button", { type: "button", class: "btn", id: "recon-back", title: "Leave reconciliation (Escape)", onclick: () => leave() },
    icon("collapse"), el("span", null, "Back"));

  // --- the statement -----------------------------------------------------------
  const dateInput = el("input", { id: "recon-date", "aria-label": "Statement date" });
  const dateF = dateField(dateInput);
  dateInput.addEventListener("change", () => {
    if (!amending) loadSession();
  });
  const balanceInput = el("input", { id: "recon-balance", "aria-label": "Ending balance", placeholder: "0.00" });
  const balanceF = moneyField(balanceInput, { allowNegative: true });
  balanceInput.addEventListener("input", () => updateSummary());
  const openingOut = el("output", { class: "recon-figure num", id: "recon-opening" });
  const clearedOut = el("output", { class: "recon-figure num", id: "recon-cleared" });
  const clearedCount = el("span", { class: "recon-figure-note", id: "recon-cleared-count" });
  const diffOut = el("output", { class: "recon-difference num", id: "recon-difference", "aria-live": "polite" });
  const diffNote = el("span", { class: "recon-figure-note", id: "recon-difference-note" });
  const finishBtn = el("button", { type: "button", class: "btn primary recon-finish", id: "recon-finish", onclick: () => finish() },
    icon("review"), el("span", null, "Finish"));
  const result = el("p", { class: "note ok recon-result", id: "recon-result", role: "status", hidden: true });

  const amendText = el("span");
  const amendBar = el("div", { class: "recon-amending", id: "recon-amending", hidden: true },
    amendText,
    el("button", { type: "button", class: "btn", id: "recon-amend-cancel", onclick: () => stopAmending() }, "Stop amending"));

  // Every field: its label, its value, a line of note (kept when empty so they all line up).
  const noteLine = (note) => note || el("span", { class: "recon-figure-note" });
  const field = (label, input) => el("label", { class: "recon-field" }, el("span", { class: "field-label" }, label), input, noteLine());
  const figure = (label, out, note) => el("div", { class: "recon-field money" }, el("span", { class: "field-label" }, label), out, noteLine(note));
  const statement = el("section", { class: "recon-statement", "aria-label": "Statement" },
    field("Statement date", dateInput),
    field("Ending balance", balanceInput),
    figure("Opening balance", openingOut),
    figure("Cleared", clearedOut, clearedCount),
    el("div", { class: "recon-field money recon-diff-box" }, el("span", { class: "field-label" }, "Difference"), diffOut, diffNote),
    el("div", { class: "recon-finish-box" }, finishBtn));

  // --- the list ------------------------------------------------------------------
  const markAllBtn = el("button", { type: "button", class: "btn", id: "recon-mark-all", title: "Tick every transaction listed", onclick: () => bulk(1) },
    icon("review"), el("span", null, "Mark all"));
  const unmarkAllBtn = el("button", { type: "button", class: "btn", id: "recon-unmark-all", title: "Untick every transaction listed", onclick: () => bulk(0) },
    el("span", null, "Unmark all"));
  const listCount = el("span", { class: "view-subtitle", id: "recon-count" });
  const spacer = el("div", { class: "recon-spacer" });
  const scroller = el("div", {
    class: "recon-scroll", id: "recon-list", tabindex: "0", role: "listbox", "aria-label": "Transactions to reconcile",
    "aria-multiselectable": "true",
  }, spacer);
  const empty = el("div", { class: "recon-empty", hidden: true });
  const listBox = el("section", { class: "recon-list-box" },
    el("div", { class: "toolbar" }, markAllBtn, unmarkAllBtn, el("span", { class: "toolbar-spacer" }), listCount),
    el("div", { class: "recon-table" },
      el("div", { class: "recon-head", "aria-hidden": "true" },
        el("span", { class: "recon-c-tick" }, "✓"), el("span", { class: "recon-c-date" }, "Date"),
        el("span", { class: "recon-c-memo" }, "Description"), el("span", { class: "recon-c-amount num" }, "Amount")),
      scroller, empty));

  // --- past reconciliations ----------------------------------------------------------
  const pastList = el("div", { class: "recon-past-list", id: "recon-history" });
  const pastBox = el("aside", { class: "recon-past", "aria-label": "Past reconciliations" },
    el("h2", null, "Past reconciliations"), pastList);

  const header = el("header", { class: "view-head" },
    el("div", { class: "view-titles" }, el("h1", null, "Reconcile"), subtitle,
      el("span", { class: "toolbar-spacer" }), accountSel, backBtn),
    statement, amendBar, result);
  const body = el("div", { class: "view-body recon-body" }, listBox, pastBox);
  setChildren(root, header, body);

  // --- drawing ----------------------------------------------------------------------
  function rowNode(r, i) {
    const stamped = model.isStamped(r.split_id);
    const box = el("input", { type: "checkbox", tabindex: "-1", checked: !!r.cleared, "aria-label": "Cleared" });
    return el("div", {
      class: "recon-row" + (i === active ? " active" : "") + (r.cleared ? " ticked" : ""),
      role: "option", id: `recon-row-${i}`, "aria-selected": r.cleared ? "true" : "false",
      dataset: { split: r.split_id, tx: r.tx_id },
      style: { top: i * ROW_HEIGHT + "px" },
      onclick: (e) => {
        e.preventDefault();
        setActive(i);
        tick(i);
        scroller.focus({ preventScroll: true });
      },
    },
    el("span", { class: "recon-c-tick" }, box),
    el("span", { class: "recon-c-date" }, formatDate(r.date)),
    el("span", { class: "recon-c-memo" }, r.memo || el("span", { class: "muted" }, "No description"),
      r.parts > 1 ? el("span", { class: "pill" }, `part ${r.part} of ${r.parts}`) : null,
      stamped ? el("span", { class: "pill recon-stamped", title: "Reconciled in the reconciliation being amended" }, "R") : null),
    el("span", { class: "recon-c-amount num" + (r.amount_cents < 0 ? " negative" : "") }, formatMoney(r.amount_cents)));
  }

  function draw(force = false) {
    const range = visibleRange({ scrollTop: scroller.scrollTop, height: scroller.clientHeight, rowHeight: ROW_HEIGHT, count: model.rows.length });
    if (!force && range.start === drawn.start && range.end === drawn.end) return;
    drawn = range;
    const nodes = [];
    for (let i = range.start; i < range.end; i++) nodes.push(rowNode(model.rows[i], i));
    setChildren(spacer, nodes);
    scroller.setAttribute("aria-activedescendant", model.rows.length ? `recon-row-${active}` : "");
  }

  let frame = 0;
  scroller.addEventListener("scroll", () => {
    if (frame) return;
    frame = requestAnimationFrame(() => { frame = 0; draw(); });
  });
  const resize = new ResizeObserver(() => draw());
  resize.observe(scroller);

  function redrawRow(i) {
    const old = spacer.querySelector(`#recon-row-${i}`);
    if (old) old.replaceWith(rowNode(model.rows[i], i));
  }

  function setActive(i, { scroll = true } = {}) {
    if (!model.rows.length) return;
    const prev = active;
    active = Math.max(0, Math.min(model.rows.length - 1, i));
    if (scroll) {
      const top = scrollToShow({ index: active, scrollTop: scroller.scrollTop, height: scroller.clientHeight, rowHeight: ROW_HEIGHT });
      if (top !== scroller.scrollTop) scroller.scrollTop = top;
    }
    draw();
    redrawRow(prev);
    redrawRow(active);
    scroller.setAttribute("aria-activedescendant", `recon-row-${active}`);
  }

  function statementBalance() {
    return balanceF.get();
  }

  function difference() {
    return model.difference(statementBalance());
  }

  function canFinish() {
    const date = amending ? amending.statement_date : dateF.get();
    return !!accountId && !!date && difference() === 0;
  }

  function updateSummary() {
    openingOut.textContent = formatMoney(model.opening);
    const total = model.clearedTotal();
    clearedOut.textContent = total === null ? "—" : formatMoney(total);
    clearedCount.textContent = count(model.clearedCount(), "ticked", "ticked");
    const d = difference();
    const box = diffOut.closest(".recon-diff-box");
    box.classList.toggle("zero", d === 0);
    box.classList.toggle("off", d !== null && d !== 0);
    if (d === null) {
      diffOut.textContent = "—";
      diffNote.textContent = statementBalance() === null ? "Type the ending balance" : "Out of range";
    } else {
      diffOut.textContent = formatMoney(d);
      diffNote.textContent = d === 0 ? "Balanced: ready to finish" : "Statement − (opening + cleared)";
    }
    finishBtn.disabled = !canFinish();
    finishBtn.title = canFinish() ? "Finish the reconciliation (Enter)" : "The difference must be zero to finish";
    const n = model.rows.length;
    listCount.textContent = n ? count(n, "transaction") + " to reconcile" : "";
    markAllBtn.disabled = !n;
    unmarkAllBtn.disabled = !n;
  }

  function showRows() {
    spacer.style.height = model.rows.length * ROW_HEIGHT + "px";
    active = Math.min(active, Math.max(0, model.rows.length - 1));
    empty.hidden = model.rows.length > 0;
    scroller.hidden = model.rows.length === 0;
    empty.textContent = !accountId ? "Pick an account to reconcile."
      : "No transactions to reconcile up to this statement date.";
    draw(true);
    updateSummary();
  }

  function showResult(text) {
    result.textContent = text || "";
    result.hidden = !text;
  }

  // --- loading ---------------------------------------------------------------------------
  async function loadAccounts() {
    const list = await api("GET", "/accounts");
    if (!list) return;
    accounts = list.filter((a) => a.type === "asset" || a.type === "liability")
      .sort((a, b) => a.name.localeCompare(b.name));
    setChildren(accountSel,
      accountId ? null : el("option", { value: "" }, "Pick an account…"),
      accounts.map((a) => el("option", { value: a.id, selected: a.id === accountId }, a.name)));
    showAccountName();
  }

  function showAccountName() {
    const a = accounts.find((x) => x.id === accountId);
    subtitle.textContent = a ? a.name : "";
  }

  async function loadPast() {
    if (!accountId) { past = []; drawPast(); return true; }
    const list = await api("GET", `/accounts/${accountId}/reconciliations`);
    if (!list || disposed) return false;
    past = Array.isArray(list) ? list : [];
    drawPast();
    return true;
  }

  function drawPast(highlight) {
    const newest = newestId(past);
    if (!past.length) {
      setChildren(pastList, el("p", { class: "muted recon-past-empty" }, "None yet. Finishing this statement records the first."));
      return;
    }
    setChildren(pastList, past.map((p) => el("div", {
      class: "recon-past-item" + (amending && amending.id === p.id ? " open" : "") + (highlight === p.id ? " fresh" : ""),
      dataset: { id: p.id },
    },
    el("div", { class: "recon-past-top" },
      el("span", { class: "recon-past-date" }, formatDate(p.statement_date)),
      p.amended_at ? el("span", { class: "pill recon-amended", title: "A reconciled transaction changed since; open it to finish again" }, "Amended") : null,
      el("span", { class: "recon-past-balance num" }, formatMoney(p.statement_balance_cents))),
    el("div", { class: "recon-past-bottom" },
      el("span", { class: "muted" }, "Completed " + dayOf(p.created_at)),
      el("span", { class: "toolbar-spacer" }),
      el("button", { type: "button", class: "btn small", dataset: { action: "open" },
                     title: "Open this reconciliation to amend it", onclick: () => startAmending(p) }, "Open"),
      p.id === newest ? el("button", { type: "button", class: "btn small danger", dataset: { action: "remove" },
                                       title: "Remove this reconciliation", onclick: () => removeRecon(p) }, "Remove") : null))));
  }

  async function loadSession() {
    const seq = ++loadSeq;
    const to = amending ? amending.statement_date : dateF.get();
    if (!accountId || !to) {
      model = createSession(null);
      showRows();
      return;
    }
    let stamped = [];
    if (amending) {
      const detail = await api("GET", `/reconciliations/${amending.id}`);
      if (seq !== loadSeq || disposed) return;
      if (!detail) return;
      stamped = (detail.splits || []).map((s) => s.split_id);
    }
    const q = new URLSearchParams({ to: String(to) });
    if (amending) q.set("reconciliation_id", String(amending.id));
    const session = await api("GET", `/accounts/${accountId}/reconcile?${q}`);
    if (seq !== loadSeq || disposed || !session) return;
    model = createSession(session, { stamped });
    active = 0;
    scroller.scrollTop = 0;
    showRows();
  }

  async function loadAll() {
    await loadAccounts();
    await loadPast();
    if (disposed) return;
    if (!amending && !dateF.get()) dateF.set(defaultStatementDate(past, today()));
    await loadSession();
  }

  // --- ticking ---------------------------------------------------------------------------
  // Ticks show at once and are saved in order; a refused call puts the tick back.
  function tick(i, want) {
    const m = model;
    const r = m.rows[i];
    if (!r) return;
    const on = want === undefined ? !r.cleared : want;
    const stamped = m.isStamped(r.split_id);
    const toggles = togglesFor(r, stamped, on);
    if (!toggles) return;
    m.setCleared(r.split_id, on);
    redrawRow(i);
    updateSummary();
    chain = chain.then(async () => {
      for (let n = 0; n < toggles; n++) {
        const ok = await api("PATCH", `/splits/${r.split_id}/cleared`);
        if (!ok) {
          // The first toggle of a stamped split already took its stamp off:
          // it is still cleared, no longer stamped.
          m.setCleared(r.split_id, n === 0 ? !on : true);
          if (m === model) { redrawRow(m.indexOf(r.split_id)); updateSummary(); }
          return;
        }
        if (stamped && n === 0) {
          m.unstamp(r.split_id);
          if (amending) amending.amended_at = 1;
        }
      }
      if (stamped && m === model) redrawRow(m.indexOf(r.split_id));
    });
  }

  async function bulk(on) {
    await chain;
    const m = model;
    const body = bulkBody(m.rows, on);
    if (!body) {
      app.status(on ? "Every transaction listed is ticked already." : "No transaction listed is ticked.");
      return;
    }
    const reply = await api("PATCH", "/splits/cleared-bulk", body);
    if (!reply) return; // refused: the status bar says why, the ticks stay
    for (const id of body.split_ids) m.setCleared(id, on);
    if (m !== model) return;
    draw(true);
    updateSummary();
    const n = body.split_ids.length;
    app.status(on ? `Ticked ${count(n, "transaction")}.` : `Unticked ${count(n, "transaction")}.`, "ok");
  }

  // --- finishing, amending, removing ----------------------------------------------------------
  async function finish() {
    await chain;
    if (!canFinish()) {
      app.status(difference() === null ? "Type the statement's ending balance first." : "The difference must be zero to finish.");
      return;
    }
    const balance = statementBalance();
    if (amending) {
      const r = amending;
      const reply = await api("PATCH", `/reconciliations/${r.id}`, { statement_balance_cents: balance });
      if (!reply) return;
      const text = `Reconciled again: the statement of ${formatDate(r.statement_date)} agrees.`;
      amending = null;
      balanceF.set(null);
      dateF.set(defaultStatementDate(past, today()));
      updateAmendBar();
      await loadPast();
      drawPast(r.id);
      showResult(text);
      app.status(text, "ok");
      await loadSession();
      return;
    }
    const date = dateF.get();
    const reply = await api("POST", "/reconciliations", { account_id: accountId, statement_date: date, statement_balance_cents: balance });
    if (!reply) return;
    const n = Number(reply.splits_stamped) || 0;
    const text = `Reconciled: ${count(n, "transaction")} through ${formatDate(date)}.`;
    balanceF.set(null);
    await loadPast();
    drawPast(reply.id);
    showResult(text);
    app.status(text, "ok");
    await loadSession();
  }

  function updateAmendBar() {
    amendBar.hidden = !amending;
    dateInput.disabled = !!amending;
    if (amending) {
      amendText.textContent = `Amending the reconciliation of ${formatDate(amending.statement_date)}: ` +
        "tick or untick, correct the ending balance if needed, then Finish again.";
    }
    drawPast();
  }

  async function startAmending(p) {
    await chain;
    amending = { ...p };
    dateF.set(p.statement_date);
    balanceF.set(p.statement_balance_cents);
    showResult("");
    updateAmendBar();
    await loadSession();
    scroller.focus();
  }

  async function stopAmending() {
    await chain;
    amending = null;
    balanceF.set(null);
    dateF.set(defaultStatementDate(past, today()));
    updateAmendBar();
    await loadPast();
    await loadSession();
  }

  async function removeRecon(p) {
    const ok = await confirmDialog({
      title: "Remove this reconciliation?",
      message: `The reconciliation of ${formatDate(p.statement_date)} (${formatMoney(p.statement_balance_cents)}) will be removed ` +
        "and its transactions will be neither reconciled nor cleared.",
      confirmLabel: "Remove reconciliation", danger: true,
    });
    if (!ok) return;
    await chain;
    if (!(await api("DELETE", `/reconciliations/${p.id}`))) return;
    if (amending && amending.id === p.id) amending = null;
    balanceF.set(null);
    dateF.set(p.statement_date);
    updateAmendBar();
    const text = `Removed the reconciliation of ${formatDate(p.statement_date)}.`;
    showResult("");
    app.status(text, "ok");
    await loadPast();
    await loadSession();
  }

  async function switchAccount(id) {
    await chain;
    accountId = id;
    if (id && !accounts.some((a) => a.id === id)) await loadAccounts(); // made since this screen opened
    amending = null;
    balanceF.set(null);
    dateF.set(null);
    showResult("");
    updateAmendBar();
    showAccountName();
    const blank = accountSel.querySelector("option[value='']");
    if (blank && accountId) blank.remove();
    await loadPast();
    dateF.set(defaultStatementDate(past, today()));
    await loadSession();
  }

  function leave() {
    if (from === "register") app.setView("register", accountId ? { account: accountId } : undefined);
    else app.setView(from === "reconcile" ? "accounts" : from);
  }

  // --- keys ---------------------------------------------------------------------------------------
  scroller.addEventListener("keydown", (e) => {
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    const page = Math.max(1, Math.floor(scroller.clientHeight / ROW_HEIGHT) - 1);
    const moves = { ArrowDown: 1, ArrowUp: -1, PageDown: page, PageUp: -page };
    if (e.key in moves) setActive(active + moves[e.key]);
    else if (e.key === "Home") setActive(0);
    else if (e.key === "End") setActive(model.rows.length - 1);
    else if (e.key === " ") tick(active);
    else return;
    e.preventDefault();
  });
  root.addEventListener("keydown", (e) => {
    if (e.defaultPrevented || e.ctrlKey || e.metaKey || e.altKey) return;
    if (e.key === "Escape") {
      e.preventDefault();
      leave();
    } else if (e.key === "Enter" && (e.target === scroller || e.target === balanceInput || e.target === dateInput)) {
      e.preventDefault();
      if (e.target === dateInput && !amending) {
        // The date's rows first, so Enter never finishes against a stale list.
        loadSession().then(() => { if (canFinish()) finish(); });
        return;
      }
      finish();
    }
  });

  updateAmendBar();
  showRows();
  loadAll().then(() => {
    if (disposed) return;
    if (accountId) balanceInput.focus();
    else accountSel.focus();
  });

  return {
    reload(p) {
      const id = parseId(p && p.account);
      if (id && id !== accountId) {
        accountSel.value = String(id);
        switchAccount(id).then(() => { accountSel.value = String(id); });
        return;
      }
      loadPast().then(() => loadSession());
    },
    dispose() {
      disposed = true;
      resize.disconnect();
      if (frame) cancelAnimationFrame(frame);
    },
  };
}

export default { title: "Reconcile", mount };

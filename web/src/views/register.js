// Register: the transactions of one account, newest first, with the
// account's running balance, or a search over every account; filters of
// the register query (text, dates, cleared state, kind, payee, category,
// amount, uncategorized, unreviewed payee, and the cash basis on accrual
// books); one page of rows at a time, paged with the server. New
// transactions are typed in the row above the table; a row is edited in
// place; the splits editor, the journal entry form, the transaction
// details and the transfer dialogs open as dialogs. Rows are selected for
// the bulk actions of the action bar (register-bulk.js); the selection is
// a set of ids that outlives paging and is dropped when the account or the
// filters change. The C column toggles the row's cleared mark. A change to
// a reconciled transaction first says which reconciliation it amends.
// Opened from a report line, it starts with the report's filters and shows
// a bar with the way back (Alt+Left) and how the list may differ.
// The register of Payments to deposit leads to its waiting payments.
// Routes: GET /transactions (filters, paging, running balance),
// /transactions/count, /transactions/ids (every matching id),
// /transactions/{id}/offset, /transactions/{id} (rows of a selection not on
// the page, transfer partners), /reconciliations/{id} (the statement date
// a warning names), /accounts, /names; POST /transactions, /names;
// PATCH /transactions/{id}, /splits/{id}/cleared;
// PUT /transactions/{id}/splits; DELETE /transactions/{id}; and those of
// register-bulk.js, transfers.js, journal.js and transaction-details.js.
//
// Keys in the table: arrows move (and page at the ends), PageUp/PageDown,
// Ctrl+PageUp/PageDown newer/older page, Ctrl+Home/End newest/oldest page,
// Enter details, F2 or E edit (an invoice's or bill's posting: its document), S splits, Delete delete (the selection when
// rows are selected), N or Insert new, J journal entry, R create a rule,
// C cleared mark, T transfer (link, or the linked other side), / search.
// Selecting: click one row, Shift+click a range, Ctrl+click toggles; Space
// toggles the cursor's row, Shift+Up/Down extend, Ctrl+A the page and
// again every matching row, Escape clears. On the selection: K categorize,
// P payee, A accept suggestions, V approve payees, X clear suggestions,
// Shift+C cleared, Shift+U not cleared.

import { el, setChildren, formatMoney, formatDate, moneyField, dateField } from "../fields.js";
import { api, KEYS, parseId } from "../backend.js";
import { picker, accountOptions, nameOptions } from "../components/picker.js";
import { confirmDialog } from "../components/dialog.js";
import { icon } from "../components/icons.js";
import { createRegisterTable } from "./register-table.js";
import { createNewTransactionRow, createRowEditor, amountLabels, FAILED } from "./register-entry.js";
import { openSplitsEditor } from "./register-splits.js";
import { openJournal } from "./journal.js";
import { openTransactionDetails } from "./transaction-details.js";
import { openTransferDialog, partnerAccountId } from "./transfers.js";
import { createBulkBar } from "./register-bulk.js";
import { createSelection, ownSplits, toggleTargets, reconciliationIds, reconciledWarning } from "./register-selection.js";
import {
  PAGE_SIZE, EMPTY_FILTERS, pageWindow, pageCount, pageOfOffset, perspective, categoryLabel, registerQuery,
  activeFilterCount,
} from "./register-model.js";

const ALL = "all";
const SEARCH_DELAY_MS = 250;
// The register shown last in this window, opened again when the view comes back.
let lastAccount = null;

// Shown for a page of 1000 when the rows of a selection are read in bulk.
const RESOLVE_PAGE = 1000;

const COLUMNS = {
  sel: { key: "sel", label: "", width: 34, className: "sel", noResize: true },
  date: { key: "date", label: "Date", width: 112 },
  ref: { key: "ref", label: "Ref", width: 64 },
  payee: { key: "payee", label: "Payee", width: 160 },
  account: { key: "account", label: "Account", width: 140 },
  category: { key: "category", label: "Category", width: 170 },
  memo: { key: "memo", label: "Description", flex: true },
  payment: { key: "payment", label: "Payment", width: 100, className: "num" },
  deposit: { key: "deposit", label: "Deposit", width: 100, className: "num" },
  balance: { key: "balance", label: "Balance", width: 116, className: "num" },
  cleared: { key: "cleared", label: "C", width: 40, className: "center", title: "Cleared (C) or reconciled (R)" },
};

function mount(root, app, params) {
  let accounts = [];
  let accountById = new Map();
  let names = [];
  let nameById = new Map();
  let accountId = null;       // the register's account; null: every account
  let filters = { ...EMPTY_FILTERS };
  let page = 0;
  let total = 0;
  let uncategorized = 0;
  let rows = [];
  let editor = null;          // the row editor while a row is edited
  let loadSeq = 0;
  let searchTimer = 0;
  let disposed = false;
  // The selection for bulk actions, the account and filters it was made
  // under, and the rows seen while it lasts (for rows not on the page).
  const selection = createSelection();
  let selectionScope = null;
  const known = new Map();
  const partners = new Map();  // transfer partner id → { date } once read

  const accrual = () => !!(app.settings && app.settings.bookkeeping === "accrual");
  const typeOf = (id) => (id === null || id === undefined ? "" : accountById.get(String(id))?.type || "");
  const uncatIds = () => new Set(accounts.filter((a) => a.system_role === "uncat_expense" || a.system_role === "uncat_income").map((a) => String(a.id)));

  // What the dialogs and editors share with the view.
  const ctx = {
    app,
    typeOf,
    accountName: (id) => accountById.get(String(id))?.name || "",
    nameOf: (id) => nameById.get(String(id))?.name || "",
    payee: (id) => nameById.get(String(id)) || null,
    accountOptions: (opts) => accountOptions(accounts, opts),
    payeeOptions: () => nameOptions(names),
    isUncategorized: (id) => uncatIds().has(String(id)),
    // A picked payee as an id: an existing one as it is, typed text created
    // by name (FAILED when the server refused), nothing as null.
    async ensurePayee(value) {
      if (value === null || value === undefined || value === "") return null;
      if (typeof value !== "object") return value;
      const text = String(value.text || "").trim();
      if (!text) return null;
      const existing = names.find((n) => n.name.toLowerCase() === text.toLowerCase());
      if (existing) return existing.id;
      const created = await api("POST", "/names", { name: text });
      if (!created || !created.id) return FAILED;
      names.push(created);
      nameById.set(String(created.id), created);
      newRow.refreshOptions();
      app.status(`Added payee “${created.name}”.`, "ok");
      return created.id;
    },
  };

  // --- header and toolbar ------------------------------------------------------
  const subtitle = el("span", { class: "view-subtitle", id: "register-subtitle" });
  const accountPicker = picker({
    name: "register-account", id: "register-account", label: "Register account", allowEmpty: false, options: [],
    onChange: (v) => chooseAccount(v === ALL ? null : v),
  });
  const search = el("input", {
    type: "search", class: "search-input", id: "register-search", placeholder: "Search descriptions",
    "aria-label": "Search descriptions",
    oninput: () => {
      clearTimeout(searchTimer);
      searchTimer = setTimeout(() => setFilter({ search: search.value }), SEARCH_DELAY_MS);
    },
    onkeydown: (e) => {
      if (e.key === "Enter" || e.key === "ArrowDown") {
        e.preventDefault();
        clearTimeout(searchTimer);
        setFilter({ search: search.value }).then(() => { table.selectIndex(0); table.focus(); });
      } else if (e.key === "Escape") {
        e.preventDefault();
        search.value = "";
        clearTimeout(searchTimer);
        setFilter({ search: "" });
        table.focus();
      }
    },
  });
  const filterToggle = el("button", {
    type: "button", class: "btn", id: "register-filters-toggle", "aria-expanded": "false", "aria-controls": "register-filters",
    onclick: () => showFilters(filterBar.hidden),
  }, "Filters");
  const button = (id, label, ic, title, onclick, cls = "") =>
    el("button", { type: "button", class: "btn " + cls, id, title, onclick }, ic ? icon(ic) : null, el("span", null, label));
  const newBtn = button("register-new", "New", "plus", "Type a new transaction (N)", () => newRow.focus());
  const journalBtn = button("register-journal", "Journal entry", null, "Record a journal entry (J)", () => journal());
  const detailsBtn = button("register-details", "Details", null, "Details and history of the selected transaction (Enter)", () => details());
  const editBtn = button("register-edit", "Edit", "edit", "Edit the selected transaction (F2)", () => edit());
  const splitsBtn = button("register-splits", "Splits", null, "Edit the splits of the selected transaction (S)", () => splits());
  const deleteBtn = button("register-delete", "Delete", "trash", "Delete the selected transaction (Delete)", () => remove());
  const ruleBtn = button("register-rule", "Create rule…", "rules", "Create a categorization rule from the selected transaction (R)", () => createRule());
  const transferBtn = button("register-transfer", "Transfer…", null, "Link the transaction with its other side, or see the linked one (T)", () => transfer());
  const reconcileBtn = button("register-reconcile", "Reconcile", null, "Reconcile this account with a statement", () => reconcile());
  // Payments to deposit's own register leads to the payments waiting there.
  const depositsBtn = button("register-deposits", "Deposit payments…", null, "Deposit the payments held here into a bank account",
    () => app.setView("deposits"), "primary");

  // --- filters -----------------------------------------------------------------
  const fromDate = dateField(el("input", { id: "filter-from", "aria-label": "From date" }));
  const toDate = dateField(el("input", { id: "filter-to", "aria-label": "To date" }));
  fromDate.el.addEventListener("change", () => setFilter({ from: fromDate.get() }));
  toDate.el.addEventListener("change", () => setFilter({ to: toDate.get() }));
  const clearedSel = el("select", { id: "filter-cleared", "aria-label": "Cleared", onchange: () => setFilter({ cleared: clearedSel.value }) },
    el("option", { value: "all" }, "Cleared or not"), el("option", { value: "yes" }, "Cleared"), el("option", { value: "no" }, "Not cleared"));
  const kindSel = el("select", { id: "filter-kind", "aria-label": "Kind", onchange: () => setFilter({ kind: kindSel.value }) },
    el("option", { value: "all" }, "Every kind"), el("option", { value: "expenses" }, "Expenses"), el("option", { value: "incomes" }, "Income"),
    el("option", { value: "transfers" }, "Transfers"), el("option", { value: "journals" }, "Journal entries"));
  const payeeFilter = picker({ name: "filter-payee", id: "filter-payee", placeholder: "Any payee", label: "Payee", options: [],
                               onChange: (v) => setFilter({ name: v }) });
  const categoryFilter = picker({ name: "filter-category", id: "filter-category", placeholder: "Any category", label: "Category", options: [],
                                  onChange: (v) => setFilter({ category: v }) });
  const amtMin = moneyField(el("input", { id: "filter-amt-min", placeholder: "Min", "aria-label": "Smallest amount" }), { allowNegative: false });
  const amtMax = moneyField(el("input", { id: "filter-amt-max", placeholder: "Max", "aria-label": "Largest amount" }), { allowNegative: false });
  for (const [f, key] of [[amtMin, "amtMin"], [amtMax, "amtMax"]]) {
    f.el.addEventListener("change", () => setFilter({ [key]: f.get() }));
    f.el.addEventListener("keydown", (e) => { if (e.key === "Enter") { e.preventDefault(); setFilter({ [key]: f.get() }); } });
  }
  const check = (id, label, key) => {
    const input = el("input", { type: "checkbox", id, onchange: () => setFilter({ [key]: input.checked }) });
    return { input, el: el("label", { class: "filter-check", for: id }, input, label) };
  };
  const uncatCheck = check("filter-uncategorized", "Uncategorized", "uncategorized");
  const unreviewedCheck = check("filter-unreviewed", "Payee not reviewed", "unreviewed");
  const basisSel = el("select", { id: "filter-basis", "aria-label": "Basis", onchange: () => setFilter({ basis: basisSel.value }) },
    el("option", { value: "" }, "Accrual basis"), el("option", { value: "cash" }, "Cash basis"));
  const basisField = el("div", { class: "filter-field" }, el("span", { class: "filter-caption" }, "Basis"), basisSel);
  const clearFilters = el("button", { type: "button", class: "btn", id: "filter-clear", onclick: () => resetFilters(true) }, "Clear filters");
  const filterField = (caption, ...controls) => el("div", { class: "filter-field" }, el("span", { class: "filter-caption" }, caption), ...controls);
  const filterBar = el("div", { class: "register-filters", id: "register-filters", hidden: true },
    filterField("Dates", fromDate.el, el("span", { class: "muted" }, "to"), toDate.el),
    filterField("Cleared", clearedSel),
    filterField("Kind", kindSel),
    filterField("Payee", payeeFilter.el),
    filterField("Category", categoryFilter.el),
    filterField("Amount", amtMin.el, el("span", { class: "muted" }, "to"), amtMax.el),
    el("div", { class: "filter-field checks" }, uncatCheck.el, unreviewedCheck.el),
    basisField,
    clearFilters);

  // Opened from another screen (a report line): the way back, what was
  // asked for, and how this list may differ from what was shown there.
  const backBar = el("div", { class: "register-back", id: "register-back-bar", hidden: true });
  let back = null;
  function setBack(b) {
    back = b && b.view ? b : null;
    backBar.hidden = !back;
    if (!back) return setChildren(backBar);
    setChildren(backBar,
      el("button", { type: "button", class: "btn", id: "register-back", title: "Return (Alt+Left)",
                     onclick: () => goBack() }, "← " + (back.label || "Back")),
      back.caption ? el("span", { class: "register-back-caption" }, back.caption) : null,
      back.note ? el("span", { class: "register-back-note", id: "register-back-note" }, back.note) : null);
  }
  function goBack() {
    if (back) app.setView(back.view, back.params);
  }
  root.addEventListener("keydown", (e) => {
    if (back && e.altKey && e.key === "ArrowLeft") {
      e.preventDefault();
      goBack();
    }
  });

  const header = el("header", { class: "view-head register-head" },
    backBar,
    el("div", { class: "register-title-row" },
      el("div", { class: "view-titles" }, el("h1", null, "Register"), subtitle),
      el("div", { class: "toolbar" }, depositsBtn, reconcileBtn, newBtn, journalBtn)),
    el("div", { class: "toolbar" },
      el("div", { class: "register-account" }, accountPicker.el),
      el("label", { class: "search" }, icon("search"), search),
      filterToggle,
      el("span", { class: "toolbar-spacer" }),
      detailsBtn, editBtn, splitsBtn, transferBtn, deleteBtn, ruleBtn),
    filterBar);

  const newHost = el("div", { class: "newtx-host" });
  const tableHost = el("div", { class: "register-table-host" });
  const pagerInfo = el("span", { class: "pager-info", id: "register-pager-info" });
  const pagerBtn = (id, label, title, step) => el("button", { type: "button", class: "btn", id, title, onclick: () => goPage(step) }, label);
  const newestBtn = pagerBtn("page-newest", "« Newest", "Newest page (Ctrl+Home)", -Infinity);
  const newerBtn = pagerBtn("page-newer", "‹ Newer", "Newer page (Ctrl+PageUp)", -1);
  const olderBtn = pagerBtn("page-older", "Older ›", "Older page (Ctrl+PageDown)", 1);
  const oldestBtn = pagerBtn("page-oldest", "Oldest »", "Oldest page (Ctrl+End)", Infinity);
  const pager = el("footer", { class: "register-pager" }, newestBtn, newerBtn, pagerInfo, olderBtn, oldestBtn);
  const bulkHost = el("div", { class: "bulk-host" });
  const body = el("div", { class: "view-body table-body register-body" }, newHost, tableHost, bulkHost, pager);
  setChildren(root, header, body);

  const newRow = createNewTransactionRow(newHost, ctx, {
    onSaved: async (id, acct) => {
      // Show the new transaction where it falls; a search of every account
      // keeps showing every account.
      await goToTransaction(id, { account: accountId ? acct : null, keepFilters: true, focus: false });
      newRow.focus();
    },
    onCancel: () => table.focus(),
  });

  const pageCheck = el("input", {
    type: "checkbox", class: "page-check", id: "register-select-page", tabindex: "-1",
    "aria-label": "Select every transaction of this page", title: "Select this page (Ctrl+A)",
    onclick: (e) => {
      e.stopPropagation();
      selection.togglePage(pageIds());
      selectionChanged();
      table.focus();
    },
  });
  const columnSet = { ...COLUMNS, sel: { ...COLUMNS.sel, label: pageCheck } };

  const table = createRegisterTable(tableHost, {
    columns: [],
    label: "Transactions",
    widthsKey: KEYS.regColumns,
    onSelect: (row) => {
      if (row) {
        const before = selection.size;
        selection.cursorMoved(row.id);
        if (before) selectionChanged();
      }
      updateButtons();
    },
    onRowClick: (row, e) => {
      const box = e.target.closest && e.target.closest("td.sel");
      if (box) selection.click(row.id, pageIds(), { shift: e.shiftKey, ctrl: true });
      else selection.click(row.id, pageIds(), { shift: e.shiftKey, ctrl: e.ctrlKey || e.metaKey });
      table.select(row.id, { focus: true });
      selectionChanged();
    },
    onActivate: (row) => details(row),
    onEdge: (step) => goPage(step, { select: step < 0 && Number.isFinite(step) ? "last" : "first", focus: true }),
    onKey: (e, row) => {
      if (e.altKey) return false;
      if ((e.ctrlKey || e.metaKey) && !e.shiftKey && (e.key === "a" || e.key === "A")) {
        selectAll();
        return true;
      }
      if (e.ctrlKey || e.metaKey) return false;
      if (e.shiftKey && (e.key === "ArrowDown" || e.key === "ArrowUp")) {
        extendBy(row, e.key === "ArrowDown" ? 1 : -1);
        return true;
      }
      if (e.shiftKey && e.key.length === 1) {
        switch (e.key.toLowerCase()) {
          case "c": bar.run("cleared"); return true;
          case "u": bar.run("not-cleared"); return true;
          default: break;
        }
      }
      switch (e.key) {
        case " ":
          if (row) {
            selection.toggle(row.id);
            selectionChanged();
          }
          return true;
        case "Escape":
          if (!selection.size) return false;
          clearSelection();
          return true;
        case "k": case "K": bar.run("categorize"); return true;
        case "p": case "P": bar.run("payee"); return true;
        case "a": case "A": bar.run("accept"); return true;
        case "v": case "V": bar.run("approve"); return true;
        case "x": case "X": bar.run("clear-suggestions"); return true;
        case "c": case "C": toggleCleared(row); return true;
        case "t": case "T": transfer(row); return true;
        case "F2": case "e": case "E": edit(row); return true;
        case "s": case "S": splits(row); return true;
        case "Delete": removeSelectedOr(row); return true;
        case "n": case "N": case "Insert": newRow.focus(); return true;
        case "j": case "J": journal(); return true;
        case "r": case "R": createRule(row); return true;
        case "/": search.focus(); return true;
        default: return false;
      }
    },
  });

  const bar = createBulkBar(bulkHost, ctx, {
    selection,
    accountId: () => accountId,
    resolveRows,
    warnReconciled: (list, action) => reconciledText(list, { rows: list.filter(isReconciled).length, action }),
    onSelectAll: () => selectEveryMatching(),
    onClear: () => { clearSelection(); table.focus(); },
    onDone: async (ok) => {
      if (ok) known.clear();
      await load({});
      selectionChanged();
      table.focus();
    },
  });

  // --- loading -------------------------------------------------------------------

  async function loadLists() {
    const [a, n] = await Promise.all([api("GET", "/accounts"), api("GET", "/names")]);
    if (a) {
      accounts = a;
      accountById = new Map(a.map((x) => [String(x.id), x]));
    }
    if (n) {
      names = n;
      nameById = new Map(n.map((x) => [String(x.id), x]));
    }
    accountPicker.setOptions([{ value: ALL, label: "All accounts" }, ...accountOptions(accounts)]);
    payeeFilter.setOptions(nameOptions(names));
    categoryFilter.setOptions(accountOptions(accounts));
    newRow.refreshOptions();
    return !!a;
  }

  // The account a register starts on: a bank or card account if there is one.
  function defaultAccount() {
    if (lastAccount !== null) return lastAccount === ALL ? null : accountById.has(String(lastAccount)) ? lastAccount : firstBank();
    return firstBank();
  }
  function firstBank() {
    const opts = accountOptions(accounts, { types: ["asset", "liability"] });
    const plain = opts.find((o) => !accountById.get(String(o.value))?.system_role);
    return plain ? plain.value : null;
  }

  function columnsFor() {
    const labels = amountLabels(accountId ? typeOf(accountId) : "asset");
    const keys = accountId
      ? ["sel", "date", "ref", "payee", "category", "memo", "payment", "deposit", "balance", "cleared"]
      : ["sel", "date", "ref", "payee", "account", "category", "memo", "payment", "deposit", "cleared"];
    return keys.map((k) => {
      if (k === "payment") return { ...columnSet[k], label: labels.out };
      if (k === "deposit") return { ...columnSet[k], label: labels.in };
      return columnSet[k];
    });
  }

  function query() {
    return registerQuery(accountId, filters, { accrual: accrual() });
  }

  // Loads the count and one page. `select`: an id, "first" or "last";
  // without it the selection stays on its id when that row is still shown.
  async function load({ select = null, focus = false } = {}) {
    const seq = ++loadSeq;
    const q = query();
    // Another account or other filters: the selection was of other rows.
    const scope = `${accountId}?${q}`;
    if (scope !== selectionScope) {
      selectionScope = scope;
      if (selection.size) clearSelection();
      known.clear();
    }
    const counted = await api("GET", `/transactions/count${q ? "?" + q : ""}`);
    if (seq !== loadSeq || disposed) return false;
    if (!counted) return false; // keep what is shown
    total = counted.total;
    uncategorized = counted.uncategorized;
    page = Math.max(0, Math.min(page, pageCount(total) - 1));
    const w = pageWindow(total, page, PAGE_SIZE);
    let list = [];
    if (w.limit > 0) {
      const paging = `offset=${w.offset}&limit=${w.limit}${accountId ? "&running=1" : ""}`;
      const r = await api("GET", `/transactions?${q ? q + "&" : ""}${paging}`);
      if (seq !== loadSeq || disposed) return false;
      if (!r) return false;
      list = r.slice().reverse(); // newest first
    }
    const samePage = rows.length && list.length && rows.some((r) => list.some((x) => x.id === r.id));
    rows = list;
    for (const r of rows) known.set(String(r.id), r);
    render();
    readPartners();
    // Another page starts at its top (or its bottom, when arriving from below).
    if (!samePage) table.el.scrollTop = select === "last" ? table.el.scrollHeight : 0;
    if (select === "first") table.selectIndex(0);
    else if (select === "last") table.selectIndex(rows.length - 1);
    else if (select !== null && select !== undefined) table.select(select);
    if (!table.selected() && rows.length) table.selectIndex(0);
    if (focus) table.focus();
    return true;
  }

  function payeeText(tx) {
    if (tx.name) return tx.name;
    const ids = [...new Set((tx.splits || []).filter((s) => s.name_id).map((s) => String(s.name_id)))];
    if (ids.length === 1) return ctx.nameOf(ids[0]);
    return ids.length > 1 ? "Several payees" : "";
  }

  function cells(tx) {
    const v = perspective(tx, accountId, typeOf);
    const suggested = !tx.reviewed_at && /^(rule|name|map):/.test(tx.reviewed_by || "");
    const uncat = v.category && ctx.isUncategorized(v.category.account_id);
    const cat = tx.transfer_id ? partnerCell(tx)
      : el("span", { class: "cat" + (uncat ? " uncat" : "") + (v.others.length > 1 ? " split" : "") }, categoryLabel(tx, v));
    const out = {
      sel: el("input", { type: "checkbox", class: "row-check", tabindex: "-1", checked: selection.has(tx.id),
                         "aria-label": "Select this transaction" }),
      date: formatDate(tx.date),
      ref: tx.reference || "",
      payee: el("span", { class: tx.name_id && !tx.name_reviewed ? "payee unreviewed" : "payee" }, payeeText(tx)),
      account: v.account ? v.account.account_name : "",
      category: suggested ? el("span", { class: "cat-cell" }, cat, el("span", { class: "pill", title: "Suggested, not reviewed" }, "Suggested")) : cat,
      memo: documentLink(tx) || tx.memo || "",
      payment: v.amount < 0 ? formatMoney(-v.amount) : "",
      deposit: v.amount >= 0 ? formatMoney(v.amount) : "",
      balance: tx.balance_cents !== undefined ? el("span", { class: tx.balance_cents < 0 ? "negative" : null }, formatMoney(tx.balance_cents)) : "",
      cleared: clearedCell(tx, v),
    };
    return table.columns().map((c) => out[c.key]);
  }

  // An invoice's or a bill's posting names its document, and opens it; a
  // bill payment opens the (first) bill it pays.
  function documentLink(tx) {
    if (tx.tx_type === "bill_payment") {
      return el("button", {
        type: "button", class: "link-btn doc-link", tabindex: "-1", title: "Open the bill it pays",
        onclick: (e) => { e.stopPropagation(); openPaidBill(tx); },
      }, tx.memo || "Bill payment");
    }
    const bill = tx.tx_type === "bill";
    if ((tx.tx_type !== "invoice" && !bill) || !tx.posted_document_id) return null;
    return el("button", {
      type: "button", class: "link-btn doc-link", tabindex: "-1", title: bill ? "Open the bill" : "Open the invoice",
      onclick: (e) => {
        e.stopPropagation();
        app.setView(bill ? "bills" : "invoices", bill ? { bill: tx.posted_document_id } : { invoice: tx.posted_document_id });
      },
    }, tx.memo || `${bill ? "Bill" : "Invoice"} ${tx.reference || ""}`.trim());
  }

  async function openPaidBill(tx) {
    const apps = await api("GET", `/bills/tx-applications?tx_id=${encodeURIComponent(tx.id)}`);
    if (!apps) return;
    if (!apps.length) return app.status("This payment no longer pays a bill.", "error");
    app.setView("bills", { bill: apps[0].bill_id });
  }

  // The C column: a button that toggles the mark (C cleared, R reconciled).
  function clearedCell(tx, v) {
    const title = v.cleared === "R" ? "Reconciled: click (or C) to take it out of its reconciliation"
      : v.cleared === "C" ? "Cleared: click (or C) to mark it not cleared" : "Not cleared: click (or C) to mark it cleared";
    return el("button", {
      type: "button", class: "cleared-toggle", tabindex: "-1", title, "aria-label": title,
      onclick: (e) => {
        e.stopPropagation();
        table.select(tx.id, { focus: true, scroll: false });
        toggleCleared(tx);
      },
    }, v.cleared ? el("span", { class: "cleared-mark " + (v.cleared === "R" ? "reconciled" : "cleared") }, v.cleared)
      : el("span", { class: "cleared-mark unmarked" }));
  }

  // A linked transfer's category: the other side's account and date, opened with a click.
  function partnerCell(tx) {
    const acct = partnerAccountId(tx);
    const seen = partners.get(String(tx.transfer_id));
    return el("button", {
      type: "button", class: "partner-link", tabindex: "-1", title: "Open the other side of this transfer (T)",
      onclick: (e) => {
        e.stopPropagation();
        openPartner(acct, tx.transfer_id);
      },
    }, el("span", { class: "partner-arrow", "aria-hidden": "true" }, "⇄"),
    el("span", { class: "partner-account" }, acct ? ctx.accountName(acct) || "Linked transfer" : "Linked transfer"),
    el("span", { class: "partner-date", dataset: { partner: String(tx.transfer_id) } }, seen ? formatDate(seen.date) : ""));
  }

  // The dates of the page's transfer partners, read once each.
  async function readPartners() {
    const wanted = [...new Set(rows.filter((r) => r.transfer_id && !partners.has(String(r.transfer_id))).map((r) => String(r.transfer_id)))];
    await Promise.all(wanted.map(async (id) => {
      const p = await api("GET", `/transactions/${encodeURIComponent(id)}`, undefined, { quiet: ["not found"] });
      if (!p || disposed) return;
      partners.set(id, { date: p.date, account: partnerAccountId(p) });
      for (const span of table.tbody.querySelectorAll(`.partner-date[data-partner="${CSS.escape(id)}"]`)) span.textContent = formatDate(p.date);
    }));
  }

  function emptyText() {
    if (activeFilterCount(filters)) return "No transactions match these filters.";
    return accountId ? "No transactions in this account yet. Type one in the row above." : "No transactions yet. Type one in the row above.";
  }

  function render() {
    if (editor) editor.dispose();
    editor = null;
    const cols = columnsFor();
    const keys = cols.map((c) => c.key + ":" + c.label).join();
    if (keys !== table.columns().map((c) => c.key + ":" + c.label).join()) table.setColumns(cols);
    table.setRows(rows, cells, (tx) => [tx.tx_type === "journal" ? "journal" : "", selection.has(tx.id) ? "checked" : ""].join(" ").trim(),
                  emptyText());
    const pages = pageCount(total);
    const first = total ? page * PAGE_SIZE + 1 : 0;
    const last = Math.min(total, (page + 1) * PAGE_SIZE);
    pagerInfo.textContent = total
      ? `${first.toLocaleString()}–${last.toLocaleString()} of ${total.toLocaleString()} · page ${page + 1} of ${pages}`
      : "No transactions";
    selectionChanged();
    newerBtn.disabled = newestBtn.disabled = page === 0;
    olderBtn.disabled = oldestBtn.disabled = page >= pages - 1;
    const acct = accountId ? accountById.get(String(accountId)) : null;
    const count = `${total.toLocaleString()} transaction${total === 1 ? "" : "s"}`;
    subtitle.textContent = (acct ? acct.name : "All accounts") + " · " + count +
      (uncategorized ? ` · ${uncategorized.toLocaleString()} uncategorized` : "");
    updateButtons();
  }

  function updateButtons() {
    const tx = table.selected();
    for (const b of [detailsBtn, editBtn, splitsBtn, transferBtn, deleteBtn, ruleBtn]) b.disabled = !tx;
    const t = accountId ? typeOf(accountId) : "";
    reconcileBtn.hidden = !(t === "asset" || t === "liability");
    depositsBtn.hidden = !(accountId && accountById.get(String(accountId))?.system_role === "undeposited");
    const n = activeFilterCount(filters);
    filterToggle.textContent = n ? `Filters (${n})` : "Filters";
    filterToggle.classList.toggle("active", n > 0);
    basisField.hidden = !accrual();
  }

  async function goPage(step, { select = "first", focus = false } = {}) {
    const pages = pageCount(total);
    let next = step === -Infinity ? 0 : step === Infinity ? pages - 1 : page + (Math.abs(step) === 2 ? Math.sign(step) : step);
    next = Math.max(0, Math.min(pages - 1, next));
    if (next === page) {
      // Already at the end: the arrows stop at the first or last row.
      if (select === "last") table.selectIndex(rows.length - 1);
      else if (step === -Infinity || step < 0) table.selectIndex(0);
      else table.selectIndex(rows.length - 1);
      return;
    }
    page = next;
    await load({ select, focus });
  }

  function chooseAccount(id) {
    accountId = id ? parseId(id) : null;
    lastAccount = accountId === null ? ALL : accountId;
    accountPicker.set(accountId === null ? ALL : accountId);
    newRow.setAccount(accountId, typeOf(accountId));
    page = 0;
    return load({ select: "first" });
  }

  function setFilter(change) {
    filters = { ...filters, ...change };
    page = 0;
    updateButtons();
    return load({ select: "first" });
  }

  function resetFilters(reload) {
    filters = { ...EMPTY_FILTERS, basis: filters.basis };
    search.value = "";
    fromDate.set(null);
    toDate.set(null);
    clearedSel.value = "all";
    kindSel.value = "all";
    payeeFilter.set(null);
    categoryFilter.set(null);
    amtMin.set(null);
    amtMax.set(null);
    uncatCheck.input.checked = false;
    unreviewedCheck.input.checked = false;
    updateButtons();
    if (reload) {
      page = 0;
      return load({ select: "first" });
    }
    return Promise.resolve(true);
  }

  function showFilters(open) {
    filterBar.hidden = !open;
    filterToggle.setAttribute("aria-expanded", String(open));
    if (open) fromDate.el.focus();
  }

  // Pages to the transaction and selects it. `account` switches the
  // register first (null: every account); filters are cleared unless kept.
  async function goToTransaction(id, { account, keepFilters = false, focus = true } = {}) {
    if (account !== undefined) {
      accountId = account ? parseId(account) : null;
      lastAccount = accountId === null ? ALL : accountId;
      accountPicker.set(accountId === null ? ALL : accountId);
      newRow.setAccount(accountId, typeOf(accountId));
    }
    if (!keepFilters) await resetFilters(false);
    const q = query();
    const [counted, off] = await Promise.all([
      api("GET", `/transactions/count${q ? "?" + q : ""}`),
      api("GET", `/transactions/${encodeURIComponent(id)}/offset${q ? "?" + q : ""}`),
    ]);
    if (counted && off) page = pageOfOffset(counted.total, off.offset, PAGE_SIZE);
    await load({ select: id, focus });
  }

  // --- selection -----------------------------------------------------------------

  const pageIds = () => rows.map((r) => r.id);

  function selectionChanged() {
    table.markChecked((id) => selection.has(id));
    const ids = pageIds();
    const some = ids.some((id) => selection.has(id));
    pageCheck.checked = selection.pageSelected(ids);
    pageCheck.indeterminate = some && !pageCheck.checked;
    // Every row of the page is selected and more match: offer them all.
    const more = pageCheck.checked && total > selection.size ? total : 0;
    bar.update({ canSelectAll: more });
  }

  function clearSelection() {
    selection.clear();
    selectionChanged();
  }

  // Shift+Up/Down: the cursor moves and both rows join the selection.
  function extendBy(row, step) {
    if (!row || !rows.length) return;
    const i = rows.findIndex((r) => String(r.id) === String(row.id));
    const j = Math.max(0, Math.min(rows.length - 1, i + step));
    selection.extendStep(row.id, rows[j].id);
    table.select(rows[j].id);
    selectionChanged();
  }

  // Ctrl+A: the page, then (pressed again) every row the filters find.
  function selectAll() {
    if (selection.selectAllStep(pageIds()) === "all" && total > selection.size) return selectEveryMatching();
    selectionChanged();
    return Promise.resolve(true);
  }

  async function selectEveryMatching() {
    const q = query();
    const scope = selectionScope;
    const ids = await api("GET", `/transactions/ids${q ? "?" + q : ""}`);
    if (!ids || disposed || scope !== selectionScope) return false;
    selection.setAll(ids);
    selectionChanged();
    app.status(`Selected all ${ids.length.toLocaleString("en-US")} transactions these filters find.`, "info");
    return true;
  }

  // The rows of `ids`: those seen already, the rest read with the filters
  // in pages of 1000 (one request per page) when many are missing, one by
  // one otherwise (a row that no longer matches). null when a read failed.
  async function resolveRows(ids) {
    const missing = () => ids.filter((id) => !known.has(String(id)));
    if (missing().length > 20) {
      const q = query();
      const want = new Set(missing().map(String));
      for (let offset = 0; want.size && offset < total; offset += RESOLVE_PAGE) {
        const r = await api("GET", `/transactions?${q ? q + "&" : ""}offset=${offset}&limit=${RESOLVE_PAGE}`);
        if (!r) return null;
        for (const tx of r) {
          known.set(String(tx.id), tx);
          want.delete(String(tx.id));
        }
      }
    }
    for (const id of missing()) {
      const tx = await api("GET", `/transactions/${encodeURIComponent(id)}`);
      if (!tx) return null;
      known.set(String(id), tx);
    }
    return ids.map((id) => known.get(String(id)));
  }

  // --- reconciled transactions ---------------------------------------------------

  const isReconciled = (tx) => (tx.splits || []).some((s) => s.reconciliation_id);

  // The warning for changing these rows, or "" when none is reconciled.
  // `only`: the splits that change (the C toggle), else all of them.
  async function reconciledText(list, { rows: count = 0, action = "change", only = null } = {}) {
    const recIds = only ? [...new Set(only.filter((s) => s.reconciliation_id).map((s) => s.reconciliation_id))] : reconciliationIds(list);
    if (!recIds.length) return "";
    const recs = await Promise.all(recIds.map(async (id) => {
      const r = await api("GET", `/reconciliations/${encodeURIComponent(id)}`, undefined, { quiet: ["not found"] });
      return { date: r && r.statement_date ? formatDate(r.statement_date) : "", account: r && r.account_id ? ctx.accountName(r.account_id) : "" };
    }));
    return reconciledWarning(recs, { rows: count, action });
  }

  // Asks before a reconciled transaction changes; true to go on.
  async function confirmReconciled(tx, action = "change", only = null) {
    const text = await reconciledText([tx], { action, only });
    if (!text) return true;
    const ok = await confirmDialog({
      title: "Reconciled transaction",
      message: text,
      confirmLabel: action === "edit" ? "Edit" : "Change",
    });
    if (!ok) table.focus();
    return ok;
  }

  // --- actions -------------------------------------------------------------------

  const selectedTx = (row) => row || table.selected();

  // C: the row's cleared mark on the register's account (the money split
  // when every account is shown).
  async function toggleCleared(row) {
    const tx = selectedTx(row);
    if (!tx) return false;
    const targets = toggleTargets(ownSplits(tx, accountId, typeOf));
    if (!targets.length) {
      app.status("This transaction has no split to mark cleared here.", "error");
      return false;
    }
    const stamped = targets.some((s) => s.reconciliation_id);
    if (stamped && !(await confirmReconciled(tx, "toggle", targets))) return false;
    for (const s of targets) {
      if (!(await api("PATCH", `/splits/${s.id}/cleared`))) {
        await load({});
        return false;
      }
    }
    await load({});
    table.focus();
    app.status(stamped ? "Taken out of its reconciliation; it stays cleared."
      : targets[0].cleared ? "Marked not cleared." : "Marked cleared.", "ok");
    return true;
  }

  // T: a linked row shows its other side; any other row looks for one.
  function transfer(row) {
    const tx = selectedTx(row);
    if (!tx) return;
    openTransferDialog(tx, ctx, {
      confirmChange: (t, action) => confirmReconciled(t, action === "edit" ? "edit" : "change"),
      onChanged: async (id) => {
        partners.clear();
        known.clear();
        await load({ select: id, focus: true });
      },
      onOpenPartner: (acct, id) => openPartner(acct, id),
    });
  }

  // The other side of a transfer, in its own account's register.
  function openPartner(acct, id) {
    app.setView("register", { account: acct || null, transaction: id });
  }

  function reconcile() {
    if (!accountId) return;
    app.setView("reconcile", { account: accountId });
  }

  // Delete: the selected rows when some other than the cursor's are
  // selected, else the cursor's row.
  function removeSelectedOr(row) {
    const cur = selectedTx(row);
    const onlyCursor = selection.size === 1 && cur && selection.has(cur.id);
    if (selection.size && !onlyCursor) return bar.run("delete");
    return remove(row);
  }

  function details(row) {
    const tx = selectedTx(row);
    if (!tx) return;
    openTransactionDetails(tx.id, ctx, {
      onEdit: (t) => edit(rows.find((r) => String(r.id) === String(t.id)) || t),
      onSplits: (t) => splits(rows.find((r) => String(r.id) === String(t.id)) || t),
      onDelete: (t) => remove(t),
      onCreateRule: (t) => createRule(t),
      onTransfer: (t) => transfer(rows.find((r) => String(r.id) === String(t.id)) || t),
      onOpenPartner: (acct, id) => openPartner(acct, id),
      onChanged: (id) => load({ select: id }),
    });
  }

  async function edit(row) {
    const tx = selectedTx(row);
    if (!tx) return;
    if (tx.tx_type === "journal") return journal(tx);
    // An invoice's posting is changed on its invoice: F2 or E opens it there,
    // once this key press is over (the invoice's view has keys of its own).
    if (tx.tx_type === "invoice" && tx.posted_document_id) {
      const invoice = tx.posted_document_id;
      return setTimeout(() => app.setView("invoices", { invoice }));
    }
    if (tx.tx_type === "bill" && tx.posted_document_id) {
      const bill = tx.posted_document_id;
      return setTimeout(() => app.setView("bills", { bill }));
    }
    if (editor) {
      app.status("Save or cancel the transaction being edited first.", "error");
      editor.focus();
      return;
    }
    if (!(await confirmReconciled(tx, "edit"))) return;
    if (editor) return;
    const inPage = rows.find((r) => String(r.id) === String(tx.id));
    if (!inPage) return;
    table.select(inPage.id);
    editor = createRowEditor(inPage, ctx, {
      accountId,
      columns: table.columns(),
      onSplits: (t) => splits(t),
      onDone: (savedId) => {
        editor = null;
        if (savedId) goToTransaction(savedId, { keepFilters: true });
        else {
          table.rerender();
          table.select(inPage.id);
          table.focus();
        }
      },
    });
    table.replaceRow(inPage.id, editor.rows);
    editor.focus();
  }

  async function splits(row) {
    const tx = selectedTx(row);
    if (!tx) return;
    if (tx.tx_type === "journal") return journal(tx);
    if (!(await confirmReconciled(tx, "edit"))) return;
    openSplitsEditor(tx, ctx, {
      accountId,
      onSaved: (id) => goToTransaction(id, { keepFilters: true }),
    });
  }

  async function journal(tx) {
    if (tx && !(await confirmReconciled(tx, "edit"))) return;
    openJournal(ctx, {
      tx: tx || null,
      accountId: tx ? null : accountId,
      onSaved: async (id) => {
        await loadLists();
        await goToTransaction(id, { keepFilters: true });
      },
      onDeleted: () => load({ select: "first" }),
    });
  }

  async function remove(row) {
    const tx = selectedTx(row);
    if (!tx) return;
    const v = perspective(tx, accountId, typeOf);
    const what = [formatDate(tx.date), payeeText(tx) || tx.memo, formatMoney(v.amount)].filter(Boolean).join(" · ");
    const warning = await reconciledText([tx], { action: "delete" });
    const ok = await confirmDialog({
      title: "Delete transaction",
      message: `Delete this transaction (${what})? Activity can undo it.`,
      details: warning ? el("p", { class: "dialog-message reconciled-warning" }, warning) : null,
      confirmLabel: "Delete", danger: true,
    });
    if (!ok) return table.focus();
    const index = rows.findIndex((r) => String(r.id) === String(tx.id));
    if (!(await api("DELETE", `/transactions/${tx.id}`))) return table.focus();
    app.status("Transaction deleted.", "ok");
    if (selection.has(tx.id)) clearSelection();
    await load({});
    table.selectIndex(Math.max(0, Math.min(index, rows.length - 1)));
    table.focus();
  }

  function createRule(row) {
    const tx = selectedTx(row);
    if (!tx) return;
    app.setView("rules", { fromTransaction: tx.id });
  }

  // --- start ---------------------------------------------------------------------

  // Filters asked for by another screen: { from, to, category, basis }; the
  // other filters are cleared and the filter bar is shown.
  async function applyFilters(f) {
    await resetFilters(false);
    filters = {
      ...filters, from: f.from || null, to: f.to || null, category: f.category || null,
      basis: accrual() && f.basis === "cash" ? "cash" : "",
    };
    fromDate.set(filters.from);
    toDate.set(filters.to);
    categoryFilter.set(filters.category);
    basisSel.value = filters.basis;
    filterBar.hidden = false;
    filterToggle.setAttribute("aria-expanded", "true");
    updateButtons();
  }

  async function open(p) {
    setBack(p && p.back);
    if (p && p.filters) {
      await applyFilters(p.filters);
      const account = p.account !== undefined && p.account !== null ? parseId(p.account) : null;
      await chooseAccount(account !== null && accountById.has(String(account)) ? account : null);
      table.focus();
      return true;
    }
    const wantedAccount = p && p.account !== undefined && p.account !== null ? parseId(p.account) : undefined;
    const wantedTx = p && p.transaction !== undefined && p.transaction !== null ? parseId(p.transaction) : null;
    if (wantedTx) {
      const account = wantedAccount && accountById.has(String(wantedAccount)) ? wantedAccount : null;
      return goToTransaction(wantedTx, { account }).then(() => true);
    }
    if (wantedAccount !== undefined) {
      return chooseAccount(accountById.has(String(wantedAccount)) ? wantedAccount : null).then(() => {
        table.focus();
        return true;
      });
    }
    return false;
  }

  (async () => {
    await loadLists();
    if (disposed) return;
    if (!(await open(params))) {
      await chooseAccount(defaultAccount());
      table.focus();
    }
  })();

  return {
    async reload(p) {
      await loadLists();
      if (!(await open(p))) await load({});
    },
    dispose() {
      disposed = true;
      clearTimeout(searchTimer);
      accountPicker.dispose();
      payeeFilter.dispose();
      categoryFilter.dispose();
      newRow.dispose();
    },
  };
}

export default { title: "Register", mount };

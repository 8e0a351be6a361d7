// Payments to deposit: the customer payments held for a later bank deposit
// (date, payer, description, reference, amount), each ticked to go into the
// next deposit, with the running total of those ticked. The ticked payments
// are deposited into a bank account as one new entry, or matched to a bank
// transaction already in the books of exactly their total (deposit-dialogs.js).
// Opened from Invoices and from the register of Payments to deposit.
// Routes: GET /deposits/waiting; those of deposit-dialogs.js.
//
// Keys in the list: arrows move, Space ticks the row, A ticks every row
// shown (again: none), D deposits, M matches, Enter opens the payment in the
// register, / finds.

import { el, setChildren, formatMoney, formatDate } from "../fields.js";
import { api } from "../backend.js";
import { createDataTable } from "../datatable.js";
import { findBox, toolButton } from "../components/toolbar.js";
import { openDepositDialog, openMatchToTransaction } from "./deposit-dialogs.js";
import { plural, chosenPayments } from "./deposit-model.js";

const matches = (p, q) => {
  const words = q.toLowerCase().split(/\s+/).filter(Boolean);
  const text = [p.name, p.memo, p.reference, formatDate(p.date), formatMoney(p.amount_cents)].join("\n").toLowerCase();
  return words.every((w) => text.includes(w));
};

// The bank account of the last deposit made here, offered first next time.
let lastAccount = null;

function mount(root, app) {
  let payments = [];
  const chosen = new Set();
  let query = "";

  const count = el("span", { class: "view-subtitle", id: "deposits-count" });
  const { input: search, box: searchBox } = findBox("Find a payment", () => applyFilter(), () => table);
  const depositBtn = toolButton("deposits-make", "Deposit…", "plus", "Deposit the ticked payments into a bank account (D)", () => deposit());
  depositBtn.classList.add("primary");
  const matchBtn = toolButton("deposits-match", "Match to bank transaction…", "review",
    "Match the ticked payments to a bank deposit already in the books (M)", () => match());
  const allBtn = el("button", { type: "button", class: "btn", id: "deposits-all", title: "Tick every payment shown (A)",
                                onclick: () => tickAll() }, "Tick all");
  const header = el("header", { class: "view-head" },
    el("div", { class: "view-titles" }, el("h1", null, "Payments to deposit"), count),
    el("div", { class: "toolbar" }, depositBtn, matchBtn, el("span", { class: "toolbar-sep" }), allBtn,
      el("span", { class: "toolbar-spacer" }), searchBox));

  const totalLine = el("div", { class: "dep-total", id: "deposits-total", role: "status" });
  const hint = el("p", { class: "dep-hint" },
    "Payments recorded with “Hold for a later deposit” wait here until they are deposited. ",
    "Tick the ones you took to the bank together.");
  const tableHost = el("div", { class: "dep-table-host" });
  const body = el("div", { class: "view-body table-body deposits-body" }, hint, tableHost, totalLine);
  setChildren(root, header, body);

  const tick = (p) => el("input", {
    type: "checkbox", class: "dep-tick", checked: chosen.has(p.tx_id), tabindex: "-1",
    "aria-label": `Deposit ${p.name || p.memo} ${formatMoney(p.amount_cents)}`,
    onclick: (e) => { e.stopPropagation(); toggle(p, e.target.checked); },
  });
  const table = createDataTable(tableHost, {
    label: "Payments to deposit",
    rowKey: (p) => p.tx_id,
    emptyText: "No payments are waiting. Record a payment on an invoice with “Hold for a later deposit” to gather it here.",
    sort: { key: "date", dir: 1 },
    columns: [
      { key: "tick", label: "", width: 40, sortable: false, className: "dep-check", render: tick },
      { key: "date", label: "Date", width: 112, value: (p) => p.date * 1e9 + p.tx_id, render: (p) => formatDate(p.date) },
      { key: "name", label: "Received from", width: 200 },
      { key: "memo", label: "Description", flex: true },
      { key: "reference", label: "Reference", width: 110 },
      { key: "amount_cents", label: "Amount", width: 120, align: "right", render: (p) => formatMoney(p.amount_cents) },
    ],
    onSelect: () => {},
    onActivate: (p) => openPayment(p),
    onKey: (e, p) => {
      if (e.ctrlKey || e.metaKey || e.altKey) return false;
      if (e.key === " ") return p && toggle(p, !chosen.has(p.tx_id)), true;
      if (e.key === "a" || e.key === "A") return tickAll(), true;
      if (e.key === "d" || e.key === "D") return deposit(), true;
      if (e.key === "m" || e.key === "M") return match(), true;
      if (e.key === "/") return search.focus(), true;
      return false;
    },
  });

  const shown = () => payments.filter((p) => !query || matches(p, query));

  function toggle(p, on) {
    if (on) chosen.add(p.tx_id);
    else chosen.delete(p.tx_id);
    const tr = table.rowElement(p.tx_id);
    if (tr) {
      tr.classList.toggle("chosen", on);
      const box = tr.querySelector(".dep-tick");
      if (box) box.checked = on;
    }
    showTotals();
  }

  // Ticks every payment shown; when they all are, unticks them.
  function tickAll() {
    const list = shown();
    const all = list.length && list.every((p) => chosen.has(p.tx_id));
    for (const p of list) {
      if (all) chosen.delete(p.tx_id);
      else chosen.add(p.tx_id);
    }
    render();
  }

  function applyFilter() {
    query = search.value.trim();
    table.setFilter(query ? (p) => matches(p, query) : null);
    markChosen();
  }

  function markChosen() {
    for (const p of payments) table.rowElement(p.tx_id)?.classList.toggle("chosen", chosen.has(p.tx_id));
  }

  function render() {
    table.setRows(payments);
    markChosen();
    showTotals();
  }

  function showTotals() {
    const waiting = payments.reduce((s, p) => s + p.amount_cents, 0);
    count.textContent = payments.length ? `${plural(payments.length, "payment")} waiting · ${formatMoney(waiting)}` : "Nothing waiting";
    const { list, total } = chosenPayments(payments, chosen);
    setChildren(totalLine, list.length
      ? [el("span", null, `${plural(list.length, "payment")} ticked`), el("strong", { class: "dep-total-amount" }, formatMoney(total))]
      : el("span", { class: "muted" }, payments.length ? "Tick the payments that go into one deposit." : ""));
    depositBtn.disabled = matchBtn.disabled = !list.length;
    allBtn.disabled = !payments.length;
    allBtn.textContent = payments.length && shown().every((p) => chosen.has(p.tx_id)) ? "Untick all" : "Tick all";
  }

  async function load() {
    const list = await api("GET", "/deposits/waiting");
    if (!list) return false; // keep what is shown
    payments = list;
    // A payment deposited elsewhere meanwhile is no longer ticked.
    for (const id of [...chosen]) if (!list.some((p) => p.tx_id === id)) chosen.delete(id);
    render();
    const first = table.el.querySelector("tbody tr[data-key]");
    if (!table.selected() && first) table.select(Number(first.dataset.key));
    return true;
  }

  function picked() {
    const { list, total } = chosenPayments(payments, chosen);
    if (!list.length) app.status("Tick the payments that go into the deposit first.", "error");
    return list.length ? { list, total } : null;
  }

  async function deposit() {
    const p = picked();
    if (!p) return;
    const r = await openDepositDialog(app, p.list, { lastAccount });
    if (r) {
      lastAccount = r.account_id;
      for (const x of p.list) chosen.delete(x.tx_id);
      app.status(`Deposited ${formatMoney(r.amount_cents)} (${plural(p.list.length, "payment")}) into ${r.account}.`, "ok");
      await load();
    }
    table.focus();
  }

  async function match() {
    const p = picked();
    if (!p) return;
    const r = await openMatchToTransaction(app, p.list);
    if (r) {
      for (const x of p.list) chosen.delete(x.tx_id);
      app.status(`Matched ${plural(p.list.length, "payment")} to the bank deposit of ${formatMoney(r.amount_cents)}.`, "ok");
      app.refreshReviewCount?.();
      await load();
    }
    table.focus();
  }

  function openPayment(p) {
    if (p) app.setView("register", { transaction: p.tx_id });
  }

  showTotals();
  load().then(() => table.focus());

  return { reload: () => load() };
}

export default { title: "Payments to deposit", mount };

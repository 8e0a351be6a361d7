// Invoices: every invoice of the books, newest first (number, customer,
// dates, total, balance due, status), filtered by status (All, Draft, Open,
// Partially paid, Paid, Overdue, Void), customer and typed words, and drawn
// only where in view so that tens of thousands of rows stay smooth. An
// invoice opens in its view (invoice-detail.js: lines, totals, payments,
// the link to its posting) and is written in the editor
// (invoice-editor.js). The toolbar leads to the payments waiting to be
// deposited, with their count. Routes: GET /invoices, /names, /accounts,
// /products, /tax-rates, /deposits/waiting; those of the editor and the view.
//
// params: { invoice: id } shows that invoice; { edit: id } opens it in the
// editor; { new: true } a new one.
//
// Keys in the list: N or Insert new, Enter open, E or F2 edit, Delete
// delete a draft, / search, arrows move.

import { el, setChildren, formatMoney, formatDate, today } from "../fields.js";
import { api, parseId } from "../backend.js";
import { findBox, toolButton } from "../components/toolbar.js";
import { picker } from "../components/picker.js";
import { createWindowedTable } from "./invoice-table.js";
import { FILTERS, shownStatus, filterInvoices, customerOptions } from "./invoice-model.js";
import { openInvoiceEditor } from "./invoice-editor.js";
import { showInvoice, deleteInvoice, statusPill } from "./invoice-detail.js";

const plural = (n, one, many) => `${n.toLocaleString("en-US")} ${n === 1 ? one : many}`;

function mount(root, app, params) {
  let invoices = [];
  let filter = "all";
  let customer = null;
  let loaded = false;
  let page = null;       // the editor or the invoice view while one is open
  let seq = 0;
  // What the editor and the view read: payees, accounts, products, rates.
  const lookups = { names: [], accounts: [], products: [], rates: [] };

  const count = el("span", { class: "view-subtitle", id: "inv-count" });
  const { input: search, box: searchBox } = findBox("Find an invoice", () => applyFilter(), () => table);
  const newBtn = toolButton("inv-new", "New invoice", "plus", "New invoice (N)", () => openEditor(null));
  newBtn.classList.add("primary");
  const openBtn = toolButton("inv-open", "Open", "invoices", "Open the selected invoice (Enter)", () => open());
  const editBtn = toolButton("inv-edit", "Edit", "edit", "Edit the selected invoice (E)", () => edit());
  // The payments held for a later bank deposit, with how many wait.
  const waitingCount = el("span", { class: "btn-count", id: "inv-deposits-count" });
  const depositsBtn = toolButton("inv-deposits", "Payments to deposit", "folder", "Held payments waiting to be deposited",
    () => app.setView("deposits"));
  depositsBtn.append(waitingCount);
  const chips = FILTERS.map((f) => el("button", {
    type: "button", class: "inv-filter" + (f.key === filter ? " active" : ""), dataset: { filter: f.key },
    "aria-pressed": f.key === filter ? "true" : "false",
    onclick: () => setFilter(f.key),
  }, f.label));
  const customerPick = picker({
    name: "customer-filter", placeholder: "All customers", label: "Customer", allowEmpty: true,
    onChange: (v) => { customer = v; applyFilter(); },
  });
  customerPick.el.classList.add("inv-customer-filter");

  const header = el("header", { class: "view-head" },
    el("div", { class: "view-titles" }, el("h1", null, "Invoices"), count,
      el("div", { class: "inv-filters", role: "group", "aria-label": "Status" }, chips)),
    el("div", { class: "toolbar" }, newBtn, openBtn, editBtn, el("span", { class: "toolbar-sep" }), depositsBtn,
      el("span", { class: "toolbar-spacer" }), customerPick.el, searchBox));
  const body = el("div", { class: "view-body table-body inv-list-body" });
  const listPage = el("div", { class: "inv-list-page" }, header, body);
  const pageHost = el("div", { class: "inv-page", hidden: true });
  setChildren(root, listPage, pageHost);

  const day = today();
  const table = createWindowedTable(body, {
    label: "Invoices",
    widthsKey: "kesta-invoice-columns",
    sort: { key: "issue_date", dir: -1 },
    columns: [
      { key: "number", label: "Number", width: 110, firstDir: 1, render: (i) => el("span", { class: "inv-number" }, i.number) },
      { key: "customer_name", label: "Customer", flex: true },
      { key: "issue_date", label: "Date", width: 104, firstDir: -1, render: (i) => formatDate(i.issue_date) },
      { key: "due_date", label: "Due", width: 104, firstDir: -1, render: (i) => formatDate(i.due_date) },
      { key: "total_cents", label: "Total", width: 120, align: "right", firstDir: -1, render: (i) => formatMoney(i.total_cents) },
      {
        key: "remaining_cents", label: "Balance due", width: 120, align: "right", firstDir: -1,
        value: (i) => (i.status === "sent" ? i.remaining_cents : 0),
        render: (i) => (i.status === "sent" ? formatMoney(i.remaining_cents) : ""),
      },
      { key: "status", label: "Status", width: 130, value: (i) => shownStatus(i, day), render: (i) => statusPill(i, day) },
    ],
    onSelect: () => updateButtons(),
    onActivate: (i) => open(i),
    onKey: (e, i) => {
      if (e.ctrlKey || e.metaKey || e.altKey) return false;
      if (e.key === "n" || e.key === "N" || e.key === "Insert") return openEditor(null), true;
      if (e.key === "e" || e.key === "E" || e.key === "F2") return edit(i), true;
      if (e.key === "Delete") return removeDraft(i), true;
      if (e.key === "/") return search.focus(), true;
      return false;
    },
  });

  function updateButtons() {
    const i = table.selected();
    openBtn.disabled = !i;
    editBtn.disabled = !i || i.status === "void";
  }

  function setFilter(key) {
    filter = key;
    for (const c of chips) {
      const on = c.dataset.filter === key;
      c.classList.toggle("active", on);
      c.setAttribute("aria-pressed", on ? "true" : "false");
    }
    applyFilter();
  }

  function applyFilter() {
    const rows = filterInvoices(invoices, { status: filter, customer, text: search.value }, day);
    const narrowed = filter !== "all" || customer !== null || search.value.trim();
    table.setRows(rows, narrowed ? "No invoice matches." : "No invoices yet. Press N to write one.");
    const due = rows.reduce((s, i) => s + (i.status === "sent" && i.remaining_cents > 0 ? i.remaining_cents : 0), 0);
    count.textContent = plural(rows.length, "invoice", "invoices") + (due ? ` · ${formatMoney(due)} due` : "");
    if (!table.selected() && rows.length) table.select(table.first().id, { scroll: false });
    updateButtons();
  }

  async function loadLookups() {
    const [names, accounts, products, rates] = await Promise.all([
      api("GET", "/names"), api("GET", "/accounts"), api("GET", "/products?archived=all"), api("GET", "/tax-rates?archived=all"),
    ]);
    if (names) lookups.names = names;
    if (accounts) lookups.accounts = accounts;
    if (products) lookups.products = products;
    if (rates) lookups.rates = rates;
    customerPick.setOptions(customerOptions(lookups.names));
  }

  async function loadWaiting() {
    const waiting = await api("GET", "/deposits/waiting");
    if (waiting) waitingCount.textContent = waiting.length ? waiting.length.toLocaleString("en-US") : "";
  }

  async function loadList(selectId) {
    const mine = ++seq;
    loadWaiting();
    const list = await api("GET", "/invoices");
    if (mine !== seq) return;
    if (!list) return; // keep what is shown
    invoices = list;
    loaded = true;
    applyFilter();
    if (selectId) table.select(selectId);
  }

  // The list comes back with the given invoice selected.
  function backToList(selectId) {
    if (page && page.dispose) page.dispose();
    page = null;
    setChildren(pageHost);
    pageHost.hidden = true;
    listPage.hidden = false;
    loadList(selectId).then(() => table.focus());
  }

  function showPage(make) {
    if (page && page.dispose) page.dispose();
    listPage.hidden = true;
    pageHost.hidden = false;
    setChildren(pageHost);
    page = make(pageHost);
  }

  const ctx = {
    app,
    lookups,
    loadLookups,
    arAccountId: () => lookups.accounts.find((a) => a.system_role === "ar")?.id || null,
    back: (id) => backToList(id),
    show: (id) => open({ id }),
    edit: (inv) => openEditor(inv),
  };

  async function open(row) {
    const i = row || table.selected();
    if (!i) return;
    const inv = await api("GET", `/invoices/${i.id}`);
    if (!inv) return;
    showPage((host) => showInvoice(host, ctx, inv));
  }

  async function openEditor(row) {
    await loadLookups();
    let inv = null;
    if (row) {
      inv = row.lines ? row : await api("GET", `/invoices/${row.id}`);
      if (!inv) return;
      if (inv.status === "void") {
        app.status("voided invoice cannot be edited", "error");
        return;
      }
    }
    showPage((host) => openInvoiceEditor(host, ctx, inv));
  }

  function edit(row) {
    const i = row || table.selected();
    if (i) openEditor(i);
  }

  async function removeDraft(row) {
    const i = row || table.selected();
    if (!i) return;
    if (await deleteInvoice(ctx, i)) loadList();
  }

  async function start(p) {
    // Choosing Invoices again while editing keeps what is being typed.
    if (!p && page && page.dirty && page.dirty()) return;
    const id = p ? parseId(p.invoice ?? p.edit) : null;
    await loadLookups();
    if (p && p.new) return openEditor(null);
    if (p && id !== null && p.edit !== undefined) return openEditor({ id });
    if (id !== null) return open({ id });
    if (!listPage.hidden && loaded) return loadList(table.selected()?.id);
    backToList(table.selected()?.id);
  }

  updateButtons();
  start(params);

  return {
    reload: (p) => start(p),
    dispose: () => { if (page && page.dispose) page.dispose(); },
  };
}

export default { title: "Invoices", mount };

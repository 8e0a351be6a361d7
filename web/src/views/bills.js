// Bills: every bill of the books, newest first (ref, vendor, dates, total,
// what is still owed, status with overdue marked), filtered by status (All,
// Draft, Open, Partially paid, Paid, Overdue, Void), vendor and typed words,
// with what the bills shown still owe (and how much of it is overdue) in the
// title. A bill opens in its view (bill-detail.js) and is written in the
// editor (bill-editor.js); several bills are paid at once from one account
// (bill-payments.js). The table is the invoices' windowed one.
// Routes: GET /bills, /bills/{id}, /names, /accounts; those of the editor,
// the view and the payment dialogs.
//
// params: { bill: id } shows that bill; { edit: id } opens it in the
// editor; { new: true } a new one.
//
// Keys in the list: N or Insert new, Enter open, E or F2 edit, P pay bills,
// Delete delete a draft, / search, arrows move.

import { el, setChildren, formatMoney, formatDate, today } from "../fields.js";
import { api, parseId } from "../backend.js";
import { findBox, toolButton } from "../components/toolbar.js";
import { picker } from "../components/picker.js";
import { createWindowedTable } from "./invoice-table.js";
import { FILTERS, shownStatus, isOverdue, filterBills, owedTotals, vendorOptions, payableBills } from "./bill-model.js";
import { openBillEditor } from "./bill-editor.js";
import { showBill, deleteBill, billStatusPill } from "./bill-detail.js";
import { openPayManyDialog } from "./bill-payments.js";

const plural = (n, one, many) => `${n.toLocaleString("en-US")} ${n === 1 ? one : many}`;

function mount(root, app, params) {
  let bills = [];
  let filter = "all";
  let vendor = null;
  let loaded = false;
  let page = null;       // the editor or the bill view while one is open
  let seq = 0;
  const lookups = { names: [], accounts: [] };

  const count = el("span", { class: "view-subtitle", id: "bill-count" });
  const { input: search, box: searchBox } = findBox("Find a bill", () => applyFilter(), () => table);
  const newBtn = toolButton("bill-new", "New bill", "plus", "New bill (N)", () => openEditor(null));
  newBtn.classList.add("primary");
  const openBtn = toolButton("bill-open", "Open", "bills", "Open the selected bill (Enter)", () => open());
  const editBtn = toolButton("bill-edit", "Edit", "edit", "Edit the selected bill (E)", () => edit());
  const payBtn = toolButton("bill-pay-many", "Pay bills…", "bills", "Pay several bills from one account (P)", () => payMany());
  const chips = FILTERS.map((f) => el("button", {
    type: "button", class: "inv-filter" + (f.key === filter ? " active" : ""), dataset: { filter: f.key },
    "aria-pressed": f.key === filter ? "true" : "false",
    onclick: () => setFilter(f.key),
  }, f.label));
  const vendorPick = picker({
    name: "vendor-filter", placeholder: "All vendors", label: "Vendor", allowEmpty: true,
    onChange: (v) => { vendor = v; applyFilter(); },
  });
  vendorPick.el.classList.add("inv-customer-filter");

  const header = el("header", { class: "view-head" },
    el("div", { class: "view-titles" }, el("h1", null, "Bills"), count,
      el("div", { class: "inv-filters", role: "group", "aria-label": "Status" }, chips)),
    el("div", { class: "toolbar" }, newBtn, openBtn, editBtn, payBtn,
      el("span", { class: "toolbar-spacer" }), vendorPick.el, searchBox));
  const body = el("div", { class: "view-body table-body inv-list-body" });
  const listPage = el("div", { class: "inv-list-page" }, header, body);
  const pageHost = el("div", { class: "inv-page", hidden: true });
  setChildren(root, listPage, pageHost);

  let day = today();
  const table = createWindowedTable(body, {
    label: "Bills",
    widthsKey: "kesta-bill-columns",
    sort: { key: "bill_date", dir: -1 },
    rowClass: (b) => (isOverdue(b, day) ? "bill-overdue" : ""),
    columns: [
      { key: "ref", label: "Bill no.", width: 110, firstDir: 1, render: (b) => el("span", { class: "inv-number" }, b.ref) },
      { key: "vendor_name", label: "Vendor", flex: true },
      { key: "bill_date", label: "Date", width: 104, firstDir: -1, render: (b) => formatDate(b.bill_date) },
      {
        key: "due_date", label: "Due", width: 104, firstDir: -1,
        render: (b) => el("span", { class: isOverdue(b, day) ? "bill-due-late" : null }, formatDate(b.due_date)),
      },
      { key: "total_cents", label: "Total", width: 120, align: "right", firstDir: -1, render: (b) => formatMoney(b.total_cents) },
      {
        key: "remaining_cents", label: "Owing", width: 120, align: "right", firstDir: -1,
        value: (b) => (b.status === "posted" ? b.remaining_cents : 0),
        render: (b) => (b.status === "posted" ? formatMoney(b.remaining_cents) : ""),
      },
      { key: "status", label: "Status", width: 130, value: (b) => shownStatus(b, day), render: (b) => billStatusPill(b, day) },
    ],
    onSelect: () => updateButtons(),
    onActivate: (b) => open(b),
    onKey: (e, b) => {
      if (e.ctrlKey || e.metaKey || e.altKey) return false;
      if (e.key === "n" || e.key === "N" || e.key === "Insert") return openEditor(null), true;
      if (e.key === "e" || e.key === "E" || e.key === "F2") return edit(b), true;
      if (e.key === "p" || e.key === "P") return payMany(), true;
      if (e.key === "Delete") return removeDraft(b), true;
      if (e.key === "/") return search.focus(), true;
      return false;
    },
  });

  function updateButtons() {
    const b = table.selected();
    openBtn.disabled = !b;
    editBtn.disabled = !b || b.status === "void";
    payBtn.disabled = !bills.some((x) => x.status === "posted" && x.remaining_cents > 0);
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
    day = today();
    const rows = filterBills(bills, { status: filter, vendor, text: search.value }, day);
    const narrowed = filter !== "all" || vendor !== null || search.value.trim();
    table.setRows(rows, narrowed ? "No bill matches." : "No bills yet. Press N to enter one.");
    const { owed, overdue } = owedTotals(rows, day);
    setChildren(count, plural(rows.length, "bill", "bills"),
      owed ? el("span", { id: "bill-owed" }, ` · ${formatMoney(owed)} owed`) : null,
      overdue ? el("span", { class: "bill-overdue-total", id: "bill-overdue" }, ` · ${formatMoney(overdue)} overdue`) : null);
    if (!table.selected() && rows.length) table.select(table.first().id, { scroll: false });
    updateButtons();
  }

  async function loadLookups() {
    const [names, accounts] = await Promise.all([api("GET", "/names"), api("GET", "/accounts")]);
    if (names) lookups.names = names;
    if (accounts) lookups.accounts = accounts;
    vendorPick.setOptions(vendorOptions(lookups.names));
  }

  async function loadList(selectId) {
    const mine = ++seq;
    const list = await api("GET", "/bills");
    if (mine !== seq) return;
    if (!list) return; // keep what is shown
    bills = list;
    loaded = true;
    applyFilter();
    if (selectId) table.select(selectId);
  }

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
    apAccountId: () => lookups.accounts.find((a) => a.system_role === "ap")?.id || null,
    back: (id) => backToList(id),
    show: (id) => open({ id }),
    edit: (b) => openEditor(b),
  };

  async function open(row) {
    const b = row || table.selected();
    if (!b) return;
    const bill = await api("GET", `/bills/${b.id}`);
    if (!bill) return;
    showPage((host) => showBill(host, ctx, bill));
  }

  async function openEditor(row) {
    await loadLookups();
    let bill = null;
    if (row) {
      bill = row.lines ? row : await api("GET", `/bills/${row.id}`);
      if (!bill) return;
      if (bill.status === "void") {
        app.status("voided bill cannot be edited", "error");
        return;
      }
    }
    showPage((host) => openBillEditor(host, ctx, bill));
  }

  function edit(row) {
    const b = row || table.selected();
    if (b) openEditor(b);
  }

  async function removeDraft(row) {
    const b = row || table.selected();
    if (!b) return;
    if (await deleteBill(ctx, b)) loadList();
  }

  // The bills that owe something, under the vendor chosen in the list if
  // any; the selected bill is ticked to begin with.
  async function payMany() {
    const offered = payableBills(bills).filter((b) => vendor === null || vendor === undefined || String(b.name_id) === String(vendor));
    if (!offered.length) {
      app.status("No posted bill owes anything.", "error");
      return;
    }
    if (!lookups.accounts.length) await loadLookups();
    const sel = table.selected();
    const paid = await openPayManyDialog(ctx, offered, sel ? [sel.id] : []);
    await loadList(sel?.id);
    if (!paid) table.focus();
  }

  async function start(p) {
    // Choosing Bills again while editing keeps what is being typed.
    if (!p && page && page.dirty && page.dirty()) return;
    const id = p ? parseId(p.bill ?? p.edit) : null;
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

export default { title: "Bills", mount };

// Payees: every name of the books (payees, customers, vendors, employees)
// with its contact details and its default expense and income categories,
// searchable, with column widths remembered. New, edit and delete open the
// dialogs of name-dialogs.js; "Show in register" opens the register
// filtered to the payee. Routes: GET /api/names, /api/accounts,
// /api/tax-rates (the choices of a customer's default rate).
//
// params: { name: id } selects that payee first; with edit: true its
// dialog opens as well.
//
// Keys in the list: N or Insert new, Enter or F2 edit, Delete delete,
// R show in register, / search, arrows move.

import { el, setChildren } from "../fields.js";
import { api, KEYS } from "../backend.js";
import { createDataTable } from "../datatable.js";
import { findBox, toolButton } from "../components/toolbar.js";
import { editNameDialog, deleteName, typeLabel } from "./name-dialogs.js";

const place = (n) => [n.city, n.state].filter(Boolean).join(", ");

function mount(root, app, params) {
  let names = [];
  let accounts = [];
  let rates = null;
  let accountName = new Map();
  let loaded = false;

  const count = el("span", { class: "view-subtitle" });
  const { input: search, box: searchBox } = findBox("Find a payee", () => applyFilter(), () => table);
  const newBtn = toolButton("name-new", "New payee", "plus", "New payee (N)", () => create());
  newBtn.classList.add("primary");
  const editBtn = toolButton("name-edit", "Edit", "edit", "Edit the selected payee (Enter)", () => edit());
  const deleteBtn = toolButton("name-delete", "Delete", "trash", "Delete the selected payee (Delete)", () => remove());
  const registerBtn = toolButton("name-register", "Show in register", "register", "The selected payee's transactions (R)", () => showInRegister());

  const header = el("header", { class: "view-head" },
    el("div", { class: "view-titles" }, el("h1", null, "Payees"), count),
    el("div", { class: "toolbar" }, newBtn, editBtn, deleteBtn, el("span", { class: "toolbar-sep" }), registerBtn,
      el("span", { class: "toolbar-spacer" }), searchBox));
  const body = el("div", { class: "view-body table-body names-body" });
  setChildren(root, header, body);

  const category = (id) => (id ? accountName.get(id) || `Account ${id}` : "");
  const table = createDataTable(body, {
    label: "Payees",
    widthsKey: KEYS.namesColumns,
    emptyText: "No payees yet. Press N to add one.",
    sort: { key: "name", dir: 1 },
    columns: [
      { key: "name", label: "Name", width: 210, render: (n) => el("span", { class: "name-name" }, n.name) },
      { key: "type", label: "Type", width: 84, value: (n) => typeLabel(n.type), className: "muted-cell" },
      { key: "email", label: "Email", width: 180 },
      { key: "phone", label: "Phone", width: 116 },
      { key: "place", label: "City", width: 130, value: place },
      { key: "expense", label: "Money out category", width: 160, value: (n) => category(n.default_expense_account_id) },
      { key: "income", label: "Money in category", flex: true, value: (n) => category(n.default_income_account_id) },
    ],
    onSelect: () => updateButtons(),
    onActivate: (n) => edit(n),
    onKey: (e, n) => {
      if (e.ctrlKey || e.metaKey || e.altKey) return false;
      if (e.key === "F2") return edit(n), true;
      if (e.key === "Delete") return remove(n), true;
      if (e.key === "Insert" || e.key === "n" || e.key === "N") return create(), true;
      if (e.key === "r" || e.key === "R") return showInRegister(n), true;
      if (e.key === "/") return search.focus(), true;
      return false;
    },
  });

  function applyFilter() {
    const q = search.value.trim().toLowerCase();
    table.setFilter(q ? (n) => [n.name, n.contact_name, n.email, n.phone, n.city, n.state, typeLabel(n.type)]
      .some((t) => String(t || "").toLowerCase().includes(q)) : null);
  }

  function updateButtons() {
    const n = table.selected();
    editBtn.disabled = deleteBtn.disabled = registerBtn.disabled = !n;
  }

  async function load(selectId) {
    const [list, accts, taxRates] = await Promise.all([api("GET", "/names"), api("GET", "/accounts"), api("GET", "/tax-rates")]);
    if (taxRates) rates = taxRates;
    if (accts) {
      accounts = accts;
      const byId = new Map(accts.map((a) => [a.id, a]));
      // "Parent ▸ Child", as the pickers show it.
      const path = (a) => {
        const out = [];
        for (let x = a, k = 0; x && k < 128; x = byId.get(x.parent_id), k++) out.unshift(x.name);
        return out.join(" ▸ ");
      };
      accountName = new Map(accts.map((a) => [a.id, path(a)]));
    }
    if (!list) return false; // keep what is shown
    names = list;
    count.textContent = list.length === 1 ? "1 payee" : `${list.length} payees`;
    table.setRows(list);
    if (selectId) table.select(selectId);
    else if (!loaded && list.length) table.select(list[0].id);
    loaded = true;
    updateButtons();
    return true;
  }

  const find = (id) => names.find((n) => String(n.id) === String(id)) || null;

  function create() {
    editNameDialog({ accounts, rates }, async (id, message) => {
      await load(id);
      app.status(message, "ok");
      table.focus();
    });
  }

  function edit(n = table.selected()) {
    if (!n) return;
    editNameDialog({ name: n, accounts, rates }, async (id, message) => {
      await load(id);
      app.status(message, "ok");
      table.focus();
    });
  }

  function remove(n = table.selected()) {
    if (!n) return;
    deleteName(n, async (message, kind = "ok") => {
      await load();
      app.status(message, kind);
      table.focus();
    });
  }

  function showInRegister(n = table.selected()) {
    if (n) app.setView("register", { name: n.id });
  }

  // What another screen asked for: a payee to show, perhaps to edit.
  async function follow(p) {
    if (!p || !p.name) return;
    const n = find(p.name);
    if (!n) return;
    table.select(n.id);
    if (p.edit) edit(n);
  }

  updateButtons();
  load().then(async (ok) => {
    if (ok) await follow(params);
    if (!document.querySelector("dialog[open]")) table.focus();
  });
  return {
    reload: async (p) => {
      await load();
      await follow(p);
    },
  };
}

export default { title: "Payees", mount };

// Accounts: the chart of accounts as a tree under the five account types,
// with each account's description, P&L section, tax percent and system
// role. New, edit (rename, move under another account, classify) and delete
// open the dialogs of account-dialogs.js; Reconcile opens the
// reconciliation of an asset or liability account. Each account's balance
// (all dates, accrual basis on accrual books) is shown with what is owed,
// owned or earned reading positive; a parent's includes its sub-accounts.
// Routes: GET /api/accounts, /api/reports/balances.
//
// Keys in the list: N or Insert new, Enter or F2 edit, Delete delete,
// R reconcile, / search, arrows move (Left and Right fold and unfold).

import { el, setChildren, formatMoney } from "../fields.js";
import { api } from "../backend.js";
import { createDataTable } from "../datatable.js";
import { findBox, toolButton } from "../components/toolbar.js";
import { editAccountDialog, deleteAccount, taxClassificationDialog } from "./account-dialogs.js";
import { TYPES, ROLE_LABELS, sectionLabel, accountTree, balanceTotals } from "./account-model.js";

function mount(root, app) {
  let accounts = [];
  let tree = { roots: [], byId: new Map() };
  let balances = new Map();
  let loaded = false;

  const count = el("span", { class: "view-subtitle" });
  const { input: search, box: searchBox } = findBox("Find an account", () => applyFilter(), () => table);
  const newBtn = toolButton("account-new", "New account", "plus", "New account (N)", () => create());
  newBtn.classList.add("primary");
  const editBtn = toolButton("account-edit", "Edit", "edit", "Edit the selected account (Enter)", () => edit());
  const deleteBtn = toolButton("account-delete", "Delete", "trash", "Delete the selected account (Delete)", () => remove());
  const reconcileBtn = toolButton("account-reconcile", "Reconcile", "review", "Reconcile the selected account with a statement (R)", () => reconcile());
  const taxBtn = toolButton("account-tax", "Tax classification", "percent", "Set the tax percent of income and expense accounts", () =>
    taxClassificationDialog(tree, async (message) => {
      await load();
      app.status(message, "ok");
    }));

  const header = el("header", { class: "view-head" },
    el("div", { class: "view-titles" }, el("h1", null, "Accounts"), count),
    el("div", { class: "toolbar" }, newBtn, editBtn, deleteBtn, el("span", { class: "toolbar-sep" }), reconcileBtn, taxBtn,
      el("span", { class: "toolbar-spacer" }), searchBox));
  const body = el("div", { class: "view-body table-body" });
  setChildren(root, header, body);

  const table = createDataTable(body, {
    label: "Accounts",
    widthsKey: null,
    emptyText: "No accounts yet. Press N to add one.",
    groups: TYPES.map((t) => ({ key: t.key, label: t.label })),
    groupOf: (a) => a.type,
    sort: { key: "name", dir: 1 },
    columns: [
      {
        key: "name", label: "Name", width: 300,
        render: (a) => el("span", { class: "account-name" }, a.name,
          a.system_role ? el("span", { class: "pill", title: "Kept by Kesta: " + (ROLE_LABELS[a.system_role] || a.system_role) }, "System") : null),
      },
      { key: "description", label: "Description", flex: true, className: "muted-cell" },
      { key: "section", label: "P&L section", width: 150, value: sectionLabel },
      {
        key: "tax_pct", label: "Tax %", width: 80, align: "right",
        value: (a) => (a.type === "income" || a.type === "expense") && a.tax_pct !== null ? a.tax_pct : null,
        render: (a) => (a.type === "income" || a.type === "expense") ? (a.tax_pct === null ? "—" : a.tax_pct + "%") : "",
      },
      {
        key: "balance", label: "Balance", width: 130, align: "right",
        value: (a) => balances.get(String(a.id))?.total ?? null,
        render: (a) => {
          const b = balances.get(String(a.id));
          if (!b) return "";
          const branch = a.children && a.children.length;
          return el("span", {
            class: "account-balance" + (b.total < 0 ? " neg" : ""), dataset: { cents: String(b.total) },
            title: branch ? `With sub-accounts; ${a.name} itself: ${formatMoney(b.own)}` : null,
          }, formatMoney(b.total));
        },
      },
    ],
    onSelect: () => updateButtons(),
    onActivate: (a) => edit(a),
    onKey: (e, a) => {
      if (e.ctrlKey || e.metaKey || e.altKey) return false;
      if (e.key === "F2") return edit(a), true;
      if (e.key === "Delete") return remove(a), true;
      if (e.key === "Insert" || e.key === "n" || e.key === "N") return create(), true;
      if (e.key === "r" || e.key === "R") return reconcile(a), true;
      if (e.key === "/") return search.focus(), true;
      return false;
    },
  });

  function applyFilter() {
    const q = search.value.trim().toLowerCase();
    table.setFilter(q ? (a) => a.name.toLowerCase().includes(q) || (a.description || "").toLowerCase().includes(q) : null);
  }

  function updateButtons() {
    const a = table.selected();
    editBtn.disabled = !a;
    deleteBtn.disabled = !a || !!a.system_role;
    deleteBtn.title = a && a.system_role ? "Kesta keeps this account; it cannot be deleted" : "Delete the selected account (Delete)";
    reconcileBtn.disabled = !reconcilable(a);
  }

  // Statements come for bank, card and loan accounts: assets and liabilities.
  const reconcilable = (a) => !!a && (a.type === "asset" || a.type === "liability");

  function reconcile(a = table.selected()) {
    if (!a) return;
    if (!reconcilable(a)) {
      app.status("Only asset and liability accounts are reconciled with a statement.", "error");
      return;
    }
    app.setView("reconcile", { account: a.id, from: "accounts" });
  }

  async function load(selectId) {
    const [list, sums] = await Promise.all([api("GET", "/accounts"), api("GET", "/reports/balances")]);
    if (!list) return false; // keep what is shown
    // Without balances the column stays as it was (empty at first).
    if (sums) balances = balanceTotals(list, sums);
    accounts = list;
    tree = accountTree(list);
    count.textContent = list.length === 1 ? "1 account" : `${list.length} accounts`;
    table.setRows(tree.roots);
    if (selectId) table.select(selectId);
    else if (!loaded && list.length) table.select(list.find((a) => !a.parent_id)?.id ?? list[0].id);
    loaded = true;
    updateButtons();
    return true;
  }

  function create() {
    const sel = table.selected();
    editAccountDialog({ accounts, tree, defaults: { type: sel ? sel.type : "expense" } }, async (id, message) => {
      await load(id);
      app.status(message, "ok");
      table.focus();
    });
  }

  function edit(a = table.selected()) {
    if (!a) return;
    editAccountDialog({ accounts, tree, account: tree.byId.get(a.id) }, async (id, message) => {
      await load(id);
      app.status(message, "ok");
      table.focus();
    });
  }

  function remove(a = table.selected()) {
    if (!a) return;
    if (a.system_role) {
      app.status(`${a.name} is kept by Kesta and cannot be deleted.`, "error");
      return;
    }
    deleteAccount({ account: tree.byId.get(a.id), accounts, tree }, async (message) => {
      await load();
      app.status(message, "ok");
      table.focus();
    });
  }

  updateButtons();
  load().then(() => table.focus());
  return { reload: () => load() };
}

export default { title: "Accounts", mount };

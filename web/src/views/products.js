// Products & Services: the products and services put on invoice, estimate
// and credit-memo lines (name, SKU, description, unit price, income account,
// taxable), and the sales-tax rates chosen on those documents, the company
// default marked; each on a tab of its own. New and edit open the dialogs of
// products-dialogs.js; archive hides an item from new documents and restore
// brings it back ("Show archived" lists them); delete is offered only for
// what no document (nor, for a rate, no customer) uses.
// Routes: GET /api/products, /api/tax-rates, /api/accounts; POST
// /api/products/{id}/archive, /api/products/{id}/unarchive,
// /api/tax-rates/{id}/archive, /api/tax-rates/{id}/unarchive; PUT
// /api/tax-rates/{id} (the default); DELETE /api/products/{id},
// /api/tax-rates/{id}. The dialogs create and save.
//
// params: { tab: "products" | "tax-rates", product: id, rate: id } shows
// that tab, with that row selected.
//
// Keys in a list: N or Insert new, Enter or F2 edit, A archive or restore,
// Delete delete, D make or stop being the default (rates), / search, arrows
// move. Left and Right on the tabs switch between them.

import { el, setChildren } from "../fields.js";
import { api, lastApiError } from "../backend.js";
import { createDataTable } from "../datatable.js";
import { findBox, toolButton } from "../components/toolbar.js";
import { confirmDialog } from "../components/dialog.js";
import { productDialog, rateDialog } from "./products-dialogs.js";
import { formatPrice, formatRate, productMatches, rateMatches } from "./products-model.js";

const isArchived = (row) => row.archived_at !== null && row.archived_at !== undefined;
const plural = (n, one, many) => (n === 1 ? `1 ${one}` : `${n} ${many}`);

// The name cell: the name with its marks (default, archived).
function nameCell(row, cls, marks) {
  return el("span", { class: cls + (isArchived(row) ? " is-archived" : "") }, row.name,
    marks.map(([text, kind, title]) => el("span", { class: "pill" + (kind ? " " + kind : ""), title }, text)));
}

// One tab: its toolbar and list. `kind` names the ids ("product", "rate");
// `c` holds what differs between products and rates.
function listPane(app, kind, c) {
  let rows = [];
  const count = { active: 0, archived: 0 };

  const { input: search, box: searchBox } = findBox(c.findLabel, () => applyFilter(), () => table);
  const newBtn = toolButton(`${kind}-new`, c.newLabel, "plus", `${c.newLabel} (N)`, () => create());
  newBtn.classList.add("primary");
  const editBtn = toolButton(`${kind}-edit`, "Edit", "edit", `Edit the selected ${c.noun} (Enter)`, () => edit());
  const archiveBtn = toolButton(`${kind}-archive`, "Archive", "folder", "", () => toggleArchive());
  const deleteBtn = toolButton(`${kind}-delete`, "Delete", "trash", "", () => remove());
  const extra = c.extraButtons ? c.extraButtons({ selected: () => table.selected(), reload: load }) : null;
  const showArchived = el("input", { type: "checkbox", id: `${kind}-show-archived`, onchange: () => load() });
  const showLabel = el("label", { class: "toolbar-check", title: `List archived ${c.nouns} too` }, showArchived,
    el("span", null, "Show archived"));

  const toolbar = el("div", { class: "toolbar" }, newBtn, editBtn, archiveBtn, deleteBtn,
    extra ? [el("span", { class: "toolbar-sep" }), extra.buttons] : null,
    el("span", { class: "toolbar-sep" }), showLabel, el("span", { class: "toolbar-spacer" }), searchBox);
  const body = el("div", { class: `view-body table-body ${kind}s-body` });
  const pane = el("div", { class: "products-pane", id: `${kind}-pane`, role: "tabpanel" }, toolbar, body);

  const table = createDataTable(body, {
    label: c.title,
    widthsKey: null,
    emptyText: c.emptyText,
    sort: c.sort,
    columns: c.columns,
    onSelect: () => updateButtons(),
    onActivate: (r) => edit(r),
    onKey: (e, r) => {
      if (e.ctrlKey || e.metaKey || e.altKey) return false;
      if (e.key === "F2") return edit(r), true;
      if (e.key === "Delete") return remove(r), true;
      if (e.key === "Insert" || e.key === "n" || e.key === "N") return create(), true;
      if (e.key === "a" || e.key === "A") return toggleArchive(r), true;
      if (e.key === "/") return search.focus(), true;
      return extra && extra.onKey ? extra.onKey(e, r) : false;
    },
  });

  function applyFilter() {
    const q = search.value;
    table.setFilter(q.trim() ? (r) => c.matches(r, q) : null);
  }

  function updateButtons() {
    const r = table.selected();
    editBtn.disabled = archiveBtn.disabled = !r;
    const restore = r && isArchived(r);
    archiveBtn.querySelector("span:last-child").textContent = restore ? "Restore" : "Archive";
    archiveBtn.title = restore ? `Bring the selected ${c.noun} back into use (A)`
      : `Hide the selected ${c.noun} from new documents (A)`;
    // Something in use can only be archived: the button goes, and says why.
    deleteBtn.disabled = !r || !!r.in_use;
    deleteBtn.title = r && r.in_use ? c.inUseText(r) : `Delete the selected ${c.noun} (Delete)`;
    if (extra) extra.update(r);
  }

  async function load(selectId) {
    const list = await api("GET", c.path + (showArchived.checked ? "?archived=all" : ""));
    if (!list) return false; // keep what is shown
    rows = list;
    count.archived = list.filter(isArchived).length;
    count.active = list.length - count.archived;
    const keep = selectId ?? table.selected()?.id ?? null;
    table.setRows(list);
    const kept = keep === null ? null : list.find((r) => String(r.id) === String(keep));
    if (kept) table.select(kept.id);
    else if (table.selected() === null) {
      const first = firstShown();
      if (first !== null) table.select(first);
    }
    updateButtons();
    if (c.onLoad) c.onLoad();
    return true;
  }

  // The key of the first row in display order (the table sorts).
  function firstShown() {
    const tr = body.querySelector("tbody tr[data-key]");
    if (!tr) return null;
    const key = tr.dataset.key;
    return rows.find((r) => String(r.id) === key)?.id ?? null;
  }

  async function saved(id, message) {
    await load(id);
    app.status(message, "ok");
    table.focus();
  }

  function create() {
    c.dialog(null, saved);
  }

  function edit(r = table.selected()) {
    if (r) c.dialog(r, saved);
  }

  async function toggleArchive(r = table.selected()) {
    if (!r) return;
    const restore = isArchived(r);
    const done = await api("POST", `${c.path}/${r.id}/${restore ? "unarchive" : "archive"}`, {});
    if (!done) return table.focus();
    await load(r.id);
    let message = restore ? `Restored ${c.noun} “${r.name}”.` : `Archived ${c.noun} “${r.name}”.`;
    if (!restore && c.afterArchive) message += c.afterArchive(r);
    if (!restore && !showArchived.checked) message += " Tick Show archived to see it again.";
    app.status(message, "ok");
    table.focus();
  }

  async function remove(r = table.selected()) {
    if (!r) return;
    if (r.in_use) {
      app.status(c.inUseText(r), "error");
      return;
    }
    const ok = await confirmDialog({
      title: `Delete “${r.name}”?`,
      message: c.deleteText,
      confirmLabel: `Delete ${c.noun}`,
      danger: true,
    });
    if (!ok) return table.focus();
    if (await api("DELETE", `${c.path}/${r.id}`)) {
      await load();
      app.status(`Deleted ${c.noun} “${r.name}”.`, "ok");
    } else {
      // Refused (the status bar says why): show the list as it is now, so
      // that a use made meanwhile shows and a row deleted elsewhere goes.
      const gone = lastApiError()?.status === 404;
      await load();
      if (gone) app.status(`“${r.name}” was already deleted.`, "error");
    }
    table.focus();
  }

  return {
    el: pane, table, load, count, rows: () => rows,
    select(id) {
      const r = rows.find((x) => String(x.id) === String(id));
      if (r) table.select(r.id);
    },
  };
}

function mount(root, app, params) {
  let accounts = [];

  const products = listPane(app, "product", {
    title: "Products and services",
    path: "/products",
    noun: "product", nouns: "products",
    newLabel: "New product",
    findLabel: "Find a product",
    emptyText: "No products or services yet. Press N to add one.",
    sort: { key: "name", dir: 1 },
    columns: [
      {
        key: "name", label: "Name", width: 220,
        render: (p) => nameCell(p, "product-name", isArchived(p) ? [["Archived", "", "Not offered on new documents"]] : []),
      },
      { key: "sku", label: "SKU", width: 110, className: "muted-cell" },
      { key: "description", label: "Description", flex: true, className: "muted-cell" },
      { key: "income_account_name", label: "Income account", width: 170 },
      { key: "taxable", label: "Taxable", width: 78, value: (p) => (p.taxable ? "Yes" : "No") },
      { key: "in_use", label: "In use", width: 70, className: "muted-cell", value: (p) => (p.in_use ? "Yes" : "No") },
      { key: "unit_price_e4", label: "Unit price", width: 120, align: "right", value: (p) => p.unit_price_e4,
        render: (p) => formatPrice(p.unit_price_e4) },
    ],
    matches: productMatches,
    inUseText: (p) => `“${p.name}” is on invoices, estimates or credit memos, so it cannot be deleted. Archive it instead.`,
    deleteText: "No invoice, estimate or credit memo uses it.",
    dialog: (p, done) => productDialog(app, { product: p, accounts }, done),
    onLoad: () => updateTabs(),
  });

  const rates = listPane(app, "rate", {
    title: "Sales tax rates",
    path: "/tax-rates",
    noun: "tax rate", nouns: "tax rates",
    newLabel: "New tax rate",
    findLabel: "Find a tax rate",
    emptyText: "No sales tax rates yet. Press N to add one.",
    sort: null, // as the books order them: the default first
    columns: [
      {
        key: "name", label: "Name", flex: true,
        render: (r) => nameCell(r, "rate-name", [
          r.is_default ? ["Default", "accent", "Preselected on new invoices"] : null,
          isArchived(r) ? ["Archived", "", "Not offered on new documents"] : null,
        ].filter(Boolean)),
      },
      { key: "in_use", label: "In use", width: 90, className: "muted-cell", value: (r) => (r.in_use ? "Yes" : "No") },
      { key: "rate_e4", label: "Rate", width: 110, align: "right", value: (r) => r.rate_e4, render: (r) => formatRate(r.rate_e4) },
    ],
    matches: rateMatches,
    inUseText: (r) => `“${r.name}” is used by a customer or a document, so it cannot be deleted. Archive it instead.`,
    deleteText: "No customer, invoice, estimate or credit memo uses it.",
    afterArchive: (r) => (r.is_default ? " There is no default tax rate now." : ""),
    dialog: (r, done) => rateDialog(app, { rate: r }, done),
    extraButtons: defaultButton,
    onLoad: () => updateTabs(),
  });

  // "Make default" on the rates tab: the flag alone, the rest kept.
  function defaultButton({ selected, reload }) {
    const btn = toolButton("rate-default", "Make default", "review", "", () => toggle());
    async function toggle(r = selected()) {
      if (!r || isArchived(r)) return;
      const on = !r.is_default;
      if (!(await api("PUT", `/tax-rates/${r.id}`, { name: r.name, rate_e4: r.rate_e4, is_default: on }))) return;
      await reload(r.id);
      app.status(on ? `“${r.name}” is the default tax rate now.` : `“${r.name}” is no longer the default; there is no default tax rate now.`, "ok");
      rates.table.focus();
    }
    return {
      buttons: btn,
      update(r) {
        btn.disabled = !r || isArchived(r);
        btn.querySelector("span:last-child").textContent = r && r.is_default ? "Remove default" : "Make default";
        btn.title = r && isArchived(r) ? "An archived rate cannot be the default"
          : r && r.is_default ? "Stop preselecting this rate on new invoices (D)" : "Preselect this rate on new invoices (D)";
      },
      onKey(e, r) {
        if (e.key !== "d" && e.key !== "D") return false;
        toggle(r);
        return true;
      },
    };
  }

  const panes = { products, "tax-rates": rates };
  const tabs = {
    products: el("button", { type: "button", role: "tab", class: "products-tab", id: "products-tab-products" }),
    "tax-rates": el("button", { type: "button", role: "tab", class: "products-tab", id: "products-tab-rates" }),
  };
  let current = null;

  function show(name, focus = true) {
    if (!panes[name]) name = "products";
    current = name;
    for (const [k, tab] of Object.entries(tabs)) {
      const on = k === name;
      tab.setAttribute("aria-selected", on ? "true" : "false");
      tab.tabIndex = on ? 0 : -1;
      panes[k].el.hidden = !on;
    }
    if (focus) panes[name].table.focus();
  }

  function updateTabs() {
    const label = (text, n) => [el("span", null, text), el("span", { class: "products-tab-count" }, String(n))];
    setChildren(tabs.products, label("Products & services", products.count.active));
    setChildren(tabs["tax-rates"], label("Sales tax rates", rates.count.active));
    tabs.products.title = plural(products.count.active, "active product", "active products");
    tabs["tax-rates"].title = plural(rates.count.active, "active tax rate", "active tax rates");
  }

  const order = Object.keys(tabs);
  const tablist = el("div", {
    class: "products-tabs", role: "tablist", "aria-label": "Products and tax rates",
    onkeydown: (e) => {
      if (e.key !== "ArrowLeft" && e.key !== "ArrowRight") return;
      e.preventDefault();
      const next = order[(order.indexOf(current) + (e.key === "ArrowRight" ? 1 : order.length - 1)) % order.length];
      show(next, false);
      tabs[next].focus();
    },
  }, Object.values(tabs));
  for (const [k, tab] of Object.entries(tabs)) tab.addEventListener("click", () => show(k));

  const header = el("header", { class: "view-head products-head" },
    el("div", { class: "view-titles" }, el("h1", null, "Products & Services")), tablist);
  setChildren(root, header, products.el, rates.el);
  updateTabs();

  async function loadAll() {
    const [accts] = await Promise.all([api("GET", "/accounts"), products.load(), rates.load()]);
    if (accts) accounts = accts;
  }

  function follow(p) {
    const tab = p && (p.tab === "tax-rates" || p.rate) ? "tax-rates" : p && (p.tab === "products" || p.product) ? "products" : current;
    show(tab || "products", !document.querySelector("dialog[open]"));
    if (p && p.product) products.select(p.product);
    if (p && p.rate) rates.select(p.rate);
  }

  show(params && (params.tab === "tax-rates" || params.rate) ? "tax-rates" : "products", false);
  loadAll().then(() => follow(params));
  return {
    reload: async (p) => {
      await loadAll();
      follow(p);
    },
  };
}

export default { title: "Products & Services", mount };

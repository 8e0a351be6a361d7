// The list page of every document screen: every document of a kind, newest
// first, filtered by status (All, Draft, Open, Partially paid, Paid,
// Overdue, Void), payee and typed words, drawn only where in view so that
// tens of thousands of rows stay smooth; a document opens in its view and
// is written in its editor, both in place of the list. What differs comes
// from the document's `kind` (its model file) and `list` (its screen).
// Routes: GET {route}, {route}/{id}, and the lookups the list names.
//
// params: { [kind.word]: id } shows that document; { edit: id } opens it
// in the editor; { new: true } a new one.
//
// Keys in the list: N or Insert new, Enter open, E or F2 edit, Delete
// delete a draft, / search, arrows move; and the list's own keys.

import { el, setChildren, today } from "../fields.js";
import { api, parseId } from "../backend.js";
import { findBox, toolButton } from "../components/toolbar.js";
import { picker } from "../components/picker.js";
import { createWindowedTable } from "./invoice-table.js";
import { FILTERS, filterDocs, payeeOptions, capital } from "./doc-model.js";
import { deleteDoc } from "./doc-detail.js";

// `list`: kind; lookups { key: path } read for the editor and the view;
// nameGroup (the payee picker's first group); search (the find box's
// placeholder); newTitle ("New invoice"); openIcon; columns(day) (`day()`
// gives today as the list last read it) and rowClass(row, today) of the table; emptyText (when nothing was written
// yet); count(rows, day) → what follows the count in the title; editor(host,
// ctx, doc) and view(host, ctx, doc); extras(s) → { tools (toolbar nodes),
// key(e, row) → handled, update(), loading() } given the list's state `s`.
export function mountDocList(root, app, params, list) {
  const { kind } = list;
  const p = kind.idp;
  let docs = [];
  let filter = "all";
  let payee = null;
  let loaded = false;
  let page = null;       // the editor or the document's view while one is open
  let seq = 0;
  const lookups = Object.fromEntries(Object.keys(list.lookups).map((k) => [k, []]));

  const ctx = {
    app,
    kind,
    lookups,
    loadLookups,
    postingAccountId: () => lookups.accounts.find((a) => a.system_role === kind.postingRole)?.id || null,
    back: (id) => backToList(id),
    show: (id) => open({ id }),
    edit: (d) => openEditor(d),
  };
  const extras = list.extras ? list.extras({
    ctx, docs: () => docs, payee: () => payee, table: () => table, loadList, loadLookups,
  }) : {};

  const count = el("span", { class: "view-subtitle", id: `${p}-count` });
  const { input: search, box: searchBox } = findBox(list.search, () => applyFilter(), () => table);
  const newBtn = toolButton(`${p}-new`, list.newTitle, "plus", `${list.newTitle} (N)`, () => openEditor(null));
  newBtn.classList.add("primary");
  const openBtn = toolButton(`${p}-open`, "Open", list.openIcon, `Open the selected ${kind.word} (Enter)`, () => open());
  const editBtn = toolButton(`${p}-edit`, "Edit", "edit", `Edit the selected ${kind.word} (E)`, () => edit());
  const chips = (kind.filters || FILTERS).map((f) => el("button", {
    type: "button", class: "inv-filter" + (f.key === filter ? " active" : ""), dataset: { filter: f.key },
    "aria-pressed": f.key === filter ? "true" : "false",
    onclick: () => setFilter(f.key),
  }, f.label));
  const payeePick = picker({
    name: `${kind.nameType}-filter`, placeholder: `All ${kind.nameType}s`, label: capital(kind.nameType), allowEmpty: true,
    onChange: (v) => { payee = v; applyFilter(); },
  });
  payeePick.el.classList.add("inv-customer-filter");

  const header = el("header", { class: "view-head" },
    el("div", { class: "view-titles" }, el("h1", null, kind.title), count,
      el("div", { class: "inv-filters", role: "group", "aria-label": "Status" }, chips)),
    el("div", { class: "toolbar" }, newBtn, openBtn, editBtn, extras.tools || null,
      el("span", { class: "toolbar-spacer" }), payeePick.el, searchBox));
  const body = el("div", { class: "view-body table-body inv-list-body" });
  const listPage = el("div", { class: "inv-list-page" }, header, body);
  const pageHost = el("div", { class: "inv-page", hidden: true });
  setChildren(root, listPage, pageHost);

  let day = today();
  const table = createWindowedTable(body, {
    label: kind.title,
    widthsKey: `kesta-${kind.word}-columns`,
    sort: { key: kind.dateKey, dir: -1 },
    rowClass: list.rowClass ? (d) => list.rowClass(d, day) : null,
    columns: list.columns(() => day),
    onSelect: () => updateButtons(),
    onActivate: (d) => open(d),
    onKey: (e, d) => {
      if (e.ctrlKey || e.metaKey || e.altKey) return false;
      if (e.key === "n" || e.key === "N" || e.key === "Insert") return openEditor(null), true;
      if (e.key === "e" || e.key === "E" || e.key === "F2") return edit(d), true;
      if (extras.key && extras.key(e, d)) return true;
      if (e.key === "Delete") return removeDraft(d), true;
      if (e.key === "/") return search.focus(), true;
      return false;
    },
  });

  function updateButtons() {
    const d = table.selected();
    openBtn.disabled = !d;
    editBtn.disabled = !d || d.status === "void" || !!(kind.editRefusal && kind.editRefusal(d));
    if (extras.update) extras.update();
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
    const rows = filterDocs(kind, docs, { status: filter, name: payee, text: search.value }, day);
    const narrowed = filter !== "all" || payee !== null || search.value.trim();
    table.setRows(rows, narrowed ? `No ${kind.word} matches.` : list.emptyText);
    setChildren(count, list.count(rows, day));
    if (!table.selected() && rows.length) table.select(table.first().id, { scroll: false });
    updateButtons();
  }

  async function loadLookups() {
    const keys = Object.keys(list.lookups);
    const got = await Promise.all(keys.map((k) => api("GET", list.lookups[k])));
    keys.forEach((k, i) => { if (got[i]) lookups[k] = got[i]; });
    payeePick.setOptions(payeeOptions(lookups.names, kind.nameType, list.nameGroup));
  }

  async function loadList(selectId) {
    const mine = ++seq;
    if (extras.loading) extras.loading();
    const got = await api("GET", kind.route);
    if (mine !== seq) return;
    if (!got) return; // keep what is shown
    docs = got;
    loaded = true;
    applyFilter();
    if (selectId) table.select(selectId);
  }

  // The list comes back with the given document selected.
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

  async function open(row) {
    const d = row || table.selected();
    if (!d) return;
    const doc = await api("GET", `${kind.route}/${d.id}`);
    if (!doc) return;
    showPage((host) => list.view(host, ctx, doc));
  }

  async function openEditor(row) {
    await loadLookups();
    let doc = null;
    if (row) {
      doc = row.lines ? row : await api("GET", `${kind.route}/${row.id}`);
      if (!doc) return;
      if (doc.status === "void") {
        app.status(`voided ${kind.word} cannot be edited`, "error");
        return;
      }
      // A kind may keep some of its documents out of the editor, saying why.
      const refusal = kind.editRefusal ? kind.editRefusal(doc) : "";
      if (refusal) {
        app.status(refusal, "error");
        return;
      }
    }
    showPage((host) => list.editor(host, ctx, doc));
  }

  function edit(row) {
    const d = row || table.selected();
    if (d) openEditor(d);
  }

  async function removeDraft(row) {
    const d = row || table.selected();
    if (!d) return;
    if (await deleteDoc(ctx, d)) loadList();
  }

  async function start(q) {
    // Choosing the screen again while editing keeps what is being typed.
    if (!q && page && page.dirty && page.dirty()) return;
    const id = q ? parseId(q[kind.word] ?? q.edit) : null;
    await loadLookups();
    if (q && q.new) return openEditor(null);
    if (q && id !== null && q.edit !== undefined) return openEditor({ id });
    if (id !== null) return open({ id });
    if (!listPage.hidden && loaded) return loadList(table.selected()?.id);
    backToList(table.selected()?.id);
  }

  updateButtons();
  start(params);

  return {
    reload: (q) => start(q),
    dispose: () => { if (page && page.dispose) page.dispose(); },
  };
}

// The register's table: fixed columns with remembered widths, one page of
// rows (only the page the server gave is in the document), one selected row
// moved with the keyboard, and room for an editor in place of a row. Paging
// and what the keys do beyond moving are the view's (register.js): at the
// first or last row the arrows ask for the neighbouring page. The selected
// row is the cursor; rows checked for a bulk action are marked apart from
// it (markChecked), and a click is the view's to interpret (onRowClick).
//
//   const t = createRegisterTable(host, { columns, widthsKey, label, onSelect(row),
//     onActivate(row), onKey(event, row) → handled, onEdge(step, event), onRowClick(row, event) });
//   t.setColumns(keys); t.setRows(rows, cells(row) → [Node|text per column], rowClass(row));
//   t.select(id, { scroll, last }); t.selected(); t.replaceRow(id, [tr…]); t.focus();
//   t.markChecked(isChecked(id)) (a cell's input.row-check follows)
// A column's label may be a node (the header's checkbox); `noResize` keeps it fixed.

import { el, setChildren } from "../fields.js";
import { storageGetJson, storageSetJson } from "../backend.js";
import { widthGrip } from "../datatable.js";

const MIN_WIDTH = 36;

export function createRegisterTable(host, o) {
  const stored = o.widthsKey ? storageGetJson(o.widthsKey, {}) : {};
  const widths = stored && typeof stored === "object" && !Array.isArray(stored) ? stored : {};
  let columns = o.columns;
  let rows = [];
  let byId = new Map();
  let selectedId = null;
  let cellsOf = () => [];
  let classOf = () => "";
  let emptyText = "";

  const colgroup = el("colgroup");
  const thead = el("thead");
  const tbody = el("tbody");
  const table = el("table", { class: "datatable register-table", role: "grid", "aria-label": o.label || null },
    colgroup, thead, tbody);
  const scroller = el("div", { class: "datatable-scroll register-scroll", tabindex: "0" }, table);
  host.append(scroller);

  const widthOf = (c) => (c.flex ? null : (!c.noResize && widths[c.key]) || c.width);

  function renderHead() {
    setChildren(colgroup, columns.map((c) => el("col", { dataset: { key: c.key }, style: widthOf(c) ? { width: widthOf(c) + "px" } : null })));
    const tr = el("tr");
    columns.forEach((c, i) => {
      const label = c.label instanceof Node ? c.label : el("span", { class: "th-label" }, c.label);
      const th = el("th", { scope: "col", class: c.className || null, title: c.title || null }, label);
      if (!c.flex && !c.noResize && i < columns.length - 1) th.append(resizer(c, i));
      tr.append(th);
    });
    setChildren(thead, tr);
  }

  function resizer(c, index) {
    return widthGrip({
      cls: "col-resizer", widths, key: c.key, min: MIN_WIDTH, width: () => widthOf(c),
      target: () => colgroup.children[index],
      done: () => {
        if (o.widthsKey) storageSetJson(o.widthsKey, widths);
        if (o.onResize) o.onResize();
      },
    });
  }

  function rowElement(id) {
    return tbody.querySelector(`tr[data-id="${CSS.escape(String(id))}"]`);
  }

  function renderRow(row) {
    const id = String(row.id);
    const cells = cellsOf(row);
    const tr = el("tr", {
      class: [classOf(row), id === selectedId ? "selected" : ""].join(" ").trim() || null,
      "aria-selected": id === selectedId ? "true" : "false",
      dataset: { id },
      // Shift+click extends a selection; it must not select text.
      onmousedown: (e) => { if (e.shiftKey) e.preventDefault(); },
      onclick: (e) => {
        if (o.onRowClick) o.onRowClick(row, e);
        else select(id, { focus: true });
      },
      ondblclick: () => o.onActivate && o.onActivate(row),
    });
    columns.forEach((c, i) => {
      const v = cells[i];
      tr.append(el("td", { class: c.className || null }, v instanceof Node ? v : String(v ?? "")));
    });
    return tr;
  }

  function renderBody() {
    if (!rows.length) {
      setChildren(tbody, el("tr", { class: "empty-row" }, el("td", { colspan: String(columns.length) }, emptyText)));
      return;
    }
    setChildren(tbody, rows.map(renderRow));
  }

  function select(id, { scroll = true, focus = false } = {}) {
    id = id === null || id === undefined ? null : String(id);
    if (id !== null && !byId.has(id)) return false;
    const changed = id !== selectedId;
    for (const tr of tbody.querySelectorAll("tr.selected")) {
      tr.classList.remove("selected");
      tr.setAttribute("aria-selected", "false");
    }
    selectedId = id;
    const tr = id !== null ? rowElement(id) : null;
    if (tr) {
      tr.classList.add("selected");
      tr.setAttribute("aria-selected", "true");
      if (scroll) tr.scrollIntoView({ block: "nearest" });
    }
    if (focus) scroller.focus({ preventScroll: true });
    if (changed && o.onSelect) o.onSelect(id !== null ? byId.get(id) : null);
    return true;
  }

  scroller.addEventListener("keydown", (e) => {
    if (e.target !== scroller) return; // keys typed into an editor stay there
    const row = selectedId !== null ? byId.get(selectedId) : null;
    if (o.onKey && o.onKey(e, row)) {
      e.preventDefault();
      return;
    }
    const i = row ? rows.indexOf(row) : -1;
    const perScreen = Math.max(1, Math.floor(scroller.clientHeight / 28) - 2);
    const go = (j) => {
      if (rows.length) select(rows[Math.max(0, Math.min(rows.length - 1, j))].id);
    };
    const ctrl = e.ctrlKey || e.metaKey;
    switch (e.key) {
      case "ArrowDown":
        if (i >= rows.length - 1 && rows.length) o.onEdge && o.onEdge(1, e);
        else go(i + 1);
        break;
      case "ArrowUp":
        if (i === 0) o.onEdge && o.onEdge(-1, e);
        else go(i < 0 ? 0 : i - 1);
        break;
      case "PageDown":
        if (ctrl || i >= rows.length - 1) o.onEdge && o.onEdge(ctrl ? 2 : 1, e);
        else go(i + perScreen);
        break;
      case "PageUp":
        if (ctrl || i <= 0) o.onEdge && o.onEdge(ctrl ? -2 : -1, e);
        else go(i - perScreen);
        break;
      case "Home":
        if (ctrl) o.onEdge && o.onEdge(-Infinity, e);
        else go(0);
        break;
      case "End":
        if (ctrl) o.onEdge && o.onEdge(Infinity, e);
        else go(rows.length - 1);
        break;
      case "Enter":
        if (row && o.onActivate) o.onActivate(row);
        break;
      default:
        return;
    }
    e.preventDefault();
  });

  renderHead();

  return {
    el: scroller,
    tbody,
    setColumns(next) {
      columns = next;
      renderHead();
      renderBody();
    },
    // Rows of one page; the selection stays on its id when the id is still there.
    setRows(next, cells, rowClass, empty) {
      rows = next || [];
      byId = new Map(rows.map((r) => [String(r.id), r]));
      cellsOf = cells;
      classOf = rowClass || (() => "");
      emptyText = empty || "";
      if (selectedId !== null && !byId.has(selectedId)) {
        selectedId = null;
        if (o.onSelect) o.onSelect(null);
      }
      renderBody();
    },
    select,
    selectIndex(i) {
      if (!rows.length) return false;
      return select(rows[Math.max(0, Math.min(rows.length - 1, i))].id);
    },
    selected: () => (selectedId !== null ? byId.get(selectedId) || null : null),
    rows: () => rows,
    rowElement,
    // Puts `nodes` (an editor's rows) where the row is; rerender() restores it.
    replaceRow(id, nodes) {
      const tr = rowElement(id);
      if (!tr) return false;
      tr.replaceWith(...nodes);
      return true;
    },
    rerender: renderBody,
    markChecked(isChecked) {
      for (const tr of tbody.querySelectorAll("tr[data-id]")) {
        const on = !!isChecked(tr.dataset.id);
        tr.classList.toggle("checked", on);
        const box = tr.querySelector("input.row-check");
        if (box) box.checked = on;
      }
    },
    columns: () => columns,
    focus: () => scroller.focus({ preventScroll: true }),
  };
}

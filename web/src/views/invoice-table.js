// A list table that draws only the rows in view, for lists that run to tens
// of thousands of rows: rows of one fixed height between two spacer rows
// that stand for the rest, so the scroll bar is the whole list's. Sortable
// columns (header click), remembered widths, one selected row moved with
// the keyboard; the rest of what a key does is the screen's (onKey).
//
//   const t = createWindowedTable(host, { columns: [{ key, label, width, flex,
//     align, className, value(row) (sorting), render(row) (text or Node) }],
//     sort: { key, dir }, widthsKey, label, emptyText,
//     onSelect(row), onActivate(row), onKey(event, row) → handled });
//   t.setRows(rows, emptyText); t.select(id); t.selected(); t.rowCount();
//   t.drawnCount(); t.focus()

import { el, setChildren } from "../fields.js";
import { storageGetJson, storageSetJson } from "../backend.js";
import { widthGrip } from "../datatable.js";
import { visibleRange, scrollToShow } from "./reconcile-model.js";

const MIN_WIDTH = 48;
const ROW_HEIGHT = 28;
// One collator for every comparison: sorting 50,000 rows stays quick.
const collator = new Intl.Collator(undefined, { sensitivity: "base", numeric: true });

export function createWindowedTable(host, o) {
  const stored = o.widthsKey ? storageGetJson(o.widthsKey, {}) : {};
  const widths = stored && typeof stored === "object" && !Array.isArray(stored) ? stored : {};
  let sort = o.sort ? { ...o.sort } : null;
  let source = [];
  let rows = [];              // sorted
  let index = new Map();      // id → position in rows
  let selectedId = null;
  let emptyText = o.emptyText || "";
  let frame = 0;

  const colgroup = el("colgroup");
  const thead = el("thead");
  const tbody = el("tbody");
  const table = el("table", { class: "datatable windowed-table", role: "grid", "aria-label": o.label || null,
                              "aria-rowcount": "0" }, colgroup, thead, tbody);
  const scroller = el("div", { class: "datatable-scroll windowed-scroll", tabindex: "0" }, table);
  host.append(scroller);

  const widthOf = (c) => (c.flex ? null : widths[c.key] || c.width || 120);
  const valueOf = (c, r) => (c.value ? c.value(r) : r[c.key]);

  function renderHead() {
    setChildren(colgroup, o.columns.map((c) => el("col", { style: widthOf(c) ? { width: widthOf(c) + "px" } : null })));
    const tr = el("tr");
    o.columns.forEach((c, i) => {
      const sorted = sort && sort.key === c.key;
      const th = el("th", {
        scope: "col",
        class: [c.align === "right" ? "num" : "", "sortable", c.className || ""].join(" ").trim(),
        "aria-sort": sorted ? (sort.dir > 0 ? "ascending" : "descending") : null,
        onclick: () => {
          sort = sorted ? { key: c.key, dir: -sort.dir } : { key: c.key, dir: c.firstDir || 1 };
          renderHead();
          order();
          draw();
        },
      }, el("span", { class: "th-label" }, c.label), sorted ? el("span", { class: "sort-mark" }, sort.dir > 0 ? "▲" : "▼") : null);
      if (!c.flex && i < o.columns.length - 1) {
        const grip = widthGrip({
          cls: "col-resizer", widths, key: c.key, min: MIN_WIDTH, width: () => widthOf(c),
          target: () => colgroup.children[i],
          done: () => { if (o.widthsKey) storageSetJson(o.widthsKey, widths); },
        });
        grip.addEventListener("click", (e) => e.stopPropagation());
        grip.addEventListener("mousedown", (e) => e.stopPropagation());
        th.append(grip);
      }
      tr.append(th);
    });
    setChildren(thead, tr);
  }

  function compare(a, b) {
    const c = o.columns.find((x) => x.key === sort.key);
    if (!c) return 0;
    const x = valueOf(c, a), y = valueOf(c, b);
    let d;
    if (typeof x === "number" && typeof y === "number") d = x - y;
    else d = collator.compare(String(x ?? ""), String(y ?? ""));
    // Ties keep a stable, meaningful order: newest id first.
    return d * sort.dir || (b.id > a.id ? 1 : b.id < a.id ? -1 : 0);
  }

  function order() {
    rows = sort ? source.slice().sort(compare) : source.slice();
    index = new Map(rows.map((r, i) => [String(r.id), i]));
    table.setAttribute("aria-rowcount", String(rows.length));
  }

  const spacer = (h) => el("tr", { class: "spacer-row", "aria-hidden": "true" },
    el("td", { colspan: String(o.columns.length), style: { height: h + "px" } }));

  function renderRow(row, i) {
    const id = String(row.id);
    const tr = el("tr", {
      class: ["data-row", id === selectedId ? "selected" : "", o.rowClass ? o.rowClass(row) : ""].join(" ").trim(),
      "aria-selected": id === selectedId ? "true" : "false",
      "aria-rowindex": String(i + 1),
      dataset: { id },
      onclick: () => select(id, { focus: true }),
      ondblclick: () => o.onActivate && o.onActivate(row),
    });
    for (const c of o.columns) {
      const v = c.render ? c.render(row) : valueOf(c, row);
      tr.append(el("td", { class: [c.align === "right" ? "num" : "", c.className || ""].join(" ").trim() || null },
        v instanceof Node ? v : String(v ?? "")));
    }
    return tr;
  }

  // Draws the rows the scroll position shows (and a few either side).
  function draw() {
    cancelAnimationFrame(frame);
    frame = 0;
    if (!rows.length) {
      setChildren(tbody, el("tr", { class: "empty-row" }, el("td", { colspan: String(o.columns.length) }, emptyText)));
      return;
    }
    const head = thead.offsetHeight || ROW_HEIGHT;
    const { start, end } = visibleRange({
      scrollTop: scroller.scrollTop - head, height: scroller.clientHeight, rowHeight: ROW_HEIGHT, count: rows.length,
    });
    const parts = [];
    if (start > 0) parts.push(spacer(start * ROW_HEIGHT));
    for (let i = start; i < end; i++) parts.push(renderRow(rows[i], i));
    if (end < rows.length) parts.push(spacer((rows.length - end) * ROW_HEIGHT));
    setChildren(tbody, parts);
  }

  scroller.addEventListener("scroll", () => {
    if (!frame) frame = requestAnimationFrame(draw);
  });
  new ResizeObserver(() => draw()).observe(scroller);

  function rowElement(id) {
    return tbody.querySelector(`tr[data-id="${CSS.escape(String(id))}"]`);
  }

  function scrollTo(i) {
    const head = thead.offsetHeight || ROW_HEIGHT;
    const view = Math.max(ROW_HEIGHT, scroller.clientHeight - head);
    const top = scrollToShow({ index: i, scrollTop: Math.max(0, scroller.scrollTop), height: view, rowHeight: ROW_HEIGHT });
    if (top !== scroller.scrollTop) scroller.scrollTop = top;
    draw();
  }

  function select(id, { focus = false, scroll = true } = {}) {
    id = id === null || id === undefined ? null : String(id);
    if (id !== null && !index.has(id)) return false;
    const changed = id !== selectedId;
    selectedId = id;
    for (const tr of tbody.querySelectorAll("tr.selected")) {
      tr.classList.remove("selected");
      tr.setAttribute("aria-selected", "false");
    }
    if (id !== null && scroll) scrollTo(index.get(id));
    const tr = id !== null ? rowElement(id) : null;
    if (tr) {
      tr.classList.add("selected");
      tr.setAttribute("aria-selected", "true");
    }
    if (focus) scroller.focus({ preventScroll: true });
    if (changed && o.onSelect) o.onSelect(id !== null ? rows[index.get(id)] : null);
    return true;
  }

  scroller.addEventListener("keydown", (e) => {
    if (e.target !== scroller) return;
    const i = selectedId !== null ? index.get(selectedId) ?? -1 : -1;
    const row = i >= 0 ? rows[i] : null;
    if (o.onKey && o.onKey(e, row)) {
      e.preventDefault();
      return;
    }
    const page = Math.max(1, Math.floor(scroller.clientHeight / ROW_HEIGHT) - 2);
    const go = (j) => { if (rows.length) select(rows[Math.max(0, Math.min(rows.length - 1, j))].id); };
    switch (e.key) {
      case "ArrowDown": go(i + 1); break;
      case "ArrowUp": go(i < 0 ? 0 : i - 1); break;
      case "PageDown": go(i + page); break;
      case "PageUp": go(i - page); break;
      case "Home": go(0); break;
      case "End": go(rows.length - 1); break;
      case "Enter": if (row && o.onActivate) o.onActivate(row); break;
      default: return;
    }
    e.preventDefault();
  });

  renderHead();

  return {
    el: scroller,
    setRows(next, empty) {
      source = next || [];
      if (empty !== undefined) emptyText = empty;
      order();
      if (selectedId !== null && !index.has(selectedId)) {
        selectedId = null;
        if (o.onSelect) o.onSelect(null);
      }
      draw();
    },
    select,
    selected: () => (selectedId !== null && index.has(selectedId) ? rows[index.get(selectedId)] : null),
    rowCount: () => rows.length,
    drawnCount: () => tbody.querySelectorAll("tr.data-row").length,
    first: () => rows[0] || null,
    focus: () => scroller.focus({ preventScroll: true }),
  };
}

// The table of every list screen: sortable, resizable columns, one selected
// row moved with the keyboard, optional group headings and an optional tree
// (rows with `children`, collapsible, sorted among their siblings), and a
// text filter that keeps the ancestors of what matches. Served as
// /datatable.js, shared as window.KestaShared.datatable; import it as
// "./datatable.js" anywhere.
//
//   const table = createDataTable(host, {
//     columns: [{ key, label, width, align, sortable, flex, className,
//                 value(row) (sort and default text), render(row) (text or a Node) }],
//     rowKey: (row) => row.id,
//     groups: [{ key, label }], groupOf: (row) => key,   optional
//     sort: { key, dir: 1 | -1 },                        optional
//     widthsKey: "kesta-…",                              remembered widths, optional
//     emptyText, label (accessible name),
//     onSelect(row), onActivate(row), onKey(event, row) (return true when handled),
//   });
//   table.setRows(rows); table.select(key); table.selected(); table.setFilter(fn)

import { el, setChildren } from "./fields.js";
import { storageGetJson, storageSetJson } from "./backend.js";

const MIN_WIDTH = 48;

// A grip that sets a width by dragging: table column edges here and the
// fields of the register's entry row. Dragging sets widths[key] (never below
// min) and the target's width; done() runs when the drag ends, to remember
// the widths. The start width and the target are read when the drag starts.
export function widthGrip({ cls, widths, key, min, width, target, done }) {
  const grip = el("span", { class: cls, "aria-hidden": "true" });
  grip.addEventListener("mousedown", (e) => {
    e.preventDefault();
    const startX = e.clientX;
    const start = width();
    const node = target();
    const move = (ev) => {
      widths[key] = Math.max(min, Math.round(start + ev.clientX - startX));
      node.style.width = widths[key] + "px";
    };
    const up = () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
      done();
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
  });
  return grip;
}

export function createDataTable(host, options) {
  const o = { rowKey: (r) => r.id, emptyText: "Nothing here yet.", ...options };
  const widths = (o.widthsKey && storageGetJson(o.widthsKey, {})) || {};
  let rows = [];
  let filter = null;
  let sort = o.sort ? { ...o.sort } : null;
  let selectedKey = null;
  const collapsed = new Set();
  let visible = [];             // rows in display order (without group headings)
  const byKey = new Map();

  const table = el("table", { class: "datatable", role: "grid", "aria-label": o.label || null });
  const colgroup = el("colgroup");
  const thead = el("thead");
  const tbody = el("tbody");
  table.append(colgroup, thead, tbody);
  const scroller = el("div", { class: "datatable-scroll", tabindex: "0" }, table);
  host.append(scroller);

  function colWidth(c) {
    if (c.flex) return null;
    return widths[c.key] || c.width || 120;
  }

  function renderHead() {
    setChildren(colgroup, o.columns.map((c) => {
      const w = colWidth(c);
      return el("col", { style: w ? { width: w + "px" } : null });
    }));
    const tr = el("tr");
    o.columns.forEach((c, i) => {
      const sorted = sort && sort.key === c.key;
      const th = el("th", {
        class: [c.align === "right" ? "num" : "", c.sortable !== false ? "sortable" : "", c.className || ""].join(" ").trim(),
        scope: "col",
        "aria-sort": sorted ? (sort.dir > 0 ? "ascending" : "descending") : null,
        onclick: c.sortable === false ? null : () => {
          sort = sorted ? { key: c.key, dir: -sort.dir } : { key: c.key, dir: 1 };
          renderHead();
          renderBody();
        },
      }, el("span", { class: "th-label" }, c.label), sorted ? el("span", { class: "sort-mark" }, sort.dir > 0 ? "▲" : "▼") : null);
      if (!c.flex && i < o.columns.length - 1) th.append(resizer(c, i));
      tr.append(th);
    });
    setChildren(thead, tr);
  }

  function resizer(c, index) {
    const grip = widthGrip({
      cls: "col-resizer", widths, key: c.key, min: MIN_WIDTH, width: () => colWidth(c),
      target: () => colgroup.children[index],
      done: () => { if (o.widthsKey) storageSetJson(o.widthsKey, widths); },
    });
    // A drag or click on the edge must not sort by the column.
    grip.addEventListener("click", (e) => e.stopPropagation());
    grip.addEventListener("mousedown", (e) => e.stopPropagation());
    return grip;
  }

  const valueOf = (c, r) => (c.value ? c.value(r) : r[c.key]);

  function compare(a, b) {
    if (!sort) return 0;
    const c = o.columns.find((x) => x.key === sort.key);
    if (!c) return 0;
    const x = valueOf(c, a), y = valueOf(c, b);
    let d;
    if (x === null || x === undefined || x === "") d = y === null || y === undefined || y === "" ? 0 : 1;
    else if (y === null || y === undefined || y === "") d = -1;
    else if (typeof x === "number" && typeof y === "number") d = x - y;
    else d = String(x).localeCompare(String(y), undefined, { sensitivity: "base", numeric: true });
    return d * sort.dir;
  }

  // A row shows when it matches or holds a row that matches.
  function keep(r) {
    if (!filter) return true;
    if (filter(r)) return true;
    return (r.children || []).some(keep);
  }

  function flatten(list, depth, out) {
    const sorted = list.filter(keep).slice().sort(compare);
    for (const r of sorted) {
      const kids = (r.children || []).filter(keep);
      out.push({ row: r, depth, hasKids: kids.length > 0 });
      // A filter opens every branch that holds a match.
      if (kids.length && (filter || !collapsed.has(o.rowKey(r)))) flatten(kids, depth + 1, out);
    }
    return out;
  }

  function renderRow({ row, depth, hasKids }) {
    const key = o.rowKey(row);
    const tr = el("tr", {
      class: key === selectedKey ? "selected" : null,
      "aria-selected": key === selectedKey ? "true" : "false",
      dataset: { key: String(key), depth: String(depth) },
      onclick: () => select(key, true),
      ondblclick: () => o.onActivate && o.onActivate(row),
    });
    o.columns.forEach((c, i) => {
      const content = c.render ? c.render(row) : valueOf(c, row);
      const td = el("td", { class: [c.align === "right" ? "num" : "", c.className || ""].join(" ").trim() || null });
      if (i === 0 && isTree()) {
        td.classList.add("tree-cell");
        td.style.paddingLeft = 8 + depth * 18 + "px";
        const open = !collapsed.has(key) || !!filter;
        td.append(hasKids
          ? el("button", {
              class: "tree-toggle" + (open ? " open" : ""), type: "button", tabindex: "-1",
              "aria-label": open ? "Collapse" : "Expand",
              onclick: (e) => { e.stopPropagation(); toggle(key); },
            })
          : el("span", { class: "tree-spacer" }));
      }
      td.append(content instanceof Node ? content : document.createTextNode(content ?? ""));
      tr.append(td);
    });
    return tr;
  }

  const isTree = () => rows.some((r) => r.children && r.children.length);

  function renderBody() {
    byKey.clear();
    const index = (list) => list.forEach((r) => { byKey.set(o.rowKey(r), r); index(r.children || []); });
    index(rows);
    const parts = [];
    visible = [];
    const groups = o.groups && o.groupOf ? o.groups : [{ key: null }];
    for (const g of groups) {
      const members = g.key === null ? rows : rows.filter((r) => o.groupOf(r) === g.key);
      const flat = flatten(members, 0, []);
      if (!flat.length) continue;
      if (g.label) {
        parts.push(el("tr", { class: "group-row" }, el("th", { colspan: String(o.columns.length), scope: "rowgroup" }, g.label)));
      }
      for (const item of flat) {
        parts.push(renderRow(item));
        visible.push(item.row);
      }
    }
    if (!visible.length) {
      parts.push(el("tr", { class: "empty-row" }, el("td", { colspan: String(o.columns.length) }, filter ? "Nothing matches." : o.emptyText)));
    }
    setChildren(tbody, parts);
    if (selectedKey !== null && !byKey.has(selectedKey)) {
      selectedKey = null;
      o.onSelect && o.onSelect(null);
    }
  }

  function select(key, fromClick) {
    if (!byKey.has(key)) return;
    const changed = key !== selectedKey;
    selectedKey = key;
    for (const tr of tbody.querySelectorAll("tr.selected")) {
      tr.classList.remove("selected");
      tr.setAttribute("aria-selected", "false");
    }
    const tr = rowElement(key);
    if (tr) {
      tr.classList.add("selected");
      tr.setAttribute("aria-selected", "true");
      tr.scrollIntoView({ block: "nearest" });
    }
    if (fromClick) scroller.focus({ preventScroll: true });
    if (changed && o.onSelect) o.onSelect(byKey.get(key));
  }

  function rowElement(key) {
    return tbody.querySelector(`tr[data-key="${CSS.escape(String(key))}"]`);
  }

  function toggle(key, open) {
    const isOpen = !collapsed.has(key);
    if (open === isOpen) return;
    if (isOpen) collapsed.add(key);
    else collapsed.delete(key);
    renderBody();
  }

  scroller.addEventListener("keydown", (e) => {
    const row = selectedKey !== null ? byKey.get(selectedKey) : null;
    if (o.onKey && o.onKey(e, row)) {
      e.preventDefault();
      return;
    }
    const i = row ? visible.indexOf(row) : -1;
    const page = Math.max(1, Math.floor(scroller.clientHeight / 28) - 1);
    const go = (j) => {
      if (!visible.length) return;
      select(o.rowKey(visible[Math.max(0, Math.min(visible.length - 1, j))]));
    };
    switch (e.key) {
      case "ArrowDown": go(i + 1); break;
      case "ArrowUp": go(i < 0 ? 0 : i - 1); break;
      case "PageDown": go(i + page); break;
      case "PageUp": go(i - page); break;
      case "Home": go(0); break;
      case "End": go(visible.length - 1); break;
      case "ArrowRight": if (row && row.children && row.children.length) toggle(o.rowKey(row), true); break;
      case "ArrowLeft": if (row && row.children && row.children.length) toggle(o.rowKey(row), false); break;
      case "Enter": if (row && o.onActivate) o.onActivate(row); break;
      default: return;
    }
    e.preventDefault();
  });

  renderHead();
  renderBody();

  return {
    el: scroller,
    setRows(next) {
      rows = next || [];
      renderBody();
      if (selectedKey !== null) select(selectedKey);
    },
    setFilter(fn) {
      filter = fn || null;
      renderBody();
    },
    select: (key) => select(key),
    selected: () => (selectedKey !== null ? byKey.get(selectedKey) || null : null),
    rowElement,
    focus: () => scroller.focus(),
  };
}

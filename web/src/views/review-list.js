// The Review screen's list: fixed-height rows drawn only around what is in
// view, so a queue of tens of thousands of rows scrolls and moves as freely
// as a short one. One selected row, moved with the arrows, Page Up and Down,
// Home and End; other keys go to the screen. A row may be pinned while an
// editor is open in it, so that scrolling does not take the editor away.
//
//   const list = createReviewList(host, { rowHeight, label, renderRow(row) → Node,
//                                         emptyNode, onSelect(row), onKey(event, row) → handled });
//   list.setRows(rows); list.select(id); list.selected(); list.rowElement(id);
//   list.redraw(id); list.pin(id | null); list.focus()

import { el, setChildren } from "../fields.js";
import { visibleRange } from "./review-model.js";

export function createReviewList(host, { rowHeight, label, renderRow, emptyNode, onSelect, onKey }) {
  let rows = [];
  const indexOf = new Map();   // row id → position
  const drawn = new Map();     // row id → element
  let selectedId = null;
  let pinned = null;
  let frame = 0;

  const canvas = el("div", { class: "review-canvas", role: "presentation" });
  const empty = el("div", { class: "review-empty-host", hidden: true });
  const scroller = el("div", { class: "review-scroll", tabindex: "0", role: "grid", "aria-label": label,
                               "aria-rowcount": "0" }, canvas, empty);
  host.append(scroller);

  const domId = (id) => `review-row-${id}`;

  function place(node, index) {
    node.style.top = index * rowHeight + "px";
    node.setAttribute("aria-rowindex", String(index + 1));
  }

  function mark(node, on) {
    node.classList.toggle("selected", on);
    node.setAttribute("aria-selected", on ? "true" : "false");
  }

  function build(row, index) {
    const node = renderRow(row);
    node.id = domId(row.id);
    node.dataset.key = String(row.id);
    node.setAttribute("role", "row");
    node.style.height = rowHeight + "px";
    node.addEventListener("mousedown", (e) => {
      // Controls inside the row keep their own clicks.
      if (e.target.closest("button, input, .picker")) return;
      select(row.id);
      e.preventDefault();
      scroller.focus({ preventScroll: true });
    });
    place(node, index);
    mark(node, row.id === selectedId);
    return node;
  }

  function paint() {
    frame = 0;
    const [first, last] = visibleRange(scroller.scrollTop, scroller.clientHeight, rowHeight, rows.length);
    const wanted = new Set();
    for (let i = first; i < last; i++) wanted.add(rows[i].id);
    if (pinned !== null && indexOf.has(pinned)) wanted.add(pinned);
    for (const [id, node] of drawn) {
      if (!wanted.has(id)) {
        node.remove();
        drawn.delete(id);
      }
    }
    for (const id of wanted) {
      const i = indexOf.get(id);
      let node = drawn.get(id);
      if (!node) {
        node = build(rows[i], i);
        drawn.set(id, node);
        canvas.append(node);
      } else {
        place(node, i);
      }
    }
  }

  const schedule = () => { if (!frame) frame = requestAnimationFrame(paint); };
  scroller.addEventListener("scroll", schedule);
  const resize = new ResizeObserver(schedule);
  resize.observe(scroller);

  function reveal(index) {
    const top = index * rowHeight;
    if (top < scroller.scrollTop) scroller.scrollTop = top;
    else if (top + rowHeight > scroller.scrollTop + scroller.clientHeight) scroller.scrollTop = top + rowHeight - scroller.clientHeight;
  }

  function select(id, { quiet = false } = {}) {
    if (!indexOf.has(id)) return;
    const changed = id !== selectedId;
    if (selectedId !== null && drawn.has(selectedId)) mark(drawn.get(selectedId), false);
    selectedId = id;
    const i = indexOf.get(id);
    reveal(i);
    paint();
    if (drawn.has(id)) mark(drawn.get(id), true);
    scroller.setAttribute("aria-activedescendant", domId(id));
    if (changed && !quiet && onSelect) onSelect(rows[i]);
  }

  function move(to) {
    if (!rows.length) return;
    select(rows[Math.max(0, Math.min(rows.length - 1, to))].id);
  }

  scroller.addEventListener("keydown", (e) => {
    if (e.target !== scroller) return;   // keys typed into an editor stay there
    const row = selectedId !== null ? rows[indexOf.get(selectedId)] : null;
    if (onKey && onKey(e, row)) {
      e.preventDefault();
      return;
    }
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    const i = row ? indexOf.get(selectedId) : -1;
    const page = Math.max(1, Math.floor(scroller.clientHeight / rowHeight) - 1);
    switch (e.key) {
      case "ArrowDown": move(i + 1); break;
      case "ArrowUp": move(i < 0 ? 0 : i - 1); break;
      case "PageDown": move(i + page); break;
      case "PageUp": move(i - page); break;
      case "Home": move(0); break;
      case "End": move(rows.length - 1); break;
      default: return;
    }
    e.preventDefault();
  });

  return {
    el: scroller,
    // New rows: the selected row stays selected when it is still there,
    // else the row now at its place is.
    setRows(next) {
      const before = selectedId !== null ? indexOf.get(selectedId) : -1;
      rows = next || [];
      indexOf.clear();
      rows.forEach((r, i) => indexOf.set(r.id, i));
      for (const [id, node] of drawn) {
        if (id === pinned && indexOf.has(id)) continue;
        node.remove();
        drawn.delete(id);
      }
      canvas.style.height = rows.length * rowHeight + "px";
      scroller.setAttribute("aria-rowcount", String(rows.length));
      empty.hidden = rows.length > 0;
      canvas.hidden = rows.length === 0;
      if (!rows.length) setChildren(empty, emptyNode());
      const keep = selectedId !== null && indexOf.has(selectedId);
      const id = keep ? selectedId : rows.length ? rows[Math.max(0, Math.min(rows.length - 1, before))].id : null;
      if (id === null) {
        selectedId = null;
        scroller.removeAttribute("aria-activedescendant");
        paint();
        if (onSelect) onSelect(null);
        return;
      }
      selectedId = null;
      select(id, { quiet: keep });
    },
    select: (id) => select(id),
    selected: () => (selectedId !== null ? rows[indexOf.get(selectedId)] || null : null),
    rowElement: (id) => drawn.get(id) || null,
    // Draws one row again after its data changed.
    redraw(id) {
      const node = drawn.get(id);
      if (!node || !indexOf.has(id)) return;
      const fresh = build(rows[indexOf.get(id)], indexOf.get(id));
      node.replaceWith(fresh);
      drawn.set(id, fresh);
    },
    pin(id) {
      pinned = id;
      if (id === null) schedule();
    },
    focus: () => scroller.focus({ preventScroll: true }),
    dispose() {
      resize.disconnect();
      if (frame) cancelAnimationFrame(frame);
    },
  };
}

// A grip that sets a width by dragging: table column edges and the fields of
// the register's entry row. Dragging sets widths[key] (never below min) and
// the target's width; done() runs when the drag ends, to remember the widths.
// The start width and the target are read when the drag starts.

import { el } from "../fields.js";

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

// The pieces of a list screen's toolbar: buttons with an icon and a label,
// and the find box that filters the list as one types.

import { el } from "../fields.js";
import { icon } from "./icons.js";

export function toolButton(id, label, ic, title, onclick) {
  return el("button", { type: "button", class: "btn", id, title, onclick }, icon(ic), el("span", null, label));
}

// A find box: each keystroke calls onFilter; Escape clears it and goes back to
// the list, Down or Enter moves to the list keeping the filter. `list()` is
// asked for the list when needed, since the box is made before it.
export function findBox(label, onFilter, list) {
  const input = el("input", {
    type: "search", class: "search-input", placeholder: label, "aria-label": label,
    oninput: () => onFilter(),
    onkeydown: (e) => {
      if (e.key === "Escape") { input.value = ""; onFilter(); list().focus(); }
      else if (e.key === "ArrowDown" || e.key === "Enter") { e.preventDefault(); list().focus(); }
    },
  });
  return { input, box: el("label", { class: "search" }, icon("search"), input) };
}

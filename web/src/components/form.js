// Form helpers shared by dialogs and settings panels: labelled fields, text,
// select, switch and radio controls. Controls carry their `name`, so
// readForm() can collect a panel's values in one object. Limits the server
// enforces are given as maxlength only as a typing aid: the server's answer
// still decides and its message is shown.

import { el } from "../fields.js";

let uid = 0;
const nextId = (name) => `f-${name || "field"}-${++uid}`;

// A label above its control, with an optional hint below.
export function field(label, control, { hint, wide, id } = {}) {
  const input = control.matches?.("input, select, textarea") ? control : control.querySelector?.("input, select, textarea");
  if (input && !input.id) input.id = nextId(input.name);
  return el("div", { class: "field" + (wide ? " wide" : ""), id: id || null },
    el("label", { class: "field-label", for: input ? input.id : null }, label),
    control,
    hint ? el("div", { class: "field-hint" }, hint) : null);
}

export function textInput(name, value = "", { maxlength, placeholder, type = "text", autofocus } = {}) {
  return el("input", { type, name, value: value ?? "", maxlength: maxlength || null, placeholder: placeholder || null,
                       autocomplete: "off", spellcheck: "false", autofocus: !!autofocus });
}

export function textArea(name, value = "", { maxlength, rows = 3, placeholder } = {}) {
  const t = el("textarea", { name, rows: String(rows), maxlength: maxlength || null, placeholder: placeholder || null });
  t.value = value ?? "";
  return t;
}

// options: [{ value, label, disabled }] or [[value, label]]; groups: { label: options }.
export function selectInput(name, options, value) {
  const s = el("select", { name });
  const add = (parent, list) => {
    for (const o of list) {
      const [v, l, disabled] = Array.isArray(o) ? o : [o.value, o.label, o.disabled];
      parent.append(el("option", { value: String(v), disabled: !!disabled }, l));
    }
  };
  if (Array.isArray(options)) add(s, options);
  else for (const [label, list] of Object.entries(options)) {
    const g = el("optgroup", { label });
    add(g, list);
    s.append(g);
  }
  if (value !== undefined && value !== null) s.value = String(value);
  return s;
}

// An on/off switch with its label and description beside it.
export function switchInput(name, checked, label, description) {
  const input = el("input", { type: "checkbox", role: "switch", name, checked: !!checked, id: nextId(name) });
  return el("label", { class: "switch-row", for: input.id },
    input,
    el("span", { class: "switch-track", "aria-hidden": "true" }),
    el("span", { class: "switch-text" }, el("span", { class: "switch-label" }, label),
      description ? el("span", { class: "switch-desc" }, description) : null));
}

// Radio choices as cards: [{ value, label, description }].
export function radioCards(name, choices, value) {
  return el("div", { class: "radio-cards", role: "radiogroup" }, choices.map((c) => {
    const input = el("input", { type: "radio", name, value: c.value, checked: c.value === value, disabled: !!c.disabled });
    return el("label", { class: "radio-card" + (c.disabled ? " disabled" : "") }, input,
      el("span", { class: "radio-card-text" }, el("span", { class: "radio-card-label" }, c.label),
        c.description ? el("span", { class: "radio-card-desc" }, c.description) : null));
  }));
}

// Values of the named controls in `root`: text as typed, checkboxes as
// booleans, radios as the checked value.
export function readForm(root) {
  const out = {};
  for (const c of root.querySelectorAll("input[name], select[name], textarea[name]")) {
    if (c.type === "checkbox") out[c.name] = c.checked;
    else if (c.type === "radio") {
      if (c.checked) out[c.name] = c.value;
      else if (!(c.name in out)) out[c.name] = null;
    } else out[c.name] = c.value;
  }
  return out;
}

// A titled block of a settings-like page.
export function panel(title, description, ...children) {
  return el("section", { class: "panel" },
    el("header", { class: "panel-head" }, el("h2", null, title), description ? el("p", { class: "panel-desc" }, description) : null),
    el("div", { class: "panel-body" }, children));
}

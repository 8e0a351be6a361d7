// A typeahead picker (combobox) for accounts, payees and other long lists:
// a text input whose list opens on focus or typing, filtered by what is
// typed (each typed word must start a word of the label, or appear in it),
// moved with the arrows, picked with Enter, Tab or a click, and abandoned
// with Escape. Text that matches no option keeps the last pick, unless
// `allowNew` is set: then the text itself is the value ({ text }), so a
// screen can create a payee by name.
//
//   const p = picker({ name: "category", options, value: 12, placeholder: "Category",
//                      allowNew: false, allowEmpty: true, onChange(value, option) {} });
//   p.el (to insert), p.input, p.get() → value | null | { text }, p.set(value),
//   p.setOptions(options), p.focus()
// options: [{ value, label, group?, hint? }] in display order.
//
// accountOptions(accounts, { types, exclude }) and nameOptions(names) build
// options from GET /api/accounts and GET /api/names.

import { el, setChildren } from "../fields.js";

const MAX_SHOWN = 200;

let uid = 0;

function words(text) {
  return String(text).toLowerCase().split(/[^\p{L}\p{N}]+/u).filter(Boolean);
}

// Rank of an option for the typed text: 0 label starts with it, 1 each typed
// word starts a word of the label, 2 the label contains it; -1 no match.
export function matchRank(label, typed) {
  const t = typed.trim().toLowerCase();
  if (!t) return 0;
  const l = String(label).toLowerCase();
  if (l.startsWith(t)) return 0;
  const lw = words(label);
  if (words(t).every((w) => lw.some((x) => x.startsWith(w)))) return 1;
  return l.includes(t) ? 2 : -1;
}

export function picker({ name, options = [], value = null, placeholder = "", allowNew = false, allowEmpty = true,
                         onChange, id, label } = {}) {
  const listId = `picker-list-${++uid}`;
  const input = el("input", {
    type: "text", name: name || null, id: id || null, placeholder: placeholder || null, autocomplete: "off",
    spellcheck: "false", role: "combobox", "aria-expanded": "false", "aria-controls": listId,
    "aria-autocomplete": "list", "aria-label": label || placeholder || null,
  });
  const list = el("div", { class: "picker-list", id: listId, role: "listbox", hidden: true });
  const wrap = el("div", { class: "picker" }, input);
  let opts = options;
  let current = value;        // the picked value (an option's value, { text }, or null)
  let shown = [];             // options in the open list
  let active = -1;
  let open = false;

  const optionFor = (v) => (v === null || v === undefined || typeof v === "object" ? null
    : opts.find((o) => String(o.value) === String(v)) || null);
  const textFor = (v) => (v && typeof v === "object" ? v.text : optionFor(v)?.label || "");

  function place() {
    const r = input.getBoundingClientRect();
    const below = window.innerHeight - r.bottom;
    list.style.left = `${Math.round(r.left)}px`;
    list.style.minWidth = `${Math.round(r.width)}px`;
    if (below < 220 && r.top > below) {
      list.style.top = "";
      list.style.bottom = `${Math.round(window.innerHeight - r.top + 2)}px`;
      list.style.maxHeight = `${Math.max(120, Math.round(r.top - 12))}px`;
    } else {
      list.style.bottom = "";
      list.style.top = `${Math.round(r.bottom + 2)}px`;
      list.style.maxHeight = `${Math.max(120, Math.round(below - 12))}px`;
    }
  }

  function render(filterText) {
    if (!filterText.trim()) shown = opts.slice(0, MAX_SHOWN);
    else {
      const ranked = [];
      for (const o of opts) {
        const rank = matchRank(o.label, filterText);
        if (rank >= 0) ranked.push([rank, o]);
      }
      // Stable: equal ranks keep the display order.
      ranked.sort((a, b) => a[0] - b[0]);
      shown = ranked.slice(0, MAX_SHOWN).map((x) => x[1]);
    }
    const items = [];
    let group = null;
    shown.forEach((o, i) => {
      if (!filterText.trim() && o.group && o.group !== group) {
        group = o.group;
        items.push(el("div", { class: "picker-group", role: "presentation" }, group));
      }
      items.push(el("div", {
        class: "picker-option" + (i === active ? " active" : "") + (String(o.value) === String(current) ? " picked" : ""),
        role: "option", id: `${listId}-${i}`, dataset: { index: i, value: o.value },
        "aria-selected": i === active ? "true" : "false",
        onmousedown: (e) => { e.preventDefault(); pick(i); },
      }, el("span", { class: "picker-label" }, o.label), o.hint ? el("span", { class: "picker-hint" }, o.hint) : null));
    });
    if (allowNew && filterText.trim() && !opts.some((o) => o.label.toLowerCase() === filterText.trim().toLowerCase())) {
      items.push(el("div", { class: "picker-new", role: "presentation" }, `New: “${filterText.trim()}”`));
    }
    if (!items.length) items.push(el("div", { class: "picker-empty", role: "presentation" }, "No matches"));
    setChildren(list, items);
    input.setAttribute("aria-activedescendant", active >= 0 ? `${listId}-${active}` : "");
    list.querySelector(".picker-option.active")?.scrollIntoView({ block: "nearest" });
  }

  function show(filterText) {
    if (!list.isConnected) (wrap.closest("dialog") || document.body).append(list);
    open = true;
    list.hidden = false;
    input.setAttribute("aria-expanded", "true");
    render(filterText);
    place();
  }

  function hide() {
    open = false;
    list.hidden = true;
    input.setAttribute("aria-expanded", "false");
    active = -1;
  }

  function commit(v) {
    const changed = JSON.stringify(v) !== JSON.stringify(current);
    current = v;
    input.value = textFor(v);
    if (changed && onChange) onChange(current, optionFor(current));
  }

  function pick(i) {
    const o = shown[i];
    if (o) commit(o.value);
    hide();
  }

  // Leaving the field: the typed text decides.
  function settle() {
    const text = input.value.trim();
    if (!text) {
      if (allowEmpty) commit(null);
      else input.value = textFor(current);
      return;
    }
    if (text === textFor(current)) return;
    const exact = opts.find((o) => o.label.toLowerCase() === text.toLowerCase());
    if (exact) return commit(exact.value);
    if (allowNew) return commit({ text });
    input.value = textFor(current);
  }

  input.addEventListener("focus", () => { input.select(); });
  input.addEventListener("click", () => { if (!open) { active = -1; show(""); } });
  input.addEventListener("input", () => {
    active = input.value.trim() ? 0 : -1;
    show(input.value);
  });
  input.addEventListener("keydown", (e) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      if (!open) { active = -1; show(""); }
      const n = shown.length;
      if (!n) return;
      active = e.key === "ArrowDown" ? Math.min(n - 1, active + 1) : Math.max(0, active - 1);
      render(input.value === textFor(current) ? "" : input.value);
    } else if (e.key === "Enter") {
      if (open && shown[active]) {
        e.preventDefault();
        e.stopPropagation();
        pick(active);
      } else {
        settle();
        hide();
      }
    } else if (e.key === "Tab") {
      if (open && active >= 0 && input.value !== textFor(current)) pick(active);
      else settle();
      hide();
    } else if (e.key === "Escape") {
      if (open) {
        e.preventDefault();
        e.stopPropagation();
        input.value = textFor(current);
        hide();
      }
    }
  });
  input.addEventListener("blur", () => {
    settle();
    hide();
  });
  window.addEventListener("resize", () => { if (open) place(); });
  input.value = textFor(current);

  return {
    el: wrap,
    input,
    get: () => current,
    set(v) {
      current = v;
      input.value = textFor(v);
    },
    setOptions(next) {
      opts = next;
      input.value = textFor(current);
      if (open) render(input.value);
    },
    focus: () => input.focus(),
    // Removes the floating list (call when the picker's row goes away).
    dispose: () => list.remove(),
  };
}

const TYPE_GROUPS = { asset: "Assets", liability: "Liabilities", equity: "Equity", income: "Income", expense: "Expenses" };
const TYPE_ORDER = ["asset", "liability", "equity", "income", "expense"];

// Accounts as picker options: grouped by type, parents before children,
// labelled "Parent ▸ Child". `types` limits the types; `exclude` is a set of
// ids left out.
export function accountOptions(accounts, { types = TYPE_ORDER, exclude = null } = {}) {
  const byId = new Map(accounts.map((a) => [a.id, a]));
  const path = (a) => {
    const names = [];
    for (let x = a, n = 0; x && n < 128; x = byId.get(x.parent_id), n++) names.unshift(x.name);
    return names.join(" ▸ ");
  };
  return accounts
    .filter((a) => types.includes(a.type) && !(exclude && exclude.has(a.id)))
    .map((a) => ({ value: a.id, label: path(a), group: TYPE_GROUPS[a.type] || a.type, type: a.type }))
    .sort((x, y) => TYPE_ORDER.indexOf(x.type) - TYPE_ORDER.indexOf(y.type) ||
                    x.label.localeCompare(y.label, undefined, { sensitivity: "base" }));
}

// Payees (GET /api/names) as picker options, by name.
export function nameOptions(names) {
  return names
    .map((n) => ({ value: n.id, label: n.name }))
    .sort((x, y) => x.label.localeCompare(y.label, undefined, { sensitivity: "base" }));
}

// The side navigation of the company application: one entry per available
// view (views/registry.js), sub-views folded under their parent
// ("kesta-nav-expanded"), Settings and "Close company" at the bottom, and a
// narrow icon-only form ("kesta-sidebar-collapsed"). Hidden views
// (reconciliation) have no entry: the entry that opened them stays marked.

import { el, setChildren } from "../fields.js";
import { KEYS, storageGet, storageSet, storageGetJson, storageSetJson } from "../backend.js";
import { icon } from "./icons.js";

export function mountNav(host, { views, isAvailable, onSelect, onClose }) {
  const expanded = new Set(storageGetJson(KEYS.navExpanded, []));
  const nav = el("nav", { class: "sidebar", id: "sidebar", "aria-label": "Views" });
  const list = el("div", { class: "nav-list", role: "list" });
  const bottom = el("div", { class: "nav-bottom" });
  const collapseBtn = el("button", {
    type: "button", class: "nav-item nav-collapse", title: "Collapse the sidebar",
    onclick: () => setCollapsed(!nav.classList.contains("collapsed")),
  }, icon("collapse"), el("span", { class: "nav-label" }, "Collapse"));
  nav.append(list, bottom);
  host.append(nav);
  let active = null;
  const badges = new Map();   // view name → text shown beside its label

  function setCollapsed(on) {
    nav.classList.toggle("collapsed", on);
    collapseBtn.title = on ? "Expand the sidebar" : "Collapse the sidebar";
    storageSet(KEYS.sidebarCollapsed, on ? "1" : "0");
  }

  function entry(v, depth) {
    const kids = views.filter((c) => c.parent === v.name && !c.hidden && isAvailable(c));
    const open = expanded.has(v.name);
    const item = el("button", {
      type: "button",
      class: "nav-item" + (depth ? " nav-child" : ""),
      dataset: { view: v.name },
      title: v.label,
      "aria-current": v.name === active ? "page" : null,
      onclick: () => onSelect(v.name),
    }, icon(v.icon), el("span", { class: "nav-label" }, v.label),
      badges.get(v.name) ? el("span", { class: "nav-badge", "aria-label": `${badges.get(v.name)} waiting` }, badges.get(v.name)) : null);
    if (!kids.length) return [item];
    const caret = el("span", {
      class: "nav-caret" + (open ? " open" : ""), role: "button", "aria-label": open ? "Fold" : "Unfold",
      onclick: (e) => {
        e.stopPropagation();
        if (open) expanded.delete(v.name);
        else expanded.add(v.name);
        storageSetJson(KEYS.navExpanded, [...expanded]);
        render();
      },
    });
    item.append(caret);
    return [item, ...(open ? kids.flatMap((k) => entry(k, depth + 1)) : [])];
  }

  function render() {
    const top = views.filter((v) => !v.parent && !v.bottom && !v.hidden && isAvailable(v));
    setChildren(list, top.flatMap((v) => entry(v, 0)));
    const close = el("button", { type: "button", class: "nav-item", title: "Close company", onclick: onClose },
      icon("logout"), el("span", { class: "nav-label" }, "Close company"));
    setChildren(bottom, views.filter((v) => v.bottom && !v.hidden && isAvailable(v)).flatMap((v) => entry(v, 0)), close, collapseBtn);
  }

  setCollapsed(storageGet(KEYS.sidebarCollapsed) === "1");
  render();
  return {
    el: nav,
    setActive(name) {
      let v = views.find((x) => x.name === name);
      if (v && v.hidden) {
        if (active && active !== name) return; // keep the opener marked
        v = views.find((x) => x.name === v.navAs) || null;
        name = v ? v.name : null;
      }
      active = name;
      if (v && v.parent && !expanded.has(v.parent)) expanded.add(v.parent);
      render();
    },
    render,
    // A count beside a view's label (the review queue); 0 or "" removes it.
    setBadge(name, value) {
      const text = value ? String(value) : "";
      if ((badges.get(name) || "") === text) return;
      if (text) badges.set(name, text);
      else badges.delete(name);
      render();
    },
  };
}

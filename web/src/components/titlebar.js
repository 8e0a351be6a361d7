// The window's title bar, drawn by the page because the window has none:
// icon, menus, title, theme switch, minimize, maximize or restore, close. A press on
// the bar moves the window, a press on the top edge resizes it, a right click
// opens the window menu; the host does the moving and tells the page the
// title and whether the window is maximized (titlebarSetTitle,
// titlebarSetMaximized).

import { post } from "../lib/bridge.js";
import { isDark, onThemeChange, toggleTheme } from "../lib/theme.js";

const EDGE = 5;    // top resize band, pixels
const CORNER = 12; // corner resize zones, pixels

const icons = {
  min: '<svg viewBox="0 0 10 10"><path d="M0 5.5h10"/></svg>',
  max: '<svg viewBox="0 0 10 10"><rect x="0.5" y="0.5" width="9" height="9"/></svg>',
  restore: '<svg viewBox="0 0 10 10"><rect x="0.5" y="2.5" width="7" height="7"/><path d="M2.5 2.5v-2h7v7h-2"/></svg>',
  close: '<svg viewBox="0 0 10 10"><path d="M0.5 0.5l9 9M9.5 0.5l-9 9"/></svg>',
  moon: '<svg viewBox="0 0 16 16"><path d="M13.5 9.5A6 6 0 0 1 6.5 2.5a6 6 0 1 0 7 7z"/></svg>',
  sun: '<svg viewBox="0 0 16 16"><circle cx="8" cy="8" r="3"/><path d="M8 1v1.5M8 13.5V15M1 8h1.5M13.5 8H15M3 3l1 1M12 12l1 1M3 13l1-1M12 4l1-1"/></svg>',
};

let maximized = false;
let swallowClick = false;

function button(cls, label, icon, onClick) {
  const b = document.createElement("button");
  b.className = `titlebar-button ${cls}`;
  b.type = "button";
  b.title = label;
  b.setAttribute("aria-label", label);
  b.innerHTML = icon;
  b.addEventListener("click", (e) => {
    e.stopPropagation();
    onClick();
  });
  // A press on a button is not a drag.
  b.addEventListener("mousedown", (e) => e.stopPropagation());
  return b;
}

// Which top-edge resize a point asks for, or null.
function resizeEdge(bar, x, y) {
  if (maximized || y >= EDGE) return null;
  if (x < CORNER) return "HTTOPLEFT";
  if (x >= bar.clientWidth - CORNER) return "HTTOPRIGHT";
  return "HTTOP";
}

const cursors = { HTTOP: "ns-resize", HTTOPLEFT: "nwse-resize", HTTOPRIGHT: "nesw-resize" };

// menus: [{ label, items: [{ label, run, hint } | "-"] }], shown after the icon.
export function mountTitlebar(bar, initialTitle, menus = []) {
  bar.innerHTML = "";
  const icon = document.createElement("img");
  icon.className = "titlebar-icon";
  icon.src = "/icon.ico";
  icon.alt = "";
  const title = document.createElement("div");
  title.className = "titlebar-title";
  title.id = "titlebar-title";
  title.textContent = initialTitle;

  const theme = button("theme", "Switch theme", isDark() ? icons.sun : icons.moon, toggleTheme);
  onThemeChange((dark) => {
    theme.innerHTML = dark ? icons.sun : icons.moon;
    theme.title = dark ? "Use the light theme" : "Use the dark theme";
  });
  const min = button("window min", "Minimize", icons.min, () => post("win:min"));
  const max = button("window max", "Maximize", icons.max, () => post("win:max"));
  const close = button("window close", "Close", icons.close, () => post("win:close"));
  const controls = document.createElement("div");
  controls.className = "titlebar-controls";
  controls.append(theme, min, max, close);
  bar.append(icon, mountMenubar(menus), title, controls);

  bar.addEventListener("mousemove", (e) => {
    const edge = resizeEdge(bar, e.clientX, e.clientY);
    bar.style.cursor = edge ? cursors[edge] : "";
  });
  bar.addEventListener("mousedown", (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    const edge = resizeEdge(bar, e.clientX, e.clientY);
    if (edge) {
      swallowClick = true;
      post("win:resize:" + edge);
    } else {
      post("win:drag");
    }
  });
  bar.addEventListener("contextmenu", (e) => {
    e.preventDefault();
    post("win:sysmenu");
  });
  // The click that ends a resize press is not a click on the page.
  window.addEventListener("click", (e) => {
    if (swallowClick) {
      swallowClick = false;
      e.stopPropagation();
      e.preventDefault();
    }
  }, true);

  window.titlebarSetTitle = (text) => {
    title.textContent = String(text);
    document.title = String(text);
  };
  window.titlebarSetMaximized = (on) => {
    maximized = !!on;
    max.innerHTML = maximized ? icons.restore : icons.max;
    max.title = maximized ? "Restore" : "Maximize";
    max.setAttribute("aria-label", max.title);
    bar.style.cursor = "";
  };
}

// --- menus ---------------------------------------------------------------

// A row of drop-down menus. Click or Alt opens; arrows move, Enter runs,
// Escape or a click elsewhere closes.
function mountMenubar(menus) {
  const barEl = document.createElement("div");
  barEl.className = "menubar";
  barEl.setAttribute("role", "menubar");
  let open = null;

  function close() {
    if (!open) return;
    open.button.setAttribute("aria-expanded", "false");
    open.list.remove();
    open = null;
  }

  function show(menu, button, focusFirst) {
    close();
    const list = document.createElement("div");
    list.className = "menu-popup";
    list.setAttribute("role", "menu");
    for (const item of menu.items.filter(Boolean)) {
      if (item === "-") {
        const sep = document.createElement("div");
        sep.className = "menu-sep";
        list.append(sep);
        continue;
      }
      const b = document.createElement("button");
      b.type = "button";
      b.className = "menu-item";
      b.setAttribute("role", "menuitem");
      b.dataset.menu = item.label;
      const label = document.createElement("span");
      label.textContent = item.label;
      b.append(label);
      if (item.hint) {
        const hint = document.createElement("span");
        hint.className = "menu-hint";
        hint.textContent = item.hint;
        b.append(hint);
      }
      b.addEventListener("click", (e) => {
        e.stopPropagation();
        close();
        item.run();
      });
      list.append(b);
    }
    const r = button.getBoundingClientRect();
    list.style.left = r.left + "px";
    list.style.top = r.bottom + "px";
    list.addEventListener("mousedown", (e) => e.stopPropagation());
    list.addEventListener("keydown", (e) => {
      const items = [...list.querySelectorAll(".menu-item")];
      const i = items.indexOf(document.activeElement);
      if (e.key === "ArrowDown") items[(i + 1) % items.length].focus();
      else if (e.key === "ArrowUp") items[(i - 1 + items.length) % items.length].focus();
      else if (e.key === "Escape") { close(); button.focus(); }
      else if (e.key === "ArrowRight" || e.key === "ArrowLeft") {
        const buttons = [...barEl.children];
        const j = (buttons.indexOf(button) + (e.key === "ArrowRight" ? 1 : buttons.length - 1)) % buttons.length;
        buttons[j].click();
        open && open.list.querySelector(".menu-item")?.focus();
      } else return;
      e.preventDefault();
    });
    document.body.append(list);
    button.setAttribute("aria-expanded", "true");
    open = { button, list };
    if (focusFirst) list.querySelector(".menu-item")?.focus();
  }

  for (const menu of menus) {
    const button = document.createElement("button");
    button.type = "button";
    button.className = "menubar-button";
    button.textContent = menu.label;
    button.setAttribute("aria-haspopup", "menu");
    button.setAttribute("aria-expanded", "false");
    button.addEventListener("mousedown", (e) => e.stopPropagation());
    button.addEventListener("click", (e) => {
      e.stopPropagation();
      if (open && open.button === button) close();
      else show(menu, button, e.detail === 0);
    });
    button.addEventListener("mouseenter", () => {
      if (open && open.button !== button) show(menu, button, false);
    });
    button.addEventListener("keydown", (e) => {
      if (e.key === "ArrowDown") {
        e.preventDefault();
        show(menu, button, true);
      }
    });
    barEl.append(button);
  }
  window.addEventListener("mousedown", close);
  window.addEventListener("blur", close);
  // Alt alone puts the keyboard on the first menu, as desktop programs do.
  let altAlone = false;
  window.addEventListener("keydown", (e) => { altAlone = e.key === "Alt"; });
  window.addEventListener("keyup", (e) => {
    if (e.key === "Alt" && altAlone && barEl.firstChild) {
      e.preventDefault();
      barEl.firstChild.focus();
    }
    altAlone = false;
  });
  return barEl;
}

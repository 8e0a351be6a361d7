// Light and dark themes. The choice is kept under "kesta-theme" ("light",
// "dark", or absent to follow the system); the host is told "dark" or
// "light" whenever the page's background changes, so the window matches.

import { post } from "./bridge.js";
import { KEYS, storageGet, storageSet } from "../backend.js";

const media = window.matchMedia ? window.matchMedia("(prefers-color-scheme: dark)") : null;
let sent = null;

function stored() {
  return storageGet(KEYS.theme);
}

export function isDark() {
  const choice = stored();
  if (choice === "dark") return true;
  if (choice === "light") return false;
  return !!(media && media.matches);
}

export function applyTheme() {
  const dark = isDark();
  document.documentElement.classList.toggle("dark", dark);
  const word = dark ? "dark" : "light";
  if (word !== sent) {
    sent = word;
    post(word);
  }
  for (const fn of listeners) fn(dark);
}

export function setTheme(choice) {
  storageSet(KEYS.theme, choice || null);
  applyTheme();
}

export function toggleTheme() {
  setTheme(isDark() ? "light" : "dark");
}

const listeners = [];
// Calls fn(dark) after every theme change; returns what stops it.
export function onThemeChange(fn) {
  listeners.push(fn);
  return () => {
    const i = listeners.indexOf(fn);
    if (i >= 0) listeners.splice(i, 1);
  };
}

// "light", "dark", or "system" when the page follows the desktop.
export function themeChoice() {
  return stored() || "system";
}

if (media && media.addEventListener) media.addEventListener("change", () => { if (!stored()) applyTheme(); });

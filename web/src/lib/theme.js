// Light and dark themes. The choice is kept under "kesta-theme" ("light",
// "dark", or absent to follow the system); the host is told "dark" or
// "light" whenever the page's background changes, so the window matches.

import { post } from "./bridge.js";

const KEY = "kesta-theme";
const media = window.matchMedia ? window.matchMedia("(prefers-color-scheme: dark)") : null;
let sent = null;

function stored() {
  try {
    return localStorage.getItem(KEY);
  } catch {
    return null;
  }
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
  try {
    if (choice) localStorage.setItem(KEY, choice);
    else localStorage.removeItem(KEY);
  } catch {}
  applyTheme();
}

export function toggleTheme() {
  setTheme(isDark() ? "light" : "dark");
}

const listeners = [];
export function onThemeChange(fn) {
  listeners.push(fn);
}

if (media && media.addEventListener) media.addEventListener("change", () => { if (!stored()) applyTheme(); });

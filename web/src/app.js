// The company application (index.html): title bar and menus, side
// navigation, the current view, the status bar, and the functions the host
// calls by name (setView, openSettings, openBackup, showNewCompanyModal).
// Entry point of /app.js. Reads GET /api/system and /api/settings at start
// for the status bar and the views.

import { startPage, helpMenu } from "./lib/page.js";
import { browserMode, post } from "./lib/bridge.js";
import { api, setSharedCompany, changeCounter } from "./backend.js";
import { el, setChildren } from "./fields.js";
import { VIEWS, DEFAULT_VIEW, findView, viewAvailable } from "./views/registry.js";
import { mountNav } from "./components/nav.js";
import { showStatus, setStatusInfo } from "./components/statusbar.js";
import { resumeOpeningOverlay, hideOpeningOverlay } from "./components/overlay.js";
import { showNewCompanyDialog } from "./views/new-company.js";

let main = null;
let nav = null;
let current = null;   // { name, handle }
const pending = new Set();

// What views share: the system summary and settings as read last, the
// status bar, view switching.
const app = {
  system: null,
  settings: null,
  status: showStatus,
  setView,
  refreshReviewCount: () => refreshReviewCount(),
  refreshSystem,
  // Work that other views must wait for before they load (review operations).
  waitFor(promise) {
    pending.add(promise);
    promise.finally(() => pending.delete(promise));
    return promise;
  },
};

const shared = () => !!(app.system && app.system.company_mode === "shared");
const available = (v) => viewAvailable(v, { shared: shared() });

function fileName(path) {
  if (!path || path === ":memory:") return "";
  return path.split("/").pop();
}

function showInfo() {
  const s = app.settings;
  let basis = "";
  if (s) basis = s.bookkeeping === "accrual" ? (s.report_basis === "cash" ? "Accrual books, cash reports" : "Accrual books") : "Cash books";
  setStatusInfo(fileName(app.system && app.system.db_path), basis);
}

async function refreshSystem() {
  const [system, settings] = await Promise.all([api("GET", "/system"), api("GET", "/settings")]);
  if (system) {
    app.system = system;
    setSharedCompany(system.company_mode === "shared");
  }
  if (settings) app.settings = settings;
  showInfo();
  return system;
}

// The review queue's length beside "Review"; read at start and after changes.
let reviewCountAt = -1;
async function refreshReviewCount() {
  const stamp = changeCounter();
  if (stamp === reviewCountAt) return;
  reviewCountAt = stamp;
  const r = await api("GET", "/review/count");
  if (r && nav) nav.setBadge("review", r.count > 0 ? (r.count > 9999 ? "9999+" : r.count) : "");
}

// params: what the view should show first (a view may ignore them), e.g.
// setView("register", { account: 12, transaction: 345 }).
async function setView(name, params) {
  const v = findView(name);
  if (!available(v)) {
    if (v) showStatus(`${v.label} is not available in this version yet.`);
    return false;
  }
  if (pending.size) await Promise.allSettled([...pending]);
  if (current && current.name === name) {
    current.handle.reload && current.handle.reload(params);
    return true;
  }
  if (current && current.handle.dispose) current.handle.dispose();
  const root = el("div", { class: "view", id: `view-${name}`, dataset: { view: name } });
  setChildren(main, root);
  nav.setActive(name);
  if (location.hash !== "#" + name) history.replaceState(null, "", "#" + name);
  current = { name, handle: {} };
  current.handle = v.screen.mount(root, app, params) || {};
  return true;
}

function newCompany() {
  showNewCompanyDialog();
}

async function start() {
  const reopening = resumeOpeningOverlay();
  startPage({
    title: "Kesta",
    menus: [
      {
        label: "File",
        items: [
          { label: "New company…", run: () => post("menu:file-new") },
          { label: "Open company…", run: () => post("menu:file-open") },
          { label: "Close company", run: () => post("nav:launcher") },
          "-",
          { label: "Import statement…", run: () => post("menu:file-import") },
          { label: "Settings", run: () => post("menu:file-settings") },
          browserMode ? null : "-",
          browserMode ? null : { label: "Exit", run: () => post("menu:file-exit") },
        ],
      },
      helpMenu(),
    ],
    // A change refreshes the Activity view when it is open.
    onChanged: () => setTimeout(() => {
      if (current && current.name === "history" && current.handle.reload) current.handle.reload();
      refreshReviewCount();
    }, 100),
  });

  const shell = el("div", { class: "shell" });
  main = el("main", { class: "main", id: "main" });
  document.getElementById("app").replaceWith(shell);
  nav = mountNav(shell, { views: VIEWS, isAvailable: available, onSelect: setView, onClose: () => post("nav:launcher") });
  shell.append(main);

  window.setView = setView;
  window.openSettings = () => setView("settings");
  window.openBackup = () => setView("settings");
  window.showNewCompanyModal = newCompany;

  await refreshSystem();
  nav.render();
  refreshReviewCount();
  const wanted = location.hash.slice(1);
  if (!(await setView(wanted || DEFAULT_VIEW))) await setView(DEFAULT_VIEW);
  if (reopening) hideOpeningOverlay();
}

if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
else start();

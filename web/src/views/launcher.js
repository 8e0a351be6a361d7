// The launcher (welcome page), shown when no company is open: the recent
// companies, Open, the new-company form (the first-run setup when there is
// nothing recent), and Sample Books once they exist. Opening goes through
// the host ("menu:file-recent:" + path, "menu:file-open",
// "platform:open:" + id); creating through POST /api/setup. The host
// navigates to the application once the company is open.
// Routes: GET /api/system; POST /api/setup.

import { el, setChildren } from "../fields.js";
import { api } from "../backend.js";
import { post } from "../lib/bridge.js";
import { icon } from "../components/icons.js";
import { showOpeningOverlay, openingLabel } from "../components/overlay.js";
import { newCompanyFields, createCompany } from "./new-company.js";

// Sample Books are not built yet; their card stays hidden until they are.
const SAMPLE_BOOKS = false;
const CLOUD_PREFIX = "kesta-cloud:";

function baseName(path) {
  const file = String(path).split("/").pop();
  return file.replace(/\.(kesta|db)$/i, "");
}

function folderOf(path) {
  const parts = String(path).split("/");
  parts.pop();
  return parts.join("/") || "/";
}

export function mountLauncher(root) {
  const recentList = el("div", { class: "recent-list", id: "recent", role: "list" });
  const openBtn = el("button", { type: "button", class: "btn", id: "open-company", onclick: () => post("menu:file-open") },
    icon("folder"), el("span", null, "Open a company file…"));
  const form = newCompanyFields();
  const createTitle = el("h2", { class: "launcher-heading" }, "New company");
  const createBtn = el("button", { type: "submit", class: "btn primary", id: "create-company" }, "Create company");
  const createForm = el("form", {
    class: "launcher-card create-card", id: "new-company-form", novalidate: true,
    onsubmit: async (e) => {
      e.preventDefault();
      createBtn.disabled = true;
      const reply = await createCompany("/setup", form.values(), { mode: "empty" });
      createBtn.disabled = false;
      if (!reply) form.name.focus();
    },
  }, createTitle, form.el, el("div", { class: "form-actions" }, createBtn));

  const intro = el("div", { class: "launcher-intro" },
    el("img", { src: "/icon.ico", alt: "", class: "launcher-logo" }),
    el("div", null,
      el("h1", null, "Kesta"),
      el("p", { class: "muted" }, "Local-first accounting. Each company's books live in one file on this computer.")));

  const recentCard = el("section", { class: "launcher-card recent-card" },
    el("div", { class: "launcher-card-head" }, el("h2", { class: "launcher-heading" }, "Recent companies"), openBtn),
    recentList,
    SAMPLE_BOOKS ? sampleBooks() : null);

  setChildren(root, el("div", { class: "launcher" }, intro, el("div", { class: "launcher-columns" }, recentCard, createForm)));

  function open(path, name) {
    if (path.startsWith(CLOUD_PREFIX)) {
      showOpeningOverlay(openingLabel(name));
      post("platform:open:" + path.slice(CLOUD_PREFIX.length));
      return;
    }
    showOpeningOverlay(openingLabel(name || baseName(path)));
    post("menu:file-recent:" + path);
  }

  function renderRecents(system) {
    const paths = (system && system.recents) || [];
    const names = (system && system.recent_names) || [];
    const roles = (system && system.recent_roles) || [];
    if (!paths.length) {
      setChildren(recentList, el("div", { class: "empty" }, "No companies yet. Create your first one, or open a company file you already have."));
      createTitle.textContent = "Set up your first company";
      return;
    }
    createTitle.textContent = "New company";
    setChildren(recentList, paths.map((path, i) => {
      const cloud = path.startsWith(CLOUD_PREFIX);
      const name = names[i] || (cloud ? "Shared company" : baseName(path));
      return el("button", {
        type: "button", class: "recent-item", role: "listitem", title: cloud ? name : path,
        dataset: { path },
        onclick: () => open(path, names[i] || (cloud ? "" : baseName(path))),
        onkeydown: (e) => {
          const items = [...recentList.querySelectorAll(".recent-item")];
          const k = items.indexOf(e.currentTarget);
          if (e.key === "ArrowDown" && items[k + 1]) { e.preventDefault(); items[k + 1].focus(); }
          if (e.key === "ArrowUp" && items[k - 1]) { e.preventDefault(); items[k - 1].focus(); }
        },
      },
      icon(cloud ? "cloudfile" : "file", "icon recent-icon"),
      el("span", { class: "recent-text" },
        el("span", { class: "recent-name" }, name),
        el("span", { class: "recent-path" }, cloud ? "Kesta Cloud" : folderOf(path))),
      roles[i] ? el("span", { class: "pill" }, roles[i]) : null);
    }));
  }

  function sampleBooks() {
    return el("div", { class: "sample-books" },
      el("h2", { class: "launcher-heading" }, "Explore"),
      el("button", { type: "button", class: "btn", onclick: () => loadSample("cash") }, "Sample Books (cash)"),
      el("button", { type: "button", class: "btn", onclick: () => loadSample("accrual") }, "Sample Books (accrual)"));
  }

  async function loadSample(kind) {
    showOpeningOverlay(openingLabel("Sample Books"));
    if (!(await api("POST", "/load-sample", { kind }))) window.hideOpeningOverlay();
  }

  api("GET", "/system").then((system) => {
    renderRecents(system);
    const first = recentList.querySelector(".recent-item");
    (first || form.name).focus();
  });
}

// The launcher page (welcome.html), shown when no company is open. Entry
// point of /welcome.js; the launcher itself is views/launcher.js.

import { startPage, helpMenu } from "./lib/page.js";
import { post } from "./lib/bridge.js";
import { resumeOpeningOverlay } from "./components/overlay.js";
import { mountLauncher } from "./views/launcher.js";

function start() {
  // A host-driven opening that began before this document keeps its overlay.
  resumeOpeningOverlay();
  startPage({
    title: "Kesta — Welcome",
    menus: [
      {
        label: "File",
        items: [
          { label: "New company…", run: () => post("menu:file-new") },
          { label: "Open company…", run: () => post("menu:file-open") },
        ],
      },
      helpMenu(),
    ],
  });
  window.showNewCompanyModal = () => document.querySelector("#new-company-form input[name=name]")?.focus();
  mountLauncher(document.getElementById("welcome"));
}

if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
else start();

// What every page does once it has loaded: theme, title bar with its menus,
// status bar, the api() hooks (messages to the status bar, the "Syncing…"
// overlay), the overlay scripts the host runs, then "page:ready".

import { post } from "./bridge.js";
import { applyTheme } from "./theme.js";
import { configureApi } from "../backend.js";
import { mountTitlebar } from "../components/titlebar.js";
import { mountStatusbar, showStatus } from "../components/statusbar.js";
import { installOverlayScripts, setBusy } from "../components/overlay.js";

// The Help menu, the same on both pages.
export function helpMenu() {
  return {
    label: "Help",
    items: [
      { label: "Check for updates…", run: () => post("menu:help-update") },
      { label: "Report a problem…", run: () => post("menu:help-report") },
      "-",
      { label: "About Kesta", run: () => post("menu:help-about") },
    ],
  };
}

export function startPage({ title, menus = [], onChanged }) {
  applyTheme();
  mountTitlebar(document.getElementById("titlebar"), title, menus);
  mountStatusbar(document.body);
  configureApi({ status: showStatus, busy: setBusy, changed: onChanged || (() => {}) });
  installOverlayScripts();
  post("page:ready");
}

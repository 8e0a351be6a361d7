// Full-window overlays: "Opening …" while a company is being opened (its
// label kept in session storage so it survives the switch to the next
// document; the host hides it when the switch ends), and "Syncing…" while a
// background job runs.

import { el } from "../fields.js";
import { KEYS, storageGet, storageSet } from "../backend.js";

let opening = null, busy = null;

function overlay(id, label) {
  const text = el("div", { class: "overlay-label" }, label);
  const node = el("div", { class: "overlay", id, role: "alertdialog", "aria-modal": "true", "aria-live": "assertive" },
    el("div", { class: "overlay-box" }, el("div", { class: "spinner", "aria-hidden": "true" }), text));
  document.body.append(node);
  return { node, text };
}

// "Opening Acme…" for a name, "Opening company…" without one.
export function openingLabel(name) {
  const n = String(name ?? "").trim();
  return n ? `Opening ${n}…` : "Opening company…";
}

export function showOpeningOverlay(label) {
  const text = String(label || "").trim() || openingLabel("");
  storageSet(KEYS.openingLabel, text, true);
  if (!opening) opening = overlay("opening-overlay", text);
  opening.text.textContent = text;
  opening.node.hidden = false;
}

export function hideOpeningOverlay() {
  storageSet(KEYS.openingLabel, null, true);
  if (opening) opening.node.hidden = true;
}

// A document that starts while an opening is under way shows it again.
export function resumeOpeningOverlay() {
  const label = storageGet(KEYS.openingLabel, true);
  if (label) showOpeningOverlay(label);
  return !!label;
}

export function setBusy(on) {
  if (!busy) busy = overlay("sync-overlay", "Syncing…");
  busy.node.hidden = !on;
}

// The host runs these by name.
export function installOverlayScripts() {
  window.showOpeningOverlay = showOpeningOverlay;
  window.hideOpeningOverlay = hideOpeningOverlay;
}

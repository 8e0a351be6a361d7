// The status bar along the bottom of both pages: the result or the error of
// the last action on the left (every failed api() call ends here), and what
// is open on the right. Errors stay until the next message; results fade.

import { el } from "../fields.js";

const FADE_MS = 8000;
let bar = null, message = null, info = null, timer = 0;

export function mountStatusbar(host) {
  message = el("div", { class: "status-message", id: "status-message", role: "status", "aria-live": "polite" });
  info = el("div", { class: "status-info", id: "status-info" });
  bar = el("footer", { class: "statusbar", id: "statusbar" }, message, info);
  host.append(bar);
  return bar;
}

// kind: "info" (fades), "ok" (fades), "error" (stays).
export function showStatus(text, kind = "info") {
  if (!message) return;
  clearTimeout(timer);
  message.textContent = String(text ?? "");
  message.dataset.kind = kind;
  message.title = message.textContent;
  // Restart the entrance cue even when the same text comes twice.
  message.classList.remove("flash");
  void message.offsetWidth;
  message.classList.add("flash");
  if (kind !== "error") {
    timer = setTimeout(() => {
      message.textContent = "";
      message.dataset.kind = "";
    }, FADE_MS);
  }
}

export function setStatusInfo(...parts) {
  if (!info) return;
  info.textContent = parts.filter(Boolean).join("  ·  ");
}

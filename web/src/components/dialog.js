// Modal dialogs: a native <dialog> (focus stays inside, Escape closes) with
// a title, a body, an error line and action buttons; Enter in a field runs
// the first action. An action that returns false (or a refused api() call
// that returns null) keeps the dialog open and shows why on its error line
// as well as in the status bar.

import { el } from "../fields.js";
import { lastApiError } from "../backend.js";

// openDialog({ title, body: Node | [Node], actions: [{ label, kind: "primary" |
// "danger" | "", run: async (dlg) => result }], wide, onClose })
// An action's run() closes the dialog unless it returns false or null; an
// action without run() just closes. Returns { el, close(), setError(text), form }.
export function openDialog({ title, body, actions = [], wide = false, onClose, id }) {
  const error = el("div", { class: "dialog-error", role: "alert" });
  const buttons = actions.map((a, i) =>
    el("button", {
      type: i === 0 ? "submit" : "button",
      class: "btn" + (a.kind ? " " + a.kind : ""),
      dataset: { action: a.id || a.label },
      onclick: i === 0 ? null : () => run(a),
    }, a.label));
  const form = el("form", { class: "dialog-form", novalidate: true },
    el("header", { class: "dialog-head" }, el("h2", { class: "dialog-title" }, title)),
    el("div", { class: "dialog-body" }, body),
    error,
    el("footer", { class: "dialog-actions" }, buttons));
  const dialog = el("dialog", { class: "dialog" + (wide ? " wide" : ""), id: id || null, "aria-label": title }, form);
  let working = false;
  let closed = false;

  async function run(a) {
    if (working) return;
    if (!a.run) return close();
    working = true;
    dialog.classList.add("working");
    buttons.forEach((b) => (b.disabled = true));
    error.textContent = "";
    let result;
    try {
      result = await a.run(handle);
    } catch (e) {
      result = false;
      setError(e && e.message ? e.message : String(e));
    }
    working = false;
    dialog.classList.remove("working");
    buttons.forEach((b) => (b.disabled = false));
    if (result === false || result === null) {
      if (result === null && !error.textContent) setError(lastApiError()?.message || "");
      return;
    }
    close();
  }

  function setError(text) {
    error.textContent = text || "";
  }

  function close() {
    if (closed) return;
    closed = true;
    dialog.close();
    dialog.remove();
    if (onClose) onClose();
  }

  form.addEventListener("submit", (e) => {
    e.preventDefault();
    if (actions[0]) run(actions[0]);
  });
  dialog.addEventListener("cancel", (e) => {
    e.preventDefault();
    if (!working) close();
  });
  document.body.append(dialog);
  dialog.showModal();
  const first = dialog.querySelector("input:not([type=hidden]):not([disabled]), select, textarea, [autofocus]");
  (first || buttons[0])?.focus();
  const handle = { el: dialog, form, close, setError };
  return handle;
}

// Asks a yes-or-no question; resolves true when confirmed.
export function confirmDialog({ title, message, confirmLabel = "OK", danger = false, details }) {
  return new Promise((resolve) => {
    let answer = false;
    openDialog({
      title,
      body: [el("p", { class: "dialog-message" }, message), details || null],
      actions: [
        { label: confirmLabel, kind: danger ? "danger" : "primary", run: () => { answer = true; } },
        { label: "Cancel" },
      ],
      onClose: () => resolve(answer),
    });
  });
}

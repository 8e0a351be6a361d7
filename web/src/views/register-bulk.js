// The register's action bar for the selected transactions: how many are
// selected, and every bulk action on them: categorize (or uncategorize),
// set or clear the payee, accept the suggestions (optionally with the
// payees), approve the payees, clear the suggestions, delete, and mark the
// register account's splits cleared or not cleared. Each action is one
// request with the whole selection (so one undo reverses it), ends in one status message
// with its counts, reloads the page and clears the selection; a refusal
// shows in the status bar and keeps the selection.
// Routes: POST /transactions/bulk-categorize, /transactions/bulk-name,
// /transactions/bulk-review, /transactions/bulk-approve-names,
// /transactions/bulk-clear-suggestions, /transactions/bulk-delete;
// PATCH /splits/cleared-bulk; POST /names (a payee typed by name).
//
//   const bar = createBulkBar(host, ctx, { selection, accountId(), resolveRows(ids), warnReconciled(rows, action),
//                                          onSelectAll(), onClear(), onDone() });
//   bar.update({ canSelectAll }); bar.run(kind)

import { el } from "../fields.js";
import { api } from "../backend.js";
import { openDialog, confirmDialog } from "../components/dialog.js";
import { picker } from "../components/picker.js";
import { FAILED } from "./register-entry.js";
import { clearedTargets, bulkMessage, count } from "./register-selection.js";

// In bar order, with the key that runs each from the table.
export const BULK_ACTIONS = [
  { kind: "categorize", label: "Categorize…", key: "K", title: "Put the selected transactions in one category, or uncategorize them" },
  { kind: "payee", label: "Payee…", key: "P", title: "Give the selected transactions one payee, or clear it" },
  { kind: "accept", label: "Accept suggestions", key: "A", title: "Accept the suggested categories of the selected transactions" },
  { kind: "approve", label: "Approve payees", key: "V", title: "Approve the suggested payees of the selected transactions" },
  { kind: "clear-suggestions", label: "Clear suggestions", key: "X", title: "Drop the suggestions that are not accepted yet" },
  { kind: "cleared", label: "Cleared", key: "Shift+C", title: "Mark the selected transactions cleared" },
  { kind: "not-cleared", label: "Not cleared", key: "Shift+U", title: "Mark the selected transactions not cleared" },
  { kind: "delete", label: "Delete", key: "Delete", title: "Delete the selected transactions", danger: true },
];

export function createBulkBar(host, ctx, o) {
  const { selection } = o;
  let busy = false;
  const countOut = el("span", { class: "bulk-count", id: "bulk-count", role: "status" });
  const selectAll = el("button", { type: "button", class: "link-btn", id: "bulk-select-all", hidden: true,
                                   title: "Select every transaction these filters find (Ctrl+A again)", onclick: () => o.onSelectAll() });
  const buttons = BULK_ACTIONS.map((a) => el("button", {
    type: "button", class: "btn" + (a.danger ? " danger" : ""), id: `bulk-${a.kind}`, title: `${a.title} (${a.key})`,
    onclick: () => run(a.kind),
  }, a.label));
  const clear = el("button", { type: "button", class: "btn icon-btn", id: "bulk-clear", title: "Clear the selection (Escape)",
                               "aria-label": "Clear the selection", onclick: () => o.onClear() }, "×");
  const bar = el("div", { class: "bulk-bar", id: "bulk-bar", role: "toolbar", "aria-label": "Selected transactions", hidden: true },
    countOut, selectAll, el("span", { class: "bulk-actions" }, buttons), el("span", { class: "toolbar-spacer" }), clear);
  host.append(bar);

  let canSelectAll = 0;
  // opts.canSelectAll: how many rows "Select all" would select (0: hidden).
  function update(opts) {
    if (opts) canSelectAll = opts.canSelectAll || 0;
    const n = selection.size;
    bar.hidden = n === 0;
    countOut.textContent = `${n.toLocaleString("en-US")} selected`;
    selectAll.hidden = !canSelectAll;
    selectAll.textContent = canSelectAll ? `Select all ${canSelectAll.toLocaleString("en-US")}` : "";
    for (const b of buttons) b.disabled = busy;
  }

  // Sends `body` with every id in one request, so that it is one operation.
  async function post(route, body, ids) {
    const r = await api("POST", `/transactions/${route}`, { ...body, ids });
    return r ? { ...r, sent: ids.length } : null;
  }

  async function finish(kind, result) {
    if (!result) {
      await o.onDone(false);
      return false;
    }
    selection.clear();
    // The message comes once the page shows the result.
    await o.onDone(true);
    ctx.app.status(bulkMessage(kind, result), "ok");
    return true;
  }

  function categorize(ids) {
    const account = picker({ name: "bulk-account", id: "bulk-account", label: "Category", placeholder: "Category",
                             allowEmpty: false, options: ctx.accountOptions() });
    return openDialog({
      title: `Categorize ${count(ids.length)}`,
      id: "bulk-categorize-dialog",
      body: [
        el("p", { class: "dialog-message" }, "The one category split of each transaction moves to this account; transactions with several category splits, or that belong to a document, are skipped."),
        el("label", { class: "field", for: "bulk-account" }, el("span", { class: "field-label" }, "Category"), account.el),
      ],
      actions: [
        { label: "Categorize", kind: "primary", run: async (dlg) => {
          const id = account.get();
          if (!id) {
            dlg.setError("Choose the category.");
            return false;
          }
          return finish("categorize", await post("bulk-categorize", { account_id: id }, ids));
        } },
        { label: "Uncategorize", id: "bulk-uncategorize", run: async () =>
          finish("uncategorize", await post("bulk-categorize", { uncategorize: true }, ids)) },
        { label: "Cancel" },
      ],
      onClose: () => account.dispose(),
    });
  }

  function payee(ids) {
    const name = picker({ name: "bulk-payee", id: "bulk-payee-name", label: "Payee", placeholder: "Payee", allowNew: true,
                          options: ctx.payeeOptions() });
    return openDialog({
      title: `Payee of ${count(ids.length)}`,
      id: "bulk-payee-dialog",
      body: [
        el("p", { class: "dialog-message" }, "The payee is set and approved, and the rules categorize each transaction again. A new name is added to the payees."),
        el("label", { class: "field", for: "bulk-payee-name" }, el("span", { class: "field-label" }, "Payee"), name.el),
      ],
      actions: [
        { label: "Set payee", kind: "primary", run: async (dlg) => {
          const id = await ctx.ensurePayee(name.get());
          if (id === FAILED) return null;
          if (!id) {
            dlg.setError("Choose or type the payee.");
            return false;
          }
          return finish("name", await post("bulk-name", { name_id: id }, ids));
        } },
        { label: "Clear payee", id: "bulk-unname", run: async () => finish("unname", await post("bulk-name", { name_id: 0 }, ids)) },
        { label: "Cancel" },
      ],
      onClose: () => name.dispose(),
    });
  }

  function accept(ids) {
    const names = el("input", { type: "checkbox", id: "bulk-approve-names" });
    return openDialog({
      title: `Accept the suggestions of ${count(ids.length)}`,
      id: "bulk-accept-dialog",
      body: [
        el("p", { class: "dialog-message" }, "Each suggested category is accepted as it stands and the transaction counts as reviewed."),
        el("label", { class: "choice", for: "bulk-approve-names" }, names, "Approve their suggested payees too"),
      ],
      actions: [
        { label: "Accept", kind: "primary", run: async () =>
          finish(names.checked ? "review-names" : "review", await post("bulk-review", { approve_names: names.checked }, ids)) },
        { label: "Cancel" },
      ],
    });
  }

  async function remove(ids) {
    const rows = await o.resolveRows(ids);
    if (!rows) return false;
    const warning = await o.warnReconciled(rows, "delete");
    const ok = await confirmDialog({
      title: "Delete transactions",
      message: `Delete ${count(ids.length)}? Transactions that belong to an invoice, bill or deposit are skipped. Activity can undo it.`,
      details: warning ? el("p", { class: "dialog-message reconciled-warning" }, warning) : null,
      confirmLabel: "Delete", danger: true,
    });
    if (!ok) return false;
    return finish("delete", await post("bulk-delete", {}, ids));
  }

  async function cleared(ids, on) {
    const rows = await o.resolveRows(ids);
    if (!rows) return false;
    const t = clearedTargets(rows, o.accountId(), ctx.typeOf, on ? 1 : 0);
    const kind = on ? "cleared" : "not-cleared";
    if (!t.splitIds.length) {
      ctx.app.status(bulkMessage(kind, t), "info");
      return false;
    }
    const r = await api("PATCH", "/splits/cleared-bulk", { cleared: on ? 1 : 0, split_ids: t.splitIds });
    return finish(kind, r ? t : null);
  }

  async function run(kind) {
    if (busy) return false;
    const ids = selection.ids();
    if (!ids.length) {
      ctx.app.status("Select transactions first: click, Shift+click, Ctrl+click, Space or Ctrl+A.", "info");
      return false;
    }
    busy = true;
    update();
    try {
      switch (kind) {
        case "categorize": return categorize(ids);
        case "payee": return payee(ids);
        case "accept": return accept(ids);
        case "approve": return await finish("approve-names", await post("bulk-approve-names", {}, ids));
        case "clear-suggestions": return await finish("clear-suggestions", await post("bulk-clear-suggestions", {}, ids));
        case "delete": return await remove(ids);
        case "cleared": return await cleared(ids, true);
        case "not-cleared": return await cleared(ids, false);
        default: return false;
      }
    } finally {
      busy = false;
      update();
    }
  }

  return { el: bar, update, run };
}

// A deposit as the transaction details show it: the payments it gathered
// (date, payer, description, amount taken), each opening its transaction in
// the register, and "Remove deposit", which puts them back to waiting. A
// deposit made here is deleted by that; a bank transaction matched to
// payments stays in the register, uncategorized and not reviewed.
// Routes: GET /deposits/{id} (404 "deposit not found": not a deposit);
// POST /deposits/{id}/remove.

import { el, formatMoney, formatDate } from "../fields.js";
import { api } from "../backend.js";
import { confirmDialog } from "../components/dialog.js";

const NOT_DEPOSIT = "deposit not found";

// What removing does to the transaction itself, in the user's words.
export function removeConsequence(tx) {
  return tx.tx_type === "deposit"
    ? "The deposit transaction is deleted and its payments wait in Payments to deposit again."
    : "The bank transaction stays in the register as uncategorized income, marked not reviewed; its payments wait in Payments to deposit again.";
}

// The payments of a deposit as a table; open(txId) shows one of them.
export function depositPaymentsTable(payments, open) {
  const total = payments.reduce((sum, p) => sum + p.amount_cents, 0);
  return el("table", { class: "plain-table deposit-payments", id: "details-deposit-payments" },
    el("thead", null, el("tr", null,
      el("th", null, "Date"), el("th", null, "Received from"), el("th", null, "Description"),
      el("th", { class: "num" }, "Amount"))),
    el("tbody", null, payments.map((p) => el("tr", { dataset: { tx: String(p.tx_id) } },
      el("td", null, open
        ? el("button", { type: "button", class: "link-btn", title: "Open this payment in the register",
                         onclick: () => open(p.tx_id) }, formatDate(p.date))
        : formatDate(p.date)),
      el("td", null, p.name || "—"),
      el("td", null, [p.memo, p.reference && !p.memo.includes(p.reference) ? `(${p.reference})` : ""].filter(Boolean).join(" ")),
      el("td", { class: "num" }, formatMoney(p.amount_cents))))),
    el("tfoot", null, el("tr", null,
      el("td", { colspan: "3" }, `${payments.length} payment${payments.length === 1 ? "" : "s"}`),
      el("td", { class: "num" }, formatMoney(total)))));
}

// depositDetails(tx, ctx, onChanged) → null when the transaction holds no
// payments, else { block, actions: [{ label, id, onclick }] }. onclick
// resolves true once the deposit is removed (after onChanged()), false when
// the user cancelled or the server refused (its message is in the status bar).
export async function depositDetails(tx, ctx, onChanged) {
  if (!tx || !tx.id || tx.deleted_at) return null;
  // The register row says how many payments it gathered; ask only then.
  if (tx.deposit_payments !== undefined && !tx.deposit_payments) return null;
  const payments = await api("GET", `/deposits/${encodeURIComponent(tx.id)}`, undefined, { quiet: [NOT_DEPOSIT] });
  if (!Array.isArray(payments) || !payments.length) return null;

  const block = el("section", { class: "deposit-details", id: "details-deposit" },
    el("h3", { class: "details-heading" }, tx.tx_type === "deposit" ? "Payments in this deposit" : "Payments matched to this deposit"),
    el("div", { class: "scroll-box" }, depositPaymentsTable(payments, ctx && ctx.app ? openPayment : null)));

  // The details dialog is closed through its own Escape handling before
  // the register moves to the payment.
  function openPayment(txId) {
    const dialog = block.closest("dialog");
    if (dialog) dialog.dispatchEvent(new Event("cancel", { cancelable: true }));
    ctx.app.setView("register", { transaction: txId });
  }

  async function remove() {
    const total = payments.reduce((sum, p) => sum + p.amount_cents, 0);
    const ok = await confirmDialog({
      title: "Remove deposit",
      message: `Remove this deposit of ${formatMoney(total)} (${payments.length} payment${payments.length === 1 ? "" : "s"})?`,
      details: el("p", { class: "dialog-message" }, removeConsequence(tx), " Activity can undo it."),
      confirmLabel: "Remove deposit",
      danger: true,
    });
    if (!ok) return false;
    if (!(await api("POST", `/deposits/${encodeURIComponent(tx.id)}/remove`, {}))) return false;
    if (ctx && ctx.app) {
      ctx.app.status("Deposit removed; its payments wait in Payments to deposit again.", "ok");
      ctx.app.refreshReviewCount?.();
    }
    if (onChanged) await onChanged();
    return true;
  }

  return { block, actions: [{ label: "Remove deposit", id: "details-remove-deposit", onclick: remove }] };
}

// Transfers between the company's own accounts, from a register row: link
// a transaction with its other side (the candidates the server proposes,
// nearest date first), see and open the other side of a linked one, unlink
// it, turn a transfer back into ordinary transactions, and change a
// transfer held in one transaction (description, from, to, amount).
// Refusals (amounts that differ, a side already linked, a locked document)
// come back in the status bar from api() and on the dialog's error line.
// Routes: GET /transactions/{id}/link-candidates; POST /transfers;
// DELETE /transfers/{id}; PATCH /transactions/{id}/transfer;
// POST /transactions/{id}/remove-transfer.
//
//   openTransferDialog(tx, ctx, { onChanged(id), onOpenPartner(accountId | null, txId), confirmChange(tx, action) })

import { el, setChildren, formatMoney, formatDate, moneyField } from "../fields.js";
import { api } from "../backend.js";
import { openDialog, confirmDialog } from "../components/dialog.js";
import { picker } from "../components/picker.js";

const WINDOWS = [5, 10, 30, 90];

// The split of a linked side that points at the other side, and so the
// other side's account.
export function partnerAccountId(tx) {
  const s = (tx.splits || []).find((x) => x.transfer_peer_split_id && x.peer_account_id);
  return s ? s.peer_account_id : null;
}

// A transfer held in one transaction: it has a transfer split of its own and no partner.
export const isOneTransactionTransfer = (tx) => !tx.transfer_id && (tx.splits || []).some((s) => s.is_transfer_split);

const daysText = (n) => (n === 0 ? "same day" : n === 1 ? "1 day" : `${n} days`);

export async function openTransferDialog(tx, ctx, handlers = {}) {
  if (tx.transfer_id) return linkedDialog(tx, ctx, handlers);
  if (isOneTransactionTransfer(tx)) return editDialog(tx, ctx, handlers);
  return linkDialog(tx, ctx, handlers);
}

async function confirmed(tx, handlers, action) {
  return handlers.confirmChange ? handlers.confirmChange(tx, action) : true;
}

async function removeTransfer(tx, ctx, handlers) {
  const ok = await confirmDialog({
    title: "Remove transfer",
    message: tx.transfer_id
      ? "Remove this transfer? Both sides become ordinary transactions, balanced on an uncategorized account. Activity can undo it."
      : "Remove this transfer? The transaction becomes an ordinary one, balanced on an uncategorized account. Activity can undo it.",
    confirmLabel: "Remove transfer", danger: true,
  });
  if (!ok || !(await confirmed(tx, handlers, "change"))) return false;
  if (!(await api("POST", `/transactions/${tx.id}/remove-transfer`))) return null;
  if (handlers.onChanged) await handlers.onChanged(tx.id);
  ctx.app.status("Removed the transfer.", "ok");
  return true;
}

// --- linking ------------------------------------------------------------------

function linkDialog(tx, ctx, handlers, { splitId = 0 } = {}) {
  let candidates = [];
  let chosen = null;
  const days = el("select", { id: "link-days", "aria-label": "Days apart", onchange: () => load() },
    WINDOWS.map((d) => el("option", { value: String(d) }, `Within ${d} days`)));
  const tbody = el("tbody");
  const note = el("p", { class: "muted link-note", role: "status" }, "Looking for the other side…");
  const own = (tx.splits || []).find((s) => !s.is_transfer_split && ["asset", "liability"].includes(ctx.typeOf(s.account_id)));

  function choose(id, focus = false) {
    chosen = id;
    for (const tr of tbody.querySelectorAll("tr[data-id]")) {
      const on = tr.dataset.id === String(id);
      tr.classList.toggle("chosen", on);
      const radio = tr.querySelector("input");
      radio.checked = on;
      if (on && focus) radio.focus();
    }
  }

  async function load() {
    const q = new URLSearchParams({ days: days.value });
    if (splitId) q.set("split_id", String(splitId));
    const r = await api("GET", `/transactions/${tx.id}/link-candidates?${q}`);
    if (!r) {
      note.textContent = "The candidates could not be read.";
      return;
    }
    candidates = r.candidates || [];
    setChildren(tbody, candidates.map((c) => el("tr", {
      dataset: { id: String(c.tx_id) },
      onclick: () => choose(c.tx_id, true),
      ondblclick: () => { choose(c.tx_id); dlg.form.requestSubmit(); },
    },
      el("td", { class: "center" }, el("input", { type: "radio", name: "candidate", value: String(c.tx_id),
        "aria-label": `${formatDate(c.date)} ${c.account_name} ${formatMoney(c.amount_cents)}`, onchange: () => choose(c.tx_id) })),
      el("td", null, formatDate(c.date)),
      el("td", null, c.account_name || ""),
      el("td", { class: "memo" }, c.memo || ""),
      el("td", { class: "num" }, formatMoney(c.amount_cents)),
      el("td", { class: "num muted" }, daysText(c.date_diff)))));
    note.textContent = candidates.length
      ? `${candidates.length} possible other side${candidates.length === 1 ? "" : "s"}, nearest date first. Arrows choose, Enter links.`
      : `No transaction within ${days.value} days has the opposite amount. Widen the window, or type the other side first.`;
    if (candidates.length) choose(candidates[0].tx_id, true);
    else days.focus();
  }

  const dlg = openDialog({
    title: "Link transfer",
    id: "link-transfer",
    wide: true,
    body: [
      el("p", { class: "dialog-message" },
        `The other side of ${formatDate(tx.date)} · ${tx.memo || tx.name || "this transaction"}` +
        (own ? ` · ${formatMoney(own.amount_cents)} in ${own.account_name}` : "") +
        ": a transaction in another account with the opposite amount."),
      el("div", { class: "link-window" }, days),
      el("div", { class: "scroll-box link-box" }, el("table", { class: "plain-table link-table" },
        el("thead", null, el("tr", null, el("th", { class: "pick" }, ""), el("th", null, "Date"), el("th", null, "Account"),
          el("th", null, "Description"), el("th", { class: "num" }, "Amount"), el("th", { class: "num" }, "Apart"))),
        tbody)),
      note,
    ],
    actions: [
      { label: "Link", kind: "primary", run: async () => {
        if (chosen === null) {
          dlg.setError("Choose the other side first.");
          return false;
        }
        if (!(await confirmed(tx, handlers, "change"))) return false;
        if (!(await api("POST", "/transfers", { tx_id_a: tx.id, tx_id_b: chosen }))) return null;
        const c = candidates.find((x) => String(x.tx_id) === String(chosen));
        if (handlers.onChanged) await handlers.onChanged(tx.id);
        ctx.app.status(c ? `Linked the transfer with ${c.account_name} of ${formatDate(c.date)}.` : "Linked the transfer.", "ok");
        return true;
      } },
      { label: "Cancel" },
    ],
  });
  dlg.el.classList.add("transfer-dialog");
  load();
  return dlg;
}

// --- a linked transfer ------------------------------------------------------------

async function linkedDialog(tx, ctx, handlers) {
  const r = await api("GET", `/transactions/${tx.id}/link-candidates`);
  const peer = r && r.linked_peer ? r.linked_peer : null;
  const mine = (tx.splits || []).find((s) => s.transfer_peer_split_id) || (tx.splits || [])[0] || null;
  const side = (title, date, account, memo, amount) => el("div", { class: "transfer-side" },
    el("h3", null, title),
    el("dl", { class: "facts" },
      el("dt", null, "Account"), el("dd", null, account || "—"),
      el("dt", null, "Date"), el("dd", null, date ? formatDate(date) : "—"),
      el("dt", null, "Description"), el("dd", null, memo || "—"),
      el("dt", null, "Amount"), el("dd", { class: "num" }, amount === null ? "—" : formatMoney(amount))));
  const partnerAccount = partnerAccountId(tx);
  const dlg = openDialog({
    title: "Linked transfer",
    id: "linked-transfer",
    wide: true,
    body: [
      el("div", { class: "transfer-sides" },
        side("This side", tx.date, mine ? mine.account_name : "", tx.memo, mine ? mine.amount_cents : null),
        el("span", { class: "transfer-arrow", "aria-hidden": "true" }, "⇄"),
        peer
          ? side("Other side", peer.date, peer.account_name, peer.memo, peer.amount_cents)
          : side("Other side", null, partnerAccount ? ctx.accountName(partnerAccount) : "", `Transaction ${tx.transfer_id}`, null)),
      peer ? el("p", { class: "muted" }, `The two sides are ${daysText(peer.date_diff)} apart.`) : null,
    ],
    actions: [
      { label: "Open other side", kind: "primary", id: "transfer-open", run: () => {
        if (handlers.onOpenPartner) handlers.onOpenPartner(partnerAccount, peer ? peer.tx_id : tx.transfer_id);
      } },
      { label: "Unlink", id: "transfer-unlink", run: async () => {
        if (!(await confirmed(tx, handlers, "change"))) return false;
        if (!(await api("DELETE", `/transfers/${tx.id}`))) return null;
        if (handlers.onChanged) await handlers.onChanged(tx.id);
        ctx.app.status("Unlinked the transfer: each side is balanced on an uncategorized account.", "ok");
        return true;
      } },
      { label: "Remove transfer", id: "transfer-remove", kind: "danger", run: () => removeTransfer(tx, ctx, handlers) },
      { label: "Close" },
    ],
  });
  dlg.el.classList.add("transfer-dialog");
  return dlg;
}

// --- a transfer held in one transaction --------------------------------------------

// The from and to accounts and the amount of a one-transaction transfer:
// its first two splits, the non-transfer one first, money leaving the
// negative one.
export function transferFields(tx) {
  const [a, b] = [...(tx.splits || [])].sort((x, y) => (x.is_transfer_split - y.is_transfer_split) || (x.id - y.id));
  if (!a || !b) return null;
  const [from, to] = a.amount_cents <= 0 ? [a, b] : [b, a];
  return { from: from.account_id, to: to.account_id, amount: Math.abs(a.amount_cents) };
}

function editDialog(tx, ctx, handlers) {
  const f = transferFields(tx) || { from: null, to: null, amount: 0 };
  const memo = el("input", { type: "text", id: "transfer-memo", maxlength: "2000", value: tx.memo || "", autocomplete: "off" });
  const balance = { types: ["asset", "liability"] };
  const from = picker({ name: "transfer-from", id: "transfer-from", label: "From account", allowEmpty: false,
                        options: ctx.accountOptions(balance), value: f.from });
  const to = picker({ name: "transfer-to", id: "transfer-to", label: "To account", allowEmpty: false,
                      options: ctx.accountOptions(balance), value: f.to });
  const amount = moneyField(el("input", { id: "transfer-amount", "aria-label": "Amount" }), { allowNegative: false });
  amount.set(f.amount);
  const field = (label, forId, control) => el("label", { class: "field", for: forId }, el("span", { class: "field-label" }, label), control);
  const dlg = openDialog({
    title: "Transfer",
    id: "edit-transfer",
    body: [
      el("p", { class: "dialog-message" }, `A transfer of ${formatDate(tx.date)} between two of the company's accounts, held in one transaction.`),
      el("div", { class: "form-grid transfer-form" },
        field("Description", "transfer-memo", memo),
        field("From", "transfer-from", from.el),
        field("To", "transfer-to", to.el),
        field("Amount", "transfer-amount", amount.el)),
    ],
    actions: [
      { label: "Save", kind: "primary", run: async () => {
        const a1 = from.get(), a2 = to.get(), cents = amount.get();
        if (!a1 || !a2 || String(a1) === String(a2)) {
          dlg.setError("Choose two different accounts.");
          return false;
        }
        if (!cents) {
          dlg.setError("Enter the amount of the transfer.");
          return false;
        }
        if (!(await confirmed(tx, handlers, "edit"))) return false;
        if (!(await api("PATCH", `/transactions/${tx.id}/transfer`, { memo: memo.value.trim(), account_1: a1, account_2: a2, amount_cents: cents }))) return null;
        if (handlers.onChanged) await handlers.onChanged(tx.id);
        ctx.app.status("Transfer saved.", "ok");
        return true;
      } },
      { label: "Link other side…", id: "transfer-link", run: () => {
        const ts = (tx.splits || []).find((s) => s.is_transfer_split);
        linkDialog(tx, ctx, handlers, { splitId: ts ? ts.id : 0 });
      } },
      { label: "Remove transfer", id: "transfer-remove", kind: "danger", run: () => removeTransfer(tx, ctx, handlers) },
      { label: "Cancel" },
    ],
    onClose: () => { from.dispose(); to.dispose(); },
  });
  dlg.el.classList.add("transfer-dialog");
  return dlg;
}

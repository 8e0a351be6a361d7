// One bill as it stands, in place of the list: vendor, ref, dates and
// terms, its lines and total, what was paid and what is owed, and where it
// is on the books (on accrual books the posting, opened in the register on
// Accounts Payable). Edit, post, void and delete from here; on a posted
// bill pay it, open a payment's transaction in its register and remove a
// payment (the dialogs are in bill-payments.js). Also the confirmations of
// void and delete, shared with the list and the editor.
// Routes: POST /bills/{id}/post, /bills/{id}/void; DELETE /bills/{id};
// GET /transactions/{id} (the account a payment came from); those of
// bill-payments.js.
//
// Keys: E or Enter edit, O post, P pay, Escape or Backspace back to the
// list, R the posting in the register.

import { el, setChildren, formatMoney, formatDate, formatE4, today } from "../fields.js";
import { api } from "../backend.js";
import { confirmDialog } from "../components/dialog.js";
import { icon } from "../components/icons.js";
import { STATUS_LABELS, shownStatus, billLabel } from "./bill-model.js";
import { openBillPayDialog, openBillUnpay } from "./bill-payments.js";

export function billStatusPill(bill, day = today()) {
  const s = shownStatus(bill, day);
  return el("span", { class: `inv-status inv-status-${s}` }, STATUS_LABELS[s] || s);
}

export const billTitle = (b) => (b.ref ? `Bill ${b.ref}` : `Bill from ${b.vendor_name}`);

// Asks, then voids; resolves the voided bill or null.
export async function voidBill(ctx, bill) {
  const posted = bill.post_tx_id ? " Its posting transaction is removed from the books." : "";
  const ok = await confirmDialog({
    title: `Void ${billLabel(bill)}?`,
    message: `A voided bill stays on the list but counts for nothing and cannot be edited again.${posted}`,
    confirmLabel: "Void bill", danger: true,
  });
  if (!ok) return null;
  const r = await api("POST", `/bills/${bill.id}/void`);
  if (r) ctx.app.status(`Voided ${billLabel(r)}.`, "ok");
  return r;
}

// Asks, then deletes a draft; resolves true when deleted.
export async function deleteBill(ctx, bill) {
  if (bill.status !== "draft") {
    ctx.app.status("only a draft can be deleted; void a posted bill instead", "error");
    return false;
  }
  const ok = await confirmDialog({
    title: `Delete draft ${billLabel(bill)}?`,
    message: "The draft leaves the list; nothing of it was on the books.",
    confirmLabel: "Delete draft", danger: true,
  });
  if (!ok) return false;
  const r = await api("DELETE", `/bills/${bill.id}`);
  if (r) ctx.app.status(`Deleted draft ${billLabel(bill)}.`, "ok");
  return !!r;
}

// Posts a draft; resolves the posted bill or null.
export async function postBill(ctx, bill) {
  const r = await api("POST", `/bills/${bill.id}/post`);
  if (r) ctx.app.status(`Posted ${billLabel(r)}.`, "ok");
  return r;
}

export function showBill(host, ctx, bill) {
  const { app } = ctx;
  const accrual = () => !!(app.settings && app.settings.bookkeeping === "accrual");
  const payable = bill.status === "posted" && bill.remaining_cents > 0;

  const backBtn = el("button", { type: "button", class: "btn", id: "bill-back", title: "Back to the list (Escape)",
                                 onclick: () => ctx.back(bill.id) }, "← Bills");
  const editBtn = el("button", { type: "button", class: "btn", id: "bill-view-edit", title: "Edit (E)",
                                 onclick: () => ctx.edit(bill) }, icon("edit"), el("span", null, "Edit"));
  const postBtn = el("button", { type: "button", class: "btn primary", id: "bill-post", title: "Post (O)",
                                 onclick: () => post() }, "Post");
  const payBtn = el("button", { type: "button", class: "btn primary", id: "bill-pay", title: "Pay this bill (P)",
                                onclick: () => pay() }, "Pay bill");
  const voidBtn = el("button", { type: "button", class: "btn danger", id: "bill-view-void", onclick: () => doVoid() }, "Void");
  const deleteBtn = el("button", { type: "button", class: "btn danger", id: "bill-view-delete", onclick: () => doDelete() },
    icon("trash"), el("span", null, "Delete"));
  editBtn.hidden = bill.status === "void";
  postBtn.hidden = bill.status !== "draft";
  payBtn.hidden = !payable;
  voidBtn.hidden = bill.status === "void";
  deleteBtn.hidden = bill.status !== "draft";

  const head = el("header", { class: "view-head inv-page-head" },
    el("div", { class: "view-titles" }, el("h1", null, billTitle(bill)), el("span", { class: "inv-title-pill" }, billStatusPill(bill))),
    el("div", { class: "toolbar" }, backBtn, el("span", { class: "toolbar-sep" }), editBtn, postBtn, payBtn,
      el("span", { class: "toolbar-spacer" }), voidBtn, deleteBtn));

  const fact = (label, value) => (value ? el("div", { class: "inv-fact" }, el("span", { class: "field-label" }, label), el("span", null, value)) : null);
  const facts = el("div", { class: "inv-facts" },
    fact("Vendor's bill number", bill.ref),
    fact("Bill date", formatDate(bill.bill_date)),
    fact("Due date", bill.due_date ? formatDate(bill.due_date) : ""),
    fact("Terms", bill.terms));

  const lineRows = (bill.lines || []).map((l, i) => el("tr", null,
    el("td", { class: "inv-c-num" }, String(i + 1)),
    el("td", null, el("div", { class: "inv-line-desc" }, l.description || "")),
    el("td", { class: "muted-cell" }, l.account_name),
    el("td", { class: "num" }, formatE4(l.quantity_e4, 0)),
    el("td", { class: "num" }, formatE4(l.unit_price_e4, 2)),
    el("td", { class: "num" + (l.amount_cents < 0 ? " negative" : "") }, formatMoney(l.amount_cents))));
  const lines = el("table", { class: "inv-lines-table readonly", id: "bill-view-lines" },
    el("colgroup", null, ["num", "desc", "account", "qty", "price", "amount"].map((c) => el("col", { class: `bill-col-${c}` }))),
    el("thead", null, el("tr", null, el("th", { class: "inv-c-num" }, "#"), el("th", null, "Description"), el("th", null, "Expense account"),
      el("th", { class: "num" }, "Qty"), el("th", { class: "num" }, "Price"), el("th", { class: "num" }, "Amount"))),
    el("tbody", null, lineRows.length ? lineRows : el("tr", { class: "empty-row" }, el("td", { colspan: "6" }, "No lines yet."))));

  const row = (label, value, cls = "", id = null) => el("div", { class: "inv-total-row " + cls }, el("span", null, label), el("span", { id }, value));
  const totals = el("div", { class: "inv-totals", id: "bill-view-totals" },
    row("Total", formatMoney(bill.total_cents), "grand", "bill-view-total"),
    bill.status === "posted" ? row("Paid", formatMoney(bill.paid_cents), "", "bill-view-paid") : null,
    bill.status === "posted" ? row("Still owing", formatMoney(bill.remaining_cents), "strong", "bill-view-owing") : null);

  let books;
  if (bill.post_tx_id) {
    books = el("div", { class: "inv-books", id: "bill-posting" },
      el("span", null, `Posted to Accounts Payable on ${formatDate(bill.bill_date)} for ${formatMoney(bill.total_cents)}.`),
      el("button", { type: "button", class: "link-btn inv-link", id: "bill-open-posting", title: "Show the posting in the register (R)",
                     onclick: () => openPosting() }, "Show in register"));
  } else {
    const text = bill.status === "draft" ? "A draft is not on the books; posting puts it there."
      : bill.status === "void" ? "Void: not on the books."
      : accrual() ? "Nothing was posted: the total is not above zero."
      : "Cash books: the expense is recorded when the bill is paid.";
    books = el("div", { class: "inv-books muted", id: "bill-posting" }, text);
  }

  const paymentRow = (p) => el("tr", { dataset: { payment: String(p.id) } },
    el("td", null, formatDate(p.date)),
    el("td", { class: "inv-pay-tx" }, p.tx_id
      ? el("button", { type: "button", class: "link-btn inv-link", title: "Show this transaction in the register",
                       onclick: () => openPayment(p) }, p.memo || `Transaction ${p.tx_id}`)
      : el("span", { class: "muted" }, "Transaction removed")),
    el("td", { class: "num" }, formatMoney(p.amount_cents)),
    el("td", { class: "inv-pay-tools" }, el("button", {
      type: "button", class: "inv-line-btn danger", title: "Remove this payment",
      "aria-label": `Remove the payment of ${formatMoney(p.amount_cents)} from ${formatDate(p.date)}`,
      onclick: () => removePayment(p),
    }, icon("trash"))));
  const payments = (bill.payments || []).length
    ? el("table", { class: "inv-payments-table", id: "bill-payments" },
        el("thead", null, el("tr", null, el("th", null, "Date"), el("th", null, "Transaction"), el("th", { class: "num" }, "Amount"),
          el("th", null, el("span", { class: "visually-hidden" }, "Remove")))),
        el("tbody", null, bill.payments.map(paymentRow)))
    : el("div", { class: "muted", id: "bill-payments" }, bill.status === "posted" ? "No payments yet." : "—");
  const paymentsFoot = bill.status === "posted"
    ? el("div", { class: "inv-pay-foot" },
        el("span", { id: "bill-pay-owing" }, bill.remaining_cents > 0 ? `Still owing ${formatMoney(bill.remaining_cents)}` : "Paid in full"),
        payable ? el("button", { type: "button", class: "link-btn inv-link", id: "bill-pay-link", onclick: () => pay() }, "Pay bill") : null)
    : null;

  const body = el("div", { class: "view-body inv-view", id: "bill-view", tabindex: "-1" },
    el("section", { class: "inv-sheet" },
      el("div", { class: "inv-view-top" },
        el("div", null, el("div", { class: "inv-customer-name", id: "bill-vendor" }, bill.vendor_name)),
        facts),
      lines,
      el("div", { class: "inv-foot-grid" },
        el("div", { class: "inv-foot-left" },
          bill.memo ? el("div", { class: "inv-memo" }, el("span", { class: "field-label" }, "Memo"), el("div", null, bill.memo)) : null,
          el("div", { class: "inv-section" }, el("h2", null, "On the books"), books),
          el("div", { class: "inv-section" }, el("h2", null, "Payments"), payments, paymentsFoot)),
        totals)));
  setChildren(host, head, body);
  body.focus({ preventScroll: true });

  async function openPosting() {
    if (!ctx.apAccountId()) await ctx.loadLookups();   // made on demand by the first posting
    app.setView("register", { account: ctx.apAccountId(), transaction: bill.post_tx_id });
  }

  let posting = false;
  async function post() {
    if (posting) return;  // a held key or a second click sends nothing more
    posting = true;
    postBtn.disabled = true;
    const r = await postBill(ctx, bill);
    posting = false;
    postBtn.disabled = false;
    if (r) ctx.show(r.id);
  }

  async function pay() {
    if (!payable) return;
    if (!ctx.lookups.accounts.length) await ctx.loadLookups();
    const r = await openBillPayDialog(ctx, bill);
    if (r) ctx.show(r.id);
    else body.focus({ preventScroll: true });
  }

  async function removePayment(p) {
    const r = await openBillUnpay(ctx, bill, p);
    if (r) ctx.show(r.id);
  }

  // The account the money came from is the transaction's first split.
  async function openPayment(p) {
    const tx = await api("GET", `/transactions/${p.tx_id}`);
    if (!tx) return;
    const first = (tx.splits || []).slice().sort((a, b) => a.id - b.id)[0];
    app.setView("register", { account: first ? first.account_id : null, transaction: p.tx_id });
  }

  async function doVoid() {
    const r = await voidBill(ctx, bill);
    if (r) ctx.show(r.id);
  }

  async function doDelete() {
    if (await deleteBill(ctx, bill)) ctx.back();
  }

  host.addEventListener("keydown", onKey);
  function onKey(e) {
    if (e.ctrlKey || e.metaKey || e.altKey || document.querySelector("dialog[open]")) return;
    if (e.target.matches && e.target.matches("input, textarea, select")) return;
    const k = e.key;
    if (k === "Escape" || k === "Backspace") ctx.back(bill.id);
    else if ((k === "e" || k === "E" || k === "Enter") && !editBtn.hidden && e.target === body) ctx.edit(bill);
    else if ((k === "o" || k === "O") && !postBtn.hidden) post();
    else if ((k === "p" || k === "P") && payable) pay();
    else if ((k === "r" || k === "R") && bill.post_tx_id) openPosting();
    else return;
    e.preventDefault();
  }

  return { dispose: () => host.removeEventListener("keydown", onKey) };
}

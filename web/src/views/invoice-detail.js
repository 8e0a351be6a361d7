// One invoice as it stands, in place of the list: customer and bill-to,
// dates, terms and PO, its lines and totals, what was paid, and where it
// is on the books (on accrual books the posting transaction, opened in the
// register on the Accounts Receivable account). Edit, issue, void and
// delete from here; on an issued invoice record a payment, apply a deposit
// already in the register, open a payment's transaction in its register
// and remove a payment (the dialogs are in invoice-payments.js). Also the
// confirmations of void and delete, shared with the list and the editor.
// Routes: POST /invoices/{id}/send, /invoices/{id}/void; DELETE /invoices/{id};
// GET /transactions/{id} (the account a payment went to); those of
// invoice-payments.js.
//
// Keys: E or Enter edit, I issue, P record a payment, D apply a deposit,
// Escape or Backspace back to the list, R the posting in the register.

import { el, setChildren, formatMoney, formatDate, formatE4, today } from "../fields.js";
import { api } from "../backend.js";
import { confirmDialog } from "../components/dialog.js";
import { icon } from "../components/icons.js";
import { formatRate } from "./invoice-math.js";
import { STATUS_LABELS, shownStatus } from "./invoice-model.js";
import { openPayDialog, openRemovePayment, openApplyDepositDialog } from "./invoice-payments.js";

export function statusPill(inv, day = today()) {
  const s = shownStatus(inv, day);
  return el("span", { class: `inv-status inv-status-${s}` }, STATUS_LABELS[s] || s);
}

// Asks, then voids; resolves the voided invoice or null.
export async function voidInvoice(ctx, inv) {
  const posted = inv.post_tx_id ? " Its posting transaction is removed from the books." : "";
  const ok = await confirmDialog({
    title: `Void invoice ${inv.number}?`,
    message: `A voided invoice stays on the list but counts for nothing and cannot be edited again.${posted}`,
    confirmLabel: "Void invoice", danger: true,
  });
  if (!ok) return null;
  const r = await api("POST", `/invoices/${inv.id}/void`);
  if (r) ctx.app.status(`Voided invoice ${r.number}.`, "ok");
  return r;
}

// Asks, then deletes a draft; resolves true when deleted.
export async function deleteInvoice(ctx, inv) {
  if (inv.status !== "draft") {
    ctx.app.status("only a draft can be deleted; void an issued invoice instead", "error");
    return false;
  }
  const ok = await confirmDialog({
    title: `Delete draft invoice ${inv.number}?`,
    message: "The draft leaves the list; nothing of it was on the books.",
    confirmLabel: "Delete draft", danger: true,
  });
  if (!ok) return false;
  const r = await api("DELETE", `/invoices/${inv.id}`);
  if (r) ctx.app.status(`Deleted draft invoice ${inv.number}.`, "ok");
  return !!r;
}

export function showInvoice(host, ctx, inv) {
  const { app } = ctx;
  const accrual = () => !!(app.settings && app.settings.bookkeeping === "accrual");

  const backBtn = el("button", { type: "button", class: "btn", id: "inv-back", title: "Back to the list (Escape)",
                                 onclick: () => ctx.back(inv.id) }, "← Invoices");
  const editBtn = el("button", { type: "button", class: "btn", id: "inv-view-edit", title: "Edit (E)",
                                 onclick: () => ctx.edit(inv) }, icon("edit"), el("span", null, "Edit"));
  const issueBtn = el("button", { type: "button", class: "btn primary", id: "inv-issue", title: "Issue (I)",
                                  onclick: () => issue() }, "Issue");
  const voidBtn = el("button", { type: "button", class: "btn danger", id: "inv-view-void", onclick: () => doVoid() }, "Void");
  const deleteBtn = el("button", { type: "button", class: "btn danger", id: "inv-view-delete", onclick: () => doDelete() },
    icon("trash"), el("span", null, "Delete"));
  const payable = inv.status === "sent" && inv.remaining_cents > 0;
  const payBtn = el("button", { type: "button", class: "btn primary", id: "inv-pay", title: "Record a payment (P)",
                                onclick: () => pay() }, "Record payment");
  const depositBtn = el("button", { type: "button", class: "btn", id: "inv-apply-deposit",
                                    title: "Apply a deposit that is already in the register (D)",
                                    onclick: () => applyDeposit() }, "Apply a deposit…");
  payBtn.hidden = !payable;
  depositBtn.hidden = !payable;
  editBtn.hidden = inv.status === "void";
  issueBtn.hidden = inv.status !== "draft";
  voidBtn.hidden = inv.status === "void";
  deleteBtn.hidden = inv.status !== "draft";

  const head = el("header", { class: "view-head inv-page-head" },
    el("div", { class: "view-titles" }, el("h1", null, `Invoice ${inv.number}`), el("span", { class: "inv-title-pill" }, statusPill(inv))),
    el("div", { class: "toolbar" }, backBtn, el("span", { class: "toolbar-sep" }), editBtn, issueBtn, payBtn, depositBtn,
      el("span", { class: "toolbar-spacer" }), voidBtn, deleteBtn));

  const fact = (label, value) => (value ? el("div", { class: "inv-fact" }, el("span", { class: "field-label" }, label), el("span", null, value)) : null);
  const facts = el("div", { class: "inv-facts" },
    fact("Invoice date", formatDate(inv.issue_date)),
    fact("Due date", inv.due_date ? formatDate(inv.due_date) : ""),
    fact("Terms", inv.terms),
    fact("PO number", inv.po_number));
  const customerBox = el("div", { class: "inv-billto" },
    el("span", { class: "field-label" }, "Bill to"),
    el("div", { class: "inv-billto-text" }, inv.bill_to || inv.customer_name));

  const lineRows = (inv.lines || []).map((l, i) => el("tr", null,
    el("td", { class: "inv-c-num" }, String(i + 1)),
    el("td", null, el("div", { class: "inv-line-desc" }, l.description || l.product_name || ""),
      l.product_name && l.description && l.product_name !== l.description ? el("div", { class: "inv-line-product" }, l.product_name) : null),
    el("td", { class: "muted-cell" }, l.account_name),
    el("td", { class: "num" }, formatE4(l.quantity_e4, 0)),
    el("td", { class: "num" }, formatE4(l.unit_price_e4, 2)),
    el("td", { class: "center" }, l.taxable ? "✓" : ""),
    el("td", { class: "num" + (l.amount_cents < 0 ? " negative" : "") }, formatMoney(l.amount_cents))));
  const lines = el("table", { class: "inv-lines-table readonly", id: "inv-view-lines" },
    el("thead", null, el("tr", null, el("th", { class: "inv-c-num" }, "#"), el("th", null, "Description"), el("th", null, "Income account"),
      el("th", { class: "num" }, "Qty"), el("th", { class: "num" }, "Price"), el("th", { class: "center" }, "Tax"), el("th", { class: "num" }, "Amount"))),
    el("tbody", null, lineRows.length ? lineRows : el("tr", { class: "empty-row" }, el("td", { colspan: "7" }, "No lines yet."))));

  const row = (label, value, cls = "", id = null) => el("div", { class: "inv-total-row " + cls }, el("span", null, label), el("span", { id }, value));
  const taxLabel = inv.tax_rate_id ? `${inv.tax_rate_name} (${formatRate(inv.tax_rate_e4)})` : "No sales tax";
  const totals = el("div", { class: "inv-totals", id: "inv-view-totals" },
    row("Subtotal", formatMoney(inv.subtotal_cents), "", "inv-view-subtotal"),
    row(taxLabel, formatMoney(inv.tax_cents), "", "inv-view-tax"),
    row("Total", formatMoney(inv.total_cents), "grand", "inv-view-total"),
    inv.status === "sent" ? row("Paid", formatMoney(inv.paid_cents)) : null,
    inv.status === "sent" ? row("Balance due", formatMoney(inv.remaining_cents), "strong", "inv-view-balance") : null);

  // Where the invoice is on the books.
  let books;
  if (inv.post_tx_id) {
    books = el("div", { class: "inv-books", id: "inv-posting" },
      el("span", null, `Posted to Accounts Receivable on ${formatDate(inv.issue_date)} for ${formatMoney(inv.total_cents)}.`),
      el("button", { type: "button", class: "link-btn inv-link", id: "inv-open-posting", title: "Show the posting in the register (R)",
                     onclick: () => openPosting() }, "Show in register"));
  } else {
    const text = inv.status === "draft" ? "A draft is not on the books; issuing puts it there."
      : inv.status === "void" ? "Void: not on the books."
      : accrual() ? "Nothing was posted: the total is not above zero."
      : "Cash books: the sale is recorded when a payment comes in.";
    books = el("div", { class: "inv-books muted", id: "inv-posting" }, text);
  }

  // Each payment with the transaction that brought the money in, opened in
  // the register of the account it went to.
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
  const payments = (inv.payments || []).length
    ? el("table", { class: "inv-payments-table", id: "inv-payments" },
        el("thead", null, el("tr", null, el("th", null, "Date"), el("th", null, "Transaction"), el("th", { class: "num" }, "Amount"),
          el("th", null, el("span", { class: "visually-hidden" }, "Remove")))),
        el("tbody", null, inv.payments.map(paymentRow)))
    : el("div", { class: "muted", id: "inv-payments" }, inv.status === "sent" ? "No payments yet." : "—");
  const paymentsFoot = inv.status === "sent"
    ? el("div", { class: "inv-pay-foot" },
        el("span", { id: "inv-pay-balance" }, inv.remaining_cents > 0 ? `Balance due ${formatMoney(inv.remaining_cents)}` : "Paid in full"),
        payable ? el("button", { type: "button", class: "link-btn inv-link", id: "inv-pay-link", onclick: () => pay() }, "Record payment") : null,
        payable ? el("button", { type: "button", class: "link-btn inv-link", id: "inv-deposit-link", onclick: () => applyDeposit() }, "Apply a deposit…") : null)
    : null;

  const body = el("div", { class: "view-body inv-view", id: "inv-view", tabindex: "-1" },
    el("section", { class: "inv-sheet" },
      el("div", { class: "inv-view-top" },
        el("div", null, el("div", { class: "inv-customer-name" }, inv.customer_name), customerBox),
        facts),
      lines,
      el("div", { class: "inv-foot-grid" },
        el("div", { class: "inv-foot-left" },
          inv.memo ? el("div", { class: "inv-memo" }, el("span", { class: "field-label" }, "Memo"), el("div", null, inv.memo)) : null,
          el("div", { class: "inv-section" }, el("h2", null, "On the books"), books),
          el("div", { class: "inv-section" }, el("h2", null, "Payments"), payments, paymentsFoot)),
        totals)));
  setChildren(host, head, body);
  body.focus({ preventScroll: true });

  async function openPosting() {
    if (!ctx.arAccountId()) await ctx.loadLookups();   // made on demand by the first posting
    app.setView("register", { account: ctx.arAccountId(), transaction: inv.post_tx_id });
  }

  let issuing = false;
  async function issue() {
    if (issuing) return;  // a held key or a second click sends nothing more
    issuing = true;
    issueBtn.disabled = true;
    const r = await api("POST", `/invoices/${inv.id}/send`);
    issuing = false;
    issueBtn.disabled = false;
    if (!r) return;
    app.status(`Issued invoice ${r.number}.`, "ok");
    ctx.show(r.id);
  }

  async function pay() {
    if (!payable) return;
    if (!ctx.lookups.accounts.length) await ctx.loadLookups();
    const r = await openPayDialog(ctx, inv);
    if (r) ctx.show(r.id);
    else body.focus({ preventScroll: true });
  }

  async function applyDeposit() {
    if (!payable) return;
    if (!ctx.lookups.accounts.length) await ctx.loadLookups();
    if (await openApplyDepositDialog(ctx, inv)) ctx.show(inv.id);
    else body.focus({ preventScroll: true });
  }

  async function removePayment(p) {
    const r = await openRemovePayment(ctx, inv, p);
    if (r) ctx.show(r.id);
  }

  // The account the money went to is the transaction's first split.
  async function openPayment(p) {
    const tx = await api("GET", `/transactions/${p.tx_id}`);
    if (!tx) return;
    const first = (tx.splits || []).slice().sort((a, b) => a.id - b.id)[0];
    app.setView("register", { account: first ? first.account_id : null, transaction: p.tx_id });
  }

  async function doVoid() {
    const r = await voidInvoice(ctx, inv);
    if (r) ctx.show(r.id);
  }

  async function doDelete() {
    if (await deleteInvoice(ctx, inv)) ctx.back();
  }

  host.addEventListener("keydown", onKey);
  function onKey(e) {
    if (e.ctrlKey || e.metaKey || e.altKey || document.querySelector("dialog[open]")) return;
    if (e.target.matches && e.target.matches("input, textarea, select")) return;
    const k = e.key;
    if (k === "Escape" || k === "Backspace") ctx.back(inv.id);
    else if ((k === "e" || k === "E" || k === "Enter") && !editBtn.hidden && e.target === body) ctx.edit(inv);
    else if ((k === "i" || k === "I") && !issueBtn.hidden) issue();
    else if ((k === "p" || k === "P") && payable) pay();
    else if ((k === "d" || k === "D") && payable) applyDeposit();
    else if ((k === "r" || k === "R") && inv.post_tx_id) openPosting();
    else return;
    e.preventDefault();
  }

  return { dispose: () => host.removeEventListener("keydown", onKey) };
}

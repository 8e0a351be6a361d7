// One document as it stands, in place of the list, for every document
// screen: its payee and facts, its lines and totals, where it is on the
// books (on accrual books the posting, opened in the register on the
// account of `kind.postingRole`), and, for documents that take payments,
// what was paid with each payment's transaction. Edit, put on the books
// (issue, post), void and delete from here, plus the document's own
// actions on what it still owes. Also the status pill and the
// confirmations of void and delete, shared with the list and the editor.
// What differs comes from the document's `kind` (its model file) and the
// `view` its detail file describes.
// Routes: POST {route}/{id}/{kind.activate.path}, {route}/{id}/void;
// DELETE {route}/{id}; GET /transactions/{id} (the account a payment
// went through); those of the view's actions.
//
// Keys: E or Enter edit, the view's key to put it on the books, each
// action's key, Escape or Backspace back to the list, R the posting in
// the register.

import { el, setChildren, formatMoney, formatDate, formatE4, today } from "../fields.js";
import { api } from "../backend.js";
import { confirmDialog } from "../components/dialog.js";
import { icon } from "../components/icons.js";
import { formatRate } from "./invoice-math.js";
import { STATUS_LABELS, shownDocStatus, accountHead } from "./doc-model.js";

export function docStatusPill(kind, doc, day = today()) {
  const s = shownDocStatus(kind, doc, day);
  return el("span", { class: `inv-status inv-status-${s}` }, (kind.statusLabels || STATUS_LABELS)[s] || s);
}

// Asks, then voids; resolves the voided document or null.
export async function voidDoc(ctx, doc) {
  const { kind } = ctx;
  const posted = doc.post_tx_id ? " Its posting transaction is removed from the books." : "";
  const ok = await confirmDialog({
    title: `Void ${kind.label(doc)}?`,
    message: `A voided ${kind.word} stays on the list but counts for nothing and cannot be edited again.${posted}`,
    confirmLabel: `Void ${kind.word}`, danger: true,
  });
  if (!ok) return null;
  const r = await api("POST", `${kind.route}/${doc.id}/void`);
  if (r) ctx.app.status(`Voided ${kind.label(r)}.`, "ok");
  return r;
}

// Whether a document may be deleted: a draft, unless its kind says
// otherwise (`kind.deletable(doc)`, with `kind.deleteMessage`: documents
// never on the books, whose refusals the books explain).
export const canDelete = (kind, doc) => (kind.deletable ? kind.deletable(doc) : doc.status === "draft");

// Asks, then deletes; resolves true when deleted.
export async function deleteDoc(ctx, doc) {
  const { kind } = ctx;
  if (!canDelete(kind, doc)) {
    ctx.app.status(kind.deleteRefusal, "error");
    return false;
  }
  const what = (kind.deletable ? "" : "draft ") + kind.label(doc);
  const ok = await confirmDialog({
    title: `Delete ${what}?`,
    message: (typeof kind.deleteMessage === "function" ? kind.deleteMessage(doc) : kind.deleteMessage) ||
      "The draft leaves the list; nothing of it was on the books.",
    confirmLabel: kind.deletable ? `Delete ${kind.word}` : "Delete draft", danger: true,
  });
  if (!ok) return false;
  const r = await api("DELETE", `${kind.route}/${doc.id}`);
  if (r) ctx.app.status(`Deleted ${what}.`, "ok");
  return !!r;
}

// Puts a draft on the books (issues, posts); resolves the document as it
// now is, or null (the refusal then shown in the status bar).
export async function activateDoc(ctx, doc) {
  const { kind } = ctx;
  const r = await api("POST", `${kind.route}/${doc.id}/${kind.activate.path}`);
  if (r) ctx.app.status(`${kind.activate.past} ${kind.label(r)}.`, "ok");
  return r;
}

// `view`: activate { id, title, label, key } (the button that puts a draft
// on the books, if there is one); actions [{ id, title, label, key, linkId, primary,
// open(ctx, doc) → truthy when something changed, shown(doc) }] offered
// while the document owes something (or while `shown` says), the first
// also beside its payments; sections(doc, books) → the sections under the
// memo, in place of where it is on the books (`books()` makes that one);
// totals(doc) → more [label, value, id] rows under the total; plain(doc)
// → true for a document without lines (only its total shown); facts(doc)
// → [label, value] pairs; party(doc) → what goes under the payee's name;
// nameId; fixedColumns (the lines' widths from `{idp}-col-*` classes);
// unpay(ctx, doc, payment) → the document after removing a payment.
export function showDoc(host, ctx, doc, view) {
  const { app, kind } = ctx;
  const p = kind.idp;
  const active = doc.status === kind.active;
  const payable = active && doc.remaining_cents > 0;
  const offered = (a) => (a.shown ? a.shown(doc) : payable);
  const accrual = () => !!(app.settings && app.settings.bookkeeping === "accrual");
  const btn = (id, cls, title, onclick, ...label) => el("button", { type: "button", class: cls, id, title, onclick }, ...label);

  const backBtn = btn(`${p}-back`, "btn", "Back to the list (Escape)", () => ctx.back(doc.id), `← ${kind.title}`);
  const editBtn = btn(`${p}-view-edit`, "btn", "Edit (E)", () => ctx.edit(doc), icon("edit"), el("span", null, "Edit"));
  // Documents that go on the books another way have no such button.
  const activation = view.activate || { id: null, title: null, label: "", key: null };
  const activateBtn = btn(activation.id, "btn primary", activation.title, () => activate(), activation.label);
  const actionBtns = (view.actions || []).map((a, i) =>
    btn(a.id, i === 0 ? "btn primary" : "btn", a.title, () => run(a), a.label));
  const voidBtn = btn(`${p}-view-void`, "btn danger", null, () => doVoid(), "Void");
  const deleteBtn = btn(`${p}-view-delete`, "btn danger", null, () => doDelete(), icon("trash"), el("span", null, "Delete"));
  editBtn.hidden = doc.status === "void" || !!(kind.editRefusal && kind.editRefusal(doc));
  activateBtn.hidden = !view.activate || doc.status !== "draft";
  (view.actions || []).forEach((a, i) => { actionBtns[i].hidden = !offered(a); });
  voidBtn.hidden = doc.status === "void" || kind.voidable === false || (typeof kind.voidable === "function" && !kind.voidable(doc));
  deleteBtn.hidden = !canDelete(kind, doc);

  const head = el("header", { class: "view-head inv-page-head" },
    el("div", { class: "view-titles" }, el("h1", null, kind.heading(doc)), el("span", { class: "inv-title-pill" }, docStatusPill(kind, doc))),
    el("div", { class: "toolbar" }, backBtn, el("span", { class: "toolbar-sep" }), editBtn, activateBtn, ...actionBtns,
      el("span", { class: "toolbar-spacer" }), voidBtn, deleteBtn));

  const fact = (label, value) => (value ? el("div", { class: "inv-fact" }, el("span", { class: "field-label" }, label), el("span", null, value)) : null);
  const facts = el("div", { class: "inv-facts" }, view.facts(doc).map(([label, value]) => fact(label, value)));

  // The lines; products and the taxable mark only on documents that carry them.
  const cols = ["num", "desc", "account", "qty", "price", ...(kind.products ? ["tax"] : []), "amount"];
  const lineRows = (doc.lines || []).map((l, i) => el("tr", null,
    el("td", { class: "inv-c-num" }, String(i + 1)),
    el("td", null, el("div", { class: "inv-line-desc" }, l.description || l.product_name || ""),
      l.product_name && l.description && l.product_name !== l.description ? el("div", { class: "inv-line-product" }, l.product_name) : null),
    el("td", { class: "muted-cell" }, l.account_name),
    el("td", { class: "num" }, formatE4(l.quantity_e4, 0)),
    el("td", { class: "num" }, formatE4(l.unit_price_e4, 2)),
    kind.products ? el("td", { class: "center" }, l.taxable ? "✓" : "") : null,
    el("td", { class: "num" + (l.amount_cents < 0 ? " negative" : "") }, formatMoney(l.amount_cents))));
  const lines = el("table", { class: "inv-lines-table readonly", id: `${p}-view-lines` },
    view.fixedColumns ? el("colgroup", null, cols.map((c) => el("col", { class: `${p}-col-${c}` }))) : null,
    el("thead", null, el("tr", null, el("th", { class: "inv-c-num" }, "#"), el("th", null, "Description"), el("th", null, accountHead(kind)),
      el("th", { class: "num" }, "Qty"), el("th", { class: "num" }, "Price"),
      kind.products ? el("th", { class: "center" }, "Tax") : null, el("th", { class: "num" }, "Amount"))),
    el("tbody", null, lineRows.length ? lineRows
      : el("tr", { class: "empty-row" }, el("td", { colspan: String(cols.length) }, "No lines yet."))));

  const row = (label, value, cls = "", id = null) => el("div", { class: "inv-total-row " + cls }, el("span", null, label), el("span", { id }, value));
  // A document without lines of its own (money kept as credit) shows only its total.
  const plain = !!(view.plain && view.plain(doc));
  const taxLabel = doc.tax_rate_id ? `${doc.tax_rate_name} (${formatRate(doc.tax_rate_e4)})` : "No sales tax";
  const paidShown = active && kind.payments;
  const totals = el("div", { class: "inv-totals", id: `${p}-view-totals` },
    kind.tax && !plain ? row("Subtotal", formatMoney(doc.subtotal_cents), "", `${p}-view-subtotal`) : null,
    kind.tax && !plain ? row(taxLabel, formatMoney(doc.tax_cents), "", `${p}-view-tax`) : null,
    row("Total", formatMoney(doc.total_cents), "grand", `${p}-view-total`),
    paidShown ? row("Paid", formatMoney(doc.paid_cents), "", `${p}-view-paid`) : null,
    paidShown ? row(kind.owing, formatMoney(doc.remaining_cents), "strong", `${p}-view-${kind.owingId}`) : null,
    (view.totals ? view.totals(doc) : []).map(([label, value, id]) => row(label, value, "", id)));

  // Where the document is on the books.
  function booksSection() {
    let books;
    if (doc.post_tx_id) {
      books = el("div", { class: "inv-books", id: `${p}-posting` },
        el("span", null, `Posted to ${kind.postingAccount} on ${formatDate(doc[kind.dateKey])} for ${formatMoney(doc.total_cents)}.`),
        el("button", { type: "button", class: "link-btn inv-link", id: `${p}-open-posting`, title: "Show the posting in the register (R)",
                       onclick: () => openPosting() }, "Show in register"));
    } else {
      const text = doc.status === "draft" ? `A draft is not on the books; ${kind.activate.gerund} puts it there.`
        : doc.status === "void" ? "Void: not on the books."
        : accrual() ? "Nothing was posted: the total is not above zero."
        : kind.cashNote;
      books = el("div", { class: "inv-books muted", id: `${p}-posting` }, text);
    }
    return el("div", { class: "inv-section" }, el("h2", null, "On the books"), books);
  }

  const sections = view.sections ? view.sections(doc, booksSection) : [booksSection()];
  if (kind.payments) sections.push(paymentsSection());

  // Each payment with the transaction that moved the money, opened in the
  // register of the account it went through.
  function paymentsSection() {
    const paymentRow = (pm) => el("tr", { dataset: { payment: String(pm.id) } },
      el("td", null, formatDate(pm.date)),
      el("td", { class: "inv-pay-tx" }, pm.tx_id
        ? el("button", { type: "button", class: "link-btn inv-link", title: "Show this transaction in the register",
                         onclick: () => openPayment(pm) }, pm.memo || `Transaction ${pm.tx_id}`)
        : el("span", { class: "muted" }, "Transaction removed")),
      el("td", { class: "num" }, formatMoney(pm.amount_cents)),
      el("td", { class: "inv-pay-tools" }, el("button", {
        type: "button", class: "inv-line-btn danger", title: "Remove this payment",
        "aria-label": `Remove the payment of ${formatMoney(pm.amount_cents)} from ${formatDate(pm.date)}`,
        onclick: () => removePayment(pm),
      }, icon("trash"))));
    const payments = (doc.payments || []).length
      ? el("table", { class: "inv-payments-table", id: `${p}-payments` },
          el("thead", null, el("tr", null, el("th", null, "Date"), el("th", null, "Transaction"), el("th", { class: "num" }, "Amount"),
            el("th", null, el("span", { class: "visually-hidden" }, "Remove")))),
          el("tbody", null, doc.payments.map(paymentRow)))
      : el("div", { class: "muted", id: `${p}-payments` }, active ? "No payments yet." : "—");
    const foot = active
      ? el("div", { class: "inv-pay-foot" },
          el("span", { id: `${p}-pay-${kind.owingId}` }, doc.remaining_cents > 0 ? `${kind.owing} ${formatMoney(doc.remaining_cents)}` : "Paid in full"),
          payable ? (view.actions || []).map((a) =>
            el("button", { type: "button", class: "link-btn inv-link", id: a.linkId, hidden: !offered(a), onclick: () => run(a) }, a.label)) : null)
      : null;
    return el("div", { class: "inv-section" }, el("h2", null, "Payments"), payments, foot);
  }

  const body = el("div", { class: "view-body inv-view", id: `${p}-view`, tabindex: "-1" },
    el("section", { class: "inv-sheet" },
      el("div", { class: "inv-view-top" },
        el("div", null, el("div", { class: "inv-customer-name", id: view.nameId || null }, doc[kind.nameKey]), view.party ? view.party(doc) : null),
        facts),
      plain ? null : lines,
      el("div", { class: "inv-foot-grid" },
        el("div", { class: "inv-foot-left" },
          doc.memo ? el("div", { class: "inv-memo" }, el("span", { class: "field-label" }, "Memo"), el("div", null, doc.memo)) : null,
          ...sections),
        totals)));
  setChildren(host, head, body);
  body.focus({ preventScroll: true });

  async function openPosting() {
    if (!ctx.postingAccountId()) await ctx.loadLookups();   // made on demand by the first posting
    app.setView("register", { account: ctx.postingAccountId(), transaction: doc.post_tx_id });
  }

  let activating = false;
  async function activate() {
    if (activating) return;  // a held key or a second click sends nothing more
    activating = true;
    activateBtn.disabled = true;
    const r = await activateDoc(ctx, doc);
    activating = false;
    activateBtn.disabled = false;
    if (r) ctx.show(r.id);
  }

  async function run(action) {
    if (!offered(action)) return;
    if (!ctx.lookups.accounts.length) await ctx.loadLookups();
    if (await action.open(ctx, doc)) ctx.show(doc.id);
    else body.focus({ preventScroll: true });
  }

  async function removePayment(pm) {
    const r = await view.unpay(ctx, doc, pm);
    if (r) ctx.show(r.id);
  }

  // The account the money went through is the transaction's first split.
  async function openPayment(pm) {
    const tx = await api("GET", `/transactions/${pm.tx_id}`);
    if (!tx) return;
    const first = (tx.splits || []).slice().sort((a, b) => a.id - b.id)[0];
    app.setView("register", { account: first ? first.account_id : null, transaction: pm.tx_id });
  }

  async function doVoid() {
    const r = await voidDoc(ctx, doc);
    if (r) ctx.show(r.id);
  }

  async function doDelete() {
    if (await deleteDoc(ctx, doc)) ctx.back();
  }

  host.addEventListener("keydown", onKey);
  function onKey(e) {
    if (e.ctrlKey || e.metaKey || e.altKey || document.querySelector("dialog[open]")) return;
    if (e.target.matches && e.target.matches("input, textarea, select")) return;
    const k = e.key;
    const lower = k.length === 1 ? k.toLowerCase() : "";
    const action = (view.actions || []).find((a) => a.key === lower && offered(a));
    if (k === "Escape" || k === "Backspace") ctx.back(doc.id);
    else if ((lower === "e" || k === "Enter") && !editBtn.hidden && e.target === body) ctx.edit(doc);
    else if (lower === activation.key && !activateBtn.hidden) activate();
    else if (action) run(action);
    else if (lower === "r" && doc.post_tx_id) openPosting();
    else return;
    e.preventDefault();
  }

  return { dispose: () => host.removeEventListener("keydown", onKey) };
}

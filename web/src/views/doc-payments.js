// The payment dialogs every paid document shares, told by the document's
// `kind` (its model file) what differs: recording one payment (the
// document's own fields, checks and body come from the caller), removing a
// payment, and applying money already in the register to a payee's open
// documents, spread oldest first. Dialog ids start with `kind.dlg` ("" for
// invoices, "b" for bills: "pay-dialog", "bpay-dialog").
// Routes: POST {route}/{id}/pay, {route}/{id}/unpay, {route}/apply;
// GET {route}?status=… (the open documents).
//
// The books clamp what they are sent (never more than a document owes or a
// transaction holds) without saying so, so every amount is checked here
// first and the dialog says what will happen before anything is saved.

import { el, setChildren, formatMoney, formatDate, moneyField, dateField, today } from "../fields.js";
import { api } from "../backend.js";
import { openDialog } from "../components/dialog.js";
import { docApplyRows, docApplyCheck, docApplications, spreadOldestFirst, capital as cap } from "./doc-model.js";

export function checkRow(name, label) {
  const input = el("input", { type: "checkbox", name });
  const text = el("span", null, label);
  return { input, text, row: el("label", { class: "choice pay-check" }, input, text) };
}

export function fieldBox(label, control, id) {
  if (!control.id && id) control.id = id;
  return el("div", { class: "field" }, el("label", { class: "field-label", for: control.id }, label), control);
}

// Record a payment on a document on the books. `plan(h)` gets the dialog's
// date and amount fields and `edited` (call it on any change) and answers
// { account: the account <select>, accountLabel, amountLabel, lead: the
// words before the amount owed, leadId, extras: nodes after the account,
// update(amount), check(date, amount) → a problem or "", body(date, amount),
// saved(r, amount) }. Resolves the document as the books now have it, or
// null when nothing was recorded.
export function openDocPayDialog(ctx, kind, doc, title, plan) {
  const p = kind.dlg;
  return new Promise((resolve) => {
    let result = null;
    let dlg = null;
    const date = dateField(el("input", { name: "date", id: `${p}pay-date` }));
    date.set(today());
    const amount = moneyField(el("input", { name: "amount", id: `${p}pay-amount` }), { allowNegative: false });
    amount.set(doc.remaining_cents);
    const outcome = el("p", { class: "pay-outcome", id: `${p}pay-outcome`, "aria-live": "polite" });
    const update = () => s.update(amount.get(), outcome);
    // Any edit answers the last complaint, so it is cleared.
    const edited = () => { if (dlg) dlg.setError(""); update(); };
    const s = plan({ date, amount, edited });
    amount.el.addEventListener("input", edited);
    amount.el.addEventListener("blur", update);
    s.account.addEventListener("change", edited);
    date.el.addEventListener("input", () => dlg && dlg.setError(""));

    dlg = openDialog({
      title,
      id: `${p}pay-dialog`,
      body: [
        el("p", { class: "dialog-message pay-lead" }, `${doc[kind.nameKey]} · ${s.lead} `,
          el("strong", { id: s.leadId }, formatMoney(doc.remaining_cents))),
        el("div", { class: "pay-grid" }, fieldBox("Payment date", date.el), fieldBox(s.amountLabel, amount.el)),
        fieldBox(s.accountLabel, s.account),
        ...(s.extras || []),
        outcome,
      ],
      actions: [
        {
          label: "Record payment", kind: "primary", id: `${p}pay-save`,
          run: async (dlg) => {
            const d = date.get();
            const a = amount.get();
            if (!d) { dlg.setError("Enter the payment date."); date.el.focus(); return false; }
            if (a === null || a < 1) { dlg.setError("Enter an amount above zero."); amount.el.focus(); return false; }
            const problem = s.check ? s.check(d, a) : "";
            if (problem) { dlg.setError(problem); amount.el.focus(); return false; }
            const r = await api("POST", `${kind.route}/${doc.id}/pay`, s.body(d, a));
            if (!r) return null;
            result = r;
            s.saved(r, a);
            return true;
          },
        },
        { label: "Cancel" },
      ],
      onClose: () => resolve(result),
    });
    update();
    amount.el.focus();
    amount.el.select();
  });
}

// Remove one payment of a document after `message` has said what becomes
// of its transaction. Resolves the document as the books now have it, or null.
export function openRemovePaymentDialog(ctx, kind, doc, payment, message) {
  const p = kind.dlg;
  const label = kind.label(doc);
  return new Promise((resolve) => {
    let result = null;
    openDialog({
      title: `Remove the payment of ${formatMoney(payment.amount_cents)}?`,
      id: `${p}unpay-dialog`,
      body: el("p", { class: "dialog-message" }, `Paid on ${formatDate(payment.date) || "an unknown date"} toward ${label}. `, message),
      actions: [
        {
          label: "Remove payment", kind: "danger", id: `${p}unpay-confirm`,
          run: async () => {
            const r = await api("POST", `${kind.route}/${doc.id}/unpay`, { payment_id: payment.id });
            if (!r) return null;
            result = r;
            ctx.app.status(`Removed the payment of ${formatMoney(payment.amount_cents)} from ${label}.`, "ok");
            return true;
          },
        },
        { label: "Cancel", id: `${p}unpay-cancel` },
      ],
      onClose: () => resolve(result),
    });
  });
}

// Apply money already in the register (`available` cents of transaction
// `tx`) to a payee's open documents, from the transaction's details.
// `existing` are its applications now. With `credit`, what is left may be
// kept as the payee's credit. Resolves true when applied.
export async function openApplyToDocs(ctx, kind, tx, available, existing, { credit: withCredit = false } = {}) {
  const { dlg: p, word, words, nameType, nameKey, numberKey } = kind;
  const open = await api("GET", `${kind.route}?status=${kind.active}`);
  if (!open) return false;
  // Payees with something open, and whoever the money pays or names.
  const payees = new Map();
  for (const d of open) {
    if (d.remaining_cents > 0 || existing.some((a) => String(a[kind.applyId]) === String(d.id))) payees.set(String(d.name_id), d[nameKey]);
  }
  const firstApplied = existing.length ? open.find((d) => String(d.id) === String(existing[0][kind.applyId])) : null;
  let payee = tx.name_id && payees.has(String(tx.name_id)) ? String(tx.name_id)
    : firstApplied ? String(firstApplied.name_id) : payees.size === 1 ? [...payees.keys()][0] : "";
  const sorted = [...payees.entries()].sort((a, b) => a[1].localeCompare(b[1], undefined, { sensitivity: "base" }));
  const select = el("select", { name: nameType, id: `${p}apply-${nameType}` },
    el("option", { value: "" }, payees.size ? `Choose a ${nameType}` : `No ${nameType} has an open ${word}`),
    sorted.map(([id, name]) => el("option", { value: id }, name)));
  select.value = payee;

  let rows = [];
  const tbody = el("tbody");
  const summary = el("div", { class: "apply-summary", id: `${p}apply-summary`, "aria-live": "polite" });
  const credit = withCredit ? checkRow("credit_remainder", "") : null;
  if (credit) credit.input.id = `${p}apply-credit`;
  const fillBtn = el("button", { type: "button", class: "btn small", id: `${p}apply-fill`, onclick: () => fill() }, "Fill oldest first");
  let dlg = null;

  function build() {
    rows = docApplyRows(kind, { docs: open, existing, nameId: payee || null, available });
    draw();
  }

  function draw() {
    if (!rows.length) {
      setChildren(tbody, el("tr", { class: "empty-row" }, el("td", { colspan: "5" },
        payee ? `This ${nameType} has no open ${words}.` : `Choose the ${nameType} whose ${words} the ${kind.source} pays.`)));
      update();
      return;
    }
    setChildren(tbody, rows.map((r) => {
      const id = String(r[kind.applyId]);
      const f = moneyField(el("input", { name: "apply", "aria-label": `Amount for ${kind.label(r)}`, dataset: { [word]: id } }),
                           { allowNegative: false });
      f.set(r.amount);
      const read = () => { r.amount = f.el.value.trim() === "" ? 0 : f.get(); edited(); };
      f.el.addEventListener("input", read);
      f.el.addEventListener("blur", read);
      r.field = f;
      return el("tr", { class: "apply-row", dataset: { [word]: id } },
        el("td", null, el("span", { class: kind.numberClass }, r[numberKey] || "—"),
          r.applied ? el("div", { class: "apply-now" }, `${formatMoney(r.applied)} applied now`) : null),
        el("td", null, formatDate(r[kind.dateKey])),
        el("td", null, formatDate(r.due_date) || "—"),
        el("td", { class: "num" }, formatMoney(r.max)),
        el("td", { class: "num apply-amount" }, f.el));
    }));
    update();
  }

  function fill() {
    spreadOldestFirst(rows, available);
    for (const r of rows) r.field.set(r.amount);
    edited();
  }

  function edited() {
    if (dlg) dlg.setError("");
    update();
  }

  function update() {
    const c = docApplyCheck(kind, rows, available);
    if (credit) {
      credit.row.hidden = !(c.left > 0) || !rows.length;
      credit.text.textContent = `Keep the rest, ${formatMoney(Math.max(0, c.left))}, as the ${nameType}'s credit`;
    }
    const tail = c.left > 0 && rows.length && !c.error ? (credit && credit.input.checked ? ` The rest, ${formatMoney(c.left)}, is kept as credit.`
      : ` The rest, ${formatMoney(c.left)}, stays as uncategorized ${kind.uncategorized}.`) : "";
    setChildren(summary,
      el("span", null, `Applying ${formatMoney(c.total)} of ${formatMoney(available)}.`),
      tail ? el("span", null, tail) : null,
      c.error && rows.length && c.total !== 0 ? el("span", { class: "apply-problem" }, " " + c.error) : null);
  }

  select.addEventListener("change", () => { payee = select.value; build(); edited(); });
  if (credit) credit.input.addEventListener("change", edited);

  return new Promise((resolve) => {
    let done = false;
    dlg = openDialog({
      title: `Apply to ${words}`,
      id: `${p}apply-dialog`,
      wide: true,
      body: [
        el("p", { class: "dialog-message pay-lead" },
          `${cap(kind.source)} of ${formatMoney(available)} on ${formatDate(tx.date)}`, tx.memo ? ` · ${tx.memo}` : ""),
        el("div", { class: "apply-top" }, fieldBox(cap(nameType), select), fillBtn),
        el("div", { class: "scroll-box" },
          el("table", { class: "plain-table apply-table", id: `${p}apply-table` },
            el("thead", null, el("tr", null, el("th", null, cap(word)), el("th", null, "Date"), el("th", null, "Due"),
              el("th", { class: "num" }, kind.owingShort), el("th", { class: "num" }, "Apply"))),
            tbody)),
        summary,
        credit ? credit.row : null,
      ],
      actions: [
        {
          label: "Apply", kind: "primary", id: `${p}apply-save`,
          run: async (dlg) => {
            const c = docApplyCheck(kind, rows, available);
            if (!rows.length) { dlg.setError(`Choose a ${nameType} with open ${words}.`); return false; }
            if (c.error) { dlg.setError(c.error); return false; }
            const body = { tx_id: tx.id, applications: docApplications(kind, rows) };
            if (credit) body.credit_remainder = c.left > 0 && credit.input.checked;
            const r = await api("POST", `${kind.route}/apply`, body);
            if (!r) return null;
            done = true;
            const names = rows.filter((x) => x.amount > 0).map((x) => x[numberKey] || x[nameKey]);
            ctx.app.status(`Applied ${formatMoney(c.total)} to ${word}${names.length === 1 ? "" : "s"} ${names.join(", ")}.`, "ok");
            return true;
          },
        },
        { label: "Cancel" },
      ],
      onClose: () => resolve(done),
    });
    build();
    (tbody.querySelector("input") || select).focus();
  });
}

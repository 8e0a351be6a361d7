// Money paid against bills: the dialogs that pay one bill, pay several
// chosen bills at once from one account, remove a payment, and apply a
// withdrawal already in the register to its vendor's open bills (from the
// transaction's details), on the dialogs every paid document shares
// (doc-payments.js). The arithmetic is in bill-model.js.
// Routes: POST /bills/{id}/pay (once per bill when paying several: there is
// no batch route), /bills/{id}/unpay, /bills/apply; GET /bills?status=posted,
// /transactions/{id}.
//
// The books clamp what they are sent (never more than a bill owes or a
// withdrawal holds) without saying so, so every amount is checked here
// first and the dialog says what will happen before anything is saved.

import { el, setChildren, formatMoney, formatDate, moneyField, dateField, today } from "../fields.js";
import { api, lastApiError } from "../backend.js";
import { openDialog } from "../components/dialog.js";
import { moneyAccounts } from "./doc-model.js";
import { fieldBox, openDocPayDialog, openRemovePaymentDialog, openApplyToDocs } from "./doc-payments.js";
import { BILL, billLabel, payManyPlan } from "./bill-model.js";

let lastAccount = null;   // the account paid from last, offered first next time

// The accounts bills are paid from (assets first), the last one used chosen.
function accountSelect(accounts, id) {
  const usable = moneyAccounts(accounts);
  const select = el("select", { name: "account", id },
    usable.length ? null : el("option", { value: "" }, "No bank account yet"),
    usable.map((a) => el("option", { value: String(a.id) }, `${a.name} (${a.type === "asset" ? "asset" : "liability"})`)));
  select.value = lastAccount && usable.some((a) => String(a.id) === lastAccount) ? lastAccount
    : usable.length ? String(usable[0].id) : "";
  return select;
}

// What a payment of `amount` leaves owing on a bill.
export function payText(remaining, amount) {
  if (amount === null || amount === undefined || amount < 1) return "Enter the amount paid.";
  if (amount > remaining) return `The bill owes only ${formatMoney(remaining)}.`;
  if (amount === remaining) return `Pays ${formatMoney(amount)} and settles the bill.`;
  return `Pays ${formatMoney(amount)}; ${formatMoney(remaining - amount)} stays owing.`;
}

// Pay one posted bill. Resolves the bill as the books now have it, or null.
export function openBillPayDialog(ctx, bill) {
  return openDocPayDialog(ctx, BILL, bill, `Pay ${billLabel(bill)}`, () => {
    const select = accountSelect(ctx.lookups.accounts, "bpay-account");
    return {
      account: select, accountLabel: "Paid from", amountLabel: "Amount paid", lead: "owing", leadId: "bpay-owing",
      update(a, outcome) {
        outcome.textContent = payText(bill.remaining_cents, a);
        outcome.className = "pay-outcome" + (a !== null && a > bill.remaining_cents ? " capped" : a === bill.remaining_cents ? " full" : "");
      },
      check(date, a) {
        if (!select.value) return "Add a bank account to pay from first.";
        return a > bill.remaining_cents ? `The bill owes only ${formatMoney(bill.remaining_cents)}.` : "";
      },
      body: (date, a) => ({ account_id: Number(select.value), date, amount_cents: a }),
      saved(r, a) {
        lastAccount = select.value;
        ctx.app.status(`Recorded a payment of ${formatMoney(a)} on ${billLabel(bill)}.`, "ok");
      },
    };
  });
}

// Pay several bills from one account on one date: one request per bill, in
// order; a refusal is shown beside its bill and the others are still paid.
// `bills` are the posted bills offered (list rows) and `chosen` the ids
// ticked to begin with. Resolves the number of bills paid.
export function openPayManyDialog(ctx, bills, chosen) {
  return new Promise((resolve) => {
    let paid = 0;
    const date = dateField(el("input", { name: "date", id: "bpm-date" }));
    date.set(today());
    const select = accountSelect(ctx.lookups.accounts, "bpm-account");
    const picked = new Set((chosen || []).map(String));
    const rows = bills.map((b) => ({ bill: b, chosen: picked.has(String(b.id)), amount: b.remaining_cents, done: false }));
    const total = el("div", { class: "bpm-total", id: "bpm-total", "aria-live": "polite" });
    const tbody = el("tbody");
    let dlg = null;

    for (const r of rows) {
      const box = el("input", { type: "checkbox", name: "pay", checked: r.chosen,
                                "aria-label": `Pay ${billLabel(r.bill)}` });
      const f = moneyField(el("input", { name: "amount", "aria-label": `Amount for ${billLabel(r.bill)}` }), { allowNegative: false });
      f.set(r.amount);
      const note = el("div", { class: "bpm-note" });
      const owing = el("td", { class: "num" }, formatMoney(r.bill.remaining_cents));
      box.addEventListener("change", () => { r.chosen = box.checked; edited(); });
      const read = () => { r.amount = f.el.value.trim() === "" ? null : f.get(); if (r.amount !== null && !box.checked) { box.checked = r.chosen = true; } edited(); };
      f.el.addEventListener("input", read);
      r.ui = { box, f, note, owing, tr: null };
      r.ui.tr = el("tr", { class: "bpm-row", dataset: { bill: String(r.bill.id) } },
        el("td", { class: "bpm-c-pick" }, box),
        el("td", null, el("div", { class: "bill-ref" }, r.bill.ref || "—"), note),
        el("td", { class: "bpm-vendor" }, r.bill.vendor_name),
        el("td", null, formatDate(r.bill.due_date) || "—"),
        owing,
        el("td", { class: "num bpm-amount" }, f.el));
    }
    setChildren(tbody, rows.length ? rows.map((r) => r.ui.tr)
      : el("tr", { class: "empty-row" }, el("td", { colspan: "6" }, "No posted bill owes anything.")));

    function update() {
      const open = rows.filter((r) => r.chosen && !r.done);
      const sum = open.reduce((s, r) => s + (r.amount > 0 ? r.amount : 0), 0);
      total.textContent = open.length
        ? `Pays ${open.length} bill${open.length === 1 ? "" : "s"}, ${formatMoney(sum)} in all.` : "No bill chosen.";
    }
    function edited() {
      if (dlg) dlg.setError("");
      update();
    }

    dlg = openDialog({
      title: "Pay bills",
      id: "bpm-dialog",
      wide: true,
      body: [
        el("div", { class: "pay-grid" }, fieldBox("Payment date", date.el), fieldBox("Paid from", select)),
        el("div", { class: "scroll-box bpm-list" },
          el("table", { class: "plain-table bpm-table", id: "bpm-table" },
            el("thead", null, el("tr", null, el("th", { class: "bpm-c-pick" }), el("th", null, "Bill"), el("th", null, "Vendor"),
              el("th", null, "Due"), el("th", { class: "num" }, "Owing"), el("th", { class: "num" }, "Pay"))),
            tbody)),
        total,
      ],
      actions: [
        {
          label: "Pay chosen bills", kind: "primary", id: "bpm-save",
          run: async (dlg) => {
            const todo = rows.filter((r) => !r.done);
            const plan = payManyPlan(todo, { accountId: select.value, date: date.get() });
            if (plan.error) {
              dlg.setError(plan.error);
              const r = rows.find((x) => x.bill.id === plan.id);
              if (r) r.ui.f.el.focus();
              return false;
            }
            let failed = 0;
            for (const req of plan.requests) {
              const r = rows.find((x) => x.bill.id === req.id);
              const res = await api("POST", `/bills/${req.id}/pay`, req.body);
              r.ui.tr.classList.toggle("failed", !res);
              if (res) {
                r.done = true;
                paid++;
                r.ui.note.textContent = `Paid ${formatMoney(req.body.amount_cents)}`;
                r.ui.note.className = "bpm-note ok";
                r.ui.box.disabled = true;
                r.ui.f.el.disabled = true;
                r.ui.owing.textContent = formatMoney(res.remaining_cents);
              } else {
                failed++;
                r.ui.note.textContent = lastApiError()?.message || "Not paid.";
                r.ui.note.className = "bpm-note error";
              }
            }
            lastAccount = select.value;
            update();
            if (failed) {
              const ok = plan.requests.length - failed;
              ctx.app.status(`Paid ${ok} of ${plan.requests.length} bills; ${failed} could not be paid.`, "error");
              dlg.setError(`${failed} bill${failed === 1 ? "" : "s"} could not be paid; see beside ${failed === 1 ? "it" : "each"}.`);
              return false;
            }
            ctx.app.status(`Paid ${plan.requests.length} bill${plan.requests.length === 1 ? "" : "s"}, ${formatMoney(plan.total)} in all.`, "ok");
            return true;
          },
        },
        { label: "Close", id: "bpm-close" },
      ],
      onClose: () => resolve(paid),
    });
    update();
    (rows.find((r) => r.chosen)?.ui.f.el || rows[0]?.ui.box || select).focus();
  });
}

// Remove one payment of a bill, after saying what becomes of its
// transaction. Resolves the bill as the books now have it, or null.
export async function openBillUnpay(ctx, bill, payment) {
  const tx = payment.tx_id ? await api("GET", `/transactions/${payment.tx_id}`, undefined, { quiet: ["not found"] }) : null;
  let message;
  if (!tx) message = "The payment is removed from the bill.";
  else if (tx.tx_type === "bill_payment") {
    const apps = await api("GET", `/bills/tx-applications?tx_id=${encodeURIComponent(payment.tx_id)}`) || [];
    const others = apps.filter((a) => String(a.bill_id) !== String(bill.id));
    message = others.length
      ? `Its payment transaction stays for the other bills it pays (${others.map((a) => a.ref || a.vendor_name).join(", ")}); this bill's part is owed again.`
      : "Its payment transaction is deleted from the books and the amount is owed again.";
  } else {
    message = "The withdrawal stays in the register, no longer applied to this bill: its amount goes back to " +
      "uncategorized expense for you to review, and this bill's part is owed again.";
  }
  return openRemovePaymentDialog(ctx, BILL, bill, payment, message);
}

// Apply a withdrawal (an expense or bill payment out of an account of the
// user's own) to its vendor's open bills, from the transaction's details.
// `split` is its money side, `existing` its applications now. Resolves
// true when applied.
export function openApplyToBills(ctx, tx, split, existing) {
  return openApplyToDocs(ctx, BILL, tx, -split.amount_cents, existing);
}

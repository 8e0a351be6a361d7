// The uses of a customer credit: applying it to the customer's open
// invoices (from the credit), applying the customer's open credits to one
// invoice (from the invoice), refunding what is left, and removing a use.
// Applying starts filled oldest first up to what there is to apply.
// Also keeping money received that pays nothing as a customer's credit.
// Routes: POST /credits/apply, /credits/{id}/refund,
// /credits/{id}/uses/{tx}/remove, /credits/receive, /names (a new
// customer); GET /invoices?status=sent (the open invoices),
// /credits?customer=…&open=1 (the open credits), /names.
//
// The books cut what they are sent to what is open without saying so, so
// every amount is checked here first.

import { el, setChildren, formatMoney, formatDate, moneyField, dateField, today } from "../fields.js";
import { api } from "../backend.js";
import { openDialog, confirmDialog } from "../components/dialog.js";
import { picker } from "../components/picker.js";
import { moneyAccounts, spreadOldestFirst, payeeOptions } from "./doc-model.js";
import { fieldBox } from "./doc-payments.js";
import { invoiceRows, creditRows, applyCheck, applyBody, refundProblem, creditLabel } from "./credit-model.js";

// What a customer has open in credits, and the credits; null when unreadable.
export async function openCredits(nameId) {
  const list = await api("GET", `/credits?customer=${encodeURIComponent(nameId)}&open=1`);
  if (!list) return null;
  return { list, open: list.reduce((s, c) => s + (c.open_cents > 0 ? c.open_cents : 0), 0) };
}

// The dialog both ways of applying share: one row per document with what
// it can take and the amount to apply, a date, and what the amounts come
// to. `o`: title, id, lead (nodes), head (the rows' column), maxHead,
// rows, limit and limitText (applyCheck), fixed (applyBody), done(total).
// Resolves true when applied.
function openApplyDialog(ctx, o) {
  const date = dateField(el("input", { name: "date", id: "capply-date" }));
  date.set(today());
  const summary = el("div", { class: "apply-summary", id: "capply-summary", "aria-live": "polite" });
  const fillBtn = el("button", { type: "button", class: "btn small", id: "capply-fill", onclick: () => fill() }, "Fill oldest first");
  const tbody = el("tbody", null, o.rows.map((r) => {
    const f = moneyField(el("input", { name: "apply", "aria-label": `Amount for ${r.label}`, dataset: { key: String(r.key) } }),
                         { allowNegative: false });
    f.set(r.amount);
    const read = () => { r.amount = f.el.value.trim() === "" ? 0 : f.get(); edited(); };
    f.el.addEventListener("input", read);
    f.el.addEventListener("blur", read);
    r.field = f;
    return el("tr", { class: "apply-row", dataset: { key: String(r.key) } },
      el("td", null, el("span", { class: "inv-number" }, r.label)),
      el("td", null, formatDate(r.date)),
      el("td", { class: "num" }, formatMoney(r.max)),
      el("td", { class: "num apply-amount" }, f.el));
  }));
  let dlg = null;

  function fill() {
    spreadOldestFirst(o.rows, o.limit);
    for (const r of o.rows) r.field.set(r.amount);
    edited();
  }
  function edited() {
    if (dlg) dlg.setError("");
    update();
  }
  function update() {
    const c = applyCheck(o.rows, o.limit, o.limitText);
    setChildren(summary, el("span", null, `Applying ${formatMoney(c.total)} of ${formatMoney(o.limit)}.`),
      c.error && c.total !== 0 ? el("span", { class: "apply-problem" }, " " + c.error) : null);
  }

  return new Promise((resolve) => {
    let done = false;
    dlg = openDialog({
      title: o.title,
      id: "capply-dialog",
      wide: true,
      body: [
        el("p", { class: "dialog-message pay-lead" }, o.lead),
        el("div", { class: "apply-top" }, fieldBox("Date applied", date.el), fillBtn),
        el("div", { class: "scroll-box" },
          el("table", { class: "plain-table apply-table", id: "capply-table" },
            el("thead", null, el("tr", null, el("th", null, o.head), el("th", null, "Date"), el("th", { class: "num" }, o.maxHead),
              el("th", { class: "num" }, "Apply"))),
            tbody)),
        summary,
      ],
      actions: [
        {
          label: "Apply credit", kind: "primary", id: "capply-save",
          run: async (dlg) => {
            const d = date.get();
            if (!d) { dlg.setError("Enter the date the credit is applied."); date.el.focus(); return false; }
            const c = applyCheck(o.rows, o.limit, o.limitText);
            if (c.error) { dlg.setError(c.error); return false; }
            if (!(await api("POST", "/credits/apply", applyBody(o.rows, o.fixed, d)))) return null;
            done = true;
            o.done(c.total);
            return true;
          },
        },
        { label: "Cancel" },
      ],
      onClose: () => resolve(done),
    });
    update();
    (tbody.querySelector("input") || date.el).focus();
  });
}

// Applies a credit to its customer's open invoices. Resolves true when applied.
export async function openApplyCreditToInvoices(ctx, credit) {
  const invoices = await api("GET", "/invoices?status=sent");
  if (!invoices) return false;
  const rows = invoiceRows(credit, invoices);
  if (!rows.length) {
    ctx.app.status(`${credit.customer_name} has no open invoices to apply the credit to.`, "error");
    return false;
  }
  return openApplyDialog(ctx, {
    title: `Apply ${creditLabel(credit)}`,
    lead: [`${credit.customer_name} · open credit `, el("strong", { id: "capply-open" }, formatMoney(credit.open_cents))],
    head: "Invoice", maxHead: "Balance due",
    rows, limit: credit.open_cents, limitText: "the credit has",
    fixed: { credit_id: credit.id },
    done: (total) => ctx.app.status(`Applied ${formatMoney(total)} of ${creditLabel(credit)}.`, "ok"),
  });
}

// Applies the customer's open credits to one invoice. Resolves true when applied.
export async function openApplyCreditsToInvoice(ctx, inv) {
  const got = await openCredits(inv.name_id);
  if (!got) return false;
  const rows = creditRows(inv, got.list);
  if (!rows.length) {
    ctx.app.status(`${inv.customer_name} has no open credit.`, "error");
    return false;
  }
  return openApplyDialog(ctx, {
    title: `Apply customer credit to invoice ${inv.number}`,
    lead: [`${inv.customer_name} · balance due `, el("strong", { id: "capply-due" }, formatMoney(inv.remaining_cents)),
      ` · open credit ${formatMoney(got.open)}`],
    head: "Credit", maxHead: "Open",
    rows, limit: inv.remaining_cents, limitText: `invoice ${inv.number} owes`,
    fixed: { invoice_id: inv.id },
    done: (total) => ctx.app.status(`Applied ${formatMoney(total)} of credit to invoice ${inv.number}.`, "ok"),
  });
}

let lastAccount = null;   // the account refunded from last, offered first next time

// Refunds what is left of a credit from a bank account. Resolves true when refunded.
export function openRefundDialog(ctx, credit) {
  const accounts = moneyAccounts(ctx.lookups.accounts);
  const account = el("select", { name: "account", id: "crefund-account" },
    el("option", { value: "" }, accounts.length ? "Choose an account" : "No bank account yet"),
    accounts.map((a) => el("option", { value: String(a.id) }, `${a.name} (${a.type})`)));
  account.value = lastAccount && accounts.some((a) => String(a.id) === lastAccount) ? lastAccount
    : accounts.length ? String(accounts[0].id) : "";
  const date = dateField(el("input", { name: "date", id: "crefund-date" }));
  date.set(today());
  const amount = moneyField(el("input", { name: "amount", id: "crefund-amount" }), { allowNegative: false });
  amount.set(credit.open_cents);
  const outcome = el("p", { class: "pay-outcome", id: "crefund-outcome", "aria-live": "polite" });
  const update = () => {
    const a = amount.get();
    outcome.textContent = a === null || a < 1 || a > credit.open_cents ? ""
      : a === credit.open_cents ? `Pays back all that is left, ${formatMoney(a)}.`
      : `Pays back ${formatMoney(a)}; ${formatMoney(credit.open_cents - a)} stays as credit.`;
  };
  let dlg = null;
  const edited = () => { if (dlg) dlg.setError(""); update(); };
  amount.el.addEventListener("input", edited);
  account.addEventListener("change", edited);

  return new Promise((resolve) => {
    let done = false;
    dlg = openDialog({
      title: `Refund ${creditLabel(credit)}`,
      id: "crefund-dialog",
      body: [
        el("p", { class: "dialog-message pay-lead" }, `${credit.customer_name} · open credit `,
          el("strong", null, formatMoney(credit.open_cents))),
        el("div", { class: "pay-grid" }, fieldBox("Refund date", date.el), fieldBox("Amount", amount.el)),
        fieldBox("Paid from", account),
        outcome,
      ],
      actions: [
        {
          label: "Refund", kind: "primary", id: "crefund-save",
          run: async (dlg) => {
            const a = amount.get();
            const problem = refundProblem({ accountId: account.value, amount: a, date: date.get(), open: credit.open_cents });
            if (problem) { dlg.setError(problem); return false; }
            const r = await api("POST", `/credits/${credit.id}/refund`,
                                { account_id: Number(account.value), amount_cents: a, date: date.get() });
            if (!r) return null;
            lastAccount = account.value;
            done = true;
            ctx.app.status(`Refunded ${formatMoney(a)} of ${creditLabel(credit)}.`, "ok");
            return true;
          },
        },
        { label: "Cancel" },
      ],
      onClose: () => resolve(done),
    });
    update();
    amount.el.focus();
    amount.el.select();
  });
}

// Removes one use of a credit after asking; resolves the credit as it now is, or null.
export async function removeUse(ctx, credit, use) {
  const what = use.kind === "refund" ? `the refund of ${formatMoney(use.amount_cents)}`
    : `the ${formatMoney(use.amount_cents)} applied to invoice ${use.invoice_number}`;
  const ok = await confirmDialog({
    title: `Remove ${what}?`,
    message: use.kind === "refund"
      ? "The refund's transaction is deleted from the books and the amount is open on the credit again."
      : `The amount is due on invoice ${use.invoice_number} again and open on the credit again.`,
    confirmLabel: "Remove", danger: true,
  });
  if (!ok) return null;
  const r = await api("POST", `/credits/${credit.id}/uses/${use.tx_id}/remove`);
  if (r) ctx.app.status(`Removed ${what}.`, "ok");
  return r;
}

// Keeps money received that pays nothing as a customer's credit (from the
// transaction's details): the customer is the transaction's payee to begin
// with; a typed name becomes a new customer. Resolves the credit, or null.
export async function openKeepAsCredit(ctx, tx, split) {
  const names = await api("GET", "/names");
  if (!names) return null;
  const customer = picker({
    name: "customer", id: "ckeep-customer", placeholder: "Customer name", label: "Customer", allowNew: true, allowEmpty: true,
    options: payeeOptions(names, "customer", "Customers"), value: tx.name_id || null,
  });
  // The name picked, or a new customer of the name typed; 0 when none, null when refused.
  async function customerId() {
    const v = customer.get();
    if (v === null || v === undefined) return 0;
    if (typeof v !== "object") return v;
    const text = String(v.text || "").trim();
    if (!text) return 0;
    const same = names.find((n) => n.name.toLowerCase() === text.toLowerCase());
    if (same) return same.id;
    const made = await api("POST", "/names", { name: text, type: "customer" });
    if (!made || !made.id) return null;
    names.push(made);
    customer.setOptions(payeeOptions(names, "customer", "Customers"));
    customer.set(made.id);
    return made.id;
  }
  return new Promise((resolve) => {
    let result = null;
    openDialog({
      title: "Keep as customer credit",
      id: "ckeep-dialog",
      body: [
        el("p", { class: "dialog-message pay-lead" }, `Money received of `, el("strong", null, formatMoney(split.amount_cents)),
          ` on ${formatDate(tx.date)}`, tx.memo ? ` · ${tx.memo}` : ""),
        fieldBox("Customer", customer.el),
        el("p", { class: "field-hint" }, "The money is held on Customer credits until it is applied to the customer's invoices or refunded."),
      ],
      actions: [
        {
          label: "Keep as credit", kind: "primary", id: "ckeep-save",
          run: async (dlg) => {
            const id = await customerId();
            if (id === null) return null;
            if (!id) { dlg.setError("Choose the customer, or type a new customer's name."); customer.focus(); return false; }
            const r = await api("POST", "/credits/receive", { tx_id: tx.id, name_id: id });
            if (!r) return null;
            result = r;
            ctx.app.status(`Kept ${formatMoney(r.amount_cents)} as ${r.customer_name}'s credit.`, "ok");
            return true;
          },
        },
        { label: "Cancel" },
      ],
      onClose: () => { customer.dispose(); resolve(result); },
    });
  });
}

// The credit a transaction holds as money kept for a customer, or null.
export async function creditHeldBy(tx) {
  const list = await api("GET", tx.name_id ? `/credits?customer=${encodeURIComponent(tx.name_id)}` : "/credits");
  return (list || []).find((c) => String(c.post_tx_id) === String(tx.id) && c.kind !== "memo") || null;
}

// Money received against invoices: the dialogs that record a payment on an
// invoice, remove one, apply a deposit already in the register to an
// invoice (from the invoice) or to several of a customer's invoices (from
// the deposit's transaction details), and the arithmetic behind them, kept
// apart from the page so it can be tested on its own. The dialogs every
// paid document shares are in doc-payments.js; what is the invoice's own
// (held payments, credit kept from the extra, a deposit applied from the
// invoice) is here.
// Routes: POST /invoices/{id}/pay, /invoices/{id}/unpay, /invoices/apply;
// GET /invoices/tx-applications, /invoices (issued, to find open ones),
// /transactions (income deposits), /transactions/{id}, /accounts.
//
// The books clamp what they are sent (never more than an invoice owes or a
// deposit holds) without saying so, so every amount is checked here first
// and the dialog says what will happen before anything is saved.

import { el, setChildren, formatMoney, formatDate, moneyField } from "../fields.js";
import { api } from "../backend.js";
import { openDialog } from "../components/dialog.js";
import { moneyAccounts, moneySplit, docApplyRows, docApplyCheck, docApplications } from "./doc-model.js";
import { checkRow, fieldBox, openDocPayDialog, openRemovePaymentDialog, openApplyToDocs } from "./doc-payments.js";
import { INVOICE } from "./invoice-model.js";

export { spreadOldestFirst } from "./doc-model.js";

// --- the arithmetic ----------------------------------------------------------

// Accounts money can be deposited to: assets and liabilities the books do
// not keep for themselves, assets first, each group by name.
export const depositAccounts = moneyAccounts;

// What a payment of `amount` does to an invoice that still owes
// `remaining`: the part applied to it, what the payment transaction
// receives, and the extra beyond the balance due, kept as credit only when
// asked. `kind`: "none" (no amount yet), "partial", "full", "credit"
// (extra kept) or "capped" (extra left out).
export function payOutcome({ remaining, amount, creditExtra }) {
  if (amount === null || amount === undefined || amount < 1) return { kind: "none", applied: 0, received: 0, extra: 0, left: remaining };
  if (amount < remaining) return { kind: "partial", applied: amount, received: amount, extra: 0, left: remaining - amount };
  if (amount === remaining) return { kind: "full", applied: amount, received: amount, extra: 0, left: 0 };
  const extra = amount - remaining;
  return creditExtra
    ? { kind: "credit", applied: remaining, received: amount, extra, left: 0 }
    : { kind: "capped", applied: remaining, received: remaining, extra, left: 0 };
}

// The sentence the payment dialog shows before saving.
export function payOutcomeText(o, customer) {
  const who = customer ? `${customer}'s` : "the customer's";
  switch (o.kind) {
    case "partial": return `Records ${formatMoney(o.applied)}; ${formatMoney(o.left)} stays due.`;
    case "full": return `Records ${formatMoney(o.applied)} and pays the invoice in full.`;
    case "credit": return `Records ${formatMoney(o.received)} received: ${formatMoney(o.applied)} pays the invoice in full ` +
      `and the extra ${formatMoney(o.extra)} is kept as ${who} credit.`;
    case "capped": return `Only the balance due, ${formatMoney(o.applied)}, is recorded; ` +
      `the extra ${formatMoney(o.extra)} is not recorded anywhere.`;
    default: return "Enter the amount received.";
  }
}

// The body of POST /invoices/{id}/pay. `account` is an account id or "hold".
export function payBody({ date, amount, account, creditExtra }) {
  const body = { date, amount_cents: amount, credit_extra: !!creditExtra };
  if (account === "hold") body.hold = true;
  else body.account_id = Number(account);
  return body;
}

// A transaction's staging split (its money side) is its first split; a
// deposit can be applied to invoices when it is income or a payment whose
// staging split brings money into an account of its own (`accountOf(id)`
// gives the account row). Returns that split, or null.
export const depositSplit = (tx, accountOf) => moneySplit(tx, accountOf, ["income", "payment"], 1);

// The rows of the apply dialog: the invoices the deposit pays now (whoever
// the customer, since applying replaces every application of the deposit)
// and the chosen customer's other open invoices, oldest first. `invoices`
// are issued invoices (list rows); `existing` the deposit's applications.
// Each row: invoice_id, number, customer_name, issue_date, due_date,
// applied (what the deposit pays on it now), max (the most it can take),
// amount (what the dialog starts with).
export function applyRows({ invoices, existing, customerId, available }) {
  return docApplyRows(INVOICE, { docs: invoices, existing, nameId: customerId, available });
}

// What the amounts typed into the rows add up to, what stays of the
// deposit, and the first thing that stops the application (or "").
// An amount is null when its field holds no number.
export const applyCheck = (rows, available) => docApplyCheck(INVOICE, rows, available);

// The body of POST /invoices/apply: the rows with an amount, in order.
export function applyBody(txId, rows, creditRemainder) {
  return { tx_id: txId, applications: docApplications(INVOICE, rows), credit_remainder: !!creditRemainder };
}

// Applying a deposit to one invoice from that invoice: the deposit's other
// applications stay as they are (the books replace them all), this
// invoice's is set to `amount`. `free` is what the deposit still holds for
// this invoice; `owed` the most the invoice can take from it.
export function oneInvoicePlan({ deposit, existing, invoice }) {
  const others = (existing || []).filter((a) => String(a.invoice_id) !== String(invoice.id));
  const mine = (existing || []).find((a) => String(a.invoice_id) === String(invoice.id));
  const usedElsewhere = others.reduce((s, a) => s + a.amount_cents, 0);
  const free = Math.max(0, deposit - usedElsewhere);
  const owed = invoice.remaining_cents + (mine ? mine.amount_cents : 0);
  return { others, mine: mine ? mine.amount_cents : 0, usedElsewhere, free, owed, start: Math.min(free, owed) };
}

export function oneInvoiceBody(txId, plan, invoiceId, amount, creditRemainder) {
  return {
    tx_id: txId,
    applications: [
      ...plan.others.map((a) => ({ invoice_id: a.invoice_id, amount_cents: a.amount_cents })),
      { invoice_id: invoiceId, amount_cents: amount },
    ],
    credit_remainder: !!creditRemainder,
  };
}

// --- the dialogs ---------------------------------------------------------------

let lastDeposit = null;   // the deposit account chosen last, offered first next time

// Record a payment on an issued invoice: deposited to an account or held
// for a later deposit, the extra beyond the balance due kept as credit when
// asked. Resolves the invoice as the books now have it, or null when
// nothing was recorded.
export function openPayDialog(ctx, inv) {
  return openDocPayDialog(ctx, INVOICE, inv, `Record payment on invoice ${inv.number}`, ({ edited }) => {
    const accounts = depositAccounts(ctx.lookups.accounts);
    const select = el("select", { name: "account", id: "pay-account" },
      accounts.length ? el("optgroup", { label: "Deposit to" },
        accounts.map((a) => el("option", { value: String(a.id) }, `${a.name} (${a.type === "asset" ? "asset" : "liability"})`))) : null,
      el("optgroup", { label: "Not deposited yet" }, el("option", { value: "hold" }, "Hold for a later deposit")));
    select.value = lastDeposit && (lastDeposit === "hold" || accounts.some((a) => String(a.id) === lastDeposit)) ? lastDeposit
      : accounts.length ? String(accounts[0].id) : "hold";
    const holdNote = el("div", { class: "field-hint", id: "pay-hold-note" },
      "The payment waits in Payments to deposit until it is gathered into a bank deposit.");
    const credit = checkRow("credit_extra", "");
    credit.input.id = "pay-credit-extra";
    credit.input.addEventListener("change", edited);
    const keepsExtra = (a) => a > inv.remaining_cents && credit.input.checked;
    return {
      account: select, accountLabel: "Deposit to", amountLabel: "Amount received", lead: "balance due", leadId: "pay-balance",
      extras: [holdNote, credit.row],
      update(a, outcome) {
        const extra = a !== null && a > inv.remaining_cents ? a - inv.remaining_cents : 0;
        credit.row.hidden = !extra;
        credit.text.textContent = `Keep the extra ${formatMoney(extra)} as the customer's credit`;
        const o = payOutcome({ remaining: inv.remaining_cents, amount: a, creditExtra: credit.input.checked });
        outcome.textContent = payOutcomeText(o, inv.customer_name);
        outcome.className = "pay-outcome " + o.kind;
        holdNote.hidden = select.value !== "hold";
      },
      body: (date, a) => payBody({ date, amount: a, account: select.value, creditExtra: keepsExtra(a) }),
      saved(r, a) {
        lastDeposit = select.value;
        const o = payOutcome({ remaining: inv.remaining_cents, amount: a, creditExtra: keepsExtra(a) });
        ctx.app.status(`Recorded a payment of ${formatMoney(o.applied)} on invoice ${inv.number}` +
          (o.kind === "credit" ? `, and ${formatMoney(o.extra)} as credit.` : "."), "ok");
      },
    };
  });
}

// Remove one payment of an invoice, after saying what becomes of its
// transaction. Resolves the invoice as the books now have it, or null.
export async function openRemovePayment(ctx, inv, payment) {
  const tx = payment.tx_id ? await api("GET", `/transactions/${payment.tx_id}`, undefined, { quiet: ["not found"] }) : null;
  const pays = String(tx?.applied_invoices || "").split(",").map((s) => s.trim()).filter(Boolean);
  const recorded = tx && (tx.tx_type === "payment" || tx.tx_type === "credit_apply");
  const message = !tx ? "The payment is removed from the invoice."
    : recorded && pays.length <= 1 ? "Its payment transaction is deleted from the books and the amount is due again."
      : recorded ? `Its payment transaction stays for the other invoices it pays (${pays.filter((n) => n !== inv.number).join(", ")}); ` +
        "this invoice's part is due again."
        : "The deposit stays in the register, no longer applied to this invoice: its amount goes back to " +
          "uncategorized income for you to review, and this invoice's part is due again.";
  return openRemovePaymentDialog(ctx, INVOICE, inv, payment, message);
}

const DEPOSIT_PAGE = 200;

// Apply a deposit already in the register to this invoice. The deposits
// offered are income of the register, newest first, the customer's own to
// begin with. Resolves true when applied.
export function openApplyDepositDialog(ctx, inv) {
  return new Promise((resolve) => {
    let done = false;
    const accountOf = (id) => (ctx.lookups.accounts || []).find((a) => String(a.id) === String(id)) || null;
    const search = el("input", { type: "search", name: "search", id: "dep-search", placeholder: "Find by description",
                                 autocomplete: "off", "aria-label": "Find a deposit by description" });
    const mineOnly = checkRow("mine", `Only deposits from ${inv.customer_name}`);
    mineOnly.input.id = "dep-mine";
    mineOnly.input.checked = true;
    const tbody = el("tbody");
    const list = el("div", { class: "scroll-box dep-list" },
      el("table", { class: "plain-table dep-table", id: "dep-table" },
        el("thead", null, el("tr", null, el("th", { class: "dep-c-pick" }), el("th", null, "Date"), el("th", null, "Description"),
          el("th", null, "Payee"), el("th", { class: "num" }, "Amount"), el("th", null, "Applied to"))),
        tbody));
    const detail = el("div", { class: "dep-detail", id: "dep-detail" });
    const amount = moneyField(el("input", { name: "amount", id: "dep-amount" }), { allowNegative: false });
    const credit = checkRow("credit_remainder", "Keep the rest of the deposit as the customer's credit");
    credit.input.id = "dep-credit";
    const outcome = el("p", { class: "pay-outcome", id: "dep-outcome", "aria-live": "polite" });
    const applyBox = el("div", { class: "dep-apply", hidden: true },
      detail, fieldBox("Amount to apply to this invoice", amount.el), credit.row, outcome);

    let deposits = [];
    let chosen = null;      // { tx, split, plan }
    let seq = 0;
    let timer = 0;

    async function load(fallback) {
      const mine = ++seq;
      const q = new URLSearchParams({ incomes: "1", from_end: "1", limit: String(DEPOSIT_PAGE) });
      if (mineOnly.input.checked) q.set("name", String(inv.name_id));
      if (search.value.trim()) q.set("search", search.value.trim());
      setChildren(tbody, el("tr", { class: "empty-row" }, el("td", { colspan: "6" }, "Loading deposits…")));
      const r = await api("GET", `/transactions?${q}`);
      if (mine !== seq) return;
      const rows = r ? (Array.isArray(r) ? r : r.transactions || []) : [];
      deposits = rows.map((tx) => ({ tx, split: depositSplit(tx, accountOf) })).filter((d) => d.split).reverse();
      // Imported deposits often have no payee yet: show all when the customer has none.
      if (!deposits.length && fallback && mineOnly.input.checked && !search.value.trim()) {
        mineOnly.input.checked = false;
        return load(false);
      }
      draw();
    }

    function draw() {
      if (!deposits.length) {
        setChildren(tbody, el("tr", { class: "empty-row" }, el("td", { colspan: "6" },
          mineOnly.input.checked ? `No deposits from ${inv.customer_name} match. Clear "Only deposits from…" to see every deposit.`
            : "No income deposits match.")));
        return;
      }
      setChildren(tbody, deposits.map((d) => {
        const radio = el("input", { type: "radio", name: "deposit", value: String(d.tx.id),
                                    "aria-label": `${formatDate(d.tx.date)} ${d.tx.memo} ${formatMoney(d.split.amount_cents)}`,
                                    checked: chosen && String(chosen.tx.id) === String(d.tx.id),
                                    onchange: () => choose(d) });
        return el("tr", { class: "dep-row", dataset: { id: String(d.tx.id) }, onclick: (e) => { if (e.target !== radio) { radio.checked = true; choose(d); } } },
          el("td", { class: "dep-c-pick" }, radio),
          el("td", null, formatDate(d.tx.date)),
          el("td", { class: "dep-desc" }, d.tx.memo || ""),
          el("td", { class: "muted-cell" }, d.tx.name || ""),
          el("td", { class: "num" }, formatMoney(d.split.amount_cents)),
          el("td", { class: "muted-cell" }, d.tx.applied_invoices || ""));
      }));
    }

    async function choose(d) {
      const mine = ++seq;
      if (dlg) dlg.setError("");
      for (const tr of tbody.querySelectorAll("tr.dep-row")) tr.classList.toggle("chosen", tr.dataset.id === String(d.tx.id));
      const existing = await api("GET", `/invoices/tx-applications?tx_id=${encodeURIComponent(d.tx.id)}`);
      if (mine !== seq || !existing) return;
      const plan = oneInvoicePlan({ deposit: d.split.amount_cents, existing, invoice: inv });
      chosen = { ...d, plan };
      const parts = [`Deposit of ${formatMoney(d.split.amount_cents)} on ${formatDate(d.tx.date)}`];
      if (plan.others.length) {
        parts.push(`already applied to ${plan.others.map((a) => `${a.number} (${formatMoney(a.amount_cents)})`).join(", ")}, ` +
          "which stays as it is");
      }
      if (plan.mine) parts.push(`${formatMoney(plan.mine)} already on this invoice`);
      setChildren(detail, parts.join("; ") + ".");
      amount.set(plan.start);
      applyBox.hidden = false;
      update();
    }

    function update() {
      if (!chosen) return;
      const a = amount.get();
      const { free, owed } = chosen.plan;
      const left = a === null ? free : free - a;
      credit.row.hidden = !(left > 0 && a !== null && a <= free);
      credit.text.textContent = `Keep the rest of the deposit, ${formatMoney(Math.max(0, left))}, as the customer's credit`;
      let text;
      if (a === null || a < 1) text = "Enter the amount to apply.";
      else if (a > owed) text = `The invoice can take at most ${formatMoney(owed)} from this deposit.`;
      else if (a > free) text = `The deposit has only ${formatMoney(free)} left to apply.`;
      else {
        const due = owed - a;
        text = `Applies ${formatMoney(a)} to invoice ${inv.number}` + (due ? `, leaving ${formatMoney(due)} due` : ", paying it in full") + ". " +
          (left > 0 ? (credit.input.checked ? `The rest, ${formatMoney(left)}, is kept as ${inv.customer_name}'s credit.`
            : `The rest, ${formatMoney(left)}, stays in the register as uncategorized income.`) : "");
      }
      outcome.textContent = text.trim();
    }
    let dlg = null;
    const edited = () => { if (dlg) dlg.setError(""); update(); };
    amount.el.addEventListener("input", edited);
    amount.el.addEventListener("blur", update);
    credit.input.addEventListener("change", edited);
    mineOnly.input.addEventListener("change", () => load(false));
    search.addEventListener("input", () => {
      clearTimeout(timer);
      timer = setTimeout(() => load(false), 250);
    });
    // Enter in the search box looks again instead of applying.
    search.addEventListener("keydown", (e) => {
      if (e.key === "Enter") {
        e.preventDefault();
        clearTimeout(timer);
        load(false);
      }
    });

    dlg = openDialog({
      title: `Apply a deposit to invoice ${inv.number}`,
      id: "apply-deposit-dialog",
      wide: true,
      body: [
        el("p", { class: "dialog-message pay-lead" }, `${inv.customer_name} · balance due `, el("strong", null, formatMoney(inv.remaining_cents))),
        el("div", { class: "dep-filters" }, search, mineOnly.row),
        list,
        applyBox,
      ],
      actions: [
        {
          label: "Apply deposit", kind: "primary", id: "dep-apply",
          run: async (dlg) => {
            if (!chosen) { dlg.setError("Choose a deposit from the list."); return false; }
            const a = amount.get();
            const { free, owed } = chosen.plan;
            if (a === null || a < 1) { dlg.setError("Enter an amount above zero."); amount.el.focus(); return false; }
            if (a > owed) { dlg.setError(`The invoice can take at most ${formatMoney(owed)} from this deposit.`); amount.el.focus(); return false; }
            if (a > free) { dlg.setError(`The deposit has only ${formatMoney(free)} left to apply.`); amount.el.focus(); return false; }
            const keep = !credit.row.hidden && credit.input.checked;
            const r = await api("POST", "/invoices/apply", oneInvoiceBody(chosen.tx.id, chosen.plan, inv.id, a, keep));
            if (!r) return null;
            done = true;
            ctx.app.status(`Applied ${formatMoney(a)} of the deposit of ${formatDate(chosen.tx.date)} to invoice ${inv.number}.`, "ok");
            return true;
          },
        },
        { label: "Cancel" },
      ],
      onClose: () => { clearTimeout(timer); resolve(done); },
    });
    search.focus();
    load(true);
  });
}

// Apply an income deposit to its customer's open invoices (from the
// transaction's details). `tx` is the transaction as read; `split` its
// money side; `existing` its applications now. Resolves true when applied.
export function openApplyToInvoices(ctx, tx, split, existing) {
  return openApplyToDocs(ctx, INVOICE, tx, split.amount_cents, existing, { credit: true });
}

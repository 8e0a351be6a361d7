// Money received against invoices: the dialogs that record a payment on an
// invoice, remove one, apply a deposit already in the register to an
// invoice (from the invoice) or to several of a customer's invoices (from
// the deposit's transaction details), and the arithmetic behind them, kept
// apart from the page so it can be tested on its own.
// Routes: POST /invoices/{id}/pay, /invoices/{id}/unpay, /invoices/apply;
// GET /invoices/tx-applications, /invoices (issued, to find open ones),
// /transactions (income deposits), /transactions/{id}, /accounts.
//
// The books clamp what they are sent (never more than an invoice owes or a
// deposit holds) without saying so, so every amount is checked here first
// and the dialog says what will happen before anything is saved.

import { el, setChildren, formatMoney, formatDate, moneyField, dateField, today } from "../fields.js";
import { api } from "../backend.js";
import { openDialog } from "../components/dialog.js";

// --- the arithmetic ----------------------------------------------------------

// Accounts money can be deposited to: assets and liabilities the books do
// not keep for themselves, assets first, each group by name.
export function depositAccounts(accounts) {
  const byName = (a, b) => a.name.localeCompare(b.name, undefined, { sensitivity: "base" });
  const usable = (accounts || []).filter((a) => !a.system_role && (a.type === "asset" || a.type === "liability"));
  return [...usable.filter((a) => a.type === "asset").sort(byName), ...usable.filter((a) => a.type === "liability").sort(byName)];
}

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
export function depositSplit(tx, accountOf) {
  if (!tx || tx.deleted_at || !(tx.tx_type === "income" || tx.tx_type === "payment")) return null;
  const splits = (tx.splits || []).slice().sort((a, b) => a.id - b.id);
  const s = splits[0];
  if (!s || !(s.amount_cents > 0)) return null;
  const a = accountOf(s.account_id);
  if (!a || a.system_role || !(a.type === "asset" || a.type === "liability")) return null;
  return s;
}

const oldestFirst = (a, b) => (a.issue_date - b.issue_date) || (a.invoice_id - b.invoice_id);

// The rows of the apply dialog: the invoices the deposit pays now (whoever
// the customer, since applying replaces every application of the deposit)
// and the chosen customer's other open invoices, oldest first. `invoices`
// are issued invoices (list rows); `existing` the deposit's applications.
// Each row: invoice_id, number, customer_name, issue_date, due_date,
// applied (what the deposit pays on it now), max (the most it can take),
// amount (what the dialog starts with).
export function applyRows({ invoices, existing, customerId, available }) {
  const byId = new Map((invoices || []).map((i) => [String(i.id), i]));
  const rows = [];
  const seen = new Set();
  for (const a of existing || []) {
    const inv = byId.get(String(a.invoice_id)) || {};
    seen.add(String(a.invoice_id));
    rows.push({
      invoice_id: a.invoice_id, number: a.number, customer_name: a.customer_name, name_id: inv.name_id ?? null,
      issue_date: inv.issue_date || 0, due_date: inv.due_date || 0,
      applied: a.amount_cents, max: a.avail_cents, amount: a.amount_cents,
    });
  }
  for (const inv of invoices || []) {
    if (seen.has(String(inv.id)) || inv.status !== "sent" || !(inv.remaining_cents > 0)) continue;
    if (customerId === null || customerId === undefined || String(inv.name_id) !== String(customerId)) continue;
    rows.push({
      invoice_id: inv.id, number: inv.number, customer_name: inv.customer_name, name_id: inv.name_id,
      issue_date: inv.issue_date, due_date: inv.due_date || 0, applied: 0, max: inv.remaining_cents, amount: 0,
    });
  }
  rows.sort(oldestFirst);
  // A deposit not yet applied starts spread over the invoices, oldest first.
  if (!(existing || []).length) spreadOldestFirst(rows, available);
  return rows;
}

// Fills the rows' amounts, in their order, each up to what it can take,
// until the deposit is used up. Changes and returns the rows.
export function spreadOldestFirst(rows, available) {
  let left = Math.max(0, available || 0);
  for (const r of rows) {
    r.amount = Math.min(r.max, left);
    left -= r.amount;
  }
  return rows;
}

// What the amounts typed into the rows add up to, what stays of the
// deposit, and the first thing that stops the application (or "").
// An amount is null when its field holds no number.
export function applyCheck(rows, available) {
  let total = 0;
  for (const r of rows) {
    if (r.amount === null || r.amount === undefined) return { total, left: available - total, error: `Invoice ${r.number}: the amount is not a number.` };
    if (r.amount < 0) return { total, left: available - total, error: `Invoice ${r.number}: the amount can't be negative.` };
    if (r.amount > r.max) return { total, left: available - total, error: `Invoice ${r.number} can take at most ${formatMoney(r.max)}.` };
    total += r.amount;
  }
  const left = available - total;
  if (left < 0) return { total, left, error: `The amounts add up to ${formatMoney(total)}, more than the deposit's ${formatMoney(available)}.` };
  if (total === 0) return { total, left, error: "Enter an amount for at least one invoice." };
  return { total, left, error: "" };
}

// The body of POST /invoices/apply: the rows with an amount, in order.
export function applyBody(txId, rows, creditRemainder) {
  return {
    tx_id: txId,
    applications: rows.filter((r) => r.amount > 0).map((r) => ({ invoice_id: r.invoice_id, amount_cents: r.amount })),
    credit_remainder: !!creditRemainder,
  };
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

function checkRow(name, label) {
  const input = el("input", { type: "checkbox", name });
  const text = el("span", null, label);
  return { input, text, row: el("label", { class: "choice pay-check" }, input, text) };
}

function fieldBox(label, control, id) {
  if (!control.id) control.id = id;
  return el("div", { class: "field" }, el("label", { class: "field-label", for: control.id }, label), control);
}

// Record a payment on an issued invoice. Resolves the invoice as the books
// now have it, or null when nothing was recorded.
export function openPayDialog(ctx, inv) {
  return new Promise((resolve) => {
    let result = null;
    const accounts = depositAccounts(ctx.lookups.accounts);
    const date = dateField(el("input", { name: "date", id: "pay-date" }));
    date.set(today());
    const amount = moneyField(el("input", { name: "amount", id: "pay-amount" }), { allowNegative: false });
    amount.set(inv.remaining_cents);
    const select = el("select", { name: "account", id: "pay-account" },
      accounts.length ? el("optgroup", { label: "Deposit to" },
        accounts.map((a) => el("option", { value: String(a.id) }, `${a.name} (${a.type === "asset" ? "asset" : "liability"})`))) : null,
      el("optgroup", { label: "Not deposited yet" }, el("option", { value: "hold" }, "Hold for a later deposit")));
    const start = lastDeposit && (lastDeposit === "hold" || accounts.some((a) => String(a.id) === lastDeposit)) ? lastDeposit
      : accounts.length ? String(accounts[0].id) : "hold";
    select.value = start;
    const holdNote = el("div", { class: "field-hint", id: "pay-hold-note" },
      "The payment waits in Payments to deposit until it is gathered into a bank deposit.");
    const credit = checkRow("credit_extra", "");
    credit.input.id = "pay-credit-extra";
    const outcome = el("p", { class: "pay-outcome", id: "pay-outcome", "aria-live": "polite" });

    let dlg = null;
    // Any edit answers the last complaint, so it is cleared.
    function edited() {
      if (dlg) dlg.setError("");
      update();
    }

    function update() {
      const a = amount.get();
      const extra = a !== null && a > inv.remaining_cents ? a - inv.remaining_cents : 0;
      credit.row.hidden = !extra;
      credit.text.textContent = `Keep the extra ${formatMoney(extra)} as the customer's credit`;
      const o = payOutcome({ remaining: inv.remaining_cents, amount: a, creditExtra: credit.input.checked });
      outcome.textContent = payOutcomeText(o, inv.customer_name);
      outcome.className = "pay-outcome " + o.kind;
      holdNote.hidden = select.value !== "hold";
    }
    amount.el.addEventListener("input", edited);
    amount.el.addEventListener("blur", update);
    credit.input.addEventListener("change", edited);
    select.addEventListener("change", edited);
    date.el.addEventListener("input", () => dlg && dlg.setError(""));

    dlg = openDialog({
      title: `Record payment on invoice ${inv.number}`,
      id: "pay-dialog",
      body: [
        el("p", { class: "dialog-message pay-lead" }, `${inv.customer_name} · balance due `,
          el("strong", { id: "pay-balance" }, formatMoney(inv.remaining_cents))),
        el("div", { class: "pay-grid" },
          fieldBox("Payment date", date.el),
          fieldBox("Amount received", amount.el)),
        fieldBox("Deposit to", select),
        holdNote,
        credit.row,
        outcome,
      ],
      actions: [
        {
          label: "Record payment", kind: "primary", id: "pay-save",
          run: async (dlg) => {
            const d = date.get();
            const a = amount.get();
            if (!d) { dlg.setError("Enter the payment date."); date.el.focus(); return false; }
            if (a === null || a < 1) { dlg.setError("Enter an amount above zero."); amount.el.focus(); return false; }
            const extra = a > inv.remaining_cents;
            const r = await api("POST", `/invoices/${inv.id}/pay`,
              payBody({ date: d, amount: a, account: select.value, creditExtra: extra && credit.input.checked }));
            if (!r) return null;
            lastDeposit = select.value;
            result = r;
            const o = payOutcome({ remaining: inv.remaining_cents, amount: a, creditExtra: extra && credit.input.checked });
            ctx.app.status(`Recorded a payment of ${formatMoney(o.applied)} on invoice ${inv.number}` +
              (o.kind === "credit" ? `, and ${formatMoney(o.extra)} as credit.` : "."), "ok");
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
  return new Promise((resolve) => {
    let result = null;
    openDialog({
      title: `Remove the payment of ${formatMoney(payment.amount_cents)}?`,
      id: "unpay-dialog",
      body: [
        el("p", { class: "dialog-message" }, `Paid on ${formatDate(payment.date) || "an unknown date"} toward invoice ${inv.number}. `, message),
      ],
      actions: [
        {
          label: "Remove payment", kind: "danger", id: "unpay-confirm",
          run: async () => {
            const r = await api("POST", `/invoices/${inv.id}/unpay`, { payment_id: payment.id });
            if (!r) return null;
            result = r;
            ctx.app.status(`Removed the payment of ${formatMoney(payment.amount_cents)} from invoice ${inv.number}.`, "ok");
            return true;
          },
        },
        { label: "Cancel", id: "unpay-cancel" },
      ],
      onClose: () => resolve(result),
    });
  });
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
// transaction's details). `tx` is the transaction as read; `accounts` the
// chart; `existing` its applications now. Resolves true when applied.
export async function openApplyToInvoices(ctx, tx, split, existing) {
  const issued = await api("GET", "/invoices?status=sent");
  if (!issued) return false;
  const available = split.amount_cents;
  // Customers with something open, and whoever the deposit pays or names.
  const customers = new Map();
  for (const i of issued) {
    if (i.remaining_cents > 0 || existing.some((a) => String(a.invoice_id) === String(i.id))) customers.set(String(i.name_id), i.customer_name);
  }
  const firstApplied = existing.length ? issued.find((i) => String(i.id) === String(existing[0].invoice_id)) : null;
  let customer = tx.name_id && customers.has(String(tx.name_id)) ? String(tx.name_id)
    : firstApplied ? String(firstApplied.name_id) : customers.size === 1 ? [...customers.keys()][0] : "";
  const sorted = [...customers.entries()].sort((a, b) => a[1].localeCompare(b[1], undefined, { sensitivity: "base" }));
  const select = el("select", { name: "customer", id: "apply-customer" },
    el("option", { value: "" }, customers.size ? "Choose a customer" : "No customer has an open invoice"),
    sorted.map(([id, name]) => el("option", { value: id }, name)));
  select.value = customer;

  let rows = [];
  const tbody = el("tbody");
  const summary = el("div", { class: "apply-summary", id: "apply-summary", "aria-live": "polite" });
  const credit = checkRow("credit_remainder", "");
  credit.input.id = "apply-credit";
  const fillBtn = el("button", { type: "button", class: "btn small", id: "apply-fill", onclick: () => fill() }, "Fill oldest first");

  function build() {
    rows = applyRows({ invoices: issued, existing, customerId: customer || null, available });
    draw();
  }

  function draw() {
    if (!rows.length) {
      setChildren(tbody, el("tr", { class: "empty-row" }, el("td", { colspan: "5" },
        customer ? "This customer has no open invoices." : "Choose the customer whose invoices the deposit pays.")));
      update();
      return;
    }
    setChildren(tbody, rows.map((r) => {
      const f = moneyField(el("input", { name: "apply", "aria-label": `Amount for invoice ${r.number}`, dataset: { invoice: String(r.invoice_id) } }),
                           { allowNegative: false });
      f.set(r.amount);
      const read = () => { r.amount = f.el.value.trim() === "" ? 0 : f.get(); edited(); };
      f.el.addEventListener("input", read);
      f.el.addEventListener("blur", read);
      r.field = f;
      return el("tr", { class: "apply-row", dataset: { invoice: String(r.invoice_id) } },
        el("td", null, el("span", { class: "inv-number" }, r.number),
          r.applied ? el("div", { class: "apply-now" }, `${formatMoney(r.applied)} applied now`) : null),
        el("td", null, formatDate(r.issue_date)),
        el("td", null, formatDate(r.due_date)),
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

  let dlg = null;
  function edited() {
    if (dlg) dlg.setError("");
    update();
  }

  function update() {
    const c = applyCheck(rows, available);
    credit.row.hidden = !(c.left > 0) || !rows.length;
    credit.text.textContent = `Keep the rest, ${formatMoney(Math.max(0, c.left))}, as the customer's credit`;
    const tail = c.left > 0 ? (credit.input.checked ? ` The rest, ${formatMoney(c.left)}, is kept as credit.`
      : ` The rest, ${formatMoney(c.left)}, stays as uncategorized income.`) : "";
    setChildren(summary,
      el("span", null, `Applying ${formatMoney(c.total)} of ${formatMoney(available)}.`),
      rows.length && !c.error ? el("span", null, tail) : null,
      c.error && rows.length && c.total !== 0 ? el("span", { class: "apply-problem" }, " " + c.error) : null);
  }

  select.addEventListener("change", () => { customer = select.value; build(); edited(); });
  credit.input.addEventListener("change", edited);

  return new Promise((resolve) => {
    let done = false;
    dlg = openDialog({
      title: "Apply to invoices",
      id: "apply-dialog",
      wide: true,
      body: [
        el("p", { class: "dialog-message pay-lead" },
          `Deposit of ${formatMoney(available)} on ${formatDate(tx.date)}`, tx.memo ? ` · ${tx.memo}` : ""),
        el("div", { class: "apply-top" }, fieldBox("Customer", select), fillBtn),
        el("div", { class: "scroll-box" },
          el("table", { class: "plain-table apply-table", id: "apply-table" },
            el("thead", null, el("tr", null, el("th", null, "Invoice"), el("th", null, "Date"), el("th", null, "Due"),
              el("th", { class: "num" }, "Balance due"), el("th", { class: "num" }, "Apply"))),
            tbody)),
        summary,
        credit.row,
      ],
      actions: [
        {
          label: "Apply", kind: "primary", id: "apply-save",
          run: async (dlg) => {
            const c = applyCheck(rows, available);
            if (!rows.length) { dlg.setError("Choose a customer with open invoices."); return false; }
            if (c.error) { dlg.setError(c.error); return false; }
            const keep = c.left > 0 && credit.input.checked;
            const r = await api("POST", "/invoices/apply", applyBody(tx.id, rows, keep));
            if (!r) return null;
            done = true;
            const numbers = rows.filter((x) => x.amount > 0).map((x) => x.number);
            ctx.app.status(`Applied ${formatMoney(c.total)} to invoice${numbers.length === 1 ? "" : "s"} ${numbers.join(", ")}.`, "ok");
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

// The register's two ways of typing a transaction: the new-transaction row
// above the table (date, account when every account is shown, reference,
// payee, category, description, payment or deposit; field widths
// remembered) and the editor that takes the place of a row in the table.
// In both, Enter saves and Escape cancels. A payee typed that does not
// exist yet is created by name on saving.
// Routes: POST /transactions; PATCH /transactions/{id};
// PUT /transactions/{id}/splits (a new category); POST /names (new payees).

import { el, moneyField, dateField, formatMoney, formatDate, today } from "../fields.js";
import { api, KEYS, storageGetJson, storageSetJson } from "../backend.js";
import { picker } from "../components/picker.js";
import { widthGrip } from "../datatable.js";
import { perspective, editCalls, newTransactionBody, categoryLabel } from "./register-model.js";

// ensurePayee() could not create the payee (the status bar says why).
export const FAILED = Symbol("failed");

// Runs the calls in order, stopping at the first refusal; true when all went.
export async function runCalls(calls) {
  for (const c of calls) if (!(await api(c.method, c.path, c.body))) return false;
  return true;
}

// The names of the amount columns, as seen from an account of `type`.
export function amountLabels(type) {
  if (type === "liability") return { out: "Charge", in: "Payment" };
  if (type === "asset" || !type) return { out: "Payment", in: "Deposit" };
  return { out: "Decrease", in: "Increase" };
}

const NEW_FIELDS = [
  { key: "date", label: "Date", width: 136 },
  { key: "account", label: "Account", width: 180 },
  { key: "ref", label: "Ref", width: 76 },
  { key: "payee", label: "Payee", width: 180 },
  { key: "category", label: "Category", width: 180 },
  { key: "memo", label: "Description", flex: true },
  { key: "payment", label: "Payment", width: 104 },
  { key: "deposit", label: "Deposit", width: 104 },
];
const MIN_FIELD = 56;

// The new-transaction row. setAccount(id | null) says which register it
// enters into (null: every account, so the row asks for the account).
export function createNewTransactionRow(host, ctx, { onSaved, onCancel }) {
  const stored = storageGetJson(KEYS.newTxWidths, {});
  const widths = stored && typeof stored === "object" && !Array.isArray(stored) ? stored : {};
  let accountId = null;
  let lastDate = today();
  let autoCategory = false;   // the category came from the payee's default
  let saving = false;

  const date = dateField(el("input", { name: "date", "aria-label": "Date" }));
  date.set(lastDate);
  const account = picker({ name: "account", placeholder: "Account", label: "Account", options: [] });
  const ref = el("input", { type: "text", name: "reference", maxlength: "500", placeholder: "Ref", "aria-label": "Reference", autocomplete: "off" });
  const payee = picker({ name: "payee", placeholder: "Payee", label: "Payee", allowNew: true, options: [], onChange: (v) => payeeChosen(v) });
  const category = picker({ name: "category", placeholder: "Uncategorized", label: "Category", options: [],
                            onChange: () => { autoCategory = false; } });
  const memo = el("input", { type: "text", name: "memo", maxlength: "2000", placeholder: "Description", "aria-label": "Description", autocomplete: "off" });
  const payment = moneyField(el("input", { name: "payment", placeholder: "0.00", "aria-label": "Payment" }), { allowNegative: false });
  const deposit = moneyField(el("input", { name: "deposit", placeholder: "0.00", "aria-label": "Deposit" }), { allowNegative: false });
  payment.el.addEventListener("input", () => { if (payment.el.value) deposit.set(null); directionChanged(); });
  deposit.el.addEventListener("input", () => { if (deposit.el.value) payment.set(null); directionChanged(); });

  const controls = { date: date.el, account: account.el, ref, payee: payee.el, category: category.el, memo, payment: payment.el, deposit: deposit.el };
  const captions = {};
  const wrappers = {};
  const fields = el("div", { class: "newtx-fields" });
  for (const f of NEW_FIELDS) {
    captions[f.key] = el("span", { class: "newtx-caption" }, f.label);
    const w = el("div", { class: "newtx-field" + (f.flex ? " flex" : ""), dataset: { key: f.key } }, captions[f.key], controls[f.key]);
    if (!f.flex) {
      w.style.width = (widths[f.key] || f.width) + "px";
      w.append(grip(f, w));
    }
    wrappers[f.key] = w;
    fields.append(w);
  }
  const saveBtn = el("button", { type: "button", class: "btn primary", id: "newtx-save", title: "Save the new transaction (Enter)", onclick: () => save() }, "Save");
  const cancelBtn = el("button", { type: "button", class: "btn", id: "newtx-cancel", title: "Clear the new transaction (Escape)", onclick: () => cancel() }, "Cancel");
  const root = el("div", { class: "newtx", id: "newtx", role: "group", "aria-label": "New transaction" },
    fields, el("div", { class: "newtx-actions" }, saveBtn, cancelBtn));
  host.append(root);

  root.addEventListener("keydown", (e) => {
    if (e.key === "Enter" && !e.defaultPrevented && e.target.tagName !== "BUTTON") {
      e.preventDefault();
      save();
    } else if (e.key === "Escape" && !e.defaultPrevented) {
      e.preventDefault();
      cancel();
    }
  });

  function grip(f, wrapper) {
    return widthGrip({
      cls: "newtx-grip", widths, key: f.key, min: MIN_FIELD, width: () => wrapper.getBoundingClientRect().width,
      target: () => wrapper, done: () => storageSetJson(KEYS.newTxWidths, widths),
    });
  }

  function defaultCategory(nameId) {
    const n = ctx.payee(nameId);
    if (!n) return 0;
    const incoming = deposit.get() !== null && deposit.get() > 0;
    return (incoming ? n.default_income_account_id : n.default_expense_account_id) ||
           (incoming ? 0 : n.default_income_account_id) || 0;
  }

  function payeeChosen(v) {
    if (v === null || typeof v === "object") return;
    if (category.get() !== null && !autoCategory) return;
    const def = defaultCategory(v);
    if (def && !(accountId && String(def) === String(accountId))) {
      category.set(def);
      autoCategory = true;
    }
  }

  function directionChanged() {
    const p = payee.get();
    if (autoCategory && p !== null && typeof p !== "object") {
      const def = defaultCategory(p);
      if (def) category.set(def);
    }
  }

  function refreshOptions() {
    account.setOptions(ctx.accountOptions());
    payee.setOptions(ctx.payeeOptions());
    category.setOptions(ctx.accountOptions({ exclude: accountId ? new Set([accountId]) : null }));
  }

  function clear() {
    ref.value = "";
    payee.set(null);
    category.set(null);
    memo.value = "";
    payment.set(null);
    deposit.set(null);
    autoCategory = false;
  }

  function cancel() {
    clear();
    date.set(lastDate);
    if (onCancel) onCancel();
  }

  function problem(control, text) {
    ctx.app.status(text, "error");
    control.focus();
    return false;
  }

  async function save() {
    if (saving) return false;
    const d = date.get();
    if (!d) return problem(date.el, "Enter the date of the new transaction.");
    const acct = accountId || account.get();
    if (!acct) return problem(account.input, "Choose the account of the new transaction.");
    const pay = payment.get(), dep = deposit.get();
    if (pay === null && dep === null) return problem(payment.el, "Enter a payment or a deposit.");
    saving = true;
    root.classList.add("working");
    try {
      const nameId = await ctx.ensurePayee(payee.get());
      if (nameId === FAILED) return false;
      if (nameId) payee.set(nameId);
      const body = newTransactionBody({
        date: d, accountId: acct, amount: (dep || 0) - (pay || 0), categoryId: category.get(), nameId,
        memo: memo.value.trim(), reference: ref.value.trim(),
      }, ctx.typeOf, ctx.isUncategorized);
      const created = await api("POST", "/transactions", body);
      if (!created) return false;
      lastDate = d;
      clear();
      ctx.app.status("Transaction added.", "ok");
      if (onSaved) await onSaved(created.id, acct);
      return true;
    } finally {
      saving = false;
      root.classList.remove("working");
    }
  }

  return {
    el: root,
    setAccount(id, type) {
      accountId = id || null;
      wrappers.account.hidden = !!accountId;
      const labels = amountLabels(accountId ? type : "asset");
      captions.payment.textContent = labels.out;
      captions.deposit.textContent = labels.in;
      payment.el.setAttribute("aria-label", labels.out);
      deposit.el.setAttribute("aria-label", labels.in);
      refreshOptions();
    },
    refreshOptions,
    focus: () => date.el.focus(),
    save,
    dispose() {
      account.dispose();
      payee.dispose();
      category.dispose();
    },
  };
}

// The editor that replaces a row: the row's cells as fields (amount and
// category only when the transaction is one split against one other; a
// split transaction keeps its lines for the splits editor), and a line of
// buttons below. done(savedId | null) when saved or cancelled.
export function createRowEditor(tx, ctx, { accountId, columns, onDone, onSplits }) {
  const view = perspective(tx, accountId, ctx.typeOf);
  let saving = false;
  const date = dateField(el("input", { name: "date", "aria-label": "Date" }));
  date.set(tx.date);
  const ref = el("input", { type: "text", name: "reference", maxlength: "500", value: tx.reference || "", "aria-label": "Reference", autocomplete: "off" });
  const payee = picker({ name: "payee", placeholder: "Payee", label: "Payee", allowNew: true, options: ctx.payeeOptions(), value: tx.name_id || null });
  const memo = el("input", { type: "text", name: "memo", maxlength: "2000", value: tx.memo || "", "aria-label": "Description", autocomplete: "off" });
  let category = null, payment = null, deposit = null;
  const labels = amountLabels(accountId ? ctx.typeOf(accountId) : "asset");
  if (view.simple) {
    const own = view.ownSplit.account_id;
    category = picker({ name: "category", placeholder: "Category", label: "Category", allowEmpty: false,
                        options: ctx.accountOptions({ exclude: new Set([own]) }), value: view.category.account_id });
    payment = moneyField(el("input", { name: "payment", "aria-label": labels.out }), { allowNegative: false });
    deposit = moneyField(el("input", { name: "deposit", "aria-label": labels.in }), { allowNegative: false });
    if (view.amount < 0) payment.set(-view.amount);
    else deposit.set(view.amount);
    payment.el.addEventListener("input", () => { if (payment.el.value) deposit.set(null); });
    deposit.el.addEventListener("input", () => { if (deposit.el.value) payment.set(null); });
  }
  const splitsBtn = el("button", { type: "button", class: "btn", title: "Edit the splits (S)", onclick: () => { cancel(); onSplits(tx); } },
    view.simple ? "Split…" : "Edit splits…");

  const cellFor = {
    date: () => date.el,
    ref: () => ref,
    payee: () => payee.el,
    account: () => el("span", { class: "muted-cell" }, view.account ? view.account.account_name : ""),
    category: () => category ? category.el : el("span", { class: "muted-cell" }, categoryLabel(tx, view)),
    memo: () => memo,
    payment: () => payment ? payment.el : el("span", null, view.amount < 0 ? formatMoney(-view.amount) : ""),
    deposit: () => deposit ? deposit.el : el("span", null, view.amount >= 0 ? formatMoney(view.amount) : ""),
    balance: () => el("span", { class: "muted-cell" }, tx.balance_cents !== undefined ? formatMoney(tx.balance_cents) : ""),
    cleared: () => el("span", null, view.cleared),
  };
  const row = el("tr", { class: "edit-row", dataset: { editing: String(tx.id) } },
    columns.map((c) => el("td", { class: c.className || null }, cellFor[c.key] ? cellFor[c.key]() : "")));
  const saveBtn = el("button", { type: "button", class: "btn primary", id: "edit-save", onclick: () => save() }, "Save");
  const cancelBtn = el("button", { type: "button", class: "btn", id: "edit-cancel", onclick: () => cancel() }, "Cancel");
  const actions = el("tr", { class: "edit-actions" }, el("td", { colspan: String(columns.length) },
    el("div", { class: "edit-actions-bar" }, saveBtn, cancelBtn, splitsBtn,
      el("span", { class: "edit-hint" }, view.simple
        ? `Editing the transaction of ${formatDate(tx.date)}. Enter saves, Escape cancels.`
        : `This transaction has ${view.others.length + view.own.length} splits: change its amounts and accounts with Edit splits.`))));

  for (const tr of [row, actions]) {
    tr.addEventListener("keydown", (e) => {
      if (e.key === "Enter" && !e.defaultPrevented && e.target.tagName !== "BUTTON") {
        e.preventDefault();
        save();
      } else if (e.key === "Escape" && !e.defaultPrevented) {
        e.preventDefault();
        cancel();
      }
    });
  }

  function dispose() {
    payee.dispose();
    if (category) category.dispose();
  }

  function cancel() {
    dispose();
    onDone(null);
  }

  function problem(control, text) {
    ctx.app.status(text, "error");
    control.focus();
    return false;
  }

  async function save() {
    if (saving) return false;
    const d = date.get();
    if (!d) return problem(date.el, "Enter a date.");
    let amount;
    if (view.simple) {
      const pay = payment.get(), dep = deposit.get();
      if (pay === null && dep === null) return problem(payment.el, `Enter a ${labels.out.toLowerCase()} or a ${labels.in.toLowerCase()}.`);
      amount = (dep || 0) - (pay || 0);
    }
    saving = true;
    row.classList.add("working");
    try {
      const nameId = await ctx.ensurePayee(payee.get());
      if (nameId === FAILED) return false;
      const calls = editCalls(tx, view, {
        date: d, reference: ref.value, memo: memo.value, nameId,
        amount, categoryId: category ? category.get() : undefined,
      }, ctx.typeOf);
      if (!calls.length) {
        ctx.app.status("Nothing changed.", "info");
        cancel();
        return true;
      }
      if (!(await runCalls(calls))) return false;
      ctx.app.status("Transaction saved.", "ok");
      dispose();
      onDone(tx.id);
      return true;
    } finally {
      saving = false;
      row.classList.remove("working");
    }
  }

  const focusable = { date: date.el, ref, payee: payee.input, memo, category: category && category.input,
                      payment: payment && payment.el, deposit: deposit && deposit.el };
  return {
    rows: [row, actions],
    // Drops the editor without a word (the rows were replaced by a reload).
    dispose,
    focus(key = "date") {
      (focusable[key] || date.el).focus();
    },
    save,
    cancel,
  };
}
